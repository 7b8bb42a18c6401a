#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cli_error.h"

namespace quorvane::cli {
namespace {

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// An existing file keeps its permissions; a new one gets those that
// open(2) would have given it.
mode_t mode_for(const std::string& path)
{
    struct stat existing;
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        return existing.st_mode & 07777;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

output_file::output_file(const std::string& path) : path_(path)
{
    pending_.reserve(block_size + 4096);
    if (path_.empty()) {
        fd_ = STDOUT_FILENO;
        return;
    }
    const std::size_t slash = path_.rfind('/');
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    std::string pattern = folder_of(path_) + "/." + name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    fd_ = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd_ < 0) {
        throw cli_error(path_ + ": cannot create a temporary file in its folder: " +
                        std::strerror(errno));
    }
    temp_path_ = buffer.data();
    if (::fchmod(fd_, mode_for(path_)) != 0) fail(errno);
}

output_file::~output_file()
{
    if (committed_ || path_.empty()) return;
    if (fd_ >= 0) ::close(fd_);
    ::unlink(temp_path_.c_str());
}

void output_file::fail(int error) const
{
    const std::string name = path_.empty() ? "standard output" : path_;
    throw cli_error(name + ": " + std::strerror(error));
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
    if (path_.empty()) {
        // Pipes and terminals cannot be synced, and need not be.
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
    if (::rename(temp_path_.c_str(), path_.c_str()) != 0) fail(errno);
    committed_ = true;
    // The rename itself reaches the disk with the folder; the file is in
    // place whether or not this succeeds.
    const int folder = ::open(folder_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

} // namespace quorvane::cli
