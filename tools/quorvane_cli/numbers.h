// Numbers in and out of text, exactly: parsing gives the double nearest the
// decimal, printing the shortest text that parses back to the same double.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::cli {

enum class parse_status { ok, not_a_number, out_of_range };

// The whole of `text` as a double: decimal or scientific, an optional sign
// ('+' too), nan, inf, infinity (any case). Nothing else may follow.
parse_status parse_double(std::string_view text, double& value);

// Appends the shortest round-trip form: "0.1", "1e+300", "inf", "nan".
void append_double(std::string& out, double value);
void append_integer(std::string& out, std::int64_t value);

// "1 number", "3 numbers".
std::string count_of(std::size_t count, std::string_view noun);

} // namespace quorvane::cli
