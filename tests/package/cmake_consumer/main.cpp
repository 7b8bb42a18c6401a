// A C++ program built against the installed CMake package: the library's
// known results, and the parallel library's table equal to the library's.
#include <cstdio>
#include <cstring>
#include <vector>

#include "known_results.h"
#include "quorvane_parallel.hpp"

namespace {

int parallel_matches_one_call()
{
    const std::size_t n = 3000, k = 5;
    std::vector<double> points(2 * n);
    for (std::size_t i = 0; i < points.size(); ++i) points[i] = static_cast<double>((i * 7919) % 1009);
    const auto one = quorvane::neighbours_within(points, n, k);
    const auto shared = quorvane::parallel::neighbours_within(points, n, k, 0.0, 3);
    if (one.ids.values != shared.ids.values ||
        std::memcmp(one.dists.values.data(), shared.dists.values.data(),
                    one.dists.values.size() * sizeof(double)) != 0) {
        std::fprintf(stderr, "quorvane::parallel::neighbours_within differs from one call\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main()
{
    return check_known_results() == 0 && parallel_matches_one_call() == 0 ? 0 : 1;
}
