// The neighbour tables by the ordered scan, a block of locations at a time:
// the path for few candidates, and the one that needs no memory. Included
// inside an instruction-set namespace.
//
// The locations of a block scan the candidates chunk by chunk, each chunk
// small enough to stay in the first-level cache while every location of the
// block reads it: one location at a time would stream all candidates from
// the second-level cache once per location, which bounds the scan before
// the arithmetic does. Each location meets its candidates in increasing
// number, or in decreasing number where no NaN distance can arise (see
// run_descending), which gives the same row.

#ifndef QUORVANE_KERNEL_INSTANTIATION
#  pragma once
#  include "kernels/standalone.h"
#  include "distance/point_columns.inl"
#  include "neighbours/ordered_scan.inl"
#  include "neighbours/row_writer.inl"
#endif

// The same pairs with each difference taken the other way round, column
// point minus row point: the within-set matrix holds these below its
// diagonal, as copies of the pairs above it. The squares are the same
// doubles; only which NaN a NaN difference carries could differ.
struct planar_column_mirrored {
    const double* row_x;
    const double* row_y;
    double x;
    double y;
    vec vx;
    vec vy;

    planar_column_mirrored(const double* rows, std::ptrdiff_t n_rows, const double* cols,
                           std::ptrdiff_t n_cols, std::ptrdiff_t j)
        : row_x(rows), row_y(rows + n_rows), x(cols[j]), y(cols[j + n_cols]),
          vx(broadcast(x)), vy(broadcast(y))
    {
    }

    vec squared_block(std::ptrdiff_t i) const
    {
        const vec dx = vx - load(row_x + i);
        const vec dy = vy - load(row_y + i);
        return dx * dx + dy * dy;
    }

    double squared_one(std::ptrdiff_t i) const
    {
        const double dx = x - row_x[i];
        const double dy = y - row_y[i];
        return dx * dx + dy * dy;
    }
};

inline constexpr std::ptrdiff_t candidate_chunk = 1024;  // 16 KiB of x and y

// Working lists in arrays of their own, `slots` entries per location of the
// block, copied into the output row when the location is done.
struct lists_in_arrays {
    using list_type = working_list<slots_in_arrays>;
    const neighbour_query& q;

    list_type list_for(std::ptrdiff_t r, std::ptrdiff_t) const
    {
        return {{q.list_dists + r * q.slots, q.list_ids + r * q.slots}, q.slots};
    }

    void finish(std::ptrdiff_t b, const list_type& list) const
    {
        rows_of(q).put_list(b, 0, list.slots.dists, list.slots.ids, list.filled);
        rows_of(q).empty_from(b, list.filled);
    }
};

// Working lists kept in the output rows themselves.
struct lists_in_rows {
    using list_type = working_list<slots_in_output_row>;
    const neighbour_query& q;

    list_type list_for(std::ptrdiff_t, std::ptrdiff_t b) const
    {
        return {{q.dists + b, q.ids + b + q.nl, q.nl}, q.slots};
    }

    void finish(std::ptrdiff_t b, const list_type& list) const
    {
        rows_of(q).settle_in_place(b, list.filled);
    }
};

// Whether some candidate has a NaN coordinate; without one, a location
// with both coordinates finite is at NaN distance from no candidate.
inline bool some_candidate_is_nan(const neighbour_query& q)
{
    constexpr std::ptrdiff_t w = vec::width;
    const double* x = q.candidates;
    const double* y = q.candidates + q.nc;
    unsigned nan = 0;
    std::ptrdiff_t j = 0;
    for (; j + w <= q.nc; j += w) nan |= nan_lanes(load(x + j)) | nan_lanes(load(y + j));
    for (; j < q.nc; ++j) nan |= is_nan(x[j]) || is_nan(y[j]) ? 1u : 0u;
    return nan != 0;
}

template <bool CheckTooClose, class Lists>
void fill_ordered_scan_rows(const neighbour_query& q, const Lists& lists)
{
    using scan_type = ordered_scan<typename Lists::list_type, CheckTooClose>;
    const double too_close = too_close_bound(q.min_dist);
    const double admissible = admissible_bound(q.min_dist);
    const std::ptrdiff_t nc = q.nc > 0 ? q.nc : 0;
    const std::ptrdiff_t chunks = (nc + candidate_chunk - 1) / candidate_chunk;
    const bool nan_candidate = some_candidate_is_nan(q);
    scan_type scans[locations_per_block];

    for (std::ptrdiff_t b0 = 0; b0 < q.nl; b0 += locations_per_block) {
        const std::ptrdiff_t rest = q.nl - b0;
        const std::ptrdiff_t count = rest < locations_per_block ? rest : locations_per_block;
        // The block takes its candidates in decreasing number when no
        // distance of its locations is NaN (ordered_scan::run_descending):
        // the same rows, and ties cost nothing.
        bool descending = !nan_candidate;
        for (std::ptrdiff_t r = 0; r < count; ++r) {
            const std::ptrdiff_t b = b0 + r;
            if (q.cross)
                descending &= point_class_of(q.locations[b], q.locations[b + q.nl]) == 0;
            else if (b < nc)
                descending &= point_class_of(q.candidates[b], q.candidates[b + nc]) == 0;
        }
        for (std::ptrdiff_t r = 0; r < count; ++r) {
            const std::ptrdiff_t b = b0 + r;
            rows_of(q).own_number(b);
            scans[r].start(lists.list_for(r, b), q.min_dist, too_close, descending);
        }
        for (std::ptrdiff_t i = 0; i < chunks; ++i) {
            const std::ptrdiff_t c0 = (descending ? chunks - 1 - i : i) * candidate_chunk;
            const std::ptrdiff_t c1 = nc - c0 < candidate_chunk ? nc : c0 + candidate_chunk;
            for (std::ptrdiff_t r = 0; r < count; ++r) {
                scan_type& scan = scans[r];
                const auto run = [&](const auto& column, std::ptrdiff_t lo, std::ptrdiff_t hi) {
                    if (descending)
                        scan.run_descending(column, lo, hi);
                    else
                        scan.run(column, lo, hi);
                };
                const std::ptrdiff_t b = b0 + r;
                if (i == 0 && (q.cross || b < nc)) {
                    // Outside the diagonal, the within-set distances equal
                    // those of candidate minus location; on it the location
                    // meets itself at 0, which that difference gives too,
                    // unless its point is not finite, and then a NaN turns
                    // the cap off.
                    const double* points = q.cross ? q.locations : q.candidates;
                    const std::ptrdiff_t n_points = q.cross ? q.nl : q.nc;
                    cap_by_group_minima(scan, planar_column(q.candidates, q.nc, points, n_points, b), c0,
                                        c1, admissible);
                }
                if (q.cross) {
                    run(planar_column(q.candidates, q.nc, q.locations, q.nl, b), c0, c1);
                } else if (b < nc) {
                    // Location b is candidate b + 1. The within-set matrix
                    // holds candidate minus location above its diagonal, the
                    // mirrored difference below it, and +0.0, never
                    // computed, on it; the three parts in the block's order.
                    const std::ptrdiff_t below = c1 < b ? c1 : b;
                    const std::ptrdiff_t above = c0 > b + 1 ? c0 : b + 1;
                    const auto run_below = [&] {
                        if (c0 < below)
                            run(planar_column(q.candidates, q.nc, q.candidates, q.nc, b), c0, below);
                    };
                    const auto run_above = [&] {
                        if (above < c1)
                            run(planar_column_mirrored(q.candidates, q.nc, q.candidates, q.nc, b),
                                above, c1);
                    };
                    if (!descending) run_below();
                    if (descending) run_above();
                    if (c0 <= b && b < c1) scan.consider_distance(0.0, b);
                    if (!descending) run_above();
                    if (descending) run_below();
                }
                if (i == 0) scan.drop_ceiling();
            }
        }
        for (std::ptrdiff_t r = 0; r < count; ++r) {
            scans[r].list.rank();
            lists.finish(b0 + r, scans[r].list);
        }
    }
}

template <class Lists>
void fill_ordered_scan_rows(const neighbour_query& q, const Lists& lists)
{
    if (too_close_bound(q.min_dist) == -plus_infinity)
        fill_ordered_scan_rows<false>(q, lists);
    else
        fill_ordered_scan_rows<true>(q, lists);
}

isa scan_neighbours_2d(const neighbour_query& q)
{
    switch (q.lists) {
    case list_place::arrays: fill_ordered_scan_rows(q, lists_in_arrays{q}); break;
    case list_place::output_rows: fill_ordered_scan_rows(q, lists_in_rows{q}); break;
    }
    return compiled_for;
}
