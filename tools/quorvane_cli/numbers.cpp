/*
 * Turns text into doubles and numbers into text with std::from_chars and std::to_chars, which
 * ignore the process locale. parse_double deals with the decimal mark first and hands a text with
 * a point, or with no mark, to parse_with_point, which judges the whole of it. The printing
 * functions append to a string that the caller owns.
 */
#include "numbers.h"

#include <charconv>
#include <system_error>

namespace quorvane::cli {

namespace {

parse_status parse_with_point(std::string_view text, double& value)
{
    // std::from_chars takes a '-' but no '+'; a second sign stays an error.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') {
        text.remove_prefix(1);
    }
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // An overflow counts only when the number fills the text: "1e999" is out_of_range, "1e999x" is
    // not_a_number.
    if (ec == std::errc::result_out_of_range && ptr == end) return parse_status::out_of_range;
    if (ec != std::errc() || ptr != end || text.empty()) return parse_status::not_a_number;
    return parse_status::ok;
}

} // namespace

parse_status parse_double(std::string_view text, double& value, decimal_mark mark)
{
    if (mark == decimal_mark::point) return parse_with_point(text, value);
    const std::size_t comma = text.find(',');
    if (text.find('.') != std::string_view::npos ||
        (comma != std::string_view::npos && text.find(',', comma + 1) != std::string_view::npos)) {
        return parse_status::not_a_number;
    }
    if (comma == std::string_view::npos) return parse_with_point(text, value);
    // The same digits with a point: std::from_chars then rounds them as it
    // rounds any decimal, correctly.
    char short_copy[64];
    std::string long_copy;
    char* copy = short_copy;
    // A text of exactly 64 characters still fits, because std::from_chars needs no terminating
    // zero.
    if (text.size() > sizeof short_copy) {
        long_copy.resize(text.size());
        copy = long_copy.data();
    }
    text.copy(copy, text.size());
    copy[comma] = '.';
    return parse_with_point(std::string_view(copy, text.size()), value);
}

void append_double(std::string& out, double value)
{
    // The longest shortest form, such as -2.2250738585072014e-308, has 24 characters, so to_chars
    // cannot run out of room.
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
