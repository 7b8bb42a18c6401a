#include "tile_search.h"

#include <algorithm>
#include <limits>

#include "quorvane.h"
#include "settled_rows.h"

namespace quorvane::parallel_detail {

void one_library_call(const call_args& a)
{
    getNeighbours_2d(a.ids, a.dists, a.candidates, a.locations, &a.nc, &a.nl, &a.min_dist,
                     &a.width, &a.cross);
}

namespace {

// Rows that a search could not settle, with their last distances (+inf for
// a row that is not full).
struct failed_rows {
    std::vector<std::int32_t> rows;
    std::vector<double> last;
};

// Searches `rows` (location numbers) against the candidates `subset`
// (increasing, or null for every candidate) and copies each row that
// `keep(local row, last distance, full)` accepts into the caller's tables;
// the others go to `rejected`.
template <class Keep>
void search_rows(const shared_search& s, const std::vector<std::int32_t>& rows,
                 const std::vector<std::int32_t>* subset, call_buffers& buf, Keep&& keep,
                 std::vector<std::int32_t>* rejected)
{
    const call_args& a = s.args;
    const std::ptrdiff_t t = static_cast<std::ptrdiff_t>(rows.size());
    if (t == 0) return;
    const std::ptrdiff_t nl = a.nl, nc_all = a.nc, slots = a.neighbours();
    const double* cands = a.candidates;
    std::ptrdiff_t m = nc_all;
    if (subset != nullptr) {
        m = static_cast<std::ptrdiff_t>(subset->size());
        buf.candidates.resize(static_cast<std::size_t>(2 * m));
        for (std::ptrdiff_t j = 0; j < m; ++j) {
            const std::ptrdiff_t c = (*subset)[static_cast<std::size_t>(j)];
            buf.candidates[static_cast<std::size_t>(j)] = a.candidates[c];
            buf.candidates[static_cast<std::size_t>(j + m)] = a.candidates[c + nc_all];
        }
        cands = buf.candidates.data();
    }
    const double* lp = s.location_points;
    buf.locations.resize(static_cast<std::size_t>(2 * t));
    for (std::ptrdiff_t r = 0; r < t; ++r) {
        const std::ptrdiff_t g = rows[static_cast<std::size_t>(r)];
        buf.locations[static_cast<std::size_t>(r)] = lp[g];
        buf.locations[static_cast<std::size_t>(r + t)] = lp[g + nl];
    }
    buf.ids.resize(static_cast<std::size_t>(t * (slots + 1)));
    buf.dists.resize(static_cast<std::size_t>(t * slots));
    const std::int32_t m32 = static_cast<std::int32_t>(m), t32 = static_cast<std::int32_t>(t);
    const std::int32_t cross = 1;
    getNeighbours_2d(buf.ids.data(), buf.dists.data(), cands, buf.locations.data(), &m32, &t32,
                     &a.min_dist, &a.width, &cross);
    for (std::ptrdiff_t r = 0; r < t; ++r) {
        const std::ptrdiff_t g = rows[static_cast<std::size_t>(r)];
        const double last = buf.dists[static_cast<std::size_t>(r + (slots - 1) * t)];
        const bool full = buf.ids[static_cast<std::size_t>(r + slots * t)] >= 0.0;
        if (!keep(r, last, full)) {
            rejected->push_back(static_cast<std::int32_t>(g));
            continue;
        }
        a.ids[g] = static_cast<double>(g + 1);
        for (std::ptrdiff_t q = 0; q < slots; ++q) {
            const double local = buf.ids[static_cast<std::size_t>(r + (q + 1) * t)];
            double id = local;
            if (subset != nullptr && local >= 0.0)
                id = static_cast<double>((*subset)[static_cast<std::size_t>(local) - 1]) + 1.0;
            a.ids[g + (q + 1) * nl] = id;
            a.dists[g + q * nl] = buf.dists[static_cast<std::size_t>(r + q * t)];
        }
    }
}

// Searches `rows` against the candidates inside `b` (and every non-finite
// one) and keeps the rows settled_rows.h settles; the others go to
// `failed`. Returns how many rows were kept. A box holding more than
// `most` candidates is not searched: all its rows fail.
std::ptrdiff_t search_in_box(const shared_search& s, const std::vector<std::int32_t>& rows,
                             const box& b, call_buffers& buf, failed_rows& failed,
                             std::ptrdiff_t most = std::numeric_limits<std::ptrdiff_t>::max())
{
    const double* lp = s.location_points;
    const std::ptrdiff_t nl = s.args.nl;
    if (most < std::numeric_limits<std::ptrdiff_t>::max() &&
        count_in_box(*s.candidate_grid, s.args.candidates, s.args.nc, b) > most) {
        // More candidates than these rows should need: left to the search
        // against every candidate.
        failed.rows.insert(failed.rows.end(), rows.begin(), rows.end());
        failed.last.insert(failed.last.end(), rows.size(), plus_infinity);
        return 0;
    }
    points_in_box(*s.candidate_grid, s.args.candidates, s.args.nc, b, buf.near);
    buf.subset.resize(buf.near.size() + s.non_finite_candidates.size());
    std::merge(buf.near.begin(), buf.near.end(), s.non_finite_candidates.begin(),
               s.non_finite_candidates.end(), buf.subset.begin());
    const bool every_candidate = static_cast<std::ptrdiff_t>(buf.subset.size()) == s.args.nc;
    if (s.tile_work != nullptr)
        s.tile_work->fetch_add(static_cast<std::int64_t>(buf.subset.size() + rows.size()),
                               std::memory_order_relaxed);
    const std::size_t failed_before = failed.rows.size();
    search_rows(
        s, rows, every_candidate ? nullptr : &buf.subset, buf,
        [&](std::ptrdiff_t r, double last, bool full) {
            if (every_candidate) return true;
            const std::ptrdiff_t g = rows[static_cast<std::size_t>(r)];
            if (row_is_settled(full, last, b, lp[g], lp[g + nl])) return true;
            failed.last.push_back(full ? last : plus_infinity);
            return false;
        },
        &failed.rows);
    return static_cast<std::ptrdiff_t>(rows.size() - (failed.rows.size() - failed_before));
}

// Searches `rows` against the candidates near them. The halo follows the
// candidates' density inside the rows' own box, so that clusters and far
// outliers elsewhere do not widen it; `widen` scales it. Where the density
// misleads (magnitudes over many decades), a halo that would take in far
// more candidates than the box holds is quartered until it does not.
std::ptrdiff_t search_near(const shared_search& s, const std::vector<std::int32_t>& rows,
                           double widen, call_buffers& buf, failed_rows& failed)
{
    const double* lp = s.location_points;
    const std::ptrdiff_t nl = s.args.nl;
    box tile;
    for (const std::int32_t g : rows) tile.add(lp[g], lp[g + nl]);
    const point_grid& grid = *s.candidate_grid;
    const std::ptrdiff_t inside = count_in_box(grid, s.args.candidates, s.args.nc, tile);
    double halo = estimated_halo(tile, inside, s.args.neighbours());
    if (!(halo > 0.0)) halo = s.even_halo;
    if (s.args.min_dist > 0.0) halo += s.args.min_dist;
    halo *= widen;
    const std::ptrdiff_t enough = 2 * inside + 16 * s.args.neighbours() + 64;
    box b = widened(tile, halo, s.candidate_extent);
    for (int halving = 0; halving < 4 && halo > 0.0 &&
                          count_in_box(grid, s.args.candidates, s.args.nc, b) > enough;
         ++halving) {
        halo *= 0.25;
        b = widened(tile, halving == 3 ? 0.0 : halo, s.candidate_extent);
    }
    return search_in_box(s, rows, b, buf, failed);
}

// Four times the median of the finite last distances of `failed`, or -1
// when there is none: the rows within it are searched again together.
double batch_limit(const failed_rows& failed)
{
    std::vector<double> finite;
    for (const double last : failed.last)
        if (last < plus_infinity) finite.push_back(last);
    if (finite.empty()) return -1.0;
    const auto middle = finite.begin() + static_cast<std::ptrdiff_t>(finite.size() / 2);
    std::nth_element(finite.begin(), middle, finite.end());
    return 4.0 * *middle;
}

// The full rows within `limit` searched together, in their box widened by
// reach_factor times the largest of their last distances, when that box
// does not hold far more candidates than the rows need (rows spread over a
// cluster's edge). Returns whether it was searched.
bool search_batch(const shared_search& s, const failed_rows& failed, double limit, call_buffers& buf,
                  failed_rows& again, std::ptrdiff_t& settled)
{
    std::vector<std::int32_t> batch;
    box batch_box;
    double batch_last = 0.0;
    for (std::size_t f = 0; f < failed.rows.size(); ++f) {
        const std::int32_t g = failed.rows[f];
        const double last = failed.last[f];
        if (last < plus_infinity && last <= limit) {
            batch.push_back(g);
            batch_box.add(s.location_points[g], s.location_points[g + s.args.nl]);
            batch_last = std::max(batch_last, last);
        }
    }
    if (batch.empty()) return false;
    const box around = widened(batch_box, reach_factor * batch_last, s.candidate_extent);
    const std::ptrdiff_t most = 4 * static_cast<std::ptrdiff_t>(batch.size()) + 64 * s.args.neighbours() + 1024;
    if (count_in_box(*s.candidate_grid, s.args.candidates, s.args.nc, around) > most) return false;
    settled += search_in_box(s, batch, around, buf, again);
    return true;
}

// The full rows that no batch took, each around itself. Searches row by
// row cost a library call each: when they are more than a sixteenth of the
// tile's rows, they all go against every candidate instead.
std::ptrdiff_t search_singles(const shared_search& s, std::size_t tile_rows, const failed_rows& failed,
                              double batched_below, call_buffers& buf, failed_rows& again)
{
    auto single = [&](std::size_t f) {
        return failed.last[f] < plus_infinity && !(failed.last[f] <= batched_below);
    };
    std::ptrdiff_t singles = 0;
    for (std::size_t f = 0; f < failed.rows.size(); ++f) singles += single(f);
    const bool singles_pay = singles <= std::max<std::ptrdiff_t>(64, static_cast<std::ptrdiff_t>(tile_rows) / 16);
    std::ptrdiff_t settled = 0;
    std::vector<std::int32_t> one_row(1);
    for (std::size_t f = 0; f < failed.rows.size(); ++f) {
        if (!single(f)) continue;
        const std::int32_t g = failed.rows[f];
        if (!singles_pay || s.over_budget()) {
            again.rows.push_back(g);
            again.last.push_back(failed.last[f]);
            continue;
        }
        box around;
        around.add(s.location_points[g], s.location_points[g + s.args.nl]);
        one_row[0] = g;
        settled += search_in_box(s, one_row, widened(around, reach_factor * failed.last[f], s.candidate_extent),
                                 buf, again, 64 * s.args.neighbours() + 1024);
    }
    return settled;
}

// The rows the first halo did not settle, searched again: a full row knows
// how far to look (see search_batch and search_singles); a row without
// enough candidates gets a halo wider_halo_factor times as wide. Returns
// how many it settled; the rest go to `left`.
std::ptrdiff_t retry_rows(const shared_search& s, std::size_t tile_rows, const failed_rows& failed,
                          double halo_scale, call_buffers& buf, std::vector<std::int32_t>& left)
{
    failed_rows again;
    std::ptrdiff_t settled = 0;
    const double limit = batch_limit(failed);
    const bool batched = search_batch(s, failed, limit, buf, again, settled);
    settled += search_singles(s, tile_rows, failed, batched ? limit : -1.0, buf, again);
    std::vector<std::int32_t> short_rows;
    for (std::size_t f = 0; f < failed.rows.size(); ++f)
        if (!(failed.last[f] < plus_infinity)) short_rows.push_back(failed.rows[f]);
    if (!short_rows.empty())
        settled += search_near(s, short_rows, wider_halo_factor * halo_scale, buf, again);
    left = std::move(again.rows);
    return settled;
}

}  // namespace

void search_tile(const shared_search& s, const std::vector<std::int32_t>& rows, double halo_scale,
                 call_buffers& buf, tile_outcome& out)
{
    if (s.over_budget()) {
        out.failed = rows;
        return;
    }
    failed_rows failed;
    out.first = search_near(s, rows, halo_scale, buf, failed);
    if (!failed.rows.empty() && !s.over_budget())
        out.second = retry_rows(s, rows.size(), failed, halo_scale, buf, out.failed);
    else
        out.failed = std::move(failed.rows);
    s.rows_proved->fetch_add(out.first + out.second, std::memory_order_relaxed);
    s.rows_tried->fetch_add(static_cast<std::int64_t>(rows.size()), std::memory_order_relaxed);
}

namespace {

// One chunk a thread: each chunk's call builds an index of every
// candidate, so more chunks would build it again and again; its buffers
// are then the chunk's share of the tables.
std::ptrdiff_t chunk_rows(std::ptrdiff_t rows, int threads)
{
    return std::max<std::ptrdiff_t>(1, (rows + threads - 1) / threads);
}

}  // namespace

std::ptrdiff_t chunk_count(std::ptrdiff_t rows, int threads)
{
    const std::ptrdiff_t chunk = chunk_rows(rows, threads);
    return (rows + chunk - 1) / chunk;
}

bool search_against_all(const shared_search& s, const std::vector<std::int32_t>& rows, int threads)
{
    const auto count = static_cast<std::ptrdiff_t>(rows.size());
    if (count == 0) return true;
    const std::ptrdiff_t chunk = chunk_rows(count, threads);
    const std::ptrdiff_t chunks = chunk_count(count, threads);
    return run_tasks(threads, chunks, [&](std::ptrdiff_t c) {
        call_buffers buf;
        const auto from = static_cast<std::ptrdiff_t>(c * chunk);
        const auto to = static_cast<std::ptrdiff_t>(std::min(count, (c + 1) * chunk));
        const std::vector<std::int32_t> part(rows.begin() + from, rows.begin() + to);
        search_rows(s, part, nullptr, buf, [](std::ptrdiff_t, double, bool) { return true; }, nullptr);
    }, s.stop);
}

}  // namespace quorvane::parallel_detail
