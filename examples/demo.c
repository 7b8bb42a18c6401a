/*
 * Loads libquorvane at run time, looks its entry points up by name and
 * prints a few small distance matrices and nearest-neighbour tables, the way
 * a host written in another language would use the library.
 *
 *   quorvane_demo [path-to-libquorvane.so]
 *
 * Without an argument the library is found by its soname through the usual
 * search path (the build tree's run path when run from the build tree).
 * Exits with status 1 if the library or an entry point cannot be found, or
 * if a known distance or neighbour comes out wrong.
 */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <math.h>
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
typedef void get_neighbours_2d_fn(double *neighbourIds, double *neighbourDists,
                                  const double *candidates, const double *locations,
                                  const int32_t *nCandidates, const int32_t *nLocations,
                                  const double *minDist, const int32_t *k,
                                  const int32_t *crossSet);

/* The typical request: 500 candidates, 20 locations, 8 neighbours each. */
enum { demo_candidates = 500, demo_locations = 20, demo_k = 9, demo_rows_shown = 5 };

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

/* A fixed 64-bit linear congruential generator, so every run and every
 * machine sees the same points: the top 53 bits give a double in [0, 1). */
static double next_uniform(uint64_t *state)
{
    *state = *state * 6364136223846793005u + 1442695040888963407u;
    return (double)(*state >> 11) * (1.0 / 9007199254740992.0);
}

/* n points with coordinates in [0, scale), all x then all y. */
static void fill_points(double *points, int32_t n, double scale, uint64_t *state)
{
    size_t i;
    for (i = 0; i < 2 * (size_t)n; ++i) {
        points[i] = scale * next_uniform(state);
    }
}

/* Row i of a neighbour table: the location's number and its point, then
 * "candidate:distance" for each slot. Tables are column-major, nL rows. */
static void print_neighbour_row(const double *ids, const double *dists, const double *points,
                                int32_t n_points, int32_t n_rows, int32_t k, int32_t i)
{
    int32_t c;
    const size_t rows = (size_t)n_rows;
    printf("  %3d (%6.2f, %6.2f) ", (int)ids[i], points[i], points[(size_t)i + (size_t)n_points]);
    for (c = 1; c < k; ++c) {
        printf(" %d:%.4f", (int)ids[(size_t)i + (size_t)c * rows],
               dists[(size_t)i + (size_t)(c - 1) * rows]);
    }
    printf("\n");
}

/* Checks a cross-mode table with minDist 0 and no NaN against the full
 * distance matrix (nC rows, nL columns): every row names the location, then
 * distinct candidates in nondecreasing distance, each distance bit for bit
 * the matrix element, and no candidate left out is nearer than the last one
 * named. Returns the number of rows that fail; n_candidates <= demo_candidates. */
static int check_cross_table(const double *ids, const double *dists, const double *matrix,
                             int32_t n_candidates, int32_t n_locations, int32_t k)
{
    int failures = 0;
    const size_t nc = (size_t)n_candidates, nl = (size_t)n_locations;
    size_t i, c, a;
    for (i = 0; i < nl; ++i) {
        const double *column = matrix + i * nc;
        unsigned char named[demo_candidates] = {0};
        int ok = ids[i] == (double)(i + 1);
        double last = 0.0;
        for (c = 1; ok && c < (size_t)k; ++c) {
            const double id = ids[i + c * nl];
            const double d = dists[i + (c - 1) * nl];
            ok = id >= 1.0 && id <= (double)n_candidates && !named[(size_t)id - 1] &&
                 bits_equal(d, column[(size_t)id - 1]) && d >= last;
            if (ok) {
                named[(size_t)id - 1] = 1;
                last = d;
            }
        }
        for (a = 0; ok && a < nc; ++a) {
            ok = named[a] || !(column[a] < last);
        }
        if (!ok) {
            fprintf(stderr, "quorvane_demo: neighbour row of location %d is wrong\n",
                    (int)(i + 1));
            ++failures;
        }
    }
    return failures;
}

int main(int argc, char **argv)
{
    const char *library_name = argc > 1 ? argv[1] : "libquorvane.so.0";
    void *library;
    dist_matrix_fn *dist_matrix = NULL;
    dist_matrix_2d_fn *dist_matrix_2d = NULL;
    dist_matrix_inner_fn *dist_matrix_inner = NULL;
    dist_matrix_inner_2d_fn *dist_matrix_inner_2d = NULL;
    get_neighbours_2d_fn *get_neighbours_2d = NULL;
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

    /* Neighbour tables: the generated request, and four points on the x axis
     * in within-set mode, whose table is known. */
    static double candidates[2 * demo_candidates];
    static double locations[2 * demo_locations];
    static double cross_ids[demo_locations * demo_k];
    static double cross_dists[demo_locations * (demo_k - 1)];
    static double candidate_matrix[demo_candidates * demo_locations];
    static const double axis_set[] = {0.0, 5.0, 9.0, 5.0, /* x */ 0.0, 0.0, 0.0, 0.0 /* y */};
    static const double axis_ids_expected[] = {1, 2, 3, 4, /* own */ 1, 4, 3, 4,
                                               /* slot 0 */ 4, 2, 4, 2 /* slot 1 */};
    static const double axis_dists_expected[] = {0, 0, 0, 0, /* slot 0 */ 5, 0, 4, 0 /* slot 1 */};
    const int32_t n_candidates = demo_candidates, n_locations = demo_locations, k = demo_k;
    const int32_t axis_n = 4, axis_k = 3, cross_mode = 1, within_mode = 0;
    const double min_dist = 0.0;
    double axis_ids[4 * 3];
    double axis_dists[4 * 2];
    double nearest = INFINITY, farthest_last = 0.0;
    uint64_t state = 20261220u;

    library = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "quorvane_demo: cannot load %s: %s\n", library_name, dlerror());
        return 1;
    }
    if (!resolve(library, "distMatrix", &dist_matrix, sizeof dist_matrix) ||
        !resolve(library, "distMatrix_2d", &dist_matrix_2d, sizeof dist_matrix_2d) ||
        !resolve(library, "distMatrixInner", &dist_matrix_inner, sizeof dist_matrix_inner) ||
        !resolve(library, "distMatrixInner_2d", &dist_matrix_inner_2d,
                 sizeof dist_matrix_inner_2d) ||
        !resolve(library, "getNeighbours_2d", &get_neighbours_2d, sizeof get_neighbours_2d)) {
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

    fill_points(candidates, n_candidates, 100.0, &state);
    fill_points(locations, n_locations, 100.0, &state);
    get_neighbours_2d(cross_ids, cross_dists, candidates, locations, &n_candidates,
                      &n_locations, &min_dist, &k, &cross_mode);
    printf("getNeighbours_2d, cross mode: %d candidates and %d locations in [0, 100)^2,\n"
           "k = %d (own number + %d neighbours), minDist 0; candidate:distance, nearest first\n",
           (int)n_candidates, (int)n_locations, (int)k, (int)k - 1);
    for (i = 0; i < (size_t)demo_rows_shown; ++i) {
        print_neighbour_row(cross_ids, cross_dists, locations, n_locations, n_locations, k,
                            (int32_t)i);
    }
    for (i = 0; i < (size_t)n_locations; ++i) {
        const double first = cross_dists[i];
        const double last = cross_dists[i + (size_t)(k - 2) * (size_t)n_locations];
        nearest = first < nearest ? first : nearest;
        farthest_last = last > farthest_last ? last : farthest_last;
    }
    printf("  ... %d more rows; over all %d: nearest neighbour at %.4f, farthest 8th at %.4f\n\n",
           n_locations - demo_rows_shown, (int)n_locations, nearest, farthest_last);
    dist_matrix_2d(candidate_matrix, candidates, locations, &n_candidates, &n_locations);
    failures += check_cross_table(cross_ids, cross_dists, candidate_matrix, n_candidates,
                                  n_locations, k);

    print_points("Q (x axis)", axis_set, axis_n, 2);
    /* Within-set mode never reads the locations. */
    get_neighbours_2d(axis_ids, axis_dists, axis_set, NULL, &axis_n, &axis_n, &min_dist,
                      &axis_k, &within_mode);
    printf("getNeighbours_2d, within-set mode: k = 3, minDist 0; each point is its own\n"
           "candidate at 0, after any higher-numbered one at the same place\n");
    for (i = 0; i < (size_t)axis_n; ++i) {
        print_neighbour_row(axis_ids, axis_dists, axis_set, axis_n, axis_n, axis_k, (int32_t)i);
    }
    printf("\n");
    for (i = 0; i < sizeof axis_ids / sizeof axis_ids[0]; ++i) {
        if (!bits_equal(axis_ids[i], axis_ids_expected[i])) {
            fprintf(stderr, "quorvane_demo: within-set index entry %d is %g, expected %g\n",
                    (int)i, axis_ids[i], axis_ids_expected[i]);
            ++failures;
        }
    }
    for (i = 0; i < sizeof axis_dists / sizeof axis_dists[0]; ++i) {
        if (!bits_equal(axis_dists[i], axis_dists_expected[i])) {
            fprintf(stderr, "quorvane_demo: within-set distance entry %d is %g, expected %g\n",
                    (int)i, axis_dists[i], axis_dists_expected[i]);
            ++failures;
        }
    }

    dlclose(library);
    if (failures != 0) {
        return 1;
    }
    printf("All known values, the symmetry check and the neighbour tables agree.\n");
    return 0;
}
