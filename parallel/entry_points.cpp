// The C entry points of libquorvane_parallel.
#include "parallel_core.h"
#include "quorvane_parallel.h"
#include "thread_team.h"

using namespace quorvane::parallel_detail;

// Every scalar arrives by pointer and is read once, before the search starts, so each must point
// to a readable value. No stop flag is passed, so the call cannot be asked to stop early, and the
// report of route and fallback is dropped.
extern "C" void quorvane_parallel_neighbours(double* neighbourIds, double* neighbourDists,
                                             const double* candidates, const double* locations,
                                             const int32_t* nCandidates,
                                             const int32_t* nLocations, const double* minDist,
                                             const int32_t* k, const int32_t* crossSet,
                                             const int32_t* threads)
{
    // The default plan leaves the tile size automatic and the halo scale at 1.0; k is handed on as
    // the table width.
    parallel_neighbours(neighbour_plan{}, resolve_threads(*threads), neighbourIds, neighbourDists,
                        candidates, locations, *nCandidates, *nLocations, *minDist, *k,
                        *crossSet);
}

// Returns nothing, so a caller cannot tell a matrix built in blocks from one redone as a single
// library call after a failure.
extern "C" void quorvane_parallel_dist_matrix(double* dist, const double* pointsA,
                                              const double* pointsB, const int32_t* nA,
                                              const int32_t* nB, const int32_t* dim,
                                              const int32_t* threads)
{
    parallel_dist_matrix(matrix_plan{}, resolve_threads(*threads), dist, pointsA, pointsB, *nA,
                         *nB, *dim);
}

extern "C" void quorvane_parallel_dist_matrix_inner(double* dist, const double* points,
                                                    const int32_t* n, const int32_t* dim,
                                                    const int32_t* threads)
{
    parallel_dist_matrix_inner(matrix_plan{}, resolve_threads(*threads), dist, points, *n, *dim);
}

// Returns 1 when the search stopped on request, in which case both tables are unfinished and must
// not be read as results. Otherwise it returns 0, even if the search fell back to one call.
extern "C" int32_t quorvane_parallel_neighbours_cancellable(
    double* neighbourIds, double* neighbourDists, const double* candidates, const double* locations,
    const int32_t* nCandidates, const int32_t* nLocations, const double* minDist, const int32_t* k,
    const int32_t* crossSet, const int32_t* threads, int32_t* cancel)
{
    // Only the stopped field of the report decides the result; cancel goes through as a pointer,
    // not a value, so that a request raised during the run can be seen.
    return parallel_neighbours(neighbour_plan{}, resolve_threads(*threads), neighbourIds,
                               neighbourDists, candidates, locations, *nCandidates, *nLocations,
                               *minDist, *k, *crossSet, cancel)
                   .stopped
               ? 1
               : 0;
}

extern "C" int32_t quorvane_parallel_dist_matrix_cancellable(double* dist, const double* pointsA,
                                                             const double* pointsB,
                                                             const int32_t* nA, const int32_t* nB,
                                                             const int32_t* dim,
                                                             const int32_t* threads,
                                                             int32_t* cancel)
{
    // The block count becomes a flag: 4 blocks give 0, a fallback's 0 also gives 0, and only -1, a
    // raised stop, gives 1. Testing for <= 0 would report a completed fallback as cancelled.
    return parallel_dist_matrix(matrix_plan{}, resolve_threads(*threads), dist, pointsA, pointsB,
                                *nA, *nB, *dim, cancel) < 0
               ? 1
               : 0;
}

extern "C" int32_t quorvane_parallel_dist_matrix_inner_cancellable(double* dist,
                                                                   const double* points,
                                                                   const int32_t* n,
                                                                   const int32_t* dim,
                                                                   const int32_t* threads,
                                                                   int32_t* cancel)
{
    // The same mapping as for two point sets: a negative count means an unfinished matrix and
    // gives 1.
    return parallel_dist_matrix_inner(matrix_plan{}, resolve_threads(*threads), dist, points, *n,
                                      *dim, cancel) < 0
               ? 1
               : 0;
}

// Unlike the other entry points, this takes no pointers and hands its count back directly.
extern "C" int32_t quorvane_parallel_usable_cores(void)
{
    return usable_cores();
}
