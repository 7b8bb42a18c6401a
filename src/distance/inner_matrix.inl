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
// 72 writers of at most 128 bytes: the panel's state stays well inside
// 16 KiB of stack, and a band segment of 64 rows spans eight whole lines.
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
        // A few columns at a time over every coordinate: about four sums in
        // flight, which stay in registers, where the whole tile's sums would
        // not and each addition would go through memory.
        constexpr std::ptrdiff_t per_pass = chunks >= 4 ? 1 : 4 / chunks;
        static_assert(inner_tile % per_pass == 0, "passes must cover the tile's columns");
        for (std::ptrdiff_t c0 = 0; c0 < inner_tile; c0 += per_pass) {
            // As in general_column, the sum starts from the first square.
            vec sum[per_pass][chunks];
            for (std::ptrdiff_t c = 0; c < per_pass; ++c) {
                const vec b = broadcast(p[column_or_first(j0, c0 + c, cols)]);
                for (std::ptrdiff_t q = 0; q < chunks; ++q) {
                    const vec d = load(p + i0 + q * w) - b;
                    sum[c][q] = d * d;
                }
            }
            for (std::ptrdiff_t k = 1; k < dim; ++k) {
                const double* coordinate = p + k * n;
                for (std::ptrdiff_t c = 0; c < per_pass; ++c) {
                    const vec b = broadcast(coordinate[column_or_first(j0, c0 + c, cols)]);
                    for (std::ptrdiff_t q = 0; q < chunks; ++q) {
                        const vec d = load(coordinate + i0 + q * w) - b;
                        sum[c][q] = sum[c][q] + d * d;
                    }
                }
            }
            for (std::ptrdiff_t c = 0; c < per_pass; ++c)
                for (std::ptrdiff_t q = 0; q < chunks; ++q) {
                    const vec d = vsqrt(sum[c][q]);
                    out[c0 + c][q] = MayBeNaN ? canonical_nan(d) : d;
                }
        }
    }

    double one(std::ptrdiff_t i, std::ptrdiff_t j) const
    {
        return general_column(p, n, p, n, j, dim).one(i);
    }
};

// How a fill writes its runs. The choice is made once per call, so that the
// loops over tiles carry no test of it.
enum class inner_stores {
    cached,       // ordinary stores straight to their place
    whole_lines,  // every full group of rows is one aligned line: streamed as it is
    writers,      // the lines start anywhere: runs go through line writers
};

// One call's fill of the within-set matrix, panel by panel.
//
// Tiles and panels start at rows and columns first + k*t, with the first
// short group [0, first) in a panel of its own: when n is a multiple of t
// every column then starts its lines at row `first`, so every full group of
// rows is one whole, aligned line (inner_stores::whole_lines). Otherwise
// each column's lines start elsewhere and the runs go through writers.
template <class Points, inner_stores Stores>
class inner_matrix_fill {
public:
    inner_matrix_fill(double* dist, std::ptrdiff_t n, std::ptrdiff_t first, const Points& points)
        : dist_(dist), n_(n), first_(first), points_(points)
    {
    }

    void run()
    {
        for (std::ptrdiff_t j0 = 0; j0 < n_;) {
            start_panel(j0);
            band_before_panel();
            pairs_within_panel();
            finish_panel();
            j0 = panel_end_;
        }
        if constexpr (Stores != inner_stores::cached) stream_fence();
    }

private:
    static constexpr std::ptrdiff_t w = vec::width;
    static constexpr std::ptrdiff_t t = inner_tile;
    static constexpr std::ptrdiff_t chunks = t / w;
    static_assert(t % w == 0, "a tile column must hold whole vectors");
    static constexpr bool writers = Stores == inner_stores::writers;
    // Without writers the panel may be wide: a band of mirrors then fills
    // a page of each earlier column at once.
    static constexpr std::ptrdiff_t panel = writers ? inner_panel : inner_wide_panel;

    using tile_columns = vec[t][chunks];

    std::ptrdiff_t next_boundary(std::ptrdiff_t i) const { return i < first_ ? first_ : i + t; }

    std::ptrdiff_t group_size(std::ptrdiff_t g) const
    {
        return width_ - g * t < t ? width_ - g * t : t;
    }

    // Where the panel's column j0 + c goes; without writers there is no
    // state per column.
    line_writer& column_writer(std::ptrdiff_t c) { return columns_[writers ? c : 0]; }

    void start_panel(std::ptrdiff_t j0)
    {
        j0_ = j0;
        panel_end_ = j0 < first_ ? first_ : (n_ - j0 < panel ? n_ : j0 + panel);
        width_ = panel_end_ - j0;
        groups_ = (width_ + t - 1) / t;
        // Each panel column is one run, from row 0 to the panel's end.
        if constexpr (writers)
            for (std::ptrdiff_t c = 0; c < width_; ++c)
                columns_[c].start(dist_ + (j0 + c) * n_, panel_end_, true);
    }

    void finish_panel()
    {
        if constexpr (writers)
            for (std::ptrdiff_t c = 0; c < width_; ++c) columns_[c].finish();
    }

    // Rows before the panel: pairs with every earlier point, whose mirrors
    // make the band of rows j0 .. panel_end - 1 across the earlier columns.
    void band_before_panel()
    {
        for (std::ptrdiff_t i0 = 0; i0 < j0_;) {
            const std::ptrdiff_t rows = next_boundary(i0) - i0;
            if constexpr (writers)
                for (std::ptrdiff_t r = 0; r < rows; ++r)
                    mirrors_[r].start(dist_ + j0_ + (i0 + r) * n_, width_, true);
            if (rows == t)
                full_row_of_tiles(i0);
            else
                for (std::ptrdiff_t g = 0; g < groups_; ++g)
                    part_tile_and_mirror(i0, rows, g, mirrors_);
            if constexpr (writers)
                for (std::ptrdiff_t r = 0; r < rows; ++r) mirrors_[r].finish();
            i0 += rows;
        }
    }

    // Rows i0 .. i0 + t - 1 against every column of the panel, the loop
    // that does nearly all the work. Flattened: left to itself the compiler
    // called the tile, its transpose and the writes out of line, passing
    // the tile through memory.
    [[gnu::flatten]] void full_row_of_tiles(std::ptrdiff_t i0)
    {
        const std::ptrdiff_t full = width_ / t;
        for (std::ptrdiff_t g = 0; g < full; ++g) full_tile_and_mirror(i0, g, mirrors_);
        if (full < groups_) part_tile_and_mirror(i0, t, full, mirrors_);
    }

    // The pairs among the panel's own points. Column group g takes its rows
    // in order: groups before g from the upper tiles of earlier steps, its
    // diagonal tile, then the mirrors of its upper tiles.
    void pairs_within_panel()
    {
        for (std::ptrdiff_t g = 0; g < groups_; ++g) {
            diagonal_tile(g);
            for (std::ptrdiff_t h = g + 1; h < groups_; ++h)
                tile_and_mirror(j0_ + g * t, t, h, writers ? columns_ + g * t : columns_);
        }
    }

    // Tile (rows i0 .. i0 + rows - 1, columns of group g): its columns into
    // the panel's columns, its transpose into rows j0 + g*t .. of columns
    // i0 .., through `mirrors` when there are writers. The tile reads t rows
    // from i0 whatever `rows` is.
    void tile_and_mirror(std::ptrdiff_t i0, std::ptrdiff_t rows, std::ptrdiff_t g,
                         line_writer* mirrors)
    {
        if (rows == t && group_size(g) == t)
            full_tile_and_mirror(i0, g, mirrors);
        else
            part_tile_and_mirror(i0, rows, g, mirrors);
    }

    // Nearly every tile: fixed counts throughout, so that the tile and its
    // transpose stay in registers. Flattened: the compiler would otherwise
    // call the tile, the transpose and the writes out of line, with the tile
    // in memory between them.
    [[gnu::flatten]] void full_tile_and_mirror(std::ptrdiff_t i0, std::ptrdiff_t g,
                                               line_writer* mirrors)
    {
        const std::ptrdiff_t j = j0_ + g * t;
        tile_columns upper;
        points_.tile(i0, j, t, upper);
        for (std::ptrdiff_t c = 0; c < t; ++c)
            write_line(dist_ + i0 + (j + c) * n_, upper[c], column_writer(g * t + c));
        tile_columns lower;
        transpose_tile(upper, lower);
        for (std::ptrdiff_t r = 0; r < t; ++r)
            write_line(dist_ + j + (i0 + r) * n_, lower[r], mirrors[writers ? r : 0]);
    }

    // A tile at the short first group of rows or the short last group of
    // columns.
    void part_tile_and_mirror(std::ptrdiff_t i0, std::ptrdiff_t rows, std::ptrdiff_t g,
                              line_writer* mirrors)
    {
        const std::ptrdiff_t j = j0_ + g * t;
        const std::ptrdiff_t cols = group_size(g);
        tile_columns upper;
        points_.tile(i0, j, cols, upper);
        for (std::ptrdiff_t c = 0; c < cols; ++c)
            write_rows(dist_ + i0 + (j + c) * n_, upper[c], rows, column_writer(g * t + c));
        tile_columns lower;
        transpose_tile(upper, lower);
        for (std::ptrdiff_t r = 0; r < rows; ++r)
            write_rows(dist_ + j + (i0 + r) * n_, lower[r], cols, mirrors[writers ? r : 0]);
    }

    // Block (q, s) of the tile holds rows q*w.. of columns s*w.. and lands
    // as rows s*w.. of columns q*w.. .
    static void transpose_tile(const tile_columns& upper, tile_columns& lower)
    {
        for (std::ptrdiff_t q = 0; q < chunks; ++q)
            for (std::ptrdiff_t s = 0; s < chunks; ++s) {
                vec block[w];
                for (std::ptrdiff_t k = 0; k < w; ++k) block[k] = upper[s * w + k][q];
                transpose(block);
                for (std::ptrdiff_t k = 0; k < w; ++k) lower[q * w + k][s] = block[k];
            }
    }

    // The tile on the diagonal of column group g: the pairs above its
    // diagonal, copied below it, and +0.0 on it.
    void diagonal_tile(std::ptrdiff_t g)
    {
        const std::ptrdiff_t i0 = j0_ + g * t;
        const std::ptrdiff_t size = group_size(g);
        double square[t][t] = {};
        if (i0 + t <= n_) {
            // The whole tile in vectors, of which the pairs above its
            // diagonal are kept and copied: cheaper than 28 square roots
            // one by one.
            tile_columns upper;
            points_.tile(i0, i0, size, upper);
            for (std::ptrdiff_t c = 0; c < size; ++c)
                for (std::ptrdiff_t q = 0; q < chunks; ++q) store(square[c] + q * w, upper[c][q]);
        } else {
            for (std::ptrdiff_t c = 0; c < size; ++c)
                for (std::ptrdiff_t r = 0; r < c; ++r) square[c][r] = points_.one(i0 + r, i0 + c);
        }
        for (std::ptrdiff_t c = 0; c < size; ++c) {
            for (std::ptrdiff_t r = 0; r < c; ++r) square[r][c] = square[c][r];
            square[c][c] = 0.0;
        }
        for (std::ptrdiff_t c = 0; c < size; ++c) {
            vec group[chunks];
            for (std::ptrdiff_t q = 0; q < chunks; ++q) group[q] = load(square[c] + q * w);
            write_rows(dist_ + i0 + (i0 + c) * n_, group, size, column_writer(g * t + c));
        }
    }

    // A full group of t rows of a run, starting at `at`.
    static void write_line(double* at, const vec* group, line_writer& writer)
    {
        if constexpr (Stores == inner_stores::writers) {
            writer.push(group, t);
        } else if constexpr (Stores == inner_stores::whole_lines) {
            for (std::ptrdiff_t q = 0; q < chunks; ++q) stream(at + q * w, group[q]);
        } else {
            for (std::ptrdiff_t q = 0; q < chunks; ++q) store(at + q * w, group[q]);
        }
    }

    // Rows at .. at + rows - 1 of a run, from group[0] lane 0 on.
    static void write_rows(double* at, const vec* group, std::ptrdiff_t rows, line_writer& writer)
    {
        if (rows == t)
            write_line(at, group, writer);
        else if constexpr (writers)
            writer.push(group, rows);
        else
            put_rows(at, group, rows);
    }

    double* dist_;
    std::ptrdiff_t n_;
    std::ptrdiff_t first_;
    const Points& points_;

    // The panel being filled: columns j0 .. panel_end - 1, in `groups` groups
    // of t columns (the last may be short).
    std::ptrdiff_t j0_ = 0;
    std::ptrdiff_t panel_end_ = 0;
    std::ptrdiff_t width_ = 0;
    std::ptrdiff_t groups_ = 0;

    line_writer columns_[writers ? inner_panel : 1];  // the panel's own columns, from row 0
    line_writer mirrors_[writers ? t : 1];            // a band of earlier columns
};

template <class Points>
void fill_inner_panels(double* dist, std::ptrdiff_t n, store_mode stores, const Points& points)
{
    constexpr std::ptrdiff_t t = inner_tile;
    const auto address = reinterpret_cast<std::uintptr_t>(dist);
    // A double that is not even 8-byte aligned can never start a line.
    const bool streaming = stores == store_mode::streaming && address % sizeof(double) == 0;
    const bool shifted = streaming && n >= 2 * t;
    const std::ptrdiff_t first =
        shifted ? static_cast<std::ptrdiff_t>((64 - address % 64) % 64 / sizeof(double)) : 0;
    if (!streaming)
        inner_matrix_fill<Points, inner_stores::cached>(dist, n, first, points).run();
    else if (shifted && n % t == 0)
        inner_matrix_fill<Points, inner_stores::whole_lines>(dist, n, first, points).run();
    else
        inner_matrix_fill<Points, inner_stores::writers>(dist, n, first, points).run();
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
