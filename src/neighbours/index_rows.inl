// The neighbour tables through the spatial index. Included inside an
// instruction-set namespace after index_search.inl.
//
// What the insertion rule leaves in a row, read backwards from its last
// candidate. Let t be the last candidate at NaN distance from the location.
// Every admissible candidate after t goes in front of t's NaN, and those
// after t are never compared with what lies behind it; once k - 1 of them
// have come, t is pushed out and the list holds the best of them as usual.
// So the row starts with the admissible candidates after t, ranked (all of
// them if fewer than k - 1, and then come t and, behind it, what the
// remaining slots held before t came: the same rule applied to the
// candidates before t). Without t, the row is the ranking of all of them.
//
// For a finite location the candidates at NaN distance are exactly those
// with a NaN coordinate, so the candidates after t are one segment of the
// index, plus candidates with an infinite coordinate, all at +inf. For a
// location with a non-finite coordinate every distance is fixed by the
// classes (point_class.h): there is nothing to compute and no tree to walk.

#ifndef QUORVANE_KERNEL_INSTANTIATION
#  pragma once
#  include "kernels/standalone.h"
#  include "neighbours/index_search.inl"
#  include "neighbours/row_writer.inl"
#endif

template <bool CheckTooClose>
struct index_rows {
    const neighbour_query& q;
    spatial_index& index;
    row_writer out;
    index_search<CheckTooClose> search;

    // How many rings of cells a grid search may spread over: about twice
    // the rings that hold a location's neighbours on evenly spread points.
    std::ptrdiff_t grid_rings = 0;

    index_rows(const neighbour_query& q_, spatial_index& index_)
        : q(q_), index(index_), out(rows_of(q_))
    {
        std::ptrdiff_t side = 1;
        while (side * side * 2 < q.slots) ++side;
        grid_rings = 2 + 2 * side;
        search.index = &index;
        search.set_min_dist(q.min_dist, too_close_bound(q.min_dist));
        search.ceiling = plus_infinity;
    }

    // Where numbers below `hi` end in class c's increasing list.
    std::ptrdiff_t class_end_below(int c, std::ptrdiff_t hi) const
    {
        std::ptrdiff_t lo = index.class_begin[c], up = index.class_begin[c + 1];
        while (lo < up) {
            const std::ptrdiff_t mid = lo + (up - lo) / 2;
            if (index.special_numbers[mid] < hi)
                lo = mid + 1;
            else
                up = mid;
        }
        return lo;
    }

    // The last number below `hi` in class c other than `self`, or -1.
    std::ptrdiff_t last_in_class_below(int c, std::ptrdiff_t hi, std::ptrdiff_t self) const
    {
        std::ptrdiff_t end = class_end_below(c, hi);
        if (end > index.class_begin[c] && index.special_numbers[end - 1] == self) --end;
        return end > index.class_begin[c] ? index.special_numbers[end - 1] : -1;
    }

    std::ptrdiff_t points_in(std::ptrdiff_t segment) const
    {
        return index.segments[segment + 1].first - index.segments[segment].first;
    }

    // The neighbours that the last finite location found in the top
    // segment: k - 1 of its candidates, or none. Candidates with an infinite
    // coordinate may have joined them after the search.
    struct previous_row {
        const std::int32_t* ids = nullptr;  // q.slots numbers, or null
    };

    // How the previous row's neighbours start this row's search, when each
    // of them is admissible here. Locations come in spatial order, so those
    // candidates are nearly this row's own: the one of them that ranks last
    // from (x, y) ranks no better than the row's last (k - 1 candidates of
    // the segment rank no worse), and bounds the search from the start.
    // Where it ties with another of them, many candidates may lie at its
    // distance, and the bound alone would let the search meet them all
    // before the list holds better numbers: then the list starts full of
    // them instead (`seeded`), and the search refuses them when it meets
    // them again (offer_ranked). The row is the ranking of the segment
    // either way.
    struct row_start {
        bool seeded = false;
        double bound = plus_infinity;
        std::int32_t bound_id = -1;
    };

    row_start start_from(const previous_row& previous, double* dists, double x, double y) const
    {
        if (previous.ids == nullptr) return {};
        row_start last{false, -plus_infinity, 0};
        bool tie = false, finite_points = true;
        for (std::ptrdiff_t p = 0; p < q.slots; ++p) {
            const std::int32_t id = previous.ids[p];
            const std::ptrdiff_t c = id - 1;
            // Seeds must be the tree's points, which the search meets again:
            // an infinite one it would offer a second time.
            finite_points &= point_class_of(q.candidates[c], q.candidates[c + q.nc]) == 0;
            // The operations of the search's own distance, in its order.
            const double dx = q.candidates[c] - x, dy = q.candidates[c + q.nc] - y;
            const double d = scalar_sqrt(dx * dx + dy * dy);
            if (q.min_dist > d) return {};
            dists[p] = d;
            // Selects, not branches: which seed ranks last is as good as
            // random.
            tie = (tie & !(d > last.bound)) | (d == last.bound);
            const bool later = ranks_before(last.bound, last.bound_id, d, id);
            last.bound = later ? d : last.bound;
            last.bound_id = later ? id : last.bound_id;
        }
        last.seeded = tie && finite_points;
        return last;
    }

    previous_row last_row;

    // Where the root box of a segment's tree proves every member at one
    // rounded distance d0 from (x, y), the search is no search: the row
    // takes the highest numbers of the segment, at d0. The sums from the
    // box's nearer and farther edges, rounded as a member's sum is, bound
    // every member's sum from below and above, and the square root is
    // monotone, so equal roots pin every member's distance. This is where
    // every square underflows to 0 or overflows to +inf, and where the
    // subnormal arithmetic of a search would cost many times a plain one.
    // Numbers of non-finite candidates in the range are skipped; past a few
    // of them per slot the tree is searched instead, so no set makes a row
    // walk them all.
    enum class by_number { not_one_distance, settled, gave_up };

    by_number at_one_distance(std::ptrdiff_t segment, std::ptrdiff_t hi, std::ptrdiff_t wall)
    {
        const index_segment& seg = index.segments[segment];
        if (seg.depth == 0) return by_number::not_one_distance;
        const index_box& root = index.boxes[seg.box_base + 1];
        const double d0 = scalar_sqrt(search.nearest_square(root));
        if (!(scalar_sqrt(search.farthest_square(root)) == d0)) return by_number::not_one_distance;
        if (q.min_dist > d0) return by_number::settled;
        std::ptrdiff_t skips = 4 * search.list.size + 64;
        for (std::ptrdiff_t j = hi - 1; j > wall && search.list.filled < search.list.size; --j) {
            if (point_class_of(q.candidates[j], q.candidates[j + q.nc]) == 0)
                search.list.offer(d0, static_cast<std::int32_t>(j + 1));
            else if (--skips == 0)
                return by_number::gave_up;
        }
        return by_number::settled;
    }

    // Row b of a location with both coordinates finite; `at` is where it
    // lies in the point arrays, or -1 when it is not a candidate there.
    void finite_row(std::ptrdiff_t b, double x, double y, std::ptrdiff_t at,
                    std::ptrdiff_t region = 0, int region_level = 0)
    {
        out.own_number(b);
        std::ptrdiff_t filled = 0;
        for (std::ptrdiff_t segment = index.segment_count - 1;; --segment) {
            const std::ptrdiff_t hi = segment < index.nan_count ? index.nan_numbers[segment] : q.nc;
            const std::ptrdiff_t wall = segment > 0 ? index.nan_numbers[segment - 1] : -1;
            const std::ptrdiff_t room = q.slots - filled;
            const bool top = segment == index.segment_count - 1;
            // On the grid the location's own cell and the ring around it
            // bound the search as well as the previous row's neighbours
            // would, without reading those at random in the caller's arrays.
            const bool on_grid = index.grid.nx > 0;
            const row_start from =
                top && !on_grid ? start_from(last_row, q.list_dists, x, y) : row_start{};
            const auto start = [&](bool seeded, double bound, std::int32_t bound_id) {
                search.start({{q.list_dists, q.list_ids}, room}, x, y, seeded, bound, bound_id);
            };
            start(from.seeded, from.bound, from.bound_id);
            bool settled = on_grid && search.search_grid(grid_rings);
            if (on_grid && !settled && !provide_trees(index)) {
                // No memory for the trees: the rings go on to the end.
                start(false, plus_infinity, -1);
                settled = search.search_grid(PTRDIFF_MAX);
            }
            if (!settled && !on_grid && points_in(segment) > 0) {
                // Unseeded: a seeded list already holds other candidates.
                if (from.seeded) start(false, plus_infinity, -1);
                const by_number taken = at_one_distance(segment, hi, wall);
                settled = taken == by_number::settled;
                // The seeds are still in the list's arrays unless the rows
                // by number wrote over them.
                if (taken == by_number::not_one_distance && from.seeded)
                    start(true, plus_infinity, -1);
                else if (taken == by_number::gave_up)
                    start(false, from.bound, from.bound_id);
            }
            if (!settled && points_in(segment) > 0) {
                if (on_grid) start(false, plus_infinity, -1);
                const bool member = at >= index.segments[segment].first &&
                                    at < index.segments[segment + 1].first;
                search.search(segment, member ? at
                                       : top ? search.nearest_leaf_point(segment, region, region_level)
                                             : search.nearest_leaf_point(segment));
            }
            if (top) last_row.ids = search.list.filled == room ? q.list_ids : nullptr;
            // Candidates with an infinite coordinate and no NaN: +inf away,
            // the higher numbers first.
            for (int c = 1; c < point_class_count && index.special_count > 0; ++c) {
                if (class_has_nan(c)) continue;
                for (std::ptrdiff_t i = class_end_below(c, hi);
                     i > index.class_begin[c] && index.special_numbers[i - 1] > wall; --i)
                    if (!search.list.offer(plus_infinity, index.special_numbers[i - 1] + 1)) break;
            }
            search.list.rank();
            const std::ptrdiff_t found = search.list.filled;
            out.put_list(b, filled, q.list_dists, q.list_ids, found);
            filled += found;
            if (filled == q.slots) return;
            if (wall < 0) {
                out.empty_from(b, filled);
                return;
            }
            out.put(b, filled++, static_cast<std::int32_t>(wall + 1), quiet_nan);
            if (filled == q.slots) return;
        }
    }

    // Row b of a location of class `location_class`, not finite; `self` is
    // its own candidate number within one set, -1 across two.
    void special_row(std::ptrdiff_t b, int location_class, std::ptrdiff_t self)
    {
        out.own_number(b);
        const bool self_admitted = !(q.min_dist > 0.0);
        std::ptrdiff_t filled = 0;
        std::ptrdiff_t hi = q.nc;
        while (filled < q.slots) {
            std::ptrdiff_t wall = -1;
            if (class_has_nan(location_class)) {
                wall = hi - 1 == self ? hi - 2 : hi - 1;
            } else {
                for (int c = 1; c < point_class_count; ++c) {
                    if (!distance_is_nan(location_class, c)) continue;
                    const std::ptrdiff_t last = last_in_class_below(c, hi, self);
                    if (last > wall) wall = last;
                }
            }
            if (wall < -1) wall = -1;
            // Between the wall and hi every other candidate is +inf away and
            // admissible; the location itself is at 0.
            if (self > wall && self < hi && self_admitted) out.put(b, filled++, static_cast<std::int32_t>(self + 1), 0.0);
            for (std::ptrdiff_t j = hi - 1; j > wall && filled < q.slots; --j)
                if (j != self) out.put(b, filled++, static_cast<std::int32_t>(j + 1), plus_infinity);
            if (filled == q.slots) return;
            if (wall < 0) {
                out.empty_from(b, filled);
                return;
            }
            out.put(b, filled++, static_cast<std::int32_t>(wall + 1), quiet_nan);
            hi = wall;
        }
    }

    // The region of the tree a point falls in, `levels` down the nearer
    // children: locations taken region by region meet the same nodes and
    // points while they are still in the caches.
    std::int32_t region_of(std::ptrdiff_t segment, int levels, double x, double y)
    {
        const index_box* boxes = index.boxes + index.segments[segment].box_base + 1;
        search.qx = x;
        search.qy = y;
        std::ptrdiff_t node = 0;
        for (int level = 0; level < levels; ++level) {
            const std::ptrdiff_t left = 2 * node + 1;
            node = search.nearest_square(boxes[left + 1]) < search.nearest_square(boxes[left])
                       ? left + 1
                       : left;
        }
        return static_cast<std::int32_t>(node - ((std::ptrdiff_t{1} << levels) - 1));
    }

    // On the grid, the block of cells a location falls in, of 32 x 32
    // blocks: locations taken block by block meet the same cells.
    std::int32_t grid_region_of(double x, double y) const
    {
        const cell_grid& g = index.grid;
        constexpr std::ptrdiff_t side = std::ptrdiff_t{1} << (location_region_depth / 2);
        const std::ptrdiff_t cx = grid_cell(x, g.x_origin, g.x_scale, g.nx) * side / g.nx;
        const std::ptrdiff_t cy = grid_cell(y, g.y_origin, g.y_scale, g.ny) * side / g.ny;
        return static_cast<std::int32_t>(cy * side + cx);
    }

    void cross_rows()
    {
        // The top segment's tree, which every finite location searches first.
        const std::ptrdiff_t order_by = index.segment_count - 1;
        const int depth = index.segments[order_by].depth;
        const bool on_grid = index.grid.nx > 0;
        const int levels = depth < location_region_depth ? depth : location_region_depth;
        constexpr std::ptrdiff_t regions = std::ptrdiff_t{1} << location_region_depth;
        std::int32_t starts[regions + 1];
        for (std::ptrdiff_t b0 = 0; b0 < q.nl; b0 += index.location_block) {
            const std::ptrdiff_t rest = q.nl - b0;
            const std::ptrdiff_t count = rest < index.location_block ? rest : index.location_block;
            for (std::ptrdiff_t r = 0; r <= regions; ++r) starts[r] = 0;
            for (std::ptrdiff_t r = 0; r < count; ++r) {
                const std::ptrdiff_t b = b0 + r;
                const double x = q.locations[b], y = q.locations[b + q.nl];
                const int c = point_class_of(x, y);
                if (c != 0) {
                    special_row(b, c, -1);
                    index.location_keys[r] = -1;
                    continue;
                }
                const std::int32_t key = on_grid      ? grid_region_of(x, y)
                                         : levels > 0 ? region_of(order_by, levels, x, y)
                                                      : 0;
                index.location_keys[r] = key;
                ++starts[key + 1];
            }
            for (std::ptrdiff_t r = 0; r < regions; ++r) starts[r + 1] += starts[r];
            for (std::ptrdiff_t r = 0; r < count; ++r)
                if (index.location_keys[r] >= 0)
                    index.location_order[starts[index.location_keys[r]]++] =
                        static_cast<std::int32_t>(b0 + r);
            const std::ptrdiff_t finite = starts[regions - 1];
            for (std::ptrdiff_t i = 0; i < finite; ++i) {
                const std::ptrdiff_t b = index.location_order[i];
                if (i + 1 < finite) out.prepare(index.location_order[i + 1]);
                const std::ptrdiff_t region = index.location_keys[b - b0];
                // A grid row that goes on in the tree starts from its root.
                if (on_grid)
                    finite_row(b, q.locations[b], q.locations[b + q.nl], -1);
                else
                    finite_row(b, q.locations[b], q.locations[b + q.nl], -1,
                               region + (std::ptrdiff_t{1} << levels) - 1, levels);
            }
        }
    }

    void within_rows()
    {
        // The finite candidates in the order of the grid or the trees, both
        // spatial; a grid row that goes on in a tree finds its own leaf.
        const bool on_grid = index.grid.nx > 0;
        const double* x = on_grid ? index.grid.x : index.x;
        const double* y = on_grid ? index.grid.y : index.y;
        const std::int32_t* ids = on_grid ? index.grid.ids : index.ids;
        for (std::ptrdiff_t i = 0; i < index.finite; ++i) {
            const std::ptrdiff_t b = ids[i] - 1;
            if (i + 1 < index.finite && ids[i + 1] - 1 < q.nl) out.prepare(ids[i + 1] - 1);
            if (b < q.nl) finite_row(b, x[i], y[i], on_grid ? -1 : i);
        }
        for (int c = 1; c < point_class_count; ++c)
            for (std::ptrdiff_t i = index.class_begin[c]; i < index.class_begin[c + 1]; ++i) {
                const std::ptrdiff_t b = index.special_numbers[i];
                if (b < q.nl) special_row(b, c, b);
            }
        for (std::ptrdiff_t b = q.nc; b < q.nl; ++b) {
            out.own_number(b);
            out.empty_from(b, 0);
        }
    }
};

isa index_neighbours_2d(const neighbour_query& q, spatial_index& index)
{
    if (too_close_bound(q.min_dist) == -plus_infinity) {
        index_rows<false> rows(q, index);
        if (q.cross) rows.cross_rows(); else rows.within_rows();
    } else {
        index_rows<true> rows(q, index);
        if (q.cross) rows.cross_rows(); else rows.within_rows();
    }
    return compiled_for;
}
