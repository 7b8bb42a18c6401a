// The set of compute kernels that one instruction set provides. Each
// instruction set's translation unit fills one constant table; the entry
// points pick a table per call from the CPU features that the dynamic loader
// has already read, so choosing costs no CPUID instruction and keeps no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/exact_arithmetic.h"

namespace quorvane::detail {

enum class isa : int { portable = 0, sse2 = 1, avx2 = 2, avx512 = 3 };

inline constexpr int isa_count = 4;

// Whether a matrix kernel may write with non-temporal stores. Streaming pays
// off only once the output no longer fits in the caches; below that it costs
// the cache-resident copy that a caller about to read the result wants.
enum class store_mode : int { cached = 0, streaming = 1 };

// The neighbour search's kernels take these, which live with the search.
struct neighbour_query;
struct spatial_index;

struct kernel_table {
    isa which;
    const char* name;

    // dist[i + j*na] = |a_i - b_j|, a and b hold (x..., y...).
    void (*cross_2d)(double* dist, const double* a, const double* b, std::ptrdiff_t na,
                     std::ptrdiff_t nb, store_mode stores);
    // dim >= 1 coordinates per point.
    void (*cross_nd)(double* dist, const double* a, const double* b, std::ptrdiff_t na,
                     std::ptrdiff_t nb, std::ptrdiff_t dim, store_mode stores);
    // Full symmetric matrix of n >= 1 points: upper triangle computed, lower
    // triangle copied, diagonal +0.0.
    void (*inner_2d)(double* dist, const double* p, std::ptrdiff_t n, store_mode stores);
    void (*inner_nd)(double* dist, const double* p, std::ptrdiff_t n, std::ptrdiff_t dim,
                     store_mode stores);
    // Fill every row of the index and distance tables: in candidate order
    // with the insertion rule, or through a spatial index of the candidates.
    // Both return the instruction set they were compiled for.
    isa (*scan_neighbours_2d)(const neighbour_query& query);
    isa (*index_neighbours_2d)(const neighbour_query& query, spatial_index& index);
};

// The table of one instruction set, or nullptr when this build lacks it.
// It does not check that the CPU can run it.
const kernel_table* kernels_for(isa which) noexcept;

// Whether the running CPU and operating system support the instruction set.
bool isa_supported(isa which) noexcept;

// The first table of kernel_priority that the running CPU supports.
const kernel_table& best_kernels() noexcept;

}  // namespace quorvane::detail
