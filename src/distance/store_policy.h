// When a matrix is written with non-temporal stores.
#pragma once

#include <cstddef>

#include "dispatch/kernel_table.h"

namespace quorvane::detail {

// Past this size an output no longer fits in the last-level cache that a
// single core can count on, and ordinary stores make the processor read
// every output line from memory before overwriting it: about half of the
// write bandwidth lost. Below it, ordinary stores leave the result in cache
// for the caller.
inline constexpr std::size_t streaming_threshold_bytes = std::size_t{8} << 20;

inline store_mode stores_for(std::ptrdiff_t elements) noexcept
{
    return static_cast<std::size_t>(elements) * sizeof(double) > streaming_threshold_bytes
               ? store_mode::streaming
               : store_mode::cached;
}

}  // namespace quorvane::detail
