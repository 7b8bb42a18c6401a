// quorvane: distance matrices and neighbour tables of point files, as CSV.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli_error.h"
#include "excerpt.h"
#include "numbers.h"
#include "output_file.h"
#include "point_file.h"
#include "progress.h"
#include "quorvane.hpp"
#include "quorvane_index.hpp"
#include "quorvane_parallel.hpp"
#include "sphere.h"

namespace quorvane::cli {
namespace {

// Printed verbatim by run, line breaks included. It states defaults, accepted words and exit
// statuses that the functions below implement, so a change to one of those needs the matching
// change here.
constexpr std::string_view usage = R"(usage: quorvane distances A.csv [B.csv] [options]
       quorvane neighbours C.csv [L.csv] -k K [--min-dist M] [options]
       quorvane within C.csv [L.csv] --radius R [--min-dist M] [options]
       quorvane pairs P.csv --radius R [--min-dist M] [options]
       quorvane --help | --version

distances   the Euclidean distance matrix, one row per point of A and one
            column per point of B; without B, the matrix of A with itself.
neighbours  for each location, the K nearest candidates at distance M or
            more (M defaults to 0). C holds the candidates, L the locations;
            without L every candidate is a location, and its own candidate
            at distance 0. Points have any number of coordinates; in the
            plane the search is the library's own, in other dimensions an
            index's, with the same ranking rule.
within      for each location, every candidate at distance M to R, as
            location,neighbour,distance lines, nearest first (at equal
            distance the higher number first). A NaN distance is within no
            radius; R = inf takes every other one. Without L every
            candidate is a location, its own neighbour at distance 0.
pairs       every pair of points i < j of P at distance M to R, as
            i,j,distance lines in increasing (i, j).
Points are numbered from 1 as they stand in their file, or named by --id.
within and pairs write their lines as they find them, a block of
locations at a time, so that no run holds all of its pairs in memory.

A file name of - is standard input (./- is a file of that name).

Options (--opt=value and --opt value alike; -k2, -k 2 and -k=2 too):
  -k K                  neighbours per location
  --min-dist M          leave out candidates nearer than M
  --radius R            within, pairs: the largest distance taken
  --lonlat              the two coordinates are longitude and latitude in
                        degrees (--columns lon,lat picks them). Points are
                        searched as unit vectors in 3-D,
                          x = cos(lat) cos(lon), y = cos(lat) sin(lon),
                          z = sin(lat),
                        whose straight-line distances (chords) rank as
                        distances along the sphere do; distances are
                        reported along the sphere, S (2 asin(chord / 2)).
                        M and R are in the same unit, and compared as the
                        chords 2 sin((M / S) / 2), 2 sin((R / S) / 2); from
                        half the circumference on (pi S), every point is
                        nearer. The sines and cosines come from the
                        platform's maths library: they are the one step
                        whose bits may differ between machines.
  --sphere-radius S     with --lonlat: the sphere's radius, in the unit of
                        the distances; by default 6371.0088, the Earth's
                        mean radius in km
  -o, --output FILE     write FILE instead of standard output (- is
                        standard output)
  --format wide|long    neighbours: wide (the default) has one row per
                        location: its number, the numbers of its K
                        candidates, nearest first, then their distances;
                        an empty slot is -1 with distance inf, or an empty
                        field with --id. long has one line per pair:
                        location,rank,neighbour,distance; an empty slot
                        has no line.
  --nan raise|omit|propagate
                        what a missing coordinate (an empty field, NA, NaN,
                        nan) does. raise (the default): an error that names
                        its line and column. omit (not distances): its
                        point is never a neighbour, and as a location gets
                        an empty row; every other row is what it would be
                        without those points. propagate: NaN goes to the
                        library as it is: NaN distances, and neighbour rows
                        by the library's insertion rule.
  --delimiter D         comma, semicolon, tab or whitespace (blanks, and
                        commas among them); by default read off the first
                        data line
  --decimal point|comma the mark before a number's fraction: 1.5 or 1,5. By
                        default each file's first number with a mark sets
                        it, and a file with both is refused. With decimal
                        commas, fields are separated by semicolons, tabs or
                        blanks (or by commas, with the numbers quoted)
  --columns X,Y         the coordinate columns, by header name or 1-based
                        number; by default every column but the --id one
  --id NAME|N           a column that names each point; the names stand for
                        the numbers in neighbour tables, and label the rows
                        and columns of a distance matrix. A column that the
                        header leaves without a name goes by its number
  --columns2 X,Y, --id2 NAME|N
                        the same for the second file (B.csv or L.csv) when
                        its columns differ from the first's; by default
                        --columns and --id apply to both files
  --allow-duplicate-ids carry ids that name more than one point through;
                        by default a repeated id is refused with both of
                        its lines, since the output could not tell them apart
  --threads N|all       compute on up to N threads; all (or 0), the
                        default, is every core the process may run on. The
                        output is the same, byte for byte, whatever N

Input: CSV as spreadsheets, R and pandas write it: fields in double quotes
may hold delimiters, line ends and doubled quotes; LF, CRLF or CR line
ends; a UTF-8 byte-order mark is skipped. The first line is a header when
columns go by name, or else when its coordinate fields hold no number and
are not all missing; '#' outside quotes starts a comment; blank lines are
skipped. Numbers may be inf or -inf.

Output: CSV, replaced only once it is complete when FILE is a regular file
(or a link to one); a device or FIFO is written in place. Numbers are
printed in the shortest form that reads back as the same double; pandas
reads them back bit for bit only with
pd.read_csv(..., float_precision="round_trip"). A progress line appears on
standard error when it is a terminal and the run is long.

Errors name the file, the line and the column as a spreadsheet counts them:
  wells.csv: line 5, column 2 ("x"): 'NA' is a missing coordinate; ...

Exit status: 0 on success; 2 on any error, with a message on standard error
(a file size limit, ulimit -f, is the error "File too large"). When the
reader of standard output goes away (quorvane ... | head -1), the run ends
quietly by SIGPIPE, as cat and grep do: status 141 in the shell. A signal
that ends the run leaves no temporary file behind.
)";

// The reader learns the policy through the hint text alone: it is filled in under raise and empty
// under propagate. Leaving points out is done after reading, by points_without_nan in the run
// functions.
enum class nan_policy { raise, omit, propagate };
// long is a keyword, so the option's word "long" maps to long_pairs.
enum class table_format { wide, long_pairs };

// An empty optional means that the option was not given. set_once needs that to detect a repeat,
// refuse_options needs it to reject an option that the command does not take, and the defaults are
// filled in late with value_or. Storing a default here would defeat the first two.
struct options {
    std::string command;
    std::vector<std::string> files;
    std::optional<std::size_t> k;
    std::optional<double> min_dist;
    std::optional<double> radius;
    bool lonlat = false;
    std::optional<double> sphere_radius;
    std::optional<std::string> output;
    std::optional<delimiter_kind> delimiter;
    std::optional<std::vector<column_ref>> columns;
    std::optional<std::vector<column_ref>> columns2;  // the second file's, when they differ
    std::optional<column_ref> id;
    std::optional<column_ref> id2;
    std::optional<decimal_kind> decimal;
    bool allow_duplicate_ids = false;
    std::optional<nan_policy> nan;
    std::optional<table_format> format;
    // 0 stands for every core, which is also what thread_count returns when the option is absent.
    std::optional<int> threads;
    bool help = false;
    bool version = false;
};

// Being [[noreturn]], it lets the parsers below end in a call to it without a return value after
// it.
[[noreturn]] void usage_error(const std::string& message)
{
    throw cli_error("quorvane: " + message);
}

std::size_t parse_k(const std::string& text)
{
    // 2147483646, one below the largest 32-bit signed integer, so that k + 1, the number of id
    // columns in a neighbour table, still fits in that type.
    constexpr std::int64_t largest = std::numeric_limits<std::int32_t>::max() - 1;
    const std::string shown = quoted_excerpt(text);
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    // from_chars stops at the first character it cannot use and still reports success, so "12x"
    // gives 12 with ptr short of the end. That is why ptr is compared with end as well as ec being
    // checked.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec == std::errc::result_out_of_range && ptr == end) {
        value = largest + 1;
    } else if (ec != std::errc() || ptr != end) {
        usage_error("-k: " + shown + " is not a whole number");
    }
    if (value < 1) usage_error("-k: must be at least 1, got " + escaped(text));
    if (value > largest) usage_error("-k: " + escaped(text) + " is more than 2147483646");
    return static_cast<std::size_t>(value);
}

int parse_threads(const std::string& text)
{
    if (text == "all") return 0;
    // Does not return, since usage_error throws; the code after a call to it runs on accepted
    // values alone.
    const auto refuse = [&](const std::string& shown) {
        usage_error("--threads: " + shown +
                    " is not a count of threads; give 1 or more, or all (or 0) for every core");
    };
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // On overflow from_chars leaves value untouched, here at 0, which would read as "every core".
    // The sign decides instead: a huge negative count becomes -1 and is refused below, a huge
    // positive one becomes the largest 32-bit count.
    if (ec == std::errc::result_out_of_range && ptr == end) {
        value = text.starts_with("-") ? -1 : std::numeric_limits<std::int32_t>::max();
    } else if (ec != std::errc() || ptr != end) {
        refuse(quoted_excerpt(text));
    }
    if (value < 0) refuse(escaped(text));
    // More threads than cores gain nothing; the parallel library caps them.
    return static_cast<int>(std::min<std::int64_t>(value, std::numeric_limits<std::int32_t>::max()));
}

double parse_number(const std::string& text, const std::string& option)
{
    double value;
    // value is uninitialised until parse_double reports ok, so no other case may read it.
    switch (parse_double(text, value)) {
    case parse_status::ok:
        return value;
    case parse_status::out_of_range:
        usage_error(option + ": " + quoted_excerpt(text) + " is out of the range of a double");
    case parse_status::not_a_number:
        break;
    }
    usage_error(option + ": " + quoted_excerpt(text) + " is not a number");
}

double parse_sphere_radius(const std::string& text)
{
    const double value = parse_number(text, "--sphere-radius");
    // The negated comparison refuses NaN along with zero and negative numbers, which value <= 0.0
    // would not do. Infinity passes that test and needs its own.
    if (!(value > 0.0) || std::isinf(value)) {
        usage_error("--sphere-radius: " + quoted_excerpt(text) +
                    " is not a radius; give a finite number above 0");
    }
    return value;
}

// The whole text must match a name or the character itself, so a longer string that merely begins
// with a delimiter is refused.
delimiter_kind parse_delimiter(const std::string& text)
{
    if (text == "," || text == "comma") return delimiter_kind::comma;
    if (text == ";" || text == "semicolon") return delimiter_kind::semicolon;
    if (text == "\t" || text == "tab") return delimiter_kind::tab;
    if (text == " " || text == "whitespace" || text == "space") return delimiter_kind::whitespace;
    usage_error("--delimiter: " + quoted_excerpt(text) +
                " is not one of comma (,), semicolon (;), tab, whitespace");
}

decimal_kind parse_decimal(const std::string& text)
{
    if (text == "point" || text == ".") return decimal_kind::point;
    if (text == "comma" || text == ",") return decimal_kind::comma;
    usage_error("--decimal: " + quoted_excerpt(text) + " is not one of point (.), comma (,)");
}

// An empty name stands for a header's empty name, which the reader then
// refuses with the column's number to give instead.
column_ref parse_column(std::string_view text, const char* option, bool empty_allowed = false)
{
    if (text.empty()) {
        if (!empty_allowed) usage_error(std::string(option) + ": empty column name");
        // In a column_ref the number 0 means "by name", so this asks for the column whose name is
        // empty.
        return {"", 0};
    }
    // Digits alone are taken as a position, even if a header happens to carry the same digits as a
    // name: "2" is the second column, while "x2" or "-2" is looked up by name.
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::size_t number = 0;
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        // 0 has to be refused here because column_ref uses it to mark a reference by name; let
        // through, "0" would turn into a reference to the empty name.
        if (ec != std::errc() || number == 0 || number > max_count) {
            usage_error(std::string(option) + ": column " + escaped(text) +
                        " is not a column number; they start at 1");
        }
        return {"", number};
    }
    return {std::string(text), 0};
}

// Splits at commas without trimming. An empty piece, as in "x,,y" or after the trailing comma of
// "x,", reaches parse_column, which refuses it because empty names are not allowed here.
std::vector<column_ref> parse_columns(const std::string& text, const char* option)
{
    std::vector<column_ref> columns;
    std::size_t start = 0;
    for (;;) {
        // find returns npos when no comma is left, and the minimum turns that into the end of the
        // text. For "lon,lat" the first piece ends at 3, the second starts at 4 and ends at 7, the
        // size, which stops the loop.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        columns.push_back(
            parse_column(std::string_view(text).substr(start, comma - start), option));
        if (comma == text.size()) break;
        start = comma + 1;
    }
    return columns;
}

nan_policy parse_nan(const std::string& text)
{
    if (text == "raise") return nan_policy::raise;
    if (text == "omit") return nan_policy::omit;
    if (text == "propagate") return nan_policy::propagate;
    usage_error("--nan: " + quoted_excerpt(text) + " is not one of raise, omit, propagate");
}

table_format parse_format(const std::string& text)
{
    if (text == "wide") return table_format::wide;
    if (text == "long") return table_format::long_pairs;
    usage_error("--format: " + quoted_excerpt(text) + " is not one of wide, long");
}

// The value has been parsed by the time this runs, so a malformed repeat is reported as malformed
// rather than as given twice. Options with two spellings share one slot: -o a --output b is
// refused.
template <typename T>
void set_once(std::optional<T>& slot, T value, const std::string& option)
{
    if (slot) usage_error(option + " given twice");
    slot = std::move(value);
}

// One pass over the arguments. The first plain argument becomes the command and later ones the
// files, so options may stand before, between or after them. Which options suit which command is
// not decided here but in refuse_options, once the command runs.
options parse_options(int argc, char** argv)
{
    options o;
    bool only_files = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" is a file name, not an option. After "--" the test short-circuits, so names
        // that begin with a dash are taken as they stand.
        if (only_files || arg == "-" || !arg.starts_with("-")) {
            if (o.command.empty()) o.command = arg;
            else o.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_files = true;
            continue;
        }
        // The option's name and, when it is joined to it ("--nan=omit",
        // "-k2", "-k=2"), its value.
        std::string name;
        std::optional<std::string> joined;
        if (arg.starts_with("--")) {
            const std::size_t equals = arg.find('=');
            // With no "=" the position is npos and substr takes the whole argument. "--nan=" does
            // have one, so it yields a joined value that is empty, which is different from having
            // none.
            name = arg.substr(0, equals);
            if (equals != std::string::npos) joined = arg.substr(equals + 1);
        } else {
            name = arg.substr(0, 2);
            // "-k2" skips two characters and "-k=2" three, so both give "2". An argument of two
            // characters leaves joined unset and the value comes from the next argument.
            if (arg.size() > 2) joined = arg.substr(arg[2] == '=' ? 3 : 2);
        }
        // Consumes the next argument when nothing is joined, by moving the loop's own index. It
        // must therefore be called at most once per option. The next argument is taken even if it
        // begins with a dash, so "--min-dist -1" reads -1.
        const auto value = [&]() -> std::string {
            if (joined) return *joined;
            if (i + 1 >= argc) usage_error(name + " needs a value");
            return argv[++i];
        };
        // Catches "--help=x" and also "-hx", whose trailing text was split off above as a joined
        // value.
        const auto no_value = [&] {
            if (joined) usage_error(name + " takes no value");
        };
        // Parsing goes on after this flag, so a bad option later on the line is still an error
        // even when help was asked for.
        if (name == "--help" || name == "-h") {
            no_value();
            o.help = true;
        } else if (name == "--version") {
            no_value();
            o.version = true;
        } else if (name == "-k") {
            set_once(o.k, parse_k(value()), "-k");
        } else if (name == "--min-dist") {
            set_once(o.min_dist, parse_number(value(), name), name);
        } else if (name == "--radius") {
            set_once(o.radius, parse_number(value(), name), name);
        } else if (name == "--sphere-radius") {
            set_once(o.sphere_radius, parse_sphere_radius(value()), name);
        } else if (name == "--lonlat") {
            no_value();
            o.lonlat = true;
        } else if (name == "-o" || name == "--output") {
            std::string file = value();
            // An empty name has to be refused here because emit passes an empty string to
            // output_file when no output was named; the two cases would become indistinguishable.
            if (file.empty()) usage_error(name + ": empty file name");
            set_once(o.output, std::move(file), "-o");
        } else if (name == "--delimiter") {
            set_once(o.delimiter, parse_delimiter(value()), name);
        } else if (name == "--columns") {
            set_once(o.columns, parse_columns(value(), "--columns"), name);
        } else if (name == "--columns2") {
            set_once(o.columns2, parse_columns(value(), "--columns2"), name);
        } else if (name == "--id") {
            // The empty name is allowed for the id options, unlike for the coordinate columns.
            set_once(o.id, parse_column(value(), "--id", true), name);
        } else if (name == "--id2") {
            set_once(o.id2, parse_column(value(), "--id2", true), name);
        } else if (name == "--decimal") {
            set_once(o.decimal, parse_decimal(value()), name);
        } else if (name == "--allow-duplicate-ids") {
            no_value();
            o.allow_duplicate_ids = true;
        } else if (name == "--nan") {
            set_once(o.nan, parse_nan(value()), name);
        } else if (name == "--format") {
            set_once(o.format, parse_format(value()), name);
        } else if (name == "--threads") {
            set_once(o.threads, parse_threads(value()), name);
        } else {
            // A long option is shown without its value. A short one is shown whole, because name
            // holds just two characters and "-radius" would be reported as "-r".
            usage_error("unknown option " + quoted_excerpt(arg.starts_with("--") ? name : arg));
        }
    }
    return o;
}

// ---------------------------------------------------------------------------
// Output

// Every row moves the progress line (a relaxed store): a wide row's text
// may reach the output a piece at a time, so no block boundary marks rows.
void end_row(output_file& out, progress& report, std::size_t rows_done)
{
    out.text().push_back('\n');
    report.advance_to(rows_done);
    out.write_if_full();
}

// An id as a CSV field that reads back as the same text.
void append_id(std::string& out, const std::string& id)
{
    // Quotes whatever a reader could take as structure: delimiters, quotes, line ends and the "#"
    // that starts a comment. Blanks at either end are quoted to keep them part of the field, while
    // "well 7" stays plain. An empty id becomes a pair of quotes, which keeps it apart from the
    // bare empty field of an empty slot.
    const bool plain = !id.empty() && id.find_first_of(",;\"\n\r\t#") == std::string::npos &&
                       id.front() != ' ' && id.back() != ' ';
    if (plain) {
        out += id;
        return;
    }
    out.push_back('"');
    for (const char c : id) {
        // A quote inside the field is doubled, so a"b is written as "a""b".
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

// Whom a point is in the output: its id, or its 1-based number in its file.
void append_point(std::string& out, const point_file& f, std::size_t index)
{
    // index is a position in the file. A caller that searched a reduced set of points must map its
    // position back first, as searched_set::original does, or the wrong point is named.
    if (f.ids.empty()) append_integer(out, static_cast<std::int64_t>(index) + 1);
    else append_id(out, f.ids[index]);
}

void write_matrix(output_file& out, progress& report, const matrix& m, const point_file& a,
                  const point_file& b)
{
    report.begin("writing", m.rows, "rows");
    // One file with ids is enough to label both directions; points of the other file then appear
    // by number.
    const bool labelled = !a.ids.empty() || !b.ids.empty();
    std::string& text = out.text();
    if (labelled) {
        // The corner above the row labels is a quoted empty field, so that the header has as many
        // fields as the rows below it.
        text += "\"\"";
        for (std::size_t j = 0; j < m.cols; ++j) {
            text.push_back(',');
            append_point(text, b, j);
        }
        // The header counts as zero rows, so progress starts at the first row of data.
        end_row(out, report, 0);
    }
    for (std::size_t i = 0; i < m.rows; ++i) {
        if (labelled) {
            append_point(text, a, i);
            text.push_back(',');
        }
        for (std::size_t j = 0; j < m.cols; ++j) {
            if (j > 0) text.push_back(',');
            append_double(text, m(i, j));
        }
        end_row(out, report, i + 1);
    }
}

void write_neighbours(output_file& out, progress& report, const subset_neighbours& r,
                      const point_file& candidates, const point_file& locations,
                      table_format format)
{
    report.begin("writing", r.locations(), "rows");
    std::string& text = out.text();
    const std::size_t k = r.k();
    // What an empty slot looks like in the wide table depends on the candidates' ids alone: the
    // locations may be named while the neighbours are numbered, and then -1 is still used.
    const bool named = !candidates.ids.empty();
    if (format == table_format::long_pairs) {
        text += "location,rank,neighbour,distance";
        end_row(out, report, 0);
        for (std::size_t i = 0; i < r.locations(); ++i) {
            // The search may have been made with fewer slots than the K asked for. The slots
            // beyond its width are empty, and the long format writes no line for an empty slot, so
            // they need not be visited.
            for (std::size_t q = 0; q < std::min(k, r.width()); ++q) {
                const std::size_t c = r.candidate(i, q);
                if (c == subset_neighbours::none) continue;
                append_point(text, locations, i);
                text.push_back(',');
                append_integer(text, static_cast<std::int64_t>(q) + 1);
                text.push_back(',');
                append_point(text, candidates, c);
                text.push_back(',');
                append_double(text, r.distance(i, q));
                // Passes i, not i + 1, because more lines for this location may follow. The full
                // count is reported after the loop, which also covers final locations that had no
                // line at all.
                end_row(out, report, i);
            }
        }
        report.advance_to(r.locations());
        return;
    }
    // A row as wide as a large K asks for is written out as it grows.
    text += "location";
    // Runs to the K asked for, not to the width searched, so the columns depend on the option and
    // not on how many candidates the file has.
    for (std::size_t q = 1; q <= k; ++q) {
        text += ",neighbour_" + std::to_string(q);
        out.write_if_full();
    }
    for (std::size_t q = 1; q <= k; ++q) {
        text += ",distance_" + std::to_string(q);
        out.write_if_full();
    }
    end_row(out, report, 0);
    for (std::size_t i = 0; i < r.locations(); ++i) {
        append_point(text, locations, i);
        for (std::size_t q = 0; q < k; ++q) {
            text.push_back(',');
            const std::size_t c = r.candidate(i, q);
            // With named candidates an empty slot adds nothing after its comma, since -1 could
            // itself be somebody's id.
            if (c != subset_neighbours::none) append_point(text, candidates, c);
            else if (!named) text += "-1";
            out.write_if_full();
        }
        for (std::size_t q = 0; q < k; ++q) {
            text.push_back(',');
            append_double(text, r.distance(i, q));
            out.write_if_full();
        }
        end_row(out, report, i + 1);
    }
}

// ---------------------------------------------------------------------------
// Checks of whole point sets

// The library holds every array of a distance call to 2^31 - 1 elements.
void check_matrix_size(const point_file& a, const point_file* b)
{
    constexpr std::size_t limit = std::numeric_limits<std::int32_t>::max();
    // b is null when there is one set, and the test inside skips it.
    for (const point_file* f : {&a, b}) {
        if (f && f->count * f->dim > limit) {
            throw cli_error(f->name + ": " + std::to_string(f->count) + " points of " +
                            count_of(f->dim, "coordinate") + " are " +
                            std::to_string(f->count * f->dim) + " numbers, more than " +
                            std::to_string(limit));
        }
    }
    // One set is squared: 46340 points give 2147395600 elements and pass, 46341 give 2147488281
    // and are refused. The loop above has already bounded each count times its dimension, so with
    // at least one coordinate per point this product fits in 64 bits.
    const std::size_t elements = a.count * (b ? b->count : a.count);
    if (elements > limit) {
        const std::string what = b ? a.name + " by " + b->name : a.name;
        usage_error("distances: the matrix of " + what + " has " + std::to_string(elements) +
                    " elements, more than " + std::to_string(limit));
    }
}

// Called after on_sphere, so with --lonlat both sets have three coordinates by now. The searches
// take one dimension for both sets, so a mismatch has to be stopped before they are called.
void check_same_dimension(const point_file& a, const point_file& b)
{
    if (a.dim != b.dim) {
        throw cli_error(b.name + ": line " + std::to_string(b.first_point_line) + ": points have " +
                        count_of(b.dim, "coordinate") + ", those of " + a.name + " have " +
                        std::to_string(a.dim));
    }
}

// With --lonlat, the points become unit vectors in 3-D, searched by their
// chords; distances are then turned into lengths along the sphere.
void on_sphere(point_file& f, const options& o)
{
    if (!o.lonlat) return;
    // Also the reason to call this once per file: the conversion leaves three coordinates, and a
    // second call would be refused here.
    if (f.dim != 2) {
        throw cli_error(f.name + ": line " + std::to_string(f.first_point_line) +
                        ": --lonlat needs two coordinates, longitude and latitude, these points "
                        "have " +
                        std::to_string(f.dim) + "; --columns chooses them");
    }
    // Replaces the degrees for good, so code that runs later sees Cartesian coordinates alone. The
    // new dimension also matters to search, which sends anything but two coordinates to the index.
    f.coords = unit_vectors(f.coords, f.count);
    f.dim = 3;
}

// Both conversions below take the radius from here. They must use the same one, or a limit given
// on the command line would not match the distances reported.
double sphere_radius(const options& o) { return o.sphere_radius.value_or(earth_mean_radius_km); }

// A distance given on the command line as the search compares it.
double searched_distance(const options& o, double distance)
{
    // On a sphere of radius 1, a limit of 1.5708 (a quarter of the circumference) becomes the
    // chord 2 sin(0.7854), about 1.4142. Converting the limit once lets the search compare plain
    // straight-line distances.
    return o.lonlat ? chord_for(distance, sphere_radius(o)) : distance;
}

// A distance the search found as the output reports it.
double reported_distance(const options& o, double distance)
{
    // The inverse step, applied to results after the ranking is settled: a chord of 1.4142 at
    // radius 1 is reported as about 1.5708.
    return o.lonlat ? great_circle(distance, sphere_radius(o)) : distance;
}

// Options that only some commands take.
void refuse_options(const options& o, const std::string& command, bool k, bool min_dist,
                    bool radius, bool format)
{
    // given says that the option was on the command line, taken that this command accepts it. The
    // last argument completes the message with the commands it does belong to.
    const auto refuse = [&](bool given, bool taken, const char* option, const char* those) {
        if (given && !taken) usage_error(command + ": " + option + " is for " + those + " only");
    };
    refuse(o.k.has_value(), k, "-k", "neighbours");
    refuse(o.min_dist.has_value(), min_dist, "--min-dist", "neighbours, within and pairs");
    refuse(o.radius.has_value(), radius, "--radius", "within and pairs");
    refuse(o.format.has_value(), format, "--format", "neighbours");
    // Independent of the command: without --lonlat nothing would read the radius, so it is refused
    // instead of being silently ignored.
    if (o.sphere_radius && !o.lonlat) {
        usage_error(command + ": --sphere-radius is for --lonlat, whose distances lie on a "
                              "sphere");
    }
}

// For the commands that accept one or two files; run_pairs makes its own checks because it takes
// exactly one. This runs before a file is opened, so a mistake on the command line is reported
// without reading input.
void check_files(const options& o, const char* command, const char* expected)
{
    if (o.files.empty() || o.files.size() > 2) {
        usage_error(std::string(command) + ": expected " + expected + ", got " +
                    std::to_string(o.files.size()) + " files");
    }
    // The first read would use up the stream and leave nothing for the second.
    if (o.files.size() == 2 && o.files[0] == "-" && o.files[1] == "-") {
        usage_error(std::string(command) + ": standard input (-) can be read only once");
    }
    // Without a second file these options would have no effect. When both are given, the message
    // names --columns2.
    if (o.files.size() == 1 && (o.columns2 || o.id2)) {
        usage_error(std::string(command) + ": " + (o.columns2 ? "--columns2" : "--id2") +
                    " is for a second file, and there is one; --" +
                    (o.columns2 ? "columns" : "id") + " is for the first");
    }
}

// How to read the first file (second: false) or the second one.
read_options reading(const options& o, bool second, std::string missing_hint, progress& report)
{
    read_options r;
    r.delimiter = o.delimiter.value_or(delimiter_kind::detect);
    r.decimal = o.decimal.value_or(decimal_kind::detect);
    // The second file uses its own columns if they were given and otherwise the first file's.
    // Columns and id fall back separately, so --columns2 can be combined with a shared --id. An
    // empty list means that no choice was made.
    r.columns = (second && o.columns2 ? o.columns2 : o.columns).value_or(std::vector<column_ref>{});
    r.id = second && o.id2 ? o.id2 : o.id;
    // Replaced just when the second file's own option is in force, so that a message about a
    // column names the option the user actually typed.
    if (second && o.columns2) r.columns_option = "--columns2";
    if (second && o.id2) r.id_option = "--id2";
    r.allow_duplicate_ids = o.allow_duplicate_ids;
    r.lonlat = o.lonlat;
    r.missing_hint = std::move(missing_hint);
    // Borrowed: the progress object belongs to main and outlives the read.
    r.report = &report;
    return r;
}

// The inputs are read and the results computed before the output is
// opened, so a bad input never even creates a temporary file.
template <typename Write>
void emit(const options& o, progress& report, Write&& write)
{
    // An absent -o is passed on as an empty name, the same value run uses for the help text.
    output_file out(o.output.value_or(""));
    write(out);
    report.begin("saving " + out.name(), 0, "");
    // Reached only if write returned normally; an exception from it skips the commit, so an
    // incomplete result is not committed.
    out.commit();
}

// The threads a computation may use: 0 is every core the process may run
// on (its CPU affinity), as the parallel library reads it.
int thread_count(const options& o)
{
    return o.threads.value_or(0);
}

// Checks the command line, reads each file and moves it onto the sphere if asked, checks
// dimensions and sizes, then computes the whole matrix before emit opens the output. The size
// checks come after on_sphere because that step raises the number of coordinates from two to
// three.
void run_distances(const options& o, progress& report)
{
    refuse_options(o, "distances", false, false, false, false);
    // Comparing an empty optional with a value gives false, so the default policy passes.
    if (o.nan == nan_policy::omit) {
        usage_error("distances: --nan omit is for neighbours; a matrix keeps a row and a column "
                    "for every point, so give --nan propagate for NaN distances");
    }
    check_files(o, "distances", "A.csv [B.csv]");
    const std::string hint =
        o.nan == nan_policy::propagate ? "" : "give --nan propagate for NaN distances";
    point_file a = read_point_file(o.files[0], reading(o, false, hint, report));
    on_sphere(a, o);
    // Converts the finished matrix in place, so no second matrix is needed. Both branches below
    // must call it before writing.
    const auto on_sphere_too = [&](matrix& m) {
        if (o.lonlat) {
            for (double& d : m.values) d = reported_distance(o, d);
        }
    };
    if (o.files.size() == 1) {
        check_matrix_size(a, nullptr);
        report.begin("computing the distances", 0, "");
        // One thread uses the library's plain call; other counts, including 0 for every core, go
        // to the parallel one.
        matrix m = thread_count(o) == 1 ? distance_matrix_within(a.coords, a.count, a.dim)
                                        : parallel::distance_matrix_within(a.coords, a.count,
                                                                           a.dim, thread_count(o));
        on_sphere_too(m);
        // The same file labels both the rows and the columns.
        emit(o, report, [&](output_file& out) { write_matrix(out, report, m, a, a); });
        return;
    }
    point_file b = read_point_file(o.files[1], reading(o, true, hint, report));
    on_sphere(b, o);
    // Must precede the call below, which receives a.dim as the dimension of both sets.
    check_same_dimension(a, b);
    check_matrix_size(a, &b);
    report.begin("computing the distances", 0, "");
    matrix m =
        thread_count(o) == 1
            ? distance_matrix(a.coords, a.count, b.coords, b.count, a.dim)
            : parallel::distance_matrix(a.coords, a.count, b.coords, b.count, a.dim, thread_count(o));
    on_sphere_too(m);
    emit(o, report, [&](output_file& out) { write_matrix(out, report, m, a, b); });
}

// The locations of a block, [first, first + count) of a column-major set
// of n points, as the index reads them in place.
quorvane_points block_of(const std::vector<double>& coords, std::size_t n, std::size_t first,
                         std::size_t count)
{
    // Consecutive points are 1 apart and consecutive coordinates n apart, where n is the size of
    // the whole set, not of the block. With n = 10 and first = 4, the block's first point has its
    // coordinates at 4, 14, 24. Nothing is copied, so coords must stay alive and unresized while
    // the result is in use.
    return {coords.data() + first, static_cast<std::int64_t>(count), 1,
            static_cast<std::int64_t>(n)};
}

// The last block is shorter: 10000 locations go as 4096, 4096 and 1808. A larger value needs
// larger result buffers in index_search and makes the progress line move less often.
constexpr std::size_t block_locations = 4096;

// The index's k nearest as the library's table (1-based numbers as doubles,
// the location's own in column 0, -1 for an empty slot). Separate locations
// are searched a block at a time, so that the progress line moves; within
// one set, in one call, which is what puts each point among its own
// candidates.
neighbour_table index_search(const std::vector<double>& candidates, std::size_t n_candidates,
                             std::size_t dim, const std::vector<double>* locations,
                             std::size_t n_locations, std::size_t k, double min_dist,
                             int threads, progress& report)
{
    const quorvane::index searched(candidates, n_candidates, dim, point_layout::column_major, threads);
    // Both tables are column-major with one row per location. ids has one column more than dists,
    // for the location's own number.
    neighbour_table t{{std::vector<double>(n_locations * (k + 1)), n_locations, k + 1},
                      {std::vector<double>(n_locations * k), n_locations, k}};
    // With no locations within one set this step is 0, but the loop's condition then fails before
    // the step is applied.
    const std::size_t rows_per_call = locations ? block_locations : n_locations;
    // Sized for a full block and reused by each one; a shorter last block fills just the front.
    std::vector<std::int64_t> indices(std::min(rows_per_call, n_locations) * k);
    std::vector<double> distances(indices.size());
    // One call has no count to show that would move; its seconds do.
    if (locations) report.begin("searching", n_locations, "locations");
    for (std::size_t first = 0; first < n_locations; first += rows_per_call) {
        const std::size_t rows = std::min(rows_per_call, n_locations - first);
        // A named variable because its address is passed on below. Within one set the value is
        // unused and a null pointer is passed instead.
        const quorvane_points block =
            locations ? block_of(*locations, n_locations, first, rows) : quorvane_points{};
        index_detail::check_status(
            "neighbours", quorvane_index_neighbours(searched.handle(), locations ? &block : nullptr,
                                                    static_cast<std::int64_t>(k), min_dist,
                                                    indices.data(), distances.data(), threads));
        for (std::size_t i = 0; i < rows; ++i) {
            const std::size_t row = first + i;
            t.ids.values[row] = static_cast<double>(row + 1);
            for (std::size_t q = 0; q < k; ++q) {
                const std::int64_t number = indices[i * k + q];
                // The index returns rows of k, 0-based, with n_candidates for an empty slot. With
                // 5 candidates, 4 becomes 5.0 and 5 becomes -1.0. With 3 locations and k = 2, the
                // first neighbour of row 1 moves from indices[2] to position 1 + 1 * 3 = 4, past
                // the column of own numbers.
                t.ids.values[row + (q + 1) * n_locations] =
                    static_cast<std::size_t>(number) == n_candidates
                        ? -1.0
                        : static_cast<double>(number + 1);
                t.dists.values[row + q * n_locations] = distances[i * k + q];
            }
        }
        report.advance_to(first + rows);
    }
    return t;
}

// The k nearest, the one place the tool searches for them: in the plane
// the library's own call on one thread, else the parallel library's (the
// same table); in any other dimension the index.
neighbour_table search(const std::vector<double>& candidates, std::size_t n_candidates,
                       std::size_t dim, const std::vector<double>* locations,
                       std::size_t n_locations, std::size_t k, double min_dist, int threads,
                       progress& report)
{
    // Longitude and latitude points also take this way, since on_sphere has given them three
    // coordinates.
    if (dim != 2) {
        return index_search(candidates, n_candidates, dim, locations, n_locations, k, min_dist,
                            threads, report);
    }
    if (threads == 1) {
        // A null locations pointer selects the within-set call. Passing the candidates as separate
        // locations instead would be a different query, so callers keep the pointer null.
        if (!locations) return neighbours_within(candidates, n_candidates, k, min_dist);
        return neighbours(candidates, n_candidates, *locations, n_locations, k, min_dist);
    }
    if (!locations) {
        return parallel::neighbours_within(candidates, n_candidates, k, min_dist, threads);
    }
    return parallel::neighbours(candidates, n_candidates, *locations, n_locations, k, min_dist,
                                threads);
}

// The candidates and, when a second file is given, the separate locations
// of a search, ready for it (on the sphere with --lonlat).
struct searched_files {
    // When separate is empty the candidates serve as the locations too. Callers test that to
    // choose a within-set search, so it must not be filled with a copy of the first file.
    point_file candidates;
    std::optional<point_file> separate;
};

searched_files read_searched_files(const options& o, const std::string& hint, progress& report)
{
    searched_files f{read_point_file(o.files[0], reading(o, false, hint, report)), {}};
    on_sphere(f.candidates, o);
    if (o.files.size() == 2) {
        f.separate = read_point_file(o.files[1], reading(o, true, hint, report));
        on_sphere(*f.separate, o);
        // Both sets have been converted by now, so this compares the dimensions that the search
        // will see.
        check_same_dimension(f.candidates, *f.separate);
    }
    return f;
}

// Also tells the reader whether a missing coordinate is to be refused with advice: the text is
// empty for the two policies that accept one.
const char* missing_hint(nan_policy policy)
{
    return policy == nan_policy::raise
               ? "give --nan omit to leave its point out, or --nan propagate to search with NaN"
               : "";
}

void run_neighbours(const options& o, progress& report)
{
    check_files(o, "neighbours", "C.csv [L.csv]");
    refuse_options(o, "neighbours", true, true, false, true);
    if (!o.k) usage_error("neighbours: -k K is required");
    // Converted once, before the files are read, to the unit in which the search compares.
    const double min_dist = searched_distance(o, o.min_dist.value_or(0.0));
    const nan_policy policy = o.nan.value_or(nan_policy::raise);
    const std::string hint = missing_hint(policy);
    const searched_files files = read_searched_files(o, hint, report);
    const point_file& candidates = files.candidates;
    const std::optional<point_file>& separate = files.separate;
    const point_file& locations = separate ? *separate : candidates;

    // Slots beyond the number of candidates stay empty whatever the points,
    // and the rows before them are the same with or without them, so a
    // large K costs the table it asks for and no more.
    const std::size_t k = *o.k;
    const auto slots = [&](std::size_t n_candidates) {
        // With K = 10 and 3 candidates, 3 slots are searched. The lower bound of 1 matters when
        // --nan omit has left no candidate at all: the search still gets a valid count and returns
        // an empty slot.
        return std::max<std::size_t>(1, std::min(k, n_candidates));
    };
    report.begin("searching", 0, "");
    // Filled inside the lambda below but declared out here, because the result is given their
    // addresses and is read later, when the table is written.
    std::optional<point_subset> kept_candidates, kept_locations;
    const std::size_t dim = candidates.dim;
    const auto table = [&](const std::vector<double>& c, std::size_t nc,
                           const std::vector<double>* l, std::size_t nl) {
        // nc is the number of points actually searched, so under omit the slots are counted from
        // the reduced set.
        neighbour_table t =
            search(c, nc, dim, l, nl, slots(nc), min_dist, thread_count(o), report);
        // Done after the ranking, which compared chords; converting earlier would change what the
        // search compares.
        if (o.lonlat) {
            for (double& d : t.dists.values) d = reported_distance(o, d);
        }
        return t;
    };
    const auto searched = [&]() -> subset_neighbours {
        if (policy != nan_policy::omit) {
            // Null subsets say that positions in the table are already positions in the file.
            return {table(candidates.coords, candidates.count,
                          separate ? &separate->coords : nullptr, locations.count),
                    k, locations.count, nullptr, nullptr};
        }
        const point_subset& c = kept_candidates.emplace(
            points_without_nan(candidates.coords, candidates.count, candidates.dim));
        if (!separate) {
            // One subset plays both parts, and the null locations keep this a within-set search.
            // locations.count is the size of the file, not of the subset, so that points left out
            // still get their empty rows.
            return {table(c.points, c.size(), nullptr, c.size()), k, locations.count, &c, &c};
        }
        const point_subset& l = kept_locations.emplace(
            points_without_nan(separate->coords, separate->count, separate->dim));
        return {table(c.points, c.size(), &l.points, l.size()), k, locations.count, &c, &l};
    };
    const subset_neighbours r = searched();
    const table_format format = o.format.value_or(table_format::wide);
    emit(o, report, [&](output_file& out) {
        write_neighbours(out, report, r, candidates, locations, format);
    });
}

// ---------------------------------------------------------------------------
// Radius queries, streamed: the pairs of a block of locations are counted,
// filled and written before the next block is searched, so memory holds one
// block's pairs, never all of them.

// The pairs one fill may hold: a block of locations is cut where its counts
// pass this, though never below one location.
constexpr std::int64_t pairs_per_fill = std::int64_t{1} << 20;

// The points a radius query searches and the file they came from.
struct searched_set {
    // Both pointers are borrowed, so the file and the subset must outlive this view.
    const point_file* file;
    const point_subset* kept;  // null: every point of the file
    const std::vector<double>& coords() const { return kept ? kept->points : file->coords; }
    // Also the distance between coordinates in coords(): a reduced set is packed anew, so the
    // file's count would be the wrong stride for it.
    std::size_t size() const { return kept ? kept->size() : file->count; }
    // Needed before a point is named in the output. If the middle one of three points was left
    // out, position 1 of the set is position 2 of the file.
    std::size_t original(std::size_t i) const { return kept ? kept->original[i] : i; }
};

// Whether point i of a column-major set has a coordinate that is not
// finite, so that its distance to itself is not +0.0.
bool has_non_finite(const std::vector<double>& coords, std::size_t n, std::size_t dim,
                    std::size_t i)
{
    for (std::size_t c = 0; c < dim; ++c) {
        if (!std::isfinite(coords[i + c * n])) return true;
    }
    return false;
}

// For each location of `locations`, the indexed points within [min_dist, r]
// in the ranking order (sorted) or by index, handed to row(location, indices,
// distances, count) a block at a time. Within one set (same_set) each point
// is among its own candidates at +0.0, as the index's within-set query puts
// it: blocks are searched as separate locations, where a point with a
// coordinate that is not finite is at NaN from itself, so its own pair is
// put back, first, since no other point is at 0 from it.
template <typename Row>
void radius_rows(const quorvane::index& searched, const searched_set& locations, bool same_set,
                 double r, double min_dist, bool sorted, int threads, progress& report,
                 Row&& row)
{
    const std::size_t n = locations.size();
    const std::size_t dim = searched.dim();
    // The radius test applied to a distance of 0: a positive min_dist, a negative r or a NaN r
    // excludes a point's own pair, as it would in the search itself.
    const bool own_pair = !(min_dist > 0.0) && 0.0 <= r;
    std::vector<std::int64_t> counts, offsets, indices;
    std::vector<double> distances;
    report.begin("searching and writing", n, "locations");
    for (std::size_t first = 0; first < n; first += block_locations) {
        const std::size_t rows = std::min(block_locations, n - first);
        counts.resize(rows);
        const quorvane_points block = block_of(locations.coords(), n, first, rows);
        // First of two passes. The counts decide how much room the fill needs, so both calls must
        // be given the same radius, minimum and locations.
        index_detail::check_status("within",
                                   quorvane_index_count_within(searched.handle(), &block, r,
                                                               min_dist, counts.data(), threads));
        for (std::size_t start = 0; start < rows;) {
            std::size_t end = start;
            std::int64_t total = 0;
            // Takes locations while their pairs fit, and the first one regardless, since otherwise
            // a single crowded location would stop the loop from advancing. Counts of 600000,
            // 400000 and 300000 against 1048576 give one fill of the first two, 1000000 pairs, and
            // another that starts with the third.
            while (end < rows && (end == start || total + counts[end] <= pairs_per_fill)) {
                total += counts[end++];
            }
            // Offsets start at 0 for each fill, not for the whole block, because the buffers below
            // hold this fill alone. Counts of 3 and 1 give 0, 3, 4.
            offsets.assign(end - start + 1, 0);
            for (std::size_t i = start; i < end; ++i) {
                offsets[i - start + 1] = offsets[i - start] + counts[i];
            }
            indices.resize(static_cast<std::size_t>(total));
            distances.resize(static_cast<std::size_t>(total));
            // Must begin at first + start, in step with the offsets; the block used for counting
            // begins at first.
            const quorvane_points part = block_of(locations.coords(), n, first + start, end - start);
            index_detail::check_status(
                "within", quorvane_index_within(searched.handle(), &part, r, min_dist,
                                                sorted ? 1 : 0, offsets.data(), indices.data(),
                                                distances.data(), threads));
            for (std::size_t i = start; i < end; ++i) {
                const std::size_t location = first + i;
                const std::size_t at = static_cast<std::size_t>(offsets[i - start]);
                const auto count = static_cast<std::size_t>(counts[i]);
                // Finite points find themselves at distance 0 in the search and must not be added
                // again. The extra pair is not part of counts or offsets, so it goes out in a row
                // call of its own.
                if (same_set && own_pair &&
                    has_non_finite(locations.coords(), n, dim, location)) {
                    const std::int64_t self = static_cast<std::int64_t>(location);
                    const double zero = 0.0;
                    row(location, &self, &zero, std::size_t{1});
                }
                // Called for locations without a match too, with count 0, so a row function has to
                // accept an empty range.
                row(location, indices.data() + at, distances.data() + at, count);
            }
            start = end;
        }
        report.advance_to(first + rows);
    }
}

// Unlike the other two-file command, this searches while the output is already open: files are
// read and the index is built first, then radius_rows hands over rows that are written at once. An
// error during the search therefore arises inside emit, before the commit.
void run_within(const options& o, progress& report)
{
    check_files(o, "within", "C.csv [L.csv]");
    refuse_options(o, "within", false, true, true, false);
    if (!o.radius) usage_error("within: --radius R is required");
    const nan_policy policy = o.nan.value_or(nan_policy::raise);
    const std::string hint = missing_hint(policy);
    const searched_files files = read_searched_files(o, hint, report);
    const point_file& candidates = files.candidates;
    const std::optional<point_file>& separate = files.separate;
    const point_file& locations = separate ? *separate : candidates;
    std::optional<point_subset> kept_candidates, kept_locations;
    if (policy == nan_policy::omit) {
        kept_candidates = points_without_nan(candidates.coords, candidates.count, candidates.dim);
        if (separate) {
            kept_locations = points_without_nan(separate->coords, separate->count, separate->dim);
        }
    }
    const searched_set c{&candidates, kept_candidates ? &*kept_candidates : nullptr};
    // Within one set the locations share the candidates' subset, so that a location's position
    // equals its number in the index. radius_rows relies on that when it puts back a point's own
    // pair.
    const searched_set l{&locations, separate ? (kept_locations ? &*kept_locations : nullptr)
                                              : c.kept};
    report.begin("indexing", 0, "");
    const quorvane::index searched(c.coords(), c.size(), candidates.dim,
                                   point_layout::column_major, thread_count(o));
    emit(o, report, [&](output_file& out) {
        std::string& text = out.text();
        text += "location,neighbour,distance";
        end_row(out, report, 0);
        // The absence of a second file is what marks this as one set. Rows are asked for sorted,
        // nearest first.
        radius_rows(searched, l, !separate, searched_distance(o, *o.radius),
                    searched_distance(o, o.min_dist.value_or(0.0)), true, thread_count(o), report,
                    [&](std::size_t i, const std::int64_t* indices, const double* distances,
                        std::size_t count) {
                        for (std::size_t e = 0; e < count; ++e) {
                            // Both numbers are positions in the searched sets and go through their
                            // own original(), since location and candidate may come from different
                            // files.
                            append_point(text, locations, l.original(i));
                            text.push_back(',');
                            append_point(text, candidates,
                                         c.original(static_cast<std::size_t>(indices[e])));
                            text.push_back(',');
                            append_double(text, reported_distance(o, distances[e]));
                            // Written directly instead of through end_row, because radius_rows
                            // moves the progress line by locations and a line here is a pair.
                            text.push_back('\n');
                            out.write_if_full();
                        }
                    });
    });
}

// Every pair i < j: the radius rows of each point, searched as separate
// locations, keep the points after it. Its distance to j is the bits of
// j's to it, so these are the pairs of the one set.
void run_pairs(const options& o, progress& report)
{
    // Exactly one file is accepted, which is why check_files is not used.
    if (o.files.size() != 1) {
        usage_error("pairs: expected P.csv, got " + std::to_string(o.files.size()) + " files");
    }
    refuse_options(o, "pairs", false, true, true, false);
    if (o.columns2 || o.id2) {
        usage_error(std::string("pairs: ") + (o.columns2 ? "--columns2" : "--id2") +
                    " is for a second file, and pairs reads one");
    }
    if (!o.radius) usage_error("pairs: --radius R is required");
    const nan_policy policy = o.nan.value_or(nan_policy::raise);
    point_file points = read_point_file(o.files[0], reading(o, false, missing_hint(policy), report));
    on_sphere(points, o);
    std::optional<point_subset> kept;
    if (policy == nan_policy::omit) kept = points_without_nan(points.coords, points.count, points.dim);
    // The same view provides the index's points and the locations, so i and j below count in the
    // same order and can be compared.
    const searched_set p{&points, kept ? &*kept : nullptr};
    report.begin("indexing", 0, "");
    const quorvane::index searched(p.coords(), p.size(), points.dim, point_layout::column_major,
                                   thread_count(o));
    emit(o, report, [&](output_file& out) {
        std::string& text = out.text();
        text += "i,j,distance";
        end_row(out, report, 0);
        // same_set is false because a point's own pair would be dropped by the j <= i test anyway.
        // Unsorted rows come by increasing number, which gives the promised (i, j) order without
        // sorting.
        radius_rows(searched, p, false, searched_distance(o, *o.radius),
                    searched_distance(o, o.min_dist.value_or(0.0)), false, thread_count(o), report,
                    [&](std::size_t i, const std::int64_t* indices, const double* distances,
                        std::size_t count) {
                        for (std::size_t e = 0; e < count; ++e) {
                            const auto j = static_cast<std::size_t>(indices[e]);
                            // Each pair turns up from both of its ends. Points 2 and 5 are written
                            // when i is 2 and skipped when i is 5; equality drops a point found at
                            // itself.
                            if (j <= i) continue;
                            append_point(text, points, p.original(i));
                            text.push_back(',');
                            append_point(text, points, p.original(j));
                            text.push_back(',');
                            append_double(text, reported_distance(o, distances[e]));
                            text.push_back('\n');
                            out.write_if_full();
                        }
                    });
    });
}

int run(int argc, char** argv, progress& report)
{
    const options o = parse_options(argc, argv);
    // Tested before the command, so "quorvane --help" works without one and a command given along
    // with it is not run. Help wins if both flags are present.
    if (o.help || o.version) {
        output_file out("");
        out.text() = o.help ? usage : "quorvane " QUORVANE_VERSION_STRING "\n";
        out.commit();
        return 0;
    }
    if (o.command.empty()) usage_error("missing command, see quorvane --help");
    if (o.command == "distances") run_distances(o, report);
    else if (o.command == "neighbours") run_neighbours(o, report);
    else if (o.command == "within") run_within(o, report);
    else if (o.command == "pairs") run_pairs(o, report);
    else usage_error("unknown command " + quoted_excerpt(o.command) + ", see quorvane --help");
    // Reached on success; when a command throws, print_error finishes the progress line instead.
    report.finish();
    return 0;
}

void print_error(progress& report, const std::string& message)
{
    // Ends the progress display before the message is written, as both may go to the same
    // terminal.
    report.finish();
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
}

} // namespace
} // namespace quorvane::cli

int main(int argc, char** argv)
{
    using namespace quorvane::cli;
    // Constructed outside the try block so that the handlers can still finish it.
    progress report(progress::wanted());
    try {
        return run(argc, argv, report);
    } catch (const cli_error& e) {
        // The handler for cli_error has to stand before the one for std::exception, its base,
        // which would otherwise catch it and put a second prefix in front of a message already in
        // its final form.
        print_error(report, e.message());
    } catch (const std::bad_alloc&) {
        print_error(report, "quorvane: out of memory");
    } catch (const std::exception& e) {
        // Text from other exceptions has not been through the tool's own formatting, so it is
        // escaped here, with room for 200 bytes instead of the default 40.
        print_error(report, std::string("quorvane: ") + escaped(e.what(), 200));
    }
    // Shared by the three handlers, so a failure they catch ends with status 2 whatever its type.
    return 2;
}
