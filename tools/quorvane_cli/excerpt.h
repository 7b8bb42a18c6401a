// Text from a file or an argument, made safe to print in a message: every
// byte that a terminal could act on is written as an escape, and a long
// field is cut short, so that a message stays one readable line whatever
// the input holds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::cli {

// The text with control bytes (\t, \n, \r, \x00 .. \x1f, \x7f), C1 controls
// and bytes that are not valid UTF-8 escaped as \xHH, backslashes doubled;
// valid UTF-8 letters stay as they are. Where the escaped text would
// exceed max_bytes, "..." stands for the rest.
std::string escaped(std::string_view text, std::size_t max_bytes = 40);

// 'text', escaped and cut short as above.
std::string quoted_excerpt(std::string_view text);

} // namespace quorvane::cli
