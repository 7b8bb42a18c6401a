// Edge cases of the four distance entry points, as one table: each row is
// a call with its points and the full matrix it must produce, or no matrix
// when nothing may be written. Expected values are written out by hand,
// not computed, so that they do not share a mistake with the code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "distance_test_support.h"
#include "quorvane.h"

namespace {

using namespace quorvane::testing;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
const double below_2_512 = std::nextafter(0x1p512, 0.0);

enum class entry { cross, cross_2d, inner, inner_2d };

const char* entry_name(entry e)
{
    switch (e) {
    case entry::cross:
        return "distMatrix";
    case entry::cross_2d:
        return "distMatrix_2d";
    case entry::inner:
        return "distMatrixInner";
    case entry::inner_2d:
        return "distMatrixInner_2d";
    }
    return "?";
}

struct EdgeCase {
    std::string name;
    entry call;
    int32_t na;   // n for the within-set entry points
    int32_t nb;   // unused by the within-set entry points
    int32_t dim;  // unused by the _2d entry points
    std::vector<double> a;  // the points (of the first set)
    std::vector<double> b;  // the second set
    // The whole matrix, column-major, NaN being the one quiet NaN that the
    // library stores for every NaN element. Empty:
    // the call must write nothing at all.
    std::vector<double> want;
};

// Test names already say which case failed; gtest would dump the bytes.
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

std::vector<double> filled(std::size_t count, double value)
{
    return std::vector<double>(count, value);
}

std::vector<EdgeCase> edge_cases()
{
    std::vector<EdgeCase> cases = {
        // dim <= 0: nothing to sum, so +0.0 everywhere, and the points are
        // not read (all NaN here).
        {"CrossDimZeroIgnoresNaNPoints", entry::cross, 2, 3, 0, filled(6, nan), filled(9, nan),
         filled(6, 0.0)},
        {"CrossDimNegativeIgnoresNaNPoints", entry::cross, 2, 3, -1, filled(6, nan), filled(9, nan),
         filled(6, 0.0)},
        {"InnerDimZeroIgnoresNaNPoints", entry::inner, 3, 0, 0, filled(9, nan), {}, filled(9, 0.0)},
        {"InnerDimNegativeIgnoresNaNPoints", entry::inner, 3, 0, -1, filled(9, nan), {},
         filled(9, 0.0)},

        // (3, 4) against (0, 0).
        {"ThreeFourFivePlanar", entry::cross_2d, 1, 1, 0, {3, 4}, {0, 0}, {5}},
        {"ThreeFourFiveDimTwo", entry::cross, 1, 1, 2, {3, 4}, {0, 0}, {5}},
        {"ThreeFourFiveDimThree", entry::cross, 1, 1, 3, {3, 4, 0}, {0, 0, 0}, {5}},
        {"InnerThreeFourFivePlanar", entry::inner_2d, 2, 0, 0, {0, 3, 0, 4}, {}, {0, 5, 5, 0}},
        {"InnerThreeFourFiveDimTwo", entry::inner, 2, 0, 2, {0, 3, 0, 4}, {}, {0, 5, 5, 0}},

        // Column-major layout: (1, 2) of a 2 x 3 matrix is at index 5.
        {"LayoutTwoByThree", entry::cross, 2, 3, 1, {0, 10}, {1, 2, 13}, {1, 9, 2, 8, 13, 3}},
        {"LayoutTwoByThreePlanar", entry::cross_2d, 2, 3, 0, {0, 10, 0, 0}, {1, 2, 13, 0, 0, 0},
         {1, 9, 2, 8, 13, 3}},

        // Identical points, one with -0.0 where the other has +0.0: +0.0.
        {"SignedZerosPlanar", entry::cross_2d, 1, 1, 0, {+0.0, -0.0}, {-0.0, +0.0}, {0.0}},
        {"SignedZerosDimOne", entry::cross, 1, 1, 1, {-0.0}, {+0.0}, {0.0}},
        {"SignedZerosDimThree", entry::cross, 1, 1, 3, {-0.0, -0.0, 7}, {+0.0, +0.0, 7}, {0.0}},
        {"InnerSignedZerosDimOne", entry::inner, 2, 0, 1, {+0.0, -0.0}, {}, {0, 0, 0, 0}},

        // A NaN in point 1 of the first set spoils row 1, a NaN in point 0
        // of the second set column 0; (0, 1) = 7 and (2, 1) = 3 survive.
        // Points a: (0,0,0), (NaN,0,0), (3,5,8); b: (0,0,NaN), (2,3,6).
        {"NaNRowAndColumn", entry::cross, 3, 2, 3, {0, nan, 3, 0, 0, 5, 0, 0, 8},
         {0, 2, 0, 3, nan, 6}, {nan, nan, nan, 7, nan, 3}},
        // a: (0,0), (0,NaN), (6,8); b: (NaN,0), (3,4).
        {"NaNRowAndColumnPlanar", entry::cross_2d, 3, 2, 0, {0, 0, 6, 0, nan, 8},
         {nan, 3, 0, 4}, {nan, nan, nan, 5, nan, 5}},
        // Point 2 is NaN: row and column 2 are NaN but for the +0.0 on the
        // diagonal. Points (0,0,0), (3,0,0), (NaN,1,1), (0,4,0).
        {"InnerNaNPoint", entry::inner, 4, 0, 3, {0, 3, nan, 0, 0, 0, 1, 4, 0, 0, 1, 0}, {},
         {0, 3, nan, 4, 3, 0, nan, 5, nan, nan, 0, nan, 4, 5, nan, 0}},
        {"InnerNaNPointPlanar", entry::inner_2d, 4, 0, 0, {0, 3, 1, 0, 0, 0, nan, 4}, {},
         {0, 3, nan, 4, 3, 0, nan, 5, nan, nan, 0, nan, 4, 5, nan, 0}},
        {"InnerSingleNaNPoint", entry::inner, 1, 0, 3, {nan, nan, nan}, {}, {0.0}},
        {"InnerSingleNaNPointPlanar", entry::inner_2d, 1, 0, 0, {nan, nan}, {}, {0.0}},

        // Infinities: against a finite value or the opposite infinity +inf,
        // against the same infinity NaN (inf - inf). a: +inf, -inf;
        // b: 3, +inf, -inf.
        {"Infinities", entry::cross, 2, 3, 1, {inf, -inf}, {3, inf, -inf},
         {inf, inf, nan, inf, inf, nan}},
        {"InfinitiesPlanar", entry::cross_2d, 2, 3, 0, {inf, -inf, 0, 0}, {3, inf, -inf, 0, 0, 0},
         {inf, inf, nan, inf, inf, nan}},
        // An infinite difference does not hide a NaN in another coordinate.
        {"InfinityWithNaN", entry::cross, 1, 1, 2, {inf, nan}, {0, 0}, {nan}},
        {"InfinityWithNaNDimThree", entry::cross, 1, 1, 3, {inf, 0, nan}, {0, 0, 0}, {nan}},
        // Points +inf, -inf, 3, +inf on a line.
        {"InnerInfinities", entry::inner, 4, 0, 1, {inf, -inf, 3, inf}, {},
         {0, inf, inf, nan, inf, 0, inf, inf, inf, inf, 0, inf, nan, inf, inf, 0}},

        // No scaling against overflow or underflow.
        {"HugeApartOverflows", entry::cross, 1, 1, 1, {1e200}, {0}, {inf}},
        {"JustBelowTwoTo512IsFinite", entry::cross, 1, 1, 1, {below_2_512}, {0}, {below_2_512}},
        {"JustBelowTwoTo512IsFinitePlanar", entry::cross_2d, 1, 1, 0, {0, 0}, {0, -below_2_512},
         {below_2_512}},
        {"TwoTo512Overflows", entry::cross, 1, 1, 1, {0x1p511}, {-0x1p511}, {inf}},
        {"FiniteSquaresOverflowingSum", entry::cross, 1, 1, 3,
         {below_2_512, below_2_512, 0}, {0, 0, 0}, {inf}},
        {"ThreeFourTimes1e200Overflows", entry::cross_2d, 1, 1, 0, {3e200, 4e200}, {0, 0}, {inf}},
        {"ThreeFourTimes1e200OverflowsDimTwo", entry::cross, 1, 1, 2, {3e200, 4e200}, {0, 0},
         {inf}},
        {"TinyApartUnderflows", entry::cross, 1, 1, 1, {1e-170}, {0}, {0.0}},
        {"TinyApartUnderflowsPlanar", entry::cross_2d, 1, 1, 0, {0, 1e-170}, {0, 0}, {0.0}},
        {"InnerHugeApartOverflows", entry::inner, 2, 0, 1, {1e200, -1e200}, {}, {0, inf, inf, 0}},
        {"InnerThreeFourTimes1e200Overflows", entry::inner_2d, 2, 0, 0, {0, 3e200, 0, 4e200}, {},
         {0, inf, inf, 0}},
        {"InnerTinyApartUnderflows", entry::inner_2d, 2, 0, 0, {1e-200, 0, 0, 0}, {},
         {0, 0, 0, 0}},
    };

    // Counts of 0 or less write nothing, whatever dim says and whatever the
    // other count is.
    const int32_t empty_counts[] = {0, -1, std::numeric_limits<int32_t>::min()};
    const int32_t dims[] = {-1, 0, 1, 2, 3};
    for (int32_t empty : empty_counts) {
        const std::string count = empty == 0 ? "Zero" : empty == -1 ? "MinusOne" : "Min";
        for (int32_t dim : dims) {
            const std::string d = dim < 0 ? "DimMinus1" : "Dim" + std::to_string(dim);
            cases.push_back({"CrossRows" + count + d, entry::cross, empty, 3, dim, filled(9, nan),
                             filled(9, nan), {}});
            cases.push_back({"CrossColumns" + count + d, entry::cross, 3, empty, dim,
                             filled(9, nan), filled(9, nan), {}});
            cases.push_back({"Inner" + count + d, entry::inner, empty, 0, dim, filled(9, nan), {},
                             {}});
        }
        cases.push_back({"PlanarCrossRows" + count, entry::cross_2d, empty, 3, 0, filled(6, nan),
                         filled(6, nan), {}});
        cases.push_back({"PlanarCrossColumns" + count, entry::cross_2d, 3, empty, 0,
                         filled(6, nan), filled(6, nan), {}});
        cases.push_back({"PlanarCrossBoth" + count, entry::cross_2d, empty, empty, 0,
                         filled(6, nan), filled(6, nan), {}});
        cases.push_back({"PlanarInner" + count, entry::inner_2d, empty, 0, 0, filled(6, nan), {},
                         {}});
    }
    return cases;
}

void call(const EdgeCase& c, double* dist)
{
    switch (c.call) {
    case entry::cross:
        distMatrix(dist, c.a.data(), c.b.data(), &c.na, &c.nb, &c.dim);
        return;
    case entry::cross_2d:
        distMatrix_2d(dist, c.a.data(), c.b.data(), &c.na, &c.nb);
        return;
    case entry::inner:
        distMatrixInner(dist, c.a.data(), &c.na, &c.dim);
        return;
    case entry::inner_2d:
        distMatrixInner_2d(dist, c.a.data(), &c.na);
        return;
    }
}

class DistanceEdgeCase : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(DistanceEdgeCase, GivesTheExpectedMatrix)
{
    const EdgeCase& c = GetParam();
    SCOPED_TRACE(entry_name(c.call));
    // An empty expectation still gets a buffer, which must stay as it was.
    GuardedOutput out(c.want.empty() ? 16 : c.want.size(), 1);
    call(c, out.data());
    if (c.want.empty()) {
        EXPECT_TRUE(out.untouched());
        return;
    }
    const bool within_set = c.call == entry::inner || c.call == entry::inner_2d;
    const std::ptrdiff_t rows = c.na, cols = within_set ? c.na : c.nb;
    ASSERT_EQ(c.want.size(), static_cast<std::size_t>(rows * cols)) << "malformed case";
    EXPECT_TRUE(same_matrix(out.data(), c.want.data(), rows, cols));
    if (within_set) {
        EXPECT_TRUE(symmetric_with_zero_diagonal(out.data(), rows));
    }
    EXPECT_TRUE(out.guards_intact());
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, DistanceEdgeCase, ::testing::ValuesIn(edge_cases()),
                         [](const ::testing::TestParamInfo<EdgeCase>& row) {
                             return row.param.name;
                         });

// dim = 2 is handed to the planar entry points with the same arguments, so
// even the NaNs carry the same bits.
TEST(DistanceEntryPoints, DimTwoGivesThePlanarBits)
{
    PointMaker maker(0x5eed0010);
    for (int32_t n = 1; n <= 40; n += 3) {
        const int32_t other = 41 - n, two = 2;
        const std::vector<double> a = maker.points(n, 2, flavour::sprinkled);
        const std::vector<double> b = maker.points(other, 2, flavour::sprinkled);

        GuardedOutput general(static_cast<std::size_t>(n * other), 1);
        GuardedOutput planar(static_cast<std::size_t>(n * other), 1);
        distMatrix(general.data(), a.data(), b.data(), &n, &other, &two);
        distMatrix_2d(planar.data(), a.data(), b.data(), &n, &other);
        for (std::size_t k = 0; k < general.size(); ++k)
            ASSERT_EQ(bits_of(general.data()[k]), bits_of(planar.data()[k]))
                << "cross n=" << n << " other=" << other << " index " << k;

        GuardedOutput general_inner(static_cast<std::size_t>(n * n), 0);
        GuardedOutput planar_inner(static_cast<std::size_t>(n * n), 0);
        distMatrixInner(general_inner.data(), a.data(), &n, &two);
        distMatrixInner_2d(planar_inner.data(), a.data(), &n);
        for (std::size_t k = 0; k < general_inner.size(); ++k)
            ASSERT_EQ(bits_of(general_inner.data()[k]), bits_of(planar_inner.data()[k]))
                << "within-set n=" << n << " index " << k;
    }
}

}  // namespace
