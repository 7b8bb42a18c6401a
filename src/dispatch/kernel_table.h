// The set of compute kernels that one instruction set provides. Each
// instruction set's translation unit fills one constant table; the entry
// points pick a table per call from the CPU features that the dynamic loader
// has already read, so choosing costs no CPUID instruction and keeps no state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane::detail {

enum class isa : int { portable = 0, sse2 = 1, avx2 = 2, avx512 = 3 };

inline constexpr int isa_count = 4;

// Whether a matrix kernel may write with non-temporal stores. Streaming pays
// off only once the output no longer fits in the caches; below that it costs
// the cache-resident copy that a caller about to read the result wants.
enum class store_mode : int { cached = 0, streaming = 1 };

// The neighbour search works on this many locations at once; a working list
// in arrays holds this many lists of `slots` entries each.
inline constexpr std::ptrdiff_t locations_per_block = 8;

// One call of the nearest-neighbour search, as the entry point resolved it.
struct neighbour_query {
    double* ids;    // nl rows, slots + 1 columns
    double* dists;  // nl rows, slots columns
    const double* candidates;  // nc points in the plane
    std::ptrdiff_t nc;         // may be <= 0: no candidate at all
    const double* locations;   // nl points; read only when `cross`
    std::ptrdiff_t nl;         // >= 1
    double min_dist;
    std::ptrdiff_t slots;  // >= 1
    bool cross;
    // Working lists, locations_per_block x `slots` entries, or null: the
    // lists then live in the locations' own output rows, which need no
    // memory of their own.
    double* list_dists;
    std::int32_t* list_ids;
    // Scratch of cell_workspace_bytes(slots) for the cell search, or null.
    void* cell_scratch;
};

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
    // Fills every row of the index and distance tables.
    void (*neighbours_2d)(const neighbour_query& query);
};

// The table of one instruction set, or nullptr when this build lacks it.
// It does not check that the CPU can run it.
const kernel_table* kernels_for(isa which) noexcept;

// Whether the running CPU and operating system support the instruction set.
bool isa_supported(isa which) noexcept;

// The widest table that the running CPU supports.
const kernel_table& best_kernels() noexcept;

}  // namespace quorvane::detail
