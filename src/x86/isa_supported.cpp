// Which x86 kernel tables the running CPU can execute.
#include "dispatch/kernel_table.h"
#include "x86/cpu_features.h"

namespace quorvane::detail {

bool isa_supported(isa which) noexcept
{
    switch (which) {
    case isa::portable:
    case isa::sse2:
        return true;
    case isa::avx2:
        return (quorvane_x86_usable_features() & quorvane_x86_avx2) != 0;
    case isa::avx512:
        return (quorvane_x86_usable_features() & quorvane_x86_avx512f) != 0;
    }
    return false;
}

}  // namespace quorvane::detail
