// Small calls of getNeighbours_2d with their tables written out by hand,
// not computed, so that they share no mistake with the code or with the
// reference: the tie order, NaN distances, infinite distances, the minimum
// distance, the table widths and counts that write little or nothing, and
// the within-set mode with its own candidate and its count decisions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "distance_test_support.h"
#include "neighbour_test_support.h"
#include "quorvane.h"
#include "reference_neighbours.h"

namespace {

using namespace quorvane::testing;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct Example {
    std::string name;
    NeighbourCase call;
    // Row-major here, for readability: row i is ids (i, 0 .. k-1), and
    // dists (i, 0 .. k-2). Transposed to the column-major tables below.
    std::vector<double> ids;
    std::vector<double> dists;
};

void PrintTo(const Example& e, std::ostream* os) { *os << e.name; }

NeighbourCase cross(std::vector<double> candidates, std::vector<double> locations, double min_dist,
                    std::int32_t k)
{
    NeighbourCase c;
    c.nc = static_cast<std::int32_t>(candidates.size() / 2);
    c.nl = static_cast<std::int32_t>(locations.size() / 2);
    c.candidates = std::move(candidates);
    c.locations = std::move(locations);
    c.min_dist = min_dist;
    c.k = k;
    c.cross_set = 1;
    return c;
}

NeighbourCase within(std::vector<double> candidates, double min_dist, std::int32_t k)
{
    NeighbourCase c;
    c.nc = static_cast<std::int32_t>(candidates.size() / 2);
    c.nl = c.nc;
    c.candidates = std::move(candidates);
    c.min_dist = min_dist;
    c.k = k;
    c.cross_set = 0;
    return c;
}

template <class Change>
NeighbourCase with(NeighbourCase c, Change change)
{
    change(c);
    return c;
}

// Candidates 1 to 5 at (1, 0), (-1, 0), (0, 1), (0, -1), (2, 0).
const std::vector<double> cross_tie_points = {1, -1, 0, 0, 2, 0, 0, 1, -1, 0};
// Candidates on the x axis at distances 1, NaN, 3, 0.5, 2 from (0, 0).
const std::vector<double> nan_points = {1, nan, 3, 0.5, 2, 0, 0, 0, 0, 0};
// Candidates at x = 0, 5, 9, 5.
const std::vector<double> line_points = {0, 5, 9, 5, 0, 0, 0, 0};
const std::vector<double> origin = {0, 0};

std::vector<Example> examples()
{
    return {
        {"TiesHigherNumberFirst", cross(cross_tie_points, origin, 0.0, 5), {1, 4, 3, 2, 1},
         {1, 1, 1, 1}},
        {"TiesHigherNumbersTakeTheLastSlots", cross(cross_tie_points, origin, 0.0, 3), {1, 4, 3},
         {1, 1}},
        {"OneSlotTakesTheLastOfEqualDistances", cross(cross_tie_points, origin, 0.0, 2), {1, 4},
         {1}},
        {"NaNDistanceGoesFirstAndIsNeverPassed", cross(nan_points, origin, 0.0, 5),
         {1, 4, 5, 3, 2},
         {0.5, 2, 3, nan}},
        {"NaNMinimumAdmitsEveryCandidate", cross({3, 1, 2, 0, 0, 0}, origin, nan, 4),
         {1, 2, 3, 1},
         {1, 2, 3}},
        {"CandidateAtExactlyTheMinimumIsAdmitted", cross({1, 2, 3, 0, 0, 0}, origin, 2.0, 3),
         {1, 2, 3},
         {2, 3}},
        {"MinimumAboveEveryDistanceLeavesEmptySlots", cross({1, 2, 0, 0}, origin, 2.5, 3),
         {1, -1, -1},
         {inf, inf}},
        {"FewerAdmissibleThanSlotsEndInEmptySlots",
         cross({1, 2, 0, 0}, {0, 10, 0, 0}, 0.0, 4),
         {1, 1, 2, -1, /**/ 2, 2, 1, -1},
         {1, 2, inf, /**/ 8, 9, inf}},
        // Distances 1, inf, 2, inf: an infinite distance is admitted and
        // named, an empty slot is told apart by its -1.
        {"InfiniteMinimumSelectsOnlyInfiniteDistances",
         cross({1, inf, 2, 0, 0, 0, 0, -inf}, origin, inf, 4),
         {1, 4, 2, -1},
         {inf, inf, inf}},
        {"InfiniteDistancesRankBehindFiniteOnes",
         cross({1, inf, 2, 0, 0, 0, 0, -inf}, origin, 0.0, 5),
         {1, 1, 3, 4, 2},
         {1, 2, inf, inf}},
        // Distances 1, inf, NaN, 2, inf.
        {"InfiniteMinimumAlsoSelectsNaNDistances",
         cross({1, inf, nan, 2, -inf, 0, 0, 0, 0, 5}, origin, inf, 4),
         {1, 5, 3, 2},
         {inf, nan, inf}},
        // (inf, 0) against (inf, 0): inf - inf is NaN.
        {"EqualInfiniteCoordinatesGiveNaN", cross({inf, 1, 0, 0}, {inf, 0}, 0.0, 3), {1, 2, 1},
         {inf, nan}},
        {"WidthOneWritesOnlyOwnNumbers", cross(cross_tie_points, {0, 1, 0, 1}, 0.0, 1), {1, 2},
         {}},
        {"NoCandidateGivesEmptyRows", cross({}, {0, 1, 0, 1}, 0.0, 3), {1, -1, -1, 2, -1, -1},
         {inf, inf, inf, inf}},
        {"NegativeCandidateCountGivesEmptyRows",
         with(cross({}, {0, 0}, 0.0, 2), [](NeighbourCase& c) { c.nc = -4; }),
         {1, -1},
         {inf}},
        {"NoLocationWritesNothing", cross(cross_tie_points, {}, 0.0, 3), {}, {}},
        {"NegativeLocationCountWritesNothing",
         with(cross(cross_tie_points, {}, 0.0, 3), [](NeighbourCase& c) { c.nl = -1; }),
         {},
         {}},
        {"WidthZeroWritesNothing", cross(cross_tie_points, origin, 0.0, 0), {}, {}},
        {"NegativeWidthWritesNothing", cross(cross_tie_points, origin, 0.0, -3), {}, {}},
        {"AnyNonZeroCrossSetMeansTwoSets",
         with(cross(cross_tie_points, origin, 0.0, 3), [](NeighbourCase& c) { c.cross_set = -5; }),
         {1, 4, 3},
         {1, 1}},

        {"WithinSetOwnCandidateAtZero", within(line_points, 0.0, 3),
         {1, 1, 4, /**/ 2, 4, 2, /**/ 3, 3, 4, /**/ 4, 4, 2},
         {0, 5, /**/ 0, 0, /**/ 0, 4, /**/ 0, 0}},
        {"WithinSetPositiveMinimumSkipsOwnPosition", within(line_points, 0.5, 3),
         {1, 4, 2, /**/ 2, 3, 1, /**/ 3, 4, 2, /**/ 4, 3, 1},
         {5, 5, /**/ 4, 5, /**/ 4, 4, /**/ 4, 5}},
        // Point 1 is NaN: its own distance is still +0.0, every other NaN.
        {"WithinSetOwnCandidateAtZeroEvenWhenNaN", within({nan, 1, 0, 0}, 0.0, 3),
         {1, 2, 1, /**/ 2, 2, 1},
         {nan, 0, /**/ 0, nan}},
        {"WithinSetWidthOne", within(line_points, 0.0, 1), {1, 2, 3, 4}, {}},
        {"WithinSetFewerLocationsAllCandidatesCompete",
         with(within(line_points, 0.0, 3), [](NeighbourCase& c) { c.nl = 2; }),
         {1, 1, 4, /**/ 2, 4, 2},
         {0, 5, /**/ 0, 0}},
        {"WithinSetLocationsPastTheCandidatesAreEmpty",
         with(within({0, 5, 0, 0}, 0.0, 3), [](NeighbourCase& c) { c.nl = 4; }),
         {1, 1, 2, /**/ 2, 2, 1, /**/ 3, -1, -1, /**/ 4, -1, -1},
         {0, 5, /**/ 0, 5, /**/ inf, inf, /**/ inf, inf}},
        {"WithinSetNoCandidate",
         with(within({}, 0.0, 2), [](NeighbourCase& c) { c.nl = 2; }),
         {1, -1, /**/ 2, -1},
         {inf, inf}},
    };
}

std::vector<double> column_major(const std::vector<double>& rows, std::ptrdiff_t nl,
                                 std::ptrdiff_t cols)
{
    std::vector<double> table(rows.size());
    for (std::ptrdiff_t i = 0; i < nl; ++i)
        for (std::ptrdiff_t c = 0; c < cols; ++c) table[i + c * nl] = rows[i * cols + c];
    return table;
}

class NeighbourExample : public ::testing::TestWithParam<Example> {};

TEST_P(NeighbourExample, EntryPointGivesTheTables)
{
    const Example& e = GetParam();
    const NeighbourCase& c = e.call;
    ASSERT_EQ(e.ids.size(), id_count(c)) << "the example is malformed";
    ASSERT_EQ(e.dists.size(), dist_count(c)) << "the example is malformed";
    NeighbourTables want;
    const std::ptrdiff_t nl = c.nl > 0 ? c.nl : 0;
    if (nl > 0) {
        want.ids = column_major(e.ids, nl, c.k);
        want.dists = column_major(e.dists, nl, c.k - 1);
    }
    EXPECT_TRUE(search_matches(c, want, getNeighbours_2d));
    // The reference must agree too, or the differential test proves little.
    EXPECT_TRUE(search_matches(c, want,
                               [](double* ids, double* dists, const double* candidates,
                                  const double* locations, const std::int32_t* nc,
                                  const std::int32_t* nl_, const double* min_dist,
                                  const std::int32_t* k, const std::int32_t* cross_set) {
                                   reference_neighbours(ids, dists, candidates, locations, *nc,
                                                        *nl_, *min_dist, *k, *cross_set != 0);
                               }))
        << "(the reference)";
}

INSTANTIATE_TEST_SUITE_P(Examples, NeighbourExample, ::testing::ValuesIn(examples()),
                         [](const ::testing::TestParamInfo<Example>& e) { return e.param.name; });

}  // namespace
