// Numbers in and out of text, exactly: parsing gives the double nearest the
// decimal, printing the shortest text that parses back to the same double.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::cli {

enum class parse_status { ok, not_a_number, out_of_range };

// The character between a number's whole part and its fraction.
enum class decimal_mark { point, comma };

// The whole of `text` as a double: decimal or scientific, an optional sign
// ('+' too), nan, inf, infinity (any case). Nothing else may follow. With
// decimal_mark::comma the fraction follows a comma ("-73,99"), and a point
// anywhere makes the text not a number; the value is the same double as
// that of the text written with a point.
parse_status parse_double(std::string_view text, double& value,
                          decimal_mark mark = decimal_mark::point);

// Appends the shortest round-trip form: "0.1", "1e+300", "inf", "nan".
void append_double(std::string& out, double value);
void append_integer(std::string& out, std::int64_t value);

// "1 number", "3 numbers".
std::string count_of(std::size_t count, std::string_view noun);

} // namespace quorvane::cli
