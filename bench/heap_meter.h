// The heap a call uses, counted by the allocator itself: an executable that
// links heap_meter.cpp defines the C allocation functions, so that every
// allocation of the process (the library's, libstdc++'s operator new, a
// peer's) passes through the meter. Only where glibc's allocator can be
// wrapped under its __libc_ names; elsewhere, and under a sanitizer that
// brings its own allocator, the meter reports nothing.
#pragma once

#include <cstdint>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define QUORVANE_BENCH_METERS_HEAP 1
#else
#define QUORVANE_BENCH_METERS_HEAP 0
#endif

namespace quorvane_bench::heap_meter {

// Between start() and stop() every block allocated adds its usable size and
// every block released subtracts its usable size, blocks from before start()
// included: live() is the heap level relative to start() and stop() returns
// its maximum. One measurement at a time; the counters are atomic so that
// allocations on other threads are counted too.
void start();
std::int64_t stop();
std::int64_t live();

// False if some allocation path would bypass the meter (a malloc that is not
// ours, a new that does not reach it), in which case every peak would read
// too low. Always false where the heap is not metered.
bool sees_everything();

// Runs call() between start() and stop(): its peak in bytes above the level
// at its entry, or -1 where the heap is not metered.
template <class Call>
std::int64_t peak_of(Call&& call)
{
#if QUORVANE_BENCH_METERS_HEAP
    start();
    call();
    return stop();
#else
    call();
    return -1;
#endif
}

}  // namespace quorvane_bench::heap_meter
