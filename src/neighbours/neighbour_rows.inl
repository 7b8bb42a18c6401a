// The neighbour tables by the ordered scan, a block of locations at a time:
// the path for few candidates, and the one that needs no memory. Included
// inside an instruction-set namespace.
//
// The locations of a block scan the candidates chunk by chunk, each chunk
// small enough to stay in the first-level cache while every location of the
// block reads it: one location at a time would stream all candidates from
// the second-level cache once per location, which bounds the scan before
// the arithmetic does. Each location still meets its candidates in
// increasing number.

#ifndef QUORVANE_KERNEL_INSTANTIATION
#  pragma once
#  include "kernels/standalone.h"
#  include "neighbours/location_scan.inl"
#  include "neighbours/row_writer.inl"
#endif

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
        rows_of(q).put_list(b, 0, list.slots.dists, list.slots.ids, q.slots);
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

    void finish(std::ptrdiff_t b, const list_type&) const { rows_of(q).settle_in_place(b); }
};

template <bool CheckTooClose, class Lists>
void fill_neighbour_rows(const neighbour_query& q, const Lists& lists)
{
    using scan_type = location_scan<typename Lists::list_type, CheckTooClose>;
    const double too_close = too_close_bound(q.min_dist);
    const double admissible = admissible_bound(q.min_dist);
    const std::ptrdiff_t nc = q.nc > 0 ? q.nc : 0;
    scan_type scans[locations_per_block];

    for (std::ptrdiff_t b0 = 0; b0 < q.nl; b0 += locations_per_block) {
        const std::ptrdiff_t rest = q.nl - b0;
        const std::ptrdiff_t count = rest < locations_per_block ? rest : locations_per_block;
        for (std::ptrdiff_t r = 0; r < count; ++r) {
            rows_of(q).own_number(b0 + r);
            scans[r].start(lists.list_for(r, b0 + r), q.min_dist, too_close);
        }
        for (std::ptrdiff_t c0 = 0; c0 < nc; c0 += candidate_chunk) {
            const std::ptrdiff_t c1 = nc - c0 < candidate_chunk ? nc : c0 + candidate_chunk;
            for (std::ptrdiff_t r = 0; r < count; ++r) {
                const std::ptrdiff_t b = b0 + r;
                if (c0 == 0 && (q.cross || b < nc)) {
                    // Outside the diagonal, the within-set distances equal
                    // those of candidate minus location; on it the location
                    // meets itself at 0, which that difference gives too,
                    // unless its point is not finite, and then a NaN turns
                    // the cap off.
                    const double* points = q.cross ? q.locations : q.candidates;
                    const std::ptrdiff_t n_points = q.cross ? q.nl : q.nc;
                    cap_by_group_minima(scans[r], planar_column(q.candidates, q.nc, points, n_points, b), c0,
                                        c1, admissible);
                }
                if (q.cross) {
                    scans[r].run(planar_column(q.candidates, q.nc, q.locations, q.nl, b), c0, c1);
                } else if (b < nc) {
                    // Location b is candidate b + 1. The within-set matrix
                    // holds candidate minus location above its diagonal, the
                    // mirrored difference below it, and +0.0, never
                    // computed, on it.
                    const std::ptrdiff_t below = c1 < b ? c1 : b;
                    if (c0 < below)
                        scans[r].run(planar_column(q.candidates, q.nc, q.candidates, q.nc, b), c0,
                                     below);
                    if (c0 <= b && b < c1) scans[r].consider_distance(0.0, b);
                    const std::ptrdiff_t above = c0 > b + 1 ? c0 : b + 1;
                    if (above < c1)
                        scans[r].run(
                            planar_column_mirrored(q.candidates, q.nc, q.candidates, q.nc, b),
                            above, c1);
                }
                if (c0 == 0) scans[r].drop_ceiling();
            }
        }
        for (std::ptrdiff_t r = 0; r < count; ++r) lists.finish(b0 + r, scans[r].list);
    }
}

template <class Lists>
void fill_neighbour_rows(const neighbour_query& q, const Lists& lists)
{
    if (too_close_bound(q.min_dist) == -plus_infinity)
        fill_neighbour_rows<false>(q, lists);
    else
        fill_neighbour_rows<true>(q, lists);
}

isa scan_neighbours_2d(const neighbour_query& q)
{
    if (q.list_dists != nullptr && q.list_ids != nullptr)
        fill_neighbour_rows(q, lists_in_arrays{q});
    else
        fill_neighbour_rows(q, lists_in_rows{q});
    return compiled_for;
}
