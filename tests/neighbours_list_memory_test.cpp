// Where the working lists live must never change a result. Lists longer
// than the stack holds come from the allocator, and when it fails they are
// kept in the output rows themselves: every kernel table is run with an
// allocator that always fails, one that fails on its second block, and a
// counting one, against the default placement and the reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dispatch/kernel_table.h"
#include "distance_test_support.h"
#include "kernel_tables_for_tests.h"
#include "neighbour_test_support.h"
#include "neighbours/neighbour_search.h"

namespace {

using namespace quorvane::testing;
using quorvane::detail::find_neighbours;
using quorvane::detail::kernel_table;
using quorvane::detail::neighbour_route;
using quorvane::detail::search_options;

// The allocators are plain functions, so their books are globals; the test
// runs on one thread.
std::ptrdiff_t blocks_given = 0;
std::ptrdiff_t blocks_live = 0;
std::ptrdiff_t blocks_before_failure = 0;

void* counted_allocate(std::size_t bytes)
{
    if (blocks_given == blocks_before_failure) return nullptr;
    void* block = std::malloc(bytes);
    if (block != nullptr) {
        ++blocks_given;
        ++blocks_live;
    }
    return block;
}

void counted_release(void* block)
{
    if (block != nullptr) --blocks_live;
    std::free(block);
}

void forbidden_release(void*) { ADD_FAILURE() << "released a block that no allocator gave"; }

// Runs the search on guarded outputs and returns its tables.
NeighbourTables tables_of(const NeighbourCase& c, const kernel_table& table,
                          const search_options& memory)
{
    NeighbourTables got;
    got.ids.assign(id_count(c), unwritten);
    got.dists.assign(dist_count(c), unwritten);
    const std::int32_t nc = c.nc, nl = c.nl, k = c.k, cross_set = c.cross_set;
    find_neighbours(table, memory, got.ids.data(), got.dists.data(), c.candidates.data(),
                    c.cross_set != 0 ? c.locations.data() : nullptr, &nc, &nl, &c.min_dist, &k,
                    &cross_set);
    return got;
}

// Long lists beyond the stack's 64 slots, short ones that only a zero
// stack allowance sends to the allocator, and the edges between.
std::vector<NeighbourCase> cases()
{
    PointMaker maker(0x6e6e0101);
    std::vector<NeighbourCase> all;
    // Unoptimised builds, with the sanitizers they carry, take the edges only.
#ifdef NDEBUG
    const std::int32_t widths[] = {2, 5, 33, 64, 65, 66, 101, 300};
#else
    const std::int32_t widths[] = {2, 65, 66, 101};
#endif
    std::size_t serial = 0;
    for (const std::int32_t k : widths)
        for (const flavour values : {flavour::grid, flavour::sprinkled, flavour::uniform}) {
            NeighbourCase cross;
            cross.nc = 1030;
            cross.nl = 13;
            cross.k = k;
            cross.cross_set = 1;
            cross.min_dist = values == flavour::grid ? 1.0 : 0.0;
            cross.offset = serial++ % 2;
            cross.candidates = maker.points(cross.nc, 2, values);
            cross.locations = maker.points(cross.nl, 2, values);
            maker.share_points(cross.candidates, cross.nc, cross.locations, cross.nl, 2);
            cross.values = flavour_name(values);
            all.push_back(cross);

            NeighbourCase within;
            within.nc = 150;
            within.nl = values == flavour::uniform ? 153 : 150;
            within.k = k;
            within.cross_set = 0;
            within.offset = serial++ % 2;
            within.candidates = maker.points(within.nc, 2, values);
            within.values = flavour_name(values);
            all.push_back(within);
        }
    return all;
}

TEST(NeighbourListMemory, EveryPlacementGivesTheSameTables)
{
    const std::vector<NeighbourCase> all = cases();
    for (const kernel_table* table : runnable_tables()) {
        SCOPED_TRACE(table->name);
        for (const NeighbourCase& c : all) {
            const NeighbourTables want = reference_tables(c);
            const std::ptrdiff_t slots = c.k - 1;

            // The default placement, counted: the stack for up to 64 slots.
            blocks_given = blocks_live = 0;
            blocks_before_failure = -1;
            const search_options counted{neighbour_route::automatic, quorvane::detail::default_stack_slots, counted_allocate,
                                      counted_release};
            const NeighbourTables by_default = tables_of(c, *table, counted);
            ASSERT_TRUE(same_tables(c, by_default.ids.data(), by_default.dists.data(), want));
            // Short lists live on the stack; the one block such a call may
            // take is the cell search's bounded scratch, once there are
            // enough candidates for it.
            if (slots <= 64) {
                const int scratch_blocks = quorvane::detail::index_pays(c.nc, c.cross_set != 0 ? c.nl : c.nc) ? 1 : 0;
                EXPECT_EQ(blocks_given, scratch_blocks) << describe(c);
            }
            EXPECT_EQ(blocks_live, 0) << "a block was not released; " << describe(c);

            // No memory at all: the lists live in the output rows.
            ASSERT_TRUE(search_matches(c, by_default,
                                       search_with(*table, {neighbour_route::automatic, 0, no_memory, forbidden_release})))
                << "allocator always fails";
            ASSERT_TRUE(search_matches(
                c, by_default,
                search_with(*table, {neighbour_route::automatic, quorvane::detail::default_stack_slots, no_memory,
                                     forbidden_release})))
                << "allocator always fails, default stack";

            // The first block granted, the second refused: the first must
            // go back, and the lists still end up somewhere.
            blocks_given = blocks_live = 0;
            blocks_before_failure = 1;
            ASSERT_TRUE(search_matches(c, want,
                                       search_with(*table, {neighbour_route::automatic, 0, counted_allocate, counted_release})))
                << "second allocation fails";
            EXPECT_EQ(blocks_live, 0) << "a block was not released; " << describe(c);

            // Heap even for short lists, counted.
            blocks_given = blocks_live = 0;
            blocks_before_failure = -1;
            ASSERT_TRUE(search_matches(c, want,
                                       search_with(*table, {neighbour_route::automatic, 0, counted_allocate, counted_release})))
                << "lists on the heap";
            EXPECT_EQ(blocks_live, 0) << "a block was not released; " << describe(c);
        }
    }
}

}  // namespace
