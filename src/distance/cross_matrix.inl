// Cross-distance matrix, column by column: each column of the output is one
// point of the second set against every point of the first, so the writes
// run contiguously and the rows vectorise. Included inside an
// instruction-set namespace after point_columns.inl.

#ifndef QUORVANE_KERNEL_INSTANTIATION
#  pragma once
#  include "kernels/standalone.h"
#  include "distance/point_columns.inl"
#endif

// Columns whose rows go several blocks at a time (general_column).
template <class Column>
inline constexpr bool has_block_group = requires(const Column& c, vec* v) { c.block_group(0, v); };

template <class Column, class MakeColumn>
void fill_cross_columns(double* dist, std::ptrdiff_t na, std::ptrdiff_t nb, store_mode stores,
                        MakeColumn make_column)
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
            if constexpr (has_block_group<Column>) {
                for (; i + Column::blocks * w <= na; i += Column::blocks * w) {
                    vec group[Column::blocks];
                    column.block_group(i, group);
                    for (std::ptrdiff_t g = 0; g < Column::blocks; ++g) stream(out + i + g * w, group[g]);
                }
            }
            for (; i + w <= na; i += w) stream(out + i, column.block(i));
        }
        if constexpr (has_block_group<Column>) {
            for (; i + Column::blocks * w <= na; i += Column::blocks * w) {
                vec group[Column::blocks];
                column.block_group(i, group);
                for (std::ptrdiff_t g = 0; g < Column::blocks; ++g) store(out + i + g * w, group[g]);
            }
        }
        for (; i + w <= na; i += w) store(out + i, column.block(i));
        for (; i < na; ++i) out[i] = column.one(i);
    }
    if (streaming) stream_fence();
}

void cross_2d(double* dist, const double* a, const double* b, std::ptrdiff_t na, std::ptrdiff_t nb,
              store_mode stores)
{
    fill_cross_columns<planar_column>(dist, na, nb, stores, [=](std::ptrdiff_t j) {
        return planar_column(a, na, b, nb, j);
    });
}

void cross_nd(double* dist, const double* a, const double* b, std::ptrdiff_t na, std::ptrdiff_t nb,
              std::ptrdiff_t dim, store_mode stores)
{
    fill_cross_columns<general_column>(dist, na, nb, stores, [=](std::ptrdiff_t j) {
        return general_column(a, na, b, nb, j, dim);
    });
}
