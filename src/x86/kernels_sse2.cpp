// The kernels for the x86-64 baseline, SSE2.
#include <immintrin.h>

#include "kernels/kernel_prelude.h"
#include "neighbours/neighbour_kernel_types.h"
#include "dispatch/kernel_tables.h"

// The kernel files come in once each, in order, inside this namespace;
// what they include to be read alone stays out.
#define QUORVANE_KERNEL_INSTANTIATION
namespace quorvane::detail::sse2_path {
#include "simd/vec_sse2.inl"
// The kernels report it, so that a caller can see which ones ran.
inline constexpr isa compiled_for = isa::sse2;
#include "kernels/all_kernels.inl"
}  // namespace quorvane::detail::sse2_path

namespace quorvane::detail {
const kernel_table sse2_kernels = {
    isa::sse2,
    "sse2",
    sse2_path::cross_2d,
    sse2_path::cross_nd,
    sse2_path::inner_2d,
    sse2_path::inner_nd,
    sse2_path::scan_neighbours_2d,
    sse2_path::index_neighbours_2d,
};
}  // namespace quorvane::detail
