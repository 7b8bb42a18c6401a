// Running the quorvane tool as a separate process in a scratch folder, for
// the tests of its files, options and outputs.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli_test {

namespace fs = std::filesystem;

struct run_result {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

struct run_options {
    std::string stdout_path;  // standard output goes to this file when set
    std::string stdin_path;   // standard input comes from this file when set, else /dev/null
    rlim_t file_size_limit = RLIM_INFINITY;  // SIGXFSZ keeps its default action
    bool stdout_reader_gone = false;  // standard output a pipe whose reader has closed it
    uid_t user = 0;  // the user (and group) the tool runs as; 0 keeps the test's own
};

// fork and exec rather than a shell: no quoting, and the child's limits and
// descriptors are set exactly.
inline run_result run_tool(const fs::path& folder, const std::vector<std::string>& args,
                    const run_options& options = {})
{
    std::vector<std::string> words{QUORVANE_CLI_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2 failed";
        return {};
    }
    const std::string dir = folder.string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        int out_fd = out_pipe[1];
        if (!options.stdout_path.empty()) out_fd = ::open(options.stdout_path.c_str(), O_WRONLY);
        int closed_pipe[2];
        if (options.stdout_reader_gone) {
            if (::pipe(closed_pipe) != 0) ::_exit(126);
            ::close(closed_pipe[0]);
            out_fd = closed_pipe[1];
        }
        const int in_fd =
            ::open(options.stdin_path.empty() ? "/dev/null" : options.stdin_path.c_str(), O_RDONLY);
        if (in_fd < 0 || ::dup2(in_fd, 0) < 0) ::_exit(126);
        if (::chdir(dir.c_str()) != 0 || out_fd < 0 || ::dup2(out_fd, 1) < 0 ||
            ::dup2(err_pipe[1], 2) < 0) {
            ::_exit(126);
        }
        if (options.user != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(options.user) != 0 ||
                                  ::setuid(options.user) != 0)) {
            ::_exit(126);
        }
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGXFSZ, SIG_DFL);
        if (options.file_size_limit != RLIM_INFINITY) {
            const rlimit limit{options.file_size_limit, options.file_size_limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    run_result r;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_count = 2;
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// A fresh folder for each test, removed with everything in it.
class scratch_folder {
public:
    scratch_folder()
    {
        std::string pattern = (fs::path(::testing::TempDir()) / "quorvane_cli_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~scratch_folder() { fs::remove_all(path_); }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    const fs::path& path() const { return path_; }

    void write(const std::string& name, std::string_view text) const
    {
        std::ofstream(path_ / name, std::ios::binary) << text;
    }

    std::string read(const std::string& name) const
    {
        std::ifstream in(path_ / name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::set<std::string> names() const
    {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(path_)) {
            found.insert(entry.path().filename().string());
        }
        return found;
    }

private:
    fs::path path_;
};


// A message as a readable trace line: control bytes shown as \xHH.
inline std::string escaped_for_trace(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(c);
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
            out += buffer;
        }
    }
    return out;
}

} // namespace cli_test
