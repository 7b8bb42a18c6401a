// The C++ header as a C++ caller uses it, linked to the library: its
// results are the C entry points' bits, every size it must refuse throws
// std::invalid_argument naming the argument, and nothing is written then.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvane.h"
#include "quorvane.hpp"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Used both as an input coordinate and as the distance expected in an empty neighbour slot.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr std::size_t big = std::size_t{1} << 31;  // one past the largest count

// Coordinates of every kind the formula treats apart: ordinary, equal,
// negative zero, huge (squares overflow), tiny (squares underflow),
// infinite and NaN.
std::vector<double> points(std::size_t count, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> uniform(-4.0, 4.0);
    const double specials[] = {0.0, -0.0, 1.0, 1e200, -1e200, 1e-200, inf, -inf, nan};
    std::vector<double> v(count);
    // Nine of the sixteen picks, 0 to 8, take a special value and the other seven draw from the
    // uniform range. Pick 3 gives 1e200, for example, while pick 12 draws a number between -4 and
    // 4. About one coordinate in sixteen is therefore NaN.
    for (double& x : v) {
        const auto pick = rng() % 16;
        x = pick < std::size(specials) ? specials[pick] : uniform(rng);
    }
    return v;
}

::testing::AssertionResult same_bits(const std::vector<double>& got,
                                     const std::vector<double>& want)
{
    // The sizes must be compared first, because the loop below indexes want by the length of got.
    if (got.size() != want.size()) {
        return ::testing::AssertionFailure() << got.size() << " elements, want " << want.size();
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Comparing the bits is stricter than == in one way and looser in another: 0.0 and -0.0
        // count as different, while two NaNs with the same bits count as equal. With ==, any NaN
        // in a result would fail even when both calls agree.
        if (std::bit_cast<std::uint64_t>(got[i]) != std::bit_cast<std::uint64_t>(want[i])) {
            return ::testing::AssertionFailure() << "element " << i << ": " << got[i] << ", want "
                                                 << want[i];
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(CppHeader, MatricesAreTheCEntryPointsBits)
{
    // Each shape is na, nb, dim. The list includes an empty set on either side, a single pair, and
    // points with no coordinates at all, where a and b are empty but the matrix still has 4 x 6
    // elements.
    const std::size_t shapes[][3] = {{0, 3, 2}, {3, 0, 2}, {1, 1, 1}, {7, 5, 2},
                                     {9, 17, 3}, {33, 8, 5}, {4, 6, 0}, {16, 16, 2}};
    // Advanced for every set of points, so a and b differ from each other and from one shape to
    // the next.
    std::uint64_t seed = 1;
    for (const auto& [na, nb, dim] : shapes) {
        SCOPED_TRACE(std::to_string(na) + " x " + std::to_string(nb) + ", dim " +
                     std::to_string(dim));
        const auto a = points(na * dim, seed++);
        const auto b = points(nb * dim, seed++);
        // The C entry points take their counts by pointer to a 32-bit integer, so each count needs
        // a variable of that type whose address can be passed.
        const std::int32_t na32 = static_cast<std::int32_t>(na);
        const std::int32_t nb32 = static_cast<std::int32_t>(nb);
        const std::int32_t dim32 = static_cast<std::int32_t>(dim);

        // Both outputs start at -1, which is no distance, so an element that only one of the two
        // calls writes shows up as a difference.
        std::vector<double> want(na * nb, -1.0);
        distMatrix(want.data(), a.data(), b.data(), &na32, &nb32, &dim32);
        std::vector<double> got(na * nb, -1.0);
        quorvane::distance_matrix(got, a, na, b, nb, dim);
        EXPECT_TRUE(same_bits(got, want));
        // The overload without an output span returns a matrix that owns its values, and must hold
        // the same bits in the same order.
        const quorvane::matrix owned = quorvane::distance_matrix(a, na, b, nb, dim);
        EXPECT_EQ(owned.rows, na);
        EXPECT_EQ(owned.cols, nb);
        EXPECT_TRUE(same_bits(owned.values, want));
        // The element read is in row 1 and column 2, so it exists only with at least two rows and
        // three columns. Storage is column by column: for the 7 x 5 shape it is value 1 + 2 * 7 =
        // 15, whereas row order would put it at 7. No square shape could be trusted less here, but
        // the uneven ones tell the two orders apart.
        if (na > 1 && nb > 2) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(owned(1, 2)),
                      std::bit_cast<std::uint64_t>(want[1 + 2 * na]));
        }

        // The within-set matrix uses a alone and is na x na, so nb plays no part from here on.
        std::vector<double> want_within(na * na, -1.0);
        distMatrixInner(want_within.data(), a.data(), &na32, &dim32);
        std::vector<double> got_within(na * na, -1.0);
        quorvane::distance_matrix_within(got_within, a, na, dim);
        EXPECT_TRUE(same_bits(got_within, want_within));
        const quorvane::matrix owned_within = quorvane::distance_matrix_within(a, na, dim);
        EXPECT_EQ(owned_within.rows, na);
        EXPECT_EQ(owned_within.cols, na);
        EXPECT_TRUE(same_bits(owned_within.values, want_within));
    }
}

TEST(CppHeader, NeighbourTablesAreTheCEntryPointsBits)
{
    struct Case {
        std::size_t n_candidates, n_locations, k;
        double min_dist;
    };
    // The cases cover k = 0, where the distance table has no columns; k = 8 with only 5
    // candidates, where slots must stay empty; no candidates; no locations; and minimum distances
    // that are NaN or minus infinity. Whatever the C entry point does with these, the header must
    // do the same.
    const Case cases[] = {{20, 7, 3, 0.0}, {20, 7, 0, 0.0},  {5, 9, 8, 0.0},
                          {0, 4, 2, 0.0},  {40, 0, 3, 0.0},  {64, 30, 5, 0.5},
                          {64, 30, 5, nan}, {64, 30, 5, -inf}, {300, 50, 12, 1.0}};
    std::uint64_t seed = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n_candidates) + " candidates, " +
                     std::to_string(c.n_locations) + " locations, k " + std::to_string(c.k) +
                     ", min " + std::to_string(c.min_dist));
        const auto cand = points(2 * c.n_candidates, seed++);
        const auto locs = points(2 * c.n_locations, seed++);
        const std::int32_t nc = static_cast<std::int32_t>(c.n_candidates);
        const std::int32_t nl = static_cast<std::int32_t>(c.n_locations);
        // The id table is one column wider than k, because its first column holds the number of
        // the location. The C entry point takes this full width, while the header takes k.
        const std::int32_t width = static_cast<std::int32_t>(c.k + 1);

        // The value is both the loop's choice of calls and the flag handed to the C entry point by
        // address.
        for (const std::int32_t cross_set : {1, 0}) {
            SCOPED_TRACE(cross_set ? "cross" : "within");
            // Within-set calls from the header take every point as a location.
            const std::size_t rows = cross_set ? c.n_locations : c.n_candidates;
            // Kept apart from nl because a within-set table has one row per candidate: with 20
            // candidates and 7 locations it has 20 rows, not 7.
            const std::int32_t rows32 = static_cast<std::int32_t>(rows);
            // The fill is -2 and not -1, since -1 is the id that marks an empty slot and a slot
            // never written would look like one.
            std::vector<double> want_ids(rows * (c.k + 1), -2.0);
            std::vector<double> want_dists(rows * c.k, -2.0);
            // For a within-set call the locations pointer is null and the location count is the
            // number of candidates, matching the rows of the tables above.
            getNeighbours_2d(want_ids.data(), want_dists.data(), cand.data(),
                             cross_set ? locs.data() : nullptr, &nc, cross_set ? &nl : &rows32,
                             &c.min_dist, &width, &cross_set);

            // Sized from the C tables, because the header demands outputs of exactly the right
            // length and throws on any other.
            std::vector<double> ids(want_ids.size(), -2.0);
            std::vector<double> dists(want_dists.size(), -2.0);
            // Declared outside the branches so that the checks below serve both the cross and the
            // within-set results.
            quorvane::neighbour_table owned;
            if (cross_set) {
                quorvane::neighbours(ids, dists, cand, c.n_candidates, locs, c.n_locations, c.k,
                                     c.min_dist);
                owned = quorvane::neighbours(cand, c.n_candidates, locs, c.n_locations, c.k,
                                             c.min_dist);
            } else {
                quorvane::neighbours_within(ids, dists, cand, c.n_candidates, c.k, c.min_dist);
                owned = quorvane::neighbours_within(cand, c.n_candidates, c.k, c.min_dist);
            }
            EXPECT_TRUE(same_bits(ids, want_ids));
            EXPECT_TRUE(same_bits(dists, want_dists));
            EXPECT_EQ(owned.ids.rows, rows);
            // The widths differ by one: for k = 3 the ids have 4 columns and the distances 3.
            EXPECT_EQ(owned.ids.cols, c.k + 1);
            EXPECT_EQ(owned.dists.rows, rows);
            EXPECT_EQ(owned.dists.cols, c.k);
            EXPECT_TRUE(same_bits(owned.ids.values, want_ids));
            EXPECT_TRUE(same_bits(owned.dists.values, want_dists));
        }
    }
}

// Points with a NaN coordinate left out: small sets whose tables can be
// read by eye (ties, an infinite coordinate kept, a location left out), and
// sets with no NaN, where leaving out changes nothing, bit for bit.
TEST(CppHeader, PointsWithNaNAreLeftOutAsIfNotThere)
{
    // Columns: all x, then all y.
    const std::vector<double> cand{0, nan, 1, inf, 0, 2, /**/ 0, 1, 0, 0, nan, 0};
    // The second location is NaN in both coordinates, so its row must come back empty, yet still
    // be present under its own number.
    const std::vector<double> locs{0, nan, 1.5, /**/ 0, nan, 0};
    // One NaN coordinate is enough to drop a point: candidate index 1 has a NaN x and index 4 a
    // NaN y. The infinite x at index 3 stays.
    const quorvane::point_subset kept = quorvane::points_without_nan(cand, 6, 2);
    // These are positions in the input counted from 0, unlike the ids in the tables, which count
    // from 1.
    EXPECT_EQ(kept.original, (std::vector<std::size_t>{0, 2, 3, 5}));
    // The survivors are packed again as columns, four x values and then four y values, not left
    // with gaps.
    EXPECT_TRUE(same_bits(kept.points, {0, 1, inf, 2, 0, 0, 0, 0}));

    // The ids refer to the full candidate list, not the packed one: the point at (2, 0) is 6,
    // though it is fourth among those kept. The location at (1.5, 0) has candidates 3 and 6 both
    // 0.5 away and lists 6 first, then 3, then 1 at 1.5. The location left out has id -1 and an
    // infinite distance in every slot.
    const quorvane::neighbour_table cross = quorvane::neighbours_without_nan(cand, 6, locs, 3, 3);
    EXPECT_TRUE(same_bits(cross.ids.values, {1, 2, 3, /**/ 1, -1, 6, /**/ 3, -1, 3,
                                             /**/ 6, -1, 1}));
    EXPECT_TRUE(same_bits(cross.dists.values, {0, inf, 0.5, /**/ 1, inf, 0.5, /**/ 2, inf, 1.5}));

    // Four points at x = 0, NaN, 1 and 2. Each point kept finds itself first at distance 0. The
    // point at 1 then has points 1 and 4 tied at distance 1, and the one slot left goes to 4.
    const std::vector<double> line{0, nan, 1, 2, /**/ 0, 1, 0, 0};
    const quorvane::neighbour_table within = quorvane::neighbours_within_without_nan(line, 4, 2);
    EXPECT_TRUE(same_bits(within.ids.values, {1, 2, 3, 4, /**/ 1, -1, 3, 4, /**/ 3, -1, 4, 3}));
    EXPECT_TRUE(same_bits(within.dists.values, {0, inf, 0, 0, /**/ 1, inf, 1, 1}));

    // No NaN: the plain calls' tables; a table narrower than k reads as
    // empty slots past its width.
    std::vector<double> clean = points(2 * 50, 7), targets = points(2 * 20, 8);
    // x != x holds only for NaN, so this replaces the NaNs and leaves the infinities in. With a
    // NaN left, the two kinds of call could rightly differ.
    for (double& x : clean) x = x != x ? 3.0 : x;
    for (double& x : targets) x = x != x ? -1.0 : x;
    // At 0 a point can be its own neighbour, as in the small table above; at 1 the tables are also
    // compared with a minimum distance in force.
    for (const double min_dist : {0.0, 1.0}) {
        const auto plain = quorvane::neighbours(clean, 50, targets, 20, 7, min_dist);
        const auto omitted = quorvane::neighbours_without_nan(clean, 50, targets, 20, 7, min_dist);
        EXPECT_TRUE(same_bits(omitted.ids.values, plain.ids.values));
        EXPECT_TRUE(same_bits(omitted.dists.values, plain.dists.values));
        const auto plain_within = quorvane::neighbours_within(clean, 50, 9, min_dist);
        const auto omitted_within = quorvane::neighbours_within_without_nan(clean, 50, 9, min_dist);
        EXPECT_TRUE(same_bits(omitted_within.ids.values, plain_within.ids.values));
        EXPECT_TRUE(same_bits(omitted_within.dists.values, plain_within.dists.values));
    }
    // Candidates at (0, 0) and (1, 0) and one location at (0.25, 0), so the nearest is the first
    // candidate.
    const std::vector<double> two{0, 1, 0, 0}, one{0.25, 0};
    // The table is found with k = 1 but wrapped as if 4 neighbours had been asked for, which is
    // the narrow case.
    const quorvane::subset_neighbours narrow(quorvane::neighbours(two, 2, one, 1, 1), 4, 1,
                                             nullptr, nullptr);
    EXPECT_EQ(narrow.width(), 1u);
    // candidate() counts from 0, while the same neighbour has the id 1 in the table it was read
    // from.
    EXPECT_EQ(narrow.candidate(0, 0), 0u);
    // Slot 3 lies within the 4 asked for but past the table's width of 1, so it must read as empty
    // and not reach into the table's storage.
    EXPECT_EQ(narrow.candidate(0, 3), quorvane::subset_neighbours::none);
    EXPECT_EQ(narrow.distance(0, 3), inf);
}

// One test of every refusal: the call, and the exact message it must throw.
// The void overloads write into outputs filled with a sentinel, which must
// survive.
TEST(CppHeader, EverySizeErrorNamesItsArgument)
{
    // No distance or id is negative like this, so a written result stands out. It must not be NaN,
    // as the check after each call uses != and a NaN differs from itself.
    constexpr double sentinel = -3.5;
    std::vector<double> out(64, sentinel);
    std::vector<double> out2(64, sentinel);
    const std::vector<double> in(64, 1.0);
    // The spans point into the vectors' storage, so out, out2 and in must keep their size for as
    // long as the cases can run.
    const std::span<double> o(out);
    const std::span<double> o2(out2);
    const std::span<const double> p(in);
    const std::span<double> shared(out);  // an input that is also the output

    // The calls are stored and run later in the loop. They capture the spans by reference, which
    // holds because the table and the spans live in the same scope.
    struct Case {
        const char* message;
        std::function<void()> call;
    };
    // The products go just past the limit: 2 * (big / 2) is 2147483648, and 46341 * 46341 is
    // 2147488281 where 46340 squared would still fit. A zero dim or count keeps the needed inputs
    // empty. Some oversized counts also make the empty spans too short, so their messages show
    // that counts are checked before lengths. The limit for k is one lower than for the others, as
    // k + 1 must fit too. Overlap cases can share a single element: out over 0 to 5 and a over 5
    // to 8 meet only at 5.
    const Case cases[] = {
        // Cross matrix, 2 x 3 points in 2 dimensions: out 6, a 4, b 6.
        {"quorvane::distance_matrix: out holds 5 doubles, needs 6",
         [&] { quorvane::distance_matrix(o.first(5), p.first(4), 2, p.first(6), 3, 2); }},
        {"quorvane::distance_matrix: out holds 7 doubles, needs 6",
         [&] { quorvane::distance_matrix(o.first(7), p.first(4), 2, p.first(6), 3, 2); }},
        {"quorvane::distance_matrix: a holds 3 doubles, needs 4",
         [&] { quorvane::distance_matrix(o.first(6), p.first(3), 2, p.first(6), 3, 2); }},
        {"quorvane::distance_matrix: a holds 5 doubles, needs 4",
         [&] { quorvane::distance_matrix(o.first(6), p.first(5), 2, p.first(6), 3, 2); }},
        {"quorvane::distance_matrix: b holds 9 doubles, needs 6",
         [&] { quorvane::distance_matrix(o.first(6), p.first(4), 2, p.first(9), 3, 2); }},
        {"quorvane::distance_matrix: na is 2147483648, more than 2147483647",
         [&] { quorvane::distance_matrix(o.first(0), p.first(0), big, p.first(0), 0, 0); }},
        {"quorvane::distance_matrix: nb is 2147483648, more than 2147483647",
         [&] { quorvane::distance_matrix(o.first(0), p.first(0), 0, p.first(0), big, 0); }},
        {"quorvane::distance_matrix: dim is 2147483648, more than 2147483647",
         [&] { quorvane::distance_matrix(o.first(0), p.first(0), 0, p.first(0), 0, big); }},
        {"quorvane::distance_matrix: na * dim is 2147483648, more than 2147483647 elements",
         [&] { quorvane::distance_matrix(o.first(0), p.first(0), 2, p.first(0), 0, big / 2); }},
        {"quorvane::distance_matrix: nb * dim is 2147483648, more than 2147483647 elements",
         [&] { quorvane::distance_matrix(o.first(0), p.first(0), 0, p.first(0), 2, big / 2); }},
        {"quorvane::distance_matrix: na * nb is 2147488281, more than 2147483647 elements",
         [&] { quorvane::distance_matrix(o.first(0), p.first(0), 46341, p.first(0), 46341, 0); }},
        {"quorvane::distance_matrix: out overlaps a",
         [&] { quorvane::distance_matrix(o.first(6), shared.subspan(5, 4), 2, p.first(6), 3, 2); }},
        {"quorvane::distance_matrix: out overlaps b",
         [&] { quorvane::distance_matrix(o.subspan(4, 6), p.first(4), 2, shared.first(6), 3, 2); }},

        // Within-set matrix, 3 points in 2 dimensions: out 9, points 6.
        {"quorvane::distance_matrix_within: out holds 8 doubles, needs 9",
         [&] { quorvane::distance_matrix_within(o.first(8), p.first(6), 3, 2); }},
        {"quorvane::distance_matrix_within: points holds 4 doubles, needs 6",
         [&] { quorvane::distance_matrix_within(o.first(9), p.first(4), 3, 2); }},
        {"quorvane::distance_matrix_within: n is 2147483648, more than 2147483647",
         [&] { quorvane::distance_matrix_within(o.first(0), p.first(0), big, 0); }},
        {"quorvane::distance_matrix_within: dim is 2147483648, more than 2147483647",
         [&] { quorvane::distance_matrix_within(o.first(0), p.first(0), 0, big); }},
        {"quorvane::distance_matrix_within: n * dim is 2147483648, more than 2147483647 elements",
         [&] { quorvane::distance_matrix_within(o.first(0), p.first(0), 2, big / 2); }},
        {"quorvane::distance_matrix_within: n * n is 2147488281, more than 2147483647 elements",
         [&] { quorvane::distance_matrix_within(o.first(0), p.first(0), 46341, 0); }},
        {"quorvane::distance_matrix_within: out overlaps points",
         [&] { quorvane::distance_matrix_within(o.first(9), shared.subspan(8, 6), 3, 2); }},

        // Cross neighbours, 4 candidates, 3 locations, k 2: ids 9, dists 6,
        // candidates 8, locations 6.
        {"quorvane::neighbours: ids holds 6 doubles, needs 9",
         [&] { quorvane::neighbours(o.first(6), o2.first(6), p.first(8), 4, p.first(6), 3, 2); }},
        {"quorvane::neighbours: dists holds 9 doubles, needs 6",
         [&] { quorvane::neighbours(o.first(9), o2.first(9), p.first(8), 4, p.first(6), 3, 2); }},
        {"quorvane::neighbours: candidates holds 4 doubles, needs 8",
         [&] { quorvane::neighbours(o.first(9), o2.first(6), p.first(4), 4, p.first(6), 3, 2); }},
        {"quorvane::neighbours: locations holds 3 doubles, needs 6",
         [&] { quorvane::neighbours(o.first(9), o2.first(6), p.first(8), 4, p.first(3), 3, 2); }},
        {"quorvane::neighbours: n_candidates is 2147483648, more than 2147483647",
         [&] { quorvane::neighbours(o.first(0), o2.first(0), p.first(0), big, p.first(0), 0, 2); }},
        {"quorvane::neighbours: n_locations is 2147483648, more than 2147483647",
         [&] { quorvane::neighbours(o.first(0), o2.first(0), p.first(0), 0, p.first(0), big, 2); }},
        {"quorvane::neighbours: k is 2147483647, more than 2147483646",
         [&] { quorvane::neighbours(o.first(0), o2.first(0), p.first(0), 0, p.first(0), 0, big - 1); }},
        {"quorvane::neighbours: ids overlaps dists",
         [&] { quorvane::neighbours(o.first(9), o.subspan(8, 6), p.first(8), 4, p.first(6), 3, 2); }},
        {"quorvane::neighbours: ids overlaps candidates",
         [&] { quorvane::neighbours(o.first(9), o2.first(6), shared.subspan(1, 8), 4, p.first(6), 3, 2); }},
        {"quorvane::neighbours: ids overlaps locations",
         [&] { quorvane::neighbours(o.first(9), o2.first(6), p.first(8), 4, shared.subspan(3, 6), 3, 2); }},
        {"quorvane::neighbours: dists overlaps candidates",
         [&] { quorvane::neighbours(o2.first(9), o.first(6), shared.subspan(5, 8), 4, p.first(6), 3, 2); }},
        {"quorvane::neighbours: dists overlaps locations",
         [&] { quorvane::neighbours(o2.first(9), o.first(6), p.first(8), 4, shared.first(6), 3, 2); }},

        // Within-set neighbours, 4 points, k 3: ids 16, dists 12, points 8.
        {"quorvane::neighbours_within: ids holds 12 doubles, needs 16",
         [&] { quorvane::neighbours_within(o.first(12), o2.first(12), p.first(8), 4, 3); }},
        {"quorvane::neighbours_within: dists holds 16 doubles, needs 12",
         [&] { quorvane::neighbours_within(o.first(16), o2.first(16), p.first(8), 4, 3); }},
        {"quorvane::neighbours_within: points holds 7 doubles, needs 8",
         [&] { quorvane::neighbours_within(o.first(16), o2.first(12), p.first(7), 4, 3); }},
        {"quorvane::neighbours_within: n is 2147483648, more than 2147483647",
         [&] { quorvane::neighbours_within(o.first(0), o2.first(0), p.first(0), big, 3); }},
        {"quorvane::neighbours_within: k is 2147483648, more than 2147483646",
         [&] { quorvane::neighbours_within(o.first(0), o2.first(0), p.first(0), 0, big); }},
        {"quorvane::neighbours_within: ids overlaps dists",
         [&] { quorvane::neighbours_within(o.subspan(11, 16), o.first(12), p.first(8), 4, 3); }},
        {"quorvane::neighbours_within: ids overlaps points",
         [&] { quorvane::neighbours_within(o.first(16), o2.first(12), shared.subspan(15, 8), 4, 3); }},
        {"quorvane::neighbours_within: dists overlaps points",
         [&] { quorvane::neighbours_within(o2.first(16), o.first(12), shared.subspan(11, 8), 4, 3); }},

        // The owning overloads refuse before they allocate: none of these
        // could allocate its result.
        {"quorvane::distance_matrix: na * nb is 2147488281, more than 2147483647 elements",
         [&] { quorvane::distance_matrix(p.first(0), 46341, p.first(0), 46341, 0); }},
        {"quorvane::distance_matrix: a holds 64 doubles, needs 92682",
         [&] { quorvane::distance_matrix(p, 46341, p.first(0), 0, 2); }},
        {"quorvane::distance_matrix_within: points holds 64 doubles, needs 80000",
         [&] { quorvane::distance_matrix_within(p, 40000, 2); }},
        {"quorvane::neighbours: locations holds 64 doubles, needs 4000000000",
         [&] { quorvane::neighbours(p.first(0), 0, p, 2000000000, 3); }},
        {"quorvane::neighbours: k is 2147483648, more than 2147483646",
         [&] { quorvane::neighbours(p.first(0), 0, p.first(2), 1, big); }},
        {"quorvane::neighbours_within: points holds 64 doubles, needs 4000000000",
         [&] { quorvane::neighbours_within(p, 2000000000, 3); }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Only std::invalid_argument is caught. Any other exception, such as a failed allocation
        // in an owning overload, leaves the loop and fails the test.
        try {
            c.call();
            // Reached only when the call returns normally, that is, when a bad size was accepted.
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // Both buffers are checked in full after each case, whichever one the call used, so a
        // write beyond the span it was given is seen as well.
        for (std::vector<double>* v : {&out, &out2}) {
            for (double& x : *v) {
                if (x != sentinel) {
                    ADD_FAILURE() << "an output was written";
                    // Restores the buffer so that one stray write is reported for its own case and
                    // not again for every case after it.
                    std::fill(v->begin(), v->end(), sentinel);
                    // Leaves only the scan of this buffer; the other one is still checked.
                    break;
                }
            }
        }
    }
}

// Outputs that touch an input without overlapping it are accepted.
TEST(CppHeader, AdjacentOutputsAreNotOverlaps)
{
    // One block holds the 2 x 3 output in elements 0 to 5, a in 6 to 9 and b in 10 to 15, with no
    // gap between them.
    std::vector<double> block(6 + 4 + 6);
    const std::span<double> s(block);
    // Starts after the output, so a holds 0 to 3 and b holds 4 to 9, each with its x values first.
    for (std::size_t i = 0; i < 10; ++i) s[6 + i] = static_cast<double>(i);
    const std::span<const double> a = s.subspan(6, 4);
    const std::span<const double> b = s.subspan(10, 6);
    // The output ends at element 6, exactly where a begins. An overlap test that counted the end
    // of a span as part of it would throw here.
    EXPECT_NO_THROW(quorvane::distance_matrix(s.first(6), a, 2, b, 3, 2));
    // The points differ by 3 and 4, so the distance is exactly 5 and can be compared with ==.
    // Element 1 is row 1 of column 0, as the matrix is stored by columns.
    EXPECT_EQ(block[1], 5.0);  // point 1 of A is (1, 3), point 0 of B (4, 7)
}

} // namespace
