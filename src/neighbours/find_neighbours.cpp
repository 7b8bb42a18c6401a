// Reads the arguments of a neighbour search, settles the cases without a
// search, owns the search's memory (sizing, carving and releasing it) and
// runs the kernel of the path that memory allows.
#include "neighbours/neighbour_search.h"

#include "neighbours/neighbour_query.h"
#include "neighbours/spatial_index.h"

namespace quorvane::detail {

namespace {

// The index: one block for the index and its working list.
bool search_with_index(const kernel_table& kernels, const search_options& options,
                       neighbour_query& query, search_report& report)
{
    const grid_choice grid = options.route == neighbour_route::spatial_index ? grid_choice::never
                             : options.route == neighbour_route::cell_grid   ? grid_choice::always
                                                                             : grid_choice::when_even;
    const index_shape shape =
        measure_index(query.candidates, query.nc, query.locations, query.nl, query.cross,
                      query.slots, grid);
    spatial_index index{};
    const std::size_t bytes = lay_out_index(nullptr, shape, index, query.list_dists, query.list_ids);
    void* block = options.allocate(bytes);
    if (block == nullptr) return false;
    lay_out_index(static_cast<unsigned char*>(block), shape, index, query.list_dists,
                  query.list_ids);
    index.allocate = options.allocate;
    build_index(index, shape, query.candidates, grid);
    report = {neighbour_path::spatial_index, kernels.index_neighbours_2d(query, index),
              index.grid.nx > 0, index.tree_block != nullptr || index.trees_refused};
    if (index.tree_block != nullptr) options.release(index.tree_block);
    options.release(block);
    return true;
}

// The ordered scan: lists on the stack when short, else from the heap, else
// in the output rows.
search_report scan_in_order(const kernel_table& kernels, const search_options& options,
                             neighbour_query& query)
{
    if (query.slots <= options.stack_slots && query.slots <= default_stack_slots) {
        double dists[locations_per_block * default_stack_slots];
        std::int32_t ids[locations_per_block * default_stack_slots];
        query.lists = list_place::arrays;
        query.list_dists = dists;
        query.list_ids = ids;
        return {neighbour_path::scan_lists_in_arrays, kernels.scan_neighbours_2d(query)};
    }
    // Lists for as many locations as a block holds, or the call has.
    const std::ptrdiff_t lists = query.nl < locations_per_block ? query.nl : locations_per_block;
    const auto count = static_cast<std::size_t>(query.slots) * static_cast<std::size_t>(lists);
    void* dists = options.allocate(count * sizeof(double));
    void* ids = dists != nullptr ? options.allocate(count * sizeof(std::int32_t)) : nullptr;
    if (ids == nullptr && dists != nullptr) {
        options.release(dists);
        dists = nullptr;
    }
    query.lists = ids != nullptr ? list_place::arrays : list_place::output_rows;
    query.list_dists = static_cast<double*>(dists);
    query.list_ids = static_cast<std::int32_t*>(ids);
    const isa ran = kernels.scan_neighbours_2d(query);
    if (ids == nullptr) return {neighbour_path::scan_lists_in_rows, ran};
    options.release(ids);
    options.release(dists);
    return {neighbour_path::scan_lists_in_arrays, ran};
}

}  // namespace

search_report find_neighbours(const kernel_table& kernels, const search_options& options,
                              const neighbour_request& request)
{
    const std::ptrdiff_t nl = request.nl;
    if (nl <= 0) return {neighbour_path::no_scan, kernels.which};
    const std::ptrdiff_t width = request.k;
    if (width <= 0) return {neighbour_path::no_scan, kernels.which};
    const std::ptrdiff_t slots = width - 1;
    if (slots == 0) {
        // No neighbour slot: the index table is the locations' own numbers
        // and the distance table has no column to touch.
        for (std::ptrdiff_t b = 0; b < nl; ++b) request.ids[b] = static_cast<double>(b + 1);
        return {neighbour_path::no_scan, kernels.which};
    }

    neighbour_query query{};
    query.ids = request.ids;
    query.dists = request.dists;
    query.candidates = request.candidates;
    query.nc = request.nc > 0 ? request.nc : 0;
    query.locations = request.locations;
    query.nl = nl;
    query.min_dist = request.min_dist;
    query.slots = slots;
    query.cross = request.cross;

    const bool index_wanted =
        query.nc > 0 && (options.route == neighbour_route::spatial_index ||
                         options.route == neighbour_route::cell_grid ||
                         (options.route == neighbour_route::automatic &&
                          index_pays(query.nc, query.cross ? query.nl : query.nc)));
    search_report report{};
    if (index_wanted && search_with_index(kernels, options, query, report)) return report;
    return scan_in_order(kernels, options, query);
}

}  // namespace quorvane::detail
