/*
 * quorvane_parallel: the entry points of quorvane.h on several threads, in
 * a library of its own (libquorvane_parallel, linked to libquorvane, which
 * itself stays single-threaded and stateless).
 *
 * Each function takes the arguments of its counterpart in quorvane.h, every
 * one an address, plus `threads`: the most threads the call may use, the
 * caller's own among them; <= 0 means every core the process may run on
 * (its CPU affinity). The threads are started and joined inside the call;
 * nothing outlives it and nothing is kept between calls, so calls may run
 * at the same time from any threads on distinct outputs.
 *
 * The results are bit for bit those of the single-threaded entry point,
 * whatever the thread count: every distance, number, NaN and empty slot.
 * Calls too small to gain from threads run on the caller's thread as one
 * call of the library. When memory or a thread cannot be had, the call is
 * finished as one call of the library, with the same result.
 *
 * The limits of quorvane.h apply unchanged. Inputs must not overlap outputs.
 */
#ifndef QUORVANE_PARALLEL_H
#define QUORVANE_PARALLEL_H

#include <stdint.h>

#include "quorvane.h"

#ifdef __cplusplus
extern "C" {
#endif

/* getNeighbours_2d on up to *threads threads. Locations are cut into tiles
 * by space, each searched against the candidates near it; rows that this
 * cannot settle (no near candidates enough, NaN distances) are searched
 * against every candidate. */
QUORVANE_API void quorvane_parallel_neighbours(double *neighbourIds, double *neighbourDists,
                                               const double *candidates,
                                               const double *locations,
                                               const int32_t *nCandidates,
                                               const int32_t *nLocations,
                                               const double *minDist, const int32_t *k,
                                               const int32_t *crossSet,
                                               const int32_t *threads);

/* distMatrix on up to *threads threads, in blocks of columns. */
QUORVANE_API void quorvane_parallel_dist_matrix(double *dist, const double *pointsA,
                                                const double *pointsB, const int32_t *nA,
                                                const int32_t *nB, const int32_t *dim,
                                                const int32_t *threads);

/* distMatrixInner on up to *threads threads, in blocks of columns. */
QUORVANE_API void quorvane_parallel_dist_matrix_inner(double *dist, const double *points,
                                                      const int32_t *n, const int32_t *dim,
                                                      const int32_t *threads);

/* The three calls above, with a way to stop them early: another thread
 * sets *cancel to nonzero (a Ctrl-C handler, a user's Cancel button), and
 * the call starts no further piece of work (a tile of a neighbour table, a
 * block of a matrix's columns), joins its threads and returns 1, leaving
 * the outputs unfinished. Otherwise it returns 0 with the results of its
 * counterpart above, bit for bit; Each piece takes a small fraction of a
 * second even on large inputs; a call that runs as one library call (small
 * ones, a within-set call with a non-finite point, one whose points spread
 * so that no tile can settle its rows) stops only when that call returns.
 * The call only reads *cancel, with relaxed atomic loads. */
QUORVANE_API int32_t quorvane_parallel_neighbours_cancellable(
    double *neighbourIds, double *neighbourDists, const double *candidates,
    const double *locations, const int32_t *nCandidates, const int32_t *nLocations,
    const double *minDist, const int32_t *k, const int32_t *crossSet, const int32_t *threads,
    int32_t *cancel);

QUORVANE_API int32_t quorvane_parallel_dist_matrix_cancellable(
    double *dist, const double *pointsA, const double *pointsB, const int32_t *nA,
    const int32_t *nB, const int32_t *dim, const int32_t *threads, int32_t *cancel);

QUORVANE_API int32_t quorvane_parallel_dist_matrix_inner_cancellable(
    double *dist, const double *points, const int32_t *n, const int32_t *dim,
    const int32_t *threads, int32_t *cancel);

/* The number of cores this process may run on (its CPU affinity), at
 * least 1: what a thread count <= 0 stands for. */
QUORVANE_API int32_t quorvane_parallel_usable_cores(void);

#ifdef __cplusplus
}
#endif

#endif /* QUORVANE_PARALLEL_H */
