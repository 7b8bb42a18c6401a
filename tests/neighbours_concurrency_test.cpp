// Calls of getNeighbours_2d from many threads at once, on shared inputs and
// distinct outputs, give the tables of a call made alone. The library keeps
// no state, so any difference means shared scratch or a race.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "calls_from_threads.h"
#include "distance_test_support.h"
#include "neighbour_test_support.h"
#include "quorvane.h"

namespace {

using namespace quorvane::testing;

NeighbourTables run_alone(const NeighbourCase& c)
{
    NeighbourTables got;
    got.ids.assign(id_count(c), unwritten);
    got.dists.assign(dist_count(c), unwritten);
    const std::int32_t nc = c.nc, nl = c.nl, k = c.k, cross_set = c.cross_set;
    getNeighbours_2d(got.ids.data(), got.dists.data(), c.candidates.data(),
                     c.cross_set != 0 ? c.locations.data() : nullptr, &nc, &nl, &c.min_dist, &k,
                     &cross_set);
    return got;
}

TEST(NeighbourConcurrency, ParallelCallsMatchASingleCall)
{
    constexpr int threads = 8;
    constexpr int repeats = 10;

    // Shared by every thread: one point set in two modes, with lists on the
    // stack and (k - 1 > 64) on the heap.
    PointMaker maker(0x6e6e0201);
    NeighbourCase cross;
    cross.nc = 2100;
    cross.nl = 37;
    cross.candidates = maker.points(cross.nc, 2, flavour::sprinkled);
    cross.locations = maker.points(cross.nl, 2, flavour::sprinkled);
    maker.share_points(cross.candidates, cross.nc, cross.locations, cross.nl, 2);
    cross.values = "sprinkled";
    std::vector<NeighbourCase> calls;
    for (const std::int32_t k : {9, 90}) {
        NeighbourCase c = cross;
        c.k = k;
        calls.push_back(c);
        NeighbourCase within = c;
        within.nc = 500;
        within.nl = 500;
        within.cross_set = 0;
        within.candidates = maker.points(within.nc, 2, flavour::grid);
        within.locations.clear();
        within.min_dist = 1.0;
        within.values = "grid";
        calls.push_back(within);
    }
    std::vector<NeighbourTables> alone;
    for (const NeighbourCase& c : calls) {
        alone.push_back(run_alone(c));
        ASSERT_TRUE(same_tables(c, alone.back().ids.data(), alone.back().dists.data(),
                                reference_tables(c)));
    }

    const std::vector<std::string> failures =
        run_from_threads(threads, repeats, calls.size(), [&](std::size_t which) {
            const NeighbourCase& c = calls[which];
            const NeighbourTables got = run_alone(c);
            const auto same = same_tables(c, got.ids.data(), got.dists.data(), alone[which]);
            return same ? std::string() : same.message();
        });
    for (const std::string& failure : failures) EXPECT_TRUE(failure.empty()) << failure;
}

}  // namespace
