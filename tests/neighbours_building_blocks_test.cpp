// The pieces the neighbour search's exactness rests on, each against a
// plain model: the working list against the insertion rule spelled out on
// an array (and, for candidates in any order, against a sort of all of
// them), and the bounds on sums of squares against the square root they
// stand for, at every sum within a few steps of each bound; and the group
// minima that cap the ordered scan against the candidates they stand for;
// and the median selection of the index's nodes against a full sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "neighbours/median_selection.h"
#include "neighbours/ordered_scan.inl"
#include "neighbours/working_list.inl"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct entry {
    double d;
    std::int32_t id;
};

bool same(const entry& a, const entry& b)
{
    return a.id == b.id && std::bit_cast<std::uint64_t>(a.d) == std::bit_cast<std::uint64_t>(b.d);
}

// The insertion rule word for word: the first slot whose distance the
// candidate does not exceed takes it, the rest move towards the end.
void insert_literally(std::vector<entry>& slots, double d, std::int32_t id)
{
    for (std::size_t p = 0; p < slots.size(); ++p) {
        if (d > slots[p].d) continue;
        for (std::size_t q = slots.size() - 1; q > p; --q) slots[q] = slots[q - 1];
        slots[p] = {d, id};
        return;
    }
}

struct list_under_test {
    std::vector<double> dists;
    std::vector<std::int32_t> ids;
    working_list<slots_in_arrays> list;

    explicit list_under_test(std::ptrdiff_t size)
        : dists(static_cast<std::size_t>(size), -7.0), ids(static_cast<std::size_t>(size), -7),
          list{{dists.data(), ids.data()}, size}
    {
        list.clear();
    }

    // The occupied slots, ranked, then the empty ones as a row shows them.
    std::vector<entry> row()
    {
        list.rank();
        std::vector<entry> out;
        for (std::ptrdiff_t p = 0; p < list.size; ++p)
            out.push_back(p < list.filled ? entry{dists[p], ids[p]} : entry{inf, -1});
        return out;
    }
};

// Distances drawn from a few values, so that ties are the rule, with
// +inf and, where asked, NaN among them.
double draw(std::mt19937_64& rng, bool with_nan)
{
    const double values[] = {0.0, 0.5, 1.0, 1.0, 2.0, 3.5, inf, nan};
    const std::size_t count = with_nan ? 8 : 7;
    return values[rng() % count];
}

TEST(NeighbourWorkingList, OfferFollowsTheInsertionRuleForCandidatesInIncreasingNumber)
{
    std::mt19937_64 rng(0x776c0001);
    for (const std::ptrdiff_t size : {1, 2, 3, 8, 31, 32, 33, 40, 100, 1000})
        for (const bool with_nan : {false, true})
            for (const std::ptrdiff_t count : {size / 2, size, 3 * size + 5}) {
                SCOPED_TRACE(::testing::Message() << "size " << size << ", " << count
                                                  << " candidates, NaN " << with_nan);
                list_under_test got(size);
                std::vector<entry> want(static_cast<std::size_t>(size), entry{inf, -1});
                for (std::int32_t id = 1; id <= count; ++id) {
                    const double d = draw(rng, with_nan);
                    got.list.offer(d, id);
                    insert_literally(want, d, id);
                }
                const std::vector<entry> row = got.row();
                for (std::size_t p = 0; p < want.size(); ++p)
                    ASSERT_TRUE(same(row[p], want[p])) << "slot " << p << ": " << row[p].id << " at "
                                                       << row[p].d << ", not " << want[p].id
                                                       << " at " << want[p].d;
            }
}

// Without NaN the list holds the best candidates by ranks_before whatever
// order they come in; a list seeded full refuses a candidate it holds.
TEST(NeighbourWorkingList, OfferRankedKeepsTheRankingOfAnyOrder)
{
    std::mt19937_64 rng(0x776c0002);
    for (const std::ptrdiff_t size : {1, 2, 8, 32, 33, 200, 3000})
        for (const std::ptrdiff_t count : {size - 1, size, 4 * size}) {
            SCOPED_TRACE(::testing::Message() << "size " << size << ", " << count << " candidates");
            std::vector<entry> candidates;
            for (std::int32_t id = 1; id <= count; ++id) candidates.push_back({draw(rng, false), id});
            std::shuffle(candidates.begin(), candidates.end(), rng);
            list_under_test got(size);
            for (const entry& c : candidates) got.list.offer_ranked(c.d, c.id);
            std::vector<entry> want = candidates;
            std::sort(want.begin(), want.end(),
                      [](const entry& a, const entry& b) { return ranks_before(a.d, a.id, b.d, b.id); });
            want.resize(static_cast<std::size_t>(size), entry{inf, -1});
            const std::vector<entry> row = got.row();
            for (std::size_t p = 0; p < want.size(); ++p)
                ASSERT_TRUE(same(row[p], want[p])) << "slot " << p;

            if (count < size) continue;
            // Seeded with its own ranking in reverse, then offered all of it
            // again: nothing moves.
            list_under_test seeded(size);
            for (std::ptrdiff_t p = 0; p < size; ++p) {
                seeded.dists[static_cast<std::size_t>(p)] = want[static_cast<std::size_t>(size - 1 - p)].d;
                seeded.ids[static_cast<std::size_t>(p)] = want[static_cast<std::size_t>(size - 1 - p)].id;
            }
            seeded.list.take_full();
            for (const entry& c : candidates) seeded.list.offer_ranked(c.d, c.id);
            const std::vector<entry> again = seeded.row();
            for (std::size_t p = 0; p < want.size(); ++p)
                ASSERT_TRUE(same(again[p], want[p])) << "seeded, slot " << p;
        }
}

// Thresholds across the range: zero, subnormals, the edges of the normal
// range, ordinary values, and the largest double.
std::vector<double> thresholds()
{
    std::vector<double> t = {0.0,
                             std::numeric_limits<double>::denorm_min(),
                             3 * std::numeric_limits<double>::denorm_min(),
                             0x1p-1060,
                             std::numeric_limits<double>::min(),
                             0x1p-537,
                             0x1p-511,
                             0.1,
                             1.0,
                             1.5,
                             2.0,
                             3.0,
                             0x1p511,
                             0x1.fffffffffffffp511,
                             0x1p512,
                             1e300,
                             std::numeric_limits<double>::max()};
    std::mt19937_64 rng(0x73620001);
    for (int i = 0; i < 300; ++i) {
        // Any positive finite double.
        const std::uint64_t bits = rng() % 0x7ff0000000000000u;
        t.push_back(std::bit_cast<double>(bits));
    }
    return t;
}

// Every sum of squares within `steps` doubles of `around`, non-negative.
std::vector<double> sums_near(double around, int steps)
{
    std::vector<double> s;
    if (std::isnan(around) || around == -inf) return s;
    double lo = around, hi = around;
    for (int i = 0; i < steps && lo > 0.0; ++i) lo = std::nextafter(lo, 0.0);
    for (int i = 0; i < steps && hi < inf; ++i) hi = std::nextafter(hi, inf);
    for (double v = lo;; v = std::nextafter(v, inf)) {
        if (v >= 0.0) s.push_back(v);
        if (v == hi) break;
    }
    return s;
}

TEST(NeighbourSquaredBounds, EachBoundHoldsAtEverySumNearIt)
{
    for (const double t : thresholds()) {
        SCOPED_TRACE(::testing::Message() << "threshold " << t);
        const double far = too_far_bound(t), close = too_close_bound(t), at_least = admissible_bound(t);
        const double square = t * t;
        for (const double around : {far, close, at_least, square})
            for (const double s : sums_near(around, 12)) {
                const double root = std::sqrt(s);
                if (s >= far) {
                    ASSERT_GT(root, t) << "too_far_bound at sum " << s;
                }
                if (s <= close) {
                    ASSERT_LT(root, t) << "too_close_bound at sum " << s;
                }
                if (s >= at_least) {
                    ASSERT_GE(root, t) << "admissible_bound at sum " << s;
                }
            }
        // Within a few steps of the least sum that it could name.
        if (t > 0x1p-500 && t < 0x1p500) {
            double s = far;
            for (int i = 0; i < 4; ++i) s = std::nextafter(s, 0.0);
            EXPECT_LE(std::sqrt(s), t) << "too_far_bound more than 4 steps above the first sum it could reject";
            s = close;
            for (int i = 0; i < 4; ++i) s = std::nextafter(s, inf);
            EXPECT_GE(std::sqrt(s), t) << "too_close_bound more than 4 steps below the last sum it could reject";
        }
    }
    EXPECT_TRUE(std::isnan(too_far_bound(inf))) << "a threshold of +inf rejects nothing";
    EXPECT_TRUE(std::isnan(too_far_bound(nan))) << "a NaN threshold rejects nothing";
    EXPECT_EQ(too_close_bound(0.0), -inf);
    EXPECT_EQ(too_close_bound(nan), -inf);
    EXPECT_EQ(admissible_bound(-1.0), -inf);
}

// Sums of squares from an array, as a point column gives them.
struct squares_column {
    const std::vector<double>& s;
    vec squared_block(std::ptrdiff_t i) const { return load(s.data() + i); }
    double squared_one(std::ptrdiff_t i) const { return s[static_cast<std::size_t>(i)]; }
};

// The cap may only ever be at or above the distance of the (k - 1)-th
// nearest admissible candidate, else the scan would lose a neighbour; with
// a NaN among the sums it must bound nothing. Sums with many ties, some
// below the admissible floor and some +inf, at counts around the group
// count, with list sizes through the accumulator counts kept in registers
// and past them.
TEST(NeighbourGroupMinima, CapIsNeverBelowTheLastNeighbour)
{
    std::mt19937_64 random(0x67726f7570);
    for (int round = 0; round < 400; ++round) {
        const std::ptrdiff_t slots = 1 + static_cast<std::ptrdiff_t>(random() % 12);
        group_minima groups;
        const double floor = random() % 3 == 0 ? 0.25 : -inf;
        if (!groups.start(slots, floor)) continue;
        const std::ptrdiff_t count =
            static_cast<std::ptrdiff_t>(random() % static_cast<std::uint64_t>(8 * groups.accumulators * vec::width + 7));
        std::vector<double> sums(static_cast<std::size_t>(count));
        for (double& v : sums) {
            const auto pick = random() % 16;
            v = pick == 0 ? inf : pick < 5 ? 0.5 : static_cast<double>(random() % 1000) / 1000.0;
        }
        const bool with_nan = count > 0 && random() % 8 == 0;
        if (with_nan) sums[random() % sums.size()] = nan;
        SCOPED_TRACE(::testing::Message() << "round " << round << ", slots " << slots << ", count " << count);

        groups.add(squares_column{sums}, 0, count);
        const double cap = groups.cap(slots);
        if (with_nan) {
            EXPECT_EQ(cap, inf);
            continue;
        }
        std::vector<double> admissible;
        for (const double v : sums)
            if (v >= floor) admissible.push_back(v);
        std::sort(admissible.begin(), admissible.end());
        if (static_cast<std::ptrdiff_t>(admissible.size()) < slots) {
            EXPECT_EQ(cap, inf) << "fewer admissible candidates than slots bound nothing";
            continue;
        }
        EXPECT_GE(cap, std::sqrt(admissible[static_cast<std::size_t>(slots - 1)]));
    }
}

// Keys of the shapes that stress a selection: runs of one value, a few
// values, sorted and reversed orders, both zeros, extreme magnitudes.
enum class key_shape { uniform, all_equal, two_values, few_values, sorted, reversed, organ_pipe,
                       zeros_of_both_signs, magnitudes };

std::vector<double> keys_of(key_shape shape, std::ptrdiff_t n, std::mt19937_64& rng)
{
    std::vector<double> k(static_cast<std::size_t>(n));
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (std::ptrdiff_t a = 0; a < n; ++a) {
        double& v = k[static_cast<std::size_t>(a)];
        switch (shape) {
        case key_shape::uniform: v = unit(rng); break;
        case key_shape::all_equal: v = 0.25; break;
        case key_shape::two_values: v = rng() & 1 ? 1.0 : -3.0; break;
        case key_shape::few_values: v = static_cast<double>(rng() % 5); break;
        case key_shape::sorted: v = static_cast<double>(a / 3); break;
        case key_shape::reversed: v = static_cast<double>(n - a); break;
        case key_shape::organ_pipe: v = static_cast<double>(a < n / 2 ? a : n - a); break;
        case key_shape::zeros_of_both_signs: v = rng() & 1 ? 0.0 : -0.0; break;
        case key_shape::magnitudes:
            v = std::ldexp(unit(rng), static_cast<int>(rng() % 2040) - 1020);
            break;
        }
    }
    return k;
}

// After select_nth on [lo, hi): the rows (x, y, id) are a permutation of
// those before, nothing outside the range moved, no key before `nth`
// exceeds one from `nth` on, and the key at `nth` is the one a full sort
// puts there.
::testing::AssertionResult selects_nth(const std::vector<double>& keys, bool key_is_x,
                                       std::ptrdiff_t lo, std::ptrdiff_t hi, std::ptrdiff_t nth,
                                       std::uint64_t seed)
{
    const auto n = static_cast<std::ptrdiff_t>(keys.size());
    std::vector<double> x(keys.size()), y(keys.size());
    std::vector<std::int32_t> ids(keys.size());
    for (std::ptrdiff_t a = 0; a < n; ++a) {
        const auto i = static_cast<std::size_t>(a);
        (key_is_x ? x : y)[i] = keys[i];
        (key_is_x ? y : x)[i] = static_cast<double>(a) * 0.5;  // tells the rows apart
        ids[i] = static_cast<std::int32_t>(a + 1);
    }
    const auto x0 = x, y0 = y;
    const auto ids0 = ids;

    quorvane::detail::pivot_source pivots{seed};
    const quorvane::detail::point_arrays p{x.data(), y.data(), ids.data()};
    quorvane::detail::select_nth(p, key_is_x ? x.data() : y.data(), lo, hi, nth, pivots);
    const std::vector<double>& key = key_is_x ? x : y;

    using row = std::tuple<double, double, std::int32_t>;
    std::vector<row> before, after;
    for (std::ptrdiff_t a = 0; a < n; ++a) {
        const auto i = static_cast<std::size_t>(a);
        if (a < lo || a >= hi) {
            if (std::bit_cast<std::uint64_t>(x[i]) != std::bit_cast<std::uint64_t>(x0[i]) ||
                std::bit_cast<std::uint64_t>(y[i]) != std::bit_cast<std::uint64_t>(y0[i]) ||
                ids[i] != ids0[i])
                return ::testing::AssertionFailure() << "row " << a << " outside the range moved";
            continue;
        }
        // Rows are told apart by id; the other coordinate and the key's
        // bits (both zeros) must travel with it.
        before.emplace_back(x0[i], y0[i], ids0[i]);
        after.emplace_back(x[i], y[i], ids[i]);
    }
    const auto by_id = [](const row& a, const row& b) { return std::get<2>(a) < std::get<2>(b); };
    std::sort(before.begin(), before.end(), by_id);
    std::sort(after.begin(), after.end(), by_id);
    for (std::size_t r = 0; r < before.size(); ++r)
        if (std::get<2>(before[r]) != std::get<2>(after[r]) ||
            std::bit_cast<std::uint64_t>(std::get<0>(before[r])) !=
                std::bit_cast<std::uint64_t>(std::get<0>(after[r])) ||
            std::bit_cast<std::uint64_t>(std::get<1>(before[r])) !=
                std::bit_cast<std::uint64_t>(std::get<1>(after[r])))
            return ::testing::AssertionFailure() << "point " << std::get<2>(before[r])
                                                 << " lost or split from its coordinates";

    std::vector<double> sorted(keys.begin() + lo, keys.begin() + hi);
    std::sort(sorted.begin(), sorted.end());
    const double at = key[static_cast<std::size_t>(nth)];
    if (at != sorted[static_cast<std::size_t>(nth - lo)])
        return ::testing::AssertionFailure()
               << "key " << at << " at " << nth << ", a sort puts " << sorted[static_cast<std::size_t>(nth - lo)];
    for (std::ptrdiff_t a = lo; a < hi; ++a) {
        const double v = key[static_cast<std::size_t>(a)];
        if ((a < nth && v > at) || (a > nth && v < at))
            return ::testing::AssertionFailure()
                   << "key " << v << " at " << a << " is on the wrong side of " << at << " at " << nth;
    }
    return ::testing::AssertionSuccess();
}

TEST(NeighbourMedianSelection, SplitsLikeASortOnEveryShapeAndRank)
{
    using quorvane::detail::sampled_pivot_threshold;
    // Sizes around the sampled-pivot threshold and well above it, so that
    // both the single random pivot and the sampled pair do the work.
    const std::array<std::ptrdiff_t, 7> sizes = {1, 2, 7, sampled_pivot_threshold,
                                                 sampled_pivot_threshold + 1, 3000, 40001};
    static_assert(3000 > 4 * sampled_pivot_threshold);
    std::mt19937_64 rng(0x73656c656374);
    for (const key_shape shape :
         {key_shape::uniform, key_shape::all_equal, key_shape::two_values, key_shape::few_values,
          key_shape::sorted, key_shape::reversed, key_shape::organ_pipe,
          key_shape::zeros_of_both_signs, key_shape::magnitudes})
        for (const std::ptrdiff_t size : sizes) {
            // The range sits inside the arrays, with rows on both sides.
            const std::ptrdiff_t margin = 3;
            const std::vector<double> keys = keys_of(shape, size + 2 * margin, rng);
            const std::ptrdiff_t lo = margin, hi = margin + size;
            std::vector<std::ptrdiff_t> ranks = {lo, hi - 1, lo + size / 2, lo + size / 4};
            for (int r = 0; r < 3; ++r) ranks.push_back(lo + static_cast<std::ptrdiff_t>(rng() % static_cast<std::uint64_t>(size)));
            for (const std::ptrdiff_t nth : ranks)
                for (const bool key_is_x : {true, false}) {
                    SCOPED_TRACE("shape " + std::to_string(static_cast<int>(shape)) + ", size " +
                                 std::to_string(size) + ", rank " + std::to_string(nth - lo) +
                                 (key_is_x ? ", key x" : ", key y"));
                    ASSERT_TRUE(selects_nth(keys, key_is_x, lo, hi, nth, rng()));
                }
        }
}

}  // namespace
