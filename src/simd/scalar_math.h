// The scalar helpers of every kernel, whatever its instruction set. Defined
// once, outside any instruction-set region: each is inlined into the kernel
// that calls it, and an out-of-line copy would be baseline code, which
// every CPU runs.
#pragma once

#include <cstdint>
#include <limits>

namespace quorvane::detail {

inline constexpr double plus_infinity = std::numeric_limits<double>::infinity();
inline constexpr double quiet_nan = std::numeric_limits<double>::quiet_NaN();

inline bool is_nan(double x) { return x != x; }

// Correctly rounded, as the vector square roots are; with -fno-math-errno
// one instruction and no call.
inline double scalar_sqrt(double x) { return __builtin_sqrt(x); }

// The one quiet NaN that every NaN result carries: which operand's NaN an
// operation passes on depends on the order the compiler or the path met the
// operands in, so without it the bits of a NaN result would depend on the
// path. The vectors' canonical_nan does the same lane by lane.
inline constexpr std::uint64_t canonical_nan_bits = 0x7ff8000000000000u;

inline double scalar_canonical_nan(double x)
{
    return is_nan(x) ? __builtin_bit_cast(double, canonical_nan_bits) : x;
}

}  // namespace quorvane::detail
