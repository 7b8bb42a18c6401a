// A C++ program that uses quorvane.hpp through quorvane::cxx, in a project
// that sets no C++ standard: the target must bring the C++20 it needs.
#include <quorvane.hpp>

#include <cstdio>
#include <cstring>
#include <vector>

static_assert(__cplusplus >= 202002L, "quorvane::cxx did not ask for C++20");

int main()
{
    // (0,0) to (3,4): points hold all x, then all y.
    const std::vector<double> a{0.0, 0.0};
    const std::vector<double> b{3.0, 4.0};
    const quorvane::matrix m = quorvane::distance_matrix(a, 1, b, 1, 2);
    const double want = 5.0;
    if (m.rows != 1 || m.cols != 1 || std::memcmp(&m.values[0], &want, sizeof want) != 0) {
        std::fprintf(stderr, "distance_matrix gave %.17g, want 5\n", m.values.empty() ? -1.0 : m.values[0]);
        return 1;
    }
    try {
        std::vector<double> too_small(0);
        quorvane::distance_matrix(too_small, a, 1, b, 1, 2);
        std::fprintf(stderr, "a short output was accepted\n");
        return 1;
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
