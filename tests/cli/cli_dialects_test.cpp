// The CSV that real files hold, read by the quorvane tool: a table of
// fixture files in the dialects of R, Excel, pandas and text editors with
// the tables they give; the forms its options take; the exact message for
// each kind of bad input, escaped and cut short; and the missing-value
// policies against the library's own call on the same points.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "quorvane.hpp"

namespace {

namespace fs = std::filesystem;
using namespace cli_test;
using namespace std::string_literals;

// Binary mode keeps the line ends as they are on disk, since the caller compares the tool's output
// with this text byte for byte. A fixture that does not open is recorded as a failure and comes
// back as empty text; the ASSERT macros cannot stand here because the function returns a value.
std::string read_fixture(const std::string& name)
{
    std::ifstream in(fs::path(QUORVANE_CLI_FIXTURES) / name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first two args are the subcommand and '-'. The test replaces element 1 with the file's path
// for its second run, so a new case must keep that order.
struct dialect_case {
    const char* input;     // a file in the fixture folder
    std::vector<std::string> args;
    const char* expected;  // the fixture that holds standard output
};

// Runs each fixture twice, through standard input and by path. The first run is held against the
// stored table, the second against the first.
TEST(CliDialects, FixtureFilesGiveTheirTables)
{
    // No case gives --delimiter or --decimal, so the tool has to work out both from the file
    // itself.
    const dialect_case cases[] = {
        {"r_write_csv.csv", {"neighbours", "-", "-k", "2", "--id", "1", "--nan", "omit"},
         "r_write_csv.out"},
        {"r_write_table.txt", {"neighbours", "-", "-k", "2", "--columns", "x,y", "--id", "1",
                               "--nan", "omit", "--format", "long"},
         "r_write_table.out"},
        {"excel_semicolon.csv", {"neighbours", "-", "-k", "2", "--id", "Name", "--format", "long"},
         "excel_semicolon.out"},
        {"pandas_to_csv.csv", {"distances", "-", "--id", "1", "--nan", "propagate"},
         "pandas_to_csv.out"},
        {"tab_separated.tsv", {"neighbours", "-", "-k", "2", "--nan", "omit", "--format", "long"},
         "tab_separated.out"},
        {"aligned_blanks.txt", {"distances", "-"}, "aligned_blanks.out"},
        {"cr_line_ends.csv", {"distances", "-"}, "cr_line_ends.out"},
        {"quoted_ids.csv", {"neighbours", "-", "-k", "2", "--id", "id"}, "quoted_ids.out"},
        {"extra_columns.csv",
         {"neighbours", "-", "-k", "2", "--columns", "3,2", "--id", "a", "--format", "long",
          "--allow-duplicate-ids"},
         "extra_columns.out"},
    };
    const scratch_folder folder;
    for (const dialect_case& c : cases) {
        SCOPED_TRACE(c.input);
        run_options from_stdin;
        from_stdin.stdin_path = (fs::path(QUORVANE_CLI_FIXTURES) / c.input).string();
        const run_result piped = run_tool(folder.path(), c.args, from_stdin);
        EXPECT_EQ(piped.status, 0);
        EXPECT_EQ(piped.err, "");
        EXPECT_EQ(piped.out, read_fixture(c.expected));
        // The same file by name gives the same table.
        std::vector<std::string> by_name = c.args;
        // c is const, hence the copy. Only the input argument changes, and run_tool gets no
        // standard input this time.
        by_name[1] = from_stdin.stdin_path;
        EXPECT_EQ(run_tool(folder.path(), by_name).out, piped.out);
    }
}

struct output_case {
    const char* what;
    std::vector<std::string> args;
    const char* out;
};

// Options joined to their values or apart, standard input and output.
TEST(CliDialects, OptionsTakeTheirValuesInEveryUsualForm)
{
    const scratch_folder folder;
    folder.write("c.csv", "0,0\n3,4\n1,1\n");
    // Without --min-dist each point is its own nearest neighbour, at distance 0. This string and
    // far are named locals because the cases keep only their c_str() pointers.
    const std::string k1 =
        "location,neighbour_1,distance_1\n1,1,0\n2,2,0\n3,3,0\n";
    // A minimum of 0.5 rules out the point itself. From (0,0) the nearest other point is (1,1) at
    // sqrt(2); from (3,4) it is (1,1) too, at sqrt(2*2 + 3*3) = sqrt(13); from (1,1) it is (0,0).
    const std::string far = "location,neighbour_1,distance_1\n1,3,1.4142135623730951\n"
                            "2,3,3.605551275463989\n3,1,1.4142135623730951\n";
    const output_case cases[] = {
        {"-k 1", {"neighbours", "c.csv", "-k", "1"}, k1.c_str()},
        {"-k1", {"neighbours", "c.csv", "-k1"}, k1.c_str()},
        {"-k=1", {"neighbours", "c.csv", "-k=1"}, k1.c_str()},
        {"--min-dist=0.5", {"neighbours", "c.csv", "-k1", "--min-dist=0.5"}, far.c_str()},
        {"--min-dist 0.5 before the file", {"neighbours", "--min-dist", "0.5", "-k", "1", "c.csv"},
         far.c_str()},
        {"-o - is standard output", {"neighbours", "c.csv", "-k1", "-o", "-"}, k1.c_str()},
        {"--output=- too", {"neighbours", "c.csv", "-k1", "--output=-"}, k1.c_str()},
        {"--delimiter=comma and --format=wide",
         {"neighbours", "c.csv", "-k1", "--delimiter=comma", "--format=wide"}, k1.c_str()},
    };
    for (const output_case& c : cases) {
        SCOPED_TRACE(c.what);
        const run_result r = run_tool(folder.path(), c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.out);
    }
    // With a file name joined to -o the table goes to the scratch folder and is read back from
    // there. The case stands outside the loop, which looks for its table on standard output.
    const run_result r = run_tool(folder.path(), {"neighbours", "c.csv", "-k1", "-oout.csv"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(folder.read("out.csv"), k1);
}

struct message_case {
    // A std::string and not a const char*, because some inputs hold NUL bytes; their literals end
    // in the s suffix, which keeps the full length. Some literals are split after an escape, where
    // the digit that follows would otherwise be read as part of it.
    std::string input;  // a.csv
    std::vector<std::string> args;
    std::string err;    // the whole of standard error, without its newline
};

// Each case must stop with status 2, the whole expected text on standard error and nothing on
// standard output. A message about the content starts with the file name; one about an option that
// can be judged without the file starts with 'quorvane:'. Some advice depends on the command: for
// a missing coordinate, neighbours is offered omit and propagate, distances only propagate.
TEST(CliDialects, BadInputGivesAnExactEscapedMessage)
{
    const std::string long_field(100000, 'x');
    // Two groups need care. In the escaping cases the valid letter C3 A9 is echoed as it stands, a
    // backslash is doubled, and the control character C2 9B and the lone byte FF become \x
    // escapes. In the delimiter cases, --decimal point means that the comma in '1,5;2,5' cannot be
    // a decimal mark, so it competes with ';' as a delimiter.
    const message_case cases[] = {
        // Missing coordinates under the default --nan raise.
        {"1,,2\n", {"neighbours", "a.csv", "-k1"},
         "a.csv: line 1, column 2: an empty field is a missing coordinate; give --nan omit to leave its point "
         "out, or --nan propagate to search with NaN"},
        {"x,y\n0,0\n3,NA\n", {"neighbours", "a.csv", "-k1"},
         "a.csv: line 3, column 2 (\"y\"): 'NA' is a missing coordinate; give --nan omit to leave its point out, or "
         "--nan propagate to search with NaN"},
        {"0,0\n1,2\n ,1\n", {"distances", "a.csv"},
         "a.csv: line 3, column 1: an empty field is a missing coordinate; give --nan propagate for NaN "
         "distances"},
        {"0;NaN\n", {"distances", "a.csv"},
         "a.csv: line 1, column 2: 'NaN' is a missing coordinate; give --nan propagate for NaN distances"},
        // Bytes a terminal would act on, and fields too long to echo.
        {"0,0\n1,a\0b\n"s, {"distances", "a.csv"}, "a.csv: line 2, column 2: 'a\\x00b' is not a number"},
        {"0,0\n1,\x1b]0;owned\x07\n", {"distances", "a.csv", "--delimiter", ","},
         "a.csv: line 2, column 2: '\\x1b]0;owned\\x07' is not a number"},
        {"0,0\n1,caf\xc3\xa9\\\xc2\x9b\xff\n", {"distances", "a.csv"},
         "a.csv: line 2, column 2: 'caf\xc3\xa9\\\\\\xc2\\x9b\\xff' is not a number"},
        {"0,0\n1," + long_field + "\n", {"distances", "a.csv"},
         "a.csv: line 2, column 2: '" + std::string(40, 'x') + "...' is not a number"},
        {"name,x\nA,1\n", {"distances", "a.csv"},
         "a.csv: line 2, column 1 (\"name\"): 'A' is not a number; if column 1 holds names, give --id 1 to carry them "
         "through, or --columns to choose the coordinates"},
        // Encodings and line ends.
        {"\xff\xfe" "1\0,\0" "2\0"s, {"distances", "a.csv"},
         "a.csv: the file is in UTF-16 (it starts with the byte-order mark FF FE); save it as "
         "UTF-8, e.g. with iconv -f UTF-16 -t UTF-8"},
        {"\xfe\xff\0" "1"s, {"distances", "a.csv"},
         "a.csv: the file is in UTF-16 (it starts with the byte-order mark FE FF); save it as "
         "UTF-8, e.g. with iconv -f UTF-16 -t UTF-8"},
        {"1,2\r3,4,5\r", {"distances", "a.csv"}, "a.csv: line 2: row has 3 numbers, line 1 has 2"},
        // Quotes and delimiters.
        {"0,0\n1,\"2\n", {"distances", "a.csv"},
         "a.csv: line 2, column 2: a quoted field is not closed by the end of the file; a quote inside a "
         "quoted field is written as two (\"\")"},
        {"0,0\n1,\"2\"3\n", {"distances", "a.csv"},
         "a.csv: line 2, column 2: '3' follows a closing quote; a quote inside a quoted field is written as "
         "two (\"\")"},
        {"x;y\n1,5;2,5\n", {"distances", "a.csv", "--decimal", "point"},
         "a.csv: line 2: cannot tell the delimiter: the line holds ',' and ';' outside quotes; "
         "give --delimiter comma, semicolon, tab or whitespace"},
        {"x;y\nA,B;2,5\n", {"distances", "a.csv"},
         "a.csv: line 2: cannot tell the delimiter: the line holds ',' and ';' outside quotes; "
         "give --delimiter comma, semicolon, tab or whitespace"},
        {"1\t2,3;4\n", {"distances", "a.csv"},
         "a.csv: line 1: cannot tell the delimiter: the line holds ',' and ';' and tab outside "
         "quotes; "
         "give --delimiter comma, semicolon, tab or whitespace"},
        {"3,1;2\n", {"distances", "a.csv", "--delimiter", "comma"},
         "a.csv: line 1, column 2: '1;2' is not a number; every column is a coordinate unless "
         "--columns chooses them, and --id carries a column of names through"},
        // Columns.
        {"x,y\n0,0\n", {"distances", "a.csv", "--columns", "x,z"},
         "a.csv: line 1: --columns 'z': no such column in the header ('x', 'y'); give a name from "
         "the header or a 1-based column number"},
        {std::string(20, '\xff') + ",y\n0,0\n", {"distances", "a.csv", "--columns", "z"},
         "a.csv: line 1: --columns 'z': no such column in the header ('" + [] {
             // Each FF byte is shown as the four characters \xff, and the limit of 40 counts
             // characters shown, not bytes read: ten of the twenty bytes fit.
             std::string ten;
             for (int i = 0; i < 10; ++i) ten += "\\xff";
             return ten;
         }() + "...', 'y'); give a name from the header or a 1-based column number"},
        {"x,x\n0,0\n", {"distances", "a.csv", "--columns", "x"},
         "a.csv: line 1: the header names 'x' in columns 1 and 2; give --columns the column's number"},
        {"0,0\n", {"distances", "a.csv", "--columns", "1,3"},
         "a.csv: line 1: row has 2 fields, --columns needs 3"},
        {"0,0\n", {"distances", "a.csv", "--id", "3"},
         "a.csv: line 1: row has 2 fields, --id 3 needs 3"},
        {"\"\",\"x\",\"y\"\n\"1\",0,0\n", {"distances", "a.csv"},
         "a.csv: line 1, column 1: the header leaves this column without a name, as R does for "
         "row names; give --id 1 to carry it through, or --columns to choose the coordinates"},
        {"a\nb\n", {"distances", "a.csv", "--id", "1"},
         "a.csv: line 1: no coordinates: the only column is the --id one; --columns chooses the "
         "coordinates"},
        {"id,x,y\na,0,0,1,2\n", {"distances", "a.csv", "--id", "id"},
         "a.csv: line 2: row has 5 fields, the header on line 1 has 3"},
        {"\"x\" \"y\"\n\"1\" 0 0\n", {"distances", "a.csv"},
         "a.csv: line 1, column 1: the header leaves this column without a name, as R does for "
         "row names; give --id 1 to carry it through, or --columns to choose the coordinates"},
        {"x,y\n1,2\n3\n", {"distances", "a.csv", "--columns", "y"},
         "a.csv: line 3: row has 1 field, line 2 has 2"},
        // Decimal marks: one per file, detected or given.
        {"x;y\n1,5;2\n2.5;3\n", {"distances", "a.csv"},
         "a.csv: line 3, column 1 (\"x\"): '2.5' has a decimal point, but '1,5' on line 2 has a "
         "decimal comma; give --decimal point or --decimal comma"},
        {"1.5\t2\n2\t-2,5\n", {"distances", "a.csv"},
         "a.csv: line 2, column 2: '-2,5' has a decimal comma, but '1.5' on line 1 has a decimal "
         "point; give --decimal point or --decimal comma"},
        {"x;y\n1,5;2\n", {"distances", "a.csv", "--decimal", "point", "--delimiter", ";"},
         "a.csv: line 2, column 1 (\"x\"): '1,5' is not a number; a number with a decimal comma "
         "needs --decimal comma"},
        {"x;y\n1;2.5\n", {"distances", "a.csv", "--decimal", "comma"},
         "a.csv: line 2, column 2 (\"y\"): '2.5' is not a number; with --decimal comma a number "
         "is written with a comma, as 1,5"},
        {"0,0\n", {"distances", "a.csv", "--decimal", "dot"},
         "quorvane: --decimal: 'dot' is not one of point (.), comma (,)"},
        // Which columns: the hint whatever the options, and only where a
        // column has no number yet.
        {"id,name,x,y\n1,El Tarter,1,2\n", {"distances", "a.csv", "--id", "id"},
         "a.csv: line 2, column 2 (\"name\"): 'El Tarter' is not a number; every column but the "
         "--id one is a coordinate unless --columns chooses them"},
        {"id,name,x,y\n1,El Tarter,1,2\n", {"distances", "a.csv", "--columns", "name,y"},
         "a.csv: line 2, column 2 (\"name\"): 'El Tarter' is not a number; --columns chose this "
         "column for a coordinate"},
        {"x,y\n1,2\n3,y\n", {"distances", "a.csv", "--columns", "x,y"},
         "a.csv: line 3, column 2 (\"y\"): 'y' is not a number"},
        {"\"\",\"x\",\"y\"\n\"1\",0,0\n", {"distances", "a.csv", "--id", ""},
         "a.csv: line 1: --id '': column 1 has no name in the header; give --id 1, its number"},
        {"x,y\n0,0\n", {"distances", "a.csv", "--id="},
         "a.csv: line 1: --id '': no such column in the header ('x', 'y'); give a name from the "
         "header or a 1-based column number"},
        {"0,0\n", {"distances", "a.csv", "--columns2", "1,2"},
         "quorvane: distances: --columns2 is for a second file, and there is one; --columns is "
         "for the first"},
        // Ids name one point each unless repeats are allowed.
        {"id,x,y\na,0,0\nb,1,1\n\"a\",2,2\n", {"neighbours", "a.csv", "-k1", "--id", "id"},
         "a.csv: line 4, column 1 (\"id\"): the id 'a' is also on line 2; each id names one "
         "point, or give --allow-duplicate-ids to carry repeated ids through"},
        {[] {
             std::string many = "id,x\n";  // past the first sizes of the table of ids
             for (int i = 0; i < 5000; ++i) {
                 many.push_back('p');
                 many += std::to_string(i);
                 many += ",0\n";
             }
             many += "p2500,1\n";
             return many;
         }(),
         {"neighbours", "a.csv", "-k1", "--id", "id"},
         "a.csv: line 5002, column 1 (\"id\"): the id 'p2500' is also on line 2502; each id "
         "names one point, or give --allow-duplicate-ids to carry repeated ids through"},
        {"0,0\n", {"distances", "a.csv", "--allow-duplicate-ids=yes"},
         "quorvane: --allow-duplicate-ids takes no value"},
        // Options.
        {"0,0\n", {"neighbours", "a.csv", "-k2", "--min-dist", "1e999"},
         "quorvane: --min-dist: '1e999' is out of the range of a double"},
        {"0,0\n", {"neighbours", "a.csv", "-k2x"}, "quorvane: -k: '2x' is not a whole number"},
        {"0,0\n", {"neighbours", "a.csv", "-k2", "--nan", "drop"},
         "quorvane: --nan: 'drop' is not one of raise, omit, propagate"},
        {"0,0\n", {"neighbours", "a.csv", "-k2", "--format=tall"},
         "quorvane: --format: 'tall' is not one of wide, long"},
        {"0,0\n", {"distances", "a.csv", "--delimiter", "|"},
         "quorvane: --delimiter: '|' is not one of comma (,), semicolon (;), tab, whitespace"},
        {"0,0\n", {"distances", "a.csv", "--columns", "x,,y"},
         "quorvane: --columns: empty column name"},
        {"0,0\n", {"distances", "a.csv", "--columns", "0"},
         "quorvane: --columns: column 0 is not a column number; they start at 1"},
        {"0,0\n", {"distances", "a.csv", "--help=yes"}, "quorvane: --help takes no value"},
        {"0,0\n", {"distances", "a.csv", "--nan"}, "quorvane: --nan needs a value"},
        {"0,0\n", {"distances", "a.csv", "--id", "1", "--id=2"}, "quorvane: --id given twice"},
        {"0,0\n", {"distances", "a.csv", "--format", "long"},
         "quorvane: distances: --format is for neighbours only"},
        {"0,0\n", {"distances", "a.csv", "--nan", "omit"},
         "quorvane: distances: --nan omit is for neighbours; a matrix keeps a row and a column "
         "for every point, so give --nan propagate for NaN distances"},
        {"0,0\n", {"distances", "-", "-"},
         "quorvane: distances: standard input (-) can be read only once"},
        {"0,0\n", {"distances", "a.csv", "--bad\x1b[2J"},
         "quorvane: unknown option '--bad\\x1b[2J'"},
    };
    for (const message_case& c : cases) {
        // The cases have no names, so the expected message tells them apart in a failure report.
        SCOPED_TRACE(escaped_for_trace(c.err));
        const scratch_folder folder;
        folder.write("a.csv", c.input);
        const run_result r = run_tool(folder.path(), c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err + "\n");
        // An error found late, as in the repeated-id case with its 5002 lines, must not leave the
        // start of a table behind.
        EXPECT_EQ(r.out, "");
    }
}

// With '-' there is no file name to report, so the message has to start with 'standard input' in
// its place and then give line and column as for a file.
TEST(CliDialects, StandardInputIsNamedInMessages)
{
    const scratch_folder folder;
    folder.write("in.csv", "0,0\n1,x\n");
    run_options from_stdin;
    from_stdin.stdin_path = (folder.path() / "in.csv").string();
    const run_result r = run_tool(folder.path(), {"distances", "-"}, from_stdin);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "standard input: line 2, column 2: 'x' is not a number\n");
}

// ---------------------------------------------------------------------------
// Missing coordinates: propagate is the library's call on the points as
// they are; omit is the library's call on the points without them, with
// the numbers mapped back to the file's rows, and empty rows for locations
// that have one.

struct plane_points {
    // Point i has its x at i and its y at i + count; with 120 points, point 5 is at 5 and 125.
    std::vector<double> coords;  // column-major, 2 * count
    std::size_t count = 0;
};

// Points on a small grid, so that ties and duplicates abound, with NaN in
// about one coordinate of six and an infinity now and then.
plane_points grid_points(std::size_t count, std::uint64_t seed)
{
    // The standard fixes the sequence of mt19937_64, and the draws use % in place of a
    // distribution, whose results may differ between libraries, so a seed gives the same points on
    // each platform.
    std::mt19937_64 rng(seed);
    plane_points p{std::vector<double>(2 * count), count};
    for (double& x : p.coords) {
        // pick runs from 0 to 23: 0 to 3 give NaN, 4 gives infinity, and the rest draw again for a
        // whole number from 0 to 4. That leaves 25 finite places, so a set of 120 points repeats
        // many of them.
        const auto pick = rng() % 24;
        x = pick < 4   ? std::numeric_limits<double>::quiet_NaN()
            : pick == 4 ? std::numeric_limits<double>::infinity()
                        : static_cast<double>(rng() % 5);
    }
    return p;
}

// One point per line; a NaN is written as one of the file forms of a
// missing value in turn.
std::string as_csv(const plane_points& p)
{
    // The forms rotate by missing field, not by row, so two missing fields side by side differ in
    // form and no line consists of a lone comma.
    const char* missing[] = {"NA", "", "NaN", "nan"};
    std::string text = "x,y\n";
    std::size_t next_missing = 0;
    for (std::size_t i = 0; i < p.count; ++i) {
        for (int c = 0; c < 2; ++c) {
            const double v = p.coords[i + c * p.count];
            if (c) text += ",";
            // NaN and infinity are taken first because converting either to int is undefined. What
            // is left is a whole number from 0 to 4, which the conversion keeps exactly.
            if (std::isnan(v)) text += missing[next_missing++ % 4];
            else if (std::isinf(v)) text += "inf";
            else text += std::to_string(static_cast<int>(v));
        }
        text += "\n";
    }
    return text;
}

// The rows of a wide table as text fields.
std::vector<std::vector<std::string>> table_rows(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    // The header is read and dropped, so that element 0 of the result is location 1.
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        auto& row = rows.emplace_back();
        std::size_t start = 0;
        for (;;) {
            // find gives npos when no comma is left, and min turns that into the end of the line.
            // A trailing comma still yields a last, empty field: for 'a,' the second turn starts
            // at 2, the line's size, where substr is allowed and returns nothing. Quotes are not
            // handled, as the rows compared here hold only numbers.
            const std::size_t comma = std::min(line.find(',', start), line.size());
            row.push_back(line.substr(start, comma - start));
            if (comma == line.size()) break;
            start = comma + 1;
        }
    }
    return rows;
}

// to_chars without a format writes the shortest decimal that reads back as the same double, so
// comparing text compares exact values; 1.0 becomes '1'. No double needs more than the 32
// characters of the buffer, so the error code is not looked at.
std::string shortest(double v)
{
    char buffer[32];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
}

// The wide rows that a table of the library gives, numbers mapped through
// candidate_of and rows through row_of (none: an empty row).
constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
// An empty row_of or candidate_of stands for numbers that need no mapping. Otherwise the two maps
// run in opposite directions: row_of leads from a location's row in the file to its row in t, and
// candidate_of from a kept candidate back to its row in the file.
std::vector<std::vector<std::string>> expected_rows(const quorvane::neighbour_table& t,
                                                    std::size_t locations, std::size_t k,
                                                    const std::vector<std::size_t>& row_of,
                                                    const std::vector<std::size_t>& candidate_of)
{
    std::vector<std::vector<std::string>> rows(locations);
    for (std::size_t i = 0; i < locations; ++i) {
        const std::size_t r = row_of.empty() ? i : row_of[i];
        rows[i].push_back(std::to_string(i + 1));
        for (std::size_t q = 0; q < k; ++q) {
            // none is the largest size_t and no row of t, so it is tested before t is read. The
            // neighbour of rank q is in column q + 1 of ids, while its distance is in column q of
            // dists. A number below 1 means that the rank has no neighbour.
            const double n = r == none ? -1 : t.ids(r, q + 1);
            if (n < 1) rows[i].push_back("-1");
            else if (candidate_of.empty()) rows[i].push_back(shortest(n));
            else rows[i].push_back(std::to_string(candidate_of[std::size_t(n) - 1] + 1));
        }
        for (std::size_t q = 0; q < k; ++q) {
            rows[i].push_back(r == none ? "inf" : shortest(t.dists(r, q)));
        }
    }
    return rows;
}

// Only NaN is left out; a point with an infinite coordinate stays in. The two maps are inverse
// over the kept points: row_of[index[j]] == j.
struct finite_part {
    std::vector<double> coords;
    std::vector<std::size_t> index;   // each kept point's row in the file, 0-based
    std::vector<std::size_t> row_of;  // each file row's row among the kept, or none
};

// Works in two passes, since a y is stored at j + n and n is known only after the kept points are
// counted. With four points and a NaN in point 1, index becomes {0, 2, 3} and row_of {0, none, 1,
// 2}.
finite_part without_nan(const plane_points& p)
{
    finite_part f;
    f.row_of.assign(p.count, none);
    for (std::size_t i = 0; i < p.count; ++i) {
        if (std::isnan(p.coords[i]) || std::isnan(p.coords[i + p.count])) continue;
        // size() is read before push_back, while it is still the position that the point is about
        // to take.
        f.row_of[i] = f.index.size();
        f.index.push_back(i);
    }
    const std::size_t n = f.index.size();
    f.coords.resize(2 * n);
    for (std::size_t j = 0; j < n; ++j) {
        f.coords[j] = p.coords[f.index[j]];
        f.coords[j + n] = p.coords[f.index[j] + p.count];
    }
    return f;
}

// Compares the tool's table with the library's result as text, for both policies and for one file
// or two. The CSV files and the arrays passed to the library come from the same draw of points.
TEST(CliDialects, MissingCoordinatePoliciesMatchTheLibrary)
{
    const scratch_folder folder;
    for (const std::uint64_t seed : {1u, 2u, 3u}) {
        const plane_points c = grid_points(120, seed), l = grid_points(40, seed + 100);
        folder.write("c.csv", as_csv(c));
        folder.write("l.csv", as_csv(l));
        const finite_part fc = without_nan(c), fl = without_nan(l);
        // 200 is more than the 120 candidates, so some ranks are left without a neighbour.
        for (const std::size_t k : {1u, 3u, 200u}) {
            // At 0 a point may be its own neighbour in the one-file calls; at 1 the point and its
            // duplicates are ruled out.
            for (const double m : {0.0, 1.0}) {
                SCOPED_TRACE("seed " + std::to_string(seed) + ", k " + std::to_string(k) +
                             ", min-dist " + shortest(m));
                // --nan stands last so that the policy, which tool pushes after this list, becomes
                // its value.
                const std::vector<std::string> common = {"-k", std::to_string(k), "--min-dist",
                                                         shortest(m), "--nan"};
                // Builds the command line around the file names: the subcommand in front, then the
                // common options, then the policy. A failed run is reported with the tool's own
                // message, and its output still goes on to the comparison.
                const auto tool = [&](std::vector<std::string> files, const char* policy) {
                    files.insert(files.begin(), "neighbours");
                    files.insert(files.end(), common.begin(), common.end());
                    files.push_back(policy);
                    const run_result r = run_tool(folder.path(), files);
                    EXPECT_EQ(r.status, 0) << r.err;
                    return table_rows(r.out);
                };
                // Under propagate no point is removed, so the library's numbers are already the
                // file's rows and both maps are empty.
                EXPECT_EQ(tool({"c.csv", "l.csv"}, "propagate"),
                          expected_rows(quorvane::neighbours(c.coords, c.count, l.coords, l.count,
                                                             k, m),
                                        l.count, k, {}, {}));
                EXPECT_EQ(tool({"c.csv"}, "propagate"),
                          expected_rows(quorvane::neighbours_within(c.coords, c.count, k, m),
                                        c.count, k, {}, {}));
                // Rows are mapped through the locations' fl and neighbours through the candidates'
                // fc. The table still has l.count rows, since a location left out of the search
                // keeps its row, filled with -1 and inf.
                EXPECT_EQ(tool({"c.csv", "l.csv"}, "omit"),
                          expected_rows(quorvane::neighbours(fc.coords, fc.index.size(),
                                                             fl.coords, fl.index.size(), k, m),
                                        l.count, k, fl.row_of, fc.index));
                // With one file the same points are locations and candidates, so both maps come
                // from fc.
                EXPECT_EQ(tool({"c.csv"}, "omit"),
                          expected_rows(
                              quorvane::neighbours_within(fc.coords, fc.index.size(), k, m),
                              c.count, k, fc.row_of, fc.index));
            }
        }
    }
}

// Omit when nothing is left: every row is empty, in both formats.
TEST(CliDialects, OmitWithEveryPointMissing)
{
    const scratch_folder folder;
    // Each point lacks a different coordinate, one as NA and one as an empty field, so a gap in
    // either column has to drop the point, and no candidate is left.
    folder.write("c.csv", "x,y\nNA,0\n1,\n");
    run_result r = run_tool(folder.path(), {"neighbours", "c.csv", "-k", "2", "--nan", "omit"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "location,neighbour_1,neighbour_2,distance_1,distance_2\n1,-1,-1,inf,inf\n"
              "2,-1,-1,inf,inf\n");
    r = run_tool(folder.path(),
                 {"neighbours", "c.csv", "-k", "2", "--nan", "omit", "--format", "long"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The long form has one line per neighbour found, so only its header remains, while the wide
    // form above keeps a row for each location.
    EXPECT_EQ(r.out, "location,rank,neighbour,distance\n");
}

} // namespace
