// A file of points in the CSV dialects that spreadsheets, R, pandas and
// plain text editors write: one point per line, RFC 4180 quoting (a field
// in double quotes may hold the delimiter, line ends and doubled quotes),
// LF, CRLF or lone CR line ends, an optional UTF-8 byte-order mark, '#'
// outside quotes starting a comment to the end of the line, blank lines
// skipped.
//
// The delimiter is a comma, a semicolon, a tab or whitespace; by default it
// is read off the first data line (the second line with content, or the
// only one), and a line that holds more than one of comma, semicolon and
// tab outside quotes is refused as ambiguous. Whitespace means runs of
// blanks, and a comma among them separates too, as in files written for
// older versions of the tool. With a comma, semicolon or tab every
// delimiter separates, so two in a row enclose an empty field, and blanks
// around a field are not part of it.
//
// Numbers take a decimal point or, with --decimal comma, a decimal comma
// ("-73,997293", as spreadsheets write them in much of the world). By
// default the file decides: the first coordinate written with either mark
// sets it for the whole file, and a file that holds both is refused. With a
// decimal comma, a comma separates fields only when the delimiter is one;
// and a first data line that holds commas beside semicolons or tabs takes
// the other as its delimiter when each of its commas stands in a number.
//
// A first line is a header when the columns are chosen by name, or else
// when none of its coordinate fields is a number and not all of them are
// missing values. Every data row has as many fields as the first, and the
// first as many as the header, or one more: then, as R's write.table writes
// it, the header leaves out the row names' column, which is column 1.
//
// An id column's values must differ, so that each names one point, unless
// repeated ids are allowed.
//
// Messages place a fault as people count: "a.csv: line 3, column 2 ("y"):
// ...", the column numbered from 1 among the fields and named when there
// is a header; a fault of a whole line or file says only "line 3" or
// nothing.
//
// Coordinates: decimal or scientific numbers, inf and -inf; an empty field,
// NA, NaN and nan (any case) are missing coordinates, read as NaN unless
// they are refused.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::cli {

class progress;

enum class delimiter_kind { detect, comma, semicolon, tab, whitespace };
enum class decimal_kind { detect, point, comma };

// A column by its name in the header or by its 1-based number.
struct column_ref {
    std::string name;
    std::size_t number = 0;  // 0 when the column goes by name
};

struct read_options {
    delimiter_kind delimiter = delimiter_kind::detect;
    std::vector<column_ref> columns;  // the coordinates; empty: every column but the id
    std::optional<column_ref> id;     // a column carried through as the point's name
    // The options that gave them, as messages name them.
    const char* columns_option = "--columns";
    const char* id_option = "--id";
    decimal_kind decimal = decimal_kind::detect;
    bool allow_duplicate_ids = false;
    // The two coordinates are a longitude, which must be finite, and a
    // latitude from -90 to 90, in degrees.
    bool lonlat = false;
    // Empty: a missing coordinate reads as NaN. Otherwise a missing
    // coordinate is an error, and this says what to do about it.
    std::string missing_hint;
    progress* report = nullptr;
};

struct point_file {
    std::string name;                  // for messages: "standard input" or the path, escaped
    std::size_t count = 0;
    std::size_t dim = 0;
    std::size_t first_point_line = 0;  // 1-based, for messages about the whole set
    std::vector<double> coords;        // column-major: coordinate c of point i at i + c*count
    std::vector<std::string> ids;      // one per point when an id column is read
};

// The file at path, or standard input for "-". Throws cli_error, located at
// the line and column at fault where there is one, for a file that cannot
// be read, a UTF-16 file, a quote left open, an ambiguous delimiter or
// decimal mark, a column that is not there, a field that is not a number, a
// refused missing coordinate, a row with another number of fields than the
// first, a repeated id, no points at all, and more than 2147483647 points or
// coordinates per point.
point_file read_point_file(const std::string& path, const read_options& options);

// The same for text already in memory, named in messages by file_name.
point_file parse_point_file(std::string_view text, const std::string& file_name,
                            const read_options& options);

} // namespace quorvane::cli
