// quorvane::index through the shared library, as a C++ caller links it:
// the results are the plain references', the size checks throw before
// anything is written, with messages that name the argument, and the
// handle moves.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quorvane_index.hpp"
#include "reference_index.h"

namespace {

using namespace quorvane::testing;

// Checks the C++ index class against brute reference functions on one small data set that each
// test builds afresh. The fixed seed makes every Sets equal, so the literal sizes in the expected
// messages follow from 300 points, 40 locations and 3 dimensions. Points and locations are kept
// column-major, the layout the reference functions are given; by_rows turns them round for the
// row-major constructor. message_of turns a thrown size error into a string that can be compared
// whole.
struct Sets {
    std::size_t n = 300, nl = 40, dim = 3;
    std::vector<double> points, locations;  // column-major
    Sets()
    {
        // One generator fills points first and locations second, so changing the number or order
        // of draws changes every later value.
        std::mt19937_64 rng(0x4850);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        points.resize(n * dim);
        locations.resize(nl * dim);
        // Rounding down to sixths leaves 6 values per coordinate, so 216 possible positions for
        // 300 points: duplicates and tied distances are certain, and the order among ties gets
        // tested.
        for (double& v : points) v = std::floor(unit(rng) * 6.0) / 6.0;
        for (double& v : locations) v = unit(rng);
    }
};

std::vector<double> by_rows(const std::vector<double>& p, std::size_t n, std::size_t dim)
{
    // With n = 300 and dim = 3, coordinate 1 of point 2 moves from p[302] to out[7].
    std::vector<double> out(p.size());
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < dim; ++c) out[i * dim + c] = p[i + c * n];
    return out;
}

template <class Call>
std::string message_of(Call&& call)
{
    try {
        call();
    } catch (const std::invalid_argument& e) {
        // Other exception types pass through and fail the test. The text is copied into the
        // returned string before the exception object goes away.
        return e.what();
    }
    return "(nothing thrown)";
}

TEST(IndexHeader, EveryQueryGivesTheReferenceResult)
{
    const Sets s;
    const quorvane::index index(by_rows(s.points, s.n, s.dim), s.n, s.dim,
                                quorvane::point_layout::row_major);
    EXPECT_EQ(index.size(), s.n);
    EXPECT_EQ(index.dim(), s.dim);
    EXPECT_EQ(index.points(), by_rows(s.points, s.n, s.dim));

    const std::vector<double> cross = reference_index_distances(s.points.data(), s.n,
                                                                s.locations.data(), s.nl, s.dim);
    // Null locations measure the points against themselves, giving the n by n matrix that the self
    // queries below need.
    const std::vector<double> inner = reference_index_distances(s.points.data(), s.n, nullptr, 0, s.dim);
    const std::size_t k = 7;
    const quorvane::index_neighbours got = index.neighbours(s.locations, s.nl, k, 0.1, 3);
    std::vector<std::int64_t> ids(s.nl * k);
    std::vector<double> dists(ids.size());
    reference_index_neighbours(cross, s.n, s.nl, k, 0.1, ids.data(), dists.data());
    EXPECT_EQ(got.indices, ids);
    // Distances are compared exactly, with no tolerance, so the index must round as the reference
    // does.
    EXPECT_EQ(got.distances, dists);

    const quorvane::within_rows rows = index.within(0.3, 0.0, true, 2);
    const reference_rows want = reference_index_within(inner, s.n, s.n, 0.3, 0.0, true);
    EXPECT_EQ(rows.offsets, want.offsets);
    EXPECT_EQ(rows.indices, want.second);
    EXPECT_EQ(rows.distances, want.distances);

    const quorvane::within_rows across = index.within(s.locations, s.nl, 0.25, 0.0, false);
    const reference_rows want_across = reference_index_within(cross, s.n, s.nl, 0.25, 0.0, false);
    EXPECT_EQ(across.indices, want_across.second);
    EXPECT_EQ(index.count_within(s.locations, s.nl, 0.25), [&] {
        std::vector<std::int64_t> counts;
        // Row i spans offsets[i] to offsets[i + 1], so nl rows need nl + 1 offsets and their
        // differences are the counts.
        for (std::size_t i = 0; i < s.nl; ++i) counts.push_back(want_across.offsets[i + 1] - want_across.offsets[i]);
        return counts;
    }());

    const quorvane::pair_list pairs = index.pairs(0.2, 0.0, 0);
    const reference_rows want_pairs = reference_index_pairs(inner, s.n, 0.2, 0.0);
    EXPECT_EQ(pairs.first, want_pairs.first);
    EXPECT_EQ(pairs.second, want_pairs.second);
    EXPECT_EQ(pairs.distances, want_pairs.distances);
}

TEST(IndexHeader, WrongSizesThrowNamingTheArgument)
{
    const Sets s;
    // 301 points of 3 coordinates need 903 doubles.
    EXPECT_EQ(message_of([&] { quorvane::index(s.points, s.n + 1, s.dim); }),
              "quorvane::index::index: points holds 900 doubles, needs 903");
    EXPECT_EQ(message_of([&] { quorvane::index(s.points, s.n, 0); }),
              "quorvane::index::index: dim is 0, needs 1 to 2147483647");
    const quorvane::index index(s.points, s.n, s.dim);
    EXPECT_EQ(message_of([&] { (void)index.neighbours(std::span(s.locations).first(5), 2, 3); }),
              "quorvane::index::neighbours: locations holds 5 doubles, needs 6");
    std::vector<std::int64_t> ids(10, -1);
    std::vector<double> dists(12, -1.0);
    // 40 locations with 3 neighbours each need 120 numbers. dists is too short as well, but the
    // message names indices.
    EXPECT_EQ(message_of([&] { index.neighbours(ids, dists, s.locations, s.nl, 3); }),
              "quorvane::index::neighbours: indices holds 10 numbers, needs 120");
    // The -1 fill shows up any write made before the throw.
    EXPECT_EQ(ids, std::vector<std::int64_t>(10, -1));
    const std::vector<std::int64_t> offsets(3, 0);
    EXPECT_EQ(message_of([&] { index.within(offsets, ids, dists, s.locations, s.nl, 0.1); }),
              "quorvane::index::within: offsets holds 3 offsets, needs 41");
    // Offsets that do not come from this query.
    std::vector<std::int64_t> wrong(s.nl + 1, 0);
    std::vector<std::int64_t> none;
    std::vector<double> no_dists;
    // All-zero offsets describe empty rows, which match the empty outputs, so the sizes agree and
    // the error comes from the offsets' content instead.
    EXPECT_EQ(message_of([&] { index.within(wrong, none, no_dists, s.locations, s.nl, 0.5); }),
              std::string("quorvane::index::within: ") +
                  quorvane_index_status_text(QUORVANE_ERROR_OFFSETS));
}

TEST(IndexHeader, TheHandleMovesAndIsFreedOnce)
{
    const Sets s;
    quorvane::index a(s.points, s.n, s.dim);
    const quorvane_index* handle = a.handle();
    quorvane::index b(std::move(a));
    EXPECT_EQ(b.handle(), handle);
    EXPECT_EQ(a.handle(), nullptr);
    // c already owns an index of 40 points, so the assignment has to replace a live handle; size()
    // then reports 300.
    quorvane::index c(s.locations, s.nl, s.dim);
    c = std::move(b);
    EXPECT_EQ(c.handle(), handle);
    EXPECT_EQ(c.size(), s.n);
    EXPECT_GT(c.bytes(), s.n * s.dim * sizeof(double));
}

}  // namespace
