// The searches of the parallel neighbour table: a tile of locations against
// the candidates near it, its retries, and rows against every candidate.
// Each settles rows by the rule of settled_rows.h and writes them into the
// caller's tables; the rows it cannot settle it hands back.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "point_grid.h"
#include "thread_team.h"

namespace quorvane::parallel_detail {

// getNeighbours_2d's arguments. `width` is the table's width: the
// location's own number, then width - 1 neighbours.
struct call_args {
    double* ids;
    double* dists;
    const double* candidates;
    const double* locations;
    std::int32_t nc, nl;
    double min_dist;
    std::int32_t width;
    std::int32_t cross;

    std::ptrdiff_t neighbours() const { return static_cast<std::ptrdiff_t>(width) - 1; }
};

void one_library_call(const call_args& a);

// Everything a tile or a chunk reads, shared by all threads and never written.
struct shared_search {
    call_args args;
    const double* location_points;  // the locations, or the candidates within one set
    std::vector<std::int32_t> non_finite_candidates;  // increasing
    box candidate_extent;  // of the finite candidates
    std::ptrdiff_t finite_candidates = 0;
    double even_halo = 0.0;  // for candidates spread evenly over their extent
    const point_grid* candidate_grid = nullptr;
    // Candidates and rows that the tiles have searched so far, and how many
    // they may search before the rows left are better searched against every
    // candidate: where no halo fits the spread, tiles would search far more.
    // Also given up on once the first tiles' rows are mostly not proved on
    // their first halo nor on the boxes their last distances give.
    std::atomic<std::int64_t>* tile_work = nullptr;
    std::int64_t tile_budget = 0;
    std::atomic<std::int64_t>* rows_tried = nullptr;
    std::atomic<std::int64_t>* rows_proved = nullptr;
    std::int64_t judge_after = 8192;
    stop_request stop;

    bool over_budget() const
    {
        if (tile_work == nullptr) return false;
        const std::int64_t tried = rows_tried->load(std::memory_order_relaxed);
        if (tried >= judge_after && 2 * rows_proved->load(std::memory_order_relaxed) < tried) return true;
        return tile_work->load(std::memory_order_relaxed) > tile_budget;
    }
};

// What one thread keeps from one library call to the next: the arrays of
// a local call and the subset of candidates it searches.
struct call_buffers {
    std::vector<double> candidates, locations, ids, dists;
    std::vector<std::int32_t> near, subset;
};

// What a tile settled, on its first halo and on its retries, and the rows
// it left for the search against every candidate.
struct tile_outcome {
    std::ptrdiff_t first = 0, second = 0;
    std::vector<std::int32_t> failed;
};

// The tile's rows (location numbers), searched on a halo `halo_scale` times
// the estimated one, then retried; `buf` is the calling thread's.
void search_tile(const shared_search& s, const std::vector<std::int32_t>& rows, double halo_scale,
                 call_buffers& buf, tile_outcome& out);

// How many chunks search_against_all cuts `rows` rows into on `threads`.
std::ptrdiff_t chunk_count(std::ptrdiff_t rows, int threads);

// `rows` against every candidate, in a chunk a thread. False when a thread
// failed or `s.stop` was raised.
bool search_against_all(const shared_search& s, const std::vector<std::int32_t>& rows, int threads);

}  // namespace quorvane::parallel_detail
