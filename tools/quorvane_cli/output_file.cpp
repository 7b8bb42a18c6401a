#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cli_error.h"
#include "excerpt.h"

namespace quorvane::cli {
namespace {

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The temporary file that a signal must remove, as a plain array that the
// handler can read at any moment; empty when there is none. Only the main
// thread sets it, with the signals blocked.
char temp_for_signals[PATH_MAX + 1];

// Every signal whose default action ends the process and that a handler
// may catch; the real-time ones are added at run time. SIGXFSZ is not
// among them: it is ignored, so that a write past the file-size limit fails
// with EFBIG and the run ends with that error, as on a full disk.
constexpr int ending_signals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,
    SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,   SIGXCPU, SIGVTALRM,
    SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

template <typename Each>
void for_each_ending_signal(Each&& each)
{
    for (const int s : ending_signals) each(s);
#ifdef SIGRTMIN
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) each(s);
#endif
}

extern "C" void remove_temporary_and_reraise(int signal_number)
{
    if (temp_for_signals[0] != '\0') ::unlink(temp_for_signals);
    // The handler was installed with SA_RESETHAND, so the signal, pending
    // once the handler returns, ends the process by its default action.
    ::raise(signal_number);
}

class signals_blocked {
public:
    signals_blocked()
    {
        sigset_t set;
        ::sigemptyset(&set);
        for_each_ending_signal([&](int s) { ::sigaddset(&set, s); });
        ::pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~signals_blocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    signals_blocked(const signals_blocked&) = delete;
    signals_blocked& operator=(const signals_blocked&) = delete;

private:
    sigset_t old_;
};

// A signal that the caller ignores (nohup) stays ignored.
// A handler that the process already has (none in this tool) is kept too.
void install_handlers()
{
    for_each_ending_signal([](int s) {
        struct sigaction current;
        if (::sigaction(s, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
        struct sigaction action {};
        action.sa_handler = remove_temporary_and_reraise;
        action.sa_flags = SA_RESETHAND;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(s, &action, nullptr);
    });
}

// A write past the file-size limit (ulimit -f) is an error of its own, not
// a signal that ends the run without a word.
void fail_writes_past_the_size_limit()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

// Follows symbolic links to the name that is to be written; a link that
// leads nowhere yet gives the name of the file to create.
std::string follow_links(const std::string& path, const std::string& name)
{
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        std::vector<char> target(static_cast<std::size_t>(PATH_MAX) + 1);
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length < 0) throw cli_error(name + ": " + std::strerror(errno));
        if (static_cast<std::size_t>(length) >= target.size()) {
            throw cli_error(name + ": " + std::strerror(ENAMETOOLONG));
        }
        std::string next(target.data(), static_cast<std::size_t>(length));
        current = next.starts_with("/") ? next : folder_of(current) + "/" + next;
    }
    throw cli_error(name + ": " + std::strerror(ELOOP));
}

} // namespace

output_file::output_file(const std::string& path)
{
    fail_writes_past_the_size_limit();
    pending_.reserve(block_size + 4096);
    if (path.empty() || path == "-") {
        name_ = "standard output";
        fd_ = STDOUT_FILENO;
        in_place_ = true;
        return;
    }
    name_ = escaped(path, std::string::npos);
    const std::string target = follow_links(path, name_);

    struct stat existing;
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) fail(errno);
    if (exists && S_ISDIR(existing.st_mode)) fail(EISDIR);
    if (exists && !S_ISREG(existing.st_mode)) {
        fd_ = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) fail(errno);
        in_place_ = true;
        return;
    }
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) fail(errno);

    std::string pattern = folder_of(target) + "/.qvXXXXXX";
    if (pattern.size() > PATH_MAX) fail(ENAMETOOLONG);
    {
        const signals_blocked blocked;
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) {
            const int error = errno;
            std::string message = name_ + ": cannot create a temporary file in its folder: " +
                                  std::strerror(error);
            if (error == EACCES || error == EROFS) {
                message += "; the output is written whole beside its name and then renamed, so "
                           "its folder must be writable: choose another folder, or - for "
                           "standard output";
            }
            throw cli_error(message);
        }
        std::memcpy(temp_for_signals, pattern.c_str(), pattern.size() + 1);
        install_handlers();
    }
    temp_path_ = pattern;
    target_ = target;
    mode_t mode;
    if (exists) {
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
            // Only root may give a file away; anyone else writes a file of
            // their own, as the shell would for a new one.
            (void)::fchown(fd_, existing.st_uid, existing.st_gid);
        }
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd_, mode) != 0) fail(errno);
}

output_file::~output_file()
{
    if (committed_ || in_place_) return;
    if (fd_ >= 0) ::close(fd_);
    if (temp_path_.empty()) return;
    const signals_blocked blocked;
    ::unlink(temp_path_.c_str());
    temp_for_signals[0] = '\0';
}

void output_file::fail(int error) const
{
    throw cli_error(name_ + ": " + std::strerror(error));
}

void output_file::write_pending()
{
    const char* p = pending_.data();
    std::size_t left = pending_.size();
    while (left > 0) {
        const ssize_t wrote = ::write(fd_, p, left);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        p += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
    pending_.clear();
}

void output_file::commit()
{
    write_pending();
    if (in_place_) {
        // Pipes, terminals and devices cannot be synced, and need not be.
        if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) {
            fail(errno);
        }
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail(errno);
        committed_ = true;
        return;
    }
    if (::fsync(fd_) != 0) fail(errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(errno);
    {
        const signals_blocked blocked;
        if (::rename(temp_path_.c_str(), target_.c_str()) != 0) fail(errno);
        temp_for_signals[0] = '\0';
        committed_ = true;
    }
    // The rename itself reaches the disk with the folder; the file is in
    // place whether or not this succeeds.
    const int folder = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

} // namespace quorvane::cli
