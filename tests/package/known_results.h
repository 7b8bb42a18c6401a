/*
 * What every program that consumes the library checks, in C99 and in C++:
 * the header's version is the one the build system says it installed, and
 * two calls give results whose bits are known exactly (a 3-4-5 triangle and
 * one neighbour row). check_known_results returns the number of mismatches,
 * each printed.
 *
 * The including build defines QUORVANE_EXPECTED_MAJOR, _MINOR and _PATCH.
 * A program that links another of the project's libraries, and no other,
 * defines QUORVANE_KNOWN_MATRIX_2D and QUORVANE_KNOWN_NEIGHBOURS_2D as that
 * library's calls of the same arguments before including this file, so that
 * it checks the same known bits through them.
 */
#ifndef QUORVANE_KNOWN_RESULTS_H
#define QUORVANE_KNOWN_RESULTS_H

#include <quorvane.h>

#include <stdio.h>
#include <string.h>

#ifndef QUORVANE_KNOWN_MATRIX_2D
#  define QUORVANE_KNOWN_MATRIX_2D(dist, a, b, na, nb) distMatrix_2d(dist, a, b, na, nb)
#endif
#ifndef QUORVANE_KNOWN_NEIGHBOURS_2D
#  define QUORVANE_KNOWN_NEIGHBOURS_2D(ids, dists, candidates, nc, nl, min_dist, k, cross) \
      getNeighbours_2d(ids, dists, candidates, NULL, nc, nl, min_dist, k, cross)
#endif

#if !defined(QUORVANE_EXPECTED_MAJOR) || !defined(QUORVANE_EXPECTED_MINOR) || \
    !defined(QUORVANE_EXPECTED_PATCH)
#  error "define QUORVANE_EXPECTED_MAJOR, QUORVANE_EXPECTED_MINOR and QUORVANE_EXPECTED_PATCH"
#endif

static int known_mismatch(const char *what, double got, double want)
{
    if (memcmp(&got, &want, sizeof got) == 0) {
        return 0;
    }
    fprintf(stderr, "%s: got %.17g, want %.17g\n", what, got, want);
    return 1;
}

static int check_known_results(void)
{
    int failures = 0;

    /* (0,0) to (3,4); point arrays hold all x, then all y. */
    const double a[2] = {0.0, 0.0};
    const double b[2] = {3.0, 4.0};
    const int32_t one = 1;
    double dist = -1.0;

    /* Candidates 1 (0,0), 2 (3,4), 3 (1,0); location 1 is candidate 1.
     * With minDist 0.5 its own +0.0 is left out, so the row is candidate 3
     * at 1, then candidate 2 at 5. */
    const double candidates[6] = {0.0, 3.0, 1.0, 0.0, 4.0, 0.0};
    const int32_t n_candidates = 3;
    const double min_dist = 0.5;
    const int32_t k = 3;
    const int32_t within_set = 0;
    double ids[3] = {0.0, 0.0, 0.0};
    double dists[2] = {0.0, 0.0};

    if (QUORVANE_VERSION_MAJOR != QUORVANE_EXPECTED_MAJOR ||
        QUORVANE_VERSION_MINOR != QUORVANE_EXPECTED_MINOR ||
        QUORVANE_VERSION_PATCH != QUORVANE_EXPECTED_PATCH) {
        fprintf(stderr, "header version %d.%d.%d, package version %d.%d.%d\n",
                QUORVANE_VERSION_MAJOR, QUORVANE_VERSION_MINOR, QUORVANE_VERSION_PATCH,
                QUORVANE_EXPECTED_MAJOR, QUORVANE_EXPECTED_MINOR, QUORVANE_EXPECTED_PATCH);
        ++failures;
    }

    QUORVANE_KNOWN_MATRIX_2D(&dist, a, b, &one, &one);
    failures += known_mismatch("matrix (0,0)-(3,4)", dist, 5.0);

    QUORVANE_KNOWN_NEIGHBOURS_2D(ids, dists, candidates, &n_candidates, &one, &min_dist, &k,
                                 &within_set);
    failures += known_mismatch("neighbours: own number", ids[0], 1.0);
    failures += known_mismatch("neighbours: first id", ids[1], 3.0);
    failures += known_mismatch("neighbours: second id", ids[2], 2.0);
    failures += known_mismatch("neighbours: first distance", dists[0], 1.0);
    failures += known_mismatch("neighbours: second distance", dists[1], 5.0);

    if (failures == 0) {
        printf("quorvane %d.%d.%d: known results match\n", QUORVANE_VERSION_MAJOR,
               QUORVANE_VERSION_MINOR, QUORVANE_VERSION_PATCH);
    }
    return failures;
}

#endif /* QUORVANE_KNOWN_RESULTS_H */
