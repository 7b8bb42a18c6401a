// What the search asks of its allocator, and that no answer changes a
// table. The spatial index takes one block, bounded by the candidates, its
// working list and a fixed part; the ordered scan takes none for lists that
// fit its stack allowance, else two (distances, then numbers). Every
// request is failed in turn, alone and with every request after it: the
// tables must still be the reference's, the report must name the path that
// needed less, and every block granted must have gone back.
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
using quorvane::detail::search_options;

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
constexpr bool full_size = true;
#else
constexpr bool full_size = false;
#endif

// The path that the documented order of requests leaves when the books
// fail the requests they do: the index's block first when the route takes
// the index, then the scan's two lists when they do not fit the stack.
neighbour_path path_left(const NeighbourCase& c, const search_options& options,
                         const AllocationBooks& books, std::ptrdiff_t& requests)
{
    requests = 0;
    if (!searches(c)) return neighbour_path::no_scan;
    const bool index = c.nc > 0 && (options.route == neighbour_route::spatial_index ||
                                    options.route == neighbour_route::cell_grid ||
                                    (options.route == neighbour_route::automatic &&
                                     quorvane::detail::index_pays(
                                         c.nc, c.cross_set != 0 ? c.nl : c.nc)));
    if (index && !books.fails(++requests)) return neighbour_path::spatial_index;
    const std::ptrdiff_t slots = c.k - 1;
    if (slots <= options.stack_slots && slots <= quorvane::detail::default_stack_slots)
        return neighbour_path::scan_lists_in_arrays;
    if (books.fails(++requests)) return neighbour_path::scan_lists_in_rows;
    if (books.fails(++requests)) return neighbour_path::scan_lists_in_rows;
    return neighbour_path::scan_lists_in_arrays;
}

::testing::AssertionResult books_balanced(const AllocationBooks& books)
{
    if (!books.live.empty())
        return ::testing::AssertionFailure() << books.live.size() << " block(s) not released";
    if (books.foreign_releases != 0)
        return ::testing::AssertionFailure()
               << books.foreign_releases << " release(s) of a block no request gave";
    return ::testing::AssertionSuccess();
}

std::vector<NeighbourCase> cases()
{
    CaseSource s(0x6e6d656d0001);
    std::vector<NeighbourCase> all;
    const std::vector<std::int32_t> widths =
        full_size ? std::vector<std::int32_t>{2, 9, 65, 66, 130} : std::vector<std::int32_t>{2, 66};
    for (const std::int32_t k : widths)
        for (const std::int32_t nc : {5, 70, 1030}) {
            const Scene scene = make_scene(s);
            NeighbourCase cross = scene_case(s, scene, nc, 13, true);
            cross.k = k;
            all.push_back(cross);
            NeighbourCase within = scene_case(s, scene, nc > 200 ? 150 : nc, nc > 200 ? 150 : nc, false);
            within.k = k;
            all.push_back(within);
        }
    return all;
}

TEST(NeighbourMemory, EveryFailedRequestLeavesTheSameTables)
{
    const std::vector<NeighbourCase> all = cases();
    for (const kernel_table* table : runnable_tables())
        for (const NeighbourCase& c : all) {
            SCOPED_TRACE(describe(c));
            const NeighbourTables want = reference_tables(c);
            for (const neighbour_route route :
                 {neighbour_route::automatic, neighbour_route::spatial_index, neighbour_route::cell_grid,
                  neighbour_route::ordered_scan})
                for (const std::ptrdiff_t stack : {quorvane::detail::default_stack_slots, std::ptrdiff_t{0}}) {
                    const search_options options{route, stack, booked_allocate, booked_release};
                    // None failed: how many requests the call makes.
                    std::ptrdiff_t requests = 0;
                    reset_allocation_books();
                    const neighbour_path full = path_left(c, options, allocation_books(), requests);
                    quorvane::detail::search_report report{};
                    ASSERT_TRUE(forced_search_matches(c, want, *table, options, full, &report));
                    ASSERT_TRUE(books_balanced(allocation_books()));
                    // The index's grid may ask for its trees' block after its own.
                    const std::ptrdiff_t on_demand = report.trees_on_demand ? 1 : 0;
                    ASSERT_EQ(allocation_books().requests, requests + on_demand)
                        << "requests on the path " << path_name(full);
                    for (std::ptrdiff_t n = 1; n <= requests + on_demand; ++n)
                        for (const bool after : {false, true}) {
                            SCOPED_TRACE("request " + std::to_string(n) + " fails" +
                                         (after ? ", and every one after it" : ""));
                            std::ptrdiff_t made = 0;
                            const neighbour_path path =
                                path_left(c, options, reset_allocation_books(n, after), made);
                            quorvane::detail::search_report failed{};
                            ASSERT_TRUE(forced_search_matches(c, want, *table, options, path, &failed));
                            ASSERT_TRUE(books_balanced(allocation_books()));
                            ASSERT_EQ(allocation_books().requests, made + (failed.trees_on_demand ? 1 : 0));
                        }
                }
        }
}

// The index's one block: at most 40 bytes per candidate, 12 per slot of
// its working list and a bounded part (the cross-mode room to order up to
// 65536 locations at a time, alignment, padding), however the candidates
// split into segments between NaN candidates or into non-finite classes.
TEST(NeighbourMemory, IndexBlockIsBoundedByTheCandidates)
{
    CaseSource s(0x6e6d656d0002);
    struct Shape {
        std::int32_t nc, nl, k;
        bool cross;
        std::ptrdiff_t nan_every;  // a NaN candidate every so many; 0: none
    };
    // Enough candidates that the bytes per candidate dominate the bound.
    const std::int32_t many = full_size ? 200000 : 50000;
    const std::vector<Shape> shapes = {
        {1, 1, 2, true, 0},        {64, 3, 2, true, 0},        {5000, 7, 9, true, 0},
        {5000, 7, 9, true, 17},    {5000, 7, 9, true, 2},      {3000, 3000, 9, false, 33},
        {700, 700, 120, false, 5}, {300, 70000, 3, true, 0},   {1100, 5, 1103, true, 0},
        {many, 3, 5, true, 0},     {many, 3, 5, true, 17},
    };
    const kernel_table& table = quorvane::detail::best_kernels();
    for (const Shape& shape : shapes) {
        const Scene scene = make_scene(s);
        NeighbourCase c = scene_case(s, scene, shape.nc, shape.cross ? shape.nl : shape.nc, shape.cross);
        c.k = shape.k;
        if (shape.nan_every > 0)
            for (std::ptrdiff_t i = shape.nan_every - 1; i < c.nc; i += shape.nan_every)
                c.candidates[i] = std::numeric_limits<double>::quiet_NaN();
        SCOPED_TRACE(describe(c));
        reset_allocation_books();
        const search_options options{neighbour_route::spatial_index, quorvane::detail::default_stack_slots,
                                     booked_allocate, booked_release};
        // Compared with the ordered scan: the reference would need the
        // whole matrix of the larger shapes.
        const NeighbourTables want = ordered_scan_tables(table, c);
        ASSERT_TRUE(forced_search_matches(c, want, table, options, neighbour_path::spatial_index));
        const AllocationBooks& books = allocation_books();
        ASSERT_TRUE(books_balanced(books));
        ASSERT_EQ(books.requests, 1);
        const std::size_t bound =
            40 * static_cast<std::size_t>(c.nc) + 12 * static_cast<std::size_t>(c.k - 1) + (1u << 20);
        EXPECT_LE(books.sizes[0], bound) << "bytes for " << c.nc << " candidates";
    }
}

}  // namespace
