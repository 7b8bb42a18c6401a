// The neighbour search's two index designs side by side in one run: the
// k-d tree alone (the route every index call took before the cell grid)
// and the automatic choice, which takes the cell grid where the candidates
// spread evenly and the tree elsewhere. Both give the same tables bit for
// bit; `mismatched` counts the entries where the automatic choice's
// differ from the tree's (0 on every shape).
//
//   cmake --build build/release --target quorvane_bench_neighbour_routes
//   taskset -c 13 build/release/bench/quorvane_bench_neighbour_routes --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dispatch/kernel_table.h"
#include "neighbours/neighbour_search.h"
#include "point_sets.h"

namespace {

using quorvane::detail::neighbour_route;
using quorvane_bench::point_set;

// One benchmark case. With `cross` false the candidates serve as the locations too, so the rows
// below keep `nl` equal to `nc`.
struct shape {
    const char* name;
    point_set set;
    std::int32_t nc, nl, k;
    bool cross;
};

const shape shapes[] = {
    {"within/46340/k9/uniform", point_set::uniform, 46340, 46340, 9, false},
    {"cross/20000x20000/k9/uniform", point_set::uniform, 20000, 20000, 9, true},
    {"within/200000/k33/uniform", point_set::uniform, 200000, 200000, 33, false},
    {"within/200000/k9/grid", point_set::integer_grid, 200000, 200000, 9, false},
    {"within/1000000/k9/uniform", point_set::uniform, 1000000, 1000000, 9, false},
    {"within/1000000/k9/clustered", point_set::clustered, 1000000, 1000000, 9, false},
    {"within/1000000/k9/loguniform", point_set::log_uniform, 1000000, 1000000, 9, false},
};

// One search's output: `k` ids but only `k - 1` distances per location, so the two vectors differ
// in length. For nl = 20000 and k = 9 that is 180000 ids and 160000 distances.
struct tables {
    std::vector<double> ids, dists;
};

// Allocates and zero-fills fresh tables on each call, so a timed call includes that cost along
// with the choice of kernels. `on_grid` returns which index the search reports having used.
tables search(const shape& s, const std::vector<double>& candidates,
              const std::vector<double>& locations, neighbour_route route, bool& on_grid)
{
    tables out;
    out.ids.resize(static_cast<std::size_t>(s.nl) * static_cast<std::size_t>(s.k));
    out.dists.resize(static_cast<std::size_t>(s.nl) * static_cast<std::size_t>(s.k - 1));
    const quorvane::detail::search_options options{route, quorvane::detail::default_stack_slots,
                                                   std::malloc, std::free};
    // A null locations pointer goes with `cross` false; `locations` is empty then and is not read
    // here.
    const quorvane::detail::search_report report = quorvane::detail::find_neighbours(
        quorvane::detail::best_kernels(), options,
        {out.ids.data(), out.dists.data(), candidates.data(), s.cross ? locations.data() : nullptr,
         s.nc, s.nl, 0.0, s.k, s.cross});
    on_grid = report.on_grid;
    return out;
}

// Compares bytes rather than values, so 0.0 against -0.0 counts as a difference and identical NaNs
// do not. `b` must be at least as long as `a`, which holds when both come from the same shape.
double mismatched(const tables& a, const tables& b)
{
    double count = 0;
    for (std::size_t i = 0; i < a.ids.size(); ++i)
        count += std::memcmp(&a.ids[i], &b.ids[i], sizeof(double)) != 0;
    for (std::size_t i = 0; i < a.dists.size(); ++i)
        count += std::memcmp(&a.dists[i], &b.dists[i], sizeof(double)) != 0;
    return count;
}

// Points are made before the timed loop, with different seeds for the two sets so that cross
// locations don't repeat the candidates.
void run(benchmark::State& state, const shape& s, neighbour_route route)
{
    const std::vector<double> candidates = quorvane_bench::make_points(s.set, s.nc, 1);
    const std::vector<double> locations =
        s.cross ? quorvane_bench::make_points(s.set, s.nl, 2) : std::vector<double>{};
    bool on_grid = false;
    tables got;
    for (auto _ : state) {
        got = search(s, candidates, locations, route, on_grid);
        benchmark::ClobberMemory();
    }
    state.counters["on_grid"] = on_grid ? 1 : 0;
    // Runs after timing ends, on the last iteration's tables. The tree route is the reference, so
    // it gets no `mismatched` counter.
    if (route != neighbour_route::spatial_index) {
        bool tree_on_grid = false;
        state.counters["mismatched"] =
            mismatched(got, search(s, candidates, locations, neighbour_route::spatial_index, tree_on_grid));
    }
}

// Registers during static initialisation, before main runs. The lambda can hold `s` by reference
// because `shapes` has static storage, but `route` must be copied since it refers into a list that
// dies with the loop.
const bool registered = [] {
    for (const shape& s : shapes) {
        // The double product can't overflow. 200000 * 33 = 6.6 million counts as large and runs
        // one iteration per repetition; 200000 * 9 = 1.8 million does not.
        const bool large = static_cast<double>(s.nc) * s.k > 4e6;
        for (const auto& [name, route] : {std::pair{"tree", neighbour_route::spatial_index},
                                          std::pair{"automatic", neighbour_route::automatic}}) {
            auto* b = benchmark::RegisterBenchmark((std::string(s.name) + "/" + name).c_str(),
                                                   [&s, route = route](benchmark::State& state) {
                                                       run(state, s, route);
                                                   });
            b->Unit(benchmark::kMillisecond)->UseRealTime();
            if (large) b->Iterations(1);
        }
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
