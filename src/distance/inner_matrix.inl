// Within-set distance matrix: every pair above the diagonal is computed once
// and its mirror below the diagonal is written from the same register, so
// (i, j) and (j, i) hold the same 64 bits, NaN included. Included inside an
// instruction-set namespace after point_columns.inl and line_writer.inl.
//
// The matrix goes in panels of `inner_panel` columns. A panel computes every
// pair between its points and all earlier points (and among themselves) in
// tiles of one cache line of rows by one of columns, transposed in
// registers. That makes each panel column one contiguous run from row 0 to
// the panel's last row, and the mirrors a band of `inner_panel` rows across
// all earlier columns, a run per column. Each run goes through a
// line_writer, so only the two partial lines at its ends miss streaming
// stores, whatever the alignment of the output and whatever n.

#ifndef QUORVANE_KERNEL_INSTANTIATION
#  pragma once
#  include "kernels/standalone.h"
#  include "distance/point_columns.inl"
#  include "distance/line_writer.inl"
#endif

inline constexpr std::ptrdiff_t inner_tile = line_doubles;
// 64 writers of 144 bytes: the panel's state stays well inside 16 KiB of
// stack, and a band segment of 64 rows spans eight whole lines.
inline constexpr std::ptrdiff_t inner_panel = 8 * inner_tile;
// Panels that need no writers: a band of 512 rows is one page per column.
inline constexpr std::ptrdiff_t inner_wide_panel = 64 * inner_tile;

inline std::ptrdiff_t column_or_first(std::ptrdiff_t j0, std::ptrdiff_t c, std::ptrdiff_t cols)
{
    return c < cols ? j0 + c : j0;
}

// Points in the plane, tile by tile: the rows' coordinates are loaded once
// per tile, each column's once per tile.
// MayBeNaN: whether a distance can be NaN at all, which only a NaN or an
// infinite coordinate makes possible; without them the tiles skip turning
// NaNs into the one canonical NaN.
template <bool MayBeNaN>
struct planar_points {
    const double* p;
    std::ptrdiff_t n;

    // out[c] = distances of rows i0 .. i0 + inner_tile - 1 to point j0 + c,
    // for c < cols; the other columns repeat point j0, so that every loop
    // has a fixed count and the tile stays in registers.
    void tile(std::ptrdiff_t i0, std::ptrdiff_t j0, std::ptrdiff_t cols,
              vec (*out)[inner_tile / vec::width]) const
    {
        constexpr std::ptrdiff_t w = vec::width;
        constexpr std::ptrdiff_t chunks = inner_tile / w;
        vec x[chunks], y[chunks];
        for (std::ptrdiff_t q = 0; q < chunks; ++q) {
            x[q] = load(p + i0 + q * w);
            y[q] = load(p + n + i0 + q * w);
        }
        for (std::ptrdiff_t c = 0; c < inner_tile; ++c) {
            const std::ptrdiff_t j = column_or_first(j0, c, cols);
            const vec bx = broadcast(p[j]);
            const vec by = broadcast(p[n + j]);
            for (std::ptrdiff_t q = 0; q < chunks; ++q) {
                const vec dx = x[q] - bx;
                const vec dy = y[q] - by;
                const vec d = vsqrt(dx * dx + dy * dy);
                out[c][q] = MayBeNaN ? canonical_nan(d) : d;
            }
        }
    }

    double one(std::ptrdiff_t i, std::ptrdiff_t j) const
    {
        return planar_column(p, n, p, n, j).one(i);
    }
};

// Any number of coordinates (dim >= 1), summed in coordinate order; each
// coordinate row of the tile is loaded once and serves all its columns.
template <bool MayBeNaN>
struct general_points {
    const double* p;
    std::ptrdiff_t n;
    std::ptrdiff_t dim;

    void tile(std::ptrdiff_t i0, std::ptrdiff_t j0, std::ptrdiff_t cols,
              vec (*out)[inner_tile / vec::width]) const
    {
        constexpr std::ptrdiff_t w = vec::width;
        constexpr std::ptrdiff_t chunks = inner_tile / w;
        // As in general_column, the sum starts from the first square.
        vec sum[inner_tile][chunks];
        auto add_coordinate = [&](std::ptrdiff_t k, auto accumulate) {
            const double* coordinate = p + k * n;
            vec r[chunks];
            for (std::ptrdiff_t q = 0; q < chunks; ++q) r[q] = load(coordinate + i0 + q * w);
            for (std::ptrdiff_t c = 0; c < inner_tile; ++c) {
                const vec b = broadcast(coordinate[column_or_first(j0, c, cols)]);
                for (std::ptrdiff_t q = 0; q < chunks; ++q) {
                    const vec d = r[q] - b;
                    accumulate(sum[c][q], d * d);
                }
            }
        };
        add_coordinate(0, [](vec& s, vec square) { s = square; });
        for (std::ptrdiff_t k = 1; k < dim; ++k)
            add_coordinate(k, [](vec& s, vec square) { s = s + square; });
        for (std::ptrdiff_t c = 0; c < inner_tile; ++c)
            for (std::ptrdiff_t q = 0; q < chunks; ++q) {
                const vec d = vsqrt(sum[c][q]);
                out[c][q] = MayBeNaN ? canonical_nan(d) : d;
            }
    }

    double one(std::ptrdiff_t i, std::ptrdiff_t j) const
    {
        return general_column(p, n, p, n, j, dim).one(i);
    }
};

template <class Points>
void fill_inner_panels(double* dist, std::ptrdiff_t n, store_mode stores, const Points& points)
{
    constexpr std::ptrdiff_t w = vec::width;
    constexpr std::ptrdiff_t t = inner_tile;
    constexpr std::ptrdiff_t chunks = t / w;
    static_assert(t % w == 0, "a tile column must hold whole vectors");

    const auto address = reinterpret_cast<std::uintptr_t>(dist);
    // A double that is not even 8-byte aligned can never start a line.
    const bool streaming = stores == store_mode::streaming && address % sizeof(double) == 0;
    // Tiles and panels start at rows and columns first + k*t, with the
    // first short group [0, first) in a panel of its own: when n is a
    // multiple of t every column then starts its lines at row `first`, so
    // every full group of rows is one whole, aligned line and goes out as
    // it is. Otherwise each column's lines start elsewhere and the runs go
    // through line writers.
    const bool shifted = streaming && n >= 2 * t;
    const std::ptrdiff_t first =
        shifted ? static_cast<std::ptrdiff_t>((64 - address % 64) % 64 / sizeof(double)) : 0;
    const bool whole_lines = shifted && n % t == 0;
    const bool writers = streaming && !whole_lines;
    // Without writers the panel may be wide: a band of mirrors then fills
    // a page of each earlier column at once.
    const std::ptrdiff_t panel = writers ? inner_panel : inner_wide_panel;
    auto next_boundary = [first](std::ptrdiff_t i) { return i < first ? first : i + t; };

    line_writer columns[inner_panel];  // the panel's own columns, from row 0
    line_writer mirrors[t];            // a band of earlier columns

    // Rows at..at + rows - 1 of a run, which `writer` writes when there are
    // writers; cached outputs take ordinary stores straight to their place.
    auto emit = [&](double* at, const vec* group, std::ptrdiff_t rows, line_writer& writer) {
        if (writers) {
            writer.push(group, rows);
        } else if (whole_lines && rows == t) {
            for (std::ptrdiff_t q = 0; q < chunks; ++q) stream(at + q * w, group[q]);
        } else {
            put_rows(at, group, rows);
        }
    };

    for (std::ptrdiff_t j0 = 0; j0 < n;) {
        const std::ptrdiff_t panel_end = j0 < first ? first : (n - j0 < panel ? n : j0 + panel);
        const std::ptrdiff_t width = panel_end - j0;
        const std::ptrdiff_t groups = (width + t - 1) / t;
        auto group_size = [&](std::ptrdiff_t g) { return width - g * t < t ? width - g * t : t; };
        // Where the panel's column j0 + c ends up; the writer index is
        // only used with writers, whose panels are narrow.
        auto column_writer = [&](std::ptrdiff_t c) -> line_writer& {
            return columns[writers ? c : 0];
        };
        if (writers)
            for (std::ptrdiff_t c = 0; c < width; ++c)
                columns[c].start(dist + (j0 + c) * n, panel_end, streaming);

        vec upper[t][chunks];
        vec lower[t][chunks];
        // Tile (rows i0 .. i0 + rows - 1, columns of group g): upper half
        // into the panel's columns, transpose into rows j0 + g*t .. of
        // columns i0 .., through `to` when there are writers. The tile
        // reads t rows from i0 whatever `rows` is.
        auto tile_and_mirror = [&](std::ptrdiff_t i0, std::ptrdiff_t rows, std::ptrdiff_t g,
                                   line_writer* to) {
            const std::ptrdiff_t cols = group_size(g);
            points.tile(i0, j0 + g * t, cols, upper);
            for (std::ptrdiff_t c = 0; c < cols; ++c)
                emit(dist + i0 + (j0 + g * t + c) * n, upper[c], rows, column_writer(g * t + c));
            // Block (q, s) of the tile holds rows q*w.. of columns s*w..
            // and lands as rows s*w.. of columns i0 + q*w.. .
            for (std::ptrdiff_t q = 0; q < chunks; ++q)
                for (std::ptrdiff_t s = 0; s < chunks; ++s) {
                    vec block[w];
                    for (std::ptrdiff_t k = 0; k < w; ++k) block[k] = upper[s * w + k][q];
                    transpose(block);
                    for (std::ptrdiff_t k = 0; k < w; ++k) lower[q * w + k][s] = block[k];
                }
            for (std::ptrdiff_t r = 0; r < rows; ++r)
                emit(dist + j0 + g * t + (i0 + r) * n, lower[r], cols, to[writers ? r : 0]);
        };

        // Rows before the panel: pairs with every earlier point, whose
        // mirrors make the band of rows j0 .. panel_end - 1.
        for (std::ptrdiff_t i0 = 0; i0 < j0;) {
            const std::ptrdiff_t rows = next_boundary(i0) - i0;
            if (writers)
                for (std::ptrdiff_t r = 0; r < rows; ++r)
                    mirrors[r].start(dist + j0 + (i0 + r) * n, width, streaming);
            for (std::ptrdiff_t g = 0; g < groups; ++g) tile_and_mirror(i0, rows, g, mirrors);
            if (writers)
                for (std::ptrdiff_t r = 0; r < rows; ++r) mirrors[r].finish();
            i0 += rows;
        }

        // The pairs among the panel's own points. Column group g takes its
        // rows in order: groups before g from the upper tiles of earlier
        // steps, its diagonal tile, then the mirrors of its upper tiles.
        for (std::ptrdiff_t g = 0; g < groups; ++g) {
            const std::ptrdiff_t i0 = j0 + g * t;
            const std::ptrdiff_t size = group_size(g);
            double square[t][t] = {};
            if (i0 + t <= n) {
                // The whole tile in vectors, of which the pairs above its
                // diagonal are kept and copied: cheaper than 28 square
                // roots one by one.
                points.tile(i0, i0, size, upper);
                for (std::ptrdiff_t c = 0; c < size; ++c)
                    for (std::ptrdiff_t q = 0; q < chunks; ++q) store(square[c] + q * w, upper[c][q]);
            } else {
                for (std::ptrdiff_t c = 0; c < size; ++c)
                    for (std::ptrdiff_t r = 0; r < c; ++r) square[c][r] = points.one(i0 + r, i0 + c);
            }
            for (std::ptrdiff_t c = 0; c < size; ++c) {
                for (std::ptrdiff_t r = 0; r < c; ++r) square[r][c] = square[c][r];
                square[c][c] = 0.0;
            }
            for (std::ptrdiff_t c = 0; c < size; ++c) {
                vec group[chunks];
                for (std::ptrdiff_t q = 0; q < chunks; ++q) group[q] = load(square[c] + q * w);
                emit(dist + i0 + (i0 + c) * n, group, size, column_writer(g * t + c));
            }
            for (std::ptrdiff_t h = g + 1; h < groups; ++h)
                tile_and_mirror(i0, t, h, writers ? columns + g * t : columns);
        }
        if (writers)
            for (std::ptrdiff_t c = 0; c < width; ++c) columns[c].finish();
        j0 = panel_end;
    }
    if (streaming) stream_fence();
}

// Whether every one of the count doubles is finite: x - x is +0.0 for a
// finite x and NaN for NaN and either infinity.
inline bool all_finite(const double* x, std::ptrdiff_t count)
{
    for (std::ptrdiff_t k = 0; k < count; ++k)
        if (!(x[k] - x[k] == 0.0)) return false;
    return true;
}

void inner_2d(double* dist, const double* p, std::ptrdiff_t n, store_mode stores)
{
    if (all_finite(p, 2 * n))
        fill_inner_panels(dist, n, stores, planar_points<false>{p, n});
    else
        fill_inner_panels(dist, n, stores, planar_points<true>{p, n});
}

void inner_nd(double* dist, const double* p, std::ptrdiff_t n, std::ptrdiff_t dim,
              store_mode stores)
{
    if (all_finite(p, dim * n))
        fill_inner_panels(dist, n, stores, general_points<false>{p, n, dim});
    else
        fill_inner_panels(dist, n, stores, general_points<true>{p, n, dim});
}
