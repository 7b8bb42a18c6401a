// The tool's CSV reader on any bytes: the first byte chooses the options
// (delimiter, missing values refused or read, an id column, columns by
// number or by name, the decimal mark), the rest is the file. A file either reads into
// consistent points or gives one message, and that message is a single
// short line with nothing a terminal would act on, whatever the file holds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli_error.h"
#include "point_file.h"

namespace {

using namespace quorvane::cli;

[[noreturn]] void stop(const char* what)
{
    std::fprintf(stderr, "point_file_fuzzer: %s\n", what);
    std::abort();
}

read_options options_from(std::uint8_t choice)
{
    read_options o;
    const delimiter_kind kinds[] = {delimiter_kind::detect, delimiter_kind::comma,
                                    delimiter_kind::semicolon, delimiter_kind::tab,
                                    delimiter_kind::whitespace};
    o.delimiter = kinds[(choice & 7) % 5];
    if (choice & 8) o.missing_hint = "give --nan propagate";
    if (choice & 16) o.id = column_ref{"", 1};
    if (choice & 32) o.columns = {column_ref{"", 3}, column_ref{"", 2}};
    if (choice & 64) o.columns = {column_ref{"x", 0}, column_ref{"y", 0}};
    // Decimal commas given, or detected; with an id, repeats refused or
    // carried.
    if (choice & 128) {
        o.decimal = decimal_kind::comma;
        o.allow_duplicate_ids = (choice & 16) != 0;
    }
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const read_options options = options_from(data[0]);
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        const point_file f = parse_point_file(text, "in.csv", options);
        if (f.count == 0 || f.dim == 0) stop("an empty set read as points");
        if (f.coords.size() != f.count * f.dim) stop("coordinates of another shape");
        if (f.ids.size() != (options.id ? f.count : 0)) stop("ids of another count");
        if (!options.columns.empty() && f.dim != options.columns.size()) stop("other columns");
        if (!options.missing_hint.empty()) {
            for (const double x : f.coords) {
                if (std::isnan(x)) stop("a refused missing value read");
            }
        }
    } catch (const cli_error& e) {
        const std::string& m = e.message();
        if (!m.starts_with("in.csv")) stop("a message that does not name the file");
        if (m.size() > 1000) stop("a message too long to read");
        for (const char c : m) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F) stop("a control byte in a message");
        }
    }
    return 0;
}
