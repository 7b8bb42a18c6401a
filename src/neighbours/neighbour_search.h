// The neighbour search behind getNeighbours_2d, with the choice of kernels
// and of working-list memory open, so that tests can force every path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dispatch/kernel_table.h"

namespace quorvane::detail {

// Where the working lists live. Lists of up to `stack_slots` slots go on the
// stack; longer ones come from `allocate`, and where it returns null the
// list is kept in the caller's output rows, so no allocation can fail the
// call.
struct list_memory {
    std::ptrdiff_t stack_slots;
    void* (*allocate)(std::size_t bytes);
    void (*release)(void* block);
};

// 64 slots, for each of the locations scanned together: 6 KiB of stack, and
// more neighbours than spatial models usually ask for.
inline constexpr std::ptrdiff_t default_stack_slots = 64;

void find_neighbours(const kernel_table& kernels, const list_memory& memory, double* neighbourIds,
                     double* neighbourDists, const double* candidates, const double* locations,
                     const std::int32_t* nCandidates, const std::int32_t* nLocations,
                     const double* minDist, const std::int32_t* k,
                     const std::int32_t* crossSet);

}  // namespace quorvane::detail
