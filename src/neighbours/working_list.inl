// The working list of one location: `size` slots kept in the order of the
// insertion rule, empty slots (distance +inf, number -1) at the end.
// Included inside an instruction-set namespace.

// Slots in two arrays of their own, contiguous.
struct slots_in_arrays {
    double* dists;
    std::int32_t* ids;

    double dist(std::ptrdiff_t p) const { return dists[p]; }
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
    bool offer(double d, std::int32_t id)
    {
        if (nans_held == 0 && !is_nan(d)) {
            // Without a NaN the slots are sorted, so the first slot that d
            // does not exceed is the count of slots that it exceeds: no
            // branch on the data, where the search loop mispredicts its
            // exit once per insertion.
            if (d > slots.dist(size - 1)) return false;
            std::ptrdiff_t p = 0;
            if (size <= 32) {
                for (std::ptrdiff_t q = 0; q < size; ++q) p += d > slots.dist(q) ? 1 : 0;
            } else {
                // Long lists: halve the sorted slots instead.
                std::ptrdiff_t above = size - 1;  // d does not exceed slot `above`
                while (p < above) {
                    const std::ptrdiff_t mid = p + (above - p) / 2;
                    if (d > slots.dist(mid))
                        p = mid + 1;
                    else
                        above = mid;
                }
            }
            slots.move_up(p, size - 1);
            slots.set(p, d, id);
            return true;
        }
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
