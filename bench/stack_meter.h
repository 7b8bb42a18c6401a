// The stack one call uses: the call runs on a stack of its own, filled with
// a pattern beforehand, and the bytes below its top that no longer hold the
// pattern are counted, less those an empty call needs (the context switch).
#pragma once

#include <cstdint>

namespace quorvane_bench::stack_meter {

// The size of the stack the call runs on; a call that needs more overflows
// it, as it would a thread's stack of that size.
constexpr std::int64_t capacity = std::int64_t{1} << 20;

// Bytes of stack used by call(context), or -1 where the stack is not metered
// (the call still runs once). Not reentrant: one measurement at a time.
std::int64_t used_by(void (*call)(void*), void* context);

template <class Call>
std::int64_t used_by(Call& call)
{
    return used_by([](void* c) { (*static_cast<Call*>(c))(); },
                   const_cast<void*>(static_cast<const void*>(&call)));
}

}  // namespace quorvane_bench::stack_meter
