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
        auto ranks_before = [&](std::ptrdiff_t q) {
            return dists[q] < d || (dists[q] == d && ids[q] > id);
        };
        std::ptrdiff_t p = 0;
        if (size <= 32) {
            for (std::ptrdiff_t q = 0; q < size; ++q) p += ranks_before(q) ? 1 : 0;
        } else {
            // Long lists: halve the sorted slots instead. The candidate
            // ranks before the last slot, checked above.
            std::ptrdiff_t after = size - 1;
            while (p < after) {
                const std::ptrdiff_t mid = p + (after - p) / 2;
                if (ranks_before(mid))
                    p = mid + 1;
                else
                    after = mid;
            }
        }
        slots_in_arrays{dists, ids}.move_up(p, size - 1);
        dists[p] = d;
        ids[p] = id;
        return true;
    }
};

// The scan of one location over the cells of one chunk. Candidates that the
// bounds let through are gathered first and ranked in batches: each offered
// one by one would cost a chain of dependent steps (square root, search,
// moves, new bound) with a mispredicted branch in front, and larger lists
// meet more of them.
template <bool CheckTooClose>
struct cell_scan : scan_bounds<CheckTooClose> {
    ranked_list list;
    // The gathered candidates (sums of squares and numbers), and room to
    // merge a sorted batch with the list.
    double* gathered_squares;
    std::int32_t* gathered_ids;
    std::ptrdiff_t gathered;
    double* merged_dists;
    std::int32_t* merged_ids;

    void refresh_bound() { this->bound_by(list.threshold()); }

    // Ranks the gathered candidates into the list. The list is sorted on
    // (distance, higher number first) and so is the batch once sorted, so
    // the new list is the front of their merge.
    void flush()
    {
        const double last = list.threshold();
        const std::int32_t last_id = list.ids[list.size - 1];
        std::ptrdiff_t kept = 0;
        for (std::ptrdiff_t e = 0; e < gathered; ++e) {
            const double d = scalar_sqrt(gathered_squares[e]);
            const std::int32_t id = gathered_ids[e];
            if (this->min_dist > d) continue;
            if (d > last || (d == last && id < last_id)) continue;
            gathered_squares[kept] = d;
            gathered_ids[kept] = id;
            ++kept;
        }
        gathered = 0;
        if (kept == 0) return;
        if (kept > 64) {
            // A large batch (a list still far from full): one by one, the
            // list's own bound soon rejects most of them.
            for (std::ptrdiff_t e = 0; e < kept; ++e) list.offer(gathered_squares[e], gathered_ids[e]);
            refresh_bound();
            return;
        }
        for (std::ptrdiff_t e = 1; e < kept; ++e) {
            const double d = gathered_squares[e];
            const std::int32_t id = gathered_ids[e];
            std::ptrdiff_t p = e;
            while (p > 0 && (gathered_squares[p - 1] > d ||
                             (gathered_squares[p - 1] == d && gathered_ids[p - 1] < id))) {
                gathered_squares[p] = gathered_squares[p - 1];
                gathered_ids[p] = gathered_ids[p - 1];
                --p;
            }
            gathered_squares[p] = d;
            gathered_ids[p] = id;
        }
        std::ptrdiff_t from_list = 0, from_batch = 0;
        for (std::ptrdiff_t p = 0; p < list.size; ++p) {
            const bool take_batch =
                from_batch < kept &&
                (gathered_squares[from_batch] < list.dists[from_list] ||
                 (gathered_squares[from_batch] == list.dists[from_list] &&
                  gathered_ids[from_batch] > list.ids[from_list]));
            if (take_batch) {
                merged_dists[p] = gathered_squares[from_batch];
                merged_ids[p] = gathered_ids[from_batch];
                ++from_batch;
            } else {
                merged_dists[p] = list.dists[from_list];
                merged_ids[p] = list.ids[from_list];
                ++from_list;
            }
        }
        for (std::ptrdiff_t p = 0; p < list.size; ++p) {
            list.dists[p] = merged_dists[p];
            list.ids[p] = merged_ids[p];
        }
        refresh_bound();
    }

    [[gnu::noinline]] void gather_lanes(vec squared, unsigned lanes, const std::int32_t* ids)
    {
        constexpr std::ptrdiff_t w = vec::width;
        if (gathered + w > cell_gather_capacity) {
            flush();
            lanes &= this->open(squared);
            if (lanes == 0) return;
        }
        double values[w];
        store(values, squared);
        do {
            const int lane = __builtin_ctz(lanes);
            lanes &= lanes - 1;
            gathered_squares[gathered] = values[lane];
            gathered_ids[gathered] = ids[lane];
            ++gathered;
        } while (lanes != 0);
    }

    // Sorted candidates [begin, end) of the chunk in `column`'s rows.
    void run(const planar_column& column, const std::int32_t* ids, std::ptrdiff_t begin,
             std::ptrdiff_t end)
    {
        constexpr std::ptrdiff_t w = vec::width;
        std::ptrdiff_t a = begin;
        for (; a + w <= end; a += w) {
            const vec squared = column.squared_block(a);
            const unsigned lanes = this->open(squared);
            if (lanes != 0) gather_lanes(squared, lanes, ids + a);
        }
        for (; a < end; ++a) {
            const double squared = column.squared_one(a);
            if (squared >= this->too_far_scalar || squared <= this->too_close_scalar) continue;
            if (gathered == cell_gather_capacity) flush();
            gathered_squares[gathered] = squared;
            gathered_ids[gathered] = ids[a];
            ++gathered;
        }
    }
};

// The chunk's candidates in cells: a grid over their bounding box, members
// of a cell next to each other, rows of cells one after the other.
struct chunk_cells {
    std::ptrdiff_t side;  // cells per row and per column
    double x_lo, y_lo, x_scale, y_scale;

    std::ptrdiff_t band(double offset) const
    {
        return offset > 0.0 ? (offset < static_cast<double>(side) ? static_cast<std::ptrdiff_t>(offset)
                                                                  : side - 1)
                            : std::ptrdiff_t{0};
    }

    void build(const cell_workspace& w, const double* candidates, std::ptrdiff_t nc,
               std::ptrdiff_t c0, std::ptrdiff_t c1)
    {
        const double* cx = candidates;
        const double* cy = candidates + nc;
        const std::ptrdiff_t n = c1 - c0;
        side = 1;
        while (side < cell_grid && (side + 1) * (side + 1) * 16 <= n) ++side;

        x_lo = plus_infinity;
        y_lo = plus_infinity;
        double x_hi = -plus_infinity, y_hi = -plus_infinity;
        for (std::ptrdiff_t a = c0; a < c1; ++a) {
            x_lo = cx[a] < x_lo ? cx[a] : x_lo;
            x_hi = cx[a] > x_hi ? cx[a] : x_hi;
            y_lo = cy[a] < y_lo ? cy[a] : y_lo;
            y_hi = cy[a] > y_hi ? cy[a] : y_hi;
        }
        // Which cell a point falls in only affects speed: the tests use the
        // boxes of the members, so any rounding here is harmless. A scale
        // that is not finite puts everything in one column or row.
        x_scale = static_cast<double>(side) / (x_hi - x_lo);
        y_scale = static_cast<double>(side) / (y_hi - y_lo);
        if (!(x_scale < plus_infinity)) x_scale = 0.0;
        if (!(y_scale < plus_infinity)) y_scale = 0.0;

        const std::ptrdiff_t cells = side * side;
        for (std::ptrdiff_t c = 0; c <= cells; ++c) w.start[c] = 0;
        for (std::ptrdiff_t a = c0; a < c1; ++a) {
            const std::ptrdiff_t cell =
                band((cy[a] - y_lo) * y_scale) * side + band((cx[a] - x_lo) * x_scale);
            w.cell_of[a - c0] = static_cast<std::int32_t>(cell);
            ++w.start[cell + 1];
        }
        for (std::ptrdiff_t c = 0; c < cells; ++c) w.start[c + 1] += w.start[c];
        double* x_min = w.box;
        double* x_max = w.box + cell_count;
        double* y_min = w.box + 2 * cell_count;
        double* y_max = w.box + 3 * cell_count;
        // Empty boxes, the padding to whole vectors included, lie at +inf.
        for (std::ptrdiff_t c = 0; c < cell_count; ++c) {
            x_min[c] = plus_infinity;
            x_max[c] = -plus_infinity;
            y_min[c] = plus_infinity;
            y_max[c] = -plus_infinity;
        }
        // Scatter in number order; start[c] runs to the end of cell c and
        // is moved back below.
        for (std::ptrdiff_t a = c0; a < c1; ++a) {
            const std::ptrdiff_t cell = w.cell_of[a - c0];
            const std::ptrdiff_t slot = w.start[cell]++;
            w.xy[slot] = cx[a];
            w.xy[slot + w.chunk] = cy[a];
            w.ids[slot] = static_cast<std::int32_t>(a + 1);
            x_min[cell] = cx[a] < x_min[cell] ? cx[a] : x_min[cell];
            x_max[cell] = cx[a] > x_max[cell] ? cx[a] : x_max[cell];
            y_min[cell] = cy[a] < y_min[cell] ? cy[a] : y_min[cell];
            y_max[cell] = cy[a] > y_max[cell] ? cy[a] : y_max[cell];
        }
        for (std::ptrdiff_t c = cells; c > 0; --c) w.start[c] = w.start[c - 1];
        w.start[0] = 0;
    }
};

// The cells of the chunk that may hold a candidate able to enter: lane c of
// word c / width. A member's coordinate difference, rounded as the kernel
// rounds it, is at least the difference to the box edge nearer the
// location (rounding is monotone), so squaring and adding those the same
// way gives a sum no member's can fall below. Empty boxes give +inf.
//
// With a minimum distance, the farther box edges bound every member's sum
// from above the same way, and a cell whose bound is too close is skipped
// too. An empty box has +inf for both bounds: the lower one skips it as soon
// as anything bounds the list, and visiting it before then costs nothing.
template <bool CheckTooClose, class Scan>
void cells_to_visit(const Scan& scan, const cell_workspace& w, std::ptrdiff_t cells,
                    const planar_column& column, unsigned* words)
{
    constexpr std::ptrdiff_t width = vec::width;
    const vec zero = broadcast(0.0);
    for (std::ptrdiff_t c = 0; c < cells; c += width) {
        const vec x_lo = load(w.box + c), x_hi = load(w.box + cell_count + c);
        const vec y_lo = load(w.box + 2 * cell_count + c), y_hi = load(w.box + 3 * cell_count + c);
        const vec dx = vmax(vmax(x_lo - column.vx, column.vx - x_hi), zero);
        const vec dy = vmax(vmax(y_lo - column.vy, column.vy - y_hi), zero);
        if constexpr (CheckTooClose) {
            const vec far_x = vmax(x_hi - column.vx, column.vx - x_lo);
            const vec far_y = vmax(y_hi - column.vy, column.vy - y_lo);
            words[c / width] =
                open_lanes(dx * dx + dy * dy, broadcast(-plus_infinity), scan.too_far) &
                open_lanes(far_x * far_x + far_y * far_y, scan.too_close, broadcast(quiet_nan));
        } else {
            words[c / width] = open_below(dx * dx + dy * dy, scan.too_far);
        }
    }
}

template <class Scan>
void cap_from_nearby_cells(Scan& scan, const chunk_cells& cells, const cell_workspace& w,
                           const planar_column& column, double admissible)
{
    const std::ptrdiff_t side = cells.side;
    const std::ptrdiff_t home_x = cells.band((column.x - cells.x_lo) * cells.x_scale);
    const std::ptrdiff_t home_y = cells.band((column.y - cells.y_lo) * cells.y_scale);
    for (std::ptrdiff_t reach = 1;; reach *= 2) {
        group_minima groups;
        if (!groups.start(scan.list.size, admissible)) return;
        const std::ptrdiff_t x0 = home_x - reach < 0 ? 0 : home_x - reach;
        const std::ptrdiff_t x1 = home_x + reach >= side ? side - 1 : home_x + reach;
        const std::ptrdiff_t y0 = home_y - reach < 0 ? 0 : home_y - reach;
        const std::ptrdiff_t y1 = home_y + reach >= side ? side - 1 : home_y + reach;
        for (std::ptrdiff_t row = y0; row <= y1; ++row)
            groups.add(column, w.start[row * side + x0], w.start[row * side + x1 + 1]);
        const double cap = groups.cap(scan.list.size);
        if (cap < plus_infinity) {
            scan.ceiling = cap;
            scan.refresh_bound();
            return;
        }
        if (x0 == 0 && y0 == 0 && x1 == side - 1 && y1 == side - 1) return;
    }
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
    scan.set_min_dist(q.min_dist, too_close);
    scan.gathered_squares = w.gathered_squares;
    scan.gathered_ids = w.gathered_ids;
    scan.gathered = 0;
    scan.merged_dists = w.merged_dists;
    scan.merged_ids = w.merged_ids;
    chunk_cells cells{};

    for (std::ptrdiff_t b0 = 0; b0 < with_points; b0 += w.block_locations) {
        const std::ptrdiff_t rest = with_points - b0;
        const std::ptrdiff_t count = rest < w.block_locations ? rest : w.block_locations;
        for (std::ptrdiff_t r = 0; r < count; ++r) {
            ranked_list list{w.list_dists + r * q.slots, w.list_ids + r * q.slots, q.slots};
            list.clear();
        }
        for (std::ptrdiff_t c0 = 0; c0 < nc; c0 += w.chunk) {
            const std::ptrdiff_t c1 = nc - c0 < w.chunk ? nc : c0 + w.chunk;
            cells.build(w, q.candidates, nc, c0, c1);
            const std::ptrdiff_t side = cells.side;
            for (std::ptrdiff_t r = 0; r < count; ++r) {
                const std::ptrdiff_t b = b0 + r;
                const planar_column column(w.xy, w.chunk, points, n_points, b);
                scan.list = ranked_list{w.list_dists + r * q.slots, w.list_ids + r * q.slots,
                                        q.slots};
                scan.ceiling = plus_infinity;
                scan.refresh_bound();
                // The first chunk meets an empty list: cap it from the group
                // minima of the cells around the location, wider rings of
                // cells while those are too few to bound k - 1 neighbours.
                if (c0 == 0) cap_from_nearby_cells(scan, cells, w, column, admissible);
                const std::ptrdiff_t cell_total = side * side;
                unsigned words[cell_count / vec::width + 1];
                cells_to_visit<CheckTooClose>(scan, w, cell_total, column, words);
                for (std::ptrdiff_t word = 0; word * vec::width < cell_total; ++word)
                    for (unsigned open = words[word]; open != 0; open &= open - 1) {
                        const std::ptrdiff_t c = word * vec::width + __builtin_ctz(open);
                        if (c >= cell_total) break;  // the padding to a whole vector
                        scan.run(column, w.ids, w.start[c], w.start[c + 1]);
                    }
                scan.flush();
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
