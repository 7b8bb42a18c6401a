// The point sets that the C++ tests of the parallel layer and the Python
// tests of quorvane.dask share (tests/adversarial_point_sets.txt, written by
// tests/make_adversarial_point_sets.py, which describes them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::testing {

struct AdversarialPointSet {
    std::string name;
    std::int32_t n = 0;
    std::vector<double> points;          // all x, then all y
    std::vector<std::int32_t> neighbours;  // the numbers of neighbours to ask for
    std::vector<double> min_dists;
};

// Every set of the file, read once; a test fails (it throws) if the file is
// missing or malformed.
const std::vector<AdversarialPointSet>& adversarial_point_sets();

// The set's points in reverse order: the locations of its cross-set cases.
std::vector<double> reversed_points(const AdversarialPointSet& set);

}  // namespace quorvane::testing
