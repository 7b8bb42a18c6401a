// getNeighbours_2d, and the search of every kernel table this CPU runs on
// each route (automatic, the spatial index, the ordered scan) with the
// memory the input picks, against the literal reference, bit for bit; each
// forced search must also report the path its memory allows.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "neighbours/neighbour_search.h"
#include "quorvane.h"
#include "reference_distance.h"
#include "reference_neighbours.h"

namespace {

using namespace quorvane::fuzzing;
using quorvane::detail::neighbour_path;
using quorvane::detail::neighbour_route;

// Enough candidates for index trees five levels deep, split by NaN
// candidates into segments of every depth; more would only slow the
// slowest inputs (13 searches each) and reach no deeper tree. The blocks of the cross-mode location ordering
// (65536 locations) are the large-count tests' to reach.
constexpr std::int32_t max_count = 300;
// Past the 32 slots that fit on the stack, so that working lists also come
// from the allocator and, when it fails, from the output rows.
constexpr int max_k = 70;

// Besides 0 and 1, non-zero values that a host may pass for "true".
constexpr std::int32_t cross_values[8] = {
    1, 1, -1, 2, 256, 65536, std::numeric_limits<std::int32_t>::min(),
    std::numeric_limits<std::int32_t>::max()};

enum class memory_kind : int { plenty = 0, none = 1, first_fails = 2, second_fails = 3 };

const char* memory_name(memory_kind kind)
{
    switch (kind) {
    case memory_kind::plenty: return "malloc";
    case memory_kind::none: return "no memory";
    case memory_kind::first_fails: return "first request fails";
    case memory_kind::second_fails: return "second request fails";
    }
    return "?";
}

// The allocator of the forced searches. Global because the search's memory
// hook takes plain functions; libFuzzer runs one input at a time.
struct Books {
    memory_kind kind = memory_kind::plenty;
    int requests = 0;
    int live = 0;
} books;

// A failing first request takes the index's block, or the ordered scan's
// first list when no index is wanted; a failing second one the scan's
// second list, after its first was granted.
bool granted(memory_kind kind, int request)
{
    switch (kind) {
    case memory_kind::plenty: return true;
    case memory_kind::none: return false;
    case memory_kind::first_fails: return request != 1;
    case memory_kind::second_fails: return request != 2;
    }
    return true;
}

void* booked_allocate(std::size_t bytes)
{
    if (!granted(books.kind, ++books.requests)) return nullptr;
    void* block = std::malloc(bytes);
    if (block != nullptr) ++books.live;
    return block;
}

void booked_release(void* block)
{
    --books.live;
    std::free(block);
}

const char* path_name(neighbour_path path)
{
    switch (path) {
    case neighbour_path::no_scan: return "no scan";
    case neighbour_path::spatial_index: return "spatial index";
    case neighbour_path::scan_lists_in_arrays: return "ordered scan, lists in arrays";
    case neighbour_path::scan_lists_in_rows: return "ordered scan, lists in rows";
    }
    return "?";
}

const char* route_name(neighbour_route route)
{
    switch (route) {
    case neighbour_route::automatic: return "automatic";
    case neighbour_route::spatial_index: return "spatial index";
    case neighbour_route::ordered_scan: return "ordered scan";
    case neighbour_route::cell_grid: return "cell grid";
    }
    return "?";
}

struct Case {
    std::int32_t nc = 0, nl = 0, k = 0, cross_set = 0;
    double min_dist = 0.0;
    memory_kind memory = memory_kind::plenty;
    std::ptrdiff_t stack_slots = 0;
    std::uint8_t layout = 0;
};

// The path that a search of `route` must take with this memory: the index
// whenever it is wanted and its block granted; else the ordered scan, its
// lists on the stack when short, else in two granted blocks, else in the
// rows.
neighbour_path expected_path(const Case& c, neighbour_route route)
{
    if (c.nl <= 0 || c.k <= 1) return neighbour_path::no_scan;
    const std::ptrdiff_t nc = c.nc > 0 ? c.nc : 0;
    const bool cross = c.cross_set != 0;
    const bool index_wanted =
        nc > 0 && (route == neighbour_route::spatial_index || route == neighbour_route::cell_grid ||
                   (route == neighbour_route::automatic &&
                    quorvane::detail::index_pays(nc, cross ? c.nl : nc)));
    int requests = 0;
    if (index_wanted && granted(c.memory, ++requests)) return neighbour_path::spatial_index;
    const std::ptrdiff_t slots = c.k - 1;
    if (slots <= c.stack_slots && slots <= quorvane::detail::default_stack_slots)
        return neighbour_path::scan_lists_in_arrays;
    if (granted(c.memory, ++requests) && granted(c.memory, ++requests))
        return neighbour_path::scan_lists_in_arrays;
    return neighbour_path::scan_lists_in_rows;
}

// minDist: a coordinate token, or a distance that occurs between a
// candidate and a location, or one ulp below or above it, where "admitted
// unless minDist > d" is decided by the last bit.
struct MinDistChoice {
    int kind = 0;
    double token = 0.0;
    std::uint16_t candidate = 0, location = 0;
};

MinDistChoice read_min_dist(ByteReader& in)
{
    MinDistChoice choice;
    choice.kind = in.u8() & 3;
    if (choice.kind == 0) {
        choice.token = in.coordinate(0.0);
    } else {
        choice.candidate = in.u16();
        choice.location = in.u16();
    }
    return choice;
}

double min_dist_of(const MinDistChoice& choice, const Case& c, const std::vector<double>& candidates,
                   const std::vector<double>& locations)
{
    if (choice.kind == 0) return choice.token;
    const bool cross = c.cross_set != 0;
    if (c.nc <= 0 || (cross && c.nl <= 0)) return 0.0;
    const std::ptrdiff_t nc = c.nc;
    const std::ptrdiff_t a = choice.candidate % nc;
    const std::vector<double>& from = cross ? locations : candidates;
    const std::ptrdiff_t nf = cross ? c.nl : c.nc;
    const std::ptrdiff_t b = choice.location % nf;
    const double ab[2] = {candidates[static_cast<std::size_t>(a)],
                          candidates[static_cast<std::size_t>(a + nc)]};
    const double bb[2] = {from[static_cast<std::size_t>(b)],
                          from[static_cast<std::size_t>(b + nf)]};
    double d = 0.0;
    quorvane::testing::reference_cross_2d(&d, ab, bb, 1, 1);
    if (choice.kind == 2) return std::nextafter(d, -std::numeric_limits<double>::infinity());
    if (choice.kind == 3) return std::nextafter(d, std::numeric_limits<double>::infinity());
    return d;
}

std::string describe(const Case& c)
{
    return "nC=" + std::to_string(c.nc) + " nL=" + std::to_string(c.nl) +
           " k=" + std::to_string(c.k) + " minDist=" + describe_double(c.min_dist) +
           " crossSet=" + std::to_string(c.cross_set) + " memory=" + memory_name(c.memory) +
           " stack slots=" + std::to_string(c.stack_slots) + " layout=" + std::to_string(c.layout);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    Case c;
    c.layout = in.u8();
    c.nc = in.count(max_count);
    c.nl = in.count(max_count);
    c.k = in.u8() % (max_k + 2) - 1;
    const std::uint8_t cross_choice = in.u8();
    c.cross_set = (cross_choice & 1) == 0 ? 0 : cross_values[cross_choice >> 1 & 7];
    const std::uint8_t memory_choice = in.u8();
    c.memory = static_cast<memory_kind>(memory_choice & 3);
    c.stack_slots = memory_choice >> 2;
    const MinDistChoice min_dist_choice = read_min_dist(in);

    const bool cross = c.cross_set != 0;
    const std::ptrdiff_t nc = c.nc > 0 ? c.nc : 0, nl = c.nl > 0 ? c.nl : 0;
    std::vector<double> stream;
    const std::vector<double> candidates = in.points(stream, nc, 2);
    const std::vector<double> locations = cross ? in.points(stream, nl, 2) : std::vector<double>{};
    c.min_dist = min_dist_of(min_dist_choice, c, candidates, locations);

    const std::size_t id_count = nl > 0 && c.k > 0 ? static_cast<std::size_t>(nl * c.k) : 0;
    const std::size_t dist_count = nl > 0 && c.k > 1 ? static_cast<std::size_t>(nl * (c.k - 1)) : 0;
    std::vector<double> want_ids(id_count), want_dists(dist_count);
    quorvane::testing::reference_neighbours(want_ids.data(), want_dists.data(), candidates.data(),
                                            locations.data(), c.nc, c.nl, c.min_dist, c.k, cross);
    // The reference keeps whatever NaN its arithmetic gives; the table
    // holds only the quiet one.
    for (double& d : want_dists)
        if (std::isnan(d)) d = std::bit_cast<double>(std::uint64_t{0x7ff8000000000000});

    const FencedInput fenced_candidates(candidates, input_placement(c.layout));
    const FencedInput fenced_locations(locations, input_placement(c.layout));
    FencedArray ids(id_count, output_placement(c.layout));
    FencedArray dists(dist_count, output_placement(c.layout));
    // Within one set the locations are never read, and with k == 1 the
    // distance table is never touched: both may be null.
    const double* locations_arg = cross ? fenced_locations.data() : nullptr;
    double* dists_arg = c.k == 1 ? nullptr : dists.data();
    const auto describe_case = [&](std::ptrdiff_t at) {
        std::string text = describe(c);
        if (at >= 0 && nl > 0) {
            const std::ptrdiff_t row = at % nl;
            text += " location " + std::to_string(row + 1) + " at " +
                    describe_point(cross ? locations : candidates, cross ? nl : nc, 2, row);
        }
        return text;
    };
    const auto check = [&](const std::string& what) {
        check_output(what + ", index table", ids, want_ids, nl, describe_case);
        check_output(what + ", distance table", dists, want_dists, nl, describe_case);
    };

    ids.mark_unwritten();
    dists.mark_unwritten();
    getNeighbours_2d(ids.data(), dists_arg, fenced_candidates.data(), locations_arg, &c.nc, &c.nl,
                     &c.min_dist, &c.k, &c.cross_set);
    check("getNeighbours_2d");

    static const std::vector<const quorvane::detail::kernel_table*> tables = runnable_tables();
    for (const quorvane::detail::kernel_table* table : tables)
        for (const neighbour_route route : {neighbour_route::automatic, neighbour_route::spatial_index,
                                            neighbour_route::cell_grid, neighbour_route::ordered_scan}) {
            const std::string what = std::string(table->name) + ", route " + route_name(route);
            const quorvane::detail::search_options options{route, c.stack_slots, booked_allocate,
                                                           booked_release};
            books = {c.memory, 0, 0};
            ids.mark_unwritten();
            dists.mark_unwritten();
            const quorvane::detail::search_report report = quorvane::detail::find_neighbours(
                *table, options,
                {ids.data(), dists_arg, fenced_candidates.data(), locations_arg, c.nc, c.nl,
                 c.min_dist, c.k, c.cross_set != 0});
            check(what);
            if (const neighbour_path path = expected_path(c, route); report.path != path)
                fail(what + ": took the path \"" + path_name(report.path) + "\", not \"" +
                     path_name(path) + "\"; " + describe(c));
            if (report.path == neighbour_path::spatial_index) {
                // The grid takes every set of finite candidates when forced,
                // and only the tree runs when that is forced.
                bool all_finite = true;
                for (std::ptrdiff_t j = 0; j < 2 * static_cast<std::ptrdiff_t>(c.nc); ++j)
                    all_finite &= fenced_candidates.data()[j] - fenced_candidates.data()[j] == 0.0;
                if ((route == neighbour_route::cell_grid && report.on_grid != all_finite) ||
                    (route == neighbour_route::spatial_index && report.on_grid))
                    fail(what + ": searched the index's " + (report.on_grid ? "grid" : "tree") +
                         "; " + describe(c));
            }
            if (report.kernel != table->which)
                fail(what + ": ran a kernel of another instruction set; " + describe(c));
            if (books.live != 0)
                fail(what + ": " + std::to_string(books.live) + " blocks not released; " +
                     describe(c));
        }
    return 0;
}
