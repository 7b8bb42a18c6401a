// Which x86 kernels the running CPU can execute.
//
// The answer comes from glibc's <sys/platform/x86.h>, which reads the
// feature words that the dynamic loader filled in at start-up (CPUID and
// XCR0, so a feature the OS does not save on context switches reads as
// inactive). No CPUID instruction runs here: under a hypervisor each one
// traps, about 4 microseconds, far more than a small call's work.
#include <sys/platform/x86.h>

#include "dispatch/kernel_table.h"

namespace quorvane::detail {

bool isa_supported(isa which) noexcept
{
    switch (which) {
    case isa::portable:
    case isa::sse2:
        return true;
    case isa::avx2:
        return CPU_FEATURE_ACTIVE(AVX2);
    case isa::avx512:
        return CPU_FEATURE_ACTIVE(AVX512F);
    }
    return false;
}

}  // namespace quorvane::detail
