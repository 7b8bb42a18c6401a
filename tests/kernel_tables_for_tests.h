// What the tests that force a kernel table share: the tables this processor
// can run, why a requested one cannot run, and the neighbour search bound
// to one table and one memory, with the path it reports checked.
// Header-only because it reaches into the library's internal headers, which
// only the test executables (linking the library's objects) can see.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dispatch/kernel_table.h"
#include "neighbour_test_support.h"
#include "neighbours/neighbour_search.h"

namespace quorvane::testing {

// The name each table carries, for the tables that are not built here.
inline const char* isa_name(detail::isa which)
{
    switch (which) {
    case detail::isa::portable:
        return "portable";
    case detail::isa::sse2:
        return "sse2";
    case detail::isa::avx2:
        return "avx2";
    case detail::isa::avx512:
        return "avx512";
    }
    return "?";
}

// Empty when the table of `which` is built and this CPU runs it; otherwise
// what a skipped test should say.
inline std::string why_not_runnable(detail::isa which)
{
    if (detail::kernels_for(which) == nullptr)
        return std::string(isa_name(which)) + " is not built for this processor family";
    if (!detail::isa_supported(which)) return std::string("this CPU cannot run ") + isa_name(which);
    return {};
}

// Narrowest first, so the last is the one the entry points select.
inline std::vector<const detail::kernel_table*> runnable_tables()
{
    std::vector<const detail::kernel_table*> tables;
    for (int k = 0; k < detail::isa_count; ++k) {
        const auto which = static_cast<detail::isa>(k);
        if (why_not_runnable(which).empty()) tables.push_back(detail::kernels_for(which));
    }
    return tables;
}

// An allocator that always fails: the working lists must then live in the
// output rows.
inline void* no_memory(std::size_t) { return nullptr; }

inline const char* path_name(detail::neighbour_path path)
{
    switch (path) {
    case detail::neighbour_path::no_scan:
        return "no scan";
    case detail::neighbour_path::spatial_index:
        return "spatial index";
    case detail::neighbour_path::scan_lists_in_arrays:
        return "ordered scan, lists in arrays";
    case detail::neighbour_path::scan_lists_in_rows:
        return "ordered scan, lists in rows";
    }
    return "?";
}

// The request for case `c` with its inputs and outputs at these addresses.
inline detail::neighbour_request request_for(const NeighbourCase& c, const GuardedArrays& at)
{
    return {at.ids,   at.dists, at.candidates, at.locations, c.nc,
            c.nl,     c.min_dist, c.k,         c.cross_set != 0};
}

// The request for case `c` on its own arrays and the given outputs.
inline detail::neighbour_request request_for(const NeighbourCase& c, NeighbourTables& out)
{
    return request_for(c, {out.ids.data(), out.dists.data(), c.candidates.data(),
                           c.cross_set != 0 ? c.locations.data() : nullptr});
}

// Whether the candidates of `c` can go on the spatial index's cell grid:
// there are some, and every one is finite.
inline bool grid_takes(const NeighbourCase& c)
{
    if (c.nc <= 0) return false;
    for (std::ptrdiff_t j = 0; j < 2 * static_cast<std::ptrdiff_t>(c.nc); ++j)
        if (!(c.candidates[j] - c.candidates[j] == 0.0)) return false;
    return true;
}

// Which index a forced route must have searched, when it took the index:
// its tree, its grid, or either (the automatic choice).
enum class index_kind { tree, grid, either };

inline index_kind index_kind_for(const NeighbourCase& c, detail::neighbour_route route)
{
    if (route == detail::neighbour_route::cell_grid)
        return grid_takes(c) ? index_kind::grid : index_kind::tree;
    if (route == detail::neighbour_route::spatial_index) return index_kind::tree;
    return index_kind::either;
}

// One forced search against `want`: the tables, and that the path `path`
// ran, on a kernel compiled for the table's own instruction set.
inline ::testing::AssertionResult forced_search_matches(const NeighbourCase& c,
                                                        const NeighbourTables& want,
                                                        const detail::kernel_table& table,
                                                        const detail::search_options& memory,
                                                        detail::neighbour_path path,
                                                        detail::search_report* seen = nullptr)
{
    detail::search_report local{};
    detail::search_report& report = seen != nullptr ? *seen : local;
    const auto search = [&](const GuardedArrays& at) {
        report = detail::find_neighbours(table, memory, request_for(c, at));
    };
    if (auto same = search_matches(c, want, search); !same)
        return same << " [" << table.name << ", " << path_name(path) << "]";
    if (report.path != path)
        return ::testing::AssertionFailure()
               << table.name << ": took the path \"" << path_name(report.path) << "\", not \""
               << path_name(path) << "\" (" << describe(c) << ")";
    const index_kind kind = index_kind_for(c, memory.route);
    if (report.path == detail::neighbour_path::spatial_index && kind != index_kind::either &&
        report.on_grid != (kind == index_kind::grid))
        return ::testing::AssertionFailure()
               << table.name << ": searched the index's " << (report.on_grid ? "grid" : "tree")
               << ", not its " << (kind == index_kind::grid ? "grid" : "tree") << " ("
               << describe(c) << ")";
    if (report.kernel != table.which)
        return ::testing::AssertionFailure()
               << table.name << ": the " << path_name(path) << " ran a kernel for "
               << isa_name(report.kernel) << " (" << describe(c) << ")";
    return ::testing::AssertionSuccess();
}

// The heap, with the entry point's stack allowance, and a forced route.
inline detail::search_options heap_route(detail::neighbour_route route)
{
    return {route, detail::default_stack_slots, std::malloc, std::free};
}

// The tables of the ordered scan of `table`, for cases too large for the
// literal reference's whole matrix: the scan is checked against the
// reference on every kind of case, and needs no more memory than the
// tables.
inline NeighbourTables ordered_scan_tables(const detail::kernel_table& table,
                                           const NeighbourCase& c)
{
    NeighbourTables got;
    got.ids.assign(id_count(c), unwritten);
    got.dists.assign(dist_count(c), unwritten);
    detail::find_neighbours(table, heap_route(detail::neighbour_route::ordered_scan),
                            request_for(c, got));
    return got;
}

// Whether a call of this shape has anything to search: a location and a
// slot.
inline bool searches(const NeighbourCase& c) { return c.nl > 0 && c.k > 1; }

// The path a successful allocator gives for a forced route.
inline detail::neighbour_path path_with_memory(const NeighbourCase& c, detail::neighbour_route route)
{
    if (!searches(c)) return detail::neighbour_path::no_scan;
    if ((route == detail::neighbour_route::spatial_index ||
         route == detail::neighbour_route::cell_grid) &&
        c.nc > 0)
        return detail::neighbour_path::spatial_index;
    return detail::neighbour_path::scan_lists_in_arrays;
}

}  // namespace quorvane::testing
