/*
 * Converts between text and numbers with from_chars and to_chars, which ignore the locale, so the
 * decimal point is '.' wherever the tool runs.
 */
#include "numbers.h"

#include <charconv>
#include <system_error>

namespace quorvane::cli {

parse_status parse_double(std::string_view text, double& value)
{
    // std::from_chars takes a '-' but no '+'; a second sign stays an error.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') {
        text.remove_prefix(1);
    }
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Only a number that uses up the whole text can be out of range: "1e999" is, while "1e999x" is
    // not a number.
    if (ec == std::errc::result_out_of_range && ptr == end) return parse_status::out_of_range;
    if (ec != std::errc() || ptr != end || text.empty()) return parse_status::not_a_number;
    return parse_status::ok;
}

void append_double(std::string& out, double value)
{
    // The longest shortest form has 24 characters, as "-1.7976931348623157e+308" does, so to_chars
    // cannot run out of room here.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void append_integer(std::string& out, std::int64_t value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

std::string count_of(std::size_t count, std::string_view noun)
{
    std::string text = std::to_string(count);
    text.append(" ").append(noun);
    if (count != 1) text.push_back('s');
    return text;
}

} // namespace quorvane::cli
