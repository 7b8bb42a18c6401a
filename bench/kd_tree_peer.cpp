/*
 * Runs a nanoflann k-d tree over coordinates the caller owns and checks its answers against a
 * second distance table. The caller sizes a kd_tree_tables first, kd_tree_neighbours fills one row
 * per location, and compare_distances then reads it beside the other table. The two tables are
 * laid out in opposite orders, so the same slot has a different index in each.
 */
#include "kd_tree_peer.h"

#include <nanoflann.hpp>

#include <cmath>
#include <cstring>

namespace quorvane_bench {

namespace {

// The caller's column-major points as the tree reads them, without a copy.
struct column_points {
    const double* x;
    const double* y;
    std::size_t n;

    std::size_t kdtree_get_point_count() const { return n; }
    double kdtree_get_pt(std::uint32_t i, std::size_t coordinate) const
    {
        return coordinate == 0 ? x[i] : y[i];
    }
    // No bounding box to offer: the tree computes its own.
    template <class Box>
    bool kdtree_get_bbox(Box&) const
    {
        return false;
    }
};

using metric = nanoflann::L2_Simple_Adaptor<double, column_points, double, std::uint32_t>;
using tree = nanoflann::KDTreeSingleIndexAdaptor<metric, column_points, 2, std::uint32_t>;

constexpr std::size_t leaf_size = 10;

// Unlike ==, this tells +0.0 from -0.0.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

kd_tree_tables::kd_tree_tables(std::ptrdiff_t locations, std::ptrdiff_t row_slots)
    : slots(row_slots),
      ids(static_cast<std::size_t>(locations * row_slots)),
      squared_dists(static_cast<std::size_t>(locations * row_slots)),
      found(static_cast<std::size_t>(locations))
{
}

std::int64_t kd_tree_tables::bytes() const
{
    // With 1000 locations and 8 slots: 8000 * 4 + 8000 * 8 + 1000 * 4 = 100000 bytes.
    return static_cast<std::int64_t>(ids.size() * sizeof(ids[0]) +
                                     squared_dists.size() * sizeof(squared_dists[0]) +
                                     found.size() * sizeof(found[0]));
}

void kd_tree_neighbours(kd_tree_tables& out, const double* candidates, std::ptrdiff_t nc,
                        const double* locations, std::ptrdiff_t nl)
{
    const column_points points{candidates, candidates + nc, static_cast<std::size_t>(nc)};
    // The index keeps a reference to points, which must therefore be declared first and outlive
    // it.
    const tree index(2, points, nanoflann::KDTreeSingleIndexAdaptorParams(leaf_size));
    const auto slots = static_cast<std::size_t>(out.slots);
    for (std::ptrdiff_t i = 0; i < nl; ++i) {
        const double query[2] = {locations[i], locations[i + nl]};
        // The search writes up to slots entries in place from here, so out needs at least nl rows.
        const auto row = static_cast<std::size_t>(i) * slots;
        out.found[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(
            index.knnSearch(query, slots, &out.ids[row], &out.squared_dists[row]));
    }
}

distance_check compare_distances(const kd_tree_tables& peer, const double* our_dists,
                                 std::ptrdiff_t nl, std::ptrdiff_t samples)
{
    distance_check check;
    const std::ptrdiff_t rows = samples < nl ? samples : nl;
    for (std::ptrdiff_t s = 0; s < rows; ++s) {
        // Integer division spreads the samples: nl = 10 with 4 samples visits rows 0, 2, 5 and 7.
        // When rows is 0 the loop body never runs, so nothing divides by zero.
        const std::ptrdiff_t i = s * nl / rows;
        bool holds_nan = false;
        for (std::ptrdiff_t q = 0; q < peer.slots; ++q) holds_nan = holds_nan || std::isnan(our_dists[i + q * nl]);
        if (holds_nan) continue;
        const auto found = static_cast<std::ptrdiff_t>(peer.found[static_cast<std::size_t>(i)]);
        // The search did not set the slots past found, so they are not compared.
        for (std::ptrdiff_t q = 0; q < found && q < peer.slots; ++q) {
            const double theirs = std::sqrt(peer.squared_dists[static_cast<std::size_t>(i * peer.slots + q)]);
            const double ours = our_dists[i + q * nl];
            if (!std::isfinite(theirs) || !std::isfinite(ours)) continue;
            ++check.compared;
            if (!same_bits(theirs, ours)) ++check.mismatched;
        }
    }
    return check;
}

}  // namespace quorvane_bench
