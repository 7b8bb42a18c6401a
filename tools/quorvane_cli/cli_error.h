// The one way the tool fails: a message for standard error, already in its
// final form ("file:line:column: what", "file: what" or "quorvane: what"),
// and exit status 2. The message is printed by its length, so that nothing
// in it can cut it short.
#pragma once

#include <stdexcept>
#include <string>

namespace quorvane::cli {

class cli_error : public std::runtime_error {
public:
    explicit cli_error(const std::string& message) : std::runtime_error(message), message_(message)
    {
    }
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

} // namespace quorvane::cli
