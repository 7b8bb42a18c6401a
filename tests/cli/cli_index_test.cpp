// The tool's queries through the index, against the index's own one call
// through quorvane_index.hpp, byte for byte: neighbours in 1, 3 and 7
// dimensions, within (one set and two) and pairs, streamed a block at a
// time, on grids full of ties at exactly the radius and the minimum
// distance, duplicates, infinities and NaN, on one thread and several;
// --lonlat against the formula it documents; and the messages of these
// commands.
#include <gtest/gtest.h>

#include "cli_test_support.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "quorvane.hpp"
#include "quorvane_index.hpp"

namespace {

using namespace cli_test;

// Serves both as a coordinate that grid plants and as the radius of one shape below, where no
// finite distance is cut off.
constexpr double inf = std::numeric_limits<double>::infinity();
// Inside this namespace the name hides the C library function nan, so the uses below mean this
// value.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Appends each part in turn (GCC 12 misreads chains of + on strings).
template <typename... Parts>
void add(std::string& text, const Parts&... parts)
{
    (text.append(parts), ...);
}

// Without a precision argument, to_chars gives the shortest text that reads back as exactly the
// same double. Comparing texts made here is therefore as strict as comparing the values, and an
// infinity comes out as "inf".
std::string shortest(double v)
{
    // The longest such text has 24 characters, as in -1.7976931348623157e+308, so the conversion
    // can't run out of room. No terminating null is written, which is why the string ends at the
    // returned ptr.
    char buffer[32];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
}

// n points of dim coordinates on a grid of `sides` values (ties and
// duplicates), column-major, with an infinity in about one coordinate of
// 150 and NaN in one of 200 when asked.
std::vector<double> grid(std::size_t n, std::size_t dim, unsigned sides, std::uint64_t seed,
                         bool non_finite)
{
    // The sequence of this generator is fixed by the C++ standard, and the remainders are taken by
    // hand instead of through a distribution, so a seed gives the same points with every standard
    // library.
    std::mt19937_64 rng(seed);
    std::vector<double> v(n * dim);
    for (double& x : v) {
        // Of the 600 outcomes, 0 to 3 become an infinity (4/600 = 1/150) and 4 to 6 become NaN
        // (3/600 = 1/200). Any other outcome takes a second draw for a whole number from 0 to
        // sides - 1, as do all 600 when non_finite is false.
        const auto pick = rng() % 600;
        x = non_finite && pick < 4 ? inf : non_finite && pick < 7 ? nan
                                                                  : static_cast<double>(rng() % sides);
    }
    return v;
}

// Turns the column-major array into rows: coordinate c of point i sits at i + c * n. The header is
// c0,c1 and so on, and numbers go through shortest, so the tool can read back the very doubles the
// index is built from.
std::string as_csv(const std::vector<double>& coords, std::size_t n, std::size_t dim)
{
    std::string text;
    for (std::size_t c = 0; c < dim; ++c) add(text, c ? ",c" : "c", std::to_string(c));
    text += "\n";
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t c = 0; c < dim; ++c) {
            if (c) text += ",";
            const double x = coords[i + c * n];
            // Only NaN differs from itself, so this test picks out the NaNs. They are written as
            // NA, the text for a missing coordinate.
            text += x != x ? "NA" : shortest(x);
        }
        text += "\n";
    }
    return text;
}

// The long outputs the tool must print for the index's results.
std::string within_text(const quorvane::within_rows& rows, const std::vector<std::size_t>* row_of,
                        const std::vector<std::size_t>* number_of)
{
    std::string text = "location,neighbour,distance\n";
    // A location without neighbours adds no line, so for an empty result the header stands alone.
    for (std::size_t i = 0; i < rows.rows(); ++i) {
        const auto indices = rows.row(i);
        const auto distances = rows.row_distances(i);
        for (std::size_t e = 0; e < indices.size(); ++e) {
            // Both numbers are zero-based in the index and one-based in the output. When points
            // were left out first, the maps lead back to the numbers in the file: if the first
            // point was dropped, kept point 0 maps to 1 and prints as 2. A null map means the
            // numbers stand as they are.
            const auto j = static_cast<std::size_t>(indices[e]);
            add(text, std::to_string((row_of ? (*row_of)[i] : i) + 1), ",",
                std::to_string((number_of ? (*number_of)[j] : j) + 1), ",",
                shortest(distances[e]), "\n");
        }
    }
    return text;
}

// Keeps the order of the list, so comparing against this text checks the order in which the tool
// prints pairs as well as the pairs themselves.
std::string pairs_text(const quorvane::pair_list& pairs)
{
    std::string text = "i,j,distance\n";
    for (std::size_t e = 0; e < pairs.size(); ++e) {
        add(text, std::to_string(pairs.first[e] + 1), ",", std::to_string(pairs.second[e] + 1),
            ",", shortest(pairs.distances[e]), "\n");
    }
    return text;
}

std::string neighbours_text(const quorvane::index_neighbours& t, std::size_t n_candidates)
{
    std::string text = "location";
    // Two separate loops put all the neighbour columns before all the distance columns. For k = 2
    // the header is location,neighbour_1,neighbour_2,distance_1,distance_2, and each row below
    // follows the same split.
    for (std::size_t q = 1; q <= t.k; ++q) add(text, ",neighbour_", std::to_string(q));
    for (std::size_t q = 1; q <= t.k; ++q) add(text, ",distance_", std::to_string(q));
    text += "\n";
    for (std::size_t i = 0; i < t.rows; ++i) {
        text += std::to_string(i + 1);
        for (std::size_t q = 0; q < t.k; ++q) {
            // An index equal to the number of candidates is one past the last valid point and
            // marks a slot that found no neighbour. It prints as -1, while the distance of that
            // slot is printed as the table holds it.
            const auto j = static_cast<std::size_t>(t.index(i, q));
            add(text, ",", j == n_candidates ? std::string("-1") : std::to_string(j + 1));
        }
        for (std::size_t q = 0; q < t.k; ++q) add(text, ",", shortest(t.distance(i, q)));
        text += "\n";
    }
    return text;
}

// The tool's output on 1 thread and on 3, which must be the same bytes.
std::string tool_output(const scratch_folder& folder, std::vector<std::string> args)
{
    std::string one;
    for (const char* threads : {"1", "3"}) {
        std::vector<std::string> with = args;
        with.insert(with.end(), {"--threads", threads});
        const run_result r = run_tool(folder.path(), with);
        // These are EXPECT checks because the ASSERT forms return without a value and can't be
        // used in a function that returns a string.
        EXPECT_EQ(r.status, 0) << r.err;
        // Even a warning on standard error fails the comparison, not only a bad status.
        EXPECT_EQ(r.err, "");
        // The first round stores its output and the second is compared with it. The comparison is
        // on a bool, so a mismatch doesn't print two outputs that may be very long.
        if (one.empty()) one = r.out;
        else EXPECT_TRUE(r.out == one) << "3 threads differ from 1";
    }
    return one;
}

// One data set and the queries asked of it. Every coordinate takes one of `sides` whole values, so
// a small number makes many duplicates and equal distances, and r and min_dist can fall exactly on
// distances that occur.
struct shape {
    std::size_t n_candidates, n_locations, dim;
    unsigned sides;
    double r, min_dist;
    std::size_t k;
};

TEST(CliIndex, QueriesAreTheIndexsOneCall)
{
    // Blocks of 4096 locations and fills of 2^20 pairs are crossed by the
    // 9000-point shapes and by the 1100 points at r = inf.
    const shape shapes[] = {
        {300, 120, 3, 4, 1.0, 0.0, 5},    {500, 200, 7, 3, 2.0, 1.0, 9},
        {9000, 9000, 1, 500, 2.0, 0.0, 3}, {1100, 10, 3, 6, inf, 0.0, 2},
        {200, 50, 3, 3, 0.0, 0.0, 40},    {150, 60, 2, 5, 1.5, 1.0, 4},
    };
    // Each pass takes two seeds, one for the candidates and one for the locations, so no two grids
    // share a seed. Adding or moving a shape changes the data of those after it.
    std::uint64_t seed = 1;
    for (const shape& s : shapes) {
        for (const bool non_finite : {false, true}) {
            SCOPED_TRACE(std::to_string(s.n_candidates) + " points in " + std::to_string(s.dim) +
                         "-D, r " + shortest(s.r) + ", min " + shortest(s.min_dist) +
                         (non_finite ? ", with inf and NaN" : ""));
            const scratch_folder folder;
            const auto c = grid(s.n_candidates, s.dim, s.sides, seed++, non_finite);
            const auto l = grid(s.n_locations, s.dim, s.sides, seed++, non_finite);
            folder.write("c.csv", as_csv(c, s.n_candidates, s.dim));
            folder.write("l.csv", as_csv(l, s.n_locations, s.dim));
            const quorvane::index index(c, s.n_candidates, s.dim);
            // The propagate choice is needed in the passes with NaN, because without a --nan
            // option an NA coordinate is refused, as BadQueriesGiveAnExactMessage checks.
            const std::vector<std::string> radius = {"--radius", shortest(s.r), "--min-dist",
                                                     shortest(s.min_dist), "--nan", "propagate"};
            // Takes the arguments by value and appends the shared options, so radius itself stays
            // unchanged for the next query.
            const auto with = [&](std::vector<std::string> args) {
                args.insert(args.end(), radius.begin(), radius.end());
                return args;
            };
            // With one file the points are searched among themselves. With two, each point of
            // l.csv is a location and the points of c.csv are its candidates.
            EXPECT_EQ(tool_output(folder, with({"within", "c.csv"})),
                      within_text(index.within(s.r, s.min_dist), nullptr, nullptr));
            EXPECT_EQ(tool_output(folder, with({"within", "c.csv", "l.csv"})),
                      within_text(index.within(l, s.n_locations, s.r, s.min_dist), nullptr,
                                  nullptr));
            // Pairs are compared for finite radii only, so the 1100-point shape skips this query.
            if (s.r != inf) {
                EXPECT_EQ(tool_output(folder, with({"pairs", "c.csv"})),
                          pairs_text(index.pairs(s.r, s.min_dist)));
            }
            // The 9000-point shape and the two-dimensional one take no part in the neighbour
            // queries.
            if (s.dim != 2 && s.n_candidates <= 1100) {
                const std::vector<std::string> k = {"-k", std::to_string(s.k), "--min-dist",
                                                    shortest(s.min_dist), "--nan", "propagate"};
                // Despite its name this is a neighbours query, of the points of c.csv among
                // themselves; cross_args asks for the neighbours of l.csv in c.csv.
                std::vector<std::string> within_args = {"neighbours", "c.csv"};
                within_args.insert(within_args.end(), k.begin(), k.end());
                std::vector<std::string> cross_args = {"neighbours", "c.csv", "l.csv"};
                cross_args.insert(cross_args.end(), k.begin(), k.end());
                // A table can't usefully be wider than the candidate set. None of the shapes above
                // reaches this bound; it matters once a shape asks for more neighbours than it has
                // points.
                const std::size_t width = std::min(s.k, s.n_candidates);
                auto within_table = index.neighbours(width, s.min_dist);
                auto cross_table = index.neighbours(l, s.n_locations, width, s.min_dist);
                EXPECT_EQ(tool_output(folder, within_args),
                          neighbours_text(within_table, s.n_candidates));
                EXPECT_EQ(tool_output(folder, cross_args),
                          neighbours_text(cross_table, s.n_candidates));
            }
            if (non_finite) {
                SCOPED_TRACE("--nan omit");
                // The test removes the NaN points itself and builds a second index from the rest,
                // which is what --nan omit has to match.
                const auto kept_c = quorvane::points_without_nan(c, s.n_candidates, s.dim);
                const auto kept_l = quorvane::points_without_nan(l, s.n_locations, s.dim);
                const quorvane::index kept(kept_c.points, kept_c.size(), s.dim);
                // No --min-dist is given here, and kept.within below is called without one, so
                // both sides use their defaults.
                std::vector<std::string> args = {"within", "c.csv", "l.csv", "--radius",
                                                 shortest(s.r), "--nan", "omit"};
                // The numbers printed must still be those of the points in the files as written,
                // hence the two maps back to the original positions.
                EXPECT_EQ(tool_output(folder, args),
                          within_text(kept.within(kept_l.points, kept_l.size(), s.r),
                                      &kept_l.original, &kept_c.original));
            }
        }
    }
}

// Longitude and latitude: the unit vectors and the great circle as the
// help documents them, bit for bit, and a distance every atlas knows.
TEST(CliIndex, LongitudeAndLatitudeGoAlongTheSphere)
{
    const scratch_folder folder;
    folder.write("cities.csv",
                 "city,lon,lat\nParis,2.3522,48.8566\nLondon,-0.1276,51.5072\n"
                 "Antipode,-177.6478,-48.8566\nPole,0,90\nSouth,120,-90\n");
    // Column-major like the grids: five longitudes first, then the five latitudes in the same
    // order.
    const std::vector<double> lonlat{2.3522, -0.1276, -177.6478, 0,   120,
                                     48.8566, 51.5072, -48.8566,  90, -90};
    const std::size_t n = 5;
    std::vector<double> xyz(3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        // The brackets matter. Multiplying by 180 / pi's inverse as one constant can round
        // differently from multiplying by pi and then dividing, and the outputs are compared to
        // the last digit.
        const double lon = lonlat[i] * (std::numbers::pi / 180.0);
        const double lat = lonlat[i + n] * (std::numbers::pi / 180.0);
        xyz[i] = std::cos(lat) * std::cos(lon);
        xyz[i + n] = std::cos(lat) * std::sin(lon);
        xyz[i + 2 * n] = std::sin(lat);
    }
    const double radius = 6371.0088;
    // Turns the straight-line distance between two unit vectors into the arc between them. A chord
    // of 2 gives 2 * asin(1) = pi, about 20015 km here. Rounding can push the chord of opposite
    // points just above 2, where asin would return NaN, so the argument is capped at 1.
    const auto along = [&](double chord) {
        return radius * (2.0 * std::asin(std::min(1.0, chord / 2.0)));
    };
    const quorvane::matrix chords = quorvane::distance_matrix_within(xyz, n, 3);
    // The header starts with a quoted empty cell above the column of names.
    std::string want = "\"\",Paris,London,Antipode,Pole,South\n";
    const char* names[] = {"Paris", "London", "Antipode", "Pole", "South"};
    for (std::size_t i = 0; i < n; ++i) {
        want += names[i];
        for (std::size_t j = 0; j < n; ++j) add(want, ",", shortest(along(chords(i, j))));
        want += "\n";
    }
    run_result r = run_tool(folder.path(), {"distances", "cities.csv", "--id", "city", "--lonlat"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want);
    EXPECT_NEAR(along(chords(0, 1)), 343.5, 0.1);  // Paris to London, km
    // Antipode lies at Paris's longitude minus 180 and at the negated latitude, so the arc is half
    // the circumference.
    EXPECT_NEAR(along(chords(0, 2)), std::numbers::pi * radius, 1e-6);

    // The same pairs through the index, and on a sphere of radius 1.
    r = run_tool(folder.path(), {"pairs", "cities.csv", "--id", "city", "--lonlat", "--radius",
                                 "400"});
    EXPECT_EQ(r.status, 0) << r.err;
    // London is about 343.5 km from Paris and the only pair within 400 km, and it appears once,
    // not in both directions.
    std::string pair = "i,j,distance\nParis,London,";
    add(pair, shortest(along(chords(0, 1))), "\n");
    EXPECT_EQ(r.out, pair);
    // Slots left empty by the minimum distance stay empty, at +inf.
    r = run_tool(folder.path(), {"neighbours", "cities.csv", "--id", "city", "--lonlat", "-k", "2",
                                 "--min-dist", "19800"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string empty_slots = "location,neighbour_1,neighbour_2,distance_1,distance_2\n";
    // Half the circumference is about 20015 km, so a minimum of 19800 leaves only the two opposite
    // pairs. London is about 19672 km from Antipode, just too near, and both its slots stay empty.
    // With --id an empty slot is an empty name instead of -1.
    add(empty_slots, "Paris,Antipode,,", shortest(along(chords(0, 2))), ",inf\n",
        "London,,,inf,inf\n", "Antipode,Paris,,", shortest(along(chords(2, 0))), ",inf\n",
        "Pole,South,,", shortest(along(chords(3, 4))), ",inf\n", "South,Pole,,",
        shortest(along(chords(4, 3))), ",inf\n");
    EXPECT_EQ(r.out, empty_slots);
    // On a unit sphere opposite points are pi, about 3.1416, apart, while London and Antipode are
    // about 3.088 apart and fall below 3.1. Without --id the points go by number.
    r = run_tool(folder.path(), {"neighbours", "cities.csv", "--columns", "lon,lat", "--lonlat",
                                 "--sphere-radius", "1",
                                 "-k", "1", "--min-dist", "3.1", "--format", "long"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto unit = [&](std::size_t i, std::size_t j) {
        return shortest(2.0 * std::asin(std::min(1.0, chords(i, j) / 2.0)));
    };
    std::string far = "location,rank,neighbour,distance\n";
    // The long format has no line for an empty slot, so location 2, London, is missing.
    add(far, "1,1,3,", unit(0, 2), "\n3,1,1,", unit(2, 0), "\n4,1,5,", unit(3, 4), "\n5,1,4,",
        unit(4, 3), "\n");
    EXPECT_EQ(r.out, far);
}

TEST(CliIndex, BadQueriesGiveAnExactMessage)
{
    // `input` becomes the content of a.csv, and `err` is the whole message without its final
    // newline, which the check below adds.
    struct bad_case {
        std::string input;
        std::vector<std::string> args;
        std::string err;
    };
    // The rows with 0,0 hold a readable point, so the arguments alone must cause the message. The
    // others need their own content, because the message quotes a line, a column and a value from
    // it.
    const bad_case cases[] = {
        {"0,0\n", {"within", "a.csv"}, "quorvane: within: --radius R is required"},
        {"0,0\n", {"pairs", "a.csv", "--radius", "x"}, "quorvane: --radius: 'x' is not a number"},
        {"0,0\n", {"pairs", "a.csv", "a.csv", "--radius", "1"},
         "quorvane: pairs: expected P.csv, got 2 files"},
        {"0,0\n", {"within", "a.csv", "--radius", "1", "-k", "2"},
         "quorvane: within: -k is for neighbours only"},
        {"0,0\n", {"pairs", "a.csv", "--radius", "1", "--format", "wide"},
         "quorvane: pairs: --format is for neighbours only"},
        {"0,0\n", {"neighbours", "a.csv", "-k", "1", "--radius", "1"},
         "quorvane: neighbours: --radius is for within and pairs only"},
        {"0,0\n", {"distances", "a.csv", "--sphere-radius", "1"},
         "quorvane: distances: --sphere-radius is for --lonlat, whose distances lie on a sphere"},
        {"0,0\n", {"distances", "a.csv", "--lonlat", "--sphere-radius", "0"},
         "quorvane: --sphere-radius: '0' is not a radius; give a finite number above 0"},
        {"lon,lat\n0,95\n", {"distances", "a.csv", "--lonlat"},
         "a.csv: line 2, column 2 (\"lat\"): '95' is not a latitude: --lonlat takes degrees from "
         "-90 to 90"},
        {"lon,lat\n-inf,5\n", {"distances", "a.csv", "--lonlat"},
         "a.csv: line 2, column 1 (\"lon\"): '-inf' is not a longitude: --lonlat takes finite "
         "degrees"},
        {"x,y,z\n0,0,0\n", {"within", "a.csv", "--lonlat", "--radius", "1"},
         "a.csv: line 2: --lonlat needs two coordinates, longitude and latitude, these points "
         "have 3; --columns chooses them"},
        {"x,y,z\n0,0,NA\n", {"pairs", "a.csv", "--radius", "1"},
         "a.csv: line 2, column 3 (\"z\"): 'NA' is a missing coordinate; give --nan omit to "
         "leave its point out, or --nan propagate to search with NaN"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.err);
        const scratch_folder folder;
        folder.write("a.csv", c.input);
        const run_result r = run_tool(folder.path(), c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err + "\n");
        // A refused query must leave standard output empty, so that a script reading it never
        // takes a partial table for a result.
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
