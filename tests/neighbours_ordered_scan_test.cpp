// The ordered scan, forced, against the literal reference on what its
// pruning must get right. The scan caps its first chunk of 1024 candidates
// by the nearest members of interleaved groups, a bound that holds only
// while no NaN distance can come: once a NaN enters the list, every later
// admissible candidate goes in front of it however far it is. So the first
// chunk here is finite (lattice ties at the cap included), and NaN or
// infinite candidates come after it, right at the chunk edge or a few
// candidates on, with far candidates behind them that only a scan without
// the cap admits.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "dispatch/kernel_table.h"
#include "kernel_tables_for_tests.h"
#include "neighbour_test_support.h"
#include "neighbours/neighbour_search.h"

namespace {

using namespace quorvane::testing;
using quorvane::detail::kernel_table;
using quorvane::detail::neighbour_path;
using quorvane::detail::neighbour_route;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

void expect_scan_matches(const NeighbourCase& c)
{
    const NeighbourTables want = reference_tables(c);
    for (const kernel_table* table : runnable_tables())
        for (const auto& options : {heap_route(neighbour_route::ordered_scan),
                                    quorvane::detail::search_options{neighbour_route::ordered_scan,
                                                                     0, no_memory, std::free}}) {
            const neighbour_path path = options.allocate == no_memory && c.k - 1 > 0
                                            ? neighbour_path::scan_lists_in_rows
                                            : neighbour_path::scan_lists_in_arrays;
            EXPECT_TRUE(forced_search_matches(c, want, *table, options, path));
        }
}

// 1100 candidates: the first 1029 on a lattice round the locations, then
// candidate 1030 (1-based) at `special`, then far ones.
NeighbourCase after_the_first_chunk(std::int32_t special_number, double special_x, std::int32_t k,
                                    bool cross)
{
    NeighbourCase c;
    c.nc = 1100;
    c.k = k;
    c.cross_set = cross ? 1 : 0;
    c.values = "lattice, then a non-finite candidate, then far ones";
    c.candidates.assign(2 * 1100, 0.0);
    for (std::int32_t i = 0; i < c.nc; ++i) {
        const bool near = i < special_number - 1;
        c.candidates[i] = near ? static_cast<double>(i % 9 - 4) : 1000.0 + static_cast<double>(i % 13);
        c.candidates[i + c.nc] = near ? static_cast<double>(i / 9 % 9 - 4) : -500.0;
    }
    c.candidates[special_number - 1] = special_x;
    if (cross) {
        c.nl = 11;
        c.locations.assign(2 * 11, 0.0);
        for (std::int32_t j = 0; j < c.nl; ++j) {
            c.locations[j] = 0.5 * static_cast<double>(j % 5) - 1.0;
            c.locations[j + c.nl] = static_cast<double>(j % 3) - 1.0;
        }
    } else {
        c.nl = c.nc;
    }
    return c;
}

TEST(NeighbourOrderedScan, NaNAfterACappedFirstChunkAdmitsEveryLaterCandidate)
{
    for (const bool cross : {true, false})
        for (const std::int32_t k : {2, 9, 33})
            for (const std::int32_t number : {1025, 1030, 1090}) {
                const NeighbourCase c = after_the_first_chunk(number, nan, k, cross);
                SCOPED_TRACE(describe(c));
                expect_scan_matches(c);
                if (HasFailure()) return;
            }
}

// An infinite candidate after the cap is only far: it must not enter where
// the cap holds.
TEST(NeighbourOrderedScan, InfinityAfterACappedFirstChunkIsOnlyFar)
{
    for (const std::int32_t k : {2, 9, 33}) {
        NeighbourCase c = after_the_first_chunk(1030, inf, k, true);
        SCOPED_TRACE(describe(c));
        expect_scan_matches(c);
        if (HasFailure()) return;
        c.min_dist = inf;
        expect_scan_matches(c);
        if (HasFailure()) return;
    }
}

}  // namespace
