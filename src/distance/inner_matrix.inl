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
inline constexpr std::ptrdiff_t mirror_panel = 64 * mirror_tile;
inline constexpr std::ptrdiff_t mirror_band = 1 * mirror_tile;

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

    // One tile above the diagonal, rows i0.., columns j0.., and its mirror.
    auto tile_and_mirror = [&](const Column* tile_cols, std::ptrdiff_t i0, std::ptrdiff_t j0) {
        vec upper[t][chunks];
        for (std::ptrdiff_t c = 0; c < t; ++c)
            for (std::ptrdiff_t q = 0; q < chunks; ++q)
                upper[c][q] = tile_cols[c].block(i0 + q * w);
        for (std::ptrdiff_t c = 0; c < t; ++c)
            for (std::ptrdiff_t q = 0; q < chunks; ++q)
                put(dist + i0 + q * w + (j0 + c) * n, upper[c][q]);

        // Transpose the tile w x w block by block: block (q, p) holds rows
        // q*w.. of columns p*w.., and lands as rows p*w.. of columns
        // i0 + q*w.. below the diagonal.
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
    };

    // The tile on the diagonal: a handful of pairs, done one by one.
    auto diagonal_tile = [&](const Column* tile_cols, std::ptrdiff_t i0) {
        for (std::ptrdiff_t c = 0; c < t; ++c) {
            const std::ptrdiff_t j = i0 + c;
            for (std::ptrdiff_t r = 0; r < c; ++r) {
                const std::ptrdiff_t i = i0 + r;
                const double d = tile_cols[c].one(i);
                dist[i + j * n] = d;
                dist[j + i * n] = d;
            }
            dist[j + j * n] = 0.0;
        }
    };

    // The tiles go in blocks of a panel of columns by a band of rows. Within
    // a block both halves are written as short runs of whole lines down a
    // few dozen columns at a time: tile by tile down one column of tiles,
    // every mirrored line would fall in another page, and once the matrix
    // spans more pages than the TLB holds every store would wait for a page
    // walk.
    for (std::ptrdiff_t panel0 = 0; panel0 < tiled; panel0 += mirror_panel) {
        const std::ptrdiff_t panel_end =
            tiled - panel0 < mirror_panel ? tiled : panel0 + mirror_panel;
        Column cols[mirror_panel];
        for (std::ptrdiff_t c = 0; c < panel_end - panel0; ++c) cols[c] = make_column(panel0 + c);

        for (std::ptrdiff_t band0 = 0; band0 < panel_end; band0 += mirror_band) {
            const std::ptrdiff_t band_end =
                panel_end - band0 < mirror_band ? panel_end : band0 + mirror_band;
            for (std::ptrdiff_t j0 = panel0; j0 < panel_end; j0 += t)
                for (std::ptrdiff_t i0 = band0; i0 < band_end && i0 < j0; i0 += t)
                    tile_and_mirror(cols + (j0 - panel0), i0, j0);
            for (std::ptrdiff_t i0 = band0 > panel0 ? band0 : panel0; i0 < band_end; i0 += t)
                diagonal_tile(cols + (i0 - panel0), i0);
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
