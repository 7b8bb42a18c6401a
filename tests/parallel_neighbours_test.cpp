// The parallel neighbour search against one library call, bit for bit, on
// the adversarial scenes of neighbour_test_support.h (lattices, duplicates,
// lines, clusters with far outliers, huge offsets, subnormal spreads, NaN and
// infinite coordinates, minimum distances that cut through the distances
// that occur), with 1, 2, 3, 4 and 7 threads, tiles forced down to a few
// locations and halos forced narrow or to nothing, so that the rows proved
// on the first halo, on the wider one and against every candidate all occur;
// each test checks that the routes it aims at ran.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "adversarial_point_sets.h"
#include "neighbour_test_support.h"
#include "parallel_core.h"
#include "quorvane.h"

namespace {

using namespace quorvane::testing;
using quorvane::parallel_detail::neighbour_plan;
using quorvane::parallel_detail::neighbour_report;
using quorvane::parallel_detail::neighbour_route;
using quorvane::parallel_detail::parallel_neighbours;

constexpr int thread_counts[] = {1, 2, 3, 4, 7};

// Unoptimised and sanitized builds run the same kinds of case, fewer.
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr int scenes = 60;
#else
constexpr int scenes = 30;
#endif

// The tables of one library call: what every parallel run must give.
NeighbourTables one_call(const NeighbourCase& c)
{
    NeighbourTables t{std::vector<double>(id_count(c), unwritten),
                      std::vector<double>(dist_count(c), unwritten)};
    getNeighbours_2d(t.ids.data(), c.k == 1 ? nullptr : t.dists.data(), c.candidates.data(),
                     c.cross_set != 0 ? c.locations.data() : nullptr, &c.nc, &c.nl, &c.min_dist,
                     &c.k, &c.cross_set);
    return t;
}

// How often each source of rows was met over a test's cases.
struct Seen {
    std::ptrdiff_t tiled_calls = 0, from_tiles = 0, from_wider_halo = 0, against_all = 0,
                   chunked_calls = 0, gave_up = 0, skipped = 0, tiles = 0, chunks = 0;
    void add(const neighbour_report& r)
    {
        tiled_calls += r.route == neighbour_route::spatial_tiles;
        chunked_calls += r.route == neighbour_route::location_chunks;
        from_tiles += r.rows_from_tiles;
        from_wider_halo += r.rows_from_wider_halo;
        against_all += r.rows_against_all;
        gave_up += r.tiles_gave_up;
        skipped += r.tiles_skipped;
        tiles += r.tiles;
        chunks += r.location_chunks;
        EXPECT_FALSE(r.fell_back);
    }
};

::testing::AssertionResult parallel_matches(const NeighbourCase& c, const NeighbourTables& want,
                                            const neighbour_plan& plan, int threads, Seen& seen)
{
    return search_matches(c, want,
                          [&](double* ids, double* dists, const double* cand, const double* loc,
                              const std::int32_t* nc, const std::int32_t* nl, const double* m,
                              const std::int32_t* k, const std::int32_t* cross) {
                              seen.add(parallel_neighbours(plan, threads, ids, dists, cand, loc,
                                                           *nc, *nl, *m, *k, *cross));
                          });
}

std::int32_t pick_k(CaseSource& s)
{
    const std::ptrdiff_t roll = s.below(8);
    if (roll == 0) return 1;
    if (roll == 1) return 2;
    if (roll == 2) return static_cast<std::int32_t>(s.between(30, 70));
    return static_cast<std::int32_t>(s.between(3, 12));
}

// NaN coordinates of candidates make every row depend on every candidate;
// turned into infinities, the rows stay tileable and meet +inf distances.
void nan_candidates_to_infinities(NeighbourCase& c)
{
    for (double& v : c.candidates)
        if (std::isnan(v)) v = std::numeric_limits<double>::infinity();
}

void run_scenes(bool cross, std::uint64_t seed, int cases, Seen& seen)
{
    CaseSource s(seed);
    for (int n = 0; n < cases; ++n) {
        const Scene scene = make_scene(s);
        const auto nc = static_cast<std::int32_t>(s.between(150, 1500));
        const auto nl = cross ? static_cast<std::int32_t>(s.between(100, 1500)) : nc;
        NeighbourCase c = scene_case(s, scene, nc, nl, cross);
        if (s.below(3) != 0) nan_candidates_to_infinities(c);
        if (!cross && s.below(3) != 0)
            for (double& v : c.candidates)
                if (!std::isfinite(v)) v = 0.5;
        c.k = pick_k(s);
        SCOPED_TRACE(describe(c));
        const NeighbourTables want = one_call(c);
        neighbour_plan plan;
        plan.always_share = true;
        plan.tile_locations = s.between(8, 200);
        static constexpr double halos[] = {1.0, 1.0, 0.1, 0.0};
        plan.halo_scale = halos[s.below(4)];
        // Tiles that judge their success early, and give up on the rest.
        if (s.one_in(4)) plan.judge_after_rows = s.between(1, 300);
        for (const int threads : thread_counts) {
            ASSERT_TRUE(parallel_matches(c, want, plan, threads, seen))
                << threads << " threads, tiles of " << plan.tile_locations << ", halo x"
                << plan.halo_scale;
        }
    }
}

TEST(ParallelNeighbours, TwoSetsOnAdversarialScenes)
{
    Seen seen;
    run_scenes(true, 0x7061720001, scenes, seen);
    EXPECT_GT(seen.tiled_calls, 0);
    EXPECT_GT(seen.chunked_calls, 0);
    EXPECT_GT(seen.from_tiles, 0);
    EXPECT_GT(seen.from_wider_halo, 0);
    EXPECT_GT(seen.against_all, 0);
    EXPECT_GT(seen.gave_up, 0);
}

TEST(ParallelNeighbours, OneSetOnAdversarialScenes)
{
    Seen seen;
    run_scenes(false, 0x7061720002, scenes, seen);
    EXPECT_GT(seen.tiled_calls, 0);
    EXPECT_GT(seen.from_tiles, 0);
    EXPECT_GT(seen.from_wider_halo, 0);
    EXPECT_GT(seen.against_all, 0);
    EXPECT_GT(seen.gave_up, 0);
}

// The point sets that quorvane.dask's tests run too, within one set and
// across, at every k and minimum distance the file lists, on small tiles
// with full, narrow and no halos, and with tiles that give up after their
// first rows, so that the rows left go in chunks of locations.
TEST(ParallelNeighbours, SharedAdversarialPointSets)
{
    Seen seen;
    for (const AdversarialPointSet& set : adversarial_point_sets())
        for (const std::int32_t cross : {0, 1})
            for (const std::int32_t neighbours : set.neighbours)
                for (const double min_dist : set.min_dists) {
                    NeighbourCase c;
                    c.values = set.name;
                    c.candidates = set.points;
                    if (cross != 0) c.locations = reversed_points(set);
                    c.nc = c.nl = set.n;
                    c.k = neighbours + 1;
                    c.min_dist = min_dist;
                    c.cross_set = cross;
                    SCOPED_TRACE(describe(c));
                    const NeighbourTables want = one_call(c);
                    struct Tiles {
                        double halo;
                        std::int64_t judge_after_rows;
                    };
                    for (const Tiles tiles : {Tiles{1.0, 8192}, Tiles{0.1, 8192}, Tiles{0.0, 8192}, Tiles{1.0, 96}}) {
                        neighbour_plan plan;
                        plan.always_share = true;
                        plan.tile_locations = 48;
                        plan.halo_scale = tiles.halo;
                        plan.judge_after_rows = tiles.judge_after_rows;
                        for (const int threads : {2, 4})
                            ASSERT_TRUE(parallel_matches(c, want, plan, threads, seen))
                                << threads << " threads, halo x" << plan.halo_scale << ", judged after "
                                << plan.judge_after_rows << " rows";
                    }
                }
    EXPECT_GT(seen.tiled_calls, 0);
    EXPECT_GT(seen.from_tiles, 0);
    EXPECT_GT(seen.from_wider_halo, 0);
    EXPECT_GT(seen.against_all, 0);
    EXPECT_GT(seen.gave_up, 0);
    EXPECT_GT(seen.chunks, 0);
}

// Uniform points with the automatic plan: the shape the tiles are made for,
// where nearly every row is proved on the first halo.
TEST(ParallelNeighbours, UniformPointsTakeTheTiles)
{
    CaseSource s(0x7061720003);
    for (const bool cross : {false, true}) {
        NeighbourCase c;
        c.nc = 40000;  // above the count where chunks of locations take every row
        c.nl = cross ? 12000 : c.nc;
        c.cross_set = cross ? 1 : 0;
        c.k = 9;
        c.candidates.resize(2 * static_cast<std::size_t>(c.nc));
        for (double& v : c.candidates) v = s.unit();
        c.locations.resize(cross ? 2 * static_cast<std::size_t>(c.nl) : 0);
        for (double& v : c.locations) v = s.unit();
        SCOPED_TRACE(describe(c));
        const NeighbourTables want = one_call(c);
        for (const int threads : {2, 4}) {
            Seen seen;
            ASSERT_TRUE(parallel_matches(c, want, neighbour_plan{}, threads, seen));
            EXPECT_EQ(seen.tiled_calls, 1);
            EXPECT_GT(seen.from_tiles, c.nl * 95 / 100);
        }
    }
}

// Shapes whose bounding box misleads an even grid: one point far from a
// small cluster, a spread of subnormal coordinates (where cells / span
// overflows), every other point on one spot (at 40,000 points, where a
// sample taken at one fixed stride would see only that spot). Their tiles
// must still hold about the tile size each, and their tables be one call's.
TEST(ParallelNeighbours, MisleadingExtentsStillCutIntoManyTiles)
{
    struct Shape {
        const char* name;
        bool cross;
        double spread;
        bool far_point;
        bool half_on_one_spot;
        std::int32_t n;
    };
    const Shape shapes[] = {
        {"one candidate far from a small cluster", false, 1e-3, true, false, 3000},
        {"one location far from a small cluster", true, 1e-3, true, false, 3000},
        {"subnormal spread, one set", false, 1e-308, false, false, 3000},
        {"subnormal spread, two sets", true, 1e-308, false, false, 3000},
        {"every other point on one spot", false, 1.0, false, true, 40000},
    };
    CaseSource s(0x7061720006);
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        NeighbourCase c;
        c.nc = shape.n;
        c.nl = shape.cross ? shape.n * 5 / 6 : c.nc;
        c.cross_set = shape.cross ? 1 : 0;
        c.k = 5;
        c.candidates.resize(2 * static_cast<std::size_t>(c.nc));
        for (double& v : c.candidates) v = s.unit() * shape.spread;
        c.locations.resize(shape.cross ? 2 * static_cast<std::size_t>(c.nl) : 0);
        for (double& v : c.locations) v = s.unit() * shape.spread;
        std::vector<double>& tiled = shape.cross ? c.locations : c.candidates;
        const std::size_t n = tiled.size() / 2;
        if (shape.far_point) tiled[0] = tiled[n] = 1e6;
        if (shape.half_on_one_spot)
            for (std::size_t i = 0; i < n; i += 2) tiled[i] = tiled[i + n] = 0.25;
        const NeighbourTables want = one_call(c);
        neighbour_plan plan;
        plan.always_share = true;
        plan.tile_locations = 64;
        for (const int threads : {2, 7}) {
            Seen seen;
            ASSERT_TRUE(parallel_matches(c, want, plan, threads, seen)) << threads << " threads";
            EXPECT_EQ(seen.tiled_calls, 1);
            EXPECT_GE(seen.tiles, static_cast<std::ptrdiff_t>(n) / 64 / 2);
        }
    }
}

// Where every distance between the points rounds to +0.0, no halo can prove
// a row: the automatic plan shares the rows out in chunks of locations,
// one a thread, without trying tiles.
TEST(ParallelNeighbours, DistancesThatAllRoundToZeroGoInChunksWithoutTiles)
{
    CaseSource s(0x7061720007);
    for (const bool cross : {false, true}) {
        NeighbourCase c;
        c.nc = 3000;
        c.nl = cross ? 2500 : c.nc;
        c.cross_set = cross ? 1 : 0;
        c.k = 4;
        c.candidates.resize(2 * static_cast<std::size_t>(c.nc));
        for (double& v : c.candidates) v = s.unit() * 1e-300;
        c.locations.resize(cross ? 2 * static_cast<std::size_t>(c.nl) : 0);
        for (double& v : c.locations) v = s.unit() * 1e-300;
        const NeighbourTables want = one_call(c);
        neighbour_plan plan;
        plan.always_share = true;
        Seen seen;
        ASSERT_TRUE(parallel_matches(c, want, plan, 4, seen)) << (cross ? "two sets" : "one set");
        EXPECT_EQ(seen.tiled_calls, 0);
        EXPECT_EQ(seen.chunked_calls, 1);
        EXPECT_EQ(seen.skipped, 1);
        EXPECT_EQ(seen.chunks, 4);
        EXPECT_EQ(seen.against_all, c.nl);
    }
}

// Candidate sets on which tiles prove no row: every location sees its
// nearest candidates at one rounded distance (a few sites, a box too small
// for the locations' spacing to resolve, a small box far from the origin),
// and within one set magnitudes that make every square overflow. The
// automatic plan sees that on samples and puts every row in chunks of
// locations against every candidate, one a thread, without tiles; tiles
// forced on them give up, and the rows left go in the same chunks.
TEST(ParallelNeighbours, DegenerateSetsGoInChunksOfLocations)
{
    struct Shape {
        const char* name;
        bool cross;
        double (*coordinate)(double u, std::int32_t i, int axis);
    };
    static constexpr double sites[5][2] = {{0.5, 0.5}, {0.25, 0.75}, {0.8, 0.3}, {0.1, 0.15}, {0.65, 0.9}};
    const Shape shapes[] = {
        {"candidates on one site", true, [](double, std::int32_t, int axis) { return sites[0][axis]; }},
        {"candidates on two sites", true, [](double, std::int32_t i, int axis) { return sites[i % 2][axis]; }},
        {"candidates on five sites", true, [](double, std::int32_t i, int axis) { return sites[i * 7 % 5][axis]; }},
        {"candidates in [0, 1e-300]^2", true, [](double u, std::int32_t, int) { return u * 1e-300; }},
        {"candidates in [0, 1e-20]^2", true, [](double u, std::int32_t, int) { return u * 1e-20; }},
        {"candidates 1e-3 wide at 1e13", true, [](double u, std::int32_t, int) { return 1e13 + u * 1e-3; }},
        {"candidates 1 wide at 1e17", true, [](double u, std::int32_t, int) { return 1e17 + u; }},
        {"points times 1e300", false, [](double u, std::int32_t, int) { return u * 1e300; }},
        {"points times 1e-300 or 1e300", false,
         [](double u, std::int32_t i, int) { return u * (i % 3 == 0 ? 1e300 : 1e-300); }},
    };
    CaseSource s(0x7061720008);
    for (const Shape& shape : shapes)
        for (const std::int32_t k : {5, 17}) {
            NeighbourCase c;
            c.values = shape.name;
            c.nc = 3000;
            c.nl = shape.cross ? 2500 : c.nc;
            c.cross_set = shape.cross ? 1 : 0;
            c.k = k;
            c.candidates.resize(2 * static_cast<std::size_t>(c.nc));
            for (int axis = 0; axis < 2; ++axis)
                for (std::int32_t i = 0; i < c.nc; ++i)
                    c.candidates[static_cast<std::size_t>(i + axis * c.nc)] = shape.coordinate(s.unit(), i, axis);
            c.locations.resize(shape.cross ? 2 * static_cast<std::size_t>(c.nl) : 0);
            for (double& v : c.locations) v = s.unit();
            SCOPED_TRACE(describe(c));
            const NeighbourTables want = one_call(c);
            neighbour_plan automatic, tiled;
            automatic.always_share = tiled.always_share = true;
            tiled.tile_locations = 128;
            for (const int threads : {2, 4, 7}) {
                Seen seen;
                ASSERT_TRUE(parallel_matches(c, want, automatic, threads, seen)) << threads << " threads";
                EXPECT_EQ(seen.skipped, 1);
                EXPECT_EQ(seen.chunked_calls, 1);
                EXPECT_EQ(seen.against_all, c.nl);
                EXPECT_EQ(seen.chunks, threads);
                Seen forced;
                ASSERT_TRUE(parallel_matches(c, want, tiled, threads, forced)) << threads << " threads, tiles forced";
                EXPECT_EQ(forced.tiled_calls, 1);
                EXPECT_EQ(forced.gave_up, 1);
                EXPECT_GT(forced.against_all, c.nl / 2);
                EXPECT_EQ(forced.chunks, threads);
            }
        }
}

// Few locations against many candidates on which no box proves rows: each
// chunk would build an index of every candidate for few rows, so one
// library call writes the table, whether the samples show it or the
// forced tiles give up.
TEST(ParallelNeighbours, FewRowsAgainstManyUnprovableCandidatesAreOneCall)
{
    CaseSource s(0x7061720009);
    NeighbourCase c;
    c.nc = 24000;
    c.nl = 2000;
    c.k = 9;
    c.candidates.resize(2 * static_cast<std::size_t>(c.nc));
    for (std::int32_t i = 0; i < c.nc; ++i) {
        c.candidates[static_cast<std::size_t>(i)] = i % 2 == 0 ? 0.25 : 0.75;
        c.candidates[static_cast<std::size_t>(i + c.nc)] = 0.5;
    }
    c.locations.resize(2 * static_cast<std::size_t>(c.nl));
    for (double& v : c.locations) v = s.unit();
    const NeighbourTables want = one_call(c);
    neighbour_plan automatic, tiled;
    automatic.always_share = tiled.always_share = true;
    tiled.tile_locations = 128;
    Seen seen, forced;
    ASSERT_TRUE(parallel_matches(c, want, automatic, 4, seen));
    EXPECT_EQ(seen.skipped, 1);
    EXPECT_EQ(seen.tiled_calls + seen.chunked_calls, 0);
    EXPECT_EQ(seen.chunks, 0);
    ASSERT_TRUE(parallel_matches(c, want, tiled, 4, forced)) << "tiles forced";
    EXPECT_EQ(forced.tiled_calls, 1);
    EXPECT_EQ(forced.gave_up, 1);
    EXPECT_EQ(forced.chunks, 0);
}

// Calls of about a millisecond or less, like the typical 500 x 20 request,
// stay one library call on the caller's thread.
TEST(ParallelNeighbours, SmallCallsStayOneCall)
{
    CaseSource s(0x7061720004);
    NeighbourCase c;
    c.nc = 500;
    c.nl = 20;
    c.k = 9;
    c.candidates.resize(1000);
    c.locations.resize(40);
    for (double& v : c.candidates) v = s.unit();
    for (double& v : c.locations) v = s.unit();
    const NeighbourTables want = one_call(c);
    Seen seen;
    ASSERT_TRUE(parallel_matches(c, want, neighbour_plan{}, 8, seen));
    EXPECT_EQ(seen.tiled_calls + seen.chunked_calls, 0);
}

// The facts the tiles rest on, checked on the library itself.
// 1. Candidates passed as a subset in increasing number give, through a
//    lookup of their numbers, the same row as all of them wherever the
//    subset holds the row's candidates and the rest are farther than its
//    last one. 2. Within one set, a two-set call with the points as
//    locations gives the same rows, except for a non-finite point's.
TEST(ParallelNeighbours, FactsTheTilesRestOn)
{
    CaseSource s(0x7061720005);
    for (int round = 0; round < 40; ++round) {
        const Scene scene = make_scene(s);
        const auto n = static_cast<std::int32_t>(s.between(20, 300));
        NeighbourCase c = scene_case(s, scene, n, n, false);
        c.k = static_cast<std::int32_t>(s.between(2, 12));
        SCOPED_TRACE(describe(c));
        const NeighbourTables within = one_call(c);
        NeighbourCase as_two_sets = c;
        as_two_sets.cross_set = 1;
        as_two_sets.locations = c.candidates;
        const NeighbourTables cross = one_call(as_two_sets);
        bool nan_candidate = false;
        for (std::int32_t i = 0; i < n; ++i)
            nan_candidate = nan_candidate || std::isnan(c.candidates[i]) || std::isnan(c.candidates[i + n]);
        for (std::int32_t i = 0; i < n; ++i) {
            const bool finite = std::isfinite(c.candidates[i]) && std::isfinite(c.candidates[i + n]);
            bool same = true;
            for (std::int32_t q = 0; q < c.k - 1; ++q)
                same = same && bits_of(within.ids[i + (q + 1) * n]) == bits_of(cross.ids[i + (q + 1) * n]) &&
                       bits_of(within.dists[i + q * n]) == bits_of(cross.dists[i + q * n]);
            if (finite) {
                EXPECT_TRUE(same) << "row " << i;
            }
            if (!finite || nan_candidate) continue;
            // Fact 1 on this finite row without NaN distances: the row's own
            // candidates plus every other one in three, in increasing number.
            const double last = within.dists[i + (c.k - 2) * n];
            std::vector<std::int32_t> subset;
            for (std::int32_t j = 0; j < n; ++j) {
                bool in_row = false;
                for (std::int32_t q = 1; q < c.k; ++q) in_row = in_row || within.ids[i + q * n] == j + 1;
                const double d = case_distance(c, j, i);
                if (in_row || j % 3 == 0 || !(d > last)) subset.push_back(j);
            }
            NeighbourCase part;
            part.nc = static_cast<std::int32_t>(subset.size());
            part.nl = 1;
            part.k = c.k;
            part.min_dist = c.min_dist;
            part.candidates.resize(2 * subset.size());
            for (std::size_t j = 0; j < subset.size(); ++j) {
                part.candidates[j] = c.candidates[static_cast<std::size_t>(subset[j])];
                part.candidates[j + subset.size()] = c.candidates[static_cast<std::size_t>(subset[j] + n)];
            }
            part.locations = {c.candidates[i], c.candidates[i + n]};
            const NeighbourTables local = one_call(part);
            for (std::int32_t q = 0; q < c.k - 1; ++q) {
                const double id = local.ids[q + 1];
                EXPECT_EQ(id < 0 ? -1.0 : subset[static_cast<std::size_t>(id) - 1] + 1.0, within.ids[i + (q + 1) * n])
                    << "row " << i << ", slot " << q;
                EXPECT_EQ(bits_of(local.dists[q]), bits_of(within.dists[i + q * n]));
            }
        }
    }
}

}  // namespace
