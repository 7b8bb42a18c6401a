// Small calls with their tables written out by hand, not computed, so that
// they share no mistake with the code or with the reference: the tie order,
// NaN and infinite distances, the minimum distance, the table widths and
// counts that write little or nothing, and the within-set mode with its own
// candidate. Each runs through the entry point and through every kernel
// table on both routes, and the reference must give it too.
//
// A hand-written row proves something only if a plausible mistake would
// not also give it. So each example names a deliberately wrong variant of
// the rule, kept below, and the test checks that the variant's rows differ
// from the ones written here, while the variant machinery run with the
// right rule reproduces them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "dispatch/kernel_table.h"
#include "distance_test_support.h"
#include "kernel_tables_for_tests.h"
#include "neighbour_test_support.h"
#include "neighbours/neighbour_search.h"
#include "quorvane.h"
#include "reference_neighbours.h"

namespace {

using namespace quorvane::testing;
using quorvane::detail::kernel_table;
using quorvane::detail::neighbour_route;

constexpr double nan = canonical_nan;
constexpr double inf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------
// The rule, and mistakes one could make in it.

enum class rule {
    right,
    ties_lower_number_first,   // equal distances keep the earlier candidate first
    nan_sorts_last,            // a NaN distance ranks behind every number
    nan_is_passed,             // a NaN slot never stops the search for a slot
    nan_not_admitted,          // a NaN distance fails the minimum distance
    same_infinities_give_inf,  // inf - inf taken as an infinite difference
    own_point_computed,        // within one set, the own distance computed, not +0.0
    none,                      // the example guards counts and widths, not the rule
};

const char* rule_name(rule r)
{
    switch (r) {
    case rule::right: return "the rule";
    case rule::ties_lower_number_first: return "ties: lower number first";
    case rule::nan_sorts_last: return "NaN sorts last";
    case rule::nan_is_passed: return "NaN slots are passed";
    case rule::nan_not_admitted: return "NaN is not admitted";
    case rule::same_infinities_give_inf: return "inf - inf is infinite";
    case rule::own_point_computed: return "own distance computed";
    case rule::none: return "none";
    }
    return "?";
}

double variant_distance(rule r, double ax, double ay, double bx, double by)
{
    auto difference = [r](double a, double b) {
        if (r == rule::same_infinities_give_inf && std::isinf(a) && a == b) return inf;
        return a - b;
    };
    const double dx = difference(ax, bx), dy = difference(ay, by);
    return std::sqrt(dx * dx + dy * dy);
}

// Whether a candidate at d goes past a slot holding `held`, on to the next.
bool goes_past(rule r, double d, double held)
{
    switch (r) {
    case rule::ties_lower_number_first:
        return d >= held;
    case rule::nan_sorts_last:
        if (std::isnan(d)) return !std::isnan(held) && held != inf;
        return !std::isnan(held) && d > held;
    case rule::nan_is_passed:
        return std::isnan(held) || d > held;
    default:
        return d > held;
    }
}

// The tables of the variant `r`, spelled out as plainly as the reference.
NeighbourTables variant_tables(const NeighbourCase& c, rule r)
{
    NeighbourTables t;
    t.ids.assign(id_count(c), unwritten);
    t.dists.assign(dist_count(c), unwritten);
    const std::ptrdiff_t nl = c.nl, nc = c.nc > 0 ? c.nc : 0, slots = c.k - 1;
    for (std::ptrdiff_t i = 0; i < nl; ++i) {
        std::vector<double> dist(slots, inf);
        std::vector<double> id(slots, -1.0);
        const bool has_column = c.cross_set != 0 || i < nc;
        for (std::ptrdiff_t j = 0; has_column && j < nc; ++j) {
            const double lx = c.cross_set != 0 ? c.locations[i] : c.candidates[i];
            const double ly = c.cross_set != 0 ? c.locations[i + nl] : c.candidates[i + nc];
            double d = variant_distance(r, c.candidates[j], c.candidates[j + nc], lx, ly);
            if (c.cross_set == 0 && i == j && r != rule::own_point_computed) d = 0.0;
            if (c.min_dist > d) continue;
            if (r == rule::nan_not_admitted && std::isnan(d)) continue;
            std::ptrdiff_t p = 0;
            while (p < slots && goes_past(r, d, dist[p])) ++p;
            if (p == slots) continue;
            for (std::ptrdiff_t q = slots - 1; q > p; --q) {
                dist[q] = dist[q - 1];
                id[q] = id[q - 1];
            }
            dist[p] = d;
            id[p] = static_cast<double>(j + 1);
        }
        t.ids[i] = static_cast<double>(i + 1);
        for (std::ptrdiff_t q = 0; q < slots; ++q) {
            t.ids[i + (q + 1) * nl] = id[q];
            t.dists[i + q * nl] = std::isnan(dist[q]) ? canonical_nan : dist[q];
        }
    }
    return t;
}

// ---------------------------------------------------------------------------
// The examples.

struct Example {
    std::string name;
    NeighbourCase call;
    // Row-major here, for readability: row i is ids (i, 0 .. k-1), and
    // dists (i, 0 .. k-2). Transposed to the column-major tables below.
    std::vector<double> ids;
    std::vector<double> dists;
    rule catches;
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

// Points on the x axis, all x then all y.
std::vector<double> on_x_axis(std::vector<double> xs)
{
    const std::size_t n = xs.size();
    xs.resize(2 * n, 0.0);
    return xs;
}

// Candidates 1 to 5 at (1, 0), (-1, 0), (0, 1), (0, -1), (2, 0).
const std::vector<double> cross_tie_points = {1, -1, 0, 0, 2, 0, 0, 1, -1, 0};
// Candidates at x = 0, 5, 9, 5.
const std::vector<double> line_points = on_x_axis({0, 5, 9, 5});
const std::vector<double> origin = {0, 0};

std::vector<Example> general_examples()
{
    return {
        {"TiesHigherNumberFirst", cross(cross_tie_points, origin, 0.0, 5), {1, 4, 3, 2, 1},
         {1, 1, 1, 1}, rule::ties_lower_number_first},
        {"TiesHigherNumbersTakeTheLastSlots", cross(cross_tie_points, origin, 0.0, 3), {1, 4, 3},
         {1, 1}, rule::ties_lower_number_first},
        {"OneSlotTakesTheLastOfEqualDistances", cross(cross_tie_points, origin, 0.0, 2), {1, 4},
         {1}, rule::ties_lower_number_first},
        {"NaNMinimumAdmitsEveryCandidate", cross(on_x_axis({3, 1, 2}), origin, nan, 4),
         {1, 2, 3, 1}, {1, 2, 3}, rule::none},
        {"CandidateAtExactlyTheMinimumIsAdmitted", cross(on_x_axis({1, 2, 3}), origin, 2.0, 3),
         {1, 2, 3}, {2, 3}, rule::none},
        {"MinimumAboveEveryDistanceLeavesEmptySlots", cross(on_x_axis({1, 2}), origin, 2.5, 3),
         {1, -1, -1}, {inf, inf}, rule::none},
        {"FewerAdmissibleThanSlotsEndInEmptySlots", cross(on_x_axis({1, 2}), {0, 10, 0, 0}, 0.0, 4),
         {1, 1, 2, -1, /**/ 2, 2, 1, -1},
         {1, 2, inf, /**/ 8, 9, inf}, rule::none},
        {"WidthOneWritesOnlyOwnNumbers", cross(cross_tie_points, {0, 1, 0, 1}, 0.0, 1), {1, 2},
         {}, rule::none},
        {"NoCandidateGivesEmptyRows", cross({}, {0, 1, 0, 1}, 0.0, 3), {1, -1, -1, 2, -1, -1},
         {inf, inf, inf, inf}, rule::none},
        {"NegativeCandidateCountGivesEmptyRows",
         with(cross({}, origin, 0.0, 2), [](NeighbourCase& c) { c.nc = -4; }), {1, -1}, {inf},
         rule::none},
        {"NoLocationWritesNothing", cross(cross_tie_points, {}, 0.0, 3), {}, {}, rule::none},
        {"NegativeLocationCountWritesNothing",
         with(cross(cross_tie_points, {}, 0.0, 3), [](NeighbourCase& c) { c.nl = -1; }), {}, {},
         rule::none},
        {"WidthZeroWritesNothing", cross(cross_tie_points, origin, 0.0, 0), {}, {}, rule::none},
        {"NegativeWidthWritesNothing", cross(cross_tie_points, origin, 0.0, -3), {}, {},
         rule::none},
        {"AnyNonZeroCrossSetMeansTwoSets",
         with(cross(cross_tie_points, origin, 0.0, 3), [](NeighbourCase& c) { c.cross_set = -5; }),
         {1, 4, 3}, {1, 1}, rule::ties_lower_number_first},

        {"WithinSetOwnCandidateAtZero", within(line_points, 0.0, 3),
         {1, 1, 4, /**/ 2, 4, 2, /**/ 3, 3, 4, /**/ 4, 4, 2},
         {0, 5, /**/ 0, 0, /**/ 0, 4, /**/ 0, 0}, rule::ties_lower_number_first},
        {"WithinSetPositiveMinimumSkipsOwnPosition", within(line_points, 0.5, 3),
         {1, 4, 2, /**/ 2, 3, 1, /**/ 3, 4, 2, /**/ 4, 3, 1},
         {5, 5, /**/ 4, 5, /**/ 4, 4, /**/ 4, 5}, rule::ties_lower_number_first},
        {"WithinSetWidthOne", within(line_points, 0.0, 1), {1, 2, 3, 4}, {}, rule::none},
        {"WithinSetFewerLocationsAllCandidatesCompete",
         with(within(line_points, 0.0, 3), [](NeighbourCase& c) { c.nl = 2; }),
         {1, 1, 4, /**/ 2, 4, 2}, {0, 5, /**/ 0, 0}, rule::ties_lower_number_first},
        {"WithinSetLocationsPastTheCandidatesAreEmpty",
         with(within(on_x_axis({0, 5}), 0.0, 3), [](NeighbourCase& c) { c.nl = 4; }),
         {1, 1, 2, /**/ 2, 2, 1, /**/ 3, -1, -1, /**/ 4, -1, -1},
         {0, 5, /**/ 0, 5, /**/ inf, inf, /**/ inf, inf}, rule::none},
        {"WithinSetNoCandidate", with(within({}, 0.0, 2), [](NeighbourCase& c) { c.nl = 2; }),
         {1, -1, /**/ 2, -1}, {inf, inf}, rule::none},
    };
}

// One location, a handful of candidates: the NaN and infinity rules. The
// comments give the distances in candidate order and the list after each.
std::vector<Example> nan_and_infinity_examples()
{
    return {
        // 1, NaN, 3, 0.5, 2: [1] [N 1] [3 N 1] [0.5 3 N 1] [0.5 2 3 N].
        {"NaNGoesFirstAndIsNeverPassed", cross(on_x_axis({1, nan, 3, 0.5, 2}), origin, 0.0, 5),
         {1, 4, 5, 3, 2}, {0.5, 2, 3, nan}, rule::nan_sorts_last},
        // 1, 3, NaN, 2, 0.5 with more slots than candidates after the NaN:
        // what stood before it stays behind it, unsorted.
        // [1] [1 3] [N 1 3] [2 N 1 3] [0.5 2 N 1].
        {"NaNWithMoreSlotsThanCandidatesAfterIt",
         cross(on_x_axis({1, 3, nan, 2, 0.5}), origin, 0.0, 5), {1, 5, 4, 3, 1},
         {0.5, 2, nan, 1}, rule::nan_sorts_last},
        // The same with two slots: the candidates after the NaN push it out.
        // [1 -] [1 3] [N 1] [2 N] [0.5 2].
        {"NaNWithFewerSlotsThanCandidatesAfterIt",
         cross(on_x_axis({1, 3, nan, 2, 0.5}), origin, 0.0, 3), {1, 5, 4}, {0.5, 2},
         rule::nan_sorts_last},
        // 1, NaN, 2, NaN, 0.5, 3: [1] [N 1] [2 N 1] [N 2 N 1] [0.5 N 2 N 1]
        // [0.5 3 N 2 N]: 3 stops at the second NaN, never reaching the first.
        {"TwoNaNCandidates", cross(on_x_axis({1, nan, 2, nan, 0.5, 3}), origin, 0.0, 6),
         {1, 5, 6, 4, 3, 2}, {0.5, 3, nan, 2, nan}, rule::nan_is_passed},
        // A NaN location: every distance NaN, each candidate in front.
        {"NaNLocationListsTheLastCandidatesFirst", cross(on_x_axis({1, 2, 3}), {nan, 0}, 0.0, 3),
         {1, 3, 2}, {nan, nan}, rule::nan_not_admitted},
        // Within one set, point 2 is NaN and its own distance is +0.0.
        // Location 1: 0, N, 1: [0] [N 0] [1 N 0]. Location 2: N, 0, N:
        // [N] [0 N] [N 0 N]. Location 3: 1, N, 0: [1] [N 1] [0 N 1].
        {"NaNLocationWithinOneSetMeetsItselfAtZero", within(on_x_axis({0, nan, 1}), 0.0, 4),
         {1, 3, 2, 1, /**/ 2, 3, 2, 1, /**/ 3, 3, 2, 1},
         {1, nan, 0, /**/ nan, 0, nan, /**/ 0, nan, 1}, rule::own_point_computed},
        // Location (inf, 0); candidates (1, 0), (-inf, 3), (inf, 7),
        // (2, inf), (-inf, -inf): inf, inf, NaN (inf - inf), inf, inf.
        // [1] [2 1] [3N 2 1] [4 3N 2 1] [5 4 3N 2].
        {"SameInfinityGivesNaNOppositeGivesInfinity",
         cross({1, -inf, inf, 2, -inf, 0, 3, 7, inf, -inf}, {inf, 0}, 0.0, 5), {1, 5, 4, 3, 2},
         {inf, inf, nan, inf}, rule::same_infinities_give_inf},
        // Location (0, -inf); candidates (3, -inf), (3, inf), (-inf, -inf):
        // NaN, inf, NaN. [1N] [2 1N] [3N 2 1N].
        {"SameInfinityInTheSecondCoordinate",
         cross({3, 3, -inf, -inf, inf, -inf}, {0, -inf}, 0.0, 4), {1, 3, 2, 1},
         {nan, inf, nan}, rule::same_infinities_give_inf},
        // Distances inf, 1, inf: the higher number first among infinities,
        // behind every finite distance.
        {"InfiniteDistancesRankBehindFiniteOnesByNumber",
         cross({inf, 1, -inf, 0, 0, 0}, origin, 0.0, 4), {1, 2, 3, 1}, {1, inf, inf},
         rule::ties_lower_number_first},
        // A candidate at +inf takes a slot with its own number; an empty
        // slot is told apart by its -1.
        {"InfiniteMinimumAdmitsOnlyInfinities",
         cross({1, inf, 2, 0, 0, 0, 0, -inf}, origin, inf, 4), {1, 4, 2, -1}, {inf, inf, inf},
         rule::ties_lower_number_first},
        // Distances 1, inf, NaN, 2, inf with minimum +inf: [2] [3N 2] [5 3N 2].
        {"InfiniteMinimumAdmitsNaNToo", cross({1, inf, nan, 2, 0, 0, 0, 0, 0, -inf}, origin, inf, 4),
         {1, 5, 3, 2}, {inf, nan, inf}, rule::nan_not_admitted},
        // Within one set: (inf, 0), (1, 0), (inf, 5). Location 1: 0, inf,
        // NaN: [0] [0 inf] [N 0 inf]. Location 2: inf, 0, inf: [inf]
        // [0 inf] [0 3 1]. Location 3: NaN, inf, 0: [N] [inf N] [0 inf N].
        {"NonFinitePointWithinOneSetHasItsOwnSlotAtZero",
         within({inf, 1, inf, 0, 0, 5}, 0.0, 4),
         {1, 3, 1, 2, /**/ 2, 2, 3, 1, /**/ 3, 3, 2, 1},
         {nan, 0, inf, /**/ 0, inf, inf, /**/ 0, inf, nan}, rule::own_point_computed},
        // With a positive minimum the own slot goes, infinities and NaN stay.
        {"NonFinitePointWithinOneSetPositiveMinimum", within({inf, 1, inf, 0, 0, 5}, 0.5, 4),
         {1, 3, 2, -1, /**/ 2, 3, 1, -1, /**/ 3, 2, 1, -1},
         {nan, inf, inf, /**/ inf, inf, inf, /**/ inf, nan, inf}, rule::own_point_computed},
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

NeighbourTables written_tables(const Example& e)
{
    NeighbourTables want;
    const std::ptrdiff_t nl = e.call.nl > 0 ? e.call.nl : 0;
    if (nl > 0 && e.call.k > 0) {
        want.ids = column_major(e.ids, nl, e.call.k);
        want.dists = column_major(e.dists, nl, e.call.k - 1);
    }
    return want;
}

void expect_every_search_gives(const Example& e)
{
    const NeighbourCase& c = e.call;
    ASSERT_EQ(e.ids.size(), id_count(c)) << "the example is malformed";
    ASSERT_EQ(e.dists.size(), dist_count(c)) << "the example is malformed";
    const NeighbourTables want = written_tables(e);

    EXPECT_TRUE(search_matches(c, want, getNeighbours_2d)) << "(the entry point)";
    for (const kernel_table* table : runnable_tables())
        for (const neighbour_route route : {neighbour_route::spatial_index, neighbour_route::ordered_scan})
            EXPECT_TRUE(forced_search_matches(c, want, *table, heap_route(route),
                                              path_with_memory(c, route)));
    // The reference must agree too, or the differential tests prove little.
    const NeighbourTables reference = reference_tables(c);
    EXPECT_TRUE(same_tables(c, reference.ids.data(), reference.dists.data(), want))
        << "(the reference)";

    // The variants, checked only where they could write a row at all.
    if (e.catches == rule::none || !searches(c)) return;
    const NeighbourTables right = variant_tables(c, rule::right);
    EXPECT_TRUE(same_tables(c, right.ids.data(), right.dists.data(), want))
        << "(the variant code with the right rule)";
    const NeighbourTables wrong = variant_tables(c, e.catches);
    EXPECT_FALSE(same_bytes(wrong.ids, want.ids) && same_bytes(wrong.dists, want.dists))
        << "the rows written here are also what \"" << rule_name(e.catches)
        << "\" gives: they cannot tell the two apart";
}

class NeighbourExample : public ::testing::TestWithParam<Example> {};

TEST_P(NeighbourExample, EverySearchGivesTheWrittenTables) { expect_every_search_gives(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Rules, NeighbourExample, ::testing::ValuesIn(general_examples()),
                         [](const ::testing::TestParamInfo<Example>& e) { return e.param.name; });

INSTANTIATE_TEST_SUITE_P(NaNAndInfinity, NeighbourExample,
                         ::testing::ValuesIn(nan_and_infinity_examples()),
                         [](const ::testing::TestParamInfo<Example>& e) { return e.param.name; });

}  // namespace
