// The neighbour search for finite points: candidates sorted into cells, and
// every cell that provably holds no candidate able to enter a location's list
// skipped whole. Included inside an instruction-set namespace after
// location_scan.inl.
//
// With every coordinate finite no distance is NaN (a difference may
// overflow to an infinity, never give NaN), and then the insertion rule
// leaves each location the admissible candidates ranked by distance, ties
// going to the higher number, whatever order they come in. So the
// candidates may come cell by cell; each is ranked on (distance, number)
// instead of on its place in the scan. Chunks of candidates still go in
// increasing number, which keeps the work per chunk bounded.

// A working list ranked on distance, then on the higher number.
struct ranked_list {
    double* dists;
    std::int32_t* ids;
    std::ptrdiff_t size;

    void clear()
    {
        for (std::ptrdiff_t p = 0; p < size; ++p) {
            dists[p] = plus_infinity;
            ids[p] = -1;
        }
    }

    double threshold() const { return dists[size - 1]; }

    bool offer(double d, std::int32_t id)
    {
        const double last = dists[size - 1];
        if (d > last || (d == last && id < ids[size - 1])) return false;
        std::ptrdiff_t p = 0;
        for (std::ptrdiff_t q = 0; q < size; ++q)
            p += dists[q] < d || (dists[q] == d && ids[q] > id) ? 1 : 0;
        slots_in_arrays{dists, ids}.move_up(p, size - 1);
        dists[p] = d;
        ids[p] = id;
        return true;
    }
};

template <bool CheckTooClose>
struct cell_scan {
    ranked_list list;
    double min_dist;
    vec too_close;
    vec too_far;
    double too_far_scalar;
    double ceiling;

    void start(ranked_list list_, double min_dist_, double too_close_)
    {
        list = list_;
        list.clear();
        min_dist = min_dist_;
        too_close = broadcast(too_close_);
        ceiling = plus_infinity;
        refresh_bound();
    }

    void refresh_bound()
    {
        const double threshold = list.threshold();
        too_far_scalar = too_far_bound(threshold < ceiling ? threshold : ceiling);
        too_far = broadcast(too_far_scalar);
    }

    unsigned open(vec squared) const
    {
        if constexpr (CheckTooClose)
            return open_lanes(squared, too_close, too_far);
        else
            return open_below(squared, too_far);
    }

    bool consider(double squared, std::int32_t id)
    {
        const double d = scalar_sqrt(squared);
        if (min_dist > d) return false;
        if (!list.offer(d, id)) return false;
        refresh_bound();
        return true;
    }

    [[gnu::noinline]] void take_open_lanes(vec squared, unsigned open_now, const std::int32_t* ids)
    {
        constexpr std::ptrdiff_t w = vec::width;
        double lanes[w];
        store(lanes, squared);
        do {
            const int lane = __builtin_ctz(open_now);
            open_now &= open_now - 1;
            if (consider(lanes[lane], ids[lane]))
                open_now = this->open(squared) & (~0u << (lane + 1));
        } while (open_now != 0);
    }

    // Sorted candidates [begin, end) of the chunk in `column`'s rows.
    void run(const planar_column& column, const std::int32_t* ids, std::ptrdiff_t begin,
             std::ptrdiff_t end)
    {
        constexpr std::ptrdiff_t w = vec::width;
        std::ptrdiff_t a = begin;
        for (; a + w <= end; a += w) {
            const vec squared = column.squared_block(a);
            const unsigned lanes = open(squared);
            if (lanes != 0) take_open_lanes(squared, lanes, ids + a);
        }
        for (; a < end; ++a) consider(column.squared_one(a), ids[a]);
    }
};

// The chunk's candidates in cells: a grid over their bounding box, members
// of a cell next to each other, rows of cells one after the other.
struct chunk_cells {
    std::ptrdiff_t side;  // cells per row and per column

    void build(const cell_workspace& w, const double* candidates, std::ptrdiff_t nc,
               std::ptrdiff_t c0, std::ptrdiff_t c1)
    {
        const double* cx = candidates;
        const double* cy = candidates + nc;
        const std::ptrdiff_t n = c1 - c0;
        side = 1;
        while (side < cell_grid && (side + 1) * (side + 1) * 16 <= n) ++side;

        double x_lo = plus_infinity, x_hi = -plus_infinity;
        double y_lo = plus_infinity, y_hi = -plus_infinity;
        for (std::ptrdiff_t a = c0; a < c1; ++a) {
            x_lo = cx[a] < x_lo ? cx[a] : x_lo;
            x_hi = cx[a] > x_hi ? cx[a] : x_hi;
            y_lo = cy[a] < y_lo ? cy[a] : y_lo;
            y_hi = cy[a] > y_hi ? cy[a] : y_hi;
        }
        // Which cell a point falls in only affects speed: the tests use the
        // boxes of the members, so any rounding here is harmless. A scale
        // that is not finite puts everything in one column or row.
        double x_scale = static_cast<double>(side) / (x_hi - x_lo);
        double y_scale = static_cast<double>(side) / (y_hi - y_lo);
        if (!(x_scale < plus_infinity)) x_scale = 0.0;
        if (!(y_scale < plus_infinity)) y_scale = 0.0;
        auto band = [this](double offset) {
            return offset > 0.0 ? (offset < static_cast<double>(side)
                                       ? static_cast<std::ptrdiff_t>(offset)
                                       : side - 1)
                                : std::ptrdiff_t{0};
        };

        const std::ptrdiff_t cells = side * side;
        for (std::ptrdiff_t c = 0; c <= cells; ++c) w.start[c] = 0;
        for (std::ptrdiff_t a = c0; a < c1; ++a) {
            const std::ptrdiff_t cell =
                band((cy[a] - y_lo) * y_scale) * side + band((cx[a] - x_lo) * x_scale);
            w.cell_of[a - c0] = static_cast<std::int32_t>(cell);
            ++w.start[cell + 1];
        }
        for (std::ptrdiff_t c = 0; c < cells; ++c) w.start[c + 1] += w.start[c];
        for (std::ptrdiff_t c = 0; c < cells; ++c) {
            w.box[4 * c + 0] = plus_infinity;
            w.box[4 * c + 1] = -plus_infinity;
            w.box[4 * c + 2] = plus_infinity;
            w.box[4 * c + 3] = -plus_infinity;
        }
        // Scatter in number order; start[c] runs to the end of cell c and
        // is moved back below.
        for (std::ptrdiff_t a = c0; a < c1; ++a) {
            const std::ptrdiff_t cell = w.cell_of[a - c0];
            const std::ptrdiff_t slot = w.start[cell]++;
            w.xy[slot] = cx[a];
            w.xy[slot + cell_chunk] = cy[a];
            w.ids[slot] = static_cast<std::int32_t>(a + 1);
            double* box = w.box + 4 * cell;
            box[0] = cx[a] < box[0] ? cx[a] : box[0];
            box[1] = cx[a] > box[1] ? cx[a] : box[1];
            box[2] = cy[a] < box[2] ? cy[a] : box[2];
            box[3] = cy[a] > box[3] ? cy[a] : box[3];
        }
        for (std::ptrdiff_t c = cells; c > 0; --c) w.start[c] = w.start[c - 1];
        w.start[0] = 0;
        for (std::ptrdiff_t r = 0; r < side; ++r) {
            double lo = plus_infinity, hi = -plus_infinity;
            for (std::ptrdiff_t c = r * side; c < (r + 1) * side; ++c) {
                lo = w.box[4 * c + 2] < lo ? w.box[4 * c + 2] : lo;
                hi = w.box[4 * c + 3] > hi ? w.box[4 * c + 3] : hi;
            }
            w.row_box[2 * r] = lo;
            w.row_box[2 * r + 1] = hi;
        }
    }
};

// The smallest |candidate - location| coordinate difference, as the kernel
// rounds it, over candidates between lo and hi: rounding is monotone, so
// the difference to the nearer edge bounds every member's from below. An
// empty range (lo = +inf, hi = -inf) gives +inf.
inline double gap(double lo, double hi, double at)
{
    if (at < lo) return lo - at;
    if (at > hi) return at - hi;
    return 0.0;
}

template <bool CheckTooClose>
void fill_rows_by_cells(const neighbour_query& q, const cell_workspace& w)
{
    const double too_close = too_close_bound(q.min_dist);
    const double admissible = admissible_bound(q.min_dist);
    const std::ptrdiff_t nc = q.nc;
    const double* points = q.cross ? q.locations : q.candidates;
    const std::ptrdiff_t n_points = q.cross ? q.nl : q.nc;
    // Within-set locations past the last candidate have no point.
    const std::ptrdiff_t with_points = q.cross ? q.nl : (q.nl < nc ? q.nl : nc);
    cell_scan<CheckTooClose> scan;
    chunk_cells cells{};

    for (std::ptrdiff_t b0 = 0; b0 < with_points; b0 += w.block_locations) {
        const std::ptrdiff_t rest = with_points - b0;
        const std::ptrdiff_t count = rest < w.block_locations ? rest : w.block_locations;
        for (std::ptrdiff_t r = 0; r < count; ++r) {
            ranked_list list{w.list_dists + r * q.slots, w.list_ids + r * q.slots, q.slots};
            list.clear();
        }
        for (std::ptrdiff_t c0 = 0; c0 < nc; c0 += cell_chunk) {
            const std::ptrdiff_t c1 = nc - c0 < cell_chunk ? nc : c0 + cell_chunk;
            cells.build(w, q.candidates, nc, c0, c1);
            const std::ptrdiff_t side = cells.side;
            for (std::ptrdiff_t r = 0; r < count; ++r) {
                const std::ptrdiff_t b = b0 + r;
                const planar_column column(w.xy, cell_chunk, points, n_points, b);
                ranked_list list{w.list_dists + r * q.slots, w.list_ids + r * q.slots, q.slots};
                // start() empties the list: restore what earlier chunks left.
                scan.list = list;
                scan.min_dist = q.min_dist;
                scan.too_close = broadcast(too_close);
                scan.ceiling = plus_infinity;
                if (c0 == 0) {
                    // The first chunk meets an empty list: cap it from the
                    // group minima of the whole sorted chunk, as the ordered
                    // scan does (nothing here is NaN).
                    scan.refresh_bound();
                    cap_by_group_minima(scan, column, 0, c1 - c0, admissible);
                } else {
                    scan.refresh_bound();
                }
                for (std::ptrdiff_t row = 0; row < side; ++row) {
                    const double dy_row = gap(w.row_box[2 * row], w.row_box[2 * row + 1], column.y);
                    if (dy_row * dy_row >= scan.too_far_scalar) continue;
                    for (std::ptrdiff_t c = row * side; c < (row + 1) * side; ++c) {
                        const std::ptrdiff_t s0 = w.start[c], s1 = w.start[c + 1];
                        if (s0 == s1) continue;
                        const double* box = w.box + 4 * c;
                        const double dx = gap(box[0], box[1], column.x);
                        const double dy = gap(box[2], box[3], column.y);
                        if (dx * dx + dy * dy >= scan.too_far_scalar) continue;
                        scan.run(column, w.ids, s0, s1);
                    }
                }
            }
        }
        for (std::ptrdiff_t r = 0; r < count; ++r) {
            const std::ptrdiff_t b = b0 + r;
            for (std::ptrdiff_t s = 0; s < q.slots; ++s) {
                q.ids[b + (s + 1) * q.nl] = static_cast<double>(w.list_ids[r * q.slots + s]);
                q.dists[b + s * q.nl] = w.list_dists[r * q.slots + s];
            }
        }
    }
    for (std::ptrdiff_t b = 0; b < q.nl; ++b) q.ids[b] = static_cast<double>(b + 1);
    for (std::ptrdiff_t b = with_points; b < q.nl; ++b)
        for (std::ptrdiff_t s = 0; s < q.slots; ++s) {
            q.ids[b + (s + 1) * q.nl] = -1.0;
            q.dists[b + s * q.nl] = plus_infinity;
        }
}
