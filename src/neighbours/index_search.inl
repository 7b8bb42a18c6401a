// The search of one finite location in the tree of one segment: the nearest
// admissible candidates of that segment, ranked into a working list.
// Included inside an instruction-set namespace after working_list.inl.
//
// Why skipping a node never changes a result. Its box holds the real
// minimum and maximum coordinates of its points, and every operation of a
// distance (a difference, a square, a sum, the square root) rounds
// monotonically: for a candidate x in [x_min, x_max] and a location left of
// the box, fl(x - qx) >= fl(x_min - qx) >= 0, and likewise on the other
// side and in y. So the sum of squares computed from the nearer edges, with
// the same operations, is never above the one computed for any member;
// nominal cell edges would not do, since assigning a point to a cell rounds.
// A node is skipped only when that lower bound proves every member farther
// than the last slot strictly (too_far_bound), or proves every member at
// least as far as the last slot while the node's highest number is below
// the last slot's (admissible_bound, box_max_ids): at a tie the higher
// number ranks first (ranks_before), so no member can enter. Without that
// second test ties prune nothing, and many candidates at one distance
// (duplicates, distances that round to 0 or overflow to +inf) make every
// location visit every node. With a minimum distance, the sum
// from the farther edges is never below any member's, so a node whose
// farthest sum proves every member too close (too_close_bound) is skipped
// as well.

#ifndef QUORVANE_KERNEL_INSTANTIATION
#  pragma once
#  include "kernels/standalone.h"
#  include "neighbours/squared_bounds.inl"
#  include "neighbours/working_list.inl"
#endif

template <bool CheckTooClose>
struct index_search : scan_bounds<CheckTooClose> {
    using list_type = working_list<slots_in_arrays>;
    list_type list;
    const spatial_index* index;
    double qx, qy;
    // The point arrays being scanned: the tree's, or the grid's copy.
    const double* px;
    const double* py;
    const std::int32_t* pids;

    // What a candidate must rank before, or be, to end in the row: the
    // nearer in rank of the full list's last slot and of `ceiling` with
    // `ceiling_id` (a candidate known to rank no better than the row's
    // last; -1: none). tie_square proves a member at least as far as that
    // pair's distance, and then only a number above tie_id can enter.
    std::int32_t ceiling_id = -1;
    double tie_square = plus_infinity;
    std::int32_t tie_id = -1;
    // tie_square rounds up by a step or two, so that a node whose nearest
    // sum lies just below it may still be at the tie's distance; there the
    // root itself decides (tie_distance). Without it, when every candidate
    // near a location lies at one distance, about half the locations would
    // meet every candidate.
    double tie_near = plus_infinity;
    double tie_distance = plus_infinity;

    [[gnu::always_inline]] void refresh_bound()
    {
        double bound = list.threshold();
        std::int32_t bound_id = list.last_id();
        if (ceiling_id >= 0 && ranks_before(this->ceiling, ceiling_id, bound, bound_id)) {
            bound = this->ceiling;
            bound_id = ceiling_id;
        }
        this->too_far_scalar = too_far_bound(bound);
        this->too_far = broadcast(this->too_far_scalar);
        tie_id = bound_id;
        tie_square = bound_id < 0 ? plus_infinity : admissible_bound(bound);
        tie_near = steps_below(tie_square, 4);
        tie_distance = bound;
    }

    // Whether the members of node `node` (nearest: the sum from its box's
    // nearer edges) certainly cannot enter: all strictly too far, or all at
    // least as far as the last slot with lower numbers than its.
    bool shut_out(double nearest, const std::int32_t* max_ids, std::ptrdiff_t node) const
    {
        return shut_out(nearest, max_ids[node]);
    }

    bool shut_out(double nearest, std::int32_t max_id) const
    {
        if (nearest >= this->too_far_scalar) return true;
        if (!(nearest >= tie_near) || max_id >= tie_id) return false;
        return nearest >= tie_square || scalar_sqrt(nearest) >= tie_distance;
    }

    // `seeded`: every slot of the list already holds an admissible
    // candidate at its distance from (x, y), each number once. Else the
    // list starts empty, bounded by a candidate at `bound` with number
    // `bound_id` that ranks no better than the row's last (-1: none).
    void start(const list_type& list_, double x, double y, bool seeded, double bound,
               std::int32_t bound_id)
    {
        list = list_;
        this->ceiling = plus_infinity;
        ceiling_id = -1;
        if (seeded) {
            list.take_full();
        } else {
            list.clear();
            this->ceiling = bound;
            ceiling_id = bound_id;
        }
        qx = x;
        qy = y;
        px = index->x;
        py = index->y;
        pids = index->ids;
        refresh_bound();
    }

    // How far q lies outside [low, high] along one axis, rounded as a
    // member's difference is: never above any member's.
    static double gap(double low, double high, double q)
    {
        double d = low - q;
        const double past = q - high;
        if (past > d) d = past;
        return d > 0.0 ? d : 0.0;
    }

    double nearest_square(const index_box& b) const
    {
        const double dx = gap(b.x_min, b.x_max, qx), dy = gap(b.y_min, b.y_max, qy);
        return dx * dx + dy * dy;
    }

    double farthest_square(const index_box& b) const
    {
        const double dx = __builtin_fmax(__builtin_fabs(b.x_min - qx), __builtin_fabs(b.x_max - qx));
        const double dy = __builtin_fmax(__builtin_fabs(b.y_min - qy), __builtin_fabs(b.y_max - qy));
        return dx * dx + dy * dy;
    }

    // Whether some member of the box may still enter the list.
    bool may_enter(const index_box* boxes, const std::int32_t* max_ids, std::ptrdiff_t node,
                   double& nearest) const
    {
        const index_box& b = boxes[node];
        nearest = nearest_square(b);
        if (shut_out(nearest, max_ids, node)) return false;
        if constexpr (CheckTooClose) {
            if (farthest_square(b) <= this->too_close_scalar) return false;
        }
        return true;
    }

    // The open lanes of one vector, offered in turn; the far bound moves once
    // the vector is done, since every offer checks the last slot itself.
    [[gnu::noinline]] void take_open_lanes(vec squared, unsigned open, std::ptrdiff_t first)
    {
        constexpr std::ptrdiff_t w = vec::width;
        // The vector's square roots at once: the same rounding as one by one,
        // without a square root's latency in front of every insertion.
        double roots[w];
        store(roots, vsqrt(squared));
        bool entered = false;
        do {
            const int lane = __builtin_ctz(open);
            open &= open - 1;
            const double d = roots[lane];
            if (this->min_dist > d) continue;
            entered |= list.offer_ranked(d, pids[first + lane]);
        } while (open != 0);
        if (entered) refresh_bound();
    }

    // Points [lo, hi) of the index, in whole vectors: the arrays run on past
    // the last point, and lanes beyond hi are masked off.
    void scan_points(std::ptrdiff_t lo, std::ptrdiff_t hi)
    {
        constexpr std::ptrdiff_t w = vec::width;
        const vec vx = broadcast(qx), vy = broadcast(qy);
        for (std::ptrdiff_t a = lo; a < hi; a += w) {
            const vec dx = load(px + a) - vx;
            const vec dy = load(py + a) - vy;
            const vec squared = dx * dx + dy * dy;
            const unsigned valid = hi - a >= w ? (1u << w) - 1 : (1u << (hi - a)) - 1;
            const unsigned open = this->open(squared) & valid;
            if (open != 0) take_open_lanes(squared, open, a);
        }
    }

    // Depth first below node `node` (points [lo, hi), at `level` of a tree
    // of `depth`), the nearer child first; a pending node is tested again
    // when its turn comes, against the list as it stands then.
    void search_below(const index_box* boxes, const std::int32_t* max_ids, int depth,
                      std::ptrdiff_t node, std::ptrdiff_t lo, std::ptrdiff_t hi, int level,
                      double nearest)
    {
        struct pending {
            std::ptrdiff_t node, lo, hi;
            double nearest;
            int level;
        };
        pending stack[64];
        int top = 0;
        stack[top++] = {node, lo, hi, nearest, level};
        while (top > 0) {
            const pending e = stack[--top];
            if (shut_out(e.nearest, max_ids, e.node)) continue;
            node = e.node;
            lo = e.lo;
            hi = e.hi;
            level = e.level;
            bool reached_leaf = true;
            while (level < depth) {
                const std::ptrdiff_t mid = lo + (hi - lo) / 2;
                const std::ptrdiff_t left = 2 * node + 1;
                double near_left, near_right;
                const bool take_left = may_enter(boxes, max_ids, left, near_left);
                const bool take_right = may_enter(boxes, max_ids, left + 1, near_right);
                ++level;
                if (take_left && take_right) {
                    // At equal bounds the higher numbers first: at a tie
                    // they fill the list with what the other child's lower
                    // numbers cannot beat.
                    if (near_right < near_left ||
                        (near_right == near_left && max_ids[left + 1] > max_ids[left])) {
                        stack[top++] = {left, lo, mid, near_left, level};
                        node = left + 1;
                        lo = mid;
                    } else {
                        stack[top++] = {left + 1, mid, hi, near_right, level};
                        node = left;
                        hi = mid;
                    }
                } else if (take_left) {
                    node = left;
                    hi = mid;
                } else if (take_right) {
                    node = left + 1;
                    lo = mid;
                } else {
                    reached_leaf = false;
                    break;
                }
            }
            if (reached_leaf) scan_points(lo, hi);
        }
    }

    // The candidates of one segment: from the leaf holding point `from`,
    // then up its path, each sibling searched only when its box may hold a
    // candidate that enters. Near a location most siblings are far, and one
    // test each rejects them, where a walk from the root tests both children
    // on every level and mispredicts which one is nearer.
    void search(std::ptrdiff_t segment, std::ptrdiff_t from)
    {
        const index_segment& s = index->segments[segment];
        const std::ptrdiff_t count = index->segments[segment + 1].first - s.first;
        if (count <= 0) return;
        const int depth = s.depth;
        if (depth == 0) {
            scan_points(s.first, s.first + count);
            return;
        }
        const index_box* boxes = index->boxes + s.box_base + 1;  // boxes[i]: node i
        const std::int32_t* max_ids = index->box_max_ids + s.box_base + 1;
        struct step {
            std::ptrdiff_t node, lo, hi;
        };
        step path[64];
        std::ptrdiff_t node = 0, lo = s.first, hi = s.first + count;
        for (int level = 0; level < depth; ++level) {
            path[level] = {node, lo, hi};
            const std::ptrdiff_t mid = lo + (hi - lo) / 2;
            const bool right = from >= mid;
            node = 2 * node + 1 + (right ? 1 : 0);
            lo = right ? mid : lo;
            hi = right ? hi : mid;
        }
        scan_points(lo, hi);
        for (int level = depth - 1; level >= 0; --level) {
            const step& parent = path[level];
            const std::ptrdiff_t mid = parent.lo + (parent.hi - parent.lo) / 2;
            const std::ptrdiff_t left = 2 * parent.node + 1;
            const bool came_right = from >= mid;
            const std::ptrdiff_t sibling = came_right ? left : left + 1;
            double nearest;
            if (!may_enter(boxes, max_ids, sibling, nearest)) continue;
            if (came_right)
                search_below(boxes, max_ids, depth, sibling, parent.lo, mid, level + 1, nearest);
            else
                search_below(boxes, max_ids, depth, sibling, mid, parent.hi, level + 1, nearest);
        }
    }

    // The cells of one row of cells from column c0 to c1 (one cell when
    // equal), which lie next to each other in the point arrays, each bounded
    // by its column's and its row's real extent: the cells at either end
    // that cannot enter are left off, and the rest is scanned in one go.
    void scan_grid_row(const cell_grid& g, std::ptrdiff_t row, std::ptrdiff_t c0, std::ptrdiff_t c1)
    {
        const double dy = gap(g.row_low[row], g.row_high[row], qy);
        const double dy2 = dy * dy;
        if (dy2 >= this->too_far_scalar) return;
        const std::int32_t* start = g.cell_start + row * g.nx;
        const auto shut = [&](std::ptrdiff_t c) {
            if (start[c] == start[c + 1]) return true;
            const double dx = gap(g.column_low[c], g.column_high[c], qx);
            return shut_out(dx * dx + dy2, g.ids[start[c + 1] - 1]);
        };
        while (c0 <= c1 && shut(c0)) ++c0;
        while (c1 > c0 && shut(c1)) --c1;
        if (c0 <= c1) scan_points(start[c0], start[c1 + 1]);
    }

    // The candidates of the grid: the location's cell, then ring after ring
    // of cells around it, until every cell left lies in a column or row so
    // far off that nothing there can enter. A cell at ring r or beyond lies
    // in the columns up to qc - r or from qc + r, or in such rows, and the
    // running extents of those, with the whole grid's extent on the other
    // axis, bound its members from below as a box does: the other axis
    // keeps the rings short for a location far outside the grid.
    //
    // Gives up, false, past `rings` rings: the rings have met an empty
    // region or candidates that the distances do not tell apart, and the
    // tree, which finds its way round both, is searched instead.
    bool search_grid(std::ptrdiff_t rings)
    {
        const cell_grid& g = index->grid;
        px = g.x;
        py = g.y;
        pids = g.ids;
        const std::ptrdiff_t qc = grid_cell(qx, g.x_origin, g.x_scale, g.nx);
        const std::ptrdiff_t qr = grid_cell(qy, g.y_origin, g.y_scale, g.ny);
        const double dx_all = gap(g.column_low_right[0], g.column_high_left[g.nx - 1], qx);
        const double dy_all = gap(g.row_low_above[0], g.row_high_below[g.ny - 1], qy);
        // The 3 x 3 cells around the location first: three runs of the
        // point arrays, each scanned in one go.
        const std::ptrdiff_t first = qc > 0 ? qc - 1 : 0, last = qc + 1 < g.nx ? qc + 1 : g.nx - 1;
        scan_grid_row(g, qr, first, last);
        if (qr > 0) scan_grid_row(g, qr - 1, first, last);
        if (qr + 1 < g.ny) scan_grid_row(g, qr + 1, first, last);
        for (std::ptrdiff_t r = 2;; ++r) {
            const bool left = qc - r >= 0, right = qc + r < g.nx;
            const bool below = qr - r >= 0, above = qr + r < g.ny;
            if (!(left || right || below || above)) return true;
            double reach = plus_infinity;
            const auto nearer = [&](double dx, double dy) {
                const double d2 = dx * dx + dy * dy;
                reach = d2 < reach ? d2 : reach;
            };
            if (left) nearer(gap(-plus_infinity, g.column_high_left[qc - r], qx), dy_all);
            if (right) nearer(gap(g.column_low_right[qc + r], plus_infinity, qx), dy_all);
            if (below) nearer(dx_all, gap(-plus_infinity, g.row_high_below[qr - r], qy));
            if (above) nearer(dx_all, gap(g.row_low_above[qr + r], plus_infinity, qy));
            if (reach >= this->too_far_scalar) return true;
            if (r > rings) return false;
            const std::ptrdiff_t c0 = left ? qc - r : 0, c1 = right ? qc + r : g.nx - 1;
            if (below) scan_grid_row(g, qr - r, c0, c1);
            if (above) scan_grid_row(g, qr + r, c0, c1);
            const std::ptrdiff_t r0 = below ? qr - r + 1 : 0, r1 = above ? qr + r - 1 : g.ny - 1;
            for (std::ptrdiff_t row = r0; row <= r1; ++row) {
                if (left) scan_grid_row(g, row, qc - r, qc - r);
                if (right) scan_grid_row(g, row, qc + r, qc + r);
            }
        }
    }

    // A point of the leaf a location falls in: down the nearer child from
    // node `start`, `level` levels below the root (0 and 0: the root), so
    // that search() starts next to the location.
    std::ptrdiff_t nearest_leaf_point(std::ptrdiff_t segment, std::ptrdiff_t start = 0,
                                      int level = 0) const
    {
        const index_segment& s = index->segments[segment];
        const std::ptrdiff_t count = index->segments[segment + 1].first - s.first;
        const index_box* boxes = index->boxes + s.box_base + 1;
        std::ptrdiff_t lo = s.first, hi = s.first + count;
        // The path to `start` is the bits of start + 1 below the leading one.
        const std::ptrdiff_t path = start + 1;
        for (int bit = level - 1; bit >= 0; --bit) {
            const std::ptrdiff_t mid = lo + (hi - lo) / 2;
            const bool right = ((path >> bit) & 1) != 0;
            lo = right ? mid : lo;
            hi = right ? hi : mid;
        }
        std::ptrdiff_t node = start;
        const std::int32_t* max_ids = index->box_max_ids + s.box_base + 1;
        for (; level < s.depth; ++level) {
            const std::ptrdiff_t mid = lo + (hi - lo) / 2;
            const std::ptrdiff_t left = 2 * node + 1;
            // At a tie the higher numbers, which then bound out the rest.
            const double near_left = nearest_square(boxes[left]);
            const double near_right = nearest_square(boxes[left + 1]);
            const bool right = near_right < near_left ||
                               (near_right == near_left && max_ids[left + 1] > max_ids[left]);
            node = left + (right ? 1 : 0);
            lo = right ? mid : lo;
            hi = right ? hi : mid;
        }
        return lo;
    }
};
