/*
 * Draws a progress line on standard error from a background thread, while the working thread only
 * sets the current step and a counter. The mutex guards the step's text, total, unit and start
 * time; the counter is atomic, so advancing it never waits for a terminal write. Call finish
 * before printing anything else, since it returns only once the line is erased.
 */
#include "progress.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace quorvane::cli {
namespace {

constexpr auto quiet_for = std::chrono::seconds(1);
constexpr auto redraw_every = std::chrono::milliseconds(200);

void write_all(const std::string& text)
{
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t wrote = ::write(STDERR_FILENO, p, left);
        if (wrote <= 0) return;  // a report is not worth failing the run over
        p += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
}

std::string amount(std::uint64_t value, const char* unit)
{
    char buffer[64];
    if (std::string_view(unit) == "bytes") {
        // Megabytes are decimal: 2500000 bytes reads "2.5 MB".
        std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(value) / 1e6);
    } else {
        std::snprintf(buffer, sizeof buffer, "%llu %s", static_cast<unsigned long long>(value),
                      unit);
    }
    return buffer;
}

} // namespace

bool progress::wanted() { return ::isatty(STDERR_FILENO) == 1; }

progress::progress(bool enabled)
{
    if (!enabled) return;
    // The signals that end a run are taken by the main thread, whose
    // handler removes a temporary output file.
    sigset_t all, old;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &old);
    // A new thread inherits its creator's signal mask, so the signals are blocked before this line
    // and restored after it.
    thread_ = std::thread([this] { draw_loop(); });
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

progress::~progress() { finish(); }

void progress::begin(std::string what, std::uint64_t total, const char* unit)
{
    const std::lock_guard lock(mutex_);
    what_ = std::move(what);
    total_ = total;
    unit_ = unit;
    done_.store(0, std::memory_order_relaxed);
    step_start_ = std::chrono::steady_clock::now();
}

void progress::finish()
{
    // A second call, such as the destructor's after an explicit finish, returns here.
    if (!thread_.joinable()) return;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined with the mutex released, because the drawing thread must retake it to see stopping_
    // and leave.
    thread_.join();
}

std::string progress::line() const
{
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - step_start_).count();
    std::string text = "\rquorvane: " + what_;
    const std::uint64_t done = done_.load(std::memory_order_relaxed);
    if (total_ > 0) {
        char percent[16];
        // The cast truncates, so 199 of 200 shows 99%; 100% appears only when done reaches the
        // total.
        std::snprintf(percent, sizeof percent, " (%d%%)",
                      static_cast<int>(100.0 * static_cast<double>(done) /
                                       static_cast<double>(total_)));
        text += ": " + amount(done, unit_) + " of " + amount(total_, unit_) + percent;
    } else if (*unit_ != '\0') {
        text += ": " + amount(done, unit_);
    }
    char time[32];
    std::snprintf(time, sizeof time, ", %.0f s", seconds);
    text += time;
    // Clears what a longer previous line left to the right.
    text += "\x1b[K";
    return text;
}

void progress::draw_loop()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Waiting releases the mutex, which lets begin and finish in between redraws.
        wake_.wait_for(lock, redraw_every);
        if (stopping_) break;
        // Quiet time counts from construction, not from each step, so a later step shows at once.
        if (std::chrono::steady_clock::now() - start_ < quiet_for || what_.empty()) continue;
        write_all(line());
        drawn_ = true;
    }
    if (drawn_) write_all("\r\x1b[K");
}

} // namespace quorvane::cli
