// 256-bit vectors of four doubles. Included inside an instruction-set
// namespace, in a region compiled for AVX2 (never FMA:
// a fused multiply-add would change the rounding of every sum of squares).

#ifndef QUORVANE_KERNEL_INSTANTIATION
#  pragma once
#  include <immintrin.h>
#  include <cstddef>
#  include "simd/scalar_math.h"
using namespace quorvane::detail;
#endif

struct vec {
    static constexpr std::ptrdiff_t width = 4;
    __m256d v;
};

inline vec load(const double* p) { return {_mm256_loadu_pd(p)}; }
inline vec broadcast(double x) { return {_mm256_set1_pd(x)}; }
inline vec operator-(vec a, vec b) { return {_mm256_sub_pd(a.v, b.v)}; }
inline vec operator+(vec a, vec b) { return {_mm256_add_pd(a.v, b.v)}; }
inline vec operator*(vec a, vec b) { return {_mm256_mul_pd(a.v, b.v)}; }
inline vec vsqrt(vec a) { return {_mm256_sqrt_pd(a.v)}; }
inline void store(double* p, vec a) { _mm256_storeu_pd(p, a.v); }
inline void stream(double* p, vec a) { _mm256_stream_pd(p, a.v); }
inline void stream_fence() { _mm_sfence(); }

inline unsigned open_lanes(vec s, vec lo, vec hi)
{
    const __m256d open = _mm256_and_pd(_mm256_cmp_pd(s.v, lo.v, _CMP_NLE_UQ),
                                       _mm256_cmp_pd(s.v, hi.v, _CMP_NGE_UQ));
    return static_cast<unsigned>(_mm256_movemask_pd(open));
}

inline unsigned open_below(vec s, vec hi)
{
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(s.v, hi.v, _CMP_NGE_UQ)));
}

inline vec min_at_least(vec acc, vec s, vec floor)
{
    const __m256d take = _mm256_cmp_pd(s.v, floor.v, _CMP_GE_OQ);
    return {_mm256_blendv_pd(acc.v, _mm256_min_pd(acc.v, s.v), take)};
}

inline unsigned nan_lanes(vec s)
{
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(s.v, s.v, _CMP_UNORD_Q)));
}

inline vec shift_join(vec a, vec b, std::ptrdiff_t s)
{
    const __m256d middle = _mm256_permute2f128_pd(a.v, b.v, 0x21);  // a2 a3 b0 b1
    if (s == 1) return {_mm256_shuffle_pd(a.v, middle, 0x5)};
    if (s == 2) return {middle};
    return {_mm256_shuffle_pd(middle, b.v, 0x5)};
}

inline void transpose(vec* m)
{
    const __m256d t0 = _mm256_unpacklo_pd(m[0].v, m[1].v);
    const __m256d t1 = _mm256_unpackhi_pd(m[0].v, m[1].v);
    const __m256d t2 = _mm256_unpacklo_pd(m[2].v, m[3].v);
    const __m256d t3 = _mm256_unpackhi_pd(m[2].v, m[3].v);
    m[0].v = _mm256_permute2f128_pd(t0, t2, 0x20);
    m[1].v = _mm256_permute2f128_pd(t1, t3, 0x20);
    m[2].v = _mm256_permute2f128_pd(t0, t2, 0x31);
    m[3].v = _mm256_permute2f128_pd(t1, t3, 0x31);
}

inline vec canonical_nan(vec a)
{
    return {_mm256_blendv_pd(a.v, _mm256_set1_pd(__builtin_bit_cast(double, canonical_nan_bits)),
                             _mm256_cmp_pd(a.v, a.v, _CMP_UNORD_Q))};
}
