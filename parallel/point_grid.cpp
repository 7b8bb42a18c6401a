/*
 * Decides where a grid's cell boundaries lie, and reads a finished grid back as the points in a
 * box or as tiles of similar load. An axis is fixed from sorted sample coordinates before any
 * point is bucketed; the box queries then walk the cells, while the tile cutter looks at cell
 * counts alone, taken as differences of neighbouring start offsets. The rectangles it returns
 * index the same grid's cells, so they must be turned into point numbers with that grid and no
 * other.
 */
#include "point_grid.h"

namespace quorvane::parallel_detail {

axis make_axis(std::vector<double>& sample, std::ptrdiff_t cells)
{
    axis a;
    std::sort(sample.begin(), sample.end());
    const auto m = static_cast<std::ptrdiff_t>(sample.size());
    // An empty sample or one with a single value has no span to divide by, so the default axis
    // stays: its scale of 0 puts every finite coordinate in cell 0.
    if (m == 0 || sample.front() == sample.back()) return a;
    a.cells = cells;
    const int magnitude = std::ilogb(std::max(std::fabs(sample.front()), std::fabs(sample.back())));
    // The exponent is capped because 2^1024 is not a finite double. With a largest magnitude of 8,
    // ilogb gives 3 and the unit is 2^497.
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
    // Repeated sample values give repeated bounds, which only leave cells empty: with bounds 0, 0,
    // 8 a coordinate of 0 goes to cell 2 and cell 1 holds nothing.
    for (std::ptrdiff_t i = 1; i < cells; ++i) a.bounds.push_back(sample[static_cast<std::size_t>(i * m / cells)]);
    return a;
}

void points_in_box(const point_grid& g, const double* points, std::ptrdiff_t n, const box& b,
                   std::vector<std::int32_t>& out)
{
    out.clear();
    visit_in_box(g, points, n, b, [&](std::ptrdiff_t p) { out.push_back(static_cast<std::int32_t>(p)); });
    // Numbers increase within a cell but not from one cell to the next.
    std::sort(out.begin(), out.end());
}

std::ptrdiff_t count_in_box(const point_grid& g, const double* points, std::ptrdiff_t n, const box& b)
{
    std::ptrdiff_t count = 0;
    visit_in_box(g, points, n, b, [&](std::ptrdiff_t) { ++count; });
    return count;
}

std::vector<cell_rect> cut_tiles(const point_grid& g, std::ptrdiff_t tiles)
{
    const std::ptrdiff_t gx = g.ax.cells, gy = g.ay.cells;
    const auto total = static_cast<std::ptrdiff_t>(g.items.size());
    auto cell_count = [&](std::ptrdiff_t cx, std::ptrdiff_t cy) {
        const std::size_t c = static_cast<std::size_t>(cx + cy * gx);
        return static_cast<std::ptrdiff_t>(g.start[c + 1] - g.start[c]);
    };
    // For 10 tiles this gives 4 slabs of up to 3 parts, so the result can exceed the request.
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
        // Goals are cumulative, so a heavy column's excess shortens later slabs instead of
        // shifting them all.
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
            // Dropping a part without points loses no row.
            if (members > 0) out.push_back({first, cx, from, cy});
        }
    }
    return out;
}

void tile_rows(const point_grid& g, const cell_rect& t, std::vector<std::int32_t>& rows)
{
    rows.clear();
    const std::ptrdiff_t gx = g.ax.cells;
    // Cells of one row are adjacent in items, so one range copies them; at the right edge, cx1
    // reads the next row's first offset or the final total.
    for (std::ptrdiff_t cy = t.cy0; cy < t.cy1; ++cy)
        rows.insert(rows.end(), g.items.begin() + g.start[static_cast<std::size_t>(t.cx0 + cy * gx)],
                    g.items.begin() + g.start[static_cast<std::size_t>(t.cx1 + cy * gx)]);
}

}  // namespace quorvane::parallel_detail
