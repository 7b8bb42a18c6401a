/*
 * A host that knows the library only by its file: it loads it with dlopen,
 * resolves the entry points by their undecorated names, calls each on a
 * small case and checks the results, as a foreign-function host would. It
 * also checks that internal names stay hidden. Usage: host_dlopen_test LIB
 */
#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef void cross_fn(double *, const double *, const double *, const int32_t *,
                      const int32_t *, const int32_t *);
typedef void cross_2d_fn(double *, const double *, const double *, const int32_t *,
                         const int32_t *);
typedef void inner_fn(double *, const double *, const int32_t *, const int32_t *);
typedef void inner_2d_fn(double *, const double *, const int32_t *);
typedef void neighbours_2d_fn(double *, double *, const double *, const double *,
                              const int32_t *, const int32_t *, const double *,
                              const int32_t *, const int32_t *);

static int failures = 0;

static void check(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

static int same_bits(double x, double y) { return memcmp(&x, &y, sizeof x) == 0; }

static int matrix_is(const double *got, const double *want, int count)
{
    int k;
    for (k = 0; k < count; ++k) {
        if (isnan(want[k]) ? !isnan(got[k]) : !same_bits(got[k], want[k])) {
            fprintf(stderr, "  element %d: got %.17g, want %.17g\n", k, got[k], want[k]);
            return 0;
        }
    }
    return 1;
}

/* dlsym returns an object pointer; POSIX guarantees that it converts to a
 * function pointer, and copying the bits avoids the ISO C warning. */
static void *resolve(void *library, const char *name)
{
    void *symbol;
    dlerror();
    symbol = dlsym(library, name);
    if (symbol == NULL) fprintf(stderr, "cannot resolve %s: %s\n", name, dlerror());
    return symbol;
}

int main(int argc, char **argv)
{
    static const char *const hidden[] = {
        "best_kernels",
        "kernels_for",
        "isa_supported",
        "_ZN8quorvane6detail12best_kernelsEv",
        "_ZN8quorvane6detail16portable_kernelsE",
        "_ZN8quorvane6detail14avx512_kernelsE",
    };
    void *library;
    void *symbol;
    size_t h;

    if (argc != 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }

    /* Points (3, 4), (0, 0) and (6, 8): their mutual distances are 5, 5
     * and 10. */
    {
        const double a[] = {3, 6, 4, 8}; /* (3, 4), (6, 8) */
        const double b[] = {0, 0};       /* (0, 0) */
        const double p[] = {0, 3, 6, 0, 4, 8};
        const double cross_want[] = {5, 10};
        const double inner_want[] = {0, 5, 10, 5, 0, 5, 10, 5, 0};
        const int32_t na = 2, nb = 1, n = 3, two = 2, three = 3;
        /* The same points with a third coordinate of 0 and 12. */
        const double a3[] = {3, 6, 4, 8, 12, 12};
        const double b3[] = {0, 0, 12};
        double dist[9];
        cross_fn *cross;
        cross_2d_fn *cross_2d;
        inner_fn *inner;
        inner_2d_fn *inner_2d;

        if ((symbol = resolve(library, "distMatrix")) != NULL) {
            memcpy(&cross, &symbol, sizeof cross);
            memset(dist, 0xff, sizeof dist);
            cross(dist, a, b, &na, &nb, &two);
            check(matrix_is(dist, cross_want, 2), "distMatrix, dim 2");
            memset(dist, 0xff, sizeof dist);
            cross(dist, a3, b3, &na, &nb, &three);
            check(matrix_is(dist, cross_want, 2), "distMatrix, dim 3");
        } else {
            check(0, "distMatrix is exported");
        }
        if ((symbol = resolve(library, "distMatrix_2d")) != NULL) {
            memcpy(&cross_2d, &symbol, sizeof cross_2d);
            memset(dist, 0xff, sizeof dist);
            cross_2d(dist, a, b, &na, &nb);
            check(matrix_is(dist, cross_want, 2), "distMatrix_2d");
        } else {
            check(0, "distMatrix_2d is exported");
        }
        if ((symbol = resolve(library, "distMatrixInner")) != NULL) {
            const double p3[] = {0, 3, 6, 0, 4, 8, 1, 1, 1};
            memcpy(&inner, &symbol, sizeof inner);
            memset(dist, 0xff, sizeof dist);
            inner(dist, p, &n, &two);
            check(matrix_is(dist, inner_want, 9), "distMatrixInner, dim 2");
            memset(dist, 0xff, sizeof dist);
            inner(dist, p3, &n, &three);
            check(matrix_is(dist, inner_want, 9), "distMatrixInner, dim 3");
        } else {
            check(0, "distMatrixInner is exported");
        }
        if ((symbol = resolve(library, "distMatrixInner_2d")) != NULL) {
            memcpy(&inner_2d, &symbol, sizeof inner_2d);
            memset(dist, 0xff, sizeof dist);
            inner_2d(dist, p, &n);
            check(matrix_is(dist, inner_want, 9), "distMatrixInner_2d");
        } else {
            check(0, "distMatrixInner_2d is exported");
        }
    }

    /* One location at (0, 0) and candidates at distances 1, 1, 1, 1, 2:
     * equal distances list the higher candidate number first. Then the
     * same candidates as one set, with no address for the locations. */
    if ((symbol = resolve(library, "getNeighbours_2d")) != NULL) {
        const double candidates[] = {1, -1, 0, 0, 2, 0, 0, 1, -1, 0};
        const double location[] = {0, 0};
        const double ids_want[] = {1, 4, 3, 2, 1};
        const double dists_want[] = {1, 1, 1, 1};
        /* Within the set, k = 2: each point's nearest, itself at 0 unless a
         * higher-numbered point shares its position (none does). */
        const double inner_ids_want[] = {1, 2, 3, 4, 5, 1, 2, 3, 4, 5};
        const double inner_dists_want[] = {0, 0, 0, 0, 0};
        const int32_t nc = 5, nl = 1, k = 5, two = 2, cross_set = 1, within_set = 0;
        const double min_dist = 0;
        double ids[10], dists[5];
        neighbours_2d_fn *neighbours;

        memcpy(&neighbours, &symbol, sizeof neighbours);
        memset(ids, 0xff, sizeof ids);
        memset(dists, 0xff, sizeof dists);
        neighbours(ids, dists, candidates, location, &nc, &nl, &min_dist, &k, &cross_set);
        check(matrix_is(ids, ids_want, 5) && matrix_is(dists, dists_want, 4),
              "getNeighbours_2d, two sets");
        memset(ids, 0xff, sizeof ids);
        memset(dists, 0xff, sizeof dists);
        neighbours(ids, dists, candidates, NULL, &nc, &nc, &min_dist, &two, &within_set);
        check(matrix_is(ids, inner_ids_want, 10) && matrix_is(dists, inner_dists_want, 5),
              "getNeighbours_2d, one set");
    } else {
        check(0, "getNeighbours_2d is exported");
    }

    for (h = 0; h < sizeof hidden / sizeof hidden[0]; ++h) {
        dlerror();
        if (dlsym(library, hidden[h]) != NULL) {
            fprintf(stderr, "internal name %s is visible\n", hidden[h]);
            ++failures;
        }
    }

    dlclose(library);
    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("host_dlopen_test: all entry points resolved and correct, internal names hidden\n");
    return 0;
}
