// The cell search, against the literal reference, bit for bit.
//
// With every coordinate finite and enough candidates the search sorts each
// chunk of candidates into a grid of cells, skips cells whose members'
// bounding box proves that none can enter, caps the first chunk by the
// nearest members of groups of nearby cells, and ranks what it gathers on
// (distance, higher number first) instead of meeting candidates in order.
// Each of those steps is exact only if its bound is conservative on rounded
// sums of squares and if the ranking reproduces the insertion rule's ties,
// so the points here are the ones that stress exactly that: massive ties on
// integer grids with minimum distances on and one step beside the grid
// distances, duplicated points, boxes of zero width, clusters far apart,
// coordinates whose squares overflow to +inf (many +inf distances that must
// still rank by number) or underflow to 0, and far outliers beside dense
// clusters. Candidate counts cross the chunk edges; locations come singly,
// in blocks and across the blocks of working lists. Every call also runs
// that fails, which takes the ordered scan; both must give the reference's
// bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dispatch/kernel_table.h"
#include "distance_test_support.h"
#include "kernel_tables_for_tests.h"
#include "neighbour_test_support.h"
#include "neighbours/neighbour_search.h"

namespace {

using namespace quorvane::testing;
using quorvane::detail::kernel_table;
using quorvane::detail::search_options;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double largest = std::numeric_limits<double>::max();
constexpr double smallest_subnormal = std::numeric_limits<double>::denorm_min();

// Unoptimised and sanitized builds run the same shapes, fewer of them and
// with fewer locations.
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
constexpr bool full_size = true;
#else
constexpr bool full_size = false;
#endif

// ---------------------------------------------------------------------------
// Memory and kernels.

struct Memory {
    const char* name;
    search_options memory;
};

// The heap, as the entry point uses it, gives the cell search its scratch;
// an allocator that always fails leaves only the ordered scan with its
// lists in the output rows.
const Memory memories[] = {
    {"heap", {quorvane::detail::neighbour_route::automatic, quorvane::detail::default_stack_slots, std::malloc, std::free}},
    {"no memory", {quorvane::detail::neighbour_route::automatic, quorvane::detail::default_stack_slots, no_memory, std::free}},
};

// Every runnable table with every allocator on one case.
void expect_every_path_matches(const NeighbourCase& c)
{
    const NeighbourTables want = reference_tables(c);
    for (const kernel_table* table : runnable_tables())
        for (const Memory& m : memories)
            ASSERT_TRUE(search_matches(c, want, search_with(*table, m.memory)))
                << table->name << ", " << m.name;
}

// ---------------------------------------------------------------------------
// Points.

enum class kind {
    uniform,     // reals of both signs
    grid,        // integers in [-10, 10]: ties everywhere, exact grid distances
    duplicated,  // 37 distinct points, each repeated many times
    row,         // all on one horizontal line: boxes of zero height
    column,      // all on one vertical line: boxes of zero width
    one_point,   // every candidate at the same place
    clustered,   // tight clusters far apart
    huge,        // magnitudes 1e154 .. 1e200: many squares overflow to +inf
    tiny,        // magnitudes near 1e-160: squares underflow to 0
    outliers,    // a dense cluster with a few points up to 1e300 away
};
constexpr int kind_count = 10;

const char* kind_name(kind k)
{
    switch (k) {
    case kind::uniform: return "uniform";
    case kind::grid: return "grid";
    case kind::duplicated: return "duplicated";
    case kind::row: return "row";
    case kind::column: return "column";
    case kind::one_point: return "one point";
    case kind::clustered: return "clustered";
    case kind::huge: return "huge";
    case kind::tiny: return "tiny";
    case kind::outliers: return "outliers";
    }
    return "?";
}

// Fixed seeds and no standard distribution, so the points are the same
// everywhere.
class Source {
public:
    explicit Source(std::uint64_t seed) : rng_(seed) {}

    double unit() { return static_cast<double>(rng_() >> 11) * 0x1p-53; }
    double signed_unit() { return 2.0 * unit() - 1.0; }
    std::ptrdiff_t below(std::ptrdiff_t bound)
    {
        return static_cast<std::ptrdiff_t>(rng_() % static_cast<std::uint64_t>(bound));
    }
    std::ptrdiff_t between(std::ptrdiff_t lo, std::ptrdiff_t hi) { return lo + below(hi - lo + 1); }
    double sign() { return below(2) == 0 ? 1.0 : -1.0; }

private:
    std::mt19937_64 rng_;
};

// The anchors (cluster centres, repeated points) of one case, shared by its
// candidates and locations so that the two sets meet.
struct Anchors {
    std::vector<double> x, y;
};

Anchors make_anchors(Source& s, kind k)
{
    Anchors a;
    const std::ptrdiff_t count = k == kind::duplicated ? 37 : k == kind::one_point ? 1 : 6;
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        a.x.push_back(std::round(s.signed_unit() * 1000.0) + 0.5 * static_cast<double>(s.below(2)));
        a.y.push_back(std::round(s.signed_unit() * 1000.0));
    }
    return a;
}

void point(Source& s, kind k, const Anchors& a, double& x, double& y)
{
    switch (k) {
    case kind::uniform:
        x = s.signed_unit() * 100.0;
        y = s.signed_unit() * 100.0;
        return;
    case kind::grid:
        x = static_cast<double>(s.between(-10, 10));
        y = static_cast<double>(s.between(-10, 10));
        return;
    case kind::duplicated:
    case kind::one_point: {
        const std::ptrdiff_t i = s.below(static_cast<std::ptrdiff_t>(a.x.size()));
        x = a.x[i];
        y = a.y[i];
        return;
    }
    case kind::row:
        x = 0.25 * static_cast<double>(s.between(-400, 400));
        y = 3.5;
        return;
    case kind::column:
        x = -2.0;
        y = s.signed_unit() * 50.0;
        return;
    case kind::clustered: {
        const std::ptrdiff_t i = s.below(static_cast<std::ptrdiff_t>(a.x.size()));
        const double spread = i % 3 == 0 ? 1e-6 : i % 3 == 1 ? 1.0 : 10.0;
        x = a.x[i] + spread * (s.unit() + s.unit() + s.unit() - 1.5);
        y = a.y[i] + spread * (s.unit() + s.unit() + s.unit() - 1.5);
        return;
    }
    case kind::huge: {
        // Like signs give finite differences, and often finite squares;
        // opposite signs and the larger magnitudes overflow.
        const auto magnitude = [&] {
            return s.below(8) == 0 ? 1e200
                                   : std::ldexp(1.0 + s.unit(), static_cast<int>(511 + s.below(154)));
        };
        x = s.sign() * magnitude();
        y = s.below(3) == 0 ? 1e154 : s.sign() * magnitude();
        return;
    }
    case kind::tiny:
        x = s.signed_unit() * 1e-160;
        y = s.below(4) == 0 ? 0.0 : s.signed_unit() * 1e-160;
        return;
    case kind::outliers: {
        const std::ptrdiff_t roll = s.below(40);
        if (roll >= 2) {
            x = s.signed_unit();
            y = s.signed_unit();
            return;
        }
        static constexpr double far[] = {1e6, 1e100, 1e150, 1e155, 1e300};
        x = s.sign() * far[s.below(5)];
        y = roll == 0 ? s.signed_unit() : s.sign() * far[s.below(5)];
        return;
    }
    }
}

std::vector<double> make_points(Source& s, kind k, const Anchors& a, std::ptrdiff_t n)
{
    std::vector<double> xy(static_cast<std::size_t>(2 * n));
    for (std::ptrdiff_t i = 0; i < n; ++i) point(s, k, a, xy[i], xy[i + n]);
    return xy;
}

double distance_between(const std::vector<double>& a, std::ptrdiff_t na, std::ptrdiff_t i,
                        const std::vector<double>& b, std::ptrdiff_t nb, std::ptrdiff_t j)
{
    const double dx = a[i] - b[j];
    const double dy = a[i + na] - b[j + nb];
    return std::sqrt(dx * dx + dy * dy);
}

// A minimum distance for the case: on a distance that occurs, one step
// beside it, on the grid's distances, at the edges of the kind's range, or
// one that admits everything (0, negative, NaN) or only +inf.
double pick_min_dist(Source& s, const NeighbourCase& c, kind k)
{
    const std::ptrdiff_t roll = s.below(10);
    if (roll <= 2) {
        static constexpr double open[] = {0.0, -0.0, -1.0, nan, inf, -inf};
        return open[s.below(6)];
    }
    if (roll <= 5) {
        const std::ptrdiff_t i = s.below(c.nc);
        const bool cross = c.cross_set != 0;
        const std::ptrdiff_t j = s.below(cross ? c.nl : c.nc);
        const double d = cross ? distance_between(c.candidates, c.nc, i, c.locations, c.nl, j)
                               : distance_between(c.candidates, c.nc, i, c.candidates, c.nc, j);
        const std::ptrdiff_t side = s.below(3);
        return side == 0 ? d : side == 1 ? std::nextafter(d, inf) : std::nextafter(d, 0.0);
    }
    std::vector<double> marks;
    switch (k) {
    case kind::grid:
    case kind::duplicated:
    case kind::row:
        marks = {1.0, 2.0, std::sqrt(2.0), 5.0, 0.25, 0.5};
        break;
    case kind::huge:
        marks = {1e154, 1e170, 1e200, 1.3407807929942596e154, largest};
        break;
    case kind::tiny:
        marks = {1e-160, 1e-162, 1e-200, smallest_subnormal, 0x1p-1022};
        break;
    default:
        marks = {1e-6, 0.5, 3.0, 1e6};
        break;
    }
    const double mark = marks[s.below(static_cast<std::ptrdiff_t>(marks.size()))];
    const std::ptrdiff_t side = s.below(3);
    return side == 0 ? mark : side == 1 ? std::nextafter(mark, inf) : std::nextafter(mark, 0.0);
}

std::int32_t pick_k(Source& s) { return static_cast<std::int32_t>(s.between(1, 40)); }

NeighbourCase make_case(Source& s, kind k, std::int32_t nc, std::int32_t nl, bool cross,
                        std::int32_t width)
{
    NeighbourCase c;
    c.nc = nc;
    c.nl = nl;
    c.cross_set = cross ? 1 : 0;
    c.k = width;
    c.offset = static_cast<std::size_t>(s.below(2));
    const Anchors anchors = make_anchors(s, k);
    c.candidates = make_points(s, k, anchors, nc);
    if (cross) {
        c.locations = make_points(s, k, anchors, nl);
        // Some locations sit exactly on candidates: distance 0 and its ties.
        for (std::ptrdiff_t j = 0; j < nl; ++j) {
            if (s.below(4) != 0) continue;
            const std::ptrdiff_t i = s.below(nc);
            c.locations[j] = c.candidates[i];
            c.locations[j + nl] = c.candidates[i + nc];
        }
    }
    c.min_dist = pick_min_dist(s, c, k);
    c.values = kind_name(k);
    return c;
}

std::int32_t pick_locations(Source& s, std::int32_t nc)
{
    static constexpr std::int32_t counts[] = {1, 2, 7, 8, 9, 17, 40, 64, 121, 200};
    const std::int32_t most = full_size ? 200 : 24;
    std::int32_t nl = counts[s.below(10)];
    // Keeps each reference matrix near a million distances.
    while (nl > 1 && (std::ptrdiff_t{nl} * nc > 1'200'000 || nl > most)) nl /= 2;
    return nl;
}

// Candidate counts across the threshold of the cell search and the chunk
// edges of the ordered scan (1024) and of the cells (4096).
std::vector<std::int32_t> cross_candidate_counts()
{
    const auto least = static_cast<std::int32_t>(quorvane::detail::index_min_candidates);
    if (!full_size) return {least, 2048, 4095, 4097, 8193};
    return {least - 1, least, least + 1, 2048, 2049, 2500, 4095, 4096, 4097, 5000, 8191, 8192,
            8193, 9000};
}

// ---------------------------------------------------------------------------

TEST(CellSearch, CrossMatchesReferenceOnEveryKind)
{
    Source s(0x63656c6c0001);
    for (const std::int32_t nc : cross_candidate_counts())
        for (int k = 0; k < kind_count; ++k) {
            const NeighbourCase c =
                make_case(s, static_cast<kind>(k), nc, pick_locations(s, nc), true, pick_k(s));
            SCOPED_TRACE(describe(c));
            expect_every_path_matches(c);
            if (::testing::Test::HasFatalFailure()) return;
        }
}

TEST(CellSearch, WithinSetMatchesReferenceOnEveryKind)
{
    Source s(0x63656c6c0002);
    const auto least = static_cast<std::int32_t>(quorvane::detail::index_min_candidates);
    const std::vector<std::int32_t> counts =
        full_size ? std::vector<std::int32_t>{least, 2048, 2049}
                  : std::vector<std::int32_t>{least, 2049};
    for (const std::int32_t nc : counts)
        for (int k = 0; k < kind_count; ++k) {
            // As many locations as candidates, as the entry point promises;
            // fewer (the first ones compete with all) and more (the rest
            // have no point) as the search itself defines.
            // The reduced run keeps one full set per count.
            const std::ptrdiff_t shape = full_size || k == 0 ? (nc + k) % 3 : 1;
            const std::int32_t nl =
                shape == 0 ? nc
                : shape == 1 ? static_cast<std::int32_t>(s.between(1, full_size ? 200 : 40))
                             : static_cast<std::int32_t>(nc + s.between(1, 40));
            const NeighbourCase c = make_case(s, static_cast<kind>(k), nc, nl, false, pick_k(s));
            SCOPED_TRACE(describe(c));
            expect_every_path_matches(c);
            if (::testing::Test::HasFatalFailure()) return;
        }
}

// Integer grids: every distance is one of a few values shared by many
// candidates, so the last slot almost always falls inside a tie, and a
// minimum distance on a grid distance admits exactly the candidates at it.
TEST(CellSearch, GridTiesAtTheLastSlotAndOnTheMinimumDistance)
{
    Source s(0x63656c6c0003);
    const double marks[] = {1.0, 2.0, std::sqrt(2.0), 5.0};
    const std::int32_t counts[] = {2048, 4097, 8193};
    for (const std::int32_t nc : counts) {
        if (!full_size && nc != 4097) continue;
        for (const double mark : marks)
            for (const double min_dist : {mark, std::nextafter(mark, inf), std::nextafter(mark, 0.0)})
                for (const bool cross : {true, false}) {
                    if (!cross && (nc > 2048 || min_dist != mark)) continue;
                    const std::int32_t nl = cross ? (full_size ? 50 : 9) : nc;
                    NeighbourCase c = make_case(s, kind::grid, nc, nl, cross, pick_k(s));
                    c.min_dist = min_dist;
                    SCOPED_TRACE(describe(c));
                    expect_every_path_matches(c);
                    if (::testing::Test::HasFatalFailure()) return;
                }
    }
}

// Long lists: the group minima cannot cap them, batches go one by one, and
// with many slots the lists of all locations no longer fit one block, so
// locations are scanned in several blocks. nC + 2 slots leave empty slots
// at the end of every row.
TEST(CellSearch, LongListsAndSeveralBlocksOfLocations)
{
    Source s(0x63656c6c0004);
    struct Shape {
        std::int32_t nc, nl, k;
        bool cross;
        kind values;
        double min_dist;
    };
    // 99 slots' lists fill a block of 2 MiB at about 1760 locations.
    const std::vector<Shape> shapes =
        full_size ? std::vector<Shape>{{9000, 5, 100, true, kind::grid, 2.0},
                                       {4097, 3, 300, true, kind::huge, -1.0},
                                       {2048, 2, 2050, true, kind::duplicated, 0.0},
                                       {2300, 40, 301, true, kind::uniform, 1.0},
                                       {2100, 2100, 100, false, kind::outliers, 1e-6},
                                       {2049, 300, 300, false, kind::tiny, 1e-162}}
                  : std::vector<Shape>{{4097, 2, 100, true, kind::grid, 2.0},
                                       {2048, 1, 2050, true, kind::duplicated, 0.0},
                                       {2049, 2049, 41, false, kind::outliers, 1e-6}};
    for (const Shape& shape : shapes) {
        NeighbourCase c = make_case(s, shape.values, shape.nc, shape.nl, shape.cross, shape.k);
        c.min_dist = shape.min_dist;
        SCOPED_TRACE(describe(c));
        expect_every_path_matches(c);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Only +inf distances can enter with a minimum distance of +inf, and in the
// huge kind most distances are +inf: the rows then hold the highest-numbered
// candidates at +inf, which the cells must rank like the insertion rule.
TEST(CellSearch, InfiniteDistancesRankByNumber)
{
    Source s(0x63656c6c0005);
    for (const double min_dist : {inf, 0.0, largest, 1e200}) {
        for (const bool cross : {true, false}) {
            if (!cross && !(min_dist == inf || min_dist == 0.0)) continue;
            const std::int32_t nc = cross ? 5000 : 2048;
            const std::int32_t nl = full_size ? (cross ? 30 : nc) : 5;
            NeighbourCase c = make_case(s, kind::huge, nc, nl, cross, 1 + (full_size ? 33 : 9));
            c.min_dist = min_dist;
            SCOPED_TRACE(describe(c));
            expect_every_path_matches(c);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

}  // namespace
