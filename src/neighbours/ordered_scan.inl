// The scan of one location's candidates in candidate number: increasing, as
// the insertion rule requires, or decreasing where no distance is NaN and
// the order does not matter (run_descending). A whole vector of candidates is usually
// rejected by two comparisons on the sums of squares (squared_bounds.inl),
// without a square root; the few that may enter go one by one, in order,
// through the exact test on the rounded distance. Included inside an
// instruction-set namespace.

#ifndef QUORVANE_KERNEL_INSTANTIATION
#  pragma once
#  include "kernels/standalone.h"
#  include "distance/point_columns.inl"
#  include "neighbours/squared_bounds.inl"
#  include "neighbours/working_list.inl"
#endif

// The nearest admissible candidate of each group, groups being vector lanes
// of the vectors that go to each accumulator in turn.
struct group_minima {
    static constexpr std::ptrdiff_t max_accumulators = 64 / vec::width > 1 ? 64 / vec::width : 1;
    // The (k - 1)-th smallest of four group minima per slot lies close to
    // the (k - 1)-th nearest candidate, so few more than k - 1 candidates
    // pass the cap and pay for an insertion; with two per slot about twice
    // as many did, at the typical request's counts. Below four lanes a
    // vector compares too few minima at once for the counting cap to pay,
    // and the groups stay at two per slot with a partial selection.
    static constexpr bool counting_cap = vec::width >= 4;
    static constexpr std::ptrdiff_t groups_per_slot = counting_cap ? 4 : 2;
    vec nearest[max_accumulators];
    std::ptrdiff_t accumulators;
    std::ptrdiff_t next = 0;
    vec floor;
    unsigned nans = 0;

    // False when k - 1 is too large for the groups at hand.
    bool start(std::ptrdiff_t slots, double admissible_floor)
    {
        accumulators = (groups_per_slot * slots + vec::width - 1) / vec::width;
        if (accumulators > max_accumulators) return false;
        for (std::ptrdiff_t r = 0; r < accumulators; ++r) nearest[r] = broadcast(plus_infinity);
        floor = broadcast(admissible_floor);
        next = 0;
        nans = 0;
        return true;
    }

    // Candidates of a partial vector at the end join no group, but a NaN
    // among them still counts. Which group a candidate joins does not
    // matter for the bound, only that the groups are disjoint; the common
    // group counts keep their minima in registers (add_in_registers).
    template <class Column>
    void add(const Column& column, std::ptrdiff_t begin, std::ptrdiff_t end)
    {
        switch (accumulators) {
        case 1: add_in_registers<1>(column, begin, end); return;
        case 2: add_in_registers<2>(column, begin, end); return;
        case 3: add_in_registers<3>(column, begin, end); return;
        case 4: add_in_registers<4>(column, begin, end); return;
        case 5: add_in_registers<5>(column, begin, end); return;
        case 6: add_in_registers<6>(column, begin, end); return;
        case 7: add_in_registers<7>(column, begin, end); return;
        case 8: add_in_registers<8>(column, begin, end); return;
        default: break;
        }
        constexpr std::ptrdiff_t w = vec::width;
        std::ptrdiff_t a = begin;
        for (; a + w <= end; a += w) {
            const vec squared = column.squared_block(a);
            nans |= nan_lanes(squared);
            nearest[next] = min_at_least(nearest[next], squared, floor);
            next = next + 1 == accumulators ? 0 : next + 1;
        }
        for (; a < end; ++a) nans |= is_nan(column.squared_one(a)) ? 1u : 0u;
    }

    // add() with `Groups` accumulators held in locals. A NaN square is told
    // by one running sum: the squares are +0.0 or above, +inf included, so
    // the sum is NaN exactly when one of them was.
    template <std::ptrdiff_t Groups, class Column>
    void add_in_registers(const Column& column, std::ptrdiff_t begin, std::ptrdiff_t end)
    {
        constexpr std::ptrdiff_t w = vec::width;
        vec acc[Groups];
        for (std::ptrdiff_t r = 0; r < Groups; ++r) acc[r] = nearest[r];
        vec sum = broadcast(0.0);
        std::ptrdiff_t a = begin;
        for (; a + Groups * w <= end; a += Groups * w) {
            for (std::ptrdiff_t r = 0; r < Groups; ++r) {
                const vec squared = column.squared_block(a + r * w);
                sum = sum + squared;
                acc[r] = min_at_least(acc[r], squared, floor);
            }
        }
        for (std::ptrdiff_t r = 0; r < Groups; ++r) {
            if (a + w <= end) {
                const vec squared = column.squared_block(a);
                sum = sum + squared;
                acc[r] = min_at_least(acc[r], squared, floor);
                a += w;
            }
        }
        for (std::ptrdiff_t r = 0; r < Groups; ++r) nearest[r] = acc[r];
        nans |= nan_lanes(sum);
        for (; a < end; ++a) nans |= is_nan(column.squared_one(a)) ? 1u : 0u;
    }

    // The slots-th smallest group minimum as a distance, or +inf when the
    // groups cannot bound anything: a NaN met, or too few admissible groups.
    double cap(std::ptrdiff_t slots) const
    {
        if (nans != 0) return plus_infinity;
        double minima[max_accumulators * vec::width];
        const std::ptrdiff_t count = accumulators * vec::width;
        for (std::ptrdiff_t r = 0; r < accumulators; ++r) store(minima + r * vec::width, nearest[r]);
        if constexpr (!counting_cap) {
            for (std::ptrdiff_t p = 0; p < slots; ++p) {
                std::ptrdiff_t smallest = p;
                for (std::ptrdiff_t q = p + 1; q < count; ++q)
                    if (minima[q] < minima[smallest]) smallest = q;
                const double kept = minima[p];
                minima[p] = minima[smallest];
                minima[smallest] = kept;
            }
            const double squared = minima[slots - 1];
            return squared < plus_infinity ? scalar_sqrt(squared) : plus_infinity;
        }
        // The slots-th smallest is the largest minimum with fewer than
        // `slots` minima below it: counted by vector comparisons, without
        // the branches of a sort, which mispredict on every call. No
        // minimum is NaN (min_at_least never takes one).
        double squared = -plus_infinity;
        for (std::ptrdiff_t p = 0; p < count; ++p) {
            const vec m = broadcast(minima[p]);
            std::ptrdiff_t below = 0;
            for (std::ptrdiff_t r = 0; r < accumulators; ++r)
                below += __builtin_popcount(open_below(nearest[r], m));
            const bool within = below < slots;
            squared = within && minima[p] > squared ? minima[p] : squared;
        }
        return squared < plus_infinity ? scalar_sqrt(squared) : plus_infinity;
    }
};

// Most insertions of a scan happen early, while the list still holds few
// good candidates, and each costs far more than a rejection. When none of
// the candidates [begin, end) lies at NaN distance, the list after them no
// longer depends on their order: it holds the nearest ones, ties broken by
// the higher number. Then any k - 1 of them that are admissible bound its
// last distance from above. Split the candidates into interleaved groups,
// and the groups' nearest admissible members are such candidates, found
// with one vector minimum per vector: the (k - 1)-th smallest of them caps
// the scan of [begin, end), which then inserts little more than the
// candidates that stay.
template <class Scan, class Column>
void cap_by_group_minima(Scan& scan, const Column& column, std::ptrdiff_t begin,
                         std::ptrdiff_t end, double admissible_floor)
{
    group_minima groups;
    // Too few candidates per group for a useful bound.
    if (!groups.start(scan.list.size, admissible_floor) ||
        end - begin < 2 * groups.accumulators * vec::width)
        return;
    groups.add(column, begin, end);
    const double cap = groups.cap(scan.list.size);
    if (cap < plus_infinity) {
        scan.ceiling = cap;
        scan.refresh_bound();
    }
}

template <class List, bool CheckTooClose>
struct ordered_scan : scan_bounds<CheckTooClose> {
    List list;

    // Empties the list and sets the bounds for a new location.
    // Whether the candidates come in decreasing number (run_descending):
    // then each has a lower number than every one the list holds, and once
    // the list is full one at the last slot's distance cannot enter either.
    bool descending = false;

    void start(const List& list_, double min_dist_, double too_close_, bool descending_)
    {
        list = list_;
        list.clear();
        descending = descending_;
        this->set_min_dist(min_dist_, too_close_);
        this->ceiling = plus_infinity;
        refresh_bound();
    }

    [[gnu::always_inline]] void refresh_bound()
    {
        if (!descending || list.filled < list.size) {
            this->bound_by(list.threshold());
            return;
        }
        // s >= admissible_bound(t) proves sqrt(s) >= t; the ceiling, which
        // no list holds, still lets its own distance through.
        const double at_last = admissible_bound(list.threshold());
        const double capped = too_far_bound(this->ceiling);
        this->too_far_scalar = capped < at_last ? capped : at_last;
        this->too_far = broadcast(this->too_far_scalar);
    }

    void drop_ceiling()
    {
        this->ceiling = plus_infinity;
        refresh_bound();
    }

    // Candidate `index` (0-based) at rounded distance d.
    bool consider_distance(double d, std::ptrdiff_t index)
    {
        if (this->min_dist > d) return false;
        if (!list.offer(d, static_cast<std::int32_t>(index + 1))) return false;
        // A descending scan holds no NaN, so while its list fills the
        // threshold stays +inf and the bound stays the ceiling's.
        if (descending && list.filled < list.size) return true;
        refresh_bound();
        return true;
    }

    bool consider(double squared, std::ptrdiff_t index)
    {
        return consider_distance(scalar_sqrt(squared), index);
    }

    // The lanes of one vector that the bounds could not reject, in lane
    // order. Kept out of line: it runs rarely, and inlined it would crowd
    // the scan loop's registers until the loop counter lives in memory.
    [[gnu::noinline]] void take_open_lanes(vec squared, unsigned open, std::ptrdiff_t first)
    {
        constexpr std::ptrdiff_t w = vec::width;
        double lanes[w];
        store(lanes, squared);
        do {
            const int lane = __builtin_ctz(open);
            open &= open - 1;
            // An insertion moves the far bound: nearer as a rule, or to
            // "reject nothing" when a NaN enters. Re-test the lanes after
            // this one against it.
            if (consider(lanes[lane], first + lane))
                open = this->open(squared) & (~0u << (lane + 1));
        } while (open != 0);
    }

    // take_open_lanes() from the highest lane down, for run_descending().
    // There the bound only ever tightens, so the lanes open against the
    // bound at entry include every lane that a refreshed bound would leave
    // open, and each offer decides exactly on the rounded distance: all of
    // them are offered and the bound is refreshed once, after the vector.
    // Re-testing after each insertion would chain every lane's square root,
    // offer and bound into one long wait.
    [[gnu::noinline]] void take_open_lanes_descending(vec squared, unsigned open, std::ptrdiff_t first)
    {
        constexpr std::ptrdiff_t w = vec::width;
        // One vector square root, correctly rounded as the scalar one, in
        // place of a scalar root per lane that waits on the lane's load.
        double roots[w];
        store(roots, vsqrt(squared));
        bool entered = false;
        do {
            const int lane = 31 - __builtin_clz(open);
            open &= ~(1u << lane);
            const double d = roots[lane];
            if (this->min_dist > d) continue;
            entered |= list.offer(d, static_cast<std::int32_t>(first + lane + 1));
        } while (open != 0);
        if (entered) refresh_bound();
    }

    // run() in decreasing candidate number, for a location at whose
    // candidates no distance is NaN: then the list after them is their
    // ranking whatever order they come in (ranks_before), and in this order
    // a candidate that ties with the last slot has a lower number than it
    // and is rejected by the bound alone. In increasing order every such
    // candidate enters, and a location with thousands of candidates at one
    // distance inserts them all. The vectors start where run()'s do.
    template <class Column>
    void run_descending(const Column& column, std::ptrdiff_t begin, std::ptrdiff_t end)
    {
        constexpr std::ptrdiff_t w = vec::width;
        std::ptrdiff_t a = end;
        const std::ptrdiff_t whole = begin + (end - begin) / w * w;
        for (; a > whole; --a) consider(column.squared_one(a - 1), a - 1);
        for (; a - 2 * w >= begin; a -= 2 * w) {
            const vec higher = column.squared_block(a - w);
            const vec lower = column.squared_block(a - 2 * w);
            const unsigned open_higher = this->open(higher);
            const unsigned open_lower = this->open(lower);
            if ((open_higher | open_lower) == 0) continue;
            if (open_higher != 0) take_open_lanes_descending(higher, open_higher, a - w);
            const unsigned open_now = this->open(lower);
            if (open_now != 0) take_open_lanes_descending(lower, open_now, a - 2 * w);
        }
        for (; a - w >= begin; a -= w) {
            const vec squared = column.squared_block(a - w);
            const unsigned lanes = this->open(squared);
            if (lanes != 0) take_open_lanes_descending(squared, lanes, a - w);
        }
    }

    template <class Column>
    void run(const Column& column, std::ptrdiff_t begin, std::ptrdiff_t end)
    {
        constexpr std::ptrdiff_t w = vec::width;
        std::ptrdiff_t a = begin;
        // Two vectors per step halve the branches of the common case, in
        // which neither holds a lane that could enter.
        for (; a + 2 * w <= end; a += 2 * w) {
            const vec first = column.squared_block(a);
            const vec second = column.squared_block(a + w);
            const unsigned open_first = this->open(first);
            const unsigned open_second = this->open(second);
            if ((open_first | open_second) == 0) continue;
            if (open_first != 0) take_open_lanes(first, open_first, a);
            // The far bound may have moved: test the second vector again.
            const unsigned open_now = this->open(second);
            if (open_now != 0) take_open_lanes(second, open_now, a + w);
        }
        for (; a + w <= end; a += w) {
            const vec squared = column.squared_block(a);
            const unsigned lanes = this->open(squared);
            if (lanes != 0) take_open_lanes(squared, lanes, a);
        }
        for (; a < end; ++a) consider(column.squared_one(a), a);
    }
};
