/*
 * Draws reproducible planar point sets from a seeded source, works out the tables a neighbour
 * search must give for them, and reports where actual tables differ. A scene is drawn first and
 * then passed to the case builder, so that candidates and locations share centres, step and
 * offset. Each draw advances the one source, so adding, dropping or reordering a draw changes the
 * points that follow it for the same seed. The allocation functions at the end are separate and
 * share one global record, which is reset before a run.
 */
#include "neighbour_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "reference_distance.h"
#include "reference_neighbours.h"

namespace quorvane::testing {

std::string describe(const NeighbourCase& c)
{
    return "nC=" + std::to_string(c.nc) + " nL=" + std::to_string(c.nl) +
           " k=" + std::to_string(c.k) + " minDist=" + describe_double(c.min_dist) +
           " crossSet=" + std::to_string(c.cross_set) + " offset=" + std::to_string(c.offset) +
           " values=" + c.values;
}

// One row per location and k columns. The product is widened before multiplying: 70000 locations
// with k = 40000 need 2.8e9 entries, more than a 32-bit int holds.
std::size_t id_count(const NeighbourCase& c)
{
    if (c.nl <= 0 || c.k <= 0) return 0;
    return static_cast<std::size_t>(std::ptrdiff_t{c.nl} * c.k);
}

// One column fewer than the id table, so nl = 3 and k = 4 give 12 ids but 9 distances, and k = 1
// gives ids and no distances.
std::size_t dist_count(const NeighbourCase& c)
{
    if (c.nl <= 0 || c.k <= 1) return 0;
    return static_cast<std::size_t>(std::ptrdiff_t{c.nl} * (c.k - 1));
}

NeighbourTables reference_tables(const NeighbourCase& c)
{
    NeighbourTables want;
    // An entry the reference leaves alone keeps this fill value and so becomes part of what is
    // expected.
    want.ids.assign(id_count(c), unwritten);
    want.dists.assign(dist_count(c), unwritten);
    reference_neighbours(want.ids.data(), want.dists.data(), c.candidates.data(),
                         c.locations.data(), c.nc, c.nl, c.min_dist, c.k, c.cross_set != 0);
    // The comparison is on bits, so a NaN with another sign or payload would count as a difference
    // without this step.
    for (double& d : want.dists)
        if (std::isnan(d)) d = canonical_nan;
    return want;
}

::testing::AssertionResult same_tables(const NeighbourCase& c, const double* ids,
                                       const double* dists, const NeighbourTables& want)
{
    constexpr int shown = 5;
    int wrong = 0;
    std::string report;
    const std::ptrdiff_t nl = c.nl;
    // Tables are stored column by column: with nl = 3, entry 7 is row 1, column 2. With no
    // locations the expected table is empty, so the divisions by nl are not reached.
    auto compare = [&](const char* table, const double* got, const std::vector<double>& expected) {
        for (std::size_t e = 0; e < expected.size(); ++e) {
            // Comparing bits lets a NaN match itself and tells 0.0 from -0.0, neither of which ==
            // would do.
            if (bits_of(got[e]) == bits_of(expected[e])) continue;
            const auto at = static_cast<std::ptrdiff_t>(e);
            // Every difference is counted, but only the first five, over both tables together, are
            // spelled out.
            if (wrong++ < shown)
                report += std::string("\n  ") + table + " (row " + std::to_string(at % nl) +
                          ", column " + std::to_string(at / nl) + "): got " +
                          describe_double(got[e]) + ", want " + describe_double(expected[e]);
        }
    };
    compare("ids", ids, want.ids);
    compare("dists", dists, want.dists);
    if (wrong == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " table entries differ from the reference ("
                                         << describe(c) << "):" << report;
}

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

const char* shape_name(shape k)
{
    switch (k) {
    case shape::lattice: return "lattice";
    case shape::duplicate: return "duplicates";
    case shape::line: return "lines";
    case shape::circle: return "circles";
    case shape::cluster: return "clusters";
    case shape::outlier: return "outliers";
    case shape::offset: return "offset";
    case shape::subnormal: return "subnormal";
    case shape::log_uniform: return "log-uniform";
    }
    return "?";
}

// One point of shape k; `index` is its place in its set, `xy` the set so
// far (n points, all x then all y).
// Any magnitude of either sign. One draw a statement: the operands of one
// expression are drawn in whichever order the compiler picks.
double log_uniform(CaseSource& s)
{
    const double sign = s.sign();
    const int exponent = static_cast<int>(s.between(-1074, 1023));
    return sign * std::ldexp(1.0 + s.unit(), exponent);
}

// Writes entry `index` of both halves of `xy`. Points must be made in increasing index, because a
// duplicate reads an earlier entry.
void scene_point(CaseSource& s, const Scene& scene, shape k, std::vector<double>& xy,
                 std::ptrdiff_t n, std::ptrdiff_t index)
{
    double& x = xy[index];
    double& y = xy[index + n];
    // Drawn for every shape, including those that ignore the centre. The list of centres must not
    // be empty, since its size is the bound of the draw.
    const std::ptrdiff_t c = s.below(static_cast<std::ptrdiff_t>(scene.centre_x.size()));
    const double cx = scene.centre_x[c], cy = scene.centre_y[c];
    switch (k) {
    case shape::lattice:
        x = scene.offset + scene.step * static_cast<double>(s.between(-6, 6));
        y = scene.offset + scene.step * static_cast<double>(s.between(-6, 6));
        return;
    case shape::duplicate:
        // The first point has nothing to copy, and a draw below 0 would divide by zero, so it
        // takes the centre. A copied point may already hold a NaN or infinity.
        if (index > 0) {
            const std::ptrdiff_t from = s.below(index);
            x = xy[from];
            y = xy[from + n];
        } else {
            x = cx;
            y = cy;
        }
        return;
    case shape::line: {
        const double t = scene.step * static_cast<double>(s.between(-40, 40));
        // 0 keeps y fixed (horizontal), 1 keeps x fixed (vertical), and 2 moves both by t
        // (diagonal).
        const std::ptrdiff_t way = s.below(3);
        x = way == 1 ? cx : cx + t;
        y = way == 0 ? cy : cy + t;
        return;
    }
    case shape::circle: {
        // Some at the centre itself, where many sums of squares straddle
        // the one rounded distance of the circle.
        const std::ptrdiff_t axis = s.below(7);
        // Draws 0 to 3 are the four axis points, 4 and 5 a random angle, and 6 the centre. The
        // axis points avoid cos and sin, whose rounding would move them slightly off the axis.
        const double r = axis == 6 ? 0.0 : scene.radius;
        if (axis < 4 || axis == 6) {
            x = cx + (axis == 0 ? r : axis == 1 ? -r : 0.0);
            y = cy + (axis == 2 ? r : axis == 3 ? -r : 0.0);
            return;
        }
        const double t = s.unit() * 6.283185307179586;
        x = cx + r * std::cos(t);
        y = cy + r * std::sin(t);
        return;
    }
    case shape::cluster:
        // Beside an offset of 1e15, where neighbouring doubles are 0.125 apart, this spread rounds
        // away and the points coincide with their centre.
        x = cx + 1e-9 * s.signed_unit();
        y = cy + 1e-9 * s.signed_unit();
        return;
    case shape::outlier: {
        // The square of 1e150 is still finite, while those of 1.4e154 and 1e300 overflow to
        // infinity, so both sides of that limit occur.
        static constexpr double far[] = {1e6, 1e100, 1e150, 1.4e154, 1e300};
        const double x_sign = s.sign();
        x = x_sign * far[s.below(5)];
        if (s.one_in(2)) {
            y = cy;
        } else {
            const double y_sign = s.sign();
            y = y_sign * far[s.below(5)];
        }
        return;
    }
    case shape::offset:
        x = scene.offset + 0x1p-20 * static_cast<double>(s.between(-8, 8));
        y = scene.offset + 0x1p-20 * static_cast<double>(s.between(-8, 8));
        return;
    case shape::subnormal: {
        constexpr double tiny = std::numeric_limits<double>::denorm_min();
        // Placed round zero whatever the scene's offset. Differences this small underflow to zero
        // when squared.
        x = tiny * static_cast<double>(s.between(-50, 50));
        y = tiny * static_cast<double>(s.between(-50, 50));
        return;
    }
    case shape::log_uniform:
        x = log_uniform(s);
        y = log_uniform(s);
        return;
    }
}

}  // namespace

Scene make_scene(CaseSource& s)
{
    Scene scene;
    static constexpr double offsets[] = {0.0, 0.0, 0x1p40, 1e15, -3e300};
    static constexpr double steps[] = {1.0, 0.5, 0.1, 3.0, 0x1p-30};
    scene.offset = offsets[s.below(5)];
    scene.step = steps[s.below(5)];
    const int radius_exponent = static_cast<int>(s.between(-4, 6));
    // A multiple of an eighth scaled by a power of two, hence exact: a draw of 4 with exponent 1
    // gives 1.5 * 2 = 3.
    scene.radius = std::ldexp(1.0 + static_cast<double>(s.below(8)) / 8.0, radius_exponent);
    const std::ptrdiff_t centres = s.between(1, 4);
    for (std::ptrdiff_t i = 0; i < centres; ++i) {
        scene.centre_x.push_back(scene.offset + scene.step * static_cast<double>(s.between(-20, 20)));
        scene.centre_y.push_back(scene.offset + scene.step * static_cast<double>(s.between(-20, 20)));
    }
    const std::ptrdiff_t mixed = s.between(1, 4);
    // Drawn with repetition, so a shape listed twice is picked twice as often by scene_points.
    for (std::ptrdiff_t i = 0; i < mixed; ++i)
        scene.shapes.push_back(static_cast<shape>(s.below(shape_count)));
    static constexpr std::ptrdiff_t non_finite[] = {0, 0, 40, 8, 3};
    scene.non_finite_one_in = non_finite[s.below(5)];
    for (const shape k : scene.shapes) scene.name += std::string(shape_name(k)) + "+";
    scene.name += "offset " + describe_double(scene.offset) + ", non-finite " +
                  (scene.non_finite_one_in > 0 ? "1 in " + std::to_string(scene.non_finite_one_in)
                                               : std::string("none"));
    return scene;
}

std::vector<double> scene_points(CaseSource& s, const Scene& scene, std::ptrdiff_t n)
{
    // A zero or negative n gives an empty vector, and the loop below does not run.
    std::vector<double> xy(static_cast<std::size_t>(2 * (n > 0 ? n : 0)));
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const shape k = scene.shapes[s.below(static_cast<std::ptrdiff_t>(scene.shapes.size()))];
        scene_point(s, scene, k, xy, n, i);
        // Applied after the point is made, so it overrides any shape, and later duplicates can
        // copy the special value.
        if (scene.non_finite_one_in > 0 && s.one_in(scene.non_finite_one_in)) {
            static constexpr double specials[] = {nan, -nan, inf, -inf};
            const double v = specials[s.below(4)];
            const std::ptrdiff_t which = s.below(3);  // x, y or both
            if (which != 1) xy[i] = v;
            // When both coordinates are replaced, y takes the opposite sign half the time, which
            // gives pairs such as (inf, -inf).
            if (which != 0) xy[i + n] = which == 2 && s.one_in(2) ? -v : v;
        }
    }
    return xy;
}

// Runs the reference on a one-by-one problem, so the result carries the reference's own rounding.
// Within one set, b indexes the candidates.
double case_distance(const NeighbourCase& c, std::ptrdiff_t a, std::ptrdiff_t b)
{
    const bool cross = c.cross_set != 0;
    const double* other = cross ? c.locations.data() : c.candidates.data();
    const std::ptrdiff_t n_other = cross ? c.nl : c.nc;
    const double cand[2] = {c.candidates[a], c.candidates[a + c.nc]};
    const double loc[2] = {other[b], other[b + n_other]};
    double d;
    reference_cross_2d(&d, cand, loc, 1, 1);
    return d;
}

NeighbourCase scene_case(CaseSource& s, const Scene& scene, std::int32_t nc, std::int32_t nl,
                         bool cross)
{
    NeighbourCase c;
    c.nc = nc;
    c.nl = nl;
    // Callers test this flag against zero, so negative values, the smallest int included, must
    // also mean two sets.
    c.cross_set = !cross ? 0 : s.one_in(4) ? -7 : s.one_in(8) ? std::numeric_limits<std::int32_t>::min() : 1;
    c.offset = static_cast<std::size_t>(s.below(2));
    c.candidates = scene_points(s, scene, nc);
    if (cross) {
        c.locations = scene_points(s, scene, nl);
        // About a quarter of the locations are moved exactly onto a candidate. The nc > 0 test
        // keeps the draw's bound at least 1.
        for (std::ptrdiff_t j = 0; j < nl && nc > 0; ++j) {
            if (!s.one_in(4)) continue;
            const std::ptrdiff_t i = s.below(nc);
            c.locations[j] = c.candidates[i];
            c.locations[j + nl] = c.candidates[i + nc];
        }
    }
    c.values = scene.name;
    const std::ptrdiff_t n_loc = cross ? nl : nc;
    const std::ptrdiff_t roll = s.below(12);
    // With points on both sides, rolls 0 to 4 pick the matching entry. With an empty side there is
    // no distance to sample, so every roll lands here and wraps: roll 7 gives entry 2, -1.0.
    if (roll < 5 || nc <= 0 || n_loc <= 0) {
        static constexpr double open[] = {0.0, -0.0, -1.0, nan, inf};
        c.min_dist = open[roll % 5];
        return c;
    }
    if (roll < 10) {
        // A distance that occurs, or one step beside it.
        const std::ptrdiff_t location = s.below(n_loc);
        const double d = case_distance(c, s.below(nc), location);
        // Rolls 5 to 7 use the distance itself, where a strict and a non-strict comparison part
        // ways; 8 is the next double up and 9 the next one towards zero.
        c.min_dist = roll == 8 ? std::nextafter(d, inf) : roll == 9 ? std::nextafter(d, 0.0) : d;
        return c;
    }
    // Mid-range: the median of a few finite distances that occur.
    std::vector<double> sample;
    for (int t = 0; t < 15; ++t) {
        const std::ptrdiff_t location = s.below(n_loc);
        const double d = case_distance(c, s.below(nc), location);
        // A NaN would break the ordering that std::sort relies on, so only finite distances are
        // kept.
        if (std::isfinite(d)) sample.push_back(d);
    }
    std::sort(sample.begin(), sample.end());
    // With all 15 kept this is entry 7, the middle one; an even count takes the upper of the two
    // middle values. If none was finite, 1.0 stands in.
    c.min_dist = sample.empty() ? 1.0 : sample[sample.size() / 2];
    return c;
}

namespace {

AllocationBooks books;

}  // namespace

// Frees blocks still live from the previous run before forgetting them, so no pointer from that
// run may be used afterwards. The returned reference is to the same global object each time.
AllocationBooks& reset_allocation_books(std::ptrdiff_t fail_at, bool fail_after)
{
    for (void* block : books.live) std::free(block);
    books = AllocationBooks{};
    books.fail_at = fail_at;
    books.fail_after = fail_after;
    return books;
}

const AllocationBooks& allocation_books() { return books; }

void* booked_allocate(std::size_t bytes)
{
    // Counted and sized before the failure test, so refused requests are on record too. With
    // fail_at = 2 the first request is granted and the second gets null; the third is granted only
    // if fail_after is false.
    ++books.requests;
    books.sizes.push_back(bytes);
    if (books.fails(books.requests)) return nullptr;
    void* block = std::malloc(bytes);
    if (block != nullptr) books.live.push_back(block);
    return block;
}

void booked_release(void* block)
{
    const auto at = std::find(books.live.begin(), books.live.end(), block);
    // A block not on the live list is counted and not freed. That covers a null pointer, and a
    // second release of a block whose address has not been granted again.
    if (at == books.live.end()) {
        ++books.foreign_releases;
        return;
    }
    books.live.erase(at);
    std::free(block);
}

}  // namespace quorvane::testing
