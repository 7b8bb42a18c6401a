// One double per "vector": the path for processors without a dedicated
// kernel. The compiler may still vectorise it; the operations and their
// order stay those of the formula, so the bits do not change.

#ifndef QUORVANE_KERNEL_INSTANTIATION
#  pragma once
#  include <cstddef>
#  include "simd/scalar_math.h"
using namespace quorvane::detail;
#endif

struct vec {
    static constexpr std::ptrdiff_t width = 1;
    double v;
};

inline vec load(const double* p) { return {*p}; }
inline vec broadcast(double x) { return {x}; }
inline vec operator-(vec a, vec b) { return {a.v - b.v}; }
inline vec operator+(vec a, vec b) { return {a.v + b.v}; }
inline vec operator*(vec a, vec b) { return {a.v * b.v}; }
inline vec vsqrt(vec a) { return {scalar_sqrt(a.v)}; }
inline void store(double* p, vec a) { *p = a.v; }
inline void stream(double* p, vec a) { *p = a.v; }
inline void stream_fence() {}

inline unsigned open_lanes(vec s, vec lo, vec hi)
{
    return !(s.v <= lo.v) && !(s.v >= hi.v) ? 1u : 0u;
}

inline unsigned open_below(vec s, vec hi) { return !(s.v >= hi.v) ? 1u : 0u; }

inline vec min_at_least(vec acc, vec s, vec floor)
{
    return {s.v >= floor.v && s.v < acc.v ? s.v : acc.v};
}

inline unsigned nan_lanes(vec s) { return s.v != s.v ? 1u : 0u; }

// One lane: there is no 0 < s < 1, and nothing calls this.
inline vec shift_join(vec a, vec, std::ptrdiff_t) { return a; }

inline void transpose(vec*) {}

inline vec canonical_nan(vec a) { return {scalar_canonical_nan(a.v)}; }
