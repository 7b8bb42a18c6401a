// Calls of getNeighbours_2d from many threads at once, on shared inputs and
// distinct outputs, give the tables of a call made alone. The library keeps
// no state, so any difference means shared scratch or a race.
#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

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

    std::vector<std::string> failures(threads);
    std::latch start(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int r = 0; r < repeats; ++r)
                for (std::size_t n = 0; n < calls.size(); ++n) {
                    // Each thread takes the calls in its own order.
                    const std::size_t which = (n + static_cast<std::size_t>(t)) % calls.size();
                    const NeighbourCase& c = calls[which];
                    const NeighbourTables got = run_alone(c);
                    const auto same = same_tables(c, got.ids.data(), got.dists.data(), alone[which]);
                    if (!same && failures[t].empty())
                        failures[t] = "thread " + std::to_string(t) + ": " + same.message();
                }
        });
    for (std::thread& worker : pool) worker.join();
    for (const std::string& failure : failures) EXPECT_TRUE(failure.empty()) << failure;
}

}  // namespace
