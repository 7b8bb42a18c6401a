// Where the tool writes its CSV: standard output, or a named file that
// appears whole or not at all. A named file is written as a temporary file
// in the same folder, synced, closed and then renamed over the name, so a
// run that fails leaves any earlier file of that name as it was and no
// partial one; the temporary file is removed on every failure the process
// survives.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::cli {

class output_file {
public:
    // Standard output when path is empty. Throws cli_error if the
    // temporary file cannot be created.
    explicit output_file(const std::string& path);
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // Text appended here is written out in large blocks.
    std::string& text() { return pending_; }
    void write_if_full()
    {
        if (pending_.size() >= block_size) write_pending();
    }

    // Writes what is pending, syncs and closes; a named file then takes
    // its name. Throws cli_error on any failure, naming the output.
    void commit();

private:
    static constexpr std::size_t block_size = std::size_t{1} << 20;

    void write_pending();
    [[noreturn]] void fail(int error) const;

    std::string path_;
    std::string temp_path_;
    int fd_ = -1;
    bool committed_ = false;
    std::string pending_;
};

} // namespace quorvane::cli
