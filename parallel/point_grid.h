// A grid of points bucketed by cell, with cells bounded at quantiles so
// that they hold about equal counts whatever the spread, and the tiles cut
// from it: what the parallel neighbour search uses to find the candidates
// in a box and to share the locations out.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "thread_team.h"

namespace quorvane::parallel_detail {

inline constexpr double plus_infinity = std::numeric_limits<double>::infinity();

inline bool is_finite_point(double x, double y) { return x - x == 0.0 && y - y == 0.0; }
inline bool has_nan(double x, double y) { return x != x || y != y; }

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

// `cells` cells cut at the quantiles of `sample`, which this sorts.
axis make_axis(std::vector<double>& sample, std::ptrdiff_t cells);

// Finite points bucketed by cell, row after row of cells; within a cell in
// increasing number.
struct point_grid {
    axis ax, ay;
    std::vector<std::int32_t> start;  // cells + 1 offsets into items
    std::vector<std::int32_t> items;
};

// A grid of the points for which include(p) holds, `count` of them, about
// `points_per_cell` a cell. Throws std::bad_alloc when a thread's share
// fails; returns an unfinished grid when `stop` is raised.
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
                   std::vector<std::int32_t>& out);

// How many of the grid's points lie inside `b`.
std::ptrdiff_t count_in_box(const point_grid& g, const double* points, std::ptrdiff_t n, const box& b);

// A tile: a rectangle of whole cells of the locations' grid.
struct cell_rect {
    std::ptrdiff_t cx0, cx1, cy0, cy1;  // half-open
};

// Cuts the grid into about `tiles` rectangles of about equal counts: slabs
// of whole cell columns, each cut into runs of whole cell rows.
std::vector<cell_rect> cut_tiles(const point_grid& g, std::ptrdiff_t tiles);

// The tile's points, cell row after cell row.
void tile_rows(const point_grid& g, const cell_rect& t, std::vector<std::int32_t>& rows);

}  // namespace quorvane::parallel_detail
