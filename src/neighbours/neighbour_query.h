// One call of the nearest-neighbour search, with its arguments read and its
// memory found: what the instruction-set kernels of the search receive.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane::detail {

// The ordered scan works on this many locations at once; a working list in
// arrays holds this many lists of `slots` entries each.
inline constexpr std::ptrdiff_t locations_per_block = 8;

// Where the ordered scan keeps its working lists.
enum class list_place : int {
    arrays,       // list_dists and list_ids, locations_per_block lists of `slots`
    output_rows,  // each location's own rows of the output tables
};

struct neighbour_query {
    double* ids;    // nl rows, slots + 1 columns
    double* dists;  // nl rows, slots columns
    const double* candidates;  // nc points in the plane
    std::ptrdiff_t nc;         // may be <= 0: no candidate at all
    const double* locations;   // nl points; read only when `cross`
    std::ptrdiff_t nl;         // >= 1
    double min_dist;
    std::ptrdiff_t slots;  // >= 1
    bool cross;
    // Working lists: locations_per_block x `slots` entries for the ordered
    // scan, `slots` entries for the index search; the ordered scan reads
    // them only where `lists` is list_place::arrays.
    list_place lists;
    double* list_dists;
    std::int32_t* list_ids;
};

}  // namespace quorvane::detail
