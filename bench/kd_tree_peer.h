// The peer the neighbour search is measured against: a k-d tree from
// nanoflann (2-D, squared Euclidean distance, leaf size 10) built over the
// candidates, then queried for the k - 1 nearest of every location, in the
// caller's order, on one thread. Its order among equal distances is its own,
// so only the distances are compared with ours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvane_bench {

// What the peer returns, one row of `slots` entries per location, row-major
// as the tree writes them; `found` says how many entries of a row are set
// (fewer than slots only with fewer candidates, or where distances are not
// finite: the tree never admits +inf or NaN).
struct kd_tree_tables {
    std::ptrdiff_t slots;
    std::vector<std::uint32_t> ids;       // 0-based candidate numbers
    std::vector<double> squared_dists;    // squared distances
    std::vector<std::uint32_t> found;

    kd_tree_tables(std::ptrdiff_t locations, std::ptrdiff_t row_slots);

    std::int64_t bytes() const;
};

// One whole call: build the tree over nc candidates, then query it at each
// of the nl locations. Within one set, pass the candidates as the locations.
void kd_tree_neighbours(kd_tree_tables& out, const double* candidates, std::ptrdiff_t nc,
                        const double* locations, std::ptrdiff_t nl);

struct distance_check {
    std::int64_t compared = 0;
    std::int64_t mismatched = 0;
};

// Compares, on `samples` locations spread evenly over the nl rows, the square
// root of each squared distance the tree found with the distance in the
// same slot of ours (nl rows x slots columns, column-major), bit for bit,
// wherever both are finite. Both rows are sorted by distance, so equal
// multisets of distances match slot by slot whatever the order among ties;
// a row of ours that holds a NaN is not sorted and is left out.
distance_check compare_distances(const kd_tree_tables& peer, const double* our_dists,
                                 std::ptrdiff_t nl, std::ptrdiff_t samples);

}  // namespace quorvane_bench
