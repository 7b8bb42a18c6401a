// Plain references for the queries of an index, checked against it bit for
// bit: the whole distance matrix from the plain distance reference, then
// the defining rule for each location, with no pruning and no shortcuts.
// Point sets are column-major (coordinate c of point i at i + c * n), as
// the distance reference takes them; locations null means within the set,
// each point among its own candidates at +0.0 (the diagonal of the
// within-set matrix).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvane::testing {

// The matrix of distances, candidate j of location i at j + i * n.
std::vector<double> reference_index_distances(const double* points, std::ptrdiff_t n,
                                              const double* locations, std::ptrdiff_t nl,
                                              std::ptrdiff_t dim);

// k slots per location, row-major: the insertion rule over the candidates
// in increasing number; an empty slot holds n and +inf; every NaN distance
// the canonical NaN.
void reference_index_neighbours(const std::vector<double>& distances, std::ptrdiff_t n,
                                std::ptrdiff_t nl, std::ptrdiff_t k, double min_dist,
                                std::int64_t* ids, double* dists);

// Rows of every j with !(min_dist > d) && d <= r: by distance with the
// higher number first among equals when `sorted`, else by number.
struct reference_rows {
    std::vector<std::int64_t> offsets;  // rows + 1
    std::vector<std::int64_t> first;    // the row of each entry
    std::vector<std::int64_t> second;
    std::vector<double> distances;
};

reference_rows reference_index_within(const std::vector<double>& distances, std::ptrdiff_t n,
                                      std::ptrdiff_t nl, double r, double min_dist, bool sorted);

// Pairs i < j of one set (the matrix of reference_index_distances with no
// locations), in increasing (i, j).
reference_rows reference_index_pairs(const std::vector<double>& distances, std::ptrdiff_t n,
                                     double r, double min_dist);

}  // namespace quorvane::testing
