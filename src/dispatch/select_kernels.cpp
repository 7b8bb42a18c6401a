// Maps an instruction set to its kernel table and picks the widest one that
// the CPU supports. The choice is recomputed per call from data the loader
// already holds, a few loads, so nothing is cached and nothing is mutable.
#include "dispatch/kernel_table.h"
#include "dispatch/kernel_tables.h"

namespace quorvane::detail {

const kernel_table* kernels_for(isa which) noexcept
{
    switch (which) {
    case isa::portable:
        return &portable_kernels;
#if defined(QUORVANE_X86_KERNELS)
    case isa::sse2:
        return &sse2_kernels;
    case isa::avx2:
        return &avx2_kernels;
    case isa::avx512:
        return &avx512_kernels;
#else
    default:
        break;
#endif
    }
    return nullptr;
}

const kernel_table& best_kernels() noexcept
{
    for (int k = isa_count - 1; k > 0; --k) {
        const auto which = static_cast<isa>(k);
        const kernel_table* table = kernels_for(which);
        if (table != nullptr && isa_supported(which)) return *table;
    }
    return portable_kernels;
}

}  // namespace quorvane::detail
