// Distance matrices in column blocks on several threads against one call,
// bit for bit, on every kind of coordinate of distance_test_support.h (NaN,
// infinities, overflowing squares, subnormals, repeated points), in 1 to 5
// dimensions, with blocks down to one column; the within-set matrix with its
// +0.0 diagonal and mirrored bits. Also the facts the blocks rest on, and
// the thread team's way of giving up.
#include <atomic>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "distance_test_support.h"
#include "parallel_core.h"
#include "quorvane.h"
#include "thread_team.h"

namespace {

using namespace quorvane::testing;
using quorvane::parallel_detail::matrix_plan;
using quorvane::parallel_detail::parallel_dist_matrix;
using quorvane::parallel_detail::parallel_dist_matrix_inner;

constexpr int thread_counts[] = {1, 2, 3, 4, 7};
constexpr flavour flavours[] = {flavour::uniform, flavour::grid, flavour::huge, flavour::tiny,
                                flavour::sprinkled};

TEST(ParallelMatrices, CrossBlocksMatchOneCall)
{
    PointMaker maker(0x7061720101);
    for (const flavour f : flavours)
        for (const std::int32_t dim : {1, 2, 3, 5}) {
            const auto na = static_cast<std::int32_t>(maker.between(1, 90));
            const auto nb = static_cast<std::int32_t>(maker.between(1, 90));
            const std::vector<double> a = maker.points(na, dim, f);
            const std::vector<double> b = maker.points(nb, dim, f);
            std::vector<double> want(static_cast<std::size_t>(na) * nb);
            distMatrix(want.data(), a.data(), b.data(), &na, &nb, &dim);
            for (const int threads : thread_counts)
                for (const std::ptrdiff_t width : {1, 3, 17}) {
                    SCOPED_TRACE(std::string(flavour_name(f)) + ", dim " + std::to_string(dim) +
                                 ", " + std::to_string(threads) + " threads, blocks of " +
                                 std::to_string(width));
                    GuardedOutput got(want.size(), static_cast<std::size_t>(width % 2));
                    const std::ptrdiff_t blocks = parallel_dist_matrix(
                        matrix_plan{width, true}, threads, got.data(), a.data(), b.data(), na, nb, dim);
                    EXPECT_EQ(blocks, threads == 1 ? 1 : (nb + width - 1) / width);
                    ASSERT_TRUE(same_matrix(got.data(), want.data(), na, nb));
                    ASSERT_TRUE(got.guards_intact());
                }
        }
}

TEST(ParallelMatrices, WithinSetBlocksMatchOneCall)
{
    PointMaker maker(0x7061720102);
    for (const flavour f : flavours)
        for (const std::int32_t dim : {1, 2, 3, 5}) {
            const auto n = static_cast<std::int32_t>(maker.between(1, 120));
            const std::vector<double> p = maker.points(n, dim, f);
            std::vector<double> want(static_cast<std::size_t>(n) * n);
            distMatrixInner(want.data(), p.data(), &n, &dim);
            for (const int threads : thread_counts)
                for (const std::ptrdiff_t width : {1, 4, 33}) {
                    SCOPED_TRACE(std::string(flavour_name(f)) + ", dim " + std::to_string(dim) +
                                 ", n " + std::to_string(n) + ", " + std::to_string(threads) +
                                 " threads, blocks of " + std::to_string(width));
                    GuardedOutput got(want.size(), 1);
                    parallel_dist_matrix_inner(matrix_plan{width, true}, threads, got.data(),
                                               p.data(), n, dim);
                    ASSERT_TRUE(same_matrix(got.data(), want.data(), n, n));
                    ASSERT_TRUE(symmetric_with_zero_diagonal(got.data(), n));
                    ASSERT_TRUE(got.guards_intact());
                }
        }
}

// Blocks compute the lower triangle as point j - point i where one call
// mirrors point i - point j, so their bits agree only because every NaN
// distance comes out as the same NaN: NaNs of different payloads and signs
// side by side in one coordinate, and NaN minus NaN, show it.
TEST(ParallelMatrices, WithinSetNaNsOfMixedPayloadsAndSigns)
{
    auto nan_with = [](std::uint64_t payload, bool negative) {
        const std::uint64_t bits = (negative ? 0xfff0000000000000u : 0x7ff0000000000000u) | payload;
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    };
    const double nans[] = {nan_with(0x8000000000000, false), nan_with(0x8000000000000, true),
                           nan_with(0x8000000000001, false), nan_with(0x0000000000007, true),
                           nan_with(0xfffffffffffff, false), nan_with(0x4000000000abc, true)};
    PointMaker maker(0x7061720104);
    for (const std::int32_t dim : {1, 2, 3}) {
        const std::int32_t n = 48;
        std::vector<double> p = maker.points(n, dim, flavour::uniform);
        // Every third point's first coordinate a NaN, the kinds in turn;
        // with three or more dimensions one point's last coordinate too.
        for (std::int32_t i = 0; i < n; i += 3) p[static_cast<std::size_t>(i)] = nans[(i / 3) % 6];
        if (dim >= 3) p[static_cast<std::size_t>(7 + (dim - 1) * n)] = nans[3];
        std::vector<double> want(static_cast<std::size_t>(n) * n);
        distMatrixInner(want.data(), p.data(), &n, &dim);
        for (const int threads : {2, 3})
            for (const std::ptrdiff_t width : {1, 5}) {
                SCOPED_TRACE("dim " + std::to_string(dim) + ", " + std::to_string(threads) +
                             " threads, blocks of " + std::to_string(width));
                GuardedOutput got(want.size(), 0);
                EXPECT_EQ(parallel_dist_matrix_inner(matrix_plan{width, true}, threads, got.data(),
                                                     p.data(), n, dim),
                          (n + width - 1) / width);
                ASSERT_TRUE(same_matrix(got.data(), want.data(), n, n));
                ASSERT_TRUE(symmetric_with_zero_diagonal(got.data(), n));
                ASSERT_TRUE(got.guards_intact());
            }
    }
}

// A block on the diagonal of the within-set matrix is the within-set matrix
// of that slice of the points; a block off it, the cross matrix of the two
// slices (what lets a distributed matrix be made of independent calls).
TEST(ParallelMatrices, BlocksAreCallsOnSlices)
{
    PointMaker maker(0x7061720103);
    for (const flavour f : flavours) {
        const std::int32_t n = 70, dim = 3;
        const std::vector<double> p = maker.points(n, dim, f);
        std::vector<double> whole(static_cast<std::size_t>(n) * n);
        distMatrixInner(whole.data(), p.data(), &n, &dim);
        auto slice = [&](std::int32_t from, std::int32_t count) {
            std::vector<double> s(static_cast<std::size_t>(count) * dim);
            for (std::int32_t c = 0; c < dim; ++c)
                for (std::int32_t i = 0; i < count; ++i) s[i + c * count] = p[from + i + c * n];
            return s;
        };
        const std::int32_t edges[] = {0, 13, 40, 70};
        for (int bi = 0; bi < 3; ++bi)
            for (int bj = 0; bj < 3; ++bj) {
                const std::int32_t r0 = edges[bi], rn = edges[bi + 1] - r0;
                const std::int32_t c0 = edges[bj], cn = edges[bj + 1] - c0;
                std::vector<double> block(static_cast<std::size_t>(rn) * cn);
                const std::vector<double> rows = slice(r0, rn), cols = slice(c0, cn);
                if (bi == bj)
                    distMatrixInner(block.data(), rows.data(), &rn, &dim);
                else
                    distMatrix(block.data(), rows.data(), cols.data(), &rn, &cn, &dim);
                for (std::int32_t j = 0; j < cn; ++j)
                    for (std::int32_t i = 0; i < rn; ++i)
                        ASSERT_EQ(bits_of(block[i + j * rn]), bits_of(whole[r0 + i + (c0 + j) * n]))
                            << flavour_name(f) << ", block " << bi << "," << bj << " (" << i << ", " << j << ")";
            }
    }
}

// A matrix that one call would stream is cut into blocks that each stream
// as well (the library picks the stores by a call's output size), not into
// a few blocks a thread, which here would each be written through the cache.
TEST(ParallelMatrices, BlocksOfAStreamedMatrixAreStreamedToo)
{
    PointMaker maker(0x7061720103);
    const std::int32_t na = 1100, nb = 2000, dim = 2;
    const std::vector<double> a = maker.points(na, dim, flavour::uniform);
    const std::vector<double> b = maker.points(nb, dim, flavour::uniform);
    std::vector<double> want(static_cast<std::size_t>(na) * nb), got(want.size());
    distMatrix(want.data(), a.data(), b.data(), &na, &nb, &dim);
    const std::ptrdiff_t blocks = parallel_dist_matrix(matrix_plan{}, 8, got.data(), a.data(), b.data(), na, nb, dim);
    // ceil(nb / (2^20 / na + 1)): the fewest columns past 8 MiB a block.
    EXPECT_EQ(blocks, 3);
    EXPECT_TRUE(same_matrix(got.data(), want.data(), na, nb));
}

// A task that throws stops the team, which reports it; the entry points
// then compute the result as one call.
TEST(ParallelMatrices, TeamReportsAFailedTask)
{
    for (const int threads : {1, 3}) {
        std::vector<int> ran(64, 0);
        const bool done = quorvane::parallel_detail::run_tasks(threads, 64, [&](std::ptrdiff_t i) {
            if (i == 5) throw std::bad_alloc();
            ran[static_cast<std::size_t>(i)] = 1;
        });
        EXPECT_FALSE(done);
        EXPECT_EQ(ran[5], 0);
    }
    std::vector<int> ran(9, 0);
    EXPECT_TRUE(quorvane::parallel_detail::run_tasks(4, 9, [&](std::ptrdiff_t i) { ++ran[static_cast<std::size_t>(i)]; }));
    EXPECT_EQ(ran, std::vector<int>(9, 1));
}

// Once the stop request is raised no thread takes another task, and the
// team says it did not finish.
TEST(ParallelMatrices, TeamStopsTakingTasksOnRequest)
{
    for (const int threads : {1, 3}) {
        std::int32_t flag = 0;
        std::atomic<int> ran{0};
        const bool done = quorvane::parallel_detail::run_tasks(threads, 10000, [&](std::ptrdiff_t i) {
            ++ran;
            if (i == 20) std::atomic_ref<std::int32_t>(flag).store(1);
        }, quorvane::parallel_detail::stop_request{&flag});
        EXPECT_FALSE(done);
        // The task that raised it, and at most one already taken by each other thread.
        EXPECT_GE(ran.load(), 21);
        EXPECT_LE(ran.load(), 21 + 2 * (threads - 1) + 20);
    }
}

}  // namespace
