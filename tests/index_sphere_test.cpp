// Longitude and latitude through the shared index library against the
// rule written out plainly here, bit for bit (the same C library's sines
// and cosines on both sides), on random and awkward angles; and the
// conversions between chords and great circles at their edges.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "quorvane_index.h"

namespace {

// Each test hands the library small arrays, then checks both the returned status and the doubles
// left in the output. Unit vectors are compared with those that unit_reference computes, and the
// chord tables carry expected values built from asin, sin and the radius. Comparisons that must
// tell NaN or signed zero apart go through bits. The refusal checks depend on outputs filled
// beforehand, so that a stray write shows.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double pi = 3.141592653589793;

// With == a NaN would differ from itself and -0.0 would equal 0.0; comparing the patterns settles
// both.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

void unit_reference(double lon, double lat, double* row)
{
    // One NaN angle spoils the whole row. Without this branch a NaN longitude would still leave a
    // finite sin(phi) in row[2].
    if (std::isnan(lon) || std::isnan(lat)) {
        row[0] = row[1] = row[2] = nan;
        return;
    }
    const double d = 0.017453292519943295;
    const double lambda = lon * d, phi = lat * d;
    // The poles are not special: at latitude 90 the rounded phi gives a cosine near 6.1e-17, not
    // 0, and the library must return that same residue.
    row[0] = std::cos(phi) * std::cos(lambda);
    row[1] = std::cos(phi) * std::sin(lambda);
    row[2] = std::sin(phi);
}

TEST(LonLat, UnitVectorsAreTheRuleBitForBitInEveryLayout)
{
    std::mt19937_64 rng(0x5eed);
    std::uniform_real_distribution<double> lon(-1e4, 1e4), lat(-90.0, 90.0);
    // Rows: longitude, latitude.
    std::vector<double> rows = {0, 90, 123, 90, 0, -90, -180, 0, 180, 0, -0.0, -0.0,
                                1e300, 45, -1e300, -45, 4.9e-324, 4.9e-324, 360, 89.99999999999999,
                                nan, 10, 10, nan, 1e-310, -90};
    for (int i = 0; i < 2000; ++i) {
        rows.push_back(lon(rng));
        rows.push_back(lat(rng));
    }
    // The 13 awkward rows and 2000 random ones make n = 2013.
    const auto n = static_cast<std::int64_t>(rows.size() / 2);
    std::vector<double> want(3 * static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) unit_reference(rows[2 * i], rows[2 * i + 1], &want[3 * i]);

    std::vector<double> columns(rows.size());
    for (std::int64_t i = 0; i < n; ++i) {
        columns[i] = rows[2 * i];
        columns[i + n] = rows[2 * i + 1];
    }
    // The last two fields are the steps from point to point and from longitude to latitude. Point
    // 2 is read at rows[4] and rows[5], or at columns[2] and columns[2 + n].
    const quorvane_points layouts[] = {{rows.data(), n, 2, 1}, {columns.data(), n, 1, n}};
    for (const quorvane_points& points : layouts) {
        // A fresh buffer for each layout keeps the first layout's results from passing for the
        // second's.
        std::vector<double> out(want.size(), -1.0);
        ASSERT_EQ(quorvane_lonlat_to_unit(&points, out.data()), QUORVANE_OK);
        for (std::size_t e = 0; e < out.size(); ++e) {
            ASSERT_EQ(bits(out[e]), bits(want[e])) << "row " << e / 3 << ", coordinate " << e % 3;
        }
    }
}

TEST(LonLat, RefusedAnglesWriteNothing)
{
    // The first latitude is the next double above 90. The last pair shows that a NaN longitude,
    // accepted beside a valid latitude, does not excuse an infinite one.
    const double refused[][2] = {{0, 90.00000000000001}, {0, -91}, {inf, 0}, {-inf, 0}, {0, inf},
                                 {nan, inf}};
    for (const auto& angle : refused) {
        // The valid row comes first, so a conversion that checked and wrote row by row would
        // already have overwritten out[0] to out[2] before refusing.
        const double rows[] = {1, 2, angle[0], angle[1]};
        const quorvane_points points{rows, 2, 2, 1};
        std::vector<double> out(6, 7.0);
        EXPECT_EQ(quorvane_lonlat_to_unit(&points, out.data()), QUORVANE_ERROR_ARGUMENT)
            << angle[0] << ", " << angle[1];
        EXPECT_EQ(out, std::vector<double>(6, 7.0));
    }
    const double one[] = {0, 0};
    // Each call below has a single fault, so its refusal can be put down to that fault.
    const quorvane_points negative{one, -1, 2, 1}, no_coords{nullptr, 1, 2, 1};
    double out[3];
    EXPECT_EQ(quorvane_lonlat_to_unit(nullptr, out), QUORVANE_ERROR_ARGUMENT);
    EXPECT_EQ(quorvane_lonlat_to_unit(&negative, out), QUORVANE_ERROR_ARGUMENT);
    EXPECT_EQ(quorvane_lonlat_to_unit(&no_coords, out), QUORVANE_ERROR_ARGUMENT);
    const quorvane_points points{one, 1, 2, 1}, empty{nullptr, 0, 0, 0};
    EXPECT_EQ(quorvane_lonlat_to_unit(&points, nullptr), QUORVANE_ERROR_ARGUMENT);
    // With a count of zero, null pointers and zero steps are accepted.
    EXPECT_EQ(quorvane_lonlat_to_unit(&empty, nullptr), QUORVANE_OK);
}

TEST(LonLat, ChordsAndGreatCirclesAtTheirEdges)
{
    const double r = 6371.0088;
    struct edge {
        // Chords are on the unit sphere, so 2 is the longest; great circles are in the units of r.
        // The input is the first field in to_great_circle and the second in to_chord.
        double chord, great_circle;
    };
    // chord -> great circle.
    const edge to_great_circle[] = {
        {0.0, 0.0},
        {-0.0, -0.0},
        {1.0, r * (2.0 * std::asin(0.5))},
        {2.0, r * pi},
        {std::nextafter(2.0, 3.0), r * pi},  // two antipodes, rounded past 2
        {inf, inf},                          // an empty neighbour slot
        {nan, nan},
        {-1.0, nan},
        {-inf, nan},
    };
    // great circle -> chord.
    const edge to_chord[] = {
        {0.0, 0.0},
        {2.0 * std::sin((100.0 / r) * 0.5), 100.0},
        {2.0 * std::sin((std::nextafter(pi * r, 0.0) / r) * 0.5), std::nextafter(pi * r, 0.0)},
        {inf, pi * r},  // half the circumference: every chord is nearer
        {inf, 1e300},
        {inf, inf},
        {-2.0 * std::sin((100.0 / r) * 0.5), -100.0},
        {-inf, -pi * r},
        {nan, nan},
    };
    for (const edge& e : to_great_circle) {
        double out = 0.0;
        // A negative or NaN chord still returns OK; only the output value marks it.
        ASSERT_EQ(quorvane_chord_to_great_circle(&e.chord, 1, r, &out), QUORVANE_OK);
        EXPECT_EQ(bits(out), bits(e.great_circle)) << "chord " << e.chord;
    }
    // Unlike negative chords, negative distances convert with their sign kept. The finite range
    // ends just below pi * r, where the chord becomes infinite.
    for (const edge& e : to_chord) {
        double out = 0.0;
        ASSERT_EQ(quorvane_great_circle_to_chord(&e.great_circle, 1, r, &out), QUORVANE_OK);
        EXPECT_EQ(bits(out), bits(e.chord)) << "great circle " << e.great_circle;
    }
    // In place, over an array.
    std::vector<double> values = {0.5, 1.5, inf};
    ASSERT_EQ(quorvane_chord_to_great_circle(values.data(), 3, 1.0, values.data()), QUORVANE_OK);
    EXPECT_EQ(values, (std::vector<double>{2.0 * std::asin(0.25), 2.0 * std::asin(0.75), inf}));
    // Only the infinity is checked after the round trip, as rounding in asin and then sin may
    // leave the other two slightly off 0.5 and 1.5.
    ASSERT_EQ(quorvane_great_circle_to_chord(values.data(), 3, 1.0, values.data()), QUORVANE_OK);
    EXPECT_EQ(values[2], inf);

    double one = 1.0, out = 0.0;
    // NaN fails every ordered comparison, so a test for radius <= 0 alone would let it through.
    for (const double radius : {0.0, -1.0, inf, nan}) {
        EXPECT_EQ(quorvane_chord_to_great_circle(&one, 1, radius, &out), QUORVANE_ERROR_ARGUMENT);
        EXPECT_EQ(quorvane_great_circle_to_chord(&one, 1, radius, &out), QUORVANE_ERROR_ARGUMENT);
    }
    EXPECT_EQ(quorvane_chord_to_great_circle(nullptr, 1, 1.0, &out), QUORVANE_ERROR_ARGUMENT);
    EXPECT_EQ(quorvane_great_circle_to_chord(&one, 1, 1.0, nullptr), QUORVANE_ERROR_ARGUMENT);
    EXPECT_EQ(quorvane_great_circle_to_chord(&one, -1, 1.0, &out), QUORVANE_ERROR_ARGUMENT);
    EXPECT_EQ(quorvane_chord_to_great_circle(nullptr, 0, 1.0, nullptr), QUORVANE_OK);
}

} // namespace
