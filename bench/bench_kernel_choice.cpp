// What choosing a kernel table costs per call, with each way of reading the
// CPU features, beside the typical small calls that pay it: the glibc
// reader reads the loader's data, the CPUID reader runs two CPUIDs and an
// XGETBV, which trap under a hypervisor.
//
//   cmake --build build/release --target quorvane_bench_kernel_choice
//   build/release/bench/quorvane_bench_kernel_choice --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "dispatch/kernel_table.h"
#include "quorvane.h"
#include "x86/cpu_features.h"

namespace {

void glibc_reader(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(quorvane_x86_features_from_glibc());
}
BENCHMARK(glibc_reader);

void cpuid_reader(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(quorvane_x86_features_from_cpuid());
}
BENCHMARK(cpuid_reader);

// The choice as the library makes it, with the reader it was built with.
void best_kernels(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(&quorvane::detail::best_kernels());
}
BENCHMARK(best_kernels);

std::vector<double> uniform_points(std::int32_t n, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> coordinate(0.0, 1.0);
    std::vector<double> points(2 * static_cast<std::size_t>(n));
    for (double& c : points) c = coordinate(random);
    return points;
}

// The typical request: 20 prediction locations against 500 candidates, k = 9.
void neighbours_cross_500_by_20(benchmark::State& state)
{
    const std::int32_t nc = 500, nl = 20, k = 9, cross = 1;
    const double min_dist = 0.0;
    const auto candidates = uniform_points(nc, 1);
    const auto locations = uniform_points(nl, 2);
    std::vector<double> ids(static_cast<std::size_t>(nl) * k), dists(static_cast<std::size_t>(nl) * (k - 1));
    for (auto _ : state) {
        getNeighbours_2d(ids.data(), dists.data(), candidates.data(), locations.data(), &nc, &nl,
                         &min_dist, &k, &cross);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(neighbours_cross_500_by_20);

void distance_cross_20_by_20(benchmark::State& state)
{
    const std::int32_t n = 20;
    const auto a = uniform_points(n, 3);
    const auto b = uniform_points(n, 4);
    std::vector<double> dist(static_cast<std::size_t>(n) * n);
    for (auto _ : state) {
        distMatrix_2d(dist.data(), a.data(), b.data(), &n, &n);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(distance_cross_20_by_20);

}  // namespace

BENCHMARK_MAIN();
