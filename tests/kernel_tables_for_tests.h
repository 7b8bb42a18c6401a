// What the tests that force a kernel table share: the tables this processor
// can run, why a requested one cannot run, and the neighbour search bound
// to one table and one place for its working lists. Header-only because it
// reaches into the library's internal headers, which only the test
// executables (linking the library's objects) can see.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dispatch/kernel_table.h"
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

// The search of one table with one list memory, in the entry point's
// signature, for search_matches.
inline auto search_with(const detail::kernel_table& table, const detail::search_options& memory)
{
    return [&table, memory](double* ids, double* dists, const double* candidates,
                            const double* locations, const std::int32_t* nc,
                            const std::int32_t* nl, const double* min_dist, const std::int32_t* k,
                            const std::int32_t* cross_set) {
        detail::find_neighbours(table, memory, ids, dists, candidates, locations, nc, nl,
                                min_dist, k, cross_set);
    };
}

}  // namespace quorvane::testing
