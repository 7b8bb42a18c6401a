/*
 * quorvane on several threads, for C++: the functions of quorvane.hpp with
 * one more argument, `threads`, the most threads a call may use (the
 * caller's own among them; <= 0: every core the process may run on). Link
 * quorvane::parallel (libquorvane_parallel).
 *
 * Arguments are checked as quorvane.hpp checks them, with the same
 * std::invalid_argument messages, before anything is written; the results
 * are bit for bit those of quorvane.hpp's functions, whatever the thread
 * count. The threads are started and joined inside each call.
 */
#ifndef QUORVANE_PARALLEL_HPP
#define QUORVANE_PARALLEL_HPP

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quorvane.hpp"
#include "quorvane_parallel.h"

namespace quorvane::parallel {

/* The cores the process may run on: what threads <= 0 stands for. */
inline int usable_cores() { return quorvane_parallel_usable_cores(); }

// The three sizes must match exactly: with na = 2, nb = 3 and dim = 2, a holds 4 doubles, b 6 and
// out 6, and the distance from A_1 to B_2 (0-based) lands at 1 + 2*2 = 5.
inline void distance_matrix(std::span<double> out, std::span<const double> a, std::size_t na,
                            std::span<const double> b, std::size_t nb, std::size_t dim,
                            int threads)
{
    // The checks put "quorvane::" before this name, so a message starts
    // "quorvane::parallel::distance_matrix: " and tells this call from its single-threaded
    // namesake.
    constexpr const char* fn = "parallel::distance_matrix";
    // This comes first because it bounds na and nb, so the product na * nb below cannot wrap; it
    // also returns the counts narrowed to int32_t, whose addresses the C call needs.
    const auto c = quorvane::detail::check_cross_inputs(fn, a, na, b, nb, dim);
    quorvane::detail::check_holds(fn, "out", out.size(), na * nb);
    // Only out is compared with the inputs: a and b may share storage, since both are only read.
    quorvane::detail::check_apart(fn, "out", out, "a", a);
    quorvane::detail::check_apart(fn, "out", out, "b", b);
    // The C entry point takes the address of an int32_t. A local is enough, as the threads are
    // joined before the call returns.
    const std::int32_t t = threads;
    quorvane_parallel_dist_matrix(out.data(), a.data(), b.data(), &c.na, &c.nb, &c.dim, &t);
}

inline void distance_matrix_within(std::span<double> out, std::span<const double> points,
                                   std::size_t n, std::size_t dim, int threads)
{
    constexpr const char* fn = "parallel::distance_matrix_within";
    // The n * n limit binds even when dim is small: n = 46340 passes with 2147395600 elements, n =
    // 46341 throws.
    const auto c = quorvane::detail::check_within_inputs(fn, points, n, dim);
    quorvane::detail::check_holds(fn, "out", out.size(), n * n);
    quorvane::detail::check_apart(fn, "out", out, "points", points);
    const std::int32_t t = threads;
    quorvane_parallel_dist_matrix_inner(out.data(), points.data(), &c.n, &c.dim, &t);
}

// min_dist has no default here, unlike in quorvane.hpp, because the required threads argument
// follows it.
inline void neighbours(std::span<double> ids, std::span<double> dists,
                       std::span<const double> candidates, std::size_t n_candidates,
                       std::span<const double> locations, std::size_t n_locations,
                       std::size_t k, double min_dist, int threads)
{
    constexpr const char* fn = "parallel::neighbours";
    // c.width is k + 1, the column count of ids that the C call expects as its k. The check holds
    // k one below the largest count so that this sum fits in int32_t.
    const auto c = quorvane::detail::check_neighbour_inputs(fn, candidates, n_candidates,
                                                            locations, n_locations, k);
    // For 4 locations and k = 3, ids needs 4 * 4 = 16 doubles and dists 4 * 3 = 12.
    quorvane::detail::check_holds(fn, "ids", ids.size(), n_locations * (k + 1));
    quorvane::detail::check_holds(fn, "dists", dists.size(), n_locations * k);
    // Both arrays are written, so they must be apart from each other as well as from the inputs.
    // With k = 0 dists is empty and passes.
    quorvane::detail::check_apart(fn, "ids", ids, "dists", dists);
    quorvane::detail::check_apart(fn, "ids", ids, "candidates", candidates);
    quorvane::detail::check_apart(fn, "ids", ids, "locations", locations);
    quorvane::detail::check_apart(fn, "dists", dists, "candidates", candidates);
    quorvane::detail::check_apart(fn, "dists", dists, "locations", locations);
    const std::int32_t cross_set = 1, t = threads;
    quorvane_parallel_neighbours(ids.data(), dists.data(), candidates.data(), locations.data(),
                                 &c.n_candidates, &c.n_locations, &min_dist, &c.width,
                                 &cross_set, &t);
}

// A point does not always lead its own row: ties put the higher number first, so if points 1 and 2
// coincide, k = 1 and min_dist = 0, row 1 lists 2.
inline void neighbours_within(std::span<double> ids, std::span<double> dists,
                              std::span<const double> points, std::size_t n, std::size_t k,
                              double min_dist, int threads)
{
    constexpr const char* fn = "parallel::neighbours_within";
    // The single n fills both the candidate and the location count.
    const auto c = quorvane::detail::check_neighbour_within_inputs(fn, points, n, k);
    quorvane::detail::check_holds(fn, "ids", ids.size(), n * (k + 1));
    quorvane::detail::check_holds(fn, "dists", dists.size(), n * k);
    quorvane::detail::check_apart(fn, "ids", ids, "dists", dists);
    quorvane::detail::check_apart(fn, "ids", ids, "points", points);
    quorvane::detail::check_apart(fn, "dists", dists, "points", points);
    const std::int32_t cross_set = 0, t = threads;
    // The null locations pointer is allowed only because cross_set is 0, which makes the points
    // serve as locations.
    quorvane_parallel_neighbours(ids.data(), dists.data(), points.data(), nullptr,
                                 &c.n_candidates, &c.n_locations, &min_dist, &c.width,
                                 &cross_set, &t);
}

/* The same four calls returning what they compute. */
inline matrix distance_matrix(std::span<const double> a, std::size_t na,
                              std::span<const double> b, std::size_t nb, std::size_t dim,
                              int threads)
{
    // The result is dropped, since the call below checks again; this pass makes a bad count throw
    // std::invalid_argument before it can size an allocation.
    quorvane::detail::check_cross_inputs("parallel::distance_matrix", a, na, b, nb, dim);
    matrix m{std::vector<double>(na * nb), na, nb};
    // The leading output argument selects the overload above that writes into a span, not this
    // one.
    distance_matrix(m.values, a, na, b, nb, dim, threads);
    return m;
}

inline matrix distance_matrix_within(std::span<const double> points, std::size_t n,
                                     std::size_t dim, int threads)
{
    quorvane::detail::check_within_inputs("parallel::distance_matrix_within", points, n, dim);
    matrix m{std::vector<double>(n * n), n, n};
    distance_matrix_within(m.values, points, n, dim, threads);
    return m;
}

inline neighbour_table neighbours(std::span<const double> candidates, std::size_t n_candidates,
                                  std::span<const double> locations, std::size_t n_locations,
                                  std::size_t k, double min_dist, int threads)
{
    // Checking k first also keeps k + 1 from wrapping to 0 columns at the largest std::size_t.
    quorvane::detail::check_neighbour_inputs("parallel::neighbours", candidates, n_candidates,
                                             locations, n_locations, k);
    // With k = 0 the result is still valid: ids keeps its one column of location numbers and dists
    // has no columns.
    neighbour_table t{{std::vector<double>(n_locations * (k + 1)), n_locations, k + 1},
                      {std::vector<double>(n_locations * k), n_locations, k}};
    neighbours(t.ids.values, t.dists.values, candidates, n_candidates, locations, n_locations, k,
               min_dist, threads);
    return t;
}

inline neighbour_table neighbours_within(std::span<const double> points, std::size_t n,
                                         std::size_t k, double min_dist, int threads)
{
    quorvane::detail::check_neighbour_within_inputs("parallel::neighbours_within", points, n, k);
    neighbour_table t{{std::vector<double>(n * (k + 1)), n, k + 1},
                      {std::vector<double>(n * k), n, k}};
    neighbours_within(t.ids.values, t.dists.values, points, n, k, min_dist, threads);
    return t;
}

} // namespace quorvane::parallel

#endif /* QUORVANE_PARALLEL_HPP */
