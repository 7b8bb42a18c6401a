// The working list of one location: `size` slots kept in the order of the
// insertion rule, the occupied ones first. Empty slots are never read, only
// counted: emptying a list costs nothing, however long it is, and whoever
// writes a row out writes its empty slots (distance +inf, number -1).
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

// The order the insertion rule leaves among candidates at distances that are
// not NaN: the nearer first, and among equal distances the higher number
// first. For candidates met in increasing number that order is the rule
// itself, since a candidate goes in front of every slot at its distance;
// ranking on it lets a list take its candidates in any order. What relies
// on it: working_list below (offer, offer_ranked, the sort of rank()), the
// index search's pruning of a node whose members can at best tie with the
// last slot (index_search.inl, may_enter), the previous row's bound and the
// segment walk of the index rows (index_rows.inl), and the group minima
// that cap the ordered scan (ordered_scan.inl, which assumes the list
// after a run of candidates without NaN does not depend on their order).
//
// Bitwise, not short-circuit: one outcome to predict instead of up to three.
inline bool ranks_before(double d, std::int32_t id, double other_d, std::int32_t other_id)
{
    return (d < other_d) | ((d == other_d) & (id > other_id));
}

template <class Slots>
struct working_list {
    Slots slots;
    std::ptrdiff_t size;
    std::ptrdiff_t nans_held = 0;
    // Slots [0, filled) are occupied, the rest empty. While a long list is
    // not full and holds no NaN, candidates are appended in the order they
    // come and ranked once (rank()) when the list fills or is read: until it
    // is full nothing can be rejected, so the order is not needed, and an
    // insertion into a long, mostly empty list then costs no moves.
    std::ptrdiff_t filled = 0;
    bool ranked = true;

    void clear()
    {
        nans_held = 0;
        filled = 0;
        ranked = true;
    }

    // A list whose every slot already holds a candidate, not NaN and each
    // number once, in any order.
    void take_full()
    {
        nans_held = 0;
        filled = size;
        ranked = false;
        rank();
    }

    // A candidate farther than this cannot enter; NaN while a NaN is held,
    // since every candidate then stops at the NaN slot or before it; +inf
    // while a slot is empty.
    double threshold() const
    {
        if (nans_held > 0) return quiet_nan;
        return filled < size ? plus_infinity : slots.dist(size - 1);
    }

    // The last slot's number when the list is full, else -1, which no
    // candidate number is below: with the last slot's distance, what a
    // candidate must rank before to enter.
    std::int32_t last_id() const { return filled < size ? -1 : slots.id(size - 1); }

    // Puts the occupied slots in the order of the insertion rule; the
    // lists hold no NaN while they are unranked.
    void rank()
    {
        if (ranked) return;
        ranked = true;
        // Quicksort, then heapsort where its pivots go bad: n log n on any
        // input, no memory, and a stack of log2(n) frames.
        int budget = 2;
        for (std::ptrdiff_t n = filled; n > 1; n >>= 1) budget += 2;
        sort_slots(0, filled, budget);
    }

    bool slot_before(std::ptrdiff_t a, std::ptrdiff_t b) const
    {
        return ranks_before(slots.dist(a), slots.id(a), slots.dist(b), slots.id(b));
    }

    void swap_slots(std::ptrdiff_t a, std::ptrdiff_t b)
    {
        const double d = slots.dist(a);
        const std::int32_t id = slots.id(a);
        slots.set(a, slots.dist(b), slots.id(b));
        slots.set(b, d, id);
    }

    void sort_slots(std::ptrdiff_t lo, std::ptrdiff_t hi, int budget)
    {
        while (hi - lo > 24) {
            if (budget-- == 0) {
                heap_sort_slots(lo, hi);
                return;
            }
            // The median of three to the front, as the pivot.
            const std::ptrdiff_t mid = lo + (hi - lo) / 2;
            if (slot_before(mid, lo)) swap_slots(mid, lo);
            if (slot_before(hi - 1, mid)) swap_slots(hi - 1, mid);
            if (slot_before(mid, lo)) swap_slots(mid, lo);
            swap_slots(lo, mid);
            const double pivot = slots.dist(lo);
            const std::int32_t pivot_id = slots.id(lo);
            std::ptrdiff_t i = lo - 1, j = hi;
            for (;;) {
                do ++i;
                while (ranks_before(slots.dist(i), slots.id(i), pivot, pivot_id));
                do --j;
                while (ranks_before(pivot, pivot_id, slots.dist(j), slots.id(j)));
                if (i >= j) break;
                swap_slots(i, j);
            }
            // [lo, j] and [j + 1, hi), both shorter than the range: the
            // shorter one by recursion, the other by the loop.
            if (j + 1 - lo < hi - (j + 1)) {
                sort_slots(lo, j + 1, budget);
                lo = j + 1;
            } else {
                sort_slots(j + 1, hi, budget);
                hi = j + 1;
            }
        }
        for (std::ptrdiff_t a = lo + 1; a < hi; ++a) {
            const double d = slots.dist(a);
            const std::int32_t id = slots.id(a);
            std::ptrdiff_t p = a;
            for (; p > lo && ranks_before(d, id, slots.dist(p - 1), slots.id(p - 1)); --p)
                slots.set(p, slots.dist(p - 1), slots.id(p - 1));
            slots.set(p, d, id);
        }
    }

    void heap_sort_slots(std::ptrdiff_t lo, std::ptrdiff_t hi)
    {
        // The heap keeps the candidate ranked last at its root.
        auto sift_down = [&](std::ptrdiff_t root, std::ptrdiff_t end) {
            const double d = slots.dist(lo + root);
            const std::int32_t id = slots.id(lo + root);
            for (;;) {
                std::ptrdiff_t child = 2 * root + 1;
                if (child >= end) break;
                if (child + 1 < end && slot_before(lo + child, lo + child + 1)) ++child;
                if (!ranks_before(d, id, slots.dist(lo + child), slots.id(lo + child))) break;
                slots.set(lo + root, slots.dist(lo + child), slots.id(lo + child));
                root = child;
            }
            slots.set(lo + root, d, id);
        };
        const std::ptrdiff_t n = hi - lo;
        for (std::ptrdiff_t root = n / 2; root-- > 0;) sift_down(root, n);
        for (std::ptrdiff_t end = n - 1; end > 0; --end) {
            swap_slots(lo, lo + end);
            sift_down(0, end);
        }
    }

    // A candidate into a list that is not full and holds no NaN. Short
    // lists stay ranked, moving the occupied slots that rank after it: a
    // sort when they fill would cost as much, with more mispredictions.
    bool append(double d, std::int32_t id)
    {
        if (size <= 32) {
            std::ptrdiff_t p = filled;
            for (; p > 0 && ranks_before(d, id, slots.dist(p - 1), slots.id(p - 1)); --p)
                slots.set(p, slots.dist(p - 1), slots.id(p - 1));
            slots.set(p, d, id);
            ++filled;
            return true;
        }
        slots.set(filled, d, id);
        ++filled;
        ranked = filled == 1;
        if (filled == size) rank();
        return true;
    }

    // The insertion rule: the first slot whose distance the candidate does
    // not exceed (a NaN on either side never exceeds) takes it, the slots
    // behind move one place towards the end and the last one is dropped.
    //
    // Without a NaN that rule keeps the slots in the order of ranks_before,
    // whatever order the candidates come in.
    bool offer(double d, std::int32_t id)
    {
        if (nans_held == 0 && !is_nan(d)) {
            if (filled < size) return append(d, id);
            const double last = slots.dist(size - 1);
            if (!ranks_before(d, id, last, slots.id(size - 1))) return false;
            // The count of slots that rank before the candidate is its slot:
            // no branch on the data, where a search loop mispredicts its
            // exit once per insertion.
            std::ptrdiff_t p = 0;
            if (size <= 32) {
                for (std::ptrdiff_t q = 0; q < size; ++q)
                    p += ranks_before(slots.dist(q), slots.id(q), d, id) ? 1 : 0;
            } else {
                // Long lists: halve the ranked slots instead. The candidate
                // ranks before the last slot, checked above.
                std::ptrdiff_t after = size - 1;
                while (p < after) {
                    const std::ptrdiff_t mid = p + (after - p) / 2;
                    if (ranks_before(slots.dist(mid), slots.id(mid), d, id))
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
    // NaN, as the index search's are; a candidate the list already holds
    // (the index search starts from the previous row's neighbours, and meets
    // them again) is refused. From the last slot towards the front: the
    // candidates that enter a full list are mostly near its end, so few
    // slots move.
    [[gnu::always_inline]] bool offer_ranked(double d, std::int32_t id)
    {
        if (filled < size) return append(d, id);
        std::ptrdiff_t p = size - 1;
        const double last = slots.dist(p);
        const std::int32_t last_id = slots.id(p);
        if (!ranks_before(d, id, last, last_id)) return false;
        for (; p > 0; --p) {
            const double held = slots.dist(p - 1);
            const std::int32_t held_id = slots.id(p - 1);
            if (ranks_before(held, held_id, d, id)) break;
            if (held_id == id) {
                put_back(p, last, last_id);
                return false;
            }
            slots.set(p, held, held_id);
        }
        slots.set(p, d, id);
        return true;
    }

    // Undoes offer_ranked's moves of slots p - 1 .. size - 2 one place up,
    // the last slot having held (last, last_id).
    [[gnu::noinline]] void put_back(std::ptrdiff_t p, double last, std::int32_t last_id)
    {
        for (std::ptrdiff_t q = p; q < size - 1; ++q) slots.set(q, slots.dist(q + 1), slots.id(q + 1));
        slots.set(size - 1, last, last_id);
    }

    // The rule literally, for a list that holds a NaN or a candidate at NaN.
    // Empty slots hold +inf, which no distance exceeds: the search stops at
    // the first of them.
    bool offer_with_nan(double d, std::int32_t id)
    {
        rank();
        std::ptrdiff_t p = 0;
        while (p < filled && d > slots.dist(p)) ++p;
        if (p == size) return false;
        if (filled == size) {
            if (is_nan(slots.dist(size - 1))) --nans_held;
            slots.move_up(p, size - 1);
        } else {
            slots.move_up(p, filled);
            ++filled;
        }
        slots.set(p, d, id);
        if (is_nan(d)) ++nans_held;
        return true;
    }
};
