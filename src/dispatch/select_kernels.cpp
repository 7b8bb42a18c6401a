// Maps an instruction set to its kernel table and picks the best one that
// the CPU supports. The choice is recomputed per call from data the loader
// already holds, a few loads, so nothing is cached and nothing is mutable.
#include "dispatch/kernel_table.h"
#include "dispatch/kernel_tables.h"
#if defined(QUORVANE_X86_KERNELS)
#  include "x86/cpu_features.h"
#endif

namespace quorvane::detail {

namespace {

// The order in which best_kernels tries the tables: the first one that is
// built and that the CPU runs is used. Not the enum's order, which only
// names the tables: an instruction set that is newer but slower for these
// kernels on the CPUs that have it (or one for another processor family)
// goes where its measurements put it. The portable table comes last, and
// every CPU runs it.
constexpr isa kernel_priority[] = {isa::avx512, isa::avx2, isa::sse2, isa::portable};

constexpr bool lists_every_isa_once()
{
    if (sizeof kernel_priority / sizeof kernel_priority[0] != isa_count) return false;
    for (int k = 0; k < isa_count; ++k) {
        int seen = 0;
        for (isa which : kernel_priority) seen += static_cast<int>(which) == k ? 1 : 0;
        if (seen != 1) return false;
    }
    return true;
}
static_assert(lists_every_isa_once(), "kernel_priority must list every instruction set once");
static_assert(kernel_priority[isa_count - 1] == isa::portable, "the portable table, which every CPU runs, comes last");

// The CPU features that choose between the tables of this build.
unsigned usable_features() noexcept
{
#if defined(QUORVANE_X86_KERNELS)
    return quorvane_x86_usable_features();
#else
    return 0;
#endif
}

bool runs(isa which, [[maybe_unused]] unsigned features) noexcept
{
    switch (which) {
    case isa::portable:
        return true;
#if defined(QUORVANE_X86_KERNELS)
    case isa::sse2:  // the x86-64 baseline
        return true;
    case isa::avx2:
        return (features & quorvane_x86_avx2) != 0;
    case isa::avx512:
        return (features & quorvane_x86_avx512f) != 0;
#else
    default:
        break;
#endif
    }
    return false;
}

}  // namespace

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

bool isa_supported(isa which) noexcept { return runs(which, usable_features()); }

const kernel_table& best_kernels() noexcept
{
    // Read once: with the CPUID reader each reading costs instructions that
    // trap under a hypervisor.
    const unsigned features = usable_features();
    for (isa which : kernel_priority) {
        const kernel_table* table = kernels_for(which);
        if (table != nullptr && runs(which, features)) return *table;
    }
    return portable_kernels;
}

}  // namespace quorvane::detail
