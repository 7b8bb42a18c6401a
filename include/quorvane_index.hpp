/*
 * quorvane_index for C++: quorvane::index, an index that owns its handle
 * (move-only; freed with the object), with a method for every query of
 * quorvane_index.h, std::span overloads that check every size, and owning
 * results. Link quorvane::index (libquorvane_index).
 *
 * Point arrays are column-major, as in quorvane.hpp (coordinate c of point
 * i at i + c*n), unless the layout argument says row-major (numpy's (n, d)
 * C order: i*dim + c). Every span must hold exactly what its shape needs.
 * A violation throws std::invalid_argument before anything is written,
 * naming the function, the argument and what it needed, e.g.
 *   "quorvane::index::neighbours: locations holds 5 doubles, needs 6";
 * memory that cannot be had throws std::bad_alloc. Results are bit for bit
 * those of the C calls, whatever the thread count (`threads`: the most a
 * call may use, <= 0 every core the process may run on).
 *
 * Queries without locations are within the indexed set, each point among
 * its own candidates at +0.0. Numbers are 0-based; an empty neighbour slot
 * holds size() and +inf.
 */
#ifndef QUORVANE_INDEX_HPP
#define QUORVANE_INDEX_HPP

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quorvane_index.h"

namespace quorvane {

enum class point_layout { column_major, row_major };

/* The k nearest of each location, row by row: entry p of row i at i*k + p. */
struct index_neighbours {
    std::vector<std::int64_t> indices;
    std::vector<double> distances;
    std::size_t rows = 0;
    std::size_t k = 0;

    std::int64_t index(std::size_t i, std::size_t p) const { return indices[i * k + p]; }
    double distance(std::size_t i, std::size_t p) const { return distances[i * k + p]; }
};

/* Rows of a radius query, compressed: row i is [offsets[i], offsets[i + 1])
 * of indices and distances. */
struct within_rows {
    std::vector<std::int64_t> offsets;
    std::vector<std::int64_t> indices;
    std::vector<double> distances;

    std::size_t rows() const { return offsets.empty() ? 0 : offsets.size() - 1; }
    std::span<const std::int64_t> row(std::size_t i) const
    {
        return {indices.data() + offsets[i], indices.data() + offsets[i + 1]};
    }
    std::span<const double> row_distances(std::size_t i) const
    {
        return {distances.data() + offsets[i], distances.data() + offsets[i + 1]};
    }
};

/* Pairs i < j in increasing (i, j). */
struct pair_list {
    std::vector<std::int64_t> first;
    std::vector<std::int64_t> second;
    std::vector<double> distances;

    std::size_t size() const { return first.size(); }
};

namespace index_detail {

[[noreturn]] inline void fail(const char* function, const std::string& what)
{
    throw std::invalid_argument(std::string("quorvane::index::") + function + ": " + what);
}

inline void check_status(const char* function, std::int32_t status)
{
    if (status == QUORVANE_OK) return;
    if (status == QUORVANE_ERROR_MEMORY) throw std::bad_alloc();
    fail(function, quorvane_index_status_text(status));
}

inline void check_holds(const char* function, const char* name, std::size_t holds,
                        std::size_t needs, const char* unit = "doubles")
{
    if (holds != needs)
        fail(function, std::string(name) + " holds " + std::to_string(holds) + " " + unit +
                           ", needs " + std::to_string(needs));
}

inline std::int64_t checked_count(const char* function, const char* name, std::size_t value)
{
    if (value > static_cast<std::size_t>(INT64_MAX / 2))
        fail(function, std::string(name) + " is " + std::to_string(value) + ", too large");
    return static_cast<std::int64_t>(value);
}

inline quorvane_points points_of(const char* function, const char* name,
                                 std::span<const double> values, std::size_t n, std::size_t dim,
                                 point_layout layout)
{
    const std::int64_t count = checked_count(function, "the number of points", n);
    if (dim != 0 && n > SIZE_MAX / dim)
        fail(function, std::string(name) + ": " + std::to_string(n) + " points of " +
                           std::to_string(dim) + " coordinates do not fit in memory");
    check_holds(function, name, values.size(), n * dim);
    const std::int64_t d = static_cast<std::int64_t>(dim);
    return layout == point_layout::column_major ? quorvane_points{values.data(), count, 1, count}
                                                : quorvane_points{values.data(), count, d, 1};
}

} // namespace index_detail

class index {
public:
    /* An index over n points of dim >= 1 coordinates, copied: `points` may
     * change or go once the constructor returns. */
    index(std::span<const double> points, std::size_t n, std::size_t dim,
          point_layout layout = point_layout::column_major, int threads = 1)
    {
        constexpr const char* fn = "index";
        if (dim < 1 || dim > static_cast<std::size_t>(INT32_MAX))
            index_detail::fail(fn, "dim is " + std::to_string(dim) + ", needs 1 to 2147483647");
        const quorvane_points p = index_detail::points_of(fn, "points", points, n, dim, layout);
        index_detail::check_status(
            fn, quorvane_index_build(&handle_, &p, static_cast<std::int32_t>(dim), threads));
    }

    index(const index&) = delete;
    index& operator=(const index&) = delete;
    index(index&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    index& operator=(index&& other) noexcept
    {
        if (this != &other) {
            quorvane_index_free(handle_);
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ~index() { quorvane_index_free(handle_); }

    /* The C handle, for the calls of quorvane_index.h; null once moved from. */
    const quorvane_index* handle() const noexcept { return handle_; }

    std::size_t size() const noexcept { return static_cast<std::size_t>(quorvane_index_size(handle_)); }
    std::size_t dim() const noexcept { return static_cast<std::size_t>(quorvane_index_dim(handle_)); }
    std::size_t bytes() const noexcept { return static_cast<std::size_t>(quorvane_index_bytes(handle_)); }

    /* The indexed points, row-major, bit for bit as given. */
    std::vector<double> points() const
    {
        std::vector<double> out(size() * dim());
        quorvane_index_copy_points(handle_, out.data());
        return out;
    }

    /* The k nearest at distance >= min_dist, into indices and distances of
     * rows*k entries each (rows: n_locations, or size() within the set). */
    void neighbours(std::span<std::int64_t> indices, std::span<double> distances,
                    std::span<const double> locations, std::size_t n_locations, std::size_t k,
                    double min_dist = 0.0, int threads = 1,
                    point_layout layout = point_layout::column_major) const
    {
        constexpr const char* fn = "neighbours";
        const quorvane_points l = locations_of(fn, locations, n_locations, layout);
        run_neighbours(fn, indices, distances, &l, n_locations, k, min_dist, threads);
    }
    void neighbours(std::span<std::int64_t> indices, std::span<double> distances, std::size_t k,
                    double min_dist = 0.0, int threads = 1) const
    {
        run_neighbours("neighbours", indices, distances, nullptr, size(), k, min_dist, threads);
    }
    index_neighbours neighbours(std::span<const double> locations, std::size_t n_locations,
                                std::size_t k, double min_dist = 0.0, int threads = 1,
                                point_layout layout = point_layout::column_major) const
    {
        const quorvane_points l = locations_of("neighbours", locations, n_locations, layout);
        return owning_neighbours(&l, n_locations, k, min_dist, threads);
    }
    index_neighbours neighbours(std::size_t k, double min_dist = 0.0, int threads = 1) const
    {
        return owning_neighbours(nullptr, size(), k, min_dist, threads);
    }

    /* How many indexed points lie within [min_dist, r] of each location. */
    void count_within(std::span<std::int64_t> counts, std::span<const double> locations,
                      std::size_t n_locations, double r, double min_dist = 0.0, int threads = 1,
                      point_layout layout = point_layout::column_major) const
    {
        constexpr const char* fn = "count_within";
        const quorvane_points l = locations_of(fn, locations, n_locations, layout);
        index_detail::check_holds(fn, "counts", counts.size(), n_locations, "counts");
        index_detail::check_status(
            fn, quorvane_index_count_within(handle_, &l, r, min_dist, counts.data(), threads));
    }
    std::vector<std::int64_t> count_within(std::span<const double> locations,
                                           std::size_t n_locations, double r,
                                           double min_dist = 0.0, int threads = 1,
                                           point_layout layout = point_layout::column_major) const
    {
        std::vector<std::int64_t> counts(n_locations);
        count_within(counts, locations, n_locations, r, min_dist, threads, layout);
        return counts;
    }
    std::vector<std::int64_t> count_within(double r, double min_dist = 0.0, int threads = 1) const
    {
        std::vector<std::int64_t> counts(size());
        index_detail::check_status("count_within",
                                   quorvane_index_count_within(handle_, nullptr, r, min_dist,
                                                               counts.data(), threads));
        return counts;
    }

    /* Every indexed point within [min_dist, r] of each location: by
     * distance (the higher number first among equals) when sorted, else by
     * number. The span overload fills ranges that `offsets` (rows + 1
     * running sums of count_within) gives; distances may be empty. */
    void within(std::span<const std::int64_t> offsets, std::span<std::int64_t> indices,
                std::span<double> distances, std::span<const double> locations,
                std::size_t n_locations, double r, double min_dist = 0.0, bool sorted = true,
                int threads = 1, point_layout layout = point_layout::column_major) const
    {
        constexpr const char* fn = "within";
        const quorvane_points l = locations_of(fn, locations, n_locations, layout);
        run_within(fn, offsets, indices, distances, &l, n_locations, r, min_dist, sorted, threads);
    }
    within_rows within(std::span<const double> locations, std::size_t n_locations, double r,
                       double min_dist = 0.0, bool sorted = true, int threads = 1,
                       point_layout layout = point_layout::column_major) const
    {
        const std::vector<std::int64_t> counts =
            count_within(locations, n_locations, r, min_dist, threads, layout);
        const quorvane_points l = locations_of("within", locations, n_locations, layout);
        return owning_within(counts, &l, r, min_dist, sorted, threads);
    }
    within_rows within(double r, double min_dist = 0.0, bool sorted = true, int threads = 1) const
    {
        return owning_within(count_within(r, min_dist, threads), nullptr, r, min_dist, sorted,
                             threads);
    }

    /* For each point i, how many points j > i lie within [min_dist, r]. */
    std::vector<std::int64_t> count_pairs(double r, double min_dist = 0.0, int threads = 1) const
    {
        std::vector<std::int64_t> counts(size());
        index_detail::check_status(
            "count_pairs", quorvane_index_count_pairs(handle_, r, min_dist, counts.data(), threads));
        return counts;
    }

    /* Every pair i < j within [min_dist, r], in increasing (i, j). */
    pair_list pairs(double r, double min_dist = 0.0, int threads = 1) const
    {
        const std::vector<std::int64_t> offsets = running_sums(count_pairs(r, min_dist, threads));
        const std::size_t total = static_cast<std::size_t>(offsets.back());
        pair_list out{std::vector<std::int64_t>(total), std::vector<std::int64_t>(total),
                      std::vector<double>(total)};
        index_detail::check_status(
            "pairs", quorvane_index_pairs(handle_, r, min_dist, offsets.data(), out.first.data(),
                                          out.second.data(), out.distances.data(), threads));
        return out;
    }

private:
    quorvane_index* handle_ = nullptr;

    quorvane_points locations_of(const char* fn, std::span<const double> locations,
                                 std::size_t n_locations, point_layout layout) const
    {
        return index_detail::points_of(fn, "locations", locations, n_locations, dim(), layout);
    }

    static std::vector<std::int64_t> running_sums(const std::vector<std::int64_t>& counts)
    {
        std::vector<std::int64_t> offsets(counts.size() + 1, 0);
        for (std::size_t i = 0; i < counts.size(); ++i) offsets[i + 1] = offsets[i] + counts[i];
        return offsets;
    }

    void run_neighbours(const char* fn, std::span<std::int64_t> indices,
                        std::span<double> distances, const quorvane_points* locations,
                        std::size_t rows, std::size_t k, double min_dist, int threads) const
    {
        const std::int64_t k64 = index_detail::checked_count(fn, "k", k);
        if (k != 0 && rows > SIZE_MAX / k) index_detail::fail(fn, "rows * k does not fit in memory");
        index_detail::check_holds(fn, "indices", indices.size(), rows * k, "numbers");
        index_detail::check_holds(fn, "distances", distances.size(), rows * k);
        index_detail::check_status(
            fn, quorvane_index_neighbours(handle_, locations, k64, min_dist, indices.data(),
                                          distances.data(), threads));
    }

    index_neighbours owning_neighbours(const quorvane_points* locations, std::size_t rows,
                                       std::size_t k, double min_dist, int threads) const
    {
        index_detail::checked_count("neighbours", "k", k);
        if (k != 0 && rows > SIZE_MAX / k)
            index_detail::fail("neighbours", "rows * k does not fit in memory");
        index_neighbours t{std::vector<std::int64_t>(rows * k), std::vector<double>(rows * k), rows, k};
        run_neighbours("neighbours", t.indices, t.distances, locations, rows, k, min_dist, threads);
        return t;
    }

    void run_within(const char* fn, std::span<const std::int64_t> offsets,
                    std::span<std::int64_t> indices, std::span<double> distances,
                    const quorvane_points* locations, std::size_t rows, double r,
                    double min_dist, bool sorted, int threads) const
    {
        index_detail::check_holds(fn, "offsets", offsets.size(), rows + 1, "offsets");
        const std::size_t total =
            static_cast<std::size_t>(offsets.back() > offsets.front() ? offsets.back() - offsets.front() : 0);
        index_detail::check_holds(fn, "indices", indices.size(), total, "numbers");
        if (!distances.empty()) index_detail::check_holds(fn, "distances", distances.size(), total);
        // The C call places entries at the offsets themselves.
        std::vector<std::int64_t> shifted;
        const std::int64_t* at = offsets.data();
        if (offsets.front() != 0) {
            shifted.assign(offsets.begin(), offsets.end());
            for (std::int64_t& o : shifted) o -= offsets.front();
            at = shifted.data();
        }
        index_detail::check_status(
            fn, quorvane_index_within(handle_, locations, r, min_dist, sorted ? 1 : 0, at,
                                      indices.data(), distances.empty() ? nullptr : distances.data(),
                                      threads));
    }

    within_rows owning_within(const std::vector<std::int64_t>& counts,
                              const quorvane_points* locations, double r, double min_dist,
                              bool sorted, int threads) const
    {
        within_rows out;
        out.offsets = running_sums(counts);
        const std::size_t total = static_cast<std::size_t>(out.offsets.back());
        out.indices.resize(total);
        out.distances.resize(total);
        run_within("within", out.offsets, out.indices, out.distances, locations, counts.size(), r,
                   min_dist, sorted, threads);
        return out;
    }
};

} // namespace quorvane

#endif /* QUORVANE_INDEX_HPP */
