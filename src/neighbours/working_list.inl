// The working list of one location: `size` slots kept in the order of the
// insertion rule, empty slots (distance +inf, number -1) at the end.
// Included inside an instruction-set namespace.

#ifndef QUORVANE_KERNEL_INSTANTIATION
#  pragma once
#  include "kernels/standalone.h"
#  include "neighbours/squared_bounds.inl"
#endif

// Slots in two arrays of their own, contiguous.
struct slots_in_arrays {
    double* dists;
    std::int32_t* ids;

    double dist(std::ptrdiff_t p) const { return dists[p]; }
    std::int32_t id(std::ptrdiff_t p) const { return ids[p]; }
    void set(std::ptrdiff_t p, double d, std::int32_t id)
    {
        dists[p] = d;
        ids[p] = id;
    }
    void move_up(std::ptrdiff_t from, std::ptrdiff_t to)  // slots from..to-1 -> from+1..to
    {
        // Short lists move every slot through a select, in a loop of fixed
        // length that the branch predictor learns.
        if (to < 32) {
            for (std::ptrdiff_t q = to; q > 0; --q) {
                const bool moves = q > from;
                dists[q] = moves ? dists[q - 1] : dists[q];
                ids[q] = moves ? ids[q - 1] : ids[q];
            }
            return;
        }
        for (std::ptrdiff_t q = to; q > from; --q) {
            dists[q] = dists[q - 1];
            ids[q] = ids[q - 1];
        }
    }
};

// Slots in the location's own rows of the output tables, one table column
// apart: the fallback that needs no memory at all.
struct slots_in_output_row {
    double* dists;  // the row's first distance-table entry
    double* ids;    // the row's first neighbour entry in the index table
    std::ptrdiff_t stride;

    double dist(std::ptrdiff_t p) const { return dists[p * stride]; }
    std::int32_t id(std::ptrdiff_t p) const { return static_cast<std::int32_t>(ids[p * stride]); }
    void set(std::ptrdiff_t p, double d, std::int32_t id)
    {
        dists[p * stride] = d;
        ids[p * stride] = static_cast<double>(id);
    }
    void move_up(std::ptrdiff_t from, std::ptrdiff_t to)
    {
        for (std::ptrdiff_t q = to; q > from; --q) {
            dists[q * stride] = dists[(q - 1) * stride];
            ids[q * stride] = ids[(q - 1) * stride];
        }
    }
};

template <class Slots>
struct working_list {
    Slots slots;
    std::ptrdiff_t size;
    std::ptrdiff_t nans_held = 0;

    void clear()
    {
        for (std::ptrdiff_t p = 0; p < size; ++p) slots.set(p, plus_infinity, -1);
        nans_held = 0;
    }

    // A candidate farther than this cannot enter; NaN while a NaN is held,
    // since every candidate then stops at the NaN slot or before it.
    double threshold() const { return nans_held > 0 ? quiet_nan : slots.dist(size - 1); }

    // The insertion rule: the first slot whose distance the candidate does
    // not exceed (a NaN on either side never exceeds) takes it, the slots
    // behind move one place towards the end and the last one is dropped.
    //
    // Without a NaN that rule keeps the slots ranked by distance, the higher
    // number first among equal distances, whatever order the candidates
    // come in; ranking on that pair is the rule itself for candidates met in
    // increasing number, and lets the index search meet them in any order.
    bool offer(double d, std::int32_t id)
    {
        if (nans_held == 0 && !is_nan(d)) {
            const double last = slots.dist(size - 1);
            if (d > last || (d == last && id < slots.id(size - 1))) return false;
            auto ranks_before = [&](std::ptrdiff_t q) {
                const double held = slots.dist(q);
                return held < d || (held == d && slots.id(q) > id);
            };
            // The count of slots that rank before the candidate is its slot:
            // no branch on the data, where a search loop mispredicts its
            // exit once per insertion.
            std::ptrdiff_t p = 0;
            if (size <= 32) {
                for (std::ptrdiff_t q = 0; q < size; ++q) p += ranks_before(q) ? 1 : 0;
            } else {
                // Long lists: halve the ranked slots instead. The candidate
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
            slots.move_up(p, size - 1);
            slots.set(p, d, id);
            return true;
        }
        return offer_with_nan(d, id);
    }

    // offer() for a candidate that is not NaN, into a list that holds no
    // NaN, as the index search's are: from the last slot towards the front,
    // moving each slot that ranks after the candidate. The candidates that
    // enter a full list are mostly near its end, so few slots move.
    bool offer_ranked(double d, std::int32_t id)
    {
        std::ptrdiff_t p = size - 1;
        if (d > slots.dist(p) || (d == slots.dist(p) && id < slots.id(p))) return false;
        for (; p > 0; --p) {
            const double held = slots.dist(p - 1);
            if (held < d || (held == d && slots.id(p - 1) > id)) break;
            slots.set(p, held, slots.id(p - 1));
        }
        slots.set(p, d, id);
        return true;
    }

    // The rule literally, for a list that holds a NaN or a candidate at NaN.
    bool offer_with_nan(double d, std::int32_t id)
    {
        std::ptrdiff_t p = 0;
        while (p < size && d > slots.dist(p)) ++p;
        if (p == size) return false;
        if (is_nan(slots.dist(size - 1))) --nans_held;
        slots.move_up(p, size - 1);
        slots.set(p, d, id);
        if (is_nan(d)) ++nans_held;
        return true;
    }
};
