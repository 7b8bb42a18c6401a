// The scratch memory of the cell search: one block whose size depends on the
// number of slots and, below their caps, on the point counts, carved into
// its arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace quorvane::detail {

// Candidates are sorted into cells a chunk at a time: up to 4096 of them,
// 80 KiB with their numbers, in at most a 16 x 16 grid, about 16 to a cell.
inline constexpr std::ptrdiff_t cell_chunk = 4096;
inline constexpr std::ptrdiff_t cell_grid = 16;
inline constexpr std::ptrdiff_t cell_count = cell_grid * cell_grid;
// Candidates that one location gathers before they are ranked into its list.
inline constexpr std::ptrdiff_t cell_gather_capacity = 512;

// Fewer candidates than this are scanned in order: cells would not pay for
// themselves.
inline constexpr std::ptrdiff_t cell_min_candidates = 128;

// The locations that share one sorting of each chunk: as many as fit their
// working lists in about 2 MiB, from 8 to 2048.
inline std::ptrdiff_t cell_block_cap(std::ptrdiff_t slots) noexcept
{
    const std::ptrdiff_t fit =
        (std::ptrdiff_t{2} << 20) /
        (slots * static_cast<std::ptrdiff_t>(sizeof(double) + sizeof(std::int32_t)));
    return fit < 8 ? 8 : fit > 2048 ? 2048 : fit;
}

// The sizes of one call's workspace: a small call gets a small block, which
// the allocator serves without a system call.
struct cell_shape {
    std::ptrdiff_t chunk;   // candidates sorted at a time
    std::ptrdiff_t block;   // locations scanned together
    std::ptrdiff_t slots;
};

inline cell_shape cell_shape_for(std::ptrdiff_t nc, std::ptrdiff_t nl, bool cross,
                                 std::ptrdiff_t slots) noexcept
{
    // Within-set locations past the last candidate have no point.
    const std::ptrdiff_t located = cross || nl < nc ? nl : nc;
    const std::ptrdiff_t cap = cell_block_cap(slots);
    return {nc < cell_chunk ? nc : cell_chunk, located < 1 ? 1 : located < cap ? located : cap,
            slots};
}

struct cell_workspace {
    std::ptrdiff_t chunk;
    std::ptrdiff_t block_locations;
    double* xy;             // x of the sorted chunk, then its y, `chunk` apart
    // Bounding boxes of each cell's members, one array per edge, cell_count
    // apart: x min, x max, y min, y max.
    double* box;
    double* gathered_squares;  // cell_gather_capacity
    double* list_dists;        // block_locations x slots
    double* merged_dists;      // slots
    std::int32_t* ids;         // the sorted chunk's 1-based numbers
    std::int32_t* cell_of;     // cell of each chunk candidate, in number order
    std::int32_t* start;       // cell_count + 1 offsets into the sorted chunk
    std::int32_t* gathered_ids;
    std::int32_t* list_ids;
    std::int32_t* merged_ids;
};

// Lays the arrays out one after another from `base` (null: only measures)
// and returns the bytes they take.
inline std::size_t lay_out_cell_workspace(unsigned char* base, const cell_shape& s,
                                          cell_workspace& w) noexcept
{
    std::size_t at = 0;
    auto take = [&](auto*& array, std::ptrdiff_t count) {
        using element = std::remove_reference_t<decltype(*array)>;
        at = (at + 63) / 64 * 64;
        array = base != nullptr ? reinterpret_cast<element*>(base + at) : nullptr;
        at += static_cast<std::size_t>(count) * sizeof(element);
    };
    w.chunk = s.chunk;
    w.block_locations = s.block;
    take(w.xy, 2 * s.chunk);
    take(w.box, 4 * cell_count);
    take(w.gathered_squares, cell_gather_capacity);
    take(w.list_dists, s.block * s.slots);
    take(w.merged_dists, s.slots);
    take(w.ids, s.chunk);
    take(w.cell_of, s.chunk);
    take(w.start, cell_count + 1);
    take(w.gathered_ids, cell_gather_capacity);
    take(w.list_ids, s.block * s.slots);
    take(w.merged_ids, s.slots);
    return at;
}

inline std::size_t cell_workspace_bytes(const cell_shape& s) noexcept
{
    cell_workspace unused{};
    return lay_out_cell_workspace(nullptr, s, unused);
}

inline cell_workspace carve_cell_workspace(void* base, const cell_shape& s) noexcept
{
    cell_workspace w{};
    lay_out_cell_workspace(static_cast<unsigned char*>(base), s, w);
    return w;
}

}  // namespace quorvane::detail
