// A one-line report on standard error of what a long run is doing:
// reading a file, searching, writing. It appears only when standard error
// is a terminal and the run has taken longer than a second, so scripts,
// logs and quick runs see nothing; it is drawn over itself and erased
// before anything else is printed. A thread of the tool's own draws it, so
// the library call itself is reported without being split up.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace quorvane::cli {

class progress {
public:
    // Draws nothing unless enabled.
    explicit progress(bool enabled);
    ~progress();
    progress(const progress&) = delete;
    progress& operator=(const progress&) = delete;

    // A new step: what it does, and how many bytes or rows it has to go
    // through (0 when that is not known).
    void begin(std::string what, std::uint64_t total, const char* unit);
    void advance_to(std::uint64_t done) { done_.store(done, std::memory_order_relaxed); }

    // Erases the line and ends the thread; nothing is drawn after.
    void finish();

    // True when standard error is a terminal.
    static bool wanted();

private:
    void draw_loop();
    std::string line() const;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool drawn_ = false;
    std::string what_;
    const char* unit_ = "";
    std::uint64_t total_ = 0;
    std::atomic<std::uint64_t> done_{0};
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point step_start_ = start_;
    std::thread thread_;
};

} // namespace quorvane::cli
