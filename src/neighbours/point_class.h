// What a point's coordinates are, finite or not, and what that says about
// its distance from another point before any arithmetic.
//
// A distance involving a non-finite coordinate is fixed by the kinds of the
// coordinates alone: a NaN difference (a NaN on either side, or the same
// infinity on both) makes it NaN; otherwise an infinite difference makes it
// +inf. Only two points with both coordinates finite need computing. The
// search keeps such points out of its spatial index and reasons about them
// by these kinds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane::detail {

// The kind of one coordinate.
enum coordinate_kind : int { finite = 0, plus_inf = 1, minus_inf = 2, not_a_number = 3 };

// A point's class: 4 * (kind of x) + kind of y; 0 is a finite point.
inline constexpr int point_class_count = 16;

inline int coordinate_kind_of(double v) noexcept
{
    if (v != v) return not_a_number;
    if (v - v == 0.0) return finite;
    return v > 0.0 ? plus_inf : minus_inf;
}

inline int point_class_of(double x, double y) noexcept
{
    return 4 * coordinate_kind_of(x) + coordinate_kind_of(y);
}

inline bool class_has_nan(int c) noexcept { return c / 4 == not_a_number || c % 4 == not_a_number; }

inline bool difference_is_nan(int a, int b) noexcept
{
    return a == not_a_number || b == not_a_number || (a == b && a != finite);
}

// Whether two points of these classes are at NaN distance; when they are not
// and either has a non-finite coordinate, they are at +inf.
inline bool distance_is_nan(int class_a, int class_b) noexcept
{
    return difference_is_nan(class_a / 4, class_b / 4) || difference_is_nan(class_a % 4, class_b % 4);
}

}  // namespace quorvane::detail
