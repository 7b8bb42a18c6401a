// The median selection that splits the spatial index's nodes: points kept
// as three parallel arrays, reordered in place around one rank of a key.
// In a header of its own so that its tests reach it; plain scalar code,
// the same for every instruction set, since the build is shared.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane::detail {

// Ranges longer than this take the sampled pair of pivots.
inline constexpr std::ptrdiff_t sampled_pivot_threshold = 256;

// A small generator for pivot samples: the same points always give the same
// tree, and no order of the input makes the selection slow except by luck.
struct pivot_source {
    std::uint64_t state;
    // In [0, n) for 0 < n < 2^31, by a multiply: a division per sample
    // would cost more than sampling saves on small nodes.
    std::ptrdiff_t below(std::ptrdiff_t n)
    {
        state += 0x9e3779b97f4a7c15u;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        z ^= z >> 31;
        return static_cast<std::ptrdiff_t>(((z >> 33) * static_cast<std::uint64_t>(n)) >> 31);
    }
};

struct point_arrays {
    double* x;
    double* y;
    std::int32_t* ids;

    void swap(std::ptrdiff_t a, std::ptrdiff_t b) const
    {
        const double xa = x[a], ya = y[a];
        const std::int32_t ia = ids[a];
        x[a] = x[b];
        y[a] = y[b];
        ids[a] = ids[b];
        x[b] = xa;
        y[b] = ya;
        ids[b] = ia;
    }
};

// Moves the points of [lo, hi) whose key satisfies `goes_first` to the
// front and returns where the others start. Each point is swapped with the
// first of the others whichever side it goes to, and only that position
// moves on: no branch on the key, whose outcome is as good as random.
template <class GoesFirst>
inline std::ptrdiff_t move_to_front(const point_arrays& p, const double* key, std::ptrdiff_t lo,
                             std::ptrdiff_t hi, GoesFirst goes_first)
{
    std::ptrdiff_t w = lo;
    for (std::ptrdiff_t a = lo; a < hi; ++a) {
        const bool first = goes_first(key[a]);
        p.swap(a, w);
        w += first ? 1 : 0;
    }
    return w;
}

// Small ranges: one random point's key splits them, in the same passes.
inline void select_nth_small(const point_arrays& p, const double* key, std::ptrdiff_t lo,
                                    std::ptrdiff_t hi, std::ptrdiff_t nth, pivot_source& pivots)
{
    while (hi - lo > 1) {
        const double pivot = key[lo + pivots.below(hi - lo)];
        const std::ptrdiff_t below =
            move_to_front(p, key, lo, hi, [pivot](double k) { return k < pivot; });
        if (nth < below) {
            hi = below;
            continue;
        }
        const std::ptrdiff_t within =
            move_to_front(p, key, below, hi, [pivot](double k) { return !(k > pivot); });
        if (nth < within) return;
        lo = within;
    }
}

// Reorders points [lo, hi) so that no key before `nth` exceeds a key from
// `nth` on. On large ranges two pivots from a sample bracket the rank of
// `nth`, so that after two passes without a branch on the keys it almost
// always lies between them, among a quarter of the points, where random
// pivots would pass over about three times the points; when it lies among
// keys equal to one pivot it is done. Lattices and duplicates, which put
// many points on one key, take one pass more at most.
inline void select_nth(const point_arrays& p, const double* key, std::ptrdiff_t lo,
                       std::ptrdiff_t hi, std::ptrdiff_t nth, pivot_source& pivots)
{
    constexpr std::ptrdiff_t samples = 32, spread = 4;
    while (hi - lo > sampled_pivot_threshold) {
        double sample[samples];
        for (double& v : sample) v = key[lo + pivots.below(hi - lo)];
        for (std::ptrdiff_t a = 1; a < samples; ++a)
            for (std::ptrdiff_t b = a; b > 0 && sample[b] < sample[b - 1]; --b) {
                const double t = sample[b];
                sample[b] = sample[b - 1];
                sample[b - 1] = t;
            }
        const std::ptrdiff_t rank = (nth - lo) * samples / (hi - lo);
        double low = sample[rank < spread ? 0 : rank - spread];
        double high = sample[rank + spread >= samples ? samples - 1 : rank + spread];
        std::ptrdiff_t below = move_to_front(p, key, lo, hi, [low](double k) { return k < low; });
        if (nth < below) {
            hi = below;
            continue;
        }
        std::ptrdiff_t within =
            move_to_front(p, key, below, hi, [high](double k) { return !(k > high); });
        if (below == lo && within == hi) {
            // Every key between the pivots: split on one of them instead.
            low = high = sample[rank];
            below = move_to_front(p, key, lo, hi, [low](double k) { return k < low; });
            if (nth < below) {
                hi = below;
                continue;
            }
            within = move_to_front(p, key, below, hi, [high](double k) { return !(k > high); });
        }
        if (nth >= within) {
            lo = within;
            continue;
        }
        if (low == high) return;
        lo = below;
        hi = within;
    }
    select_nth_small(p, key, lo, hi, nth, pivots);
}

}  // namespace quorvane::detail
