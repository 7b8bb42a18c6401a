// The spatial index, its tree and its cell grid forced, against the literal
// reference (or, where the reference's whole matrix would not fit, the
// ordered scan), on what its structure must get right.
//
// The index keeps the finite candidates in k-d trees, one per stretch of
// candidates between two NaN candidates, builds a row segment by segment
// from the last one down, and settles the rows of non-finite locations from
// the classes of the points alone. So the cases here put NaN candidates at
// the ends, in runs and at leaf edges, with rows long enough to span many
// segments; meet every class of candidate with every class of location;
// build trees over ties, duplicates and flat boxes across the leaf size;
// and take more locations than one block orders at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "dispatch/kernel_table.h"
#include "kernel_tables_for_tests.h"
#include "neighbour_test_support.h"
#include "neighbours/neighbour_search.h"

namespace {

using namespace quorvane::testing;
using quorvane::detail::kernel_table;
using quorvane::detail::neighbour_path;
using quorvane::detail::neighbour_route;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
constexpr bool full_size = true;
#else
constexpr bool full_size = false;
#endif

// The tree, and the cell grid wherever the candidates are all finite.
void expect_index_matches(const NeighbourCase& c, const NeighbourTables& want)
{
    for (const kernel_table* table : runnable_tables())
        for (const neighbour_route route : {neighbour_route::spatial_index, neighbour_route::cell_grid})
            ASSERT_TRUE(forced_search_matches(c, want, *table, heap_route(route),
                                              path_with_memory(c, route)));
}

void expect_index_matches(const NeighbourCase& c) { expect_index_matches(c, reference_tables(c)); }

// Every pair of coordinate kinds, twice, between finite points: each class
// of candidate at distance NaN, +inf or a finite one from each class of
// location, in a few orders, with every width.
TEST(NeighbourIndex, EveryClassOfPointMeetsEveryOther)
{
    const double kinds[] = {1.5, inf, -inf, nan};
    std::vector<double> xs, ys;
    for (int copy = 0; copy < 2; ++copy)
        for (const double x : kinds)
            for (const double y : kinds) {
                xs.push_back(x);
                ys.push_back(y);
                xs.push_back(static_cast<double>(xs.size() % 5));
                ys.push_back(-static_cast<double>(ys.size() % 3));
            }
    const auto n = static_cast<std::int32_t>(xs.size());
    CaseSource s(0x6e69647801);
    for (int order = 0; order < 4; ++order) {
        // A fixed shuffle: NaN candidates first, last and in between.
        for (std::int32_t i = n - 1; order > 0 && i > 0; --i) {
            const std::ptrdiff_t j = s.below(i + 1);
            std::swap(xs[i], xs[j]);
            std::swap(ys[i], ys[j]);
        }
        NeighbourCase c;
        c.values = "every class, order " + std::to_string(order);
        c.candidates = xs;
        c.candidates.insert(c.candidates.end(), ys.begin(), ys.end());
        for (const bool cross : {true, false})
            for (const double min_dist : {0.0, 1.0, inf, nan}) {
                c.cross_set = cross ? 1 : 0;
                c.nc = n;
                c.nl = n;
                c.locations = c.candidates;
                if (cross) std::swap(c.locations[0], c.locations[n - 1]);
                c.min_dist = min_dist;
                for (c.k = 1; c.k <= n + 3; c.k += full_size ? 1 : 7) {
                    SCOPED_TRACE(describe(c));
                    expect_index_matches(c);
                    if (HasFatalFailure()) return;
                }
            }
    }
}

// NaN candidates split the finite ones into segments, each with a tree of
// its own: at both ends, in runs, at every leaf edge, or all but one.
TEST(NeighbourIndex, NaNCandidatesSplitTheTrees)
{
    CaseSource s(0x6e69647802);
    struct Placement {
        const char* name;
        std::int32_t nc;
        std::vector<std::int32_t> nan_at;  // 0-based
    };
    std::vector<Placement> placements = {
        {"first and last", 600, {0, 599}},
        {"a run at the start", 600, {0, 1, 2, 3, 4}},
        {"a run at the end", 600, {595, 596, 597, 598, 599}},
        {"one in the middle", 600, {300}},
    };
    Placement every_16{"every 16th", 600, {}}, every_17{"every 17th", 600, {}};
    for (std::int32_t i = 15; i < 600; i += 16) every_16.nan_at.push_back(i);
    for (std::int32_t i = 16; i < 600; i += 17) every_17.nan_at.push_back(i);
    Placement all_but{"all but a few", 200, {}};
    for (std::int32_t i = 0; i < 200; ++i)
        if (i % 50 != 7) all_but.nan_at.push_back(i);
    placements.push_back(every_16);
    placements.push_back(every_17);
    placements.push_back(all_but);

    for (const Placement& p : placements)
        for (const bool cross : {true, false})
            for (const std::int32_t k : {2, 6, 40, 130, p.nc + 3}) {
                const Scene scene = make_scene(s);
                NeighbourCase c = scene_case(s, scene, p.nc, cross ? 20 : p.nc, cross);
                c.k = k;
                if (!cross && k > 40) c.nl = 30;
                for (const std::int32_t i : p.nan_at) c.candidates[i + (i % 2) * p.nc] = nan;
                c.values = std::string(p.name) + ", " + c.values;
                SCOPED_TRACE(describe(c));
                expect_index_matches(c);
                if (HasFatalFailure()) return;
            }
}

// Trees across the leaf size and several levels deep, over points that
// make the median splits meet equal keys and boxes of zero width: all at
// one place, on one line, on a small lattice.
TEST(NeighbourIndex, TreesOverTiesAndFlatBoxes)
{
    CaseSource s(0x6e69647803);
    const std::vector<std::int32_t> counts =
        full_size ? std::vector<std::int32_t>{16, 17, 31, 32, 33, 255, 256, 257, 4097}
                  : std::vector<std::int32_t>{16, 17, 33, 257, 4097};
    for (const std::int32_t nc : counts)
        for (int layout = 0; layout < 3; ++layout) {
            NeighbourCase c;
            c.nc = nc;
            c.nl = nc > 300 ? 25 : nc;
            c.cross_set = nc > 300 ? 1 : 0;
            c.values = layout == 0 ? "one place" : layout == 1 ? "one line" : "lattice";
            c.candidates.assign(2 * static_cast<std::size_t>(nc), 2.0);
            for (std::int32_t i = 0; i < nc; ++i) {
                if (layout >= 1) c.candidates[i] = static_cast<double>(i % 7);
                if (layout == 2) c.candidates[i + nc] = static_cast<double>(i / 7 % 5);
            }
            c.locations.assign(2 * static_cast<std::size_t>(c.nl), 0.0);
            for (std::int32_t j = 0; j < c.nl; ++j) {
                c.locations[j] = 0.5 * static_cast<double>(j % 15);
                c.locations[j + c.nl] = static_cast<double>(j % 6);
            }
            for (const double min_dist : {0.0, 1.0, 2.0}) {
                c.min_dist = min_dist;
                c.k = static_cast<std::int32_t>(s.between(2, nc > 60 ? 60 : nc + 3));
                SCOPED_TRACE(describe(c));
                expect_index_matches(c);
                if (HasFatalFailure()) return;
            }
        }
}

// Lattices whose step is near the square root of the largest double, or of
// the smallest: where squares overflow, two steps compute as +inf while one
// step is finite, though the exact triangle inequality keeps the two within
// twice the one; where they underflow, distances compute as 0. Bounds carried
// from one location to the next must hold for the computed distances.
TEST(NeighbourIndex, BoundsCarriedBetweenLocationsWhereSquaresOverflowOrUnderflow)
{
    CaseSource s(0x6e69647807);
    constexpr std::int32_t side = 12;
    const struct {
        double step;
        const char* name;
    } steps[] = {{7e153, "7e153"}, {1e154, "1e154"}, {1e-160, "1e-160"}, {1.0, "1"}};
    for (const auto& [step, name] : steps)
        for (const bool cross : {false, true}) {
            NeighbourCase c;
            c.nc = side * side;
            c.nl = cross ? 60 : c.nc;
            c.cross_set = cross ? 1 : 0;
            c.k = 9;
            c.values = std::string("full lattice of step ") + name;
            // Every lattice point once, in a shuffled order.
            std::vector<std::int32_t> order(static_cast<std::size_t>(c.nc));
            for (std::int32_t i = 0; i < c.nc; ++i) order[i] = i;
            for (std::int32_t i = c.nc - 1; i > 0; --i)
                std::swap(order[i], order[static_cast<std::size_t>(s.below(i + 1))]);
            c.candidates.resize(2 * static_cast<std::size_t>(c.nc));
            for (std::int32_t i = 0; i < c.nc; ++i) {
                c.candidates[i] = step * static_cast<double>(order[i] % side);
                c.candidates[i + c.nc] = step * static_cast<double>(order[i] / side);
            }
            c.locations.resize(2 * static_cast<std::size_t>(c.nl));
            for (std::int32_t j = 0; j < c.nl; ++j) {
                c.locations[j] = step * static_cast<double>(s.between(-1, side));
                c.locations[j + c.nl] = step * static_cast<double>(s.between(-1, side));
            }
            SCOPED_TRACE(describe(c));
            expect_index_matches(c);
            if (HasFatalFailure()) return;
        }
}

// More locations than the 65536 that one block puts in spatial order, some
// of them not finite.
TEST(NeighbourIndex, LocationsBeyondOneOrderingBlock)
{
    CaseSource s(0x6e69647804);
    Scene scene = make_scene(s);
    scene.shapes = {shape::lattice, shape::cluster, shape::circle, shape::duplicate};
    scene.non_finite_one_in = 500;
    NeighbourCase c = scene_case(s, scene, full_size ? 3000 : 700, 65536 + 1500, true);
    c.k = 5;
    c.min_dist = 0.0;
    SCOPED_TRACE(describe(c));
    expect_index_matches(c, ordered_scan_tables(quorvane::detail::best_kernels(), c));
}

// Many locations in one call, each searched after its spatial neighbour:
// what one location's search learnt must not decide another's row, on the
// adversarial scenes with every minimum distance.
TEST(NeighbourIndex, ManyLocationsOverAdversarialScenes)
{
    CaseSource s(0x6e69647806);
    const int scenes = full_size ? 12 : 3;
    for (int i = 0; i < scenes; ++i) {
        const Scene scene = make_scene(s);
        const bool cross = i % 3 != 2;
        NeighbourCase c = scene_case(s, scene, 1500, cross ? 1200 : 1500, cross);
        c.k = static_cast<std::int32_t>(i % 2 == 0 ? s.between(2, 9) : s.between(10, 70));
        SCOPED_TRACE(describe(c));
        expect_index_matches(c);
        if (HasFatalFailure()) return;
    }
}

// Over 8192 points a tree is ten levels deep, and the locations fill all
// 1024 regions that order them, the last one included: distinct points,
// so that no tie steers every location to the same side.
TEST(NeighbourIndex, LocationsInEveryRegionOfADeepTree)
{
    CaseSource s(0x6e69647805);
    NeighbourCase c;
    c.values = "a jittered grid, locations beside its points";
    c.nc = 9000;
    c.nl = full_size ? 6000 : 2000;
    c.candidates.resize(2 * static_cast<std::size_t>(c.nc));
    for (std::int32_t i = 0; i < c.nc; ++i) {
        c.candidates[i] = static_cast<double>(i % 95) + 0.5 * s.unit();
        c.candidates[i + c.nc] = static_cast<double>(i / 95) + 0.5 * s.unit();
    }
    c.locations.resize(2 * static_cast<std::size_t>(c.nl));
    for (std::int32_t j = 0; j < c.nl; ++j) {
        const std::ptrdiff_t i = std::ptrdiff_t{j} * c.nc / c.nl;
        c.locations[j] = c.candidates[i] + 0.25;
        c.locations[j + c.nl] = c.candidates[i + c.nc];
    }
    c.k = 4;
    SCOPED_TRACE(describe(c));
    expect_index_matches(c, ordered_scan_tables(quorvane::detail::best_kernels(), c));
}

}  // namespace

// What the entry point's own choice searches: the grid where the
// candidates spread evenly and the distances tell its cells apart, the
// tree elsewhere, and the same rows either way. A choice that silently
// stopped taking the grid, or took it on the sets it cannot bound, would
// pass every bit test; this one would not.
TEST(NeighbourIndex, TheAutomaticChoiceTakesTheGridWhereItBoundsTheSearch)
{
    struct choice {
        const char* what;
        double scale, offset;  // candidates: offset + scale * uniform
        std::int32_t sites;    // 0: every candidate its own place
        double location_offset;
        bool cross, grid;
    };
    const choice choices[] = {
        {"uniform, one set", 1.0, 0.0, 0, 0.0, false, true},
        {"uniform, two sets", 1.0, 0.0, 0, 0.0, true, true},
        {"five sites", 1.0, 0.0, 5, 0.0, true, false},
        {"1e-300 wide: squares underflow", 1e-300, 0.0, 0, 0.0, false, false},
        {"1e300 wide: squares overflow", 1e300, 0.0, 0, 0.0, false, false},
        {"1e-3 wide at 1e13: cells below the distances' steps", 1e-3, 1e13, 0, 0.0, false, false},
        {"locations far off the candidates", 1.0, 0.0, 0, 50.0, true, false},
    };
    CaseSource s(0x6e69647807);
    for (const choice& ch : choices) {
        NeighbourCase c;
        c.values = ch.what;
        c.nc = 1500;
        c.nl = ch.cross ? 400 : c.nc;
        c.cross_set = ch.cross ? 1 : 0;
        c.k = 9;
        for (std::int32_t i = 0; i < 2 * c.nc; ++i) {
            const double u = ch.sites > 0 ? static_cast<double>(i % ch.sites) / ch.sites : s.unit();
            c.candidates.push_back(ch.offset + ch.scale * u);
        }
        for (std::int32_t i = 0; ch.cross && i < 2 * c.nl; ++i)
            c.locations.push_back(ch.location_offset + ch.offset + ch.scale * s.unit());
        SCOPED_TRACE(describe(c));
        const NeighbourTables want = ordered_scan_tables(quorvane::detail::best_kernels(), c);
        NeighbourTables got;
        got.ids.assign(id_count(c), unwritten);
        got.dists.assign(dist_count(c), unwritten);
        const quorvane::detail::search_report report = quorvane::detail::find_neighbours(
            quorvane::detail::best_kernels(), heap_route(neighbour_route::automatic), request_for(c, got));
        EXPECT_EQ(report.path, neighbour_path::spatial_index);
        EXPECT_EQ(report.on_grid, ch.grid);
        EXPECT_TRUE(same_tables(c, got.ids.data(), got.dists.data(), want));
    }
}

// Every finite candidate at one rounded distance (squares that underflow
// to 0): the row takes the highest numbers without a search, skipping the
// numbers of non-finite candidates, and where those are too many it
// searches the tree after all. Both ends of that, with infinite candidates
// above, below and among the tiny ones.
TEST(NeighbourIndex, RowsByNumberWhereEveryDistanceRoundsAlike)
{
    CaseSource s(0x6e69647808);
    for (const std::int32_t infinite : {0, 10, 2000}) {
        NeighbourCase c;
        c.values = "300 points in [0, 1e-300]^2 and " + std::to_string(infinite) +
                   " at (+inf, 0) after them";
        std::vector<double> xs, ys;
        for (int i = 0; i < 300; ++i) {
            xs.push_back(1e-300 * s.unit());
            ys.push_back(1e-300 * s.unit());
        }
        for (std::int32_t i = 0; i < infinite; ++i) {
            // Among the tiny ones too: every tenth goes in front of them.
            const bool front = i % 10 == 0;
            xs.insert(front ? xs.begin() : xs.end(), inf);
            ys.insert(front ? ys.begin() : ys.end(), 0.0);
        }
        c.nc = static_cast<std::int32_t>(xs.size());
        c.candidates = xs;
        c.candidates.insert(c.candidates.end(), ys.begin(), ys.end());
        for (const bool cross : {false, true}) {
            c.cross_set = cross ? 1 : 0;
            c.nl = cross ? 200 : c.nc;
            c.locations.clear();
            for (std::int32_t i = 0; cross && i < 2 * c.nl; ++i) c.locations.push_back(1e-300 * s.unit());
            for (const std::int32_t k : {2, 9, 40}) {
                c.k = k;
                SCOPED_TRACE(describe(c));
                expect_index_matches(c);
                if (HasFatalFailure()) return;
            }
        }
    }
}
