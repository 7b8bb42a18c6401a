// The scan of one location's candidates, in increasing candidate number, as
// the insertion rule requires. A whole vector of candidates is usually
// rejected by two comparisons on the sums of squares (squared_bounds.inl),
// without a square root; the few that may enter go one by one, in order,
// through the exact test on the rounded distance. Included inside an
// instruction-set namespace.

template <class List>
struct location_scan {
    List& list;
    double min_dist;
    vec too_close;  // broadcast too_close_bound(min_dist)
    vec too_far;    // broadcast too_far_bound(list threshold), kept current

    location_scan(List& list_, double min_dist_, double too_close_)
        : list(list_), min_dist(min_dist_), too_close(broadcast(too_close_)),
          too_far(broadcast(too_far_bound(list_.threshold())))
    {
    }

    // Candidate `index` (0-based) at rounded distance d.
    bool consider_distance(double d, std::ptrdiff_t index)
    {
        if (min_dist > d) return false;
        if (!list.offer(d, static_cast<std::int32_t>(index + 1))) return false;
        too_far = broadcast(too_far_bound(list.threshold()));
        return true;
    }

    bool consider(double squared, std::ptrdiff_t index)
    {
        return consider_distance(scalar_sqrt(squared), index);
    }

    template <class Column>
    void run(const Column& column, std::ptrdiff_t begin, std::ptrdiff_t end)
    {
        constexpr std::ptrdiff_t w = vec::width;
        std::ptrdiff_t a = begin;
        for (; a + w <= end; a += w) {
            const vec squared = column.squared_block(a);
            unsigned open = open_lanes(squared, too_close, too_far);
            if (open == 0) continue;
            double lanes[w];
            store(lanes, squared);
            do {
                const int lane = __builtin_ctz(open);
                open &= open - 1;
                // An insertion moves the far bound: nearer as a rule, or to
                // "reject nothing" when a NaN enters. Re-test the lanes after
                // this one against it.
                if (consider(lanes[lane], a + lane))
                    open = open_lanes(squared, too_close, too_far) & (~0u << (lane + 1));
            } while (open != 0);
        }
        for (; a < end; ++a) consider(column.squared_one(a), a);
    }
};
