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
    using id_type = std::int32_t;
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
    using id_type = std::int32_t;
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
// The number's type is the caller's: 32 bits in the table's search, 64 in
// the index library, which includes this file for the same rule.
template <class Id>
inline bool ranks_before(double d, Id id, double other_d, Id other_id)
{
    return (d < other_d) | ((d == other_d) & (id > other_id));
}

template <class Slots>
struct working_list {
    using id_type = typename Slots::id_type;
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

    // While a NaN is held the insertion rule only ever puts a candidate in
    // front of the newest NaN, and what lies behind that NaN is only pushed
    // back and cut off at the end: the list is `front` candidates (the ones
    // after the newest NaN, unranked unless front_ranked) followed by the
    // `frozen` slots from that NaN on. Moving the frozen part one place per
    // candidate would cost a long list time in proportion to its length;
    // instead the slots are a ring: the frozen part starts at `head`, the
    // front part ends there, and each grows or shrinks at its own end.
    bool walled = false;
    bool front_ranked = true;
    std::ptrdiff_t head = 0, front = 0, frozen = 0;

    void clear()
    {
        nans_held = 0;
        filled = 0;
        ranked = true;
        walled = false;
        head = front = frozen = 0;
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
    id_type last_id() const { return filled < size ? -1 : slots.id(size - 1); }

    // Puts the occupied slots in the order of the insertion rule; the
    // lists hold no NaN while they are unranked.
    void rank()
    {
        if (walled) {
            unroll_ring();
            return;
        }
        if (ranked) return;
        ranked = true;
        // Quicksort, then heapsort where its pivots go bad: n log n on any
        // input, no memory, and a stack of log2(n) frames.
        sort_slots(0, filled, sort_budget(filled));
    }

    // The sorts below see slot i at ring position sort_base + i, so that
    // they rank the part of a walled list in front of its newest NaN where
    // it lies; sort_base is 0 otherwise.
    std::ptrdiff_t sort_base = 0;
    std::ptrdiff_t ring(std::ptrdiff_t p) const
    {
        p %= size;
        return p < 0 ? p + size : p;
    }
    std::ptrdiff_t mapped(std::ptrdiff_t i) const
    {
        const std::ptrdiff_t p = sort_base + i;
        return p >= size ? p - size : p;
    }
    double at_dist(std::ptrdiff_t i) const { return slots.dist(mapped(i)); }
    id_type at_id(std::ptrdiff_t i) const { return slots.id(mapped(i)); }
    void at_set(std::ptrdiff_t i, double d, id_type id) { slots.set(mapped(i), d, id); }

    static int sort_budget(std::ptrdiff_t count)
    {
        int budget = 2;
        for (std::ptrdiff_t n = count; n > 1; n >>= 1) budget += 2;
        return budget;
    }

    bool slot_before(std::ptrdiff_t a, std::ptrdiff_t b) const
    {
        return ranks_before(at_dist(a), at_id(a), at_dist(b), at_id(b));
    }

    void swap_slots(std::ptrdiff_t a, std::ptrdiff_t b)
    {
        const double d = at_dist(a);
        const id_type id = at_id(a);
        at_set(a, at_dist(b), at_id(b));
        at_set(b, d, id);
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
            const double pivot = at_dist(lo);
            const id_type pivot_id = at_id(lo);
            std::ptrdiff_t i = lo - 1, j = hi;
            for (;;) {
                do ++i;
                while (ranks_before(at_dist(i), at_id(i), pivot, pivot_id));
                do --j;
                while (ranks_before(pivot, pivot_id, at_dist(j), at_id(j)));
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
            const double d = at_dist(a);
            const id_type id = at_id(a);
            std::ptrdiff_t p = a;
            for (; p > lo && ranks_before(d, id, at_dist(p - 1), at_id(p - 1)); --p)
                at_set(p, at_dist(p - 1), at_id(p - 1));
            at_set(p, d, id);
        }
    }

    void heap_sort_slots(std::ptrdiff_t lo, std::ptrdiff_t hi)
    {
        // The heap keeps the candidate ranked last at its root.
        auto sift_down = [&](std::ptrdiff_t root, std::ptrdiff_t end) {
            const double d = at_dist(lo + root);
            const id_type id = at_id(lo + root);
            for (;;) {
                std::ptrdiff_t child = 2 * root + 1;
                if (child >= end) break;
                if (child + 1 < end && slot_before(lo + child, lo + child + 1)) ++child;
                if (!ranks_before(d, id, at_dist(lo + child), at_id(lo + child))) break;
                at_set(lo + root, at_dist(lo + child), at_id(lo + child));
                root = child;
            }
            at_set(lo + root, d, id);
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
    bool append(double d, id_type id)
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
    bool offer(double d, id_type id)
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
    [[gnu::always_inline]] bool offer_ranked(double d, id_type id)
    {
        if (filled < size) return append(d, id);
        std::ptrdiff_t p = size - 1;
        const double last = slots.dist(p);
        const id_type last_id = slots.id(p);
        if (!ranks_before(d, id, last, last_id)) return false;
        for (; p > 0; --p) {
            const double held = slots.dist(p - 1);
            const id_type held_id = slots.id(p - 1);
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
    [[gnu::noinline]] void put_back(std::ptrdiff_t p, double last, id_type last_id)
    {
        for (std::ptrdiff_t q = p; q < size - 1; ++q) slots.set(q, slots.dist(q + 1), slots.id(q + 1));
        slots.set(size - 1, last, last_id);
    }

    // The rule for a list that holds a NaN or a candidate at NaN. A NaN
    // goes in front of every slot, since it exceeds no distance, and what
    // the list held becomes the frozen part behind it; any other candidate
    // stops at the newest NaN or before it, so it always enters the front
    // part, where (no NaN among them) the rule ranks it (ranks_before). A
    // full list drops its last slot either way.
    bool offer_with_nan(double d, id_type id)
    {
        if (!walled) {
            rank();
            walled = true;
            head = 0;
            front = 0;
            frozen = filled;
            front_ranked = true;
        }
        if (is_nan(d)) {
            rank_front();
            head = ring(head - front);
            frozen += front;
            front = 0;
            if (frozen == size) drop_last();
            head = ring(head - 1);
            slots.set(head, d, id);
            ++frozen;
            ++nans_held;
            return true;
        }
        if (front + frozen == size) drop_last();
        ++front;
        slots.set(ring(head - front), d, id);
        front_ranked = front == 1;
        // The last NaN gone: the front part fills the whole list.
        if (nans_held == 0) unroll_ring();
        return true;
    }

    void drop_last()
    {
        const std::ptrdiff_t p = ring(head + frozen - 1);
        if (is_nan(slots.dist(p))) --nans_held;
        --frozen;
    }

    void rank_front()
    {
        if (front_ranked) return;
        front_ranked = true;
        sort_base = ring(head - front);
        sort_slots(0, front, sort_budget(front));
        sort_base = 0;
    }

    // The ring back into plain slots: the front part ranked, then the frozen
    // part, from slot 0. Without a NaN left the list is a plain one again.
    void unroll_ring()
    {
        rank_front();
        const std::ptrdiff_t first = ring(head - front);
        reverse_slots(0, first);
        reverse_slots(first, size);
        reverse_slots(0, size);
        filled = front + frozen;
        head = front;
        ranked = true;
        if (nans_held == 0) {
            walled = false;
            head = front = frozen = 0;
        }
    }

    void reverse_slots(std::ptrdiff_t lo, std::ptrdiff_t hi)
    {
        for (--hi; lo < hi; ++lo, --hi) swap_slots(lo, hi);
    }
};
