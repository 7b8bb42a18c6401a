/*
 * Replaces the C allocation functions with wrappers that pass each request to glibc and, while
 * metering is on, add the block's usable size to a running level and raise a peak. start() zeroes
 * both and switches metering on, live() reads the level, and stop() switches it off and returns
 * the peak. The counters are shared atomics, so allocations from different threads add up. Sizes
 * come from malloc_usable_size and can exceed what was asked for. On builds without the meter,
 * stubs take the place of these functions.
 */
#include "heap_meter.h"

#if QUORVANE_BENCH_METERS_HEAP

#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <vector>

extern "C" {
// glibc's own entry points. Calling plain malloc from the wrappers below would only lead back into
// them.
void* __libc_malloc(std::size_t bytes) noexcept;
void* __libc_calloc(std::size_t count, std::size_t bytes) noexcept;
void* __libc_realloc(void* block, std::size_t bytes) noexcept;
void* __libc_memalign(std::size_t alignment, std::size_t bytes) noexcept;
void* __libc_valloc(std::size_t bytes) noexcept;
void* __libc_pvalloc(std::size_t bytes) noexcept;
void __libc_free(void* block) noexcept;
}

namespace quorvane_bench::heap_meter {

namespace {

std::atomic<bool> active{false};
// Signed, because freeing a block that was allocated before start() takes it below zero.
std::atomic<std::int64_t> level{0};
std::atomic<std::int64_t> peak{0};

inline void allocated(void* block)
{
    if (block == nullptr || !active.load(std::memory_order_relaxed)) return;
    const auto bytes = static_cast<std::int64_t>(malloc_usable_size(block));
    // fetch_add returns the level before the addition, so bytes is added again: level 100 and a
    // 24-byte block give now = 124.
    const std::int64_t now = level.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::int64_t seen = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop also ends once another thread has raised the
    // peak to now or higher.
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

// Must run before the block is freed, as its size can be read only while it is still allocated.
inline void releasing(void* block)
{
    if (block == nullptr || !active.load(std::memory_order_relaxed)) return;
    level.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
}

// Keeps the compiler from eliding an allocation that the checks below make
// only to watch it pass through the meter.
void* volatile escaped = nullptr;

}  // namespace

void start()
{
    level.store(0, std::memory_order_relaxed);
    peak.store(0, std::memory_order_relaxed);
    active.store(true, std::memory_order_seq_cst);
}

std::int64_t stop()
{
    active.store(false, std::memory_order_seq_cst);
    return peak.load(std::memory_order_relaxed);
}

std::int64_t live() { return level.load(std::memory_order_relaxed); }

// Checks that malloc and free resolve to the wrappers here, then runs two probes through the
// meter. It restarts the counters, so it must not be called between another start() and stop().
bool sees_everything()
{
    bool ok = dlsym(RTLD_DEFAULT, "malloc") == reinterpret_cast<void*>(&::malloc) &&
              dlsym(RTLD_DEFAULT, "free") == reinterpret_cast<void*>(&::free);

    constexpr auto vector_bytes = static_cast<std::int64_t>(1000 * sizeof(double));
    start();
    auto* numbers = new std::vector<double>(1000);
    escaped = numbers;
    const std::int64_t with_vector = live();
    delete numbers;
    const std::int64_t after_delete = live();
    // The vector's 1000 doubles are 8000 bytes, and deleting it must bring the level back to
    // exactly 0.
    ok = ok && stop() >= vector_bytes && after_delete == 0 && with_vector >= vector_bytes;

    // Growing from 100 bytes to 1 MiB must leave the peak equal to the final size; counting old
    // and new block together would push it higher.
    start();
    void* block = std::realloc(nullptr, 100);
    escaped = block;
    block = std::realloc(block, 1 << 20);
    escaped = block;
    const std::int64_t grown = live();
    std::free(block);
    std::free(nullptr);
    ok = ok && stop() == grown && grown >= (1 << 20) && live() == 0;
    return ok;
}

}  // namespace quorvane_bench::heap_meter

namespace meter = quorvane_bench::heap_meter;

extern "C" {

void* malloc(std::size_t bytes) noexcept
{
    void* block = __libc_malloc(bytes);
    meter::allocated(block);
    return block;
}

void* calloc(std::size_t count, std::size_t bytes) noexcept
{
    void* block = __libc_calloc(count, bytes);
    meter::allocated(block);
    return block;
}

void* realloc(void* block, std::size_t bytes) noexcept
{
    // Only between start() and stop() does the old size matter; read it
    // before the block may move or be released.
    const bool metered = meter::active.load(std::memory_order_relaxed);
    const auto old_bytes = metered && block != nullptr
                               ? static_cast<std::int64_t>(malloc_usable_size(block))
                               : std::int64_t{0};
    void* moved = __libc_realloc(block, bytes);
    if (!metered) return moved;
    if (moved == nullptr && bytes != 0) return moved;  // failed: the old block stands
    // Taken off before the new size is added, so that the peak never includes both.
    meter::level.fetch_sub(old_bytes, std::memory_order_relaxed);
    meter::allocated(moved);  // null when realloc(block, 0) released it
    return moved;
}

void* reallocarray(void* block, std::size_t count, std::size_t bytes) noexcept
{
    std::size_t total = 0;
    // On overflow the old block is left untouched.
    if (__builtin_mul_overflow(count, bytes, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(block, total);
}

void* memalign(std::size_t alignment, std::size_t bytes) noexcept
{
    void* block = __libc_memalign(alignment, bytes);
    meter::allocated(block);
    return block;
}

void* aligned_alloc(std::size_t alignment, std::size_t bytes) noexcept
{
    // The wrapper it calls does the metering; counting here too would double it.
    return memalign(alignment, bytes);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t bytes) noexcept
{
    // Accepts powers of two from pointer size up: 24 fails because 24 & 23 is 16. Errors are
    // returned, and *out is then left unchanged.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* block = memalign(alignment, bytes);
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}

void* valloc(std::size_t bytes) noexcept
{
    void* block = __libc_valloc(bytes);
    meter::allocated(block);
    return block;
}

void* pvalloc(std::size_t bytes) noexcept
{
    void* block = __libc_pvalloc(bytes);
    meter::allocated(block);
    return block;
}

void free(void* block) noexcept
{
    meter::releasing(block);
    __libc_free(block);
}

}  // extern "C"

#else  // !QUORVANE_BENCH_METERS_HEAP

namespace quorvane_bench::heap_meter {

void start() {}
// -1 cannot be mistaken for a measured peak of 0.
std::int64_t stop() { return -1; }
std::int64_t live() { return 0; }
bool sees_everything() { return false; }

}  // namespace quorvane_bench::heap_meter

#endif
