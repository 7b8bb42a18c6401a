// Bounds that let the neighbour search decide on a sum of squares s without
// taking its square root. Both are conservative: they only ever reject a
// candidate whose rounded distance sqrt(s) certainly fails the exact test,
// and every candidate they let through is tested on its rounded distance.
// Included inside an instruction-set namespace.

#ifndef QUORVANE_KERNEL_INSTANTIATION
#  pragma once
#  include "kernels/standalone.h"
#endif

// The next double above x, for x >= 0 and finite.
inline double next_up(double x)
{
    if (x == 0.0) return std::numeric_limits<double>::denorm_min();
    return __builtin_bit_cast(double, __builtin_bit_cast(std::uint64_t, x) + 1);
}

// The next double below x, for x >= 0 (+inf included).
inline double next_down(double x)
{
    if (x == 0.0) return -std::numeric_limits<double>::denorm_min();
    return __builtin_bit_cast(double, __builtin_bit_cast(std::uint64_t, x) - 1);
}

// `steps` doubles below x >= 0 (+inf included), not below 0; x itself when
// it is not above 0.
inline double steps_below(double x, int steps)
{
    if (!(x > 0.0)) return x;
    const std::uint64_t bits = __builtin_bit_cast(std::uint64_t, x);
    const std::uint64_t s = static_cast<std::uint64_t>(steps);
    return bits > s ? __builtin_bit_cast(double, bits - s) : 0.0;
}

// s <= bound proves sqrt(s) < min_dist, so the candidate is too close.
//
// With v the largest double below min_dist, sqrt(s) <= v whenever s <= v*v
// exactly, since rounding the square root is monotone and v is a double.
// The rounded product is within half a step of v*v, so one step below it
// lies at or under the exact square.
inline double too_close_bound(double min_dist)
{
    if (!(min_dist > 0.0)) return -plus_infinity;  // admits every candidate, NaN min_dist too
    const double v = next_down(min_dist);
    return next_down(v * v);
}

// s >= bound proves sqrt(s) > threshold, so the candidate cannot enter the
// working list. The mirror of too_close_bound with u, the smallest double
// above the threshold. NaN, which no comparison satisfies, when nothing can
// be rejected: a threshold of +inf, or NaN while the list holds a NaN.
inline double too_far_bound(double threshold)
{
    if (!(threshold < plus_infinity)) return quiet_nan;
    const double u = next_up(threshold);
    const double square = u * u;
    return square == plus_infinity ? plus_infinity : next_up(square);
}

// s >= bound proves sqrt(s) >= min_dist, so the candidate is admissible: s at
// or above the exact square of min_dist has a square root at or above it,
// and one step above the rounded square lies at or above the exact one.
inline double admissible_bound(double min_dist)
{
    if (!(min_dist > 0.0)) return -plus_infinity;
    const double square = min_dist * min_dist;
    return square == plus_infinity ? plus_infinity : next_up(square);
}

// The bounds that reject candidates on their sums of squares, shared by the
// ordered scan and the index search.
template <bool CheckTooClose>
struct scan_bounds {
    double min_dist;
    vec too_close;            // broadcast too_close_bound(min_dist)
    double too_close_scalar;
    vec too_far;              // broadcast too_far_bound(the nearer of threshold and ceiling)
    double too_far_scalar;
    // A bound on the distance of every candidate that can still enter, known
    // from candidates ahead (see cap_by_group_minima); +inf when none is.
    double ceiling;

    void set_min_dist(double min_dist_, double too_close_)
    {
        min_dist = min_dist_;
        too_close = broadcast(too_close_);
        too_close_scalar = too_close_;
    }

    // A NaN threshold (a NaN held) fails the comparison and leaves the
    // ceiling, which is +inf whenever a NaN can be met: "reject nothing"
    // either way.
    void bound_by(double threshold)
    {
        too_far_scalar = too_far_bound(threshold < ceiling ? threshold : ceiling);
        too_far = broadcast(too_far_scalar);
    }

    // Without a minimum distance the lower bound is -inf and its comparison
    // can be left out of the scan loop, one of its six vector operations.
    unsigned open(vec squared) const
    {
        if constexpr (CheckTooClose)
            return open_lanes(squared, too_close, too_far);
        else
            return open_below(squared, too_far);
    }
};
