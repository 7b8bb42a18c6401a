// The neighbour search behind getNeighbours_2d, with the choice of kernels,
// of path and of memory open, so that tests can force every path and see
// which one ran.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dispatch/kernel_table.h"

namespace quorvane::detail {

enum class neighbour_route : int {
    automatic,      // the index where index_pays says it pays for its building: the
                    // cell grid where the candidates fill it evenly, else the tree
    spatial_index,  // the index's tree whenever its memory can be had
    ordered_scan,   // never the index
    cell_grid,      // the index's cell grid wherever every candidate is finite, else
                    // its tree: the grid's rows on any set, for tests
};

enum class neighbour_path : int {
    no_scan,               // nothing to search: no location, or no slot
    spatial_index,
    scan_lists_in_arrays,  // the ordered scan, working lists on the stack or heap
    scan_lists_in_rows,    // the ordered scan, working lists in the output rows
};

// Where the search takes its memory. The ordered scan keeps lists of up to
// `stack_slots` slots on the stack and asks `allocate` for longer ones; the
// index search asks it for one block, and where it laid out a grid it may
// ask for a second one for its trees. Wherever it returns null the search
// takes a path that needs less, down to the ordered scan with its lists in
// the output rows, which needs none: no allocation can fail a call.
struct search_options {
    neighbour_route route;
    std::ptrdiff_t stack_slots;
    void* (*allocate)(std::size_t bytes);
    void (*release)(void* block);
};

// 32 slots, for each of the locations scanned together: 3 KiB of stack, so
// that a whole call stays well under 16 KiB for hosts that call from
// threads with small stacks, and more neighbours than spatial models
// usually ask for.
inline constexpr std::ptrdiff_t default_stack_slots = 32;

// Whether the index pays for building it, from costs measured on this
// kind of machine: building takes about 50 ns a candidate and searching
// about 300 ns a location, where the ordered scan takes about 0.7 ns a
// candidate-location pair and 400 ns a location. Few locations, however
// many candidates, are scanned in order.
inline bool index_pays(std::ptrdiff_t nc, std::ptrdiff_t nl) noexcept
{
    // 50 nc + 300 nl < 0.7 nc nl + 400 nl; doubles hold the products of
    // counts up to 2^31 closely enough for an estimate.
    const auto c = static_cast<double>(nc), l = static_cast<double>(nl);
    return 50.0 * c < 0.7 * c * l + 100.0 * l;
}

// Which path a call took, and the instruction set of the kernel that ran.
struct search_report {
    neighbour_path path;
    isa kernel;
    bool on_grid = false;  // the spatial index searched its cell grid, not its tree
    // The index asked for its trees' block apart from its own: a grid was
    // laid out, and the trees were wanted after all (crowded cells, or a row
    // the grid could not settle). That request may fail; the call goes on.
    bool trees_on_demand = false;
};

// One call's arguments, read from the entry point's addresses once; the
// search and everything that calls it past the entry point take this.
struct neighbour_request {
    double* ids;
    double* dists;
    const double* candidates;
    const double* locations;
    std::int32_t nc;
    std::int32_t nl;
    double min_dist;
    std::int32_t k;
    bool cross;
};

inline neighbour_request read_request(double* neighbourIds, double* neighbourDists,
                                      const double* candidates, const double* locations,
                                      const std::int32_t* nCandidates, const std::int32_t* nLocations,
                                      const double* minDist, const std::int32_t* k,
                                      const std::int32_t* crossSet) noexcept
{
    return {neighbourIds, neighbourDists, candidates, locations, *nCandidates, *nLocations,
            *minDist,     *k,             *crossSet != 0};
}

search_report find_neighbours(const kernel_table& kernels, const search_options& options,
                              const neighbour_request& request);

}  // namespace quorvane::detail
