// The quorvane tool run as a separate process in a scratch folder: what it
// prints for good files, the exact message and status for every kind of bad
// input, option and output, the files it leaves behind, and its numbers
// read back against the library's own results, bit for bit.
#include <gtest/gtest.h>

#include "cli_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "quorvane.hpp"

namespace {

namespace fs = std::filesystem;
using namespace cli_test;

using files = std::vector<std::pair<std::string, std::string>>;

// One successful run: the inputs are written to a scratch folder in the order given, and args name
// them by bare name because run_tool changes into that folder before it starts the tool.
struct good_case {
    const char* what;
    files inputs;
    std::vector<std::string> args;
    // The whole of standard output, final newline included; an extra blank or a missing line fails
    // the case.
    const char* out;
};

// Each case runs the tool once and compares complete text, so these tables fix the number format,
// the separators and the 1-based numbering as well as the values.
TEST(Cli, GoodFilesGiveTheirTables)
{
    // Worked examples. With 1e300 the square of the difference overflows, so inf is printed
    // although the true distance is finite. With points at inf, inf - inf is nan, yet the diagonal
    // stays 0. With --min-dist 1.5, point 1 loses itself (0) and point 3 (1.414...), keeps point 2
    // at 5, and its two free slots read -1 and inf. In the tie case four candidates lie at
    // distance 1 from 0,0, and numbers 4 and 3 win.
    const good_case cases[] = {
        {"header, comments, blank lines, CRLF, a byte-order mark, blanks and a plus sign",
         {{"a.csv", "\xEF\xBB\xBFx, y\r\n# comment\r\n\r\n+3 4\r\n0,0 # after the point\r\n"}},
         {"distances", "a.csv"},
         "0,5\n5,0\n"},
        {"tabs and runs of blanks separate too",
         {{"a.csv", "0\t0\n  3   4  \n"}, {"b.csv", "6 , 8\n"}},
         {"distances", "a.csv", "b.csv"},
         "10\n5\n"},
        {"shortest round-trip numbers; squares beyond the double range give inf",
         {{"a.csv", "0\n0.1\n1e300\n"}},
         {"distances", "a.csv"},
         "0,0.1,inf\n0.1,0,inf\ninf,inf,0\n"},
        {"nan and infinities in, nan and inf out; the diagonal is 0 whatever the point",
         {{"a.csv", "nan,0\ninf,0\n-inf,0\ninf,1\n"}},
         {"distances", "a.csv", "--nan", "propagate"},
         "0,nan,nan,nan\nnan,0,inf,nan\nnan,inf,0,inf\nnan,nan,inf,0\n"},
        {"a cross matrix has a row per point of A and a column per point of B",
         {{"a.csv", "0,0\n1,0\n"}, {"b.csv", "x,y\n0,1\n0,2\n0,3\n"}},
         {"distances", "a.csv", "b.csv"},
         "1,2,3\n1.4142135623730951,2.23606797749979,3.1622776601683795\n"},
        {"within-set neighbours: each point is its own candidate at 0",
         {{"c.csv", "x,y\n0,0\n3,4\n1,1\n"}},
         {"neighbours", "c.csv", "-k", "2"},
         "location,neighbour_1,neighbour_2,distance_1,distance_2\n"
         "1,1,3,0,1.4142135623730951\n"
         "2,2,3,0,3.605551275463989\n"
         "3,3,1,0,1.4142135623730951\n"},
        {"--min-dist leaves out nearer candidates, and slots past the last candidate are empty",
         {{"c.csv", "0,0\n3,4\n1,1\n"}},
         {"neighbours", "c.csv", "--min-dist", "1.5", "-k", "3"},
         "location,neighbour_1,neighbour_2,neighbour_3,distance_1,distance_2,distance_3\n"
         "1,2,-1,-1,5,inf,inf\n"
         "2,3,1,-1,3.605551275463989,5,inf\n"
         "3,2,-1,-1,3.605551275463989,inf,inf\n"},
        {"cross neighbours number the locations of L, the candidates of C; ties go to the "
         "higher number",
         {{"c.csv", "1,0\n-1,0\n0,1\n0,-1\n2,0\n"}, {"l.csv", "0,0\n2,1\n"}},
         {"neighbours", "c.csv", "l.csv", "-k", "2"},
         "location,neighbour_1,neighbour_2,distance_1,distance_2\n"
         "1,4,3,1,1\n"
         "2,5,1,1,1.4142135623730951\n"},
        {"the largest K in the long format: only the pairs there are, as fast as a small K",
         {{"c.csv", "0,0\n3,4\n"}},
         {"neighbours", "c.csv", "-k", "2147483646", "--format", "long"},
         "location,rank,neighbour,distance\n1,1,1,0\n1,2,2,5\n2,1,2,0\n2,2,1,5\n"},
        {"semicolons and decimal commas, detected",
         {{"a.csv", "name;lon;lat\nA;1,5;-3,5\nB;4,5;0,5\n"}},
         {"distances", "a.csv", "--id", "name"},
         "\"\",A,B\nA,0,5\nB,5,0\n"},
        {"--decimal comma among blanks: a comma is then part of a number",
         {{"a.csv", "0,5 0\n3,5 4\n"}},
         {"distances", "a.csv", "--decimal", "comma"},
         "0,5\n5,0\n"},
        {"each file its own columns and ids",
         {{"c.csv", "site,x,y\nP,0,0\nQ,3,4\n"}, {"l.tsv", "cell\teast\tnorth\nc1\t0\t1\n"}},
         {"neighbours", "c.csv", "l.tsv", "-k", "1", "--id", "site", "--id2", "cell",
          "--columns", "x,y", "--columns2", "east,north"},
         "location,neighbour_1,distance_1\nc1,P,1\n"},
        {"-- ends the options, so a file may start with a dash",
         {{"-k.csv", "1\n"}},
         {"distances", "--", "-k.csv"},
         "0\n"},
    };
    // A new folder for each case lets the cases reuse names such as a.csv without seeing each
    // other's files.
    for (const good_case& c : cases) {
        SCOPED_TRACE(c.what);
        const scratch_folder folder;
        for (const auto& [name, text] : c.inputs) folder.write(name, text);
        const run_result r = run_tool(folder.path(), c.args);
        EXPECT_EQ(r.status, 0);
        // A run that succeeds must also be silent: a warning on standard error would fail here
        // even with the right table.
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.out);
    }
}

// One refused run. There is no label, since the expected message itself identifies the case in a
// failure trace.
struct bad_case {
    // Empty where the run must fail without a readable file, as with a missing command, a wrong
    // number of files or a name that does not exist.
    files inputs;
    std::vector<std::string> args;
    const char* err;  // the whole of standard error, without its newline
};

// Some cases also fix the order of the checks: 'distances a b c' names three files that do not
// exist and must still be refused for their number, so the count is checked before a file is
// opened. An unknown command likewise comes before its missing file.
TEST(Cli, BadFilesAndOptionsGiveAnExactMessageAndStatus2)
{
    // Two valid points in the plane, used where the fault lies elsewhere, so that the message
    // cannot stem from this file.
    const std::string plane = "0,0\n1,1\n";
    const bad_case cases[] = {
        // Files that cannot be read.
        {{}, {"distances", "nope.csv"}, "nope.csv: No such file or directory"},
        {{}, {"distances", "."}, ".: Is a directory"},
        // Fields that are not numbers, at their line and column.
        {{{"a.csv", "0,0\n1,x\n"}}, {"distances", "a.csv"}, "a.csv: line 2, column 2: 'x' is not a number"},
        {{{"a.csv", "1,y\n"}}, {"distances", "a.csv"}, "a.csv: line 1, column 2: 'y' is not a number; every column is a coordinate unless "
         "--columns chooses them, and --id carries a column of names through"},
        {{{"a.csv", "x y\n1 2\n 1.5e 2\n"}}, {"distances", "a.csv"},
         "a.csv: line 3, column 1 (\"x\"): '1.5e' is not a number"},
        {{{"a.csv", "5\n0x10\n"}}, {"distances", "a.csv"}, "a.csv: line 2, column 1: '0x10' is not a number"},
        {{{"a.csv", "5\n+-1\n"}}, {"distances", "a.csv"}, "a.csv: line 2, column 1: '+-1' is not a number"},
        {{{"a.csv", "1,1e400\n"}}, {"distances", "a.csv"},
         "a.csv: line 1, column 2: '1e400' is out of the range of a double"},
        {{{"a.csv", "1e-400\n"}}, {"distances", "a.csv"},
         "a.csv: line 1, column 1: '1e-400' is out of the range of a double"},
        // Empty fields and ragged rows.
        {{{"a.csv", "1,2\n1,2,\n"}}, {"distances", "a.csv"},
         "a.csv: line 2: row has 3 numbers, line 1 has 2"},
        {{{"a.csv", "0,0\n1,2,3\n"}}, {"distances", "a.csv"},
         "a.csv: line 2: row has 3 numbers, line 1 has 2"},
        {{{"a.csv", "x,y\n0,0\n\n7 # short\n"}}, {"distances", "a.csv"},
         "a.csv: line 4: row has 1 number, line 2 has 2"},
        // No points at all.
        {{{"a.csv", ""}}, {"distances", "a.csv"}, "a.csv: no points"},
        {{{"a.csv", "x,y\n"}}, {"distances", "a.csv"}, "a.csv: no points"},
        {{{"a.csv", "# nothing\n\n   \n"}}, {"distances", "a.csv"}, "a.csv: no points"},
        {{{"a.csv", plane}, {"b.csv", ""}}, {"distances", "a.csv", "b.csv"}, "b.csv: no points"},
        // Points that do not fit together or are not in the plane.
        {{{"a.csv", plane}, {"b.csv", "# b\n1,2,3\n"}}, {"distances", "a.csv", "b.csv"},
         "b.csv: line 2: points have 3 coordinates, those of a.csv have 2"},
        {{{"c.csv", plane}, {"l.csv", "x\n1\n"}}, {"neighbours", "c.csv", "l.csv", "-k", "1"},
         "l.csv: line 2: points have 1 coordinate, those of c.csv have 2"},
        // The second file's own columns and id are named as given.
        {{{"c.csv", plane}, {"l.csv", "e,n\n0,0\n"}},
         {"neighbours", "c.csv", "l.csv", "-k", "1", "--columns2", "east,n"},
         "l.csv: line 1: --columns2 'east': no such column in the header ('e', 'n'); give a name "
         "from the header or a 1-based column number"},
        {{{"c.csv", plane}, {"l.csv", "\"\",e,n\n1,0,0\n"}},
         {"neighbours", "c.csv", "l.csv", "-k", "1", "--id2", ""},
         "l.csv: line 1: --id2 '': column 1 has no name in the header; give --id2 1, its number"},
        // Commands and options.
        {{}, {}, "quorvane: missing command, see quorvane --help"},
        {{}, {"frobnicate", "a.csv"}, "quorvane: unknown command 'frobnicate', see quorvane --help"},
        {{{"a.csv", plane}}, {"distances", "a.csv", "--bogus"}, "quorvane: unknown option '--bogus'"},
        {{}, {"distances"}, "quorvane: distances: expected A.csv [B.csv], got 0 files"},
        {{}, {"distances", "a", "b", "c"}, "quorvane: distances: expected A.csv [B.csv], got 3 files"},
        {{}, {"neighbours", "-k", "1"}, "quorvane: neighbours: expected C.csv [L.csv], got 0 files"},
        {{{"a.csv", plane}}, {"distances", "a.csv", "-k", "3"},
         "quorvane: distances: -k is for neighbours only"},
        {{{"a.csv", plane}}, {"distances", "a.csv", "--min-dist", "1"},
         "quorvane: distances: --min-dist is for neighbours, within and pairs only"},
        {{{"c.csv", plane}}, {"neighbours", "c.csv"}, "quorvane: neighbours: -k K is required"},
        {{{"c.csv", plane}}, {"neighbours", "c.csv", "-k"}, "quorvane: -k needs a value"},
        {{{"c.csv", plane}}, {"neighbours", "c.csv", "-k", "abc"},
         "quorvane: -k: 'abc' is not a whole number"},
        {{{"c.csv", plane}}, {"neighbours", "c.csv", "-k", "2.5"},
         "quorvane: -k: '2.5' is not a whole number"},
        {{{"c.csv", plane}}, {"neighbours", "c.csv", "-k", ""},
         "quorvane: -k: '' is not a whole number"},
        {{{"c.csv", plane}}, {"neighbours", "c.csv", "-k", "0"},
         "quorvane: -k: must be at least 1, got 0"},
        {{{"c.csv", plane}}, {"neighbours", "c.csv", "-k", "-2"},
         "quorvane: -k: must be at least 1, got -2"},
        {{{"c.csv", plane}}, {"neighbours", "c.csv", "-k", "2147483647"},
         "quorvane: -k: 2147483647 is more than 2147483646"},
        {{{"c.csv", plane}}, {"neighbours", "c.csv", "-k", "99999999999999999999"},
         "quorvane: -k: 99999999999999999999 is more than 2147483646"},
        {{{"c.csv", plane}}, {"neighbours", "c.csv", "-k", "2", "-k", "3"},
         "quorvane: -k given twice"},
        {{{"c.csv", plane}}, {"neighbours", "c.csv", "-k", "2", "--min-dist", "x"},
         "quorvane: --min-dist: 'x' is not a number"},
        {{{"c.csv", plane}}, {"neighbours", "c.csv", "-k", "2", "--min-dist"},
         "quorvane: --min-dist needs a value"},
        {{{"a.csv", plane}}, {"distances", "a.csv", "-o"}, "quorvane: -o needs a value"},
        {{{"a.csv", plane}}, {"distances", "a.csv", "-o", ""}, "quorvane: -o: empty file name"},
        {{{"a.csv", plane}}, {"distances", "a.csv", "-o", "x", "-o", "y"},
         "quorvane: -o given twice"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.err);
        const scratch_folder folder;
        for (const auto& [name, text] : c.inputs) folder.write(name, text);
        // Taken after the inputs are written and before the run, so the comparison below shows
        // files the tool adds or removes, such as an output or a temporary one. It compares names,
        // not contents.
        const std::set<std::string> before = folder.names();
        const run_result r = run_tool(folder.path(), c.args);
        EXPECT_EQ(r.status, 2);
        // The newline is added here because the table leaves it out; a second line of message
        // would fail.
        EXPECT_EQ(r.err, std::string(c.err) + "\n");
        // Nothing may reach standard output before the error is found, or a reader in a pipeline
        // would take a partial table for a result.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(folder.names(), before);
    }
}

// 46,341 points are the fewest whose within-set matrix has more than
// 2^31 - 1 elements; the tool refuses before it allocates anything.
TEST(Cli, MatricesBeyondTheLibrarysLimitAreRefused)
{
    const scratch_folder folder;
    std::string text;
    // The points are all equal because just their number matters: 46341 * 46341 = 2147488281 is
    // over 2147483647, while 46340 * 46340 = 2147395600 would still fit.
    for (int i = 0; i < 46341; ++i) text += "0,0\n";
    folder.write("big.csv", text);
    folder.write("one.csv", "1,1\n");

    run_result r = run_tool(folder.path(), {"distances", "big.csv"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "quorvane: distances: the matrix of big.csv has 2147488281 elements, more than "
              "2147483647\n");
    // Naming the same file twice asks for a cross matrix, not the within-set one, so the message
    // has to name both sides.
    r = run_tool(folder.path(), {"distances", "big.csv", "big.csv"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "quorvane: distances: the matrix of big.csv by big.csv has 2147488281 elements, "
              "more than 2147483647\n");
    // The same points as a single column of the cross matrix are served.
    r = run_tool(folder.path(), {"distances", "big.csv", "one.csv"});
    // 46341 rows by 1 column is far below the limit, which shows that the refusal depends on the
    // number of elements and not on the size of a file.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Every line must be the distance from 0,0 to 1,1, which takes 19 characters with its newline,
    // so 46341 lines make 880479 bytes. That is more than a pipe normally buffers: run_tool has to
    // drain it before it waits for the tool to end.
    EXPECT_EQ(r.out.size(), 46341 * std::string("1.4142135623730951\n").size());
}

// Both requests print to standard output and end with status 0, unlike a usage error, which goes
// to standard error with status 2.
TEST(Cli, HelpAndVersion)
{
    const scratch_folder folder;
    run_result r = run_tool(folder.path(), {"--version"});
    EXPECT_EQ(r.status, 0);
    // The version macro has to expand to a string literal, as it is joined to its neighbours at
    // compile time.
    EXPECT_EQ(r.out, "quorvane " QUORVANE_VERSION_STRING "\n");
    EXPECT_EQ(r.err, "");
    // The command lacks its file and its -k here, so --help must win over the complaints about
    // missing arguments.
    r = run_tool(folder.path(), {"neighbours", "--help"});
    EXPECT_EQ(r.status, 0);
    // Just the first line is fixed, leaving the rest of the help free to change; the whole text is
    // shown on failure.
    EXPECT_TRUE(r.out.starts_with("usage: quorvane distances A.csv [B.csv] [options]\n")) << r.out;
    EXPECT_EQ(r.err, "");
}

// The output files: whole or not at all, never a temporary file left over.
TEST(Cli, OutputFilesAppearWholeOrNotAtAll)
{
    // The blocks below share this folder and depend on their order. The failing runs need out.csv
    // to hold "old" still, so the run that replaces it comes after them, and the run that puts a
    // file into d comes last because an earlier block requires d to be empty.
    const scratch_folder folder;
    std::string points;
    // Forty points give 1600 distances, many of them with 16 or 17 digits, so the table is long
    // enough for the file size limit used below.
    for (int i = 0; i < 40; ++i) points += std::to_string(i) + "," + std::to_string(i % 7) + "\n";
    folder.write("a.csv", points);
    folder.write("bad.csv", "1,2\n3\n");
    folder.write("out.csv", "old\n");
    ::chmod((folder.path() / "out.csv").c_str(), 0640);
    // Serves twice: as a name that cannot be replaced by a file, and later as the subfolder that
    // receives one.
    fs::create_directory(folder.path() / "d");
    // Taken once the setup is complete. names() lists the top level only, so what happens inside d
    // needs checks of its own.
    const std::set<std::string> names = folder.names();
    // The table as printed to standard output is the reference for the same table written with -o.
    const std::string table = run_tool(folder.path(), {"distances", "a.csv"}).out;
    // The limited run may write 4096 bytes. A table of more than twice that size cannot fit, so
    // the write must fail partway; with a shorter one the test would prove nothing, hence ASSERT.
    ASSERT_GT(table.size(), 8192u);

    {
        SCOPED_TRACE("a bad input leaves the old file");
        // The fault is on the second line of bad.csv, so the tool has already read a good row when
        // it has to give up.
        const run_result r = run_tool(folder.path(), {"distances", "bad.csv", "-o", "out.csv"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "bad.csv: line 2: row has 1 number, line 1 has 2\n");
        EXPECT_EQ(folder.read("out.csv"), "old\n");
        EXPECT_EQ(folder.names(), names);
    }
    {
        SCOPED_TRACE("a write that fails halfway, as on a full disk, leaves the old file");
        run_options limited;
        // run_tool sets the limit in the child and puts SIGXFSZ back to its default action, which
        // ends a process. The expected message and status 2 therefore require the tool to turn the
        // signal into a write error itself; otherwise the status would be 128 plus the signal
        // number.
        limited.file_size_limit = 4096;
        const run_result r =
            run_tool(folder.path(), {"distances", "a.csv", "-o", "out.csv"}, limited);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "out.csv: File too large\n");
        EXPECT_EQ(folder.read("out.csv"), "old\n");
        // The part already written must be gone as well, not just kept out of out.csv.
        EXPECT_EQ(folder.names(), names);
    }
    {
        SCOPED_TRACE("a folder that does not exist");
        const run_result r =
            run_tool(folder.path(), {"distances", "a.csv", "-o", "missing/out.csv"});
        EXPECT_EQ(r.status, 2);
        // The message speaks of a temporary file because the output is first built next to its
        // target, in the same folder.
        EXPECT_EQ(r.err,
                  "missing/out.csv: cannot create a temporary file in its folder: No such file "
                  "or directory\n");
        EXPECT_EQ(folder.names(), names);
    }
    {
        SCOPED_TRACE("a name that a folder holds");
        const run_result r = run_tool(folder.path(), {"distances", "a.csv", "-o", "d"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "d: Is a directory\n");
        EXPECT_TRUE(fs::is_directory(folder.path() / "d"));
        // A temporary file left inside d would not show in names(), so d is looked into directly.
        EXPECT_TRUE(fs::is_empty(folder.path() / "d"));
        EXPECT_EQ(folder.names(), names);
    }
    {
        SCOPED_TRACE("standard output on a full device");
        run_options full;
        // On Linux every write to this device fails with ENOSPC. The child opens it in place of
        // the pipe, so r.out stays empty and the error is seen on standard error.
        full.stdout_path = "/dev/full";
        const run_result r = run_tool(folder.path(), {"distances", "a.csv"}, full);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "standard output: No space left on device\n");
        // A text this short can sit in a buffer until the very end, so a failure of the last flush
        // must be reported too, not just one in the middle of a long table.
        const run_result v = run_tool(folder.path(), {"--version"}, full);
        EXPECT_EQ(v.status, 2);
        EXPECT_EQ(v.err, "standard output: No space left on device\n");
    }
    {
        SCOPED_TRACE("success replaces the file, keeping its permissions");
        const run_result r = run_tool(folder.path(), {"distances", "a.csv", "-o", "out.csv"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(folder.read("out.csv"), table);
        // These bits are the 0640 set by the chmod above. A file created anew has a mode of its
        // own, so the tool has to carry the old one over when it replaces the file.
        EXPECT_EQ(fs::status(folder.path() / "out.csv").permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(folder.names(), names);
    }
    {
        SCOPED_TRACE("a new file in a subfolder");
        // The path is relative to the scratch folder, the child's working directory, and d/n.csv
        // does not exist yet, so there are no old permissions to keep.
        const run_result r =
            run_tool(folder.path(), {"neighbours", "a.csv", "-k", "3", "-o", "d/n.csv"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(folder.read("d/n.csv"),
                  run_tool(folder.path(), {"neighbours", "a.csv", "-k", "3"}).out);
        std::set<std::string> in_d;
        for (const auto& entry : fs::directory_iterator(folder.path() / "d")) {
            in_d.insert(entry.path().filename().string());
        }
        // Exactly one entry: the temporary file must have become n.csv or been removed.
        EXPECT_EQ(in_d, std::set<std::string>{"n.csv"});
    }
}

// ---------------------------------------------------------------------------
// The printed numbers, read back, are the library's results bit for bit:
// the input round trip, the library call and the output round trip at once.

std::vector<double> random_points(std::size_t count, std::uint64_t seed)
{
    // A fixed seed repeats the same points on each run. The distribution's values may differ
    // between standard libraries, which does no harm, as the file and the library call both use
    // this one vector.
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> uniform(-100.0, 100.0);
    const double inf = std::numeric_limits<double>::infinity();
    // Values that strain printing and arithmetic: signed zeros, subnormals down to 5e-324, 1e200
    // whose square overflows, 1e-200 whose square underflows to 0, and 0.1 + 0.2, which needs 17
    // digits (0.30000000000000004).
    const double specials[] = {0.0,     -0.0,   0.1,  1e200, -1e200, 1e-200, 5e-324,
                               1e-310, 0.1 + 0.2, inf, -inf,  std::numeric_limits<double>::quiet_NaN()};
    std::vector<double> v(count);
    for (double& x : v) {
        // Picks 0 to 11 choose one of the 12 specials and 12 to 31 a uniform value, so about three
        // coordinates in eight are special.
        const auto pick = rng() % 32;
        x = pick < std::size(specials) ? specials[pick] : uniform(rng);
    }
    return v;
}

// One point per line; coordinate c of point i of a column-major set. With
// decimal commas, as a spreadsheet of much of the world writes it:
// semicolons between the fields.
std::string as_csv(const std::vector<double>& coords, std::size_t count, std::size_t dim,
                   bool decimal_comma = false)
{
    // Used in the header line; the rows below choose their own separators.
    const char* const delimiter = decimal_comma ? ";" : ",";
    std::string text = "# written by the test\n";
    for (std::size_t c = 0; c < dim; ++c) {
        if (c) text += delimiter;
        text.push_back('x');
        text += std::to_string(c);
    }
    text += "\n";
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t c = 0; c < dim; ++c) {
            char buffer[32];
            // to_chars without a precision gives the shortest text that reads back to the same
            // double, at most 24 characters, so 32 are enough. It writes no terminating zero,
            // hence the end pointer. The index is column-major: with count 61, coordinate 1 of
            // point 2 is coords[63].
            char* const end =
                std::to_chars(buffer, buffer + sizeof buffer, coords[i + c * count]).ptr;
            // Works on the number before a separator is added, so 2.5 becomes 2,5 and the
            // semicolon stays the one field separator.
            if (decimal_comma) std::replace(buffer, end, '.', ',');
            // Without decimal commas, odd rows use a comma and a blank, even rows a blank alone,
            // so one file makes the reader handle both.
            if (c) text += decimal_comma ? "; " : i % 2 ? ", " : " ";
            text.append(buffer, end);
        }
        text += "\n";
    }
    return text;
}

// The rows of printed CSV as doubles, row-major; a header line is skipped.
std::vector<std::vector<double>> parse_rows(const std::string& text, bool header)
{
    std::vector<std::vector<double>> rows;
    std::istringstream lines(text);
    std::string line;
    if (header) std::getline(lines, line);
    while (std::getline(lines, line)) {
        // The reference stays valid while the row is filled, because rows does not grow again
        // until the next line.
        std::vector<double>& row = rows.emplace_back();
        std::size_t start = 0;
        for (;;) {
            // find gives npos after the last comma, and min turns that into the end of the line.
            // For "1,22" the fields are [0, 1) and [2, 4).
            const std::size_t comma = std::min(line.find(',', start), line.size());
            double value = 0;
            const auto [ptr, ec] = std::from_chars(line.data() + start, line.data() + comma, value);
            // The number must fill its field, so "1.5x" or an empty field fails. EXPECT is used
            // since ASSERT cannot return from a function with a result; the row then keeps a 0 or
            // the part read, and the test has failed anyway.
            EXPECT_TRUE(ec == std::errc() && ptr == line.data() + comma) << line;
            row.push_back(value);
            if (comma == line.size()) break;
            start = comma + 1;
        }
    }
    return rows;
}

// NaN is printed without its payload, so a NaN is compared by its sign.
bool same_result(double got, double want)
{
    // The sign survives as "nan" or "-nan" and can be compared.
    if (std::isnan(want)) return std::isnan(got) && std::signbit(got) == std::signbit(want);
    // Comparing bits tells 0 from -0, which == would call equal.
    return std::bit_cast<std::uint64_t>(got) == std::bit_cast<std::uint64_t>(want);
}

::testing::AssertionResult matches(const std::vector<std::vector<double>>& rows,
                                   const quorvane::matrix& m, std::size_t first_column)
{
    if (rows.size() != m.rows) {
        return ::testing::AssertionFailure() << rows.size() << " rows, want " << m.rows;
    }
    for (std::size_t i = 0; i < m.rows; ++i) {
        // A row may be longer than needed, since identifiers and distances share one line and are
        // checked in two calls; check_table tests the exact width.
        if (rows[i].size() < first_column + m.cols) {
            return ::testing::AssertionFailure() << "row " << i << " is short";
        }
        for (std::size_t j = 0; j < m.cols; ++j) {
            // Column j of the matrix is printed at first_column + j; the first mismatch ends the
            // comparison and is reported with its 0-based indices.
            if (!same_result(rows[i][first_column + j], m(i, j))) {
                return ::testing::AssertionFailure()
                       << "(" << i << ", " << j << "): " << rows[i][first_column + j] << ", want "
                       << m(i, j);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// The same vectors go two ways: as text through the tool and directly into the library. A digit
// lost in reading or in printing shows up as a differing bit.
TEST(Cli, PrintedNumbersAreTheLibrarysBits)
{
    const scratch_folder folder;
    // The sizes all differ, so a result with its two sets swapped fails on its number of rows.
    const std::size_t na = 61, nb = 37, dim = 3, nc = 300, nl = 45;
    const auto a = random_points(na * dim, 11);
    const auto b = random_points(nb * dim, 12);
    const auto c = random_points(nc * 2, 13);
    const auto l = random_points(nl * 2, 14);
    folder.write("a.csv", as_csv(a, na, dim));
    folder.write("b.csv", as_csv(b, nb, dim));
    folder.write("c.csv", as_csv(c, nc, 2));
    folder.write("l.csv", as_csv(l, nl, 2));

    const auto check_matrix = [&](const std::vector<std::string>& args, const quorvane::matrix& m) {
        SCOPED_TRACE(args[1] + (args.size() > 2 ? " " + args[2] : ""));
        const run_result r = run_tool(folder.path(), args);
        // ASSERT leaves just this lambda, so the runs that follow are still made.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(matches(parse_rows(r.out, false), m, 0));
    };
    // The random points can hold nan, and propagate lets it through to the results as the library
    // call produces it.
    check_matrix({"distances", "a.csv", "b.csv", "--nan", "propagate"},
                 quorvane::distance_matrix(a, na, b, nb, dim));
    check_matrix({"distances", "a.csv", "--nan", "propagate"},
                 quorvane::distance_matrix_within(a, na, dim));

    const auto check_table = [&](const std::vector<std::string>& args,
                                 const quorvane::neighbour_table& t) {
        std::string trace;
        for (const std::string& arg : args) trace += arg + " ";
        SCOPED_TRACE(trace);
        const run_result r = run_tool(folder.path(), args);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto rows = parse_rows(r.out, true);
        EXPECT_TRUE(matches(rows, t.ids, 0));
        // The distances start where the identifiers end. The printed location is the first column
        // of t.ids: for -k 6 a row has 1 + 6 + 6 = 13 numbers, 7 of them identifiers, so the
        // distances begin at index 7.
        EXPECT_TRUE(matches(rows, t.dists, t.ids.cols));
        for (const auto& row : rows) EXPECT_EQ(row.size(), t.ids.cols + t.dists.cols);
    };
    check_table({"neighbours", "c.csv", "l.csv", "-k", "6", "--nan", "propagate"},
                quorvane::neighbours(c, nc, l, nl, 6));
    // The same points with semicolons and decimal commas. No --decimal is passed, so the tool must
    // detect the style, and the expected table is the one for the plain files.
    folder.write("c_comma.csv", as_csv(c, nc, 2, true));
    folder.write("l_comma.csv", as_csv(l, nl, 2, true));
    check_table({"neighbours", "c_comma.csv", "l_comma.csv", "-k", "6", "--nan", "propagate"},
                quorvane::neighbours(c, nc, l, nl, 6));
    check_table({"neighbours", "c.csv", "-k", "9", "--min-dist", "0.5", "--nan", "propagate"},
                quorvane::neighbours_within(c, nc, 9, 0.5));
    // The roles are swapped, with 45 candidates for 300 locations. As -k 50 exceeds 45, every row
    // ends in at least five empty slots, and these must match the library's fill values too. The
    // text "nan" must also reach the library as a NaN minimum distance.
    check_table({"neighbours", "l.csv", "c.csv", "-k", "50", "--min-dist", "nan", "--nan",
                 "propagate"},
                quorvane::neighbours(l, nl, c, nc, 50, std::numeric_limits<double>::quiet_NaN()));
}

} // namespace
