// Where the tool writes its CSV: standard output, or a named file.
//
// A regular file, new or existing, appears whole or not at all: the text
// goes to a temporary file of a short name (".qv" and six letters) in the
// same folder, which is synced, closed and renamed over the name, so a run
// that fails leaves any earlier file as it was. A symbolic link is followed,
// and the file it leads to is the one replaced; an existing file keeps its
// permissions (and, where the user may, its owner), and one that the user
// may not write is refused as the shell would. The temporary file is
// removed on every failure the process survives, and on every signal that
// ends a process and can be caught (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGUSR1, SIGPIPE, ... and the real-time ones), which then ends it as it
// would have. SIGXFSZ is ignored, so that a write past the file-size limit
// is the error "File too large", exit status 2, like a full disk.
//
// Anything else of that name, a device, a FIFO, a socket, is opened and
// written in place, never replaced.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::cli {

class output_file {
public:
    // Standard output when path is empty or "-". Throws cli_error if the
    // output cannot be opened.
    explicit output_file(const std::string& path);
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // "standard output" or the file's name, escaped, for messages.
    const std::string& name() const { return name_; }

    // Text appended here is written out in large blocks.
    std::string& text() { return pending_; }
    void write_if_full()
    {
        if (pending_.size() >= block_size) write_pending();
    }

    // Writes what is pending, syncs and closes; a temporary file then takes
    // its name. Throws cli_error on any failure, naming the output.
    void commit();

private:
    static constexpr std::size_t block_size = std::size_t{1} << 20;

    void write_pending();
    [[noreturn]] void fail(int error) const;

    std::string name_;    // for messages
    std::string target_;  // the file a temporary file replaces; empty when none does
    std::string temp_path_;
    int fd_ = -1;
    bool in_place_ = false;
    bool committed_ = false;
    std::string pending_;
};

} // namespace quorvane::cli
