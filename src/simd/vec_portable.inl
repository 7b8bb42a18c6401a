// One double per "vector": the path for processors without a dedicated
// kernel. The compiler may still vectorise it; the operations and their
// order stay those of the formula, so the bits do not change.

#ifndef QUORVANE_KERNEL_INSTANTIATION
#  pragma once
#  include <cmath>
#  include <cstddef>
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
inline vec vsqrt(vec a) { return {std::sqrt(a.v)}; }
inline vec vmax(vec a, vec b) { return {a.v > b.v ? a.v : b.v}; }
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

// Every NaN lane becomes the quiet NaN 0x7ff8000000000000; `a` must be a
// distance (+0.0, positive, +inf or NaN), as for AVX-512.
inline vec canonical_nan(vec a) { return {a.v != a.v ? __builtin_nan("") : a.v}; }

inline double scalar_sqrt(double x) { return std::sqrt(x); }
inline double scalar_canonical_nan(double x) { return x != x ? __builtin_nan("") : x; }
