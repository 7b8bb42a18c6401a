// The kernels compiled for AVX2. FMA stays off: contracting a multiply and
// an add would round once instead of twice and change the results.
#include <immintrin.h>

#include "kernels/kernel_prelude.h"
#include "neighbours/neighbour_kernel_types.h"
#include "dispatch/kernel_tables.h"
#include "simd/target_region.h"

// The kernel files come in once each, in order, inside this namespace;
// what they include to be read alone stays out.
#define QUORVANE_KERNEL_INSTANTIATION
QUORVANE_TARGET_BEGIN("avx2")
namespace quorvane::detail::avx2_path {
#include "simd/vec_avx2.inl"
// The kernels report it, so that a caller can see which ones ran.
inline constexpr isa compiled_for = isa::avx2;
#include "kernels/all_kernels.inl"
}  // namespace quorvane::detail::avx2_path
QUORVANE_TARGET_END

namespace quorvane::detail {
const kernel_table avx2_kernels = {
    isa::avx2,
    "avx2",
    avx2_path::cross_2d,
    avx2_path::cross_nd,
    avx2_path::inner_2d,
    avx2_path::inner_nd,
    avx2_path::scan_neighbours_2d,
    avx2_path::index_neighbours_2d,
};
}  // namespace quorvane::detail
