/* A C99 program that calls libquorvane_parallel alone, as a program that
 * needs only the threaded entry points is built: through the CMake target
 * quorvane::parallel or the pkg-config module quorvane-parallel, with
 * nothing of libquorvane named by the program itself. The library it loads
 * must find libquorvane on its own. */
#include <quorvane_parallel.h>

static const int32_t two_threads = 2;
static const int32_t plane = 2;

#define QUORVANE_KNOWN_MATRIX_2D(dist, a, b, na, nb) \
    quorvane_parallel_dist_matrix(dist, a, b, na, nb, &plane, &two_threads)
#define QUORVANE_KNOWN_NEIGHBOURS_2D(ids, dists, candidates, nc, nl, min_dist, k, cross) \
    quorvane_parallel_neighbours(ids, dists, candidates, NULL, nc, nl, min_dist, k, cross, \
                                 &two_threads)
#include "known_results.h"

int main(void)
{
    if (quorvane_parallel_usable_cores() < 1) {
        fprintf(stderr, "quorvane_parallel_usable_cores() < 1\n");
        return 1;
    }
    return check_known_results() == 0 ? 0 : 1;
}
