// Writes the rows of the index and distance tables, for every path of the
// search. Included inside an instruction-set namespace.
//
// Which NaN a NaN distance carries depends on the operands and on the order
// the arithmetic met them in; every NaN distance is stored as the one quiet
// NaN below, so that the tables hold the same bits on every path.

#ifndef QUORVANE_KERNEL_INSTANTIATION
#  pragma once
#  include "kernels/standalone.h"
#  include "neighbours/squared_bounds.inl"
#endif

inline double canonical_distance(double d)
{
    return scalar_canonical_nan(d);
}

struct row_writer {
    double* ids;    // nl rows, slots + 1 columns
    double* dists;  // nl rows, slots columns
    std::ptrdiff_t nl;
    std::ptrdiff_t slots;

    void own_number(std::ptrdiff_t b) const { ids[b] = static_cast<double>(b + 1); }

    // Asks for the lines of row b ahead of writing it. Rows written in
    // spatial order lie all over the tables, each entry on a line of its
    // own, and fetching them while the search before runs shortens the wait
    // of the writes (a few per cent at a million points). The first 32
    // slots' lines are asked for at most.
    void prepare(std::ptrdiff_t b) const
    {
        const std::ptrdiff_t ahead = slots < 32 ? slots : 32;
        __builtin_prefetch(ids + b, 1);
        for (std::ptrdiff_t s = 0; s < ahead; ++s) {
            __builtin_prefetch(ids + b + (s + 1) * nl, 1);
            __builtin_prefetch(dists + b + s * nl, 1);
        }
    }

    // Slot `slot` of row b: candidate `id` (1-based, or -1 for none) at d.
    void put(std::ptrdiff_t b, std::ptrdiff_t slot, std::int32_t id, double d) const
    {
        ids[b + (slot + 1) * nl] = static_cast<double>(id);
        dists[b + slot * nl] = canonical_distance(d);
    }

    void empty_from(std::ptrdiff_t b, std::ptrdiff_t slot) const
    {
        for (; slot < slots; ++slot) put(b, slot, -1, plus_infinity);
    }

    // The first `count` slots of a list in arrays, from slot `first` of row b.
    void put_list(std::ptrdiff_t b, std::ptrdiff_t first, const double* list_dists,
                  const std::int32_t* list_ids, std::ptrdiff_t count) const
    {
        for (std::ptrdiff_t s = 0; s < count; ++s) put(b, first + s, list_ids[s], list_dists[s]);
    }

    // A row whose list was kept in the row itself, `filled` slots occupied:
    // their NaNs change, and the rest are emptied.
    void settle_in_place(std::ptrdiff_t b, std::ptrdiff_t filled) const
    {
        for (std::ptrdiff_t s = 0; s < filled; ++s) {
            double& d = dists[b + s * nl];
            d = canonical_distance(d);
        }
        empty_from(b, filled);
    }
};

inline row_writer rows_of(const neighbour_query& q) { return {q.ids, q.dists, q.nl, q.slots}; }
