// A call whose candidates x locations exceed 2^31, the count that 32-bit
// index arithmetic cannot reach: 70,000 candidates and 31,000 locations,
// through the index of every kernel table.
// No reference can hold that matrix, but each row depends only on its own
// location, so a fixed sample of rows is checked against the literal
// reference run on that one location.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "distance_test_support.h"
#include "kernel_tables_for_tests.h"
#include "neighbour_test_support.h"
#include "neighbours/neighbour_search.h"

namespace {

using namespace quorvane::testing;
using quorvane::detail::neighbour_path;
using quorvane::detail::neighbour_route;

constexpr double inf = std::numeric_limits<double>::infinity();

// Row b of the tables of `c`, as the case of that one location.
NeighbourTables row_of(const NeighbourCase& c, const NeighbourTables& t, std::ptrdiff_t b)
{
    NeighbourTables row;
    for (std::ptrdiff_t q = 0; q < c.k; ++q) row.ids.push_back(t.ids[b + q * c.nl]);
    for (std::ptrdiff_t q = 0; q + 1 < c.k; ++q) row.dists.push_back(t.dists[b + q * c.nl]);
    row.ids[0] = 1.0;  // its own number, in a case of one location
    return row;
}

TEST(NeighbourLargeCount, MoreThanTwoToThe31PairsInOneCall)
{
    CaseSource s(0x6e6c617267);
    Scene scene = make_scene(s);
    scene.shapes = {shape::lattice, shape::duplicate, shape::cluster, shape::outlier,
                    shape::circle, shape::log_uniform};
    scene.non_finite_one_in = 2000;
    NeighbourCase c = scene_case(s, scene, 70000, 31000, true);
    c.k = 6;
    c.min_dist = 0.0;
    ASSERT_GT(std::int64_t{c.nc} * c.nl, std::int64_t{1} << 31);

    // The first and last rows, and a fixed spread between, with their
    // reference rows.
    std::vector<std::ptrdiff_t> sample = {0, c.nl - 1};
    for (int i = 0; i < 150; ++i) sample.push_back(s.below(c.nl));
    std::vector<NeighbourCase> alone;
    std::vector<NeighbourTables> wanted;
    for (const std::ptrdiff_t b : sample) {
        NeighbourCase one = c;
        one.nl = 1;
        one.locations = {c.locations[b], c.locations[b + c.nl]};
        wanted.push_back(reference_tables(one));
        alone.push_back(std::move(one));
    }

    for (const quorvane::detail::kernel_table* table : runnable_tables()) {
        SCOPED_TRACE(table->name);
        NeighbourTables got;
        got.ids.assign(id_count(c), unwritten);
        got.dists.assign(dist_count(c), unwritten);
        const auto report = quorvane::detail::find_neighbours(
            *table, heap_route(neighbour_route::spatial_index), request_for(c, got));
        ASSERT_EQ(report.path, neighbour_path::spatial_index);
        ASSERT_EQ(report.kernel, table->which);
        // Every row written, with numbers and distances that can be.
        for (std::ptrdiff_t b = 0; b < c.nl; ++b) {
            ASSERT_EQ(got.ids[b], static_cast<double>(b + 1)) << "row " << b;
            for (std::ptrdiff_t q = 1; q < c.k; ++q) {
                const double id = got.ids[b + q * c.nl];
                const double d = got.dists[b + (q - 1) * c.nl];
                ASSERT_TRUE((id == -1.0 && d == inf) ||
                            (id >= 1.0 && id <= c.nc && (d >= 0.0 || bits_of(d) == canonical_nan_bits)))
                    << "row " << b << ", slot " << q - 1 << ": " << id << " at " << d;
            }
        }
        for (std::size_t i = 0; i < sample.size(); ++i) {
            const std::ptrdiff_t b = sample[i];
            SCOPED_TRACE("row " + std::to_string(b));
            const NeighbourTables row = row_of(c, got, b);
            ASSERT_TRUE(same_tables(alone[i], row.ids.data(), row.dists.data(), wanted[i]));
            ASSERT_EQ(got.ids[b], static_cast<double>(b + 1));
        }
    }
}

}  // namespace
