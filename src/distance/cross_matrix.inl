// Cross-distance matrix, column by column: each column of the output is one
// point of the second set against every point of the first, so the writes
// run contiguously and the rows vectorise. Included inside an
// instruction-set namespace after point_columns.inl.

#ifndef QUORVANE_KERNEL_INSTANTIATION
#  pragma once
#  include "kernels/standalone.h"
#  include "distance/point_columns.inl"
#endif

// Whether every one of the count doubles is finite: x - x is +0.0 for a
// finite x and NaN for NaN and either infinity. Only a NaN or an infinite
// coordinate can make a distance NaN, so with finite points the kernels skip
// turning NaNs into the one canonical NaN.
inline bool all_finite(const double* x, std::ptrdiff_t count)
{
    for (std::ptrdiff_t k = 0; k < count; ++k)
        if (!(x[k] - x[k] == 0.0)) return false;
    return true;
}

template <bool MayBeNaN>
vec distance_from_squared(vec squared)
{
    const vec d = vsqrt(squared);
    return MayBeNaN ? canonical_nan(d) : d;
}

// Rows i .. i + Blocks*width - 1 of a column of points in the plane.
template <std::ptrdiff_t Blocks, bool MayBeNaN>
void column_blocks(const planar_column& column, std::ptrdiff_t i, vec* out)
{
    for (std::ptrdiff_t k = 0; k < Blocks; ++k)
        out[k] = distance_from_squared<MayBeNaN>(column.squared_block(i + k * vec::width));
}

// The same with any number of coordinates, the blocks side by side: each sum
// of squares is a chain of additions, one per coordinate, and one chain
// alone leaves the adder waiting on it. Every lane takes the operations of
// general_column::block in the same order, so the bits are the same; each
// coordinate of the column point is broadcast once for all the blocks.
template <std::ptrdiff_t Blocks, bool MayBeNaN>
void column_blocks(const general_column& column, std::ptrdiff_t i, vec* out)
{
    constexpr std::ptrdiff_t w = vec::width;
    vec sum[Blocks];
    const vec b0 = broadcast(column.col[0]);
    for (std::ptrdiff_t k = 0; k < Blocks; ++k) {
        const vec d = load(column.rows + i + k * w) - b0;
        sum[k] = d * d;
    }
    for (std::ptrdiff_t c = 1; c < column.dim; ++c) {
        const double* coordinate = column.rows + i + c * column.n_rows;
        const vec b = broadcast(column.col[c * column.n_cols]);
        for (std::ptrdiff_t k = 0; k < Blocks; ++k) {
            const vec d = load(coordinate + k * w) - b;
            sum[k] = sum[k] + d * d;
        }
    }
    for (std::ptrdiff_t k = 0; k < Blocks; ++k) out[k] = distance_from_squared<MayBeNaN>(sum[k]);
}

// Blocks computed together per step of a column: enough independent sums
// to cover the adder's latency with any number of coordinates.
inline constexpr std::ptrdiff_t cross_blocks = 4;

// Rows from i on, in steps of cross_blocks blocks and then of one, while a
// whole block fits; returns the first row left.
template <bool MayBeNaN, bool Streaming, class Column>
std::ptrdiff_t put_column_blocks(double* out, const Column& column, std::ptrdiff_t i,
                                 std::ptrdiff_t na)
{
    constexpr std::ptrdiff_t w = vec::width;
    auto put = [](double* at, vec v) {
        if constexpr (Streaming)
            stream(at, v);
        else
            store(at, v);
    };
    for (; i + cross_blocks * w <= na; i += cross_blocks * w) {
        vec v[cross_blocks];
        column_blocks<cross_blocks, MayBeNaN>(column, i, v);
        for (std::ptrdiff_t k = 0; k < cross_blocks; ++k) put(out + i + k * w, v[k]);
    }
    for (; i + w <= na; i += w) {
        vec v[1];
        column_blocks<1, MayBeNaN>(column, i, v);
        put(out + i, v[0]);
    }
    return i;
}

// Flattened: left to itself the compiler calls column_blocks out of line,
// with the blocks passed through memory.
template <bool MayBeNaN, class Column, class MakeColumn>
[[gnu::flatten]] void fill_cross_columns(double* dist, std::ptrdiff_t na, std::ptrdiff_t nb,
                                         store_mode stores, MakeColumn make_column)
{
    constexpr std::ptrdiff_t w = vec::width;
    constexpr std::uintptr_t vector_bytes = w * sizeof(double);
    const bool streaming = stores == store_mode::streaming;
    for (std::ptrdiff_t j = 0; j < nb; ++j) {
        const Column column = make_column(j);
        double* out = dist + j * na;
        std::ptrdiff_t i = 0;
        const auto address = reinterpret_cast<std::uintptr_t>(out);
        // Non-temporal stores need aligned addresses: peel the rows before
        // the first aligned one. A column whose doubles are not even 8-byte
        // aligned cannot reach alignment and keeps ordinary stores.
        if (streaming && address % sizeof(double) == 0) {
            const auto misalignment = address % vector_bytes;
            std::ptrdiff_t head =
                misalignment == 0
                    ? 0
                    : static_cast<std::ptrdiff_t>((vector_bytes - misalignment) / sizeof(double));
            head = head < na ? head : na;
            for (; i < head; ++i) out[i] = column.one(i);
            i = put_column_blocks<MayBeNaN, true>(out, column, i, na);
        } else {
            i = put_column_blocks<MayBeNaN, false>(out, column, i, na);
        }
        for (; i < na; ++i) out[i] = column.one(i);
    }
    if (streaming) stream_fence();
}

void cross_2d(double* dist, const double* a, const double* b, std::ptrdiff_t na, std::ptrdiff_t nb,
              store_mode stores)
{
    auto make_column = [=](std::ptrdiff_t j) { return planar_column(a, na, b, nb, j); };
    if (all_finite(a, 2 * na) && all_finite(b, 2 * nb))
        fill_cross_columns<false, planar_column>(dist, na, nb, stores, make_column);
    else
        fill_cross_columns<true, planar_column>(dist, na, nb, stores, make_column);
}

void cross_nd(double* dist, const double* a, const double* b, std::ptrdiff_t na, std::ptrdiff_t nb,
              std::ptrdiff_t dim, store_mode stores)
{
    auto make_column = [=](std::ptrdiff_t j) { return general_column(a, na, b, nb, j, dim); };
    if (all_finite(a, dim * na) && all_finite(b, dim * nb))
        fill_cross_columns<false, general_column>(dist, na, nb, stores, make_column);
    else
        fill_cross_columns<true, general_column>(dist, na, nb, stores, make_column);
}
