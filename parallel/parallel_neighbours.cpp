// Neighbour tables on several threads, bit for bit those of one
// getNeighbours_2d call: which route a call takes, and the tiles' plan.
//
// Tiles: the finite locations are cut into tiles of about equal counts by
// space (point_grid.h). Each tile searches the candidates inside its
// bounding box widened by a halo, plus every candidate with a non-finite
// coordinate, and keeps the rows that settled_rows.h proves are the whole
// call's; the rows that fail are searched again in wider boxes, and the
// rows that fail again against every candidate (tile_search.h). Rows that
// depend on every candidate (a non-finite location, or any candidate with a
// NaN coordinate) go against every candidate at once; within one set, a
// non-finite point makes the call one library call.
//
// Where no box proves rows (candidates on a few sites, or at one rounded
// distance from every location), the tiles give up, or are not tried where
// samples show it beforehand, and the rows go against every candidate in
// contiguous chunks of locations, one a thread: each chunk's call is the
// library's own search and builds its own index of every candidate.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "parallel_core.h"
#include "point_grid.h"
#include "settled_rows.h"
#include "thread_team.h"
#include "tile_search.h"

namespace quorvane::parallel_detail {

namespace {

std::vector<std::int32_t> all_rows(std::ptrdiff_t n)
{
    std::vector<std::int32_t> rows(static_cast<std::size_t>(n));
    for (std::ptrdiff_t i = 0; i < n; ++i) rows[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(i);
    return rows;
}

// Whether searching `rows` against every candidate in chunks, one a thread,
// pays for the index each chunk builds of every candidate, where one call
// builds one and writes the table in place: by the costs index_pays
// rests on, the index takes about 50 ns a candidate to build and a row
// upwards of 300 ns to search, so the chunks pay once the rows are an
// eighth of the candidates or more; below that they would mostly hold
// copies of one index.
bool chunks_pay(const shared_search& s, std::ptrdiff_t rows)
{
    return 8 * rows >= s.finite_candidates;
}

// Every row against every candidate, in contiguous chunks of locations:
// where tiles cannot prove rows, the rows are still independent.
bool rows_in_chunks(const shared_search& s, const std::vector<std::int32_t>& rows, int threads,
                    neighbour_report& report)
{
    report.route = neighbour_route::location_chunks;
    report.rows_against_all = static_cast<std::ptrdiff_t>(rows.size());
    report.location_chunks = chunk_count(report.rows_against_all, threads);
    return search_against_all(s, rows, threads);
}

struct point_sample {
    std::vector<double> x, y;
};

// Up to `most` finite points of `points`, spread evenly over their numbers.
point_sample sample_finite(const double* points, std::ptrdiff_t n, std::ptrdiff_t most)
{
    point_sample out;
    const std::ptrdiff_t m = std::min(n, most);
    for (std::ptrdiff_t i = 0; i < m; ++i)
        if (const std::ptrdiff_t p = i * n / m; is_finite_point(points[p], points[p + n])) {
            out.x.push_back(points[p]);
            out.y.push_back(points[p + n]);
        }
    return out;
}

// The larger of the sample's interquartile ranges along the two axes: its
// spread, which far outliers do not widen. Sorts the sample's coordinates.
double spread_of(point_sample& s)
{
    auto range = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        const std::size_t m = v.size();
        return v[3 * m / 4] - v[m / 4];
    };
    return std::max(range(s.x), range(s.y));
}

// Whether the candidates leave every box that holds a row's neighbours
// holding most of them, so that tiles would only be given up on, judged on
// samples before any grid is built:
// - the candidates lie on a few places (sites, or a box a few units in the
//   last place wide): a box that takes one in takes a whole share of them;
// - the candidates' spread is a millionth of the locations' or less: most
//   locations see them as one far cluster, which every proving box holds;
// - even the spacing of candidates strung along a line across their spread
//   has a square that overflows: neighbours lie at +inf from one another,
//   and a row of +inf distances is proved by no box.
bool boxes_prove_nothing(const shared_search& s)
{
    const call_args& a = s.args;
    if (s.finite_candidates < 256) return false;
    point_sample candidates = sample_finite(a.candidates, a.nc, 1024);
    if (candidates.x.size() < 256) return false;  // too few finite ones sampled to tell
    std::vector<std::pair<double, double>> places(candidates.x.size());
    for (std::size_t i = 0; i < places.size(); ++i) places[i] = {candidates.x[i], candidates.y[i]};
    std::sort(places.begin(), places.end());
    const auto distinct = std::unique(places.begin(), places.end()) - places.begin();
    if (distinct <= 64) return true;
    const double spread = spread_of(candidates);
    if (a.cross != 0) {
        point_sample locations = sample_finite(a.locations, a.nl, 1024);
        if (locations.x.size() >= 4 && spread <= spread_of(locations) * 0x1p-20) return true;
    }
    const double spacing = spread / (0.5 * static_cast<double>(s.finite_candidates));
    return !(spacing * spacing < plus_infinity);
}

bool run_shared(const neighbour_plan& plan, int threads, const call_args& a, stop_request stop,
                neighbour_report& report)
{
    const std::ptrdiff_t nc = a.nc, nl = a.nl;
    const bool cross = a.cross != 0;
    shared_search s{};
    s.args = a;
    s.stop = stop;
    s.location_points = cross ? a.locations : a.candidates;
    const double* cand = a.candidates;
    const double* loc = a.locations;

    bool nan_candidate = false;
    for (std::ptrdiff_t c = 0; c < nc; ++c) {
        const double x = cand[c], y = cand[c + nc];
        if (is_finite_point(x, y)) {
            ++s.finite_candidates;
            s.candidate_extent.add(x, y);
        } else {
            s.non_finite_candidates.push_back(static_cast<std::int32_t>(c));
            nan_candidate = nan_candidate || has_nan(x, y);
        }
    }
    if (!cross && !s.non_finite_candidates.empty()) {
        // Their rows differ from cross-set rows on the diagonal.
        report.route = neighbour_route::one_call;
        one_library_call(a);
        return true;
    }

    // The rows of non-finite locations, and every row when a candidate has a
    // NaN coordinate, depend on every candidate.
    std::vector<std::int32_t> against_all;
    std::ptrdiff_t tiled = s.finite_candidates;
    box every_finite_point = s.candidate_extent;
    if (cross) {
        tiled = 0;
        for (std::ptrdiff_t b = 0; b < nl; ++b) {
            if (!nan_candidate && is_finite_point(loc[b], loc[b + nl])) {
                ++tiled;
                every_finite_point.add(loc[b], loc[b + nl]);
            } else {
                against_all.push_back(static_cast<std::int32_t>(b));
            }
        }
    }

    // Where the squares of the extent's sides round to zero, so does every
    // distance between finite points (rounded squares only grow with the
    // differences): every row ties at +0.0 over all candidates and no box
    // can prove one, so tiles would only be given up on.
    const double extent_x = every_finite_point.x1 - every_finite_point.x0;
    const double extent_y = every_finite_point.y1 - every_finite_point.y0;
    if (tiled > 0 && plan.tile_locations <= 0 &&
        (extent_x * extent_x + extent_y * extent_y == 0.0 || boxes_prove_nothing(s))) {
        report.tiles_skipped = true;
        if (!chunks_pay(s, nl)) {
            one_library_call(a);
            return true;
        }
        return rows_in_chunks(s, all_rows(nl), threads, report);
    }

    // Tiles of a few thousand locations: each thread's memory stays small
    // and uneven tiles even out, while the halo adds a few per cent.
    const std::ptrdiff_t tile_size =
        plan.tile_locations > 0 ? plan.tile_locations
                                : std::clamp<std::ptrdiff_t>(tiled / (32 * threads), 128, 4096);
    const std::ptrdiff_t tile_count = (tiled + tile_size - 1) / tile_size;
    // Below 32,768 candidates every chunk builds the whole index in about a
    // millisecond or less (on the cell grid), which the tiles' halos and
    // proofs cost more than: within 20,000 points on 4 threads the tiles
    // gave 1.7 times one call, the chunks 3.1.
    const bool few_candidates = plan.tile_locations <= 0 && nc < 32768;
    if (tile_count < 2 || few_candidates || s.finite_candidates == 0)
        return rows_in_chunks(s, all_rows(nl), threads, report);

    report.route = neighbour_route::spatial_tiles;
    auto finite_candidate = [&](std::ptrdiff_t c) { return is_finite_point(cand[c], cand[c + nc]); };
    const point_grid candidate_grid =
        make_grid(cand, nc, finite_candidate, s.finite_candidates, 4, threads, stop);
    s.candidate_grid = &candidate_grid;
    point_grid location_grid;
    if (cross) {
        auto tiled_location = [&](std::ptrdiff_t b) { return is_finite_point(loc[b], loc[b + nl]); };
        location_grid = make_grid(loc, nl, tiled_location, tiled, 4, threads, stop);
    }
    if (stop.raised()) return false;
    const point_grid& tile_grid = cross ? location_grid : candidate_grid;
    const std::vector<cell_rect> tiles = cut_tiles(tile_grid, tile_count);
    report.tiles = static_cast<std::ptrdiff_t>(tiles.size());

    s.even_halo = estimated_halo(s.candidate_extent, s.finite_candidates, a.neighbours());
    std::atomic<std::int64_t> tile_work{0}, rows_tried{0}, rows_proved{0};
    s.tile_work = &tile_work;
    s.rows_tried = &rows_tried;
    s.rows_proved = &rows_proved;
    // Judged on an eighth of the rows at most, so that a spread that fits
    // no halo costs the tiles little before the rest goes against all.
    s.judge_after = std::min<std::int64_t>(plan.judge_after_rows, std::max<std::int64_t>(1024, tiled / 8));
    s.tile_budget = 2 * (static_cast<std::int64_t>(nc) + static_cast<std::int64_t>(nl)) + 65536;
    std::vector<tile_outcome> outcomes(tiles.size());
    std::vector<call_buffers> buffers(static_cast<std::size_t>(team_size(threads, report.tiles)));
    const bool done = run_tasks(threads, report.tiles, [&](std::ptrdiff_t i, int worker) {
        std::vector<std::int32_t> rows;
        tile_rows(tile_grid, tiles[static_cast<std::size_t>(i)], rows);
        search_tile(s, rows, plan.halo_scale, buffers[static_cast<std::size_t>(worker)],
                    outcomes[static_cast<std::size_t>(i)]);
    }, stop);
    if (!done) return false;
    report.tiles_gave_up = s.over_budget();
    buffers.clear();
    for (tile_outcome& out : outcomes) {
        report.rows_from_tiles += out.first;
        report.rows_from_wider_halo += out.second;
        against_all.insert(against_all.end(), out.failed.begin(), out.failed.end());
    }
    report.rows_against_all = static_cast<std::ptrdiff_t>(against_all.size());
    if (report.tiles_gave_up && 2 * report.rows_against_all > nl && !chunks_pay(s, report.rows_against_all)) {
        // Most rows are left: one library call writes every row in place.
        one_library_call(a);
        return true;
    }
    report.location_chunks = chunk_count(report.rows_against_all, threads);
    return search_against_all(s, against_all, threads);
}

}  // namespace

neighbour_report parallel_neighbours(const neighbour_plan& plan, int threads,
                                     double* neighbourIds, double* neighbourDists,
                                     const double* candidates, const double* locations,
                                     std::int32_t nCandidates, std::int32_t nLocations,
                                     double minDist, std::int32_t width, std::int32_t crossSet,
                                     std::int32_t* stop_flag)
{
    const call_args a{neighbourIds, neighbourDists, candidates, locations, nCandidates,
                      nLocations,   minDist,        width,      crossSet};
    neighbour_report report;
    const std::ptrdiff_t nc = nCandidates, nl = nLocations;
    // Calls below about a millisecond of work cost more to share than they save.
    const bool small = !plan.always_share && nc + 6 * nl < 20000;
    const bool within_uneven = crossSet == 0 && nl != nc;
    if (threads <= 1 || nl <= 0 || nc <= 0 || width <= 1 || small || within_uneven) {
        one_library_call(a);
        return report;
    }
    bool done = false;
    try {
        done = run_shared(plan, threads, a, stop_request{stop_flag}, report);
    } catch (const std::bad_alloc&) {
        done = false;
    }
    if (!done && stop_request{stop_flag}.raised()) {
        report.stopped = true;
        return report;
    }
    if (!done) {
        // What memory or threads could not be had, one call does in little.
        report = neighbour_report{};
        report.fell_back = true;
        one_library_call(a);
    }
    return report;
}

}  // namespace quorvane::parallel_detail
