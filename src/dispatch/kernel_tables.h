// The constant tables that the instruction-set translation units define.
#pragma once

#include "dispatch/kernel_table.h"

namespace quorvane::detail {

extern const kernel_table portable_kernels;
#if defined(QUORVANE_X86_KERNELS)
extern const kernel_table sse2_kernels;
extern const kernel_table avx2_kernels;
extern const kernel_table avx512_kernels;
#endif

}  // namespace quorvane::detail
