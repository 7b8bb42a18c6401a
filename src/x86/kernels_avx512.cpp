// The kernels compiled for AVX-512F. Only the functions in the target
// region use AVX-512; the file as a whole is compiled for the baseline.
#include <immintrin.h>

#include "kernels/kernel_prelude.h"
#include "neighbours/neighbour_kernel_types.h"
#include "dispatch/kernel_tables.h"
#include "simd/target_region.h"

// The kernel files come in once each, in order, inside this namespace;
// what they include to be read alone stays out.
#define QUORVANE_KERNEL_INSTANTIATION
QUORVANE_TARGET_BEGIN("avx512f")
// GCC 12's _mm512_undefined_pd initialises a variable with itself, which
// -Wmaybe-uninitialized reports at every masked intrinsic that uses it.
#if !defined(__clang__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#  pragma GCC diagnostic ignored "-Wuninitialized"
#endif
namespace quorvane::detail::avx512_path {
#include "simd/vec_avx512.inl"
// The kernels report it, so that a caller can see which ones ran.
inline constexpr isa compiled_for = isa::avx512;
#include "kernels/all_kernels.inl"
}  // namespace quorvane::detail::avx512_path
#if !defined(__clang__)
#  pragma GCC diagnostic pop
#endif
QUORVANE_TARGET_END

namespace quorvane::detail {
const kernel_table avx512_kernels = {
    isa::avx512,
    "avx512",
    avx512_path::cross_2d,
    avx512_path::cross_nd,
    avx512_path::inner_2d,
    avx512_path::inner_nd,
    avx512_path::scan_neighbours_2d,
    avx512_path::index_neighbours_2d,
};
}  // namespace quorvane::detail
