// The neighbour search of every kernel table against the literal
// reference, bit for bit, on adversarial cases: each case mixes a few of
// the shapes of neighbour_test_support.h (lattices, duplicates, lines,
// circles, clusters with far outliers, huge offsets with tiny spreads,
// subnormal spreads, log-uniform magnitudes) with NaN and infinite
// coordinates sprinkled over candidates and locations, a minimum distance
// that admits all, none or cuts through the distances that occur, and any
// width from 1 to nC + 3.
//
// Every case runs the spatial index (forced, so even a few candidates take
// it) and the ordered scan with its lists on the stack, on the heap and in
// the output rows, each on every table, and the entry point; each forced
// run must report the path it was sent down and a kernel of its table.
// The counts cross the leaf size of the trees (16), the counts at which
// the entry point's cost estimate (index_pays) turns to the index, the
// vector widths and the ordered scan's chunk of 1024 candidates and blocks
// of 8 locations.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "dispatch/kernel_table.h"
#include "distance_test_support.h"
#include "kernel_tables_for_tests.h"
#include "neighbour_test_support.h"
#include "neighbours/neighbour_search.h"
#include "quorvane.h"

namespace {

using namespace quorvane::testing;
using quorvane::detail::kernel_table;
using quorvane::detail::neighbour_path;
using quorvane::detail::neighbour_route;
using quorvane::detail::search_options;

// Unoptimised and sanitized builds run the same kinds of case, fewer.
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
constexpr int scale = 4;
#else
constexpr int scale = 1;
#endif

struct Memory {
    const char* name;
    search_options options;
};

// The entry point's own choice (index_pays), and each
// path forced with each place for its working lists: the index (its tree,
// and its cell grid on any set of finite candidates) takes one block from
// the heap; the ordered scan keeps short lists on the stack,
// lists of any length on the heap with a stack allowance of 0, and with no
// memory at all in the output rows.
const Memory memories[] = {
    {"automatic", heap_route(neighbour_route::automatic)},
    {"index", heap_route(neighbour_route::spatial_index)},
    {"grid", heap_route(neighbour_route::cell_grid)},
    {"scan, stack", heap_route(neighbour_route::ordered_scan)},
    {"scan, heap", {neighbour_route::ordered_scan, 0, std::malloc, std::free}},
    {"scan, rows", {neighbour_route::ordered_scan, 0, no_memory, std::free}},
};

neighbour_path expected_path(const NeighbourCase& c, const Memory& m)
{
    if (m.options.allocate == no_memory && searches(c)) return neighbour_path::scan_lists_in_rows;
    if (m.options.route == neighbour_route::automatic)
        return path_with_memory(
            c, c.nc > 0 && quorvane::detail::index_pays(c.nc, c.cross_set != 0 ? c.nl : c.nc)
                   ? neighbour_route::spatial_index
                   : neighbour_route::ordered_scan);
    return path_with_memory(c, m.options.route);
}

std::int32_t pick_k(CaseSource& s, std::int32_t nc)
{
    const std::ptrdiff_t roll = s.below(10);
    if (roll < 3) return static_cast<std::int32_t>(s.between(1, 5));
    if (roll == 3) return static_cast<std::int32_t>(s.between(64, 67));
    return static_cast<std::int32_t>(s.between(1, (nc > 0 ? nc : 0) + 3));
}

void expect_every_path_matches(const NeighbourCase& c)
{
    const NeighbourTables want = reference_tables(c);
    for (const kernel_table* table : runnable_tables())
        for (const Memory& m : memories)
            ASSERT_TRUE(forced_search_matches(c, want, *table, m.options, expected_path(c, m)))
                << m.name;
    ASSERT_TRUE(search_matches(c, want, getNeighbours_2d)) << "the entry point";
}

// Two sets: every count up to 80, then the edges of the ordered scan's
// chunks, with up to 40 locations (more than four blocks of 8).
TEST(NeighbourDifferential, TwoSets)
{
    CaseSource s(0x6e64690001);
    std::vector<std::int32_t> counts;
    for (std::int32_t n = 1; n <= 80; ++n) counts.push_back(n);
    for (std::int32_t n : {120, 257, 500, 1023, 1024, 1025, 2049}) counts.push_back(n);
    for (int round = 0; round < scale; ++round)
        for (const std::int32_t nc : counts) {
            if (nc > 500 && round % 2 == 1) continue;
            const Scene scene = make_scene(s);
            const auto nl = static_cast<std::int32_t>(s.between(1, nc > 500 ? 12 : 40));
            NeighbourCase c = scene_case(s, scene, nc, nl, true);
            c.k = pick_k(s, nc);
            SCOPED_TRACE(describe(c));
            expect_every_path_matches(c);
            if (HasFatalFailure()) return;
        }
}

// One set: the locations are the candidates, each meeting itself at +0.0;
// also fewer locations than candidates (the first ones, competing with
// all) and more (the rest without a point).
TEST(NeighbourDifferential, OneSet)
{
    CaseSource s(0x6e64690002);
    std::vector<std::int32_t> counts;
    for (std::int32_t n = 1; n <= 70; ++n) counts.push_back(n);
    for (std::int32_t n : {100, 130, 257, 400, 1025}) counts.push_back(n);
    for (int round = 0; round < scale; ++round)
        for (const std::int32_t nc : counts) {
            if (nc > 300 && round % 2 == 1) continue;
            const Scene scene = make_scene(s);
            const std::ptrdiff_t roll = s.below(6);
            const std::int32_t nl = roll == 0 && nc > 1 ? static_cast<std::int32_t>(s.between(1, nc - 1))
                                  : roll == 1 ? static_cast<std::int32_t>(nc + s.between(1, 9))
                                              : nc;
            NeighbourCase c = scene_case(s, scene, nc, nl, false);
            // Past a few hundred points, long lists on every location of a
            // whole set would cost nC^2 k: keep them to a few locations.
            c.k = pick_k(s, nc);
            if (nc > 130 && c.k > 70) c.nl = static_cast<std::int32_t>(s.between(1, 9));
            SCOPED_TRACE(describe(c));
            expect_every_path_matches(c);
            if (HasFatalFailure()) return;
        }
}

// Point sets on which a search that prunes only on distance visits every
// candidate: many candidates at one distance, by duplication or because
// the arithmetic rounds the distances together.
enum class degenerate {
    one_site, few_sites, underflow, overflow, mixed_magnitudes, on_a_line,
    // Distinct points that a location in the unit square sees at one or a
    // few rounded distances: a box too small to change x - qx, or a small
    // cluster far out, where the coordinates' own rounding merges points.
    box_of_1e20, cluster_at_1e13, cluster_at_1e17,
};

const char* name_of(degenerate d)
{
    switch (d) {
    case degenerate::one_site: return "one site";
    case degenerate::few_sites: return "three sites";
    case degenerate::underflow: return "squares underflow to 0";
    case degenerate::overflow: return "squares overflow to +inf";
    case degenerate::mixed_magnitudes: return "1e-300 and 1e300 mixed";
    case degenerate::on_a_line: return "a lattice on a line";
    case degenerate::box_of_1e20: return "in [-1e-20, 1e-20]^2";
    case degenerate::cluster_at_1e13: return "1e-3 wide at 1e13";
    case degenerate::cluster_at_1e17: return "1 wide at 1e17";
    }
    return "?";
}

std::vector<double> degenerate_points(CaseSource& s, degenerate d, std::ptrdiff_t n)
{
    std::vector<double> p(static_cast<std::size_t>(2 * n));
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        double x = s.signed_unit(), y = s.signed_unit();
        switch (d) {
        case degenerate::one_site: x = 0.25; y = -3.0; break;
        case degenerate::few_sites: x = static_cast<double>(s.below(3)); y = 1.0; break;
        case degenerate::underflow: x *= 1e-300; y *= 1e-300; break;
        case degenerate::overflow: x *= 1e300; y *= 1e300; break;
        case degenerate::mixed_magnitudes: {
            const double magnitude = s.one_in(2) ? 1e300 : 1e-300;
            x *= magnitude;
            y *= magnitude;
            break;
        }
        case degenerate::on_a_line: x = static_cast<double>(s.below(n / 4 + 1)); y = 0.0; break;
        case degenerate::box_of_1e20: x *= 1e-20; y *= 1e-20; break;
        case degenerate::cluster_at_1e13: x = 1e13 + x * 1e-3; y = 1e13 + y * 1e-3; break;
        case degenerate::cluster_at_1e17: x = 1e17 + x; y = 1e17 + y; break;
        }
        p[static_cast<std::size_t>(i)] = x;
        p[static_cast<std::size_t>(i + n)] = y;
    }
    return p;
}

// Each degenerate set, within one set and across two (locations of the
// same kind, or uniform in the unit square, off the candidates' sites),
// with widths from one slot to past every candidate, a few infinite or NaN
// coordinates planted in some cases (they cut the candidates into segments
// and join the ties at +inf), and minimum distances at, above and below
// the tied distance.
TEST(NeighbourDifferential, DegeneratePointSets)
{
    CaseSource s(0x6e64690004);
    const degenerate sets[] = {degenerate::one_site,    degenerate::few_sites,
                               degenerate::underflow,   degenerate::overflow,
                               degenerate::mixed_magnitudes, degenerate::on_a_line,
                               degenerate::box_of_1e20, degenerate::cluster_at_1e13,
                               degenerate::cluster_at_1e17};
    enum class locations { within, alike, uniform };
    for (const degenerate d : sets)
        for (const std::int32_t nc : {17, 100, 300})
            for (const locations l : {locations::within, locations::alike, locations::uniform})
                for (int variant = 0; variant < 4; ++variant) {
                    const bool cross = l != locations::within;
                    NeighbourCase c;
                    c.values = name_of(d);
                    if (l == locations::uniform) c.values += ", uniform locations";
                    c.nc = nc;
                    c.nl = cross ? 40 : nc;
                    c.cross_set = cross ? 1 : 0;
                    c.candidates = degenerate_points(s, d, nc);
                    if (l == locations::alike) c.locations = degenerate_points(s, d, c.nl);
                    if (l == locations::uniform)
                        for (std::int32_t i = 0; i < 2 * c.nl; ++i) c.locations.push_back(s.unit());
                    // Widths past every candidate on the smaller sets: the
                    // reference takes nC^2 k.
                    const std::int32_t widths[] = {2, 9, nc > 100 ? 34 : nc + 1, nc > 100 ? 41 : 3 * nc};
                    c.k = widths[variant];
                    if (variant % 2 == 1) {
                        const double planted = s.one_in(2) ? std::numeric_limits<double>::infinity()
                                                           : std::numeric_limits<double>::quiet_NaN();
                        c.candidates[static_cast<std::size_t>(s.below(nc))] = planted;
                        c.values += ", one coordinate planted";
                    }
                    const double minima[] = {0.0, -1.0, 0.0, 1e-300};
                    c.min_dist = minima[s.below(4)];
                    SCOPED_TRACE(describe(c));
                    expect_every_path_matches(c);
                    if (HasFatalFailure()) return;
                }
}

// Nothing to search, or nothing to search in: no candidate, no location,
// no slot.
TEST(NeighbourDifferential, EmptyCounts)
{
    CaseSource s(0x6e64690003);
    const Scene scene = make_scene(s);
    for (const bool cross : {true, false})
        for (const std::int32_t nc : {0, -3, 5})
            for (const std::int32_t nl : {-2, 0, 1, 9})
                for (const std::int32_t k : {std::numeric_limits<std::int32_t>::min(), 0, 1, 2, 7}) {
                    NeighbourCase c = scene_case(s, scene, nc > 0 ? nc : 0, nl > 0 ? nl : 0, cross);
                    c.nc = nc;
                    c.nl = nl;
                    c.k = k;
                    SCOPED_TRACE(describe(c));
                    expect_every_path_matches(c);
                    if (HasFatalFailure()) return;
                }
}

}  // namespace
