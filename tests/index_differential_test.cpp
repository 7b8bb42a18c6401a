// The index's queries against the plain references (the whole distance
// matrix, then the defining rule) bit for bit, on random and adversarial
// sets in 1, 2, 3 and 7 dimensions, across and within one set, for several
// thread counts and chunk sizes; the 2-D neighbours against getNeighbours_2d.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "index_core.h"
#include "quorvane.h"
#include "reference_index.h"

namespace {

using namespace quorvane::testing;
namespace qi = quorvane::index_detail;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Each kind stresses something different: distances that are mostly distinct, ties and copies, a
// single repeated point, NaN and infinities, and magnitudes whose squares leave the range of
// double.
enum class values { uniform, grid, one_site, non_finite, huge_and_tiny };

const char* name_of(values v)
{
    switch (v) {
    case values::uniform: return "uniform";
    case values::grid: return "grid";
    case values::one_site: return "one site";
    case values::non_finite: return "non-finite";
    case values::huge_and_tiny: return "huge and tiny";
    }
    return "?";
}

// n points of dim coordinates, column-major.
std::vector<double> make_points(std::mt19937_64& rng, values kind, std::ptrdiff_t n,
                                std::ptrdiff_t dim)
{
    // The engine's sequence is fixed by the standard but this distribution's is not, so a seed
    // gives the same points again with the same standard library, not necessarily with another.
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> p(static_cast<std::size_t>(n * dim));
    for (std::ptrdiff_t i = 0; i < n; ++i)
        for (std::ptrdiff_t c = 0; c < dim; ++c) {
            double& v = p[static_cast<std::size_t>(i + c * n)];
            switch (kind) {
            case values::uniform: v = unit(rng); break;
            // Few values: copies of points and many equal distances.
            case values::grid: v = std::floor(unit(rng) * 3.0); break;
            // Every point is the same one, (0.25, 0.5, 0.75, ...), so all distances within the set
            // are 0 and the point numbers alone decide the order.
            case values::one_site: v = 0.25 * static_cast<double>(c + 1); break;
            case values::non_finite: {
                const double u = unit(rng);
                // One draw picks the class: 4% NaN, 4% +inf, 3% -inf, and the rest small integers
                // 0 to 3. The chance is per coordinate, so in 7 dimensions about 56% of the points
                // (1 - 0.89^7) have at least one that is not finite.
                v = u < 0.04 ? nan : u < 0.08 ? inf : u < 0.11 ? -inf : std::floor(unit(rng) * 4.0);
                break;
            }
            case values::huge_and_tiny: {
                const double u = unit(rng);
                // Gives 0, 1e-300, 2e-300, 1e300 or 2e300. The square of 1e300 overflows and that
                // of 1e-300 underflows to 0, so a plain sum of squares cannot give these
                // distances.
                v = (u < 0.5 ? 1e300 : 1e-300) * std::floor(unit(rng) * 3.0);
                break;
            }
            }
        }
    return p;
}

// One data set together with its reference matrix. The matrix is computed when the case is made,
// and the checks derive their expected rows from it for whatever k, r and min_dist they try.
struct Case {
    std::string label;
    std::ptrdiff_t dim = 2;
    std::ptrdiff_t n = 0;
    std::vector<double> points;
    bool cross = false;
    std::ptrdiff_t nl = 0;
    std::vector<double> locations;
    std::vector<double> matrix;  // reference distances

    // A query has one row for each location, or one for each point when the set is queried against
    // itself; output buffers are sized by this.
    std::ptrdiff_t rows() const { return cross ? nl : n; }
};

// The cases: every kind of values, dimension and size, within and across;
// the locations across sets include copies of some points.
std::vector<Case> make_cases()
{
    // One generator runs through all the cases in order, so adding, removing or moving a case
    // changes the random values of those after it.
    std::mt19937_64 rng(0x1d3c0de);
    std::vector<Case> cases;
    // 5 kinds, 4 dimensions, 5 sizes and 2 modes make 200 cases. Size 0 covers the empty index,
    // and n = 1 a point without any other.
    for (const values kind : {values::uniform, values::grid, values::one_site, values::non_finite,
                              values::huge_and_tiny})
        for (const std::ptrdiff_t dim : {1, 2, 3, 7})
            for (const std::ptrdiff_t n : {0, 1, 6, 45, 200})
                for (const bool cross : {false, true}) {
                    Case c;
                    c.dim = dim;
                    c.n = n;
                    c.cross = cross;
                    c.points = make_points(rng, kind, n, dim);
                    if (cross) {
                        c.nl = 29;
                        // Locations of the one-site kind would all lie on the site itself, so they
                        // are taken from the grid kind to give distances other than 0.
                        c.locations = make_points(rng, kind == values::one_site ? values::grid : kind,
                                                  c.nl, dim);
                        // Every third location becomes a copy of point i * 7 % n: with n = 45,
                        // location 9 copies point 63 % 45 = 18. The test i < n also keeps the
                        // remainder from dividing by zero when there are no points.
                        for (std::ptrdiff_t i = 0; i < c.nl && i < n; i += 3)
                            for (std::ptrdiff_t d = 0; d < dim; ++d)
                                c.locations[static_cast<std::size_t>(i + d * c.nl)] =
                                    c.points[static_cast<std::size_t>(i * 7 % n + d * n)];
                    }
                    c.label = std::string(name_of(kind)) + " d=" + std::to_string(dim) +
                              " n=" + std::to_string(n) + (cross ? " across" : " within");
                    // A null location pointer asks the reference for the distances within the set;
                    // nl is then 0.
                    c.matrix = reference_index_distances(c.points.data(), n,
                                                         cross ? c.locations.data() : nullptr,
                                                         c.nl, dim);
                    cases.push_back(std::move(c));
                }
    return cases;
}

const std::vector<Case>& all_cases()
{
    // Built on first use and then shared, so the matrices are computed once for all the tests and
    // thread counts in the process. The cases are const because later tests rely on them
    // unchanged.
    static const std::vector<Case> cases = make_cases();
    return cases;
}

// A distance that occurs in the case, for ties at exactly r or min_dist.
double some_distance(const Case& c, std::ptrdiff_t pick)
{
    // Starts at a place that depends on pick and wraps round: with 36 entries and pick 4 it begins
    // at 31676 % 36 = 32. An empty matrix never enters the loop, so the remainder is not taken by
    // zero.
    for (std::size_t i = 0; i < c.matrix.size(); ++i) {
        const double d = c.matrix[(i + static_cast<std::size_t>(pick) * 7919) % c.matrix.size()];
        // NaN fails both comparisons, so it is passed over along with zeros and infinities.
        if (d > 0.0 && d < inf) return d;
    }
    // Reached when no distance is positive and finite, as for an empty set or one where all points
    // coincide; callers still get a usable radius.
    return 1.0;
}

// The set as the index reads it: column-major, or row-major when asked.
quorvane_points view(const std::vector<double>& p, std::ptrdiff_t n, std::ptrdiff_t dim,
                     std::vector<double>& row_major, bool by_rows)
{
    // The last two fields are the steps from point to point and from coordinate to coordinate: 1
    // and n by columns, dim and 1 by rows.
    if (!by_rows) return {p.data(), n, 1, n};
    // The returned view points into row_major, so the caller must keep that vector alive and
    // unresized for as long as the view is used.
    row_major.assign(p.size(), 0.0);
    for (std::ptrdiff_t i = 0; i < n; ++i)
        for (std::ptrdiff_t c = 0; c < dim; ++c)
            row_major[static_cast<std::size_t>(i * dim + c)] = p[static_cast<std::size_t>(i + c * n)];
    return {row_major.data(), n, dim, 1};
}

// Frees the index when the scope ends, which also covers the early return that a failing ASSERT
// makes.
struct Built {
    quorvane_index* index = nullptr;
    ~Built() { qi::free_index(index); }
};

bool same_bits(const double* a, const double* b, std::size_t count)
{
    // An empty vector may have a null data(), which memcmp must not be given even for a count of
    // 0.
    return count == 0 || std::memcmp(a, b, count * sizeof(double)) == 0;
}

// Entries are compared by their bytes. For doubles this tells +0.0 from -0.0 and lets a NaN equal
// one with the same payload, neither of which == would do.
template <class T>
::testing::AssertionResult same_entries(const std::vector<T>& got, const std::vector<T>& want,
                                        const char* what)
{
    // The sizes are checked first because the loop below indexes both vectors by got's length.
    if (got.size() != want.size())
        return ::testing::AssertionFailure()
               << what << ": " << got.size() << " entries, want " << want.size();
    for (std::size_t i = 0; i < got.size(); ++i)
        if (std::memcmp(&got[i], &want[i], sizeof(T)) != 0)
            return ::testing::AssertionFailure()
                   << what << " differ first at entry " << i << ": " << got[i] << ", want " << want[i];
    return ::testing::AssertionSuccess();
}

// The remaining options keep their defaults; a test that needs a counter or a smaller budget sets
// it on the returned value.
qi::query_options options_for(int threads, std::int64_t chunk)
{
    qi::query_options o;
    o.threads = threads;
    o.chunk = chunk;
    o.mem = qi::system_memory();
    return o;
}

// The parameter is the number of threads used for the build and for the queries.
class IndexDifferential : public ::testing::TestWithParam<int> {};

// The k nearest of every row of a case, each slot's number and distance
// bits against the reference's; the outputs start as values no row holds.
::testing::AssertionResult same_neighbours(const quorvane_index& index, const Case& c,
                                           const quorvane_points* locations, std::ptrdiff_t k,
                                           double min_dist, const qi::query_options& options)
{
    const std::ptrdiff_t rows = c.rows();
    // Slots are stored row after row, slot p of row i at i * k + p, in both outputs. The -7 fill
    // makes a slot that the query failed to write show up as a difference.
    std::vector<std::int64_t> ids(static_cast<std::size_t>(rows * k), -7), want_ids(ids.size());
    std::vector<double> dists(ids.size(), -7.0), want_dists(ids.size());
    const std::int32_t status = qi::neighbours(index, locations, k, min_dist, ids.data(), dists.data(), options);
    if (status != QUORVANE_OK) return ::testing::AssertionFailure() << "status " << status;
    reference_index_neighbours(c.matrix, c.n, rows, k, min_dist, want_ids.data(), want_dists.data());
    const ::testing::AssertionResult numbers = same_entries(ids, want_ids, "neighbour numbers");
    // Distances are compared once the numbers agree, so a wrong neighbour is reported as such and
    // not as a wrong distance.
    return numbers ? same_entries(dists, want_dists, "neighbour distances") : numbers;
}

// Every pair of a case within r at min_dist or more: the counts' running
// sums, then each pair's numbers and distance bits against the reference's.
::testing::AssertionResult same_pairs(const quorvane_index& index, const Case& c, double r,
                                      double min_dist, const qi::query_options& options)
{
    // Pairs take two passes, as a caller would make them: count for each point, turn the counts
    // into offsets, then fill arrays of the total size.
    const reference_rows want = reference_index_pairs(c.matrix, c.n, r, min_dist);
    std::vector<std::int64_t> counts(static_cast<std::size_t>(c.n), -1);
    std::int32_t status = qi::count_pairs(index, r, min_dist, counts.data(), options);
    if (status != QUORVANE_OK) return ::testing::AssertionFailure() << "count status " << status;
    std::vector<std::int64_t> offsets{0};
    // Counts 2, 0, 3 become offsets 0, 2, 2, 5: row i owns the entries from offsets[i] up to
    // offsets[i + 1], and the last offset is the total.
    for (const std::int64_t count : counts) offsets.push_back(offsets.back() + count);
    ::testing::AssertionResult same = same_entries(offsets, want.offsets, "pair offsets");
    // This return must stay ahead of the fill. The arrays below are sized from the reference, and
    // offsets that ran past its total would make the query write beyond their end.
    if (!same) return same;
    std::vector<std::int64_t> first(want.first.size(), -7), second(first.size(), -7);
    std::vector<double> dists(first.size(), -7.0);
    status = qi::pairs(index, r, min_dist, offsets.data(), first.data(), second.data(), dists.data(),
                       options);
    if (status != QUORVANE_OK) return ::testing::AssertionFailure() << "pairs status " << status;
    if (!(same = same_entries(first, want.first, "pair firsts"))) return same;
    if (!(same = same_entries(second, want.second, "pair seconds"))) return same;
    return same_entries(dists, want.distances, "pair distances");
}

// Every query kind on every case, the threads and chunk sizes varying.
TEST_P(IndexDifferential, EveryQueryMatchesTheReference)
{
    const int threads = GetParam();
    std::ptrdiff_t case_number = 0;
    for (const Case& c : all_cases()) {
        SCOPED_TRACE(c.label);
        // Each thread count on a third of the cases, a different third
        // each, all of them on one thread: rows do not depend on the
        // threads, and each call starts its threads anew.
        if (threads > 1 && (case_number + threads) % 3 != 0) {
            // The number advances for skipped cases too, because the layout and chunk size of a
            // case are derived from it.
            ++case_number;
            continue;
        }
        // With several threads the chunk size cycles through 1 to 9, so case 13 uses 1 + 13 % 9 =
        // 5. Uneven and very small chunks shift where the rows are split between threads.
        const std::int64_t chunk = threads == 1 ? 0 : 1 + case_number % 9;
        const qi::query_options options = options_for(threads, chunk);
        std::vector<double> by_rows, locations_by_rows;
        // Odd-numbered cases hand the points over by rows and even ones by columns, so both
        // layouts go through the build.
        const quorvane_points points = view(c.points, c.n, c.dim, by_rows, case_number % 2 == 1);
        Built built;
        ASSERT_EQ(qi::build_index(&built.index, &points, static_cast<std::int32_t>(c.dim), threads,
                                  qi::system_memory()),
                  QUORVANE_OK);
        // The copy is the index's own: what the caller's array holds after
        // the build changes nothing.
        std::fill(by_rows.begin(), by_rows.end(), 0.5);
        std::vector<double> copied(c.points.size());
        // The copy comes out by rows in the caller's original point order, whatever layout was
        // built from, so it is compared with a row-major view of the case.
        qi::copy_points(built.index, copied.data());
        std::vector<double> row_major_points;
        const quorvane_points original = view(c.points, c.n, c.dim, row_major_points, true);
        EXPECT_TRUE(same_bits(copied.data(), original.coords, copied.size()));

        // The locations choose their layout by a different rule from the points, so the two can
        // differ within one query. Their buffer is declared outside because the view points into
        // it.
        const quorvane_points loc = c.cross ? view(c.locations, c.nl, c.dim, locations_by_rows,
                                                   case_number % 3 == 0)
                                            : quorvane_points{};
        const quorvane_points* locations = c.cross ? &loc : nullptr;
        const std::ptrdiff_t rows = c.rows();

        // k = n + 3 asks for more neighbours than there are points, so every row must end in empty
        // slots; for n = 0 all three values of k do.
        for (const std::ptrdiff_t k : {std::ptrdiff_t{1}, std::ptrdiff_t{4}, c.n + 3})
            for (const double min_dist : {0.0, some_distance(c, k), nan}) {
                SCOPED_TRACE("k=" + std::to_string(k) + " min_dist=" + std::to_string(min_dist));
                ASSERT_TRUE(same_neighbours(*built.index, c, locations, k, min_dist, options));
            }

        // Radius 0 admits coinciding points alone, a distance taken from the matrix tests the tie
        // at exactly r, infinity removes the upper limit, and NaN checks a radius that no distance
        // compares with.
        for (const double r : {0.0, some_distance(c, 3), some_distance(c, 5) * 2.0, inf, nan})
            for (const double min_dist : {0.0, some_distance(c, 3)}) {
                SCOPED_TRACE("r=" + std::to_string(r) + " min_dist=" + std::to_string(min_dist));
                std::vector<std::int64_t> counts(static_cast<std::size_t>(rows), -1);
                ASSERT_EQ(qi::count_within(*built.index, locations, r, min_dist, counts.data(),
                                           options),
                          QUORVANE_OK);
                // The counts are the same for both orders, but the rows are not, so each order
                // gets its own reference.
                for (const bool sorted : {true, false}) {
                    const reference_rows want =
                        reference_index_within(c.matrix, c.n, rows, r, min_dist, sorted);
                    std::vector<std::int64_t> offsets{0};
                    for (const std::int64_t count : counts) offsets.push_back(offsets.back() + count);
                    // Must hold before the fill, whose arrays have the reference's size while the
                    // query places its rows by these offsets.
                    ASSERT_TRUE(same_entries(offsets, want.offsets, "within offsets"));
                    std::vector<std::int64_t> indices(want.second.size(), -7);
                    std::vector<double> dists(indices.size(), -7.0);
                    // The unsorted call passes no array for distances, so the query is also run
                    // with numbers as its sole output.
                    ASSERT_EQ(qi::within(*built.index, locations, r, min_dist, sorted,
                                         offsets.data(), indices.data(),
                                         sorted ? dists.data() : nullptr, options),
                              QUORVANE_OK);
                    ASSERT_TRUE(same_entries(indices, want.second, "within numbers"));
                    if (sorted) {
                        ASSERT_TRUE(same_entries(dists, want.distances, "within distances"));
                    }
                }
                // Pairs are defined within one set and take no locations, so a case across two
                // sets goes on to the next min_dist.
                if (c.cross) continue;
                ASSERT_TRUE(same_pairs(*built.index, c, r, min_dist, options));
            }
        ++case_number;
    }
}

// One thread runs all the cases; the larger teams run a subset.
INSTANTIATE_TEST_SUITE_P(Threads, IndexDifferential, ::testing::Values(1, 2, 3, 8));

// The best-first search that the k nearest fall back to when the depth-first
// walk gives up (many ties), forced on every row, gives the same rows.
TEST(IndexDifferential, BestFirstSearchGivesTheSameRows)
{
    // The total is what shows that the fallback really ran. Without it the test could pass on the
    // ordinary walk alone.
    std::int64_t searched = 0;
    for (const Case& c : all_cases()) {
        SCOPED_TRACE(c.label);
        const quorvane_points points{c.points.data(), c.n, 1, c.n};
        Built built;
        ASSERT_EQ(qi::build_index(&built.index, &points, static_cast<std::int32_t>(c.dim), 1,
                                  qi::system_memory()),
                  QUORVANE_OK);
        const quorvane_points loc{c.locations.data(), c.nl, 1, c.nl};
        // Atomic because the two threads of a query may both add to it.
        std::atomic<std::int64_t> best_first{0};
        qi::query_options options = options_for(2, 5);
        // With no leaves allowed, the depth-first walk gives up at once and the row goes to the
        // best-first search.
        options.leaf_budget = 0;
        options.best_first_searches = &best_first;
        for (const std::ptrdiff_t k : {std::ptrdiff_t{2}, std::ptrdiff_t{9}})
            for (const double min_dist : {0.0, some_distance(c, k)})
                ASSERT_TRUE(same_neighbours(*built.index, c, c.cross ? &loc : nullptr, k, min_dist, options));
        searched += best_first.load();
    }
    // The search ran: on every row of a finite location with a tree to walk.
    EXPECT_GT(searched, 1000);
}

// Sets where every point near a location lies at one rounded distance from
// it, so that numbers decide: a few sites repeated (each point picks one),
// coordinates squeezed near 0 (squares that underflow, or differences from
// a location that round to the location's coordinate), small boxes far from
// the origin; some with NaN and infinite points among them. Trees several
// levels deep, across to uniform locations and to locations of the kind
// (copies of points among them), and within the set.
enum class crowd { one_site, two_sites, five_sites, within_1e_300, within_1e_20, at_1e13, at_1e17,
                   one_site_and_non_finite };

const char* name_of(crowd c)
{
    switch (c) {
    case crowd::one_site: return "one site";
    case crowd::two_sites: return "two sites";
    case crowd::five_sites: return "five sites";
    case crowd::within_1e_300: return "in [0, 1e-300]^d";
    case crowd::within_1e_20: return "in [0, 1e-20]^d";
    case crowd::at_1e13: return "1e-3 wide at 1e13";
    case crowd::at_1e17: return "1 wide at 1e17";
    case crowd::one_site_and_non_finite: return "one site, NaN and infinite points";
    }
    return "?";
}

std::vector<double> crowded_points(std::mt19937_64& rng, crowd kind, std::ptrdiff_t n,
                                   std::ptrdiff_t dim)
{
    // The table is read cyclically from the site's number: in 3 dimensions site 3 is (0.1, 0.65,
    // 0.5). Sites therefore differ in each coordinate.
    constexpr double sites[5] = {0.5, 0.25, 0.8, 0.1, 0.65};
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> p(static_cast<std::size_t>(n * dim));
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const std::size_t site = kind == crowd::two_sites ? rng() % 2 : kind == crowd::five_sites ? rng() % 5 : 0;
        // Drawn once for each point, not for each coordinate, so that it decides for the point as
        // a whole whether it is finite.
        const double u = unit(rng);
        for (std::ptrdiff_t c = 0; c < dim; ++c) {
            double& v = p[static_cast<std::size_t>(i + c * n)];
            switch (kind) {
            case crowd::one_site:
            case crowd::two_sites:
            case crowd::five_sites: v = sites[(site + static_cast<std::size_t>(c)) % 5]; break;
            // Squares of such differences are near 1e-600, far below the smallest subnormal, and
            // become 0.
            case crowd::within_1e_300: v = unit(rng) * 1e-300; break;
            // These squares, near 1e-40, still fit. What is lost is the difference from a location
            // of ordinary size: 0.3 - 1e-20 rounds to 0.3.
            case crowd::within_1e_20: v = unit(rng) * 1e-20; break;
            // Doubles near 1e13 are 2^-9, about 0.00195, apart, so an offset below 0.001 mostly
            // rounds away and the points fall on at most two values per coordinate.
            case crowd::at_1e13: v = 1e13 + unit(rng) * 1e-3; break;
            // Doubles near 1e17 are 16 apart, so adding less than 1 leaves 1e17 and all the points
            // coincide.
            case crowd::at_1e17: v = 1e17 + unit(rng); break;
            case crowd::one_site_and_non_finite:
                // For u below 0.02 the first coordinate is NaN and the last is infinite; from 0.02
                // to 0.05 the last alone is infinite. The other 95% of the points sit on the one
                // site.
                v = u < 0.02 && c == 0 ? nan : u < 0.05 && c == dim - 1 ? inf : sites[c % 5];
                break;
            }
        }
    }
    return p;
}

TEST(IndexDifferential, CrowdedSetsWhereNumbersDecide)
{
    std::mt19937_64 rng(0xc40d);
    // The counters add up over all the kinds, dimensions and thread counts, and are atomic because
    // threads of one query share them.
    std::atomic<std::int64_t> roots{0}, nodes{0};
    for (const crowd kind : {crowd::one_site, crowd::two_sites, crowd::five_sites, crowd::within_1e_300,
                             crowd::within_1e_20, crowd::at_1e13, crowd::at_1e17,
                             crowd::one_site_and_non_finite})
        for (const std::ptrdiff_t dim : {2, 3})
            for (const int across : {0, 1, 2}) {  // within; uniform locations; of the kind
                Case c;
                c.dim = dim;
                c.n = 600;
                c.cross = across > 0;
                c.points = crowded_points(rng, kind, c.n, dim);
                if (c.cross) {
                    c.nl = 100;
                    c.locations = across == 1 ? make_points(rng, values::uniform, c.nl, dim)
                                              : crowded_points(rng, kind, c.nl, dim);
                    // A quarter of the locations become exact copies of points, which gives
                    // distance 0 even for uniform locations: location 96 copies point 672 % 600 =
                    // 72.
                    for (std::ptrdiff_t i = 0; i < c.nl; i += 4)
                        for (std::ptrdiff_t d = 0; d < dim; ++d)
                            c.locations[static_cast<std::size_t>(i + d * c.nl)] =
                                c.points[static_cast<std::size_t>(i * 7 % c.n + d * c.n)];
                }
                c.matrix = reference_index_distances(c.points.data(), c.n,
                                                     c.cross ? c.locations.data() : nullptr, c.nl, dim);
                SCOPED_TRACE(std::string(name_of(kind)) + " d=" + std::to_string(dim) +
                             (across == 0 ? " within" : across == 1 ? " across, uniform" : " across, of the kind"));
                const quorvane_points points{c.points.data(), c.n, 1, c.n};
                Built built;
                ASSERT_EQ(qi::build_index(&built.index, &points, static_cast<std::int32_t>(dim), 2,
                                          qi::system_memory()),
                          QUORVANE_OK);
                const quorvane_points loc{c.locations.data(), c.nl, 1, c.nl};
                const quorvane_points* locations = c.cross ? &loc : nullptr;
                const std::ptrdiff_t rows = c.rows();
                // The single thread uses chunk 0 and the team of three uses chunks of 7; the rows
                // must not depend on either.
                for (const int threads : {1, 3}) {
                    qi::query_options options = options_for(threads, threads == 1 ? 0 : 7);
                    options.roots_by_number = &roots;
                    options.nodes_by_number = &nodes;
                    for (const std::ptrdiff_t k : {std::ptrdiff_t{1}, std::ptrdiff_t{8}, std::ptrdiff_t{40}})
                        for (const double min_dist : {0.0, some_distance(c, k)}) {
                            SCOPED_TRACE("threads=" + std::to_string(threads) + " k=" + std::to_string(k) +
                                         " min_dist=" + std::to_string(min_dist));
                            ASSERT_TRUE(same_neighbours(*built.index, c, locations, k, min_dist, options));
                        }
                }
                // These options leave the two counters unset, so the totals checked at the end
                // come from the neighbour queries alone.
                const qi::query_options options = options_for(2, 0);
                for (const double r : {0.0, some_distance(c, 3), inf}) {
                    SCOPED_TRACE("r=" + std::to_string(r));
                    const reference_rows want = reference_index_within(c.matrix, c.n, rows, r, 0.0, true);
                    std::vector<std::int64_t> counts(static_cast<std::size_t>(rows), -1);
                    ASSERT_EQ(qi::count_within(*built.index, locations, r, 0.0, counts.data(), options), QUORVANE_OK);
                    std::vector<std::int64_t> offsets{0};
                    for (const std::int64_t count : counts) offsets.push_back(offsets.back() + count);
                    // As in the main test, the offsets have to agree before they may steer writes
                    // into arrays of the reference's size.
                    ASSERT_TRUE(same_entries(offsets, want.offsets, "within offsets"));
                    std::vector<std::int64_t> indices(want.second.size(), -7);
                    std::vector<double> dists(indices.size(), -7.0);
                    ASSERT_EQ(qi::within(*built.index, locations, r, 0.0, true, offsets.data(),
                                         indices.data(), dists.data(), options),
                              QUORVANE_OK);
                    ASSERT_TRUE(same_entries(indices, want.second, "within numbers"));
                    ASSERT_TRUE(same_entries(dists, want.distances, "within distances"));
                    if (!c.cross) {
                        ASSERT_TRUE(same_pairs(*built.index, c, r, 0.0, options));
                    }
                }
            }
    // Both ways of taking a node by number ran.
    EXPECT_GT(roots.load(), 1000);
    // Guards against the shortcut silently going unused, in which case equal rows would say
    // nothing about it.
    EXPECT_GT(nodes.load(), 1000);
}

// Beyond 3 dimensions leaves hold 16 d points: sets large enough for trees
// several levels deep there, copies and ties among them.
TEST(IndexDifferential, DeepTreesInFiveDimensions)
{
    std::mt19937_64 rng(0x5d);
    // In 5 dimensions the grid kind has 3^5 = 243 distinct points, so 1400 points must contain
    // many copies.
    for (const values kind : {values::uniform, values::grid, values::non_finite})
        for (const bool cross : {false, true}) {
            Case c;
            c.dim = 5;
            // At 16 d = 80 points to a leaf, 1400 points need at least 18 leaves.
            c.n = 1400;
            c.cross = cross;
            c.points = make_points(rng, kind, c.n, c.dim);
            if (cross) {
                c.nl = 300;
                c.locations = make_points(rng, kind, c.nl, c.dim);
            }
            c.matrix = reference_index_distances(c.points.data(), c.n,
                                                 cross ? c.locations.data() : nullptr, c.nl, c.dim);
            SCOPED_TRACE(std::string(name_of(kind)) + (cross ? " across" : " within"));
            const quorvane_points points{c.points.data(), c.n, 1, c.n};
            Built built;
            ASSERT_EQ(qi::build_index(&built.index, &points, 5, 3, qi::system_memory()), QUORVANE_OK);
            const quorvane_points loc{c.locations.data(), c.nl, 1, c.nl};
            const quorvane_points* locations = cross ? &loc : nullptr;
            const std::ptrdiff_t rows = c.rows();
            const qi::query_options options = options_for(3, 0);
            ASSERT_TRUE(same_neighbours(*built.index, c, locations, 7, 0.0, options));
            // The radius is a distance from the matrix itself, so at least one pair lies exactly
            // on the limit.
            const double r = some_distance(c, 1);
            const reference_rows want = reference_index_within(c.matrix, c.n, rows, r, 0.0, true);
            std::vector<std::int64_t> indices(want.second.size());
            std::vector<double> within_dists(indices.size());
            // The reference's own offsets are passed in, so this checks the fill without a
            // counting pass before it.
            ASSERT_EQ(qi::within(*built.index, locations, r, 0.0, true, want.offsets.data(),
                                 indices.data(), within_dists.data(), options),
                      QUORVANE_OK);
            ASSERT_TRUE(same_entries(indices, want.second, "within numbers"));
            ASSERT_TRUE(same_entries(within_dists, want.distances, "within distances"));
        }
}

// Pairs on trees deep enough that the walk splits the points into many
// groups of leaves, each walked against the whole tree: ties at r and at
// min_dist, whole nodes counted at once (r far above the spread), threads.
TEST(IndexDifferential, PairsOnDeepTrees)
{
    std::mt19937_64 rng(0x9a1);
    for (const values kind : {values::uniform, values::grid, values::non_finite, values::huge_and_tiny})
        for (const std::ptrdiff_t dim : {1, 2, 3}) {
            Case c;
            c.dim = dim;
            c.n = 1000;
            c.points = make_points(rng, kind, c.n, c.dim);
            c.matrix = reference_index_distances(c.points.data(), c.n, nullptr, 0, c.dim);
            SCOPED_TRACE(std::string(name_of(kind)) + " d=" + std::to_string(dim));
            const quorvane_points points{c.points.data(), c.n, 1, c.n};
            Built built;
            ASSERT_EQ(qi::build_index(&built.index, &points, static_cast<std::int32_t>(dim), 2,
                                      qi::system_memory()),
                      QUORVANE_OK);
            // The largest coordinate is 2e300, so in 3 dimensions no finite distance exceeds about
            // 3.5e300 and r = 1e301 takes in all of them. The radius scaled by 0.05 is the
            // opposite, with most nodes out of reach.
            for (const int threads : {1, 3})
                for (const double r : {some_distance(c, 2), some_distance(c, 9) * 0.05, 1e301})
                    for (const double min_dist : {0.0, some_distance(c, 4) * 0.5}) {
                        SCOPED_TRACE("threads=" + std::to_string(threads) + " r=" + std::to_string(r) +
                                     " min_dist=" + std::to_string(min_dist));
                        ASSERT_TRUE(same_pairs(*built.index, c, r, min_dist, options_for(threads, 0)));
                    }
        }
}

// In the plane the rows are getNeighbours_2d's, numbers mapped to 0-based
// and an empty slot from -1 to n.
TEST(IndexDifferential, PlaneRowsAreTheTableOfTheLibrary)
{
    for (const Case& c : all_cases()) {
        // The library's table function works in the plane, so other dimensions have nothing to
        // compare with.
        if (c.dim != 2) continue;
        SCOPED_TRACE(c.label);
        const quorvane_points points{c.points.data(), c.n, 1, c.n};
        Built built;
        ASSERT_EQ(qi::build_index(&built.index, &points, 2, 1, qi::system_memory()), QUORVANE_OK);
        const quorvane_points loc{c.locations.data(), c.nl, 1, c.nl};
        const std::ptrdiff_t rows = c.rows();
        for (const std::ptrdiff_t k : {std::ptrdiff_t{3}, std::ptrdiff_t{9}, c.n + 2}) {
            std::vector<std::int64_t> ids(static_cast<std::size_t>(rows * k));
            std::vector<double> dists(ids.size());
            ASSERT_EQ(qi::neighbours(*built.index, c.cross ? &loc : nullptr, k, 0.0, ids.data(),
                                     dists.data(), options_for(1, 0)),
                      QUORVANE_OK);
            const std::int32_t nc = static_cast<std::int32_t>(c.n), nl = static_cast<std::int32_t>(rows);
            // The table has one column more than k because its first holds the row's own number
            // and not a neighbour.
            const std::int32_t columns = static_cast<std::int32_t>(k + 1), cross = c.cross ? 1 : 0;
            const double min_dist = 0.0;
            // Both tables are column-major with one row per location, while the index writes its
            // slots row by row; the distances have no extra leading column.
            std::vector<double> table_ids(static_cast<std::size_t>(rows * (k + 1)));
            std::vector<double> table_dists(static_cast<std::size_t>(rows * k));
            getNeighbours_2d(table_ids.data(), table_dists.data(), c.points.data(),
                             c.cross ? c.locations.data() : nullptr, &nc, &nl, &min_dist, &columns,
                             &cross);
            for (std::ptrdiff_t i = 0; i < rows; ++i)
                for (std::ptrdiff_t p = 0; p < k; ++p) {
                    // The p + 1 steps over the column of own numbers; the distance of the same
                    // slot is in column p.
                    const double number = table_ids[static_cast<std::size_t>(i + (p + 1) * rows)];
                    // The table counts from 1 and marks an empty slot by a negative number, the
                    // index counts from 0 and uses n: 4 becomes 3, and -1 becomes n.
                    const std::int64_t want = number < 0 ? c.n : static_cast<std::int64_t>(number) - 1;
                    ASSERT_EQ(ids[static_cast<std::size_t>(i * k + p)], want) << "row " << i << " slot " << p;
                    const double d = table_dists[static_cast<std::size_t>(i + p * rows)];
                    // Compared for empty slots as well, so both interfaces must store the same
                    // bits where there is no neighbour.
                    ASSERT_TRUE(same_bits(&dists[static_cast<std::size_t>(i * k + p)], &d, 1))
                        << "row " << i << " slot " << p;
                }
        }
    }
}

}  // namespace
