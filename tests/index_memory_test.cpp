// Every allocation of a build and of each query failed in turn, alone and
// with every one after it: the call then says so (a memory status) or gives
// the reference's result, nothing is left allocated, and an index that
// failed to build is null.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "index_core.h"
#include "neighbour_test_support.h"
#include "reference_index.h"

namespace {

using namespace quorvane::testing;
namespace qi = quorvane::index_detail;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

qi::memory booked() { return {booked_allocate, booked_release}; }

// 200 points in 3-D, column-major, with NaN and infinite ones among them so
// that the build makes the segment trees and every query its special rows.
std::vector<double> points_with_walls(std::ptrdiff_t n)
{
    std::mt19937_64 rng(0x6d656d);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> p(static_cast<std::size_t>(3 * n));
    for (double& v : p) v = std::floor(unit(rng) * 8.0) / 8.0;
    p[17] = nan;
    p[90 + n] = inf;
    p[140 + 2 * n] = nan;
    p[141] = -inf;
    return p;
}

// Runs `attempt` failing request f (alone, then with every later one) for
// every f up to what a clean run asks for; `check` judges each outcome.
void fail_each_request(const std::function<std::int32_t()>& attempt,
                       const std::function<void()>& check, const std::function<void()>& undo)
{
    reset_allocation_books();
    ASSERT_EQ(attempt(), QUORVANE_OK);
    check();
    undo();
    const std::ptrdiff_t requests = allocation_books().requests;
    ASSERT_GT(requests, 0);
    for (std::ptrdiff_t f = 1; f <= requests; ++f)
        for (const bool after : {false, true}) {
            SCOPED_TRACE("request " + std::to_string(f) + (after ? " and later" : " alone"));
            reset_allocation_books(f, after);
            const std::int32_t status = attempt();
            if (status == QUORVANE_OK) check();
            else EXPECT_EQ(status, QUORVANE_ERROR_MEMORY);
            undo();
            EXPECT_TRUE(allocation_books().live.empty()) << allocation_books().live.size() << " block(s) kept";
            EXPECT_EQ(allocation_books().foreign_releases, 0);
        }
}

TEST(IndexMemory, AFailedRequestFailsTheCallAndLeavesNothing)
{
    const std::ptrdiff_t n = 200, dim = 3;
    const std::vector<double> p = points_with_walls(n);
    const quorvane_points points{p.data(), n, 1, n};
    const std::vector<double> matrix = reference_index_distances(p.data(), n, nullptr, 0, dim);

    quorvane_index* index = nullptr;
    fail_each_request(
        [&] { return qi::build_index(&index, &points, dim, 1, booked()); },
        [&] { ASSERT_NE(index, nullptr); },
        [&] {
            qi::free_index(index);
            index = nullptr;
        });

    ASSERT_EQ(qi::build_index(&index, &points, dim, 1, qi::system_memory()), QUORVANE_OK);
    qi::query_options options;
    options.chunk = 64;
    options.mem = booked();

    const std::ptrdiff_t k = 40;
    std::vector<std::int64_t> ids(static_cast<std::size_t>(n * k)), want_ids(ids.size());
    std::vector<double> dists(ids.size()), want_dists(ids.size());
    reference_index_neighbours(matrix, n, n, k, 0.25, want_ids.data(), want_dists.data());
    fail_each_request(
        [&] { return qi::neighbours(*index, nullptr, k, 0.25, ids.data(), dists.data(), options); },
        [&] {
            EXPECT_EQ(ids, want_ids);
            EXPECT_EQ(0, std::memcmp(dists.data(), want_dists.data(), dists.size() * sizeof(double)));
        },
        [] {});

    // The best-first search's own block, forced on every row.
    qi::query_options best_first = options;
    best_first.leaf_budget = 0;
    fail_each_request(
        [&] { return qi::neighbours(*index, nullptr, k, 0.25, ids.data(), dists.data(), best_first); },
        [&] {
            EXPECT_EQ(ids, want_ids);
            EXPECT_EQ(0, std::memcmp(dists.data(), want_dists.data(), dists.size() * sizeof(double)));
        },
        [] {});

    // Rows long enough to grow their buffer more than once.
    const double r = inf;
    const reference_rows want = reference_index_within(matrix, n, n, r, 0.0, true);
    std::vector<std::int64_t> counts(static_cast<std::size_t>(n));
    fail_each_request([&] { return qi::count_within(*index, nullptr, r, 0.0, counts.data(), options); },
                      [&] {
                          for (std::ptrdiff_t i = 0; i < n; ++i)
                              EXPECT_EQ(counts[static_cast<std::size_t>(i)],
                                        want.offsets[static_cast<std::size_t>(i + 1)] -
                                            want.offsets[static_cast<std::size_t>(i)]);
                      },
                      [] {});
    std::vector<std::int64_t> indices(want.second.size());
    std::vector<double> within_dists(indices.size());
    fail_each_request(
        [&] {
            return qi::within(*index, nullptr, r, 0.0, true, want.offsets.data(), indices.data(),
                              within_dists.data(), options);
        },
        [&] {
            EXPECT_EQ(indices, want.second);
            EXPECT_EQ(0, std::memcmp(within_dists.data(), want.distances.data(),
                                     within_dists.size() * sizeof(double)));
        },
        [] {});
    const reference_rows pairs = reference_index_pairs(matrix, n, 0.3, 0.0);
    std::vector<std::int64_t> first(pairs.first.size()), second(first.size());
    fail_each_request(
        [&] {
            return qi::pairs(*index, 0.3, 0.0, pairs.offsets.data(), first.data(), second.data(),
                             nullptr, options);
        },
        [&] {
            EXPECT_EQ(first, pairs.first);
            EXPECT_EQ(second, pairs.second);
        },
        [] {});
    qi::free_index(index);
}

}  // namespace
