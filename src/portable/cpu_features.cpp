// Processors without dedicated kernels run the portable path only.
#include "dispatch/kernel_table.h"

namespace quorvane::detail {

bool isa_supported(isa which) noexcept { return which == isa::portable; }

}  // namespace quorvane::detail
