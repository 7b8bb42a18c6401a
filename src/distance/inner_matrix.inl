// Within-set distance matrix: every pair above the diagonal is computed once
// and its mirror below the diagonal is written from the same register, so
// (i, j) and (j, i) hold the same 64 bits, NaN included.
//
// The work goes in square tiles of one cache line of doubles on each side.
// A tile's upper half lands in eight column segments and its transpose in
// eight column segments of the lower half, each one full cache line: a
// mirror written element by element would touch a new line per element and
// thrash the cache once a column exceeds it. Included inside an
// instruction-set namespace after point_columns.inl.

inline constexpr std::ptrdiff_t mirror_tile = 8;

template <class Column, class MakeColumn>
void fill_inner_tiles(double* dist, std::ptrdiff_t n, store_mode stores, MakeColumn make_column)
{
    constexpr std::ptrdiff_t w = vec::width;
    constexpr std::ptrdiff_t t = mirror_tile;
    constexpr std::ptrdiff_t chunks = t / w;  // vectors per tile column
    static_assert(t % w == 0, "a tile column must hold whole vectors");

    const std::ptrdiff_t tiled = n - n % t;
    // Streaming only when every tile segment is a whole aligned cache line;
    // otherwise two tiles written far apart in time would share lines and
    // each partial non-temporal line costs a read-modify-write in memory.
    const bool streaming = stores == store_mode::streaming && n % t == 0 &&
                           reinterpret_cast<std::uintptr_t>(dist) % (t * sizeof(double)) == 0;
    auto put = [streaming](double* p, vec v) {
        if (streaming)
            stream(p, v);
        else
            store(p, v);
    };

    for (std::ptrdiff_t j0 = 0; j0 < tiled; j0 += t) {
        const Column cols[t] = {make_column(j0 + 0), make_column(j0 + 1), make_column(j0 + 2),
                                make_column(j0 + 3), make_column(j0 + 4), make_column(j0 + 5),
                                make_column(j0 + 6), make_column(j0 + 7)};
        static_assert(t == 8, "the column list above spells out one tile");
        for (std::ptrdiff_t i0 = 0; i0 < j0; i0 += t) {
            vec upper[t][chunks];
            for (std::ptrdiff_t c = 0; c < t; ++c)
                for (std::ptrdiff_t q = 0; q < chunks; ++q) upper[c][q] = cols[c].block(i0 + q * w);
            for (std::ptrdiff_t c = 0; c < t; ++c)
                for (std::ptrdiff_t q = 0; q < chunks; ++q)
                    put(dist + i0 + q * w + (j0 + c) * n, upper[c][q]);

            // Transpose the tile w x w block by block: block (q, p) holds
            // rows q*w.. of columns p*w.., and lands as rows p*w.. of
            // columns i0 + q*w.. below the diagonal.
            vec lower[t][chunks];
            for (std::ptrdiff_t q = 0; q < chunks; ++q)
                for (std::ptrdiff_t p = 0; p < chunks; ++p) {
                    vec block[w];
                    for (std::ptrdiff_t k = 0; k < w; ++k) block[k] = upper[p * w + k][q];
                    transpose(block);
                    for (std::ptrdiff_t k = 0; k < w; ++k) lower[q * w + k][p] = block[k];
                }
            for (std::ptrdiff_t r = 0; r < t; ++r)
                for (std::ptrdiff_t p = 0; p < chunks; ++p)
                    put(dist + j0 + p * w + (i0 + r) * n, lower[r][p]);
        }
        // The tile on the diagonal: a handful of pairs, done one by one.
        for (std::ptrdiff_t c = 0; c < t; ++c) {
            const std::ptrdiff_t j = j0 + c;
            for (std::ptrdiff_t r = 0; r < c; ++r) {
                const std::ptrdiff_t i = j0 + r;
                const double d = cols[c].one(i);
                dist[i + j * n] = d;
                dist[j + i * n] = d;
            }
            dist[j + j * n] = 0.0;
        }
    }

    // The last n % t columns, with their mirrors in the last rows.
    for (std::ptrdiff_t j = tiled; j < n; ++j) {
        const Column column = make_column(j);
        double* out = dist + j * n;
        std::ptrdiff_t i = 0;
        for (; i + w <= j; i += w) {
            const vec v = column.block(i);
            store(out + i, v);
            double lanes[w];
            store(lanes, v);
            for (std::ptrdiff_t k = 0; k < w; ++k) dist[j + (i + k) * n] = lanes[k];
        }
        for (; i < j; ++i) {
            const double d = column.one(i);
            out[i] = d;
            dist[j + i * n] = d;
        }
        out[j] = 0.0;
    }
    if (streaming) stream_fence();
}

void inner_2d(double* dist, const double* p, std::ptrdiff_t n, store_mode stores)
{
    fill_inner_tiles<planar_column>(dist, n, stores, [=](std::ptrdiff_t j) {
        return planar_column(p, n, p, n, j);
    });
}

void inner_nd(double* dist, const double* p, std::ptrdiff_t n, std::ptrdiff_t dim,
              store_mode stores)
{
    fill_inner_tiles<general_column>(dist, n, stores, [=](std::ptrdiff_t j) {
        return general_column(p, n, p, n, j, dim);
    });
}
