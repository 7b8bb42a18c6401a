// One index queried from several threads at once, each query itself on a
// team of threads: every result is the one a lone query gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "index_core.h"
#include "reference_index.h"

namespace {

using namespace quorvane::testing;
namespace qi = quorvane::index_detail;

// The expected rows are worked out once on the main thread. Four callers then repeat the k-nearest
// and the radius query three times on the shared index, and each compares what it got with that
// one answer.
TEST(IndexConcurrency, OneIndexServesManyThreadsAtOnce)
{
    const std::ptrdiff_t n = 3000, nl = 500, dim = 3, k = 6;
    std::mt19937_64 rng(0xc0c0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> p(static_cast<std::size_t>(n * dim)), l(static_cast<std::size_t>(nl * dim));
    for (double& v : p) v = unit(rng);
    for (double& v : l) v = unit(rng);
    // Coordinate c of point i is read at i * 1 + c * n, so these views describe column-major
    // arrays and must not outlive p and l.
    const quorvane_points points{p.data(), n, 1, n}, locations{l.data(), nl, 1, nl};
    quorvane_index* index = nullptr;
    ASSERT_EQ(qi::build_index(&index, &points, dim, 2, qi::system_memory()), QUORVANE_OK);

    const std::vector<double> matrix = reference_index_distances(p.data(), n, l.data(), nl, dim);
    std::vector<std::int64_t> want_ids(static_cast<std::size_t>(nl * k));
    std::vector<double> want_dists(want_ids.size());
    reference_index_neighbours(matrix, n, nl, k, 0.0, want_ids.data(), want_dists.data());
    const reference_rows want_within = reference_index_within(matrix, n, nl, 0.05, 0.0, true);

    // Ints rather than bools: vector<bool> packs neighbouring flags into one word, and callers
    // writing their own flags would then race.
    std::vector<int> good(4, 0);
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&, t] {
            // Callers 0 to 3 ask for 1, 2, 3 and 1 threads, so teams of different sizes overlap on
            // the index.
            qi::query_options options;
            options.threads = 1 + t % 3;
            options.chunk = 37;
            options.mem = qi::system_memory();
            bool same = true;
            for (int round = 0; round < 3; ++round) {
                std::vector<std::int64_t> ids(want_ids.size());
                std::vector<double> dists(ids.size());
                // The &= does not short-circuit, so a mismatch in one query does not stop the
                // later ones from running.
                same &= qi::neighbours(*index, &locations, k, 0.0, ids.data(), dists.data(),
                                       options) == QUORVANE_OK;
                same &= ids == want_ids &&
                        std::memcmp(dists.data(), want_dists.data(), dists.size() * sizeof(double)) == 0;
                std::vector<std::int64_t> indices(want_within.second.size());
                std::vector<double> within_dists(indices.size());
                same &= qi::within(*index, &locations, 0.05, 0.0, true, want_within.offsets.data(),
                                   indices.data(), within_dists.data(), options) == QUORVANE_OK;
                same &= indices == want_within.second && within_dists == want_within.distances;
            }
            good[static_cast<std::size_t>(t)] = same ? 1 : 0;
        });
    // The joins must come before the flags are read and before the index is freed, since the
    // callers use both.
    for (std::thread& caller : callers) caller.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(good[static_cast<std::size_t>(t)], 1) << "caller " << t;
    qi::free_index(index);
}

}  // namespace
