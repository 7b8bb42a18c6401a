#include "stack_meter.h"

#if defined(__linux__)

#include <ucontext.h>

#include <cstddef>
#include <vector>

namespace quorvane_bench::stack_meter {

namespace {

constexpr unsigned char pattern = 0xa5;

// makecontext passes only int arguments, so the call reaches the new stack
// through these; hence one measurement at a time.
void (*pending_call)(void*) = nullptr;
void* pending_context = nullptr;

void run_pending_call() { pending_call(pending_context); }

std::int64_t painted_bytes_used_by(void (*call)(void*), void* context)
{
    std::vector<unsigned char> stack(static_cast<std::size_t>(capacity), pattern);
    pending_call = call;
    pending_context = context;
    ucontext_t caller{};
    ucontext_t callee{};
    if (getcontext(&callee) != 0) return -1;
    callee.uc_stack.ss_sp = stack.data();
    callee.uc_stack.ss_size = stack.size();
    callee.uc_link = &caller;
    makecontext(&callee, run_pending_call, 0);
    if (swapcontext(&caller, &callee) != 0) return -1;
    // The stack grows down: the untouched bytes are those at the bottom.
    std::size_t untouched = 0;
    while (untouched < stack.size() && stack[untouched] == pattern) ++untouched;
    return static_cast<std::int64_t>(stack.size() - untouched);
}

}  // namespace

std::int64_t used_by(void (*call)(void*), void* context)
{
    const std::int64_t used = painted_bytes_used_by(call, context);
    const std::int64_t baseline = painted_bytes_used_by([](void*) {}, nullptr);
    return used < 0 || baseline < 0 ? -1 : used - baseline;
}

}  // namespace quorvane_bench::stack_meter

#else

namespace quorvane_bench::stack_meter {

std::int64_t used_by(void (*call)(void*), void* context)
{
    call(context);
    return -1;
}

}  // namespace quorvane_bench::stack_meter

#endif
