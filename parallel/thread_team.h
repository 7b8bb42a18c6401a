// Runs numbered tasks on threads that one call starts and joins: the
// caller's thread takes part, so a team of one starts no thread at all.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <system_error>
#include <type_traits>
#include <thread>
#include <vector>

#include <sched.h>

namespace quorvane::parallel_detail {

// The cores this process may run on (its CPU affinity), at least 1.
inline int usable_cores() noexcept
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? static_cast<int>(hardware) : 1;
}

// A requested thread count: <= 0 asks for every usable core. Capped so that
// a mistyped count cannot ask the system for millions of threads.
inline int resolve_threads(std::int32_t requested) noexcept
{
    constexpr int most = 1024;
    const int wanted = requested <= 0 ? usable_cores() : static_cast<int>(requested);
    return wanted < most ? wanted : most;
}

// A request to stop a call early: an int32_t that another thread sets to
// nonzero, or none. Read with relaxed loads: it orders nothing, and a task
// that starts just after it is set is only a task's worth of delay.
struct stop_request {
    std::int32_t* flag = nullptr;
    bool raised() const noexcept
    {
        return flag != nullptr && std::atomic_ref<std::int32_t>(*flag).load(std::memory_order_relaxed) != 0;
    }
};

// How many threads run_tasks uses for `tasks` tasks: one a task at most.
inline int team_size(int threads, std::ptrdiff_t tasks) noexcept
{
    if (tasks < 1) return 1;
    return threads < tasks ? (threads > 1 ? threads : 1) : static_cast<int>(tasks);
}

// Runs task(i) for every i in [0, tasks) on up to `threads` threads, the
// caller's among them; each thread takes the next task number as it frees
// up. A task that takes two arguments also gets its thread's number in
// [0, team_size(threads, tasks)), for buffers that a thread keeps from one
// task to the next. A thread that cannot be started leaves its share to the others. A task
// that throws is not retried: the call returns false once every thread has
// stopped, and the caller then computes the whole result another way.
// Once `stop` is raised no thread starts another task, and the call
// returns false as well; the caller tells the two apart by `stop`.
template <class Task>
bool run_tasks(int threads, std::ptrdiff_t tasks, Task&& task, stop_request stop = {})
{
    if (tasks <= 0) return true;
    std::atomic<std::ptrdiff_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&](int worker) noexcept {
        for (;;) {
            if (failed.load(std::memory_order_relaxed)) return;
            if (stop.raised()) {
                failed.store(true, std::memory_order_relaxed);
                return;
            }
            const std::ptrdiff_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= tasks) return;
            try {
                if constexpr (std::is_invocable_v<Task&, std::ptrdiff_t, int>)
                    task(i, worker);
                else
                    task(i);
            } catch (...) {
                failed.store(true, std::memory_order_relaxed);
                return;
            }
        }
    };
    const std::ptrdiff_t helpers_wanted = team_size(threads, tasks) - 1;
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(static_cast<std::size_t>(helpers_wanted > 0 ? helpers_wanted : 0));
        for (std::ptrdiff_t h = 0; h < helpers_wanted; ++h)
            helpers.emplace_back(work, static_cast<int>(h + 1));
    } catch (const std::system_error&) {
        // fewer helpers than asked for: the ones started and this thread do it all
    } catch (const std::bad_alloc&) {
    }
    work(0);
    for (std::thread& helper : helpers) helper.join();
    return !failed.load();
}

}  // namespace quorvane::parallel_detail
