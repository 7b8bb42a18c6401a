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

} // namespace quorvane

#endif /* QUORVANE_HPP */
