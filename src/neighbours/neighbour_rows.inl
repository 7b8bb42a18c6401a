// The neighbour tables, one location after another. Included inside an
// instruction-set namespace.

template <class List, class StartRow, class FinishRow>
void fill_neighbour_rows(const neighbour_query& q, List& list, StartRow start_row,
                         FinishRow finish_row)
{
    const double too_close = too_close_bound(q.min_dist);
    for (std::ptrdiff_t b = 0; b < q.nl; ++b) {
        q.ids[b] = static_cast<double>(b + 1);
        start_row(b);
        list.clear();
        location_scan<List> scan(list, q.min_dist, too_close);
        if (q.cross) {
            if (q.nc > 0)
                scan.run(planar_column(q.candidates, q.nc, q.locations, q.nl, b), 0, q.nc);
        } else if (b < q.nc) {
            // Location b is candidate b + 1. The within-set matrix holds
            // candidate minus location above its diagonal, the mirrored
            // difference below it, and +0.0, never computed, on it.
            scan.run(planar_column(q.candidates, q.nc, q.candidates, q.nc, b), 0, b);
            scan.consider_distance(0.0, b);
            scan.run(planar_column_mirrored(q.candidates, q.nc, q.candidates, q.nc, b), b + 1,
                     q.nc);
        }
        finish_row(b);
    }
}

void neighbours_2d(const neighbour_query& q)
{
    if (q.list_dists != nullptr && q.list_ids != nullptr) {
        working_list<slots_in_arrays> list{{q.list_dists, q.list_ids}, q.slots};
        fill_neighbour_rows(
            q, list, [](std::ptrdiff_t) {},
            [&](std::ptrdiff_t b) {
                for (std::ptrdiff_t s = 0; s < q.slots; ++s) {
                    q.ids[b + (s + 1) * q.nl] = static_cast<double>(q.list_ids[s]);
                    q.dists[b + s * q.nl] = q.list_dists[s];
                }
            });
    } else {
        working_list<slots_in_output_row> list{{q.dists, q.ids + q.nl, q.nl}, q.slots};
        fill_neighbour_rows(
            q, list,
            [&](std::ptrdiff_t b) {
                list.slots.dists = q.dists + b;
                list.slots.ids = q.ids + b + q.nl;
            },
            [](std::ptrdiff_t) {});
    }
}
