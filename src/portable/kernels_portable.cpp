// The kernels in plain C++, for every processor.
#include "kernels/kernel_prelude.h"
#include "neighbours/neighbour_kernel_types.h"
#include "dispatch/kernel_tables.h"

// The kernel files come in once each, in order, inside this namespace;
// what they include to be read alone stays out.
#define QUORVANE_KERNEL_INSTANTIATION
namespace quorvane::detail::portable_path {
#include "simd/vec_portable.inl"
// The kernels report it, so that a caller can see which ones ran.
inline constexpr isa compiled_for = isa::portable;
#include "kernels/all_kernels.inl"
}  // namespace quorvane::detail::portable_path

namespace quorvane::detail {
const kernel_table portable_kernels = {
    isa::portable,
    "portable",
    portable_path::cross_2d,
    portable_path::cross_nd,
    portable_path::inner_2d,
    portable_path::inner_nd,
    portable_path::scan_neighbours_2d,
    portable_path::index_neighbours_2d,
};
}  // namespace quorvane::detail
