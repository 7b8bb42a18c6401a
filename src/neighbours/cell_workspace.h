// The scratch memory of the cell search: one block of fixed size for a given
// number of slots, whatever the point counts, carved into its arrays.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane::detail {

// Candidates are sorted into cells a chunk at a time: 4096 of them, 80 KiB
// with their numbers, in at most a 16 x 16 grid, about 16 to a cell.
inline constexpr std::ptrdiff_t cell_chunk = 4096;
inline constexpr std::ptrdiff_t cell_grid = 16;
inline constexpr std::ptrdiff_t cell_count = cell_grid * cell_grid;
// Candidates that one location gathers before they are ranked into its list.
inline constexpr std::ptrdiff_t cell_gather_capacity = 512;

// Below this many candidates a call is one chunk or two, and sorting them
// into cells for every block of locations costs more than it saves.
inline constexpr std::ptrdiff_t cell_min_candidates = 2048;

// The locations that share one sorting of each chunk, as many as fit their
// working lists in about 2 MiB, from 8 to 2048.
inline std::ptrdiff_t cell_block_locations(std::ptrdiff_t slots) noexcept
{
    const std::ptrdiff_t fit =
        (std::ptrdiff_t{2} << 20) /
        (slots * static_cast<std::ptrdiff_t>(sizeof(double) + sizeof(std::int32_t)));
    return fit < 8 ? 8 : fit > 2048 ? 2048 : fit;
}

struct cell_workspace {
    double* xy;             // x of the sorted chunk, then its y, cell_chunk apart
    std::int32_t* ids;      // their 1-based numbers
    std::int32_t* cell_of;  // cell of each chunk candidate, in number order
    std::int32_t* start;    // cell_count + 1 offsets into the sorted chunk
    // Bounding boxes of each cell's members, one array per edge, cell_count
    // apart: x min, x max, y min, y max.
    double* box;
    double* list_dists;     // block_locations x slots
    std::int32_t* list_ids;
    double* gathered_squares;  // cell_gather_capacity
    std::int32_t* gathered_ids;
    double* merged_dists;  // slots
    std::int32_t* merged_ids;
    std::ptrdiff_t block_locations;
};

namespace cell_layout {
inline constexpr std::size_t xy = 0;
inline constexpr std::size_t box = xy + 2 * cell_chunk * sizeof(double);
inline constexpr std::size_t ids = box + 4 * cell_count * sizeof(double);
inline constexpr std::size_t cell_of = ids + cell_chunk * sizeof(std::int32_t);
inline constexpr std::size_t start = cell_of + cell_chunk * sizeof(std::int32_t);
inline constexpr std::size_t gathered_squares =
    start + ((cell_count + 1) * sizeof(std::int32_t) + 63) / 64 * 64;
inline constexpr std::size_t gathered_ids = gathered_squares + cell_gather_capacity * sizeof(double);
inline constexpr std::size_t lists = gathered_ids + cell_gather_capacity * sizeof(std::int32_t);
}  // namespace cell_layout

inline std::size_t cell_workspace_bytes(std::ptrdiff_t slots) noexcept
{
    // The lists of a block, then one more list's room for merging.
    const auto entries = static_cast<std::size_t>(slots * (cell_block_locations(slots) + 1));
    return cell_layout::lists + entries * (sizeof(double) + sizeof(std::int32_t));
}

inline cell_workspace carve_cell_workspace(void* base, std::ptrdiff_t slots) noexcept
{
    auto* bytes = static_cast<unsigned char*>(base);
    cell_workspace w{};
    w.block_locations = cell_block_locations(slots);
    w.xy = reinterpret_cast<double*>(bytes + cell_layout::xy);
    w.box = reinterpret_cast<double*>(bytes + cell_layout::box);
    w.ids = reinterpret_cast<std::int32_t*>(bytes + cell_layout::ids);
    w.cell_of = reinterpret_cast<std::int32_t*>(bytes + cell_layout::cell_of);
    w.start = reinterpret_cast<std::int32_t*>(bytes + cell_layout::start);
    w.list_dists = reinterpret_cast<double*>(bytes + cell_layout::lists);
    const auto entries = static_cast<std::size_t>(slots * (w.block_locations + 1));
    w.merged_dists = w.list_dists + slots * w.block_locations;
    w.list_ids = reinterpret_cast<std::int32_t*>(bytes + cell_layout::lists +
                                                 entries * sizeof(double));
    w.merged_ids = w.list_ids + slots * w.block_locations;
    w.gathered_squares = reinterpret_cast<double*>(bytes + cell_layout::gathered_squares);
    w.gathered_ids = reinterpret_cast<std::int32_t*>(bytes + cell_layout::gathered_ids);
    return w;
}

}  // namespace quorvane::detail
