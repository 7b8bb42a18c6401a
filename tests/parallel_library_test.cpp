// libquorvane_parallel as a C++ caller links it, through
// quorvane_parallel.hpp: every thread count, 0 (every usable core)
// included, gives the single-threaded functions' bits on shapes large
// enough to be shared out; wrong sizes throw before anything is written.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvane.hpp"
#include "quorvane_parallel.hpp"

namespace {

// The top 53 bits of each draw, scaled by 2^-53, give an exact double in [0, 1): a draw of 2^63
// shifts to 2^52 and becomes 0.5. The standard fixes the engine's sequence, so a seed names the
// same points on every platform.
std::vector<double> uniform(std::size_t count, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::vector<double> v(count);
    for (double& x : v) x = static_cast<double>(rng() >> 11) * 0x1p-53;
    return v;
}

// Stricter than ==, which would take +0.0 for -0.0 and reject a NaN against itself. The sizes are
// compared first so that memcmp cannot read past the shorter vector.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(ParallelLibrary, NeighboursMatchOneCall)
{
    const std::size_t nc = 20000, nl = 9000, k = 8;
    const std::vector<double> cand = uniform(2 * nc, 1), loc = uniform(2 * nl, 2);
    const auto cross = quorvane::neighbours(cand, nc, loc, nl, k);
    // The nonzero minimum distance must reach every thread's share, so the same 0.01 goes to the
    // parallel call below.
    const auto within = quorvane::neighbours_within(cand, nc, k, 0.01);
    // Neither 9000 nor 20000 rows divide evenly by 7, so that count also covers unequal shares.
    for (const int threads : {0, 1, 2, 3, 4, 7}) {
        const auto p = quorvane::parallel::neighbours(cand, nc, loc, nl, k, 0.0, threads);
        EXPECT_TRUE(same_bits(p.ids.values, cross.ids.values)) << threads;
        EXPECT_TRUE(same_bits(p.dists.values, cross.dists.values)) << threads;
        const auto w = quorvane::parallel::neighbours_within(cand, nc, k, 0.01, threads);
        EXPECT_TRUE(same_bits(w.ids.values, within.ids.values)) << threads;
        EXPECT_TRUE(same_bits(w.dists.values, within.dists.values)) << threads;
    }
}

TEST(ParallelLibrary, MatricesMatchOneCall)
{
    // Unequal na and nb make a mix-up of rows and columns show in the bits; 1100 divides by
    // neither 3 nor 7.
    const std::size_t na = 700, nb = 900, n = 1100;
    const std::vector<double> a = uniform(3 * na, 3), b = uniform(3 * nb, 4), p = uniform(2 * n, 5);
    const auto cross = quorvane::distance_matrix(a, na, b, nb, 3);
    const auto within = quorvane::distance_matrix_within(p, n, 2);
    for (const int threads : {0, 1, 2, 3, 4, 7}) {
        EXPECT_TRUE(same_bits(quorvane::parallel::distance_matrix(a, na, b, nb, 3, threads).values,
                              cross.values));
        EXPECT_TRUE(same_bits(quorvane::parallel::distance_matrix_within(p, n, 2, threads).values,
                              within.values));
    }
}

// The cancellable entry points: with the flag clear, the bits of the plain
// ones; with it raised, they stop (return 1), and the next call is unchanged.
TEST(ParallelLibrary, CancellableCallsStopOnTheFlagAndOtherwiseMatch)
{
    const std::int32_t nc = 60000, nl = 30000, k = 9, cross = 1, threads = 4, n = 2000, dim = 2;
    const double min_dist = 0.0;
    const std::vector<double> cand = uniform(2 * nc, 6), loc = uniform(2 * nl, 7);
    // The C entry points count the location's own number in k and the C++ functions do not, so k =
    // 9 there is 8 neighbours here.
    const auto expected = quorvane::neighbours(cand, nc, loc, nl, k - 1);
    const std::vector<double> a = uniform(2 * n, 8), b = uniform(2 * n, 9);
    const auto matrix = quorvane::distance_matrix_within(a, n, 2);
    const auto cross_matrix = quorvane::distance_matrix(a, n, b, n, 2);
    // The raised flag goes first, so the clear pass also shows that a stopped call leaves nothing
    // behind that alters the next. The flag's value doubles as the expected return.
    for (const std::int32_t flag : {1, 0}) {
        std::int32_t cancel = flag;
        // Each row has k numbers, its own first, but only k - 1 distances: 270000 and 240000
        // doubles.
        std::vector<double> ids(static_cast<std::size_t>(nl) * k), dists(static_cast<std::size_t>(nl) * (k - 1));
        EXPECT_EQ(quorvane_parallel_neighbours_cancellable(ids.data(), dists.data(), cand.data(), loc.data(),
                                                           &nc, &nl, &min_dist, &k, &cross, &threads, &cancel),
                  flag);
        std::vector<double> m(static_cast<std::size_t>(n) * n), c(static_cast<std::size_t>(n) * n);
        EXPECT_EQ(quorvane_parallel_dist_matrix_inner_cancellable(m.data(), a.data(), &n, &dim, &threads, &cancel),
                  flag);
        EXPECT_EQ(quorvane_parallel_dist_matrix_cancellable(c.data(), a.data(), b.data(), &n, &n, &dim,
                                                            &threads, &cancel),
                  flag);
        // A stopped call promises no complete table, so only its return value is checked.
        if (flag != 0) continue;
        EXPECT_TRUE(same_bits(ids, expected.ids.values));
        EXPECT_TRUE(same_bits(dists, expected.dists.values));
        EXPECT_TRUE(same_bits(m, matrix.values));
        EXPECT_TRUE(same_bits(c, cross_matrix.values));
    }
}

TEST(ParallelLibrary, WrongSizesThrowBeforeWriting)
{
    // Four neighbours for 2 locations need 2 * (4 + 1) = 10 ids and 2 * 4 = 8 distances. Both
    // outputs are short, and the message expected below names ids, the one reported first.
    std::vector<double> cand(10, 0.5), loc(4, 0.5), ids(2 * 4, -3.0), dists(2 * 3, -3.0);
    try {
        quorvane::parallel::neighbours(ids, dists, cand, 5, loc, 2, 4, 0.0, 4);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "quorvane::parallel::neighbours: ids holds 8 doubles, needs 10");
    }
    // No id is negative, so any write would replace a -3.0.
    EXPECT_EQ(ids, std::vector<double>(8, -3.0));
    // Five points need 5 * 5 = 25 doubles.
    std::vector<double> out(5);
    EXPECT_THROW(quorvane::parallel::distance_matrix_within(out, cand, 5, 2, 2), std::invalid_argument);
    EXPECT_GE(quorvane::parallel::usable_cores(), 1);
}

}  // namespace
