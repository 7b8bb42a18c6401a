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

// Cells along one axis. The cell of a coordinate is made of rounded
// operations that never decrease as the coordinate grows, so the cells of a
// box's edges bound the cells of every point inside it. Coordinates are
// halved first so that the span of any two finite ones is finite.
struct axis {
    double low_half = 0.0;
    double scale = 0.0;
    std::ptrdiff_t cells = 1;

    std::ptrdiff_t cell(double v) const
    {
        const double c = (v * 0.5 - low_half) * scale;
        if (!(c >= 0.0)) return 0;
        if (c >= static_cast<double>(cells - 1)) return cells - 1;
        return static_cast<std::ptrdiff_t>(c);
    }
};

axis make_axis(double low, double high, std::ptrdiff_t cells)
{
    axis a;
    a.low_half = low * 0.5;
    a.cells = cells;
    const double span = high * 0.5 - low * 0.5;
    a.scale = span > 0.0 ? static_cast<double>(cells) / span : 0.0;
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

// A grid over `extent` of the points for which include(p) holds, `count`
// of them, about `points_per_cell` a cell, its shape following the extent's.
template <class Include>
point_grid make_grid(const double* points, std::ptrdiff_t n, Include&& include, std::ptrdiff_t count,
                     const box& extent, std::ptrdiff_t points_per_cell, int threads)
{
    const std::ptrdiff_t cells = std::clamp<std::ptrdiff_t>(count / points_per_cell, 1, 1 << 22);
    const double wx = extent.x1 * 0.5 - extent.x0 * 0.5;
    const double wy = extent.y1 * 0.5 - extent.y0 * 0.5;
    std::ptrdiff_t gx = 1, gy = 1;
    if (wx > 0.0 && wy > 0.0) {
        const double ratio = wx / wy;
        const double side = std::sqrt(static_cast<double>(cells) * std::min(ratio, 1e18));
        gx = static_cast<std::ptrdiff_t>(std::clamp(side, 1.0, static_cast<double>(cells)));
        gy = std::max<std::ptrdiff_t>(1, cells / gx);
    } else if (wx > 0.0) {
        gx = cells;
    } else if (wy > 0.0) {
        gy = cells;
    }
    point_grid g;
    g.ax = make_axis(extent.x0, extent.x1, gx);
    g.ay = make_axis(extent.y0, extent.y1, gy);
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
    });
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
    });
    if (!done) throw std::bad_alloc();
    return g;
}

// The grid's points inside `b`, in increasing number.
void points_in_box(const point_grid& g, const double* points, std::ptrdiff_t n, const box& b,
                   std::vector<std::int32_t>& out)
{
    out.clear();
    const std::ptrdiff_t cx0 = g.ax.cell(b.x0), cx1 = g.ax.cell(b.x1);
    const std::ptrdiff_t cy0 = g.ay.cell(b.y0), cy1 = g.ay.cell(b.y1);
    const std::ptrdiff_t gx = g.ax.cells;
    for (std::ptrdiff_t cy = cy0; cy <= cy1; ++cy) {
        const std::ptrdiff_t from = g.start[static_cast<std::size_t>(cy * gx + cx0)];
        const std::ptrdiff_t to = g.start[static_cast<std::size_t>(cy * gx + cx1 + 1)];
        for (std::ptrdiff_t i = from; i < to; ++i) {
            const std::ptrdiff_t p = g.items[static_cast<std::size_t>(i)];
            if (b.holds(points[p], points[p + n])) out.push_back(static_cast<std::int32_t>(p));
        }
    }
    std::sort(out.begin(), out.end());
}

// How many of the grid's points lie inside `b`.
std::ptrdiff_t count_in_box(const point_grid& g, const double* points, std::ptrdiff_t n, const box& b)
{
    std::ptrdiff_t count = 0;
    const std::ptrdiff_t cx0 = g.ax.cell(b.x0), cx1 = g.ax.cell(b.x1);
    const std::ptrdiff_t cy0 = g.ay.cell(b.y0), cy1 = g.ay.cell(b.y1);
    const std::ptrdiff_t gx = g.ax.cells;
    for (std::ptrdiff_t cy = cy0; cy <= cy1; ++cy) {
        const std::ptrdiff_t from = g.start[static_cast<std::size_t>(cy * gx + cx0)];
        const std::ptrdiff_t to = g.start[static_cast<std::size_t>(cy * gx + cx1 + 1)];
        for (std::ptrdiff_t i = from; i < to; ++i) {
            const std::ptrdiff_t p = g.items[static_cast<std::size_t>(i)];
            count += b.holds(points[p], points[p + n]);
        }
    }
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
};

// What one thread keeps from task to task: the arrays of its local library
// calls and its lists of rows and candidates.
struct worker_buffers {
    std::vector<double> candidates, locations, ids, dists;
    std::vector<std::int32_t> rows, near, subset, failed, failed_again;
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

// Searches `rows` against the candidates near them; the rows it cannot
// prove go to `failed`. Returns how many rows were kept. The halo follows the
// candidates' density inside the rows' own box, so that clusters and far
// outliers elsewhere do not widen it; `widen` scales it.
std::ptrdiff_t search_near(const shared_search& s, const std::vector<std::int32_t>& rows,
                           double widen, worker_buffers& buf, std::vector<std::int32_t>& failed)
{
    const double* lp = s.location_points;
    const std::ptrdiff_t nl = s.args.nl;
    box tile;
    for (const std::int32_t g : rows) tile.add(lp[g], lp[g + nl]);
    const std::ptrdiff_t inside = count_in_box(*s.candidate_grid, s.args.candidates, s.args.nc, tile);
    double halo = estimated_halo(tile, inside, s.args.k - 1);
    if (!(halo > 0.0)) halo = s.even_halo;
    if (s.args.min_dist > 0.0) halo += s.args.min_dist;
    const box b = widened(tile, widen * halo, s.candidate_extent);
    points_in_box(*s.candidate_grid, s.args.candidates, s.args.nc, b, buf.near);
    buf.subset.resize(buf.near.size() + s.non_finite_candidates.size());
    std::merge(buf.near.begin(), buf.near.end(), s.non_finite_candidates.begin(),
               s.non_finite_candidates.end(), buf.subset.begin());
    const bool every_candidate = static_cast<std::ptrdiff_t>(buf.subset.size()) == s.args.nc;
    const std::size_t failed_before = failed.size();
    search_rows(
        s, rows, every_candidate ? nullptr : &buf.subset, buf,
        [&](std::ptrdiff_t r, double last, bool full) {
            if (every_candidate) return true;
            const std::ptrdiff_t g = rows[static_cast<std::size_t>(r)];
            return full && last < least_distance_outside(b, lp[g], lp[g + nl]);
        },
        &failed);
    return static_cast<std::ptrdiff_t>(rows.size() - (failed.size() - failed_before));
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

// Chunks of `rows`, each against every candidate. Chunks are kept small
// enough that their buffers, all threads together, stay near the size of one
// call's index of the candidates.
bool search_against_all(const shared_search& s, const std::vector<std::int32_t>& rows, int threads)
{
    const auto count = static_cast<std::ptrdiff_t>(rows.size());
    if (count == 0) return true;
    const std::ptrdiff_t row_bytes = 8 * (2 * static_cast<std::ptrdiff_t>(s.args.k) + 1);
    const std::ptrdiff_t memory_cap =
        std::max<std::ptrdiff_t>(1024, 24 * static_cast<std::ptrdiff_t>(s.args.nc) / (threads * row_bytes));
    const std::ptrdiff_t even = (count + threads - 1) / threads;
    const std::ptrdiff_t chunk = std::max<std::ptrdiff_t>(1, std::min(even, memory_cap));
    const std::ptrdiff_t chunks = (count + chunk - 1) / chunk;
    std::vector<worker_buffers> buffers(static_cast<std::size_t>(team_size(threads, chunks)));
    return run_tasks(threads, chunks, [&](std::ptrdiff_t c, int worker) {
        worker_buffers& buf = buffers[static_cast<std::size_t>(worker)];
        const auto from = static_cast<std::ptrdiff_t>(c * chunk);
        const auto to = static_cast<std::ptrdiff_t>(std::min(count, (c + 1) * chunk));
        buf.rows.assign(rows.begin() + from, rows.begin() + to);
        search_rows(s, buf.rows, nullptr, buf, [](std::ptrdiff_t, double, bool) { return true; }, nullptr);
    });
}

std::vector<std::int32_t> all_rows(std::ptrdiff_t n)
{
    std::vector<std::int32_t> rows(static_cast<std::size_t>(n));
    for (std::ptrdiff_t i = 0; i < n; ++i) rows[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(i);
    return rows;
}

bool run_shared(const neighbour_plan& plan, int threads, const call_args& a, neighbour_report& report)
{
    const std::ptrdiff_t nc = a.nc, nl = a.nl, slots = a.k - 1;
    const bool cross = a.cross != 0;
    shared_search s{};
    s.args = a;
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
    box location_extent;
    std::ptrdiff_t tiled = s.finite_candidates;
    if (cross) {
        tiled = 0;
        for (std::ptrdiff_t b = 0; b < nl; ++b) {
            if (!nan_candidate && is_finite_point(loc[b], loc[b + nl])) {
                ++tiled;
                location_extent.add(loc[b], loc[b + nl]);
            } else {
                against_all.push_back(static_cast<std::int32_t>(b));
            }
        }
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
        make_grid(cand, nc, finite_candidate, s.finite_candidates, s.candidate_extent, 4, threads);
    s.candidate_grid = &candidate_grid;
    point_grid location_grid;
    if (cross) {
        auto tiled_location = [&](std::ptrdiff_t b) { return is_finite_point(loc[b], loc[b + nl]); };
        location_grid = make_grid(loc, nl, tiled_location, tiled, location_extent, 4, threads);
    }
    const point_grid& tile_grid = cross ? location_grid : candidate_grid;
    const std::vector<cell_rect> tiles = cut_tiles(tile_grid, tile_count);
    report.tiles = static_cast<std::ptrdiff_t>(tiles.size());

    s.even_halo = estimated_halo(s.candidate_extent, s.finite_candidates, slots);
    struct tile_outcome {
        std::ptrdiff_t first = 0, second = 0;
        std::vector<std::int32_t> failed;
    };
    std::vector<tile_outcome> outcomes(tiles.size());
    std::vector<worker_buffers> buffers(static_cast<std::size_t>(team_size(threads, report.tiles)));
    const bool done = run_tasks(threads, report.tiles, [&](std::ptrdiff_t i, int worker) {
        worker_buffers& buf = buffers[static_cast<std::size_t>(worker)];
        tile_outcome& out = outcomes[static_cast<std::size_t>(i)];
        tile_rows(tile_grid, tiles[static_cast<std::size_t>(i)], buf.rows);
        buf.failed.clear();
        out.first = search_near(s, buf.rows, plan.halo_scale, buf, buf.failed);
        if (buf.failed.empty()) return;
        buf.failed_again.clear();
        out.second = search_near(s, buf.failed, 8.0 * plan.halo_scale, buf, buf.failed_again);
        out.failed = buf.failed_again;
    });
    if (!done) return false;
    buffers.clear();
    for (tile_outcome& out : outcomes) {
        report.rows_from_tiles += out.first;
        report.rows_from_wider_halo += out.second;
        against_all.insert(against_all.end(), out.failed.begin(), out.failed.end());
    }
    report.rows_against_all = static_cast<std::ptrdiff_t>(against_all.size());
    return search_against_all(s, against_all, threads);
}

}  // namespace

neighbour_report parallel_neighbours(const neighbour_plan& plan, int threads,
                                     double* neighbourIds, double* neighbourDists,
                                     const double* candidates, const double* locations,
                                     std::int32_t nCandidates, std::int32_t nLocations,
                                     double minDist, std::int32_t k, std::int32_t crossSet)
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
        done = run_shared(plan, threads, a, report);
    } catch (const std::bad_alloc&) {
        done = false;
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
