/*
 * Loads libquorvane at run time, looks its entry points up by name and
 * prints a few small distance matrices, the way a host written in another
 * language would use the library.
 *
 *   quorvane_demo [path-to-libquorvane.so]
 *
 * Without an argument the library is found by its soname through the usual
 * search path (the build tree's run path when run from the build tree).
 * Exits with status 1 if the library or an entry point cannot be found, or
 * if a known distance comes out wrong.
 */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef void dist_matrix_fn(double *dist, const double *pointsA, const double *pointsB,
                            const int32_t *nA, const int32_t *nB, const int32_t *dim);
typedef void dist_matrix_2d_fn(double *dist, const double *pointsA, const double *pointsB,
                               const int32_t *nA, const int32_t *nB);
typedef void dist_matrix_inner_fn(double *dist, const double *points, const int32_t *n,
                                  const int32_t *dim);
typedef void dist_matrix_inner_2d_fn(double *dist, const double *points, const int32_t *n);

/* ISO C has no conversion from an object pointer to a function pointer;
 * copying the bits is what POSIX guarantees to work for dlsym results. */
static int resolve(void *library, const char *name, void *function_pointer, size_t size)
{
    void *symbol = dlsym(library, name);
    if (symbol == NULL) {
        fprintf(stderr, "quorvane_demo: entry point %s not found: %s\n", name, dlerror());
        return 0;
    }
    memcpy(function_pointer, &symbol, size);
    return 1;
}

static void print_matrix(const char *title, const double *dist, int32_t rows, int32_t cols)
{
    int32_t i, j;
    printf("%s (%d x %d)\n", title, (int)rows, (int)cols);
    for (i = 0; i < rows; ++i) {
        printf("   ");
        for (j = 0; j < cols; ++j) {
            /* Column-major: element (i, j) is at i + j*rows. */
            printf(" %10.6f", dist[(size_t)i + (size_t)j * (size_t)rows]);
        }
        printf("\n");
    }
    printf("\n");
}

/* Points are column-major: all first coordinates, then all second ones. */
static void print_points(const char *title, const double *points, int32_t n, int32_t dim)
{
    int32_t i, c;
    printf("%s:", title);
    for (i = 0; i < n; ++i) {
        printf(" (");
        for (c = 0; c < dim; ++c) {
            printf(c == 0 ? "%g" : ", %g", points[(size_t)i + (size_t)c * (size_t)n]);
        }
        printf(")");
    }
    printf("\n");
}

static int bits_equal(double a, double b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

int main(int argc, char **argv)
{
    const char *library_name = argc > 1 ? argv[1] : "libquorvane.so.0";
    void *library;
    dist_matrix_fn *dist_matrix = NULL;
    dist_matrix_2d_fn *dist_matrix_2d = NULL;
    dist_matrix_inner_fn *dist_matrix_inner = NULL;
    dist_matrix_inner_2d_fn *dist_matrix_inner_2d = NULL;
    int failures = 0;

    /* Three points in A and four in B in the plane. */
    static const double plane_a[] = {0.0, 3.0, -1.5, /* x */ 0.0, 4.0, 2.0 /* y */};
    static const double plane_b[] = {0.0, 6.0, 1.0, -2.0, /* x */ 0.0, 8.0, 1.0, 0.5 /* y */};
    static const double plane_set[] = {0.0, 3.0, 3.0, 0.0, /* x */ 0.0, 0.0, 4.0, 4.0 /* y */};
    /* Two points in A and three in B in space, and a set of four. */
    static const double space_a[] = {0.0, 1.0, /* x */ 0.0, 2.0, /* y */ 0.0, 2.0 /* z */};
    static const double space_b[] = {1.0, 2.0, 0.0, /* x */ 2.0, 3.0, 0.0, /* y */ 2.0, 6.0, 0.0 /* z */};
    static const double space_set[] = {0.0, 1.0, 0.0, 0.0, /* x */ 0.0, 0.0, 1.0, 0.0,
                                       /* y */ 0.0, 0.0, 0.0, 1.0 /* z */};
    const int32_t plane_na = 3, plane_nb = 4, plane_n = 4;
    const int32_t space_na = 2, space_nb = 3, space_n = 4, three = 3;
    double cross[12];
    double within[16];
    size_t i, j;

    library = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "quorvane_demo: cannot load %s: %s\n", library_name, dlerror());
        return 1;
    }
    if (!resolve(library, "distMatrix", &dist_matrix, sizeof dist_matrix) ||
        !resolve(library, "distMatrix_2d", &dist_matrix_2d, sizeof dist_matrix_2d) ||
        !resolve(library, "distMatrixInner", &dist_matrix_inner, sizeof dist_matrix_inner) ||
        !resolve(library, "distMatrixInner_2d", &dist_matrix_inner_2d,
                 sizeof dist_matrix_inner_2d)) {
        dlclose(library);
        return 1;
    }
    printf("Loaded %s\n\n", library_name);

    print_points("A (plane)", plane_a, plane_na, 2);
    print_points("B (plane)", plane_b, plane_nb, 2);
    dist_matrix_2d(cross, plane_a, plane_b, &plane_na, &plane_nb);
    print_matrix("distMatrix_2d: |A_i - B_j|", cross, plane_na, plane_nb);
    /* (3, 4) against (0, 0) and against (6, 8) are both 5 apart. */
    if (cross[1] != 5.0 || cross[1 + 1 * 3] != 5.0) {
        fprintf(stderr, "quorvane_demo: expected 5 at (1, 0) and (1, 1)\n");
        ++failures;
    }

    print_points("P (plane)", plane_set, plane_n, 2);
    dist_matrix_inner_2d(within, plane_set, &plane_n);
    print_matrix("distMatrixInner_2d: |P_i - P_j|", within, plane_n, plane_n);

    print_points("A (space)", space_a, space_na, 3);
    print_points("B (space)", space_b, space_nb, 3);
    dist_matrix(cross, space_a, space_b, &space_na, &space_nb, &three);
    print_matrix("distMatrix, dim 3: |A_i - B_j|", cross, space_na, space_nb);
    /* (0, 0, 0) against (1, 2, 2) is 3 apart; (1, 2, 2) against itself is 0. */
    if (cross[0] != 3.0 || cross[1] != 0.0) {
        fprintf(stderr, "quorvane_demo: expected 3 at (0, 0) and 0 at (1, 0)\n");
        ++failures;
    }

    print_points("P (space)", space_set, space_n, 3);
    dist_matrix_inner(within, space_set, &space_n, &three);
    print_matrix("distMatrixInner, dim 3: |P_i - P_j|", within, space_n, space_n);

    /* The within-set matrix is symmetric to the last bit, with +0.0 on the diagonal. */
    for (j = 0; j < (size_t)space_n; ++j) {
        for (i = 0; i < (size_t)space_n; ++i) {
            if (!bits_equal(within[i + j * (size_t)space_n],
                            i == j ? 0.0 : within[j + i * (size_t)space_n])) {
                fprintf(stderr, "quorvane_demo: element (%d, %d) breaks symmetry\n", (int)i,
                        (int)j);
                ++failures;
            }
        }
    }

    dlclose(library);
    if (failures != 0) {
        return 1;
    }
    printf("All known values and the symmetry check agree.\n");
    return 0;
}
