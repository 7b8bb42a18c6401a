// 512-bit vectors of eight doubles. Included inside an instruction-set
// namespace, in a region compiled for AVX-512F.

#ifndef QUORVANE_KERNEL_INSTANTIATION
#  pragma once
#  include <immintrin.h>
#  include <cstddef>
#  include "simd/scalar_math.h"
using namespace quorvane::detail;
#endif

struct vec {
    static constexpr std::ptrdiff_t width = 8;
    __m512d v;
};

inline vec load(const double* p) { return {_mm512_loadu_pd(p)}; }
inline vec broadcast(double x) { return {_mm512_set1_pd(x)}; }
inline vec operator-(vec a, vec b) { return {_mm512_sub_pd(a.v, b.v)}; }
inline vec operator+(vec a, vec b) { return {_mm512_add_pd(a.v, b.v)}; }
inline vec operator*(vec a, vec b) { return {_mm512_mul_pd(a.v, b.v)}; }
inline vec vsqrt(vec a) { return {_mm512_sqrt_pd(a.v)}; }
inline void store(double* p, vec a) { _mm512_storeu_pd(p, a.v); }
inline void stream(double* p, vec a) { _mm512_stream_pd(p, a.v); }
inline void stream_fence() { _mm_sfence(); }

inline unsigned open_lanes(vec s, vec lo, vec hi)
{
    const __mmask8 above_lo = _mm512_cmp_pd_mask(s.v, lo.v, _CMP_NLE_UQ);
    return _mm512_mask_cmp_pd_mask(above_lo, s.v, hi.v, _CMP_NGE_UQ);
}

inline unsigned open_below(vec s, vec hi) { return _mm512_cmp_pd_mask(s.v, hi.v, _CMP_NGE_UQ); }

inline vec min_at_least(vec acc, vec s, vec floor)
{
    const __mmask8 take = _mm512_cmp_pd_mask(s.v, floor.v, _CMP_GE_OQ);
    return {_mm512_mask_min_pd(acc.v, take, acc.v, s.v)};
}

inline unsigned nan_lanes(vec s) { return _mm512_cmp_pd_mask(s.v, s.v, _CMP_UNORD_Q); }

inline vec shift_join(vec a, vec b, std::ptrdiff_t s)
{
    const __m512i index = _mm512_add_epi64(_mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7),
                                           _mm512_set1_epi64(static_cast<long long>(s)));
    return {_mm512_permutex2var_pd(a.v, index, b.v)};
}

inline void transpose(vec* m)
{
    const __m512d t0 = _mm512_unpacklo_pd(m[0].v, m[1].v);
    const __m512d t1 = _mm512_unpackhi_pd(m[0].v, m[1].v);
    const __m512d t2 = _mm512_unpacklo_pd(m[2].v, m[3].v);
    const __m512d t3 = _mm512_unpackhi_pd(m[2].v, m[3].v);
    const __m512d t4 = _mm512_unpacklo_pd(m[4].v, m[5].v);
    const __m512d t5 = _mm512_unpackhi_pd(m[4].v, m[5].v);
    const __m512d t6 = _mm512_unpacklo_pd(m[6].v, m[7].v);
    const __m512d t7 = _mm512_unpackhi_pd(m[6].v, m[7].v);
    const __m512i even_pairs = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
    const __m512i odd_pairs = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    const __m512d u0 = _mm512_permutex2var_pd(t0, even_pairs, t2);
    const __m512d u1 = _mm512_permutex2var_pd(t0, odd_pairs, t2);
    const __m512d u2 = _mm512_permutex2var_pd(t1, even_pairs, t3);
    const __m512d u3 = _mm512_permutex2var_pd(t1, odd_pairs, t3);
    const __m512d u4 = _mm512_permutex2var_pd(t4, even_pairs, t6);
    const __m512d u5 = _mm512_permutex2var_pd(t4, odd_pairs, t6);
    const __m512d u6 = _mm512_permutex2var_pd(t5, even_pairs, t7);
    const __m512d u7 = _mm512_permutex2var_pd(t5, odd_pairs, t7);
    const __m512i low_halves = _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11);
    const __m512i high_halves = _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15);
    m[0].v = _mm512_permutex2var_pd(u0, low_halves, u4);
    m[4].v = _mm512_permutex2var_pd(u0, high_halves, u4);
    m[2].v = _mm512_permutex2var_pd(u1, low_halves, u5);
    m[6].v = _mm512_permutex2var_pd(u1, high_halves, u5);
    m[1].v = _mm512_permutex2var_pd(u2, low_halves, u6);
    m[5].v = _mm512_permutex2var_pd(u2, high_halves, u6);
    m[3].v = _mm512_permutex2var_pd(u3, low_halves, u7);
    m[7].v = _mm512_permutex2var_pd(u3, high_halves, u7);
}

// Only for distances (+0.0, positive, +inf or NaN): as unsigned integers
// those lie at or below 0x7ff0000000000000 and every quiet NaN above
// 0x7ff8..., so one integer minimum does it, off the floating-point pipes
// that the distances themselves keep busy. A negative input would become NaN.
inline vec canonical_nan(vec a)
{
    return {_mm512_castsi512_pd(_mm512_min_epu64(_mm512_castpd_si512(a.v),
                                                 _mm512_set1_epi64(static_cast<long long>(canonical_nan_bits))))};
}
