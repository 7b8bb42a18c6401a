// The neighbour search of every kernel table the processor can run, with
// its working lists on the stack, on the heap and in the output rows,
// against the literal reference on random and adversarial cases, compared
// bit for bit.
//
// The kernels scan locations in blocks of 8 over candidate chunks of 1024,
// vectors of 1, 2, 4 or 8 lanes at a time, and prune on sums of squares
// before taking a square root; so the shapes cross every tail and chunk
// edge, the values bring ties, NaN and infinite distances, overflowing and
// underflowing sums, and minimum distances placed exactly on, one step
// beside and far from the distances that occur.
#include <gtest/gtest.h>

#include <cmath>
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
#include "reference_distance.h"

namespace {

using namespace quorvane::testing;
using quorvane::detail::isa;
using quorvane::detail::isa_count;
using quorvane::detail::kernel_table;
using quorvane::detail::kernels_for;
using quorvane::detail::neighbour_route;
using quorvane::detail::search_options;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Without optimisation, and under the sanitizers that such builds carry,
// every case costs many times more; fewer rounds of the same shapes keep
// that run short.
#ifdef NDEBUG
constexpr int rounds = 4;
#else
constexpr int rounds = 1;
#endif

enum class lists { on_stack, on_heap, in_rows };

const char* lists_name(lists where)
{
    switch (where) {
    case lists::on_stack:
        return "stack";
    case lists::on_heap:
        return "heap";
    case lists::in_rows:
        return "rows";
    }
    return "?";
}

search_options memory_for(lists where)
{
    switch (where) {
    case lists::on_stack:
        return {quorvane::detail::neighbour_route::automatic, quorvane::detail::default_stack_slots, std::malloc, std::free};
    case lists::on_heap:
        return {neighbour_route::automatic, 0, std::malloc, std::free};
    case lists::in_rows:
        return {neighbour_route::automatic, 0, no_memory, std::free};
    }
    return {};
}

// ---------------------------------------------------------------------------
// The cases.

double next_up(double x) { return std::nextafter(x, inf); }
double next_down(double x) { return std::nextafter(x, -inf); }

// The distance between candidate a and location b as the scratch matrix
// holds it.
double distance_between(const NeighbourCase& c, std::ptrdiff_t a, std::ptrdiff_t b)
{
    const bool cross = c.cross_set != 0;
    const double* other = cross ? c.locations.data() : c.candidates.data();
    const std::ptrdiff_t n_other = cross ? c.nl : c.nc;
    const double cand[2] = {c.candidates[a], c.candidates[a + c.nc]};
    const double loc[2] = {other[b], other[b + n_other]};
    double d;
    reference_cross_2d(&d, cand, loc, 1, 1);
    return d;
}

// Minimum distances that admit all, admit none, or cut exactly through
// the distances of this case.
double pick_min_dist(PointMaker& pick, const NeighbourCase& c)
{
    static const double fixed[] = {0.0, -0.0, -1.0, nan, inf, -inf, 1.0, std::sqrt(2.0),
                                   2.0, 1e-300, 0.75, 3.0};
    const std::ptrdiff_t which = pick.below(20);
    const std::ptrdiff_t n_loc = c.cross_set != 0 ? c.nl : c.nc;
    if (which < 12 || c.nc <= 0 || n_loc <= 0)
        return fixed[which % (sizeof fixed / sizeof fixed[0])];
    const double d = distance_between(c, pick.below(c.nc), pick.below(n_loc));
    if (!std::isfinite(d)) return d;
    if (which < 16) return d;
    return which < 18 ? next_up(d) : next_down(d);
}

// Widths that meet the list edges the code cares about (a single slot,
// the short-list and stack limits) and the candidate count.
std::int32_t pick_k(PointMaker& pick, std::int32_t nc, bool large)
{
    const std::int32_t n = nc > 0 ? nc : 0;
    const std::int32_t fixed[] = {1, 2, 3, 4, 5, 9, 17, 32, 33, 34, 64, 65, 66, 67};
    const std::ptrdiff_t which = pick.below(large ? 20 : 24);
    if (which < 14) return fixed[which];
    if (which < 20) return static_cast<std::int32_t>(pick.between(1, large ? 70 : n + 3));
    const std::int32_t near_n[] = {n - 1, n, n + 1, n + 3};
    const std::int32_t k = near_n[which - 20];
    return k >= 1 ? k : 1;
}

std::int32_t pick_cross_set(PointMaker& pick)
{
    const std::int32_t yes[] = {1, 1, -5, 7, std::numeric_limits<std::int32_t>::min()};
    return yes[pick.below(5)];
}

// Candidates on a circle around the first location, so that many sums of
// squares straddle the same rounded distance; a few sit exactly on the
// centre or on each other.
void make_ring(PointMaker& pick, NeighbourCase& c)
{
    const double cx = static_cast<double>(pick.between(-50, 50)) / 8.0;
    const double cy = static_cast<double>(pick.between(-50, 50)) / 8.0;
    const double r = std::ldexp(1.0 + static_cast<double>(pick.below(1000)) / 1000.0,
                                static_cast<int>(pick.between(-6, 6)));
    auto on_ring = [&](std::vector<double>& p, std::ptrdiff_t n) {
        p.assign(static_cast<std::size_t>(2 * n), 0.0);
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(pick.below(1 << 20)) * 0x1p-20 * 6.283185307179586;
            p[i] = cx + r * std::cos(t);
            p[i + n] = cy + r * std::sin(t);
            const std::ptrdiff_t kind = pick.below(12);
            if (kind == 0) p[i] = cx, p[i + n] = cy;
            if (kind == 1 && i > 0) {
                const std::ptrdiff_t s = pick.below(i);
                p[i] = p[s];
                p[i + n] = p[s + n];
            }
        }
    };
    on_ring(c.candidates, c.nc);
    if (c.cross_set != 0) {
        on_ring(c.locations, c.nl);
        c.locations[0] = cx;
        c.locations[c.nl] = cy;
    } else if (c.nc > 0) {
        c.candidates[0] = cx;
        c.candidates[c.nc] = cy;
    }
    c.min_dist = pick.below(3) == 0 ? 0.0 : (pick.below(2) ? r : next_down(r));
    c.values = "ring";
}

void fill_points(PointMaker& maker, NeighbourCase& c, flavour values)
{
    const std::ptrdiff_t nc = c.nc > 0 ? c.nc : 0;
    c.candidates = maker.points(nc, 2, values);
    if (c.cross_set != 0) {
        const std::ptrdiff_t nl = c.nl > 0 ? c.nl : 0;
        c.locations = maker.points(nl, 2, values);
        if (nc > 0 && nl > 0) maker.share_points(c.candidates, nc, c.locations, nl, 2);
    }
    c.values = flavour_name(values);
}

struct Generated {
    NeighbourCase call;
    NeighbourTables want;
};

std::vector<Generated> generate_cases()
{
    PointMaker pick(0x6e6e0001);
    PointMaker maker(0x6e6e0002);
    std::vector<NeighbourCase> cases;
    std::ptrdiff_t serial = 0;

    auto add = [&](std::int32_t nc, std::int32_t nl, std::int32_t cross_set, bool large) {
        NeighbourCase c;
        c.nc = nc;
        c.nl = nl;
        c.cross_set = cross_set;
        c.k = pick_k(pick, nc, large);
        c.offset = static_cast<std::size_t>(serial % 2);
        const std::ptrdiff_t kind = (serial++) % (flavour_count + 1);
        if (kind == flavour_count && nc > 0 && nl > 0) {
            make_ring(pick, c);
        } else {
            fill_points(maker, c, static_cast<flavour>(kind % flavour_count));
            c.min_dist = pick_min_dist(pick, c);
        }
        cases.push_back(std::move(c));
    };

    for (int round = 0; round < rounds; ++round) {
        // Two sets: every candidate count up to 70 with 1 to 17 locations.
        for (std::int32_t nc = 1; nc <= 70; ++nc)
            add(nc, static_cast<std::int32_t>(pick.between(1, 17)), pick_cross_set(pick), false);
        for (std::int32_t nl = 1; nl <= 17; ++nl)
            add(static_cast<std::int32_t>(pick.between(1, 70)), nl, pick_cross_set(pick), false);
        // Around the chunk edges.
        for (std::int32_t nc : {1023, 1024, 1025, 1026, 2047, 2048, 2049})
            add(nc, static_cast<std::int32_t>(pick.between(1, 17)), pick_cross_set(pick), true);

        // One set: every count up to 70 and a few around the chunk edge.
        for (std::int32_t n = 1; n <= 70; ++n) add(n, n, 0, false);
        if (round < 2)
            for (std::int32_t n : {1023, 1025, 1026}) add(n, n, 0, true);
        // Fewer locations than candidates, and more.
        for (int r = 0; r < 6; ++r) {
            const auto nc = static_cast<std::int32_t>(pick.between(2, 70));
            add(nc, static_cast<std::int32_t>(pick.between(1, nc - 1)), 0, false);
            add(nc, static_cast<std::int32_t>(nc + pick.between(1, 12)), 0, false);
        }
        add(1030, 9, 0, true);
        add(1025, 1040, 0, true);
    }

    // No candidate, no location, no column: in both modes.
    for (std::int32_t cross_set : {1, 0}) {
        for (std::int32_t nc : {0, -3})
            for (std::int32_t nl : {1, 5, 9}) add(nc, nl, cross_set, false);
        for (std::int32_t nl : {0, -2}) add(5, nl, cross_set, false);
    }
    for (std::int32_t k : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        add(6, 4, 1, false);
        cases.back().k = k;
        add(6, 6, 0, false);
        cases.back().k = k;
    }
    // Many slots on many candidates: the long-list moves.
    add(1025, 3, 1, false);
    cases.back().k = 1028;
    add(300, 300, 0, false);
    cases.back().k = 120;

    std::vector<Generated> generated;
    generated.reserve(cases.size());
    for (NeighbourCase& c : cases) {
        NeighbourTables want = reference_tables(c);
        generated.push_back({std::move(c), std::move(want)});
    }
    return generated;
}

// Built once, shared by every path.
const std::vector<Generated>& all_cases()
{
    static const std::vector<Generated> cases = generate_cases();
    return cases;
}

// ---------------------------------------------------------------------------
// Every kernel table with every place for the working lists.

struct SearchPath {
    isa which;
    lists where;
};

void PrintTo(const SearchPath& path, std::ostream* os)
{
    *os << isa_name(path.which) << "/" << lists_name(path.where);
}

class NeighbourSearchTest : public ::testing::TestWithParam<SearchPath> {
protected:
    void SetUp() override
    {
        const SearchPath path = GetParam();
        if (const std::string absent = why_not_runnable(path.which); !absent.empty())
            GTEST_SKIP() << absent;
        table_ = kernels_for(path.which);
        ASSERT_EQ(table_->which, path.which);
        memory_ = memory_for(path.where);
    }

    const kernel_table* table_ = nullptr;
    search_options memory_{};
};

TEST_P(NeighbourSearchTest, MatchesReference)
{
    const auto search = search_with(*table_, memory_);
    for (const Generated& g : all_cases()) ASSERT_TRUE(search_matches(g.call, g.want, search));
}

std::vector<SearchPath> every_search_path()
{
    std::vector<SearchPath> paths;
    for (int k = 0; k < isa_count; ++k)
        for (lists where : {lists::on_stack, lists::on_heap, lists::in_rows})
            paths.push_back({static_cast<isa>(k), where});
    return paths;
}

INSTANTIATE_TEST_SUITE_P(EveryInstructionSet, NeighbourSearchTest,
                         ::testing::ValuesIn(every_search_path()),
                         [](const ::testing::TestParamInfo<SearchPath>& path) {
                             return std::string(isa_name(path.param.which)) + "_" +
                                    lists_name(path.param.where);
                         });

// The entry point, on the same cases: the dispatch and its list memory.
TEST(GetNeighbours2d, MatchesReference)
{
    for (const Generated& g : all_cases())
        ASSERT_TRUE(search_matches(g.call, g.want, getNeighbours_2d));
}

}  // namespace
