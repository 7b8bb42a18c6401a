// Bounds that let the neighbour search decide on a sum of squares s without
// taking its square root. Both are conservative: they only ever reject a
// candidate whose rounded distance sqrt(s) certainly fails the exact test,
// and every candidate they let through is tested on its rounded distance.
// Included inside an instruction-set namespace.

#ifndef QUORVANE_KERNEL_INSTANTIATION
#  pragma once
#  include "kernels/standalone.h"
#endif

inline constexpr double plus_infinity = std::numeric_limits<double>::infinity();
inline constexpr double quiet_nan = std::numeric_limits<double>::quiet_NaN();

inline bool is_nan(double x) { return x != x; }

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
