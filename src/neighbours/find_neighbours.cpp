// Reads the arguments of a neighbour search, settles the cases without a
// scan, finds memory for the working list and runs the kernel.
#include <cstdlib>

#include "neighbours/cell_workspace.h"
#include "neighbours/neighbour_search.h"

namespace quorvane::detail {

void find_neighbours(const kernel_table& kernels, const list_memory& memory, double* neighbourIds,
                     double* neighbourDists, const double* candidates, const double* locations,
                     const std::int32_t* nCandidates, const std::int32_t* nLocations,
                     const double* minDist, const std::int32_t* k,
                     const std::int32_t* crossSet)
{
    const std::ptrdiff_t nl = *nLocations;
    if (nl <= 0) return;
    const std::ptrdiff_t width = *k;
    if (width <= 0) return;
    const std::ptrdiff_t slots = width - 1;
    if (slots == 0) {
        // No neighbour slot: the index table is the locations' own numbers
        // and the distance table has no column to touch.
        for (std::ptrdiff_t b = 0; b < nl; ++b) neighbourIds[b] = static_cast<double>(b + 1);
        return;
    }

    neighbour_query query{};
    query.ids = neighbourIds;
    query.dists = neighbourDists;
    query.candidates = candidates;
    query.nc = *nCandidates;
    query.locations = locations;
    query.nl = nl;
    query.min_dist = *minDist;
    query.slots = slots;
    query.cross = *crossSet != 0;

    // Many candidates: the cell search, when its scratch can be had.
    void* cells = query.nc >= cell_min_candidates
                      ? memory.allocate(cell_workspace_bytes(
                            cell_shape_for(query.nc, nl, query.cross, slots)))
                      : nullptr;
    query.cell_scratch = cells;

    if (slots <= memory.stack_slots && slots <= default_stack_slots) {
        double dists[locations_per_block * default_stack_slots];
        std::int32_t ids[locations_per_block * default_stack_slots];
        query.list_dists = dists;
        query.list_ids = ids;
        kernels.neighbours_2d(query);
    } else {
        const auto count = static_cast<std::size_t>(slots) * locations_per_block;
        void* dists = memory.allocate(count * sizeof(double));
        void* ids = dists != nullptr ? memory.allocate(count * sizeof(std::int32_t)) : nullptr;
        if (ids == nullptr && dists != nullptr) {
            memory.release(dists);
            dists = nullptr;
        }
        query.list_dists = static_cast<double*>(dists);
        query.list_ids = static_cast<std::int32_t*>(ids);
        kernels.neighbours_2d(query);
        if (ids != nullptr) memory.release(ids);
        if (dists != nullptr) memory.release(dists);
    }
    if (cells != nullptr) memory.release(cells);
}

}  // namespace quorvane::detail
