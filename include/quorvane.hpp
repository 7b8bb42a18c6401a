/*
 * quorvane for C++: the entry points of quorvane.h over std::span, with
 * every size checked and an owning result where the caller wants one.
 *
 * Layouts are those of the C entry points, unchanged:
 * - a point array of n points of dim coordinates holds n*dim doubles,
 *   column-major: coordinate c of point i (0-based) is at i + c*n;
 * - a matrix with `rows` rows is column-major: element (i, j) is at
 *   i + j*rows.
 *
 * Every span must hold exactly the number of doubles its shape needs: a
 * longer one as well as a shorter one means that a count is wrong, since
 * the counts alone place the coordinates. Counts are at most 2147483647
 * (they are passed on as int32_t). The distance matrices also hold each
 * array, points and matrix, to at most 2147483647 elements, the library's
 * limit for them. Outputs must not overlap any input. Any violation throws
 * std::invalid_argument before anything is written, with a message that
 * names the function, the argument and what it needed, e.g.
 *   "quorvane::distance_matrix: out holds 5 doubles, needs 6".
 * Sizes are computed in std::size_t, which holds the product of any two
 * counts, so no check can overflow.
 *
 * Neighbour tables take k, the number of neighbours per location. The C
 * table is one column wider: ids has k + 1 columns, column 0 holding the
 * location's own 1-based number and columns 1 .. k the 1-based numbers of
 * the selected candidates (-1 for an empty slot), all as doubles; dists has
 * k columns, their distances (+inf for an empty slot). Both have one row
 * per location.
 */
#ifndef QUORVANE_HPP
#define QUORVANE_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quorvane.h"

namespace quorvane {

/* The largest count, and the largest distance-matrix array, in elements. */
inline constexpr std::size_t max_count = std::numeric_limits<std::int32_t>::max();

/* A column-major matrix that owns its elements. */
struct matrix {
    std::vector<double> values;
    std::size_t rows = 0;
    std::size_t cols = 0;

    double operator()(std::size_t i, std::size_t j) const { return values[i + j * rows]; }
};

/* ids: locations x (k + 1); dists: locations x k. */
struct neighbour_table {
    matrix ids;
    matrix dists;
};

namespace detail {

static_assert(std::numeric_limits<std::size_t>::max() / max_count >= max_count + 1,
              "sizes are products of two counts (one of them possibly k + 1)");

[[noreturn]] inline void fail(const char* function, const std::string& what)
{
    throw std::invalid_argument(std::string("quorvane::") + function + ": " + what);
}

inline std::int32_t checked_count(const char* function, const char* name, std::size_t value,
                                  std::size_t limit = max_count)
{
    if (value > limit) {
        fail(function, std::string(name) + " is " + std::to_string(value) + ", more than " +
                           std::to_string(limit));
    }
    return static_cast<std::int32_t>(value);
}

inline void check_elements(const char* function, const char* product, std::size_t value)
{
    if (value > max_count) {
        fail(function, std::string(product) + " is " + std::to_string(value) + ", more than " +
                           std::to_string(max_count) + " elements");
    }
}

inline void check_holds(const char* function, const char* name, std::size_t holds,
                        std::size_t needs)
{
    if (holds != needs) {
        fail(function, std::string(name) + " holds " + std::to_string(holds) +
                           " doubles, needs " + std::to_string(needs));
    }
}

inline void check_apart(const char* function, const char* out_name, std::span<const double> out,
                        const char* in_name, std::span<const double> in)
{
    if (out.empty() || in.empty()) return;
    // std::less orders pointers into unrelated arrays too, where < would not.
    const std::less<const double*> before;
    if (before(out.data(), in.data() + in.size()) && before(in.data(), out.data() + out.size())) {
        fail(function, std::string(out_name) + " overlaps " + in_name);
    }
}

} // namespace detail

namespace detail {

struct cross_counts {
    std::int32_t na, nb, dim;
};

inline cross_counts check_cross_inputs(const char* fn, std::span<const double> a, std::size_t na,
                                       std::span<const double> b, std::size_t nb,
                                       std::size_t dim)
{
    const cross_counts c{checked_count(fn, "na", na), checked_count(fn, "nb", nb),
                         checked_count(fn, "dim", dim)};
    check_elements(fn, "na * dim", na * dim);
    check_elements(fn, "nb * dim", nb * dim);
    check_elements(fn, "na * nb", na * nb);
    check_holds(fn, "a", a.size(), na * dim);
    check_holds(fn, "b", b.size(), nb * dim);
    return c;
}

struct within_counts {
    std::int32_t n, dim;
};

inline within_counts check_within_inputs(const char* fn, std::span<const double> points,
                                         std::size_t n, std::size_t dim)
{
    const within_counts c{checked_count(fn, "n", n), checked_count(fn, "dim", dim)};
    check_elements(fn, "n * dim", n * dim);
    check_elements(fn, "n * n", n * n);
    check_holds(fn, "points", points.size(), n * dim);
    return c;
}

struct neighbour_counts {
    std::int32_t n_candidates, n_locations, width;
};

inline neighbour_counts check_neighbour_inputs(const char* fn,
                                               std::span<const double> candidates,
                                               std::size_t n_candidates,
                                               std::span<const double> locations,
                                               std::size_t n_locations, std::size_t k)
{
    const neighbour_counts c{checked_count(fn, "n_candidates", n_candidates),
                             checked_count(fn, "n_locations", n_locations),
                             checked_count(fn, "k", k, max_count - 1) + 1};
    check_holds(fn, "candidates", candidates.size(), 2 * n_candidates);
    check_holds(fn, "locations", locations.size(), 2 * n_locations);
    return c;
}

inline neighbour_counts check_neighbour_within_inputs(const char* fn,
                                                      std::span<const double> points,
                                                      std::size_t n, std::size_t k)
{
    const std::int32_t n32 = checked_count(fn, "n", n);
    const neighbour_counts c{n32, n32, checked_count(fn, "k", k, max_count - 1) + 1};
    check_holds(fn, "points", points.size(), 2 * n);
    return c;
}

} // namespace detail

/*
 * Cross-distance matrix: out (na x nb) receives |A_i - B_j| at i + j*na.
 * a holds na*dim doubles, b nb*dim, out na*nb.
 */
inline void distance_matrix(std::span<double> out, std::span<const double> a, std::size_t na,
                            std::span<const double> b, std::size_t nb, std::size_t dim)
{
    constexpr const char* fn = "distance_matrix";
    const auto c = detail::check_cross_inputs(fn, a, na, b, nb, dim);
    detail::check_holds(fn, "out", out.size(), na * nb);
    detail::check_apart(fn, "out", out, "a", a);
    detail::check_apart(fn, "out", out, "b", b);
    distMatrix(out.data(), a.data(), b.data(), &c.na, &c.nb, &c.dim);
}

/*
 * Within-set distance matrix: out (n x n) receives |P_i - P_j|, symmetric
 * to the bit, +0.0 on the diagonal. points holds n*dim doubles, out n*n.
 */
inline void distance_matrix_within(std::span<double> out, std::span<const double> points,
                                   std::size_t n, std::size_t dim)
{
    constexpr const char* fn = "distance_matrix_within";
    const auto c = detail::check_within_inputs(fn, points, n, dim);
    detail::check_holds(fn, "out", out.size(), n * n);
    detail::check_apart(fn, "out", out, "points", points);
    distMatrixInner(out.data(), points.data(), &c.n, &c.dim);
}

/*
 * Nearest-neighbour table of locations among candidates, both in the plane
 * (2*n doubles each: all x, then all y): for each location the k nearest
 * candidates at distance >= min_dist, by the rules of getNeighbours_2d.
 * ids holds n_locations*(k + 1) doubles, dists n_locations*k.
 */
inline void neighbours(std::span<double> ids, std::span<double> dists,
                       std::span<const double> candidates, std::size_t n_candidates,
                       std::span<const double> locations, std::size_t n_locations,
                       std::size_t k, double min_dist = 0.0)
{
    constexpr const char* fn = "neighbours";
    const auto c =
        detail::check_neighbour_inputs(fn, candidates, n_candidates, locations, n_locations, k);
    detail::check_holds(fn, "ids", ids.size(), n_locations * (k + 1));
    detail::check_holds(fn, "dists", dists.size(), n_locations * k);
    detail::check_apart(fn, "ids", ids, "dists", dists);
    detail::check_apart(fn, "ids", ids, "candidates", candidates);
    detail::check_apart(fn, "ids", ids, "locations", locations);
    detail::check_apart(fn, "dists", dists, "candidates", candidates);
    detail::check_apart(fn, "dists", dists, "locations", locations);
    const std::int32_t cross_set = 1;
    getNeighbours_2d(ids.data(), dists.data(), candidates.data(), locations.data(),
                     &c.n_candidates, &c.n_locations, &min_dist, &c.width, &cross_set);
}

/*
 * Nearest-neighbour table within one set in the plane: every point is a
 * location and a candidate, its own at distance +0.0 (so with min_dist <= 0
 * it appears in its own row). ids holds n*(k + 1) doubles, dists n*k.
 */
inline void neighbours_within(std::span<double> ids, std::span<double> dists,
                              std::span<const double> points, std::size_t n, std::size_t k,
                              double min_dist = 0.0)
{
    constexpr const char* fn = "neighbours_within";
    const auto c = detail::check_neighbour_within_inputs(fn, points, n, k);
    detail::check_holds(fn, "ids", ids.size(), n * (k + 1));
    detail::check_holds(fn, "dists", dists.size(), n * k);
    detail::check_apart(fn, "ids", ids, "dists", dists);
    detail::check_apart(fn, "ids", ids, "points", points);
    detail::check_apart(fn, "dists", dists, "points", points);
    const std::int32_t cross_set = 0;
    getNeighbours_2d(ids.data(), dists.data(), points.data(), nullptr, &c.n_candidates,
                     &c.n_locations, &min_dist, &c.width, &cross_set);
}

/*
 * The same four calls returning what they compute. Every argument is
 * checked before anything is allocated; std::bad_alloc may still come from
 * the allocation itself.
 */
inline matrix distance_matrix(std::span<const double> a, std::size_t na,
                              std::span<const double> b, std::size_t nb, std::size_t dim)
{
    detail::check_cross_inputs("distance_matrix", a, na, b, nb, dim);
    matrix m{std::vector<double>(na * nb), na, nb};
    distance_matrix(m.values, a, na, b, nb, dim);
    return m;
}

inline matrix distance_matrix_within(std::span<const double> points, std::size_t n,
                                     std::size_t dim)
{
    detail::check_within_inputs("distance_matrix_within", points, n, dim);
    matrix m{std::vector<double>(n * n), n, n};
    distance_matrix_within(m.values, points, n, dim);
    return m;
}

inline neighbour_table neighbours(std::span<const double> candidates, std::size_t n_candidates,
                                  std::span<const double> locations, std::size_t n_locations,
                                  std::size_t k, double min_dist = 0.0)
{
    detail::check_neighbour_inputs("neighbours", candidates, n_candidates, locations,
                                   n_locations, k);
    neighbour_table t{{std::vector<double>(n_locations * (k + 1)), n_locations, k + 1},
                      {std::vector<double>(n_locations * k), n_locations, k}};
    neighbours(t.ids.values, t.dists.values, candidates, n_candidates, locations, n_locations, k,
               min_dist);
    return t;
}

inline neighbour_table neighbours_within(std::span<const double> points, std::size_t n,
                                         std::size_t k, double min_dist = 0.0)
{
    detail::check_neighbour_within_inputs("neighbours_within", points, n, k);
    neighbour_table t{{std::vector<double>(n * (k + 1)), n, k + 1},
                      {std::vector<double>(n * k), n, k}};
    neighbours_within(t.ids.values, t.dists.values, points, n, k, min_dist);
    return t;
}

/*
 * Leaving out the points that have a NaN coordinate, as if they were not
 * there (nan_policy "omit" of the faces above the library). Infinite
 * coordinates are values, not missing ones, and stay.
 *
 * points_without_nan gives the kept points of a set, in their order;
 * subset_neighbours reads a neighbour table searched among kept points as
 * the table of the whole sets: slot q of location i holds the candidate's
 * index in the whole candidate set, and a location that was left out has
 * an empty row (every slot empty, distance +inf). Slots at or past the
 * table's width are empty too, so a table need be no wider than the
 * number of kept candidates for any k. With no subsets given (the sets as
 * they are), it reads the table itself.
 *
 *   auto c = quorvane::points_without_nan(cand, nc, 2);
 *   auto l = quorvane::points_without_nan(locs, nl, 2);
 *   quorvane::subset_neighbours t(quorvane::neighbours(c.points, c.size(), l.points,
 *                                                      l.size(), k), k, nl, &c, &l);
 *   t.candidate(i, 0);   // location i's nearest, 0-based in cand, or t.none
 *   t.whole();           // the table in the layout of neighbours()
 *
 * neighbours_without_nan and neighbours_within_without_nan do exactly that.
 */
struct point_subset {
    std::vector<double> points;         /* column-major, size() x dim */
    std::vector<std::size_t> original;  /* kept point j is point original[j] of the set */
    std::size_t size() const { return original.size(); }
};

/* points holds n*dim doubles, column-major. */
inline point_subset points_without_nan(std::span<const double> points, std::size_t n,
                                       std::size_t dim)
{
    detail::check_holds("points_without_nan", "points", points.size(), n * dim);
    point_subset s;
    for (std::size_t i = 0; i < n; ++i) {
        bool has_nan = false;
        for (std::size_t c = 0; c < dim && !has_nan; ++c) {
            has_nan = points[i + c * n] != points[i + c * n];
        }
        if (!has_nan) s.original.push_back(i);
    }
    const std::size_t kept = s.original.size();
    s.points.resize(kept * dim);
    for (std::size_t c = 0; c < dim; ++c) {
        for (std::size_t j = 0; j < kept; ++j) s.points[j + c * kept] = points[s.original[j] + c * n];
    }
    return s;
}

class subset_neighbours {
public:
    static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

    /*
     * table: searched among the kept candidates for the kept locations (one
     * row each). k: the slots per location wanted; n_locations: the whole
     * location set's size. candidates, locations: the subsets searched, or
     * null for a set taken whole; they must outlive this object.
     */
    subset_neighbours(neighbour_table table, std::size_t k, std::size_t n_locations,
                      const point_subset* candidates, const point_subset* locations)
        : table_(std::move(table)), k_(k), n_locations_(n_locations), candidates_(candidates)
    {
        if (locations) {
            row_.assign(n_locations, none);
            for (std::size_t j = 0; j < locations->size(); ++j) row_[locations->original[j]] = j;
        }
    }

    std::size_t locations() const { return n_locations_; }
    std::size_t k() const { return k_; }
    /* The slots the table holds; every slot past them is empty. */
    std::size_t width() const { return table_.dists.cols; }

    /* The table's row of location i, or none for a location left out. */
    std::size_t row(std::size_t i) const { return row_.empty() ? i : row_[i]; }

    /* The 0-based index in the whole candidate set in slot q (0-based) of
     * location i, or none for an empty slot. */
    std::size_t candidate(std::size_t i, std::size_t q) const
    {
        const std::size_t r = row(i);
        if (r == none || q >= table_.dists.cols) return none;
        const double number = table_.ids(r, q + 1);
        if (!(number >= 1)) return none;
        const auto n = static_cast<std::size_t>(number) - 1;
        return candidates_ ? candidates_->original[n] : n;
    }

    /* The distance in slot q of location i; +inf for an empty slot. */
    double distance(std::size_t i, std::size_t q) const
    {
        const std::size_t r = row(i);
        if (r == none || q >= table_.dists.cols) return std::numeric_limits<double>::infinity();
        return table_.dists(r, q);
    }

    /* The table of the whole sets, as neighbours() lays it out: column 0
     * the location's 1-based number, then k slots. */
    neighbour_table whole() const
    {
        neighbour_table t{{std::vector<double>(n_locations_ * (k_ + 1)), n_locations_, k_ + 1},
                          {std::vector<double>(n_locations_ * k_), n_locations_, k_}};
        for (std::size_t i = 0; i < n_locations_; ++i) {
            t.ids.values[i] = static_cast<double>(i + 1);
            for (std::size_t q = 0; q < k_; ++q) {
                const std::size_t c = candidate(i, q);
                t.ids.values[i + (q + 1) * n_locations_] =
                    c == none ? -1.0 : static_cast<double>(c + 1);
                t.dists.values[i + q * n_locations_] = distance(i, q);
            }
        }
        return t;
    }

private:
    neighbour_table table_;
    std::size_t k_;
    std::size_t n_locations_;
    const point_subset* candidates_;
    std::vector<std::size_t> row_;  // empty: row i is location i
};

/* neighbours() and neighbours_within() with the points that have a NaN
 * coordinate left out; the whole sets' table. */
inline neighbour_table neighbours_without_nan(std::span<const double> candidates,
                                              std::size_t n_candidates,
                                              std::span<const double> locations,
                                              std::size_t n_locations, std::size_t k,
                                              double min_dist = 0.0)
{
    detail::check_neighbour_inputs("neighbours_without_nan", candidates, n_candidates, locations,
                                   n_locations, k);
    const point_subset c = points_without_nan(candidates, n_candidates, 2);
    const point_subset l = points_without_nan(locations, n_locations, 2);
    return subset_neighbours(neighbours(c.points, c.size(), l.points, l.size(), k, min_dist), k,
                             n_locations, &c, &l)
        .whole();
}

inline neighbour_table neighbours_within_without_nan(std::span<const double> points,
                                                     std::size_t n, std::size_t k,
                                                     double min_dist = 0.0)
{
    detail::check_neighbour_within_inputs("neighbours_within_without_nan", points, n, k);
    const point_subset p = points_without_nan(points, n, 2);
    return subset_neighbours(neighbours_within(p.points, p.size(), k, min_dist), k, n, &p, &p)
        .whole();
}

} // namespace quorvane

#endif /* QUORVANE_HPP */
