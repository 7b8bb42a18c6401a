// Neighbour tables on several threads, bit for bit those of one
// getNeighbours_2d call.
//
// Why the pieces give the same rows as the whole:
// - A row depends only on its location's column of distances. Where that
//   column holds no NaN, the insertion rule ranks the admissible candidates
//   by distance, and among equal distances by the higher number first, and
//   keeps the first k - 1: a total order. A subset of the candidates in
//   increasing number therefore yields the same row whenever it holds every
//   candidate of the true row and nothing outside it can rank in front of
//   the row's last entry; local numbers map back through the subset.
// - Within one set, a location with finite coordinates gets the same row
//   from a cross-set call whose locations are those points: a pair's
//   distance does not depend on which point comes first, and its own
//   distance is +0.0 either way. Only non-finite points differ (+0.0 against
//   NaN on the diagonal), and those calls stay one library call.
// - A NaN in a column (a NaN coordinate, or equal infinities) lets every
//   later candidate in front of it however far it is, so such rows are
//   computed against every candidate.
//
// Tiles: the finite locations are cut into tiles of about equal counts by
// space. Each tile searches the candidates inside its bounding box widened by
// a halo, plus every candidate with a non-finite coordinate. A row is kept when
// it is full and its last distance is below the least distance that any
// candidate outside the widened box can have, bounded on rounded arithmetic;
// the rows that fail are searched again with a wider halo, and the rows that
// fail again against every candidate.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "parallel_core.h"
#include "quorvane.h"
#include "thread_team.h"

namespace quorvane::parallel_detail {

namespace {

constexpr double plus_infinity = std::numeric_limits<double>::infinity();

inline bool is_finite_point(double x, double y) { return x - x == 0.0 && y - y == 0.0; }
inline bool has_nan(double x, double y) { return x != x || y != y; }

struct call_args {
    double* ids;
    double* dists;
    const double* candidates;
    const double* locations;
    std::int32_t nc, nl;
    double min_dist;
    std::int32_t k;
    std::int32_t cross;
};

void one_library_call(const call_args& a)
{
    getNeighbours_2d(a.ids, a.dists, a.candidates, a.locations, &a.nc, &a.nl, &a.min_dist, &a.k,
                     &a.cross);
}

// Cells along one axis, bounded at quantiles of a sample of the points, so
// that cells hold about equal counts whatever the spread: clusters, far
// outliers and magnitudes over many decades alike. Where the quantiles lie
// about evenly, as for points spread evenly, the cells are of equal width
// instead and a cell takes a multiplication to find, not a search. Either
// way a coordinate's cell never decreases as the coordinate grows, so the
// cells of a box's edges bound the cells of every point inside it.
struct axis {
    std::vector<double> bounds;  // cells - 1 of them, increasing; empty for even cells
    // Even cells: coordinates are first multiplied by a power of two that
    // brings the largest sampled magnitude near 2^500, so that neither the
    // span of two finite ones overflows nor cells / span for a span of a few
    // subnormals; scaling by a power of two keeps every coordinate's order.
    double unit = 1.0;
    double low = 0.0;  // the least sampled coordinate times unit
    double scale = 0.0;
    std::ptrdiff_t cells = 1;

    std::ptrdiff_t cell(double v) const
    {
        if (bounds.empty()) {
            const double c = (v * unit - low) * scale;
            if (!(c >= 0.0)) return 0;
            if (c >= static_cast<double>(cells - 1)) return cells - 1;
            return static_cast<std::ptrdiff_t>(c);
        }
        const double* b = bounds.data();
        std::ptrdiff_t lo = 0, len = static_cast<std::ptrdiff_t>(bounds.size());
        while (len > 0) {
            const std::ptrdiff_t half = len / 2;
            if (b[lo + half] <= v) {
                lo += half + 1;
                len -= half + 1;
            } else {
                len = half;
            }
        }
        return lo;
    }
};

// `sample` sorted; its quantiles cut `cells` cells.
axis make_axis(std::vector<double>& sample, std::ptrdiff_t cells)
{
    axis a;
    std::sort(sample.begin(), sample.end());
    const auto m = static_cast<std::ptrdiff_t>(sample.size());
    if (m == 0 || sample.front() == sample.back()) return a;
    a.cells = cells;
    const int magnitude = std::ilogb(std::max(std::fabs(sample.front()), std::fabs(sample.back())));
    const double unit = std::ldexp(1.0, std::min(1023, 500 - magnitude));
    const double low = sample.front() * unit, span = sample.back() * unit - low;
    // Even within what sampling alone would move a quantile by (three of
    // its standard deviations), or two cells.
    const double tolerance = span * std::max(2.0 / static_cast<double>(cells),
                                             1.5 / std::sqrt(static_cast<double>(m)));
    bool even = true;
    for (std::ptrdiff_t i = 1; i < cells && even; ++i) {
        const double quantile = sample[static_cast<std::size_t>(i * m / cells)] * unit;
        const double expected = low + span * static_cast<double>(i) / static_cast<double>(cells);
        even = std::fabs(quantile - expected) <= tolerance;
    }
    if (even) {
        a.unit = unit;
        a.low = low;
        a.scale = static_cast<double>(cells) / span;
        return a;
    }
    for (std::ptrdiff_t i = 1; i < cells; ++i) a.bounds.push_back(sample[static_cast<std::size_t>(i * m / cells)]);
    return a;
}

struct box {
    double x0 = plus_infinity, x1 = -plus_infinity, y0 = plus_infinity, y1 = -plus_infinity;
    void add(double x, double y)
    {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
    bool holds(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// Finite points bucketed by cell, row after row of cells; within a cell in
// increasing number.
struct point_grid {
    axis ax, ay;
    std::vector<std::int32_t> start;  // cells + 1 offsets into items
    std::vector<std::int32_t> items;
};

// A grid of the points for which include(p) holds, `count` of them, about
// `points_per_cell` a cell.
template <class Include>
point_grid make_grid(const double* points, std::ptrdiff_t n, Include&& include, std::ptrdiff_t count,
                     std::ptrdiff_t points_per_cell, int threads, stop_request stop)
{
    const std::ptrdiff_t cells = std::clamp<std::ptrdiff_t>(count / points_per_cell, 1, 1 << 22);
    const auto side = static_cast<std::ptrdiff_t>(std::sqrt(static_cast<double>(cells)));
    // Quantiles of about 2^14 points spread evenly over the numbers. Their
    // steps are n / 2^14 rounded both ways, not one fixed stride, which a
    // set whose every other or every 24th point lies on one spot would
    // alias into a sample of that spot alone.
    std::vector<double> xs, ys;
    const std::ptrdiff_t samples = std::min<std::ptrdiff_t>(n, 16384);
    for (std::ptrdiff_t i = 0; i < samples; ++i)
        if (const std::ptrdiff_t p = i * n / samples; include(p)) {
            xs.push_back(points[p]);
            ys.push_back(points[p + n]);
        }
    point_grid g;
    g.ax = make_axis(xs, side);
    g.ay = make_axis(ys, side);
    // A set on a line gets all its cells along it.
    if (g.ax.cells == 1 && g.ay.cells > 1) g.ay = make_axis(ys, cells);
    if (g.ay.cells == 1 && g.ax.cells > 1) g.ax = make_axis(xs, cells);
    const std::ptrdiff_t gx = g.ax.cells, gy = g.ay.cells;
    auto cell_of = [&](std::ptrdiff_t p) {
        return static_cast<std::size_t>(g.ax.cell(points[p]) + gx * g.ay.cell(points[p + n]));
    };
    // A counting sort, shared out over consecutive parts of the points: each
    // part counts its points per cell, then places them from offsets that
    // put the parts in order within every cell, so that each cell lists its
    // points in increasing number.
    const auto cell_count = static_cast<std::size_t>(gx * gy);
    const int parts = n >= 16384 ? std::min(threads, 16) : 1;
    std::vector<std::int32_t> offsets(static_cast<std::size_t>(parts) * cell_count, 0);
    auto part_of = [&](std::ptrdiff_t part, auto&& visit) {
        const std::ptrdiff_t from = n * part / parts, to = n * (part + 1) / parts;
        std::int32_t* own = offsets.data() + static_cast<std::size_t>(part) * cell_count;
        for (std::ptrdiff_t p = from; p < to; ++p)
            if (include(p)) visit(own, p);
    };
    bool done = run_tasks(threads, parts, [&](std::ptrdiff_t part) {
        part_of(part, [&](std::int32_t* own, std::ptrdiff_t p) { ++own[cell_of(p)]; });
    }, stop);
    g.start.resize(cell_count + 1);
    std::int32_t placed = 0;
    for (std::size_t c = 0; c < cell_count; ++c) {
        g.start[c] = placed;
        for (int part = 0; part < parts; ++part) {
            std::int32_t& slot = offsets[static_cast<std::size_t>(part) * cell_count + c];
            const std::int32_t here = slot;
            slot = placed;
            placed += here;
        }
    }
    g.start[cell_count] = placed;
    g.items.resize(static_cast<std::size_t>(count));
    done = done && run_tasks(threads, parts, [&](std::ptrdiff_t part) {
        part_of(part, [&](std::int32_t* own, std::ptrdiff_t p) {
            g.items[static_cast<std::size_t>(own[cell_of(p)]++)] = static_cast<std::int32_t>(p);
        });
    }, stop);
    if (!done && !stop.raised()) throw std::bad_alloc();
    return g;
}

// Calls visit(p) for each of the grid's points inside `b`, cell by cell.
template <class Visit>
void visit_in_box(const point_grid& g, const double* points, std::ptrdiff_t n, const box& b,
                  Visit visit)
{
    const std::ptrdiff_t cx0 = g.ax.cell(b.x0), cx1 = g.ax.cell(b.x1);
    const std::ptrdiff_t cy0 = g.ay.cell(b.y0), cy1 = g.ay.cell(b.y1);
    const std::ptrdiff_t gx = g.ax.cells;
    for (std::ptrdiff_t cy = cy0; cy <= cy1; ++cy) {
        const std::ptrdiff_t from = g.start[static_cast<std::size_t>(cy * gx + cx0)];
        const std::ptrdiff_t to = g.start[static_cast<std::size_t>(cy * gx + cx1 + 1)];
        for (std::ptrdiff_t i = from; i < to; ++i) {
            const std::ptrdiff_t p = g.items[static_cast<std::size_t>(i)];
            if (b.holds(points[p], points[p + n])) visit(p);
        }
    }
}

// The grid's points inside `b`, in increasing number.
void points_in_box(const point_grid& g, const double* points, std::ptrdiff_t n, const box& b,
                   std::vector<std::int32_t>& out)
{
    out.clear();
    visit_in_box(g, points, n, b, [&](std::ptrdiff_t p) { out.push_back(static_cast<std::int32_t>(p)); });
    std::sort(out.begin(), out.end());
}

// How many of the grid's points lie inside `b`.
std::ptrdiff_t count_in_box(const point_grid& g, const double* points, std::ptrdiff_t n, const box& b)
{
    std::ptrdiff_t count = 0;
    visit_in_box(g, points, n, b, [&](std::ptrdiff_t) { ++count; });
    return count;
}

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

// What one thread keeps from task to task: the arrays of its local library
// calls and its lists of rows and candidates.
struct worker_buffers {
    std::vector<double> candidates, locations, ids, dists;
    std::vector<std::int32_t> rows, near, subset, failed, failed_again, one_row, wider;
    std::vector<double> failed_last, ignored_last, sorted_last;
};

// Searches `rows` (location numbers) against the candidates `subset`
// (increasing, or null for every candidate) and copies each row that
// `keep(local row, last distance, full)` accepts into the caller's tables;
// the others go to `rejected`.
template <class Keep>
void search_rows(const shared_search& s, const std::vector<std::int32_t>& rows,
                 const std::vector<std::int32_t>* subset, worker_buffers& buf, Keep&& keep,
                 std::vector<std::int32_t>* rejected)
{
    const call_args& a = s.args;
    const std::ptrdiff_t t = static_cast<std::ptrdiff_t>(rows.size());
    if (t == 0) return;
    const std::ptrdiff_t nl = a.nl, nc_all = a.nc, slots = a.k - 1;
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
                     &a.min_dist, &a.k, &cross);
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

// The halo that should hold a location's k - 1 nearest candidates where
// `count` of them spread evenly over `extent`: twice the radius holding
// k - 1 of them by area (or by length, for points on a line); 0 for a box
// without extent.
double estimated_halo(const box& extent, std::ptrdiff_t count, std::ptrdiff_t slots)
{
    const double wx = extent.x1 - extent.x0, wy = extent.y1 - extent.y0;
    const double n = static_cast<double>(std::max<std::ptrdiff_t>(count, 1));
    const double want = static_cast<double>(slots);
    const double by_area = std::sqrt(want * wx * wy / (3.141592653589793 * n));
    const double by_length = want * std::max(wx, wy) / (2.0 * n);
    return 2.0 * std::max(std::isfinite(by_area) ? by_area : 0.0,
                          std::isfinite(by_length) ? by_length : 0.0);
}

// The least distance that a candidate outside `b` can have from (x, y)
// inside it, as the library would round it: the rounded differences and
// squares only grow with the exact ones, so sqrt(g * g) for the rounded gap g
// to the nearest edge bounds every such distance from below.
inline double least_distance_outside(const box& b, double x, double y)
{
    const double gap = std::min(std::min(x - b.x0, b.x1 - x), std::min(y - b.y0, b.y1 - y));
    return std::sqrt(gap * gap);
}

// The tile's locations' box widened by `halo`, open on every side where it
// reaches past the candidates, so nothing is left out there.
box widened(const box& tile, double halo, const box& candidates)
{
    box b{tile.x0 - halo, tile.x1 + halo, tile.y0 - halo, tile.y1 + halo};
    if (b.x0 <= candidates.x0) b.x0 = -plus_infinity;
    if (b.x1 >= candidates.x1) b.x1 = plus_infinity;
    if (b.y0 <= candidates.y0) b.y0 = -plus_infinity;
    if (b.y1 >= candidates.y1) b.y1 = plus_infinity;
    return b;
}

// Searches `rows` against the candidates inside `b` (and every non-finite
// one); the rows it cannot prove go to `failed`, their last distances to
// `failed_last`. Returns how many rows were kept. A box holding more than
// `most` candidates is not searched: all its rows fail.
std::ptrdiff_t search_in_box(const shared_search& s, const std::vector<std::int32_t>& rows,
                             const box& b, worker_buffers& buf, std::vector<std::int32_t>& failed,
                             std::vector<double>& failed_last,
                             std::ptrdiff_t most = std::numeric_limits<std::ptrdiff_t>::max())
{
    const double* lp = s.location_points;
    const std::ptrdiff_t nl = s.args.nl;
    if (most < std::numeric_limits<std::ptrdiff_t>::max() &&
        count_in_box(*s.candidate_grid, s.args.candidates, s.args.nc, b) > most) {
        // More candidates than these rows should need: left to the search
        // against every candidate.
        failed.insert(failed.end(), rows.begin(), rows.end());
        failed_last.insert(failed_last.end(), rows.size(), plus_infinity);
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
    const std::size_t failed_before = failed.size();
    search_rows(
        s, rows, every_candidate ? nullptr : &buf.subset, buf,
        [&](std::ptrdiff_t r, double last, bool full) {
            if (every_candidate) return true;
            const std::ptrdiff_t g = rows[static_cast<std::size_t>(r)];
            if (full && last < least_distance_outside(b, lp[g], lp[g + nl])) return true;
            failed_last.push_back(full ? last : plus_infinity);
            return false;
        },
        &failed);
    return static_cast<std::ptrdiff_t>(rows.size() - (failed.size() - failed_before));
}

// Searches `rows` against the candidates near them. The halo follows the
// candidates' density inside the rows' own box, so that clusters and far
// outliers elsewhere do not widen it; `widen` scales it. Where the density
// misleads (magnitudes over many decades), a halo that would take in far
// more candidates than the box holds is halved until it does not.
std::ptrdiff_t search_near(const shared_search& s, const std::vector<std::int32_t>& rows,
                           double widen, worker_buffers& buf, std::vector<std::int32_t>& failed,
                           std::vector<double>& failed_last)
{
    const double* lp = s.location_points;
    const std::ptrdiff_t nl = s.args.nl;
    box tile;
    for (const std::int32_t g : rows) tile.add(lp[g], lp[g + nl]);
    const point_grid& grid = *s.candidate_grid;
    const std::ptrdiff_t inside = count_in_box(grid, s.args.candidates, s.args.nc, tile);
    double halo = estimated_halo(tile, inside, s.args.k - 1);
    if (!(halo > 0.0)) halo = s.even_halo;
    if (s.args.min_dist > 0.0) halo += s.args.min_dist;
    halo *= widen;
    const std::ptrdiff_t enough = 2 * inside + 16 * (s.args.k - 1) + 64;
    box b = widened(tile, halo, s.candidate_extent);
    for (int halving = 0; halving < 4 && halo > 0.0 &&
                          count_in_box(grid, s.args.candidates, s.args.nc, b) > enough;
         ++halving) {
        halo *= 0.25;
        b = widened(tile, halving == 3 ? 0.0 : halo, s.candidate_extent);
    }
    return search_in_box(s, rows, b, buf, failed, failed_last);
}

// A tile: a rectangle of whole cells of the locations' grid.
struct cell_rect {
    std::ptrdiff_t cx0, cx1, cy0, cy1;  // half-open
};

// Cuts the grid into about `tiles` rectangles of about equal counts: slabs
// of whole cell columns, each cut into runs of whole cell rows.
std::vector<cell_rect> cut_tiles(const point_grid& g, std::ptrdiff_t tiles)
{
    const std::ptrdiff_t gx = g.ax.cells, gy = g.ay.cells;
    const auto total = static_cast<std::ptrdiff_t>(g.items.size());
    auto cell_count = [&](std::ptrdiff_t cx, std::ptrdiff_t cy) {
        const std::size_t c = static_cast<std::size_t>(cx + cy * gx);
        return static_cast<std::ptrdiff_t>(g.start[c + 1] - g.start[c]);
    };
    const auto slabs = std::clamp<std::ptrdiff_t>(
        static_cast<std::ptrdiff_t>(std::ceil(std::sqrt(static_cast<double>(tiles)))), 1, gx);
    const std::ptrdiff_t per_slab = std::max<std::ptrdiff_t>(1, (tiles + slabs - 1) / slabs);
    std::vector<std::ptrdiff_t> column(static_cast<std::size_t>(gx), 0);
    for (std::ptrdiff_t cy = 0; cy < gy; ++cy)
        for (std::ptrdiff_t cx = 0; cx < gx; ++cx) column[static_cast<std::size_t>(cx)] += cell_count(cx, cy);

    std::vector<cell_rect> out;
    std::vector<std::ptrdiff_t> row(static_cast<std::size_t>(gy));
    std::ptrdiff_t cx = 0, seen = 0;
    for (std::ptrdiff_t slab = 0; slab < slabs && cx < gx; ++slab) {
        const std::ptrdiff_t goal = total * (slab + 1) / slabs;
        const std::ptrdiff_t first = cx;
        while (cx < gx && (seen < goal || cx == first)) seen += column[static_cast<std::size_t>(cx++)];
        if (slab == slabs - 1) cx = gx;
        std::ptrdiff_t slab_total = 0;
        for (std::ptrdiff_t cy = 0; cy < gy; ++cy) {
            row[static_cast<std::size_t>(cy)] = 0;
            for (std::ptrdiff_t c = first; c < cx; ++c) row[static_cast<std::size_t>(cy)] += cell_count(c, cy);
            slab_total += row[static_cast<std::size_t>(cy)];
        }
        std::ptrdiff_t cy = 0, slab_seen = 0;
        for (std::ptrdiff_t part = 0; part < per_slab && cy < gy; ++part) {
            const std::ptrdiff_t part_goal = slab_total * (part + 1) / per_slab;
            const std::ptrdiff_t from = cy;
            std::ptrdiff_t members = 0;
            while (cy < gy && (slab_seen < part_goal || cy == from)) {
                members += row[static_cast<std::size_t>(cy)];
                slab_seen += row[static_cast<std::size_t>(cy++)];
            }
            if (part == per_slab - 1)
                while (cy < gy) members += row[static_cast<std::size_t>(cy++)];
            if (members > 0) out.push_back({first, cx, from, cy});
        }
    }
    return out;
}

// The tile's locations, cell row after cell row.
void tile_rows(const point_grid& g, const cell_rect& t, std::vector<std::int32_t>& rows)
{
    rows.clear();
    const std::ptrdiff_t gx = g.ax.cells;
    for (std::ptrdiff_t cy = t.cy0; cy < t.cy1; ++cy)
        rows.insert(rows.end(), g.items.begin() + g.start[static_cast<std::size_t>(t.cx0 + cy * gx)],
                    g.items.begin() + g.start[static_cast<std::size_t>(t.cx1 + cy * gx)]);
}

// Chunks of `rows`, each against every candidate.
bool search_against_all(const shared_search& s, const std::vector<std::int32_t>& rows, int threads)
{
    const auto count = static_cast<std::ptrdiff_t>(rows.size());
    if (count == 0) return true;
    // One chunk a thread: each chunk's call builds an index of every
    // candidate, so more chunks would build it again and again; its buffers
    // are then the chunk's share of the tables.
    const std::ptrdiff_t chunk = std::max<std::ptrdiff_t>(1, (count + threads - 1) / threads);
    const std::ptrdiff_t chunks = (count + chunk - 1) / chunk;
    std::vector<worker_buffers> buffers(static_cast<std::size_t>(team_size(threads, chunks)));
    return run_tasks(threads, chunks, [&](std::ptrdiff_t c, int worker) {
        worker_buffers& buf = buffers[static_cast<std::size_t>(worker)];
        const auto from = static_cast<std::ptrdiff_t>(c * chunk);
        const auto to = static_cast<std::ptrdiff_t>(std::min(count, (c + 1) * chunk));
        buf.rows.assign(rows.begin() + from, rows.begin() + to);
        search_rows(s, buf.rows, nullptr, buf, [](std::ptrdiff_t, double, bool) { return true; }, nullptr);
    }, s.stop);
}

std::vector<std::int32_t> all_rows(std::ptrdiff_t n)
{
    std::vector<std::int32_t> rows(static_cast<std::size_t>(n));
    for (std::ptrdiff_t i = 0; i < n; ++i) rows[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(i);
    return rows;
}

bool run_shared(const neighbour_plan& plan, int threads, const call_args& a, stop_request stop,
                neighbour_report& report)
{
    const std::ptrdiff_t nc = a.nc, nl = a.nl, slots = a.k - 1;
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
    if (tiled > 0 && extent_x * extent_x + extent_y * extent_y == 0.0 && plan.tile_locations <= 0) {
        report.route = neighbour_route::one_call;
        one_library_call(a);
        return true;
    }

    // Tiles of a few thousand locations: each thread's memory stays small
    // and uneven tiles even out, while the halo adds a few per cent.
    const std::ptrdiff_t tile_size =
        plan.tile_locations > 0 ? plan.tile_locations
                                : std::clamp<std::ptrdiff_t>(tiled / (32 * threads), 128, 4096);
    const std::ptrdiff_t tile_count = (tiled + tile_size - 1) / tile_size;
    const bool few_candidates = plan.tile_locations <= 0 && nc < 2048;
    if (tile_count < 2 || few_candidates || s.finite_candidates == 0) {
        report.route = neighbour_route::location_chunks;
        report.rows_against_all = nl;
        return search_against_all(s, all_rows(nl), threads);
    }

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

    s.even_halo = estimated_halo(s.candidate_extent, s.finite_candidates, slots);
    struct tile_outcome {
        std::ptrdiff_t first = 0, second = 0;
        std::vector<std::int32_t> failed;
    };
    std::atomic<std::int64_t> tile_work{0}, rows_tried{0}, rows_proved{0};
    s.tile_work = &tile_work;
    s.rows_tried = &rows_tried;
    s.rows_proved = &rows_proved;
    // Judged on an eighth of the rows at most, so that a spread that fits
    // no halo costs the tiles little before the rest goes against all.
    s.judge_after = std::min<std::int64_t>(plan.judge_after_rows, std::max<std::int64_t>(1024, tiled / 8));
    s.tile_budget = 2 * (static_cast<std::int64_t>(nc) + static_cast<std::int64_t>(nl)) + 65536;
    std::vector<tile_outcome> outcomes(tiles.size());
    std::vector<worker_buffers> buffers(static_cast<std::size_t>(team_size(threads, report.tiles)));
    const bool done = run_tasks(threads, report.tiles, [&](std::ptrdiff_t i, int worker) {
        worker_buffers& buf = buffers[static_cast<std::size_t>(worker)];
        tile_outcome& out = outcomes[static_cast<std::size_t>(i)];
        tile_rows(tile_grid, tiles[static_cast<std::size_t>(i)], buf.rows);
        if (s.over_budget()) {
            out.failed = buf.rows;
            return;
        }
        buf.failed.clear();
        buf.failed_last.clear();
        out.first = search_near(s, buf.rows, plan.halo_scale, buf, buf.failed, buf.failed_last);
        auto account = [&] {
            rows_proved.fetch_add(out.first + out.second, std::memory_order_relaxed);
            rows_tried.fetch_add(static_cast<std::int64_t>(buf.rows.size()), std::memory_order_relaxed);
        };
        if (buf.failed.empty()) {
            account();
            return;
        }
        if (s.over_budget()) {
            out.failed = buf.failed;
            account();
            return;
        }
        // A failed row that found its k - 1 candidates knows how far to
        // look: twice its last distance around it holds every candidate it
        // can need. Those within four times the median of these distances
        // are searched again together, in their box widened by twice the
        // largest; the few beyond it, each around itself; the rows without
        // k - 1 candidates, with a wider halo.
        buf.failed_again.clear();
        buf.wider.clear();
        buf.sorted_last.clear();
        for (std::size_t f = 0; f < buf.failed.size(); ++f)
            if (buf.failed_last[f] < plus_infinity) buf.sorted_last.push_back(buf.failed_last[f]);
        double batch_limit = -1.0;
        if (!buf.sorted_last.empty()) {
            const auto middle = buf.sorted_last.begin() + static_cast<std::ptrdiff_t>(buf.sorted_last.size() / 2);
            std::nth_element(buf.sorted_last.begin(), middle, buf.sorted_last.end());
            batch_limit = 4.0 * *middle;
        }
        buf.one_row.clear();
        double batch_last = 0.0;
        box batch_box;
        for (std::size_t f = 0; f < buf.failed.size(); ++f) {
            const std::int32_t g = buf.failed[f];
            const double last = buf.failed_last[f];
            if (!(last < plus_infinity)) {
                buf.wider.push_back(g);
            } else if (last <= batch_limit) {
                buf.one_row.push_back(g);
                batch_box.add(s.location_points[g], s.location_points[g + nl]);
                batch_last = std::max(batch_last, last);
            }
        }
        // A batch whose box would hold far more candidates than its rows
        // need (rows spread over a cluster's edge) is searched row by row.
        std::vector<std::int32_t> batch;
        batch.swap(buf.one_row);
        const box batch_search = widened(batch_box, 2.0 * batch_last, s.candidate_extent);
        const bool batch_fits =
            !batch.empty() && count_in_box(*s.candidate_grid, s.args.candidates, s.args.nc, batch_search) <=
                                  4 * static_cast<std::ptrdiff_t>(batch.size()) + 64 * (a.k - 1) + 1024;
        if (batch_fits) out.second += search_in_box(s, batch, batch_search, buf, buf.failed_again, buf.ignored_last);
        batch.swap(buf.one_row);
        // Searches row by row cost a library call each: more than a
        // sixteenth of the tile's rows go against every candidate instead.
        std::ptrdiff_t single = 0;
        for (std::size_t f = 0; f < buf.failed.size(); ++f) {
            const double last = buf.failed_last[f];
            single += last < plus_infinity && !(batch_fits && last <= batch_limit);
        }
        const bool singles_pay =
            single <= std::max<std::ptrdiff_t>(64, static_cast<std::ptrdiff_t>(buf.rows.size()) / 16);
        for (std::size_t f = 0; f < buf.failed.size(); ++f) {
            const std::int32_t g = buf.failed[f];
            const double last = buf.failed_last[f];
            if (!(last < plus_infinity) || (batch_fits && last <= batch_limit)) continue;
            if (!singles_pay || s.over_budget()) {
                buf.failed_again.push_back(g);
                continue;
            }
            box around;
            around.add(s.location_points[g], s.location_points[g + nl]);
            buf.one_row.assign(1, g);
            out.second += search_in_box(s, buf.one_row, widened(around, 2.0 * last, s.candidate_extent),
                                        buf, buf.failed_again, buf.ignored_last, 64 * (a.k - 1) + 1024);
        }
        if (!buf.wider.empty())
            out.second += search_near(s, buf.wider, 8.0 * plan.halo_scale, buf, buf.failed_again,
                                      buf.ignored_last);
        buf.ignored_last.clear();
        account();
        out.failed = buf.failed_again;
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
    if (report.tiles_gave_up && 2 * report.rows_against_all > nl) {
        // Most rows are left: one library call writes every row in place,
        // with one call's memory, where chunks would each hold an index of
        // every candidate and their share of the tables.
        one_library_call(a);
        return true;
    }
    return search_against_all(s, against_all, threads);
}

}  // namespace

neighbour_report parallel_neighbours(const neighbour_plan& plan, int threads,
                                     double* neighbourIds, double* neighbourDists,
                                     const double* candidates, const double* locations,
                                     std::int32_t nCandidates, std::int32_t nLocations,
                                     double minDist, std::int32_t k, std::int32_t crossSet,
                                     std::int32_t* stop_flag)
{
    const call_args a{neighbourIds, neighbourDists, candidates, locations, nCandidates,
                      nLocations,   minDist,        k,          crossSet};
    neighbour_report report;
    const std::ptrdiff_t nc = nCandidates, nl = nLocations;
    // Calls below about a millisecond of work cost more to share than they save.
    const bool small = !plan.always_share && nc + 6 * nl < 20000;
    const bool within_uneven = crossSet == 0 && nl != nc;
    if (threads <= 1 || nl <= 0 || nc <= 0 || k <= 1 || small || within_uneven) {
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
