// Calls of the four matrix entry points from many threads at once, on shared
// inputs and distinct outputs, give the bits of a call made alone. The
// library keeps no state, so any difference means shared scratch or a race.
// Under ThreadSanitizer the same run also proves that no call touches
// memory outside its own output.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "calls_from_threads.h"
#include "distance_test_support.h"
#include "quorvane.h"
#include "reference_distance.h"

namespace {

using namespace quorvane::testing;

enum class entry { cross, cross_2d, inner, inner_2d };

struct MatrixCall {
    entry which;
    std::int32_t na;
    std::int32_t nb;  // equal to na for a within-set matrix
    std::int32_t dim;
    flavour values;
    std::vector<double> a;
    std::vector<double> b;
    std::vector<double> want;

    std::ptrdiff_t rows() const { return na; }
    std::ptrdiff_t cols() const { return nb; }
    std::size_t count() const { return static_cast<std::size_t>(rows() * cols()); }
};

std::string describe(const MatrixCall& c)
{
    static const char* const names[] = {"distMatrix", "distMatrix_2d", "distMatrixInner",
                                        "distMatrixInner_2d"};
    return std::string(names[static_cast<int>(c.which)]) + " na=" + std::to_string(c.na) +
           " nb=" + std::to_string(c.nb) + " dim=" + std::to_string(c.dim) +
           " values=" + flavour_name(c.values);
}

std::vector<double> run_alone(const MatrixCall& c)
{
    std::vector<double> dist(c.count(), unwritten);
    switch (c.which) {
    case entry::cross:
        distMatrix(dist.data(), c.a.data(), c.b.data(), &c.na, &c.nb, &c.dim);
        break;
    case entry::cross_2d:
        distMatrix_2d(dist.data(), c.a.data(), c.b.data(), &c.na, &c.nb);
        break;
    case entry::inner:
        distMatrixInner(dist.data(), c.a.data(), &c.na, &c.dim);
        break;
    case entry::inner_2d:
        distMatrixInner_2d(dist.data(), c.a.data(), &c.na);
        break;
    }
    return dist;
}

TEST(DistanceConcurrency, ParallelCallsMatchASingleCall)
{
    constexpr int threads = 8;
    constexpr int repeats = 4;

    // Small matrices in cached stores and, past 8 MiB of output, the
    // streaming ones; vector tails in every shape.
    std::vector<MatrixCall> calls = {
        {entry::cross, 37, 53, 3, flavour::sprinkled, {}, {}, {}},
        {entry::cross, 71, 29, 7, flavour::uniform, {}, {}, {}},
        {entry::cross_2d, 131, 67, 2, flavour::sprinkled, {}, {}, {}},
        {entry::cross_2d, 1025, 1024, 2, flavour::uniform, {}, {}, {}},
        {entry::inner, 73, 73, 5, flavour::sprinkled, {}, {}, {}},
        {entry::inner_2d, 137, 137, 2, flavour::sprinkled, {}, {}, {}},
        {entry::inner_2d, 1025, 1025, 2, flavour::grid, {}, {}, {}},
    };
    PointMaker maker(0xd15c0c01);
    std::vector<std::vector<double>> alone;
    for (MatrixCall& c : calls) {
        c.a = maker.points(c.na, c.dim, c.values);
        c.want.assign(c.count(), unwritten);
        if (c.which == entry::cross || c.which == entry::cross_2d) {
            c.b = maker.points(c.nb, c.dim, c.values);
            maker.share_points(c.a, c.na, c.b, c.nb, c.dim);
        }
        switch (c.which) {
        case entry::cross:
            reference_cross(c.want.data(), c.a.data(), c.b.data(), c.na, c.nb, c.dim);
            break;
        case entry::cross_2d:
            reference_cross_2d(c.want.data(), c.a.data(), c.b.data(), c.na, c.nb);
            break;
        case entry::inner:
            reference_inner(c.want.data(), c.a.data(), c.na, c.dim);
            break;
        case entry::inner_2d:
            reference_inner_2d(c.want.data(), c.a.data(), c.na);
            break;
        }
        alone.push_back(run_alone(c));
        ASSERT_TRUE(same_matrix(alone.back().data(), c.want.data(), c.rows(), c.cols()))
            << describe(c);
    }

    const std::vector<std::string> failures =
        run_from_threads(threads, repeats, calls.size(), [&](std::size_t which) {
            const MatrixCall& c = calls[which];
            const std::vector<double> got = run_alone(c);
            const auto same = same_matrix(got.data(), alone[which].data(), c.rows(), c.cols());
            return same ? std::string() : describe(c) + ": " + same.message();
        });
    for (const std::string& failure : failures) EXPECT_TRUE(failure.empty()) << failure;
}

}  // namespace
