// The tool's --threads: the same output, byte for byte, on 1, 2 and 7
// threads, all (or 0) and by default (every usable core), for tables and matrices on
// inputs with ties, duplicates, missing values and infinities; and the
// refusals of bad counts.
//
// The inputs are large enough that the parallel library shares the work out
// (it runs small calls as one call on the caller's thread).
#include <gtest/gtest.h>

#include "cli_test_support.h"

#include <cstdio>
#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace cli_test;

// n points on a small grid (many ties and duplicates), about one in
// `nan_every` with an empty coordinate, and some at infinity.
std::string grid_points(std::size_t n, unsigned seed, std::size_t nan_every, bool infinities)
{
    // The seed is fixed and the sequence of std::mt19937_64 is set by the standard, so the same
    // arguments give the same text on every run and a failure can be reproduced.
    std::mt19937_64 rng(seed);
    std::string text = "x,y\n";
    char field[64];
    for (std::size_t i = 0; i < n; ++i) {
        // Coordinates run from 0 to 14.75 in steps of 0.25, so there are only 60 * 60 = 3600
        // places and a file of 4000 finite points must repeat some. Quarters are exact in binary,
        // so equal distances tie exactly.
        const double x = static_cast<double>(rng() % 60) * 0.25;
        const double y = static_cast<double>(rng() % 60) * 0.25;
        // Zero turns the missing values off, and testing it first also avoids a remainder by zero.
        if (nan_every && rng() % nan_every == 0) {
            // Only x is left empty; the row keeps its comma and its y, so it still has two fields.
            std::snprintf(field, sizeof field, ",%.17g\n", y);
        } else if (infinities && rng() % 97 == 0) {
            std::snprintf(field, sizeof field, "%s,%.17g\n", rng() % 2 ? "inf" : "-inf", y);
        } else {
            std::snprintf(field, sizeof field, "%.17g,%.17g\n", x, y);
        }
        text += field;
    }
    return text;
}

TEST(CliThreads, OutputIsTheSameBytesOnAnyNumberOfThreads)
{
    const scratch_folder folder;
    folder.write("grid.csv", grid_points(4000, 1, 0, false));
    folder.write("missing.csv", grid_points(3500, 2, 40, true));
    folder.write("locations.csv", grid_points(3000, 3, 25, false));
    // A matrix grows with the product of its sides, so these files are smaller: 450 points against
    // themselves already make 202500 distances.
    folder.write("few.csv", grid_points(450, 4, 0, true));
    folder.write("other.csv", grid_points(400, 5, 0, false));
    const std::vector<std::vector<std::string>> runs = {
        {"neighbours", "grid.csv", "-k", "9"},
        {"neighbours", "grid.csv", "-k", "40", "--min-dist", "0.5", "--format", "long"},
        {"neighbours", "missing.csv", "-k", "7", "--nan", "omit"},
        {"neighbours", "missing.csv", "-k", "5", "--nan", "propagate"},
        {"neighbours", "missing.csv", "locations.csv", "-k", "12", "--nan", "omit"},
        {"neighbours", "grid.csv", "locations.csv", "-k", "3", "--nan", "propagate",
         "--min-dist", "inf"},
        {"distances", "few.csv"},
        {"distances", "few.csv", "other.csv"},
    };
    for (const auto& args : runs) {
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        std::vector<std::string> single = args;
        single.insert(single.end(), {"--threads", "1"});
        const run_result one = run_tool(folder.path(), single);
        // A failed baseline ends the whole test here, since the comparisons below would mean
        // nothing without it.
        ASSERT_EQ(one.status, 0) << one.err;
        // Guards against a hollow pass in which both outputs are equal because they are empty or
        // nearly so.
        ASSERT_GT(one.out.size(), 1000u);
        // The null entry stands for the default: no --threads is passed at all.
        for (const char* threads :
             std::initializer_list<const char*>{"2", "7", "all", "0", nullptr}) {
            // Starts again from args, not from single, because a second --threads would be refused
            // as given twice.
            std::vector<std::string> more = args;
            if (threads) more.insert(more.end(), {"--threads", threads});
            const run_result r = run_tool(folder.path(), more);
            EXPECT_EQ(r.status, 0) << r.err;
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing both whole outputs.
            EXPECT_TRUE(r.out == one.out) << "--threads " << (threads ? threads : "(default)");
        }
    }
}

TEST(CliThreads, BadCountsAreRefused)
{
    // args is the tail added to an otherwise complete command; err is the whole of standard error
    // without its final newline.
    struct bad_case {
        std::vector<std::string> args;
        const char* err;
    };
    // The last two cases concern the option itself: no value after it, and a repeat that mixes the
    // two spellings, "--threads 2" and "--threads=3".
    const bad_case cases[] = {
        {{"--threads", "-3"},
         "quorvane: --threads: -3 is not a count of threads; give 1 or more, or all (or 0) for "
         "every core"},
        {{"--threads", "-99999999999999999999"},
         "quorvane: --threads: -99999999999999999999 is not a count of threads; give 1 or more, "
         "or all (or 0) for every core"},
        {{"--threads", "All"},
         "quorvane: --threads: 'All' is not a count of threads; give 1 or more, or all (or 0) "
         "for every core"},
        {{"--threads=two"},
         "quorvane: --threads: 'two' is not a count of threads; give 1 or more, or all (or 0) "
         "for every core"},
        {{"--threads", "1.5"},
         "quorvane: --threads: '1.5' is not a count of threads; give 1 or more, or all (or 0) "
         "for every core"},
        {{"--threads", ""},
         "quorvane: --threads: '' is not a count of threads; give 1 or more, or all (or 0) "
         "for every core"},
        {{"--threads"}, "quorvane: --threads needs a value"},
        {{"--threads", "2", "--threads=3"}, "quorvane: --threads given twice"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.err);
        const scratch_folder folder;
        folder.write("c.csv", "0,0\n1,1\n");
        std::vector<std::string> args = {"neighbours", "c.csv", "-k", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Taken after c.csv is written, so a difference later can only be a file that the run
        // added or removed.
        const std::set<std::string> before = folder.names();
        const run_result r = run_tool(folder.path(), args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string(c.err) + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(folder.names(), before);
    }
}

TEST(CliThreads, HugeCountsAreCappedNotRefused)
{
    const scratch_folder folder;
    // The value passed below, about 1e20, is beyond even an unsigned 64-bit integer, whose largest
    // value is about 1.8e19. The points are 3 and 4 apart, so their distance is exactly 5.
    folder.write("c.csv", "0,0\n3,4\n");
    const run_result r =
        run_tool(folder.path(), {"distances", "c.csv", "--threads", "99999999999999999999"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0,5\n5,0\n");
}

} // namespace
