// Entry point for the nearest-neighbour table.
#include <cstdlib>

#include "dispatch/kernel_table.h"
#include "neighbours/neighbour_search.h"
#include "quorvane.h"

// Reads each count and option through its pointer, runs the search and leaves the results in the
// caller's two tables.
extern "C" void getNeighbours_2d(double* neighbourIds, double* neighbourDists,
                                 const double* candidates, const double* locations,
                                 const int32_t* nCandidates, const int32_t* nLocations,
                                 const double* minDist, const int32_t* k, const int32_t* crossSet)
{
    using namespace quorvane::detail;
    // Lists hold k - 1 slots, so up to k = 33 the ordered scan stays off the heap.
    constexpr search_options heap{neighbour_route::automatic, default_stack_slots, std::malloc,
                                  std::free};
    // The returned report is dropped: callers cannot see which path ran.
    find_neighbours(best_kernels(), heap,
                    read_request(neighbourIds, neighbourDists, candidates, locations, nCandidates,
                                 nLocations, minDist, k, crossSet));
}
