// Runs the same calls from many threads at once, so that the concurrency
// tests share one way of starting the threads together and of reporting.
#pragma once

#include <cstddef>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::testing {

// `threads` threads, released together, each make every call `repeats`
// times, each thread in its own order so that different calls overlap.
// `call(which)` makes call `which` and returns "" when its result is right,
// else what was wrong. Returns each thread's first failure ("" if none).
template <class Call>
std::vector<std::string> run_from_threads(int threads, int repeats, std::size_t calls, Call call)
{
    std::vector<std::string> failures(static_cast<std::size_t>(threads));
    std::latch start(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            std::string& failure = failures[static_cast<std::size_t>(t)];
            start.arrive_and_wait();
            for (int r = 0; r < repeats; ++r)
                for (std::size_t n = 0; n < calls; ++n) {
                    const std::size_t which = (n + static_cast<std::size_t>(t)) % calls;
                    std::string wrong = call(which);
                    if (!wrong.empty() && failure.empty())
                        failure = "thread " + std::to_string(t) + ", " + wrong;
                }
        });
    for (std::thread& worker : pool) worker.join();
    return failures;
}

}  // namespace quorvane::testing
