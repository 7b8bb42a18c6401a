/*
 * Turns arbitrary bytes into text that fits in a one-line message. The escaper walks the input
 * once, picks a printable piece for the current position (a plain character, a whole UTF-8
 * sequence or an escape) and appends it while the byte limit allows. The quoting function wraps
 * that result in single quotes, which it adds after the limit has been applied.
 */
#include "excerpt.h"

namespace quorvane::cli {
namespace {

// The length of the valid UTF-8 sequence at the start of text, 0 if there
// is none; C1 controls (U+0080 .. U+009F) count as invalid, since some
// terminals act on them.
std::size_t utf8_length(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    char32_t code;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07;
    else return 0;
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // Indexed by length, this rejects overlong forms: E0 80 AF decodes to 0x2F, below the 0x800
    // that three bytes must reach.
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF) return 0;
    if (code >= 0xD800 && code <= 0xDFFF) return 0;
    if (code < 0xA0) return 0;
    return length;
}

} // namespace

std::string escaped(std::string_view text, std::size_t max_bytes)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::string_view piece;
        char escape[4] = {'\\', 'x', 0, 0};
        std::size_t consumed = 1;
        if (c == '\\') {
            piece = "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            piece = text.substr(i, 1);
        } else if (const std::size_t length = c >= 0x80 ? utf8_length(text.substr(i)) : 0) {
            piece = text.substr(i, length);
            consumed = length;
        } else {
            constexpr char digits[] = "0123456789abcdef";
            escape[2] = digits[c >> 4];
            escape[3] = digits[c & 15];
            piece = std::string_view(escape, 4);
        }
        // Pieces are added whole or not at all, so the cut can't split an escape or a UTF-8
        // sequence. The dots come on top of max_bytes, so a result may be three bytes longer.
        if (out.size() + piece.size() > max_bytes) {
            out += "...";
            break;
        }
        out += piece;
        // An invalid byte consumes just itself, so decoding resumes at the very next byte and a
        // valid letter after it survives.
        i += consumed;
    }
    return out;
}

std::string quoted_excerpt(std::string_view text)
{
    std::string out(1, '\'');
    out += escaped(text);
    out.push_back('\'');
    return out;
}

} // namespace quorvane::cli
