// 128-bit vectors of two doubles: the x86-64 baseline.
// Included inside an instruction-set namespace.

#ifndef QUORVANE_KERNEL_INSTANTIATION
#  pragma once
#  include <immintrin.h>
#  include <cstddef>
#  include "simd/scalar_math.h"
using namespace quorvane::detail;
#endif

struct vec {
    static constexpr std::ptrdiff_t width = 2;
    __m128d v;
};

inline vec load(const double* p) { return {_mm_loadu_pd(p)}; }
inline vec broadcast(double x) { return {_mm_set1_pd(x)}; }
inline vec operator-(vec a, vec b) { return {_mm_sub_pd(a.v, b.v)}; }
inline vec operator+(vec a, vec b) { return {_mm_add_pd(a.v, b.v)}; }
inline vec operator*(vec a, vec b) { return {_mm_mul_pd(a.v, b.v)}; }
inline vec vsqrt(vec a) { return {_mm_sqrt_pd(a.v)}; }
inline void store(double* p, vec a) { _mm_storeu_pd(p, a.v); }
inline void stream(double* p, vec a) { _mm_stream_pd(p, a.v); }
inline void stream_fence() { _mm_sfence(); }

inline unsigned open_lanes(vec s, vec lo, vec hi)
{
    const __m128d open = _mm_and_pd(_mm_cmpnle_pd(s.v, lo.v), _mm_cmpnge_pd(s.v, hi.v));
    return static_cast<unsigned>(_mm_movemask_pd(open));
}

inline unsigned open_below(vec s, vec hi)
{
    return static_cast<unsigned>(_mm_movemask_pd(_mm_cmpnge_pd(s.v, hi.v)));
}

inline vec min_at_least(vec acc, vec s, vec floor)
{
    const __m128d take = _mm_cmpge_pd(s.v, floor.v);
    const __m128d lowered = _mm_min_pd(acc.v, s.v);
    return {_mm_or_pd(_mm_and_pd(take, lowered), _mm_andnot_pd(take, acc.v))};
}

inline unsigned nan_lanes(vec s) { return static_cast<unsigned>(_mm_movemask_pd(_mm_cmpunord_pd(s.v, s.v))); }

// Two lanes: s is always 1.
inline vec shift_join(vec a, vec b, std::ptrdiff_t) { return {_mm_shuffle_pd(a.v, b.v, 1)}; }

inline void transpose(vec* m)
{
    const __m128d t0 = _mm_unpacklo_pd(m[0].v, m[1].v);
    const __m128d t1 = _mm_unpackhi_pd(m[0].v, m[1].v);
    m[0].v = t0;
    m[1].v = t1;
}

inline vec canonical_nan(vec a)
{
    const __m128d nan = _mm_cmpunord_pd(a.v, a.v);
    return {_mm_or_pd(_mm_and_pd(nan, _mm_set1_pd(__builtin_bit_cast(double, canonical_nan_bits))), _mm_andnot_pd(nan, a.v))};
}
