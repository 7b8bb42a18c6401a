// The logic behind the parallel entry points, with its choices open so that
// tests can force small tiles, narrow halos and every route, and see which
// one ran. The entry points call these with the default plans.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane::parallel_detail {

// How a neighbour search is shared out; zeros choose automatically.
struct neighbour_plan {
    std::ptrdiff_t tile_locations = 0;  // locations per tile, roughly
    double halo_scale = 1.0;            // times the halo estimated from the density
    bool always_share = false;          // share out calls small enough for one thread
    std::int64_t judge_after_rows = 8192;  // tiles give up if these rows are mostly not proved
};

enum class neighbour_route : int {
    one_call,         // the whole call on the caller's thread, as one library call
    location_chunks,  // chunks of locations, each against every candidate
    spatial_tiles,    // tiles of locations, each against the candidates near it
};

// What a search did: its route and where its rows came from.
struct neighbour_report {
    neighbour_route route = neighbour_route::one_call;
    std::ptrdiff_t tiles = 0;
    std::ptrdiff_t rows_from_tiles = 0;       // proved on the first halo
    std::ptrdiff_t rows_from_wider_halo = 0;  // proved on the second
    std::ptrdiff_t rows_against_all = 0;      // computed against every candidate
    std::ptrdiff_t location_chunks = 0;       // in this many chunks of locations, one a thread at most
    bool tiles_gave_up = false;  // the spread fits no halo: the rows left went against all
    bool tiles_skipped = false;  // samples showed that no box would prove rows: all went against all
    bool fell_back = false;  // memory or a thread failed: redone as one call
    bool stopped = false;    // the stop request was raised: the tables are unfinished
};

// getNeighbours_2d's arguments and results, on up to `threads` threads.
neighbour_report parallel_neighbours(const neighbour_plan& plan, int threads,
                                     double* neighbourIds, double* neighbourDists,
                                     const double* candidates, const double* locations,
                                     std::int32_t nCandidates, std::int32_t nLocations,
                                     double minDist, std::int32_t width, std::int32_t crossSet,
                                     std::int32_t* stop_flag = nullptr);

// How a matrix is shared out: column blocks of about `block_columns`
// columns (0: automatic); `always_share` as above.
struct matrix_plan {
    std::ptrdiff_t block_columns = 0;
    bool always_share = false;
};

// The number of column blocks that ran (1 for one library call), 0 when
// the call fell back to one library call after a failure, or -1 when
// *stop_flag was raised and the matrix is unfinished.
std::ptrdiff_t parallel_dist_matrix(const matrix_plan& plan, int threads, double* dist,
                                    const double* pointsA, const double* pointsB,
                                    std::int32_t nA, std::int32_t nB, std::int32_t dim,
                                    std::int32_t* stop_flag = nullptr);
std::ptrdiff_t parallel_dist_matrix_inner(const matrix_plan& plan, int threads, double* dist,
                                          const double* points, std::int32_t n,
                                          std::int32_t dim, std::int32_t* stop_flag = nullptr);

}  // namespace quorvane::parallel_detail
