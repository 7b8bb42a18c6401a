// Nearest-neighbour table: time and memory of one call, measured three ways
// in one run so that the ratios between them hold even when the machine's
// speed drifts:
//   <shape>/ours       getNeighbours_2d, the library's entry point, as a host
//                      calls it, with a minimum distance of 0;
//   <shape>/nanoflann  a k-d tree built over the candidates and queried for
//                      every location (kd_tree_peer.h), building included;
//                      compiled in only where nanoflann is installed;
//   <shape>/literal    the tests' reference: the whole distance matrix, then
//                      the insertion rule scan by scan. Only where its
//                      matrices take at most 1 GiB.
// A shape is <within|cross>/<counts>/k<k>/<point set>[/<planted value>]
// [/<degenerate form>]; a planted shape is the clean shape with one
// coordinate made NaN or +inf, in the same run, so that the cost of the
// ordered path reads as a ratio. A degenerate form turns the uniform points
// into ones with many candidates at one distance (one site for all, or
// coordinates whose squares underflow to 0 or overflow to +inf, or both
// magnitudes mixed), or the width past every candidate; each runs beside
// its uniform shape, ours only, since the peers' cost there is not ours to
// bound.
//
// Counters: peak_heap is the most heap live during one call above the level
// at its entry (heap_meter.h); the caller's output tables are allocated
// before the call, so it is all beyond them. output_bytes is the size of the
// method's output tables. stack is the stack one call of ours uses
// (stack_meter.h), measured once per shape. For nanoflann, compared and
// mismatched count the distances checked against ours after the timing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "heap_meter.h"
#include "point_sets.h"
#include "quorvane.h"
#include "stack_meter.h"

#ifdef QUORVANE_BENCH_HAS_KD_TREE
#include "kd_tree_peer.h"
#endif
#ifdef QUORVANE_BENCH_HAS_LITERAL
#include "reference_neighbours.h"
#endif

namespace {

using quorvane_bench::degenerate;
using quorvane_bench::make_degenerate;
using quorvane_bench::point_set;

enum class planted { none, nan_point, inf_point, nan_candidate, nan_location, inf_candidate, inf_location };

const char* name_of(planted p)
{
    switch (p) {
    case planted::none: return "";
    case planted::nan_point: return "nan";
    case planted::inf_point: return "inf";
    case planted::nan_candidate: return "nan_candidate";
    case planted::nan_location: return "nan_location";
    case planted::inf_candidate: return "inf_candidate";
    case planted::inf_location: return "inf_location";
    }
    return "?";
}

struct shape {
    std::ptrdiff_t nc;
    std::ptrdiff_t nl;  // nc for a within-set shape
    std::ptrdiff_t k;
    bool cross;
    point_set set = point_set::uniform;
    planted plant = planted::none;
    degenerate form = degenerate::none;
    bool peers = true;  // nanoflann and the literal algorithm run too
};

std::string shape_name(const shape& s)
{
    std::string name = s.cross ? "cross/" + std::to_string(s.nc) + "x" + std::to_string(s.nl)
                               : "within/" + std::to_string(s.nc);
    name += "/k" + std::to_string(s.k) + "/" + quorvane_bench::name_of(s.set);
    if (s.plant != planted::none) name += std::string("/") + name_of(s.plant);
    if (s.form != degenerate::none) name += std::string("/") + quorvane_bench::name_of(s.form);
    return name;
}

double pairs(const shape& s) { return static_cast<double>(s.nc) * static_cast<double>(s.nl); }

// The heap the literal algorithm takes: the candidates x locations matrix,
// and within one set also the full matrix it is copied from.
double literal_bytes(const shape& s) { return (s.cross ? 1.0 : 2.0) * pairs(s) * sizeof(double); }

constexpr double largest_literal_bytes = double(std::int64_t{1} << 30);

constexpr std::uint64_t candidate_seed = 0x6e6b0001;
constexpr std::uint64_t location_seed = 0x6e6b0002;

// The planted value goes into the x of one point a third of the way into its
// set (NaN) or into its y (+inf): neither first nor last, so that some
// candidates come before it and some after it.
void plant_into(std::vector<double>& points, std::ptrdiff_t n, bool infinite)
{
    const std::ptrdiff_t at = n / 3;
    if (infinite) {
        points[static_cast<std::size_t>(at + n)] = std::numeric_limits<double>::infinity();
    } else {
        points[static_cast<std::size_t>(at)] = std::numeric_limits<double>::quiet_NaN();
    }
}

// The points and our tables of one shape; the inputs depend only on the
// shape and the seeds, so every method of a shape sees the same points.
struct problem {
    std::vector<double> candidates;
    std::vector<double> locations;  // empty for a within-set shape
    std::vector<double> ids;
    std::vector<double> dists;

    explicit problem(const shape& s)
        : candidates(quorvane_bench::make_points(s.set, s.nc, candidate_seed)),
          locations(s.cross ? quorvane_bench::make_points(s.set, s.nl, location_seed)
                            : std::vector<double>{}),
          ids(static_cast<std::size_t>(s.nl * s.k)),
          dists(static_cast<std::size_t>(s.nl * (s.k - 1)))
    {
        switch (s.plant) {
        case planted::none: break;
        case planted::nan_point:
        case planted::nan_candidate: plant_into(candidates, s.nc, false); break;
        case planted::inf_point:
        case planted::inf_candidate: plant_into(candidates, s.nc, true); break;
        case planted::nan_location: plant_into(locations, s.nl, false); break;
        case planted::inf_location: plant_into(locations, s.nl, true); break;
        }
        make_degenerate(candidates, s.form, false);
        make_degenerate(locations, s.form, true);
    }

    const double* location_points() const { return locations.empty() ? candidates.data() : locations.data(); }

    std::int64_t output_bytes() const
    {
        return static_cast<std::int64_t>((ids.size() + dists.size()) * sizeof(double));
    }
};

void set_bytes(benchmark::State& state, const char* counter, std::int64_t bytes)
{
    if (bytes < 0) return;
    state.counters[counter] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kDefaults,
                                                 benchmark::Counter::kIs1024);
}

// The benchmark loop over one call; the largest heap peak of its iterations.
template <class Call>
std::int64_t timed_heap_peak(benchmark::State& state, Call& call)
{
    std::int64_t peak_heap = -1;
    for (auto _ : state) {
        const std::int64_t peak = quorvane_bench::heap_meter::peak_of(call);
        if (peak > peak_heap) peak_heap = peak;
        benchmark::ClobberMemory();
    }
    return peak_heap;
}

// Our tables for each shape that the literal algorithm also runs, so that
// it can check that both computed the same bits.
std::map<std::string, problem>& tables_of_ours()
{
    static std::map<std::string, problem> tables;
    return tables;
}

// ---------------------------------------------------------------------------
// ours

#ifdef QUORVANE_BENCH_HAS_KD_TREE
// Our distance tables by shape, for the peer's check.
std::map<std::string, std::vector<double>>& our_dists()
{
    static std::map<std::string, std::vector<double>> dists;
    return dists;
}
#endif

struct ours_call {
    const shape& s;
    problem& p;

    void operator()() const
    {
        const auto nc = static_cast<std::int32_t>(s.nc);
        const auto nl = static_cast<std::int32_t>(s.nl);
        const auto k = static_cast<std::int32_t>(s.k);
        const std::int32_t cross = s.cross ? 1 : 0;
        const double min_dist = 0.0;
        getNeighbours_2d(p.ids.data(), p.dists.data(), p.candidates.data(),
                         s.cross ? p.locations.data() : nullptr, &nc, &nl, &min_dist, &k, &cross);
        benchmark::DoNotOptimize(p.ids.data());
        benchmark::DoNotOptimize(p.dists.data());
    }
};

void bench_ours(benchmark::State& state, const shape& s)
{
    problem p(s);
    ours_call call{s, p};
    const std::string name = shape_name(s);
    // Once per shape, not per repetition: on the largest shapes one call
    // takes as long as a repetition. It also warms the call up.
    static std::map<std::string, std::int64_t> stack_by_shape;
    if (stack_by_shape.find(name) == stack_by_shape.end()) {
        stack_by_shape[name] = quorvane_bench::stack_meter::used_by(call);
    }

    set_bytes(state, "peak_heap", timed_heap_peak(state, call));
    set_bytes(state, "output_bytes", p.output_bytes());
    set_bytes(state, "stack", stack_by_shape[name]);

#ifdef QUORVANE_BENCH_HAS_KD_TREE
    our_dists().insert_or_assign(name, p.dists);
#endif
    if (literal_bytes(s) <= largest_literal_bytes) tables_of_ours().insert_or_assign(name, std::move(p));
}

// ---------------------------------------------------------------------------
// nanoflann

#ifdef QUORVANE_BENCH_HAS_KD_TREE

constexpr std::ptrdiff_t checked_locations = 300;

void bench_kd_tree(benchmark::State& state, const shape& s)
{
    const problem p(s);
    quorvane_bench::kd_tree_tables tables(s.nl, s.k - 1);
    const auto call = [&] {
        quorvane_bench::kd_tree_neighbours(tables, p.candidates.data(), s.nc, p.location_points(), s.nl);
        benchmark::DoNotOptimize(tables.ids.data());
        benchmark::DoNotOptimize(tables.squared_dists.data());
    };
    set_bytes(state, "peak_heap", timed_heap_peak(state, call));
    set_bytes(state, "output_bytes", tables.bytes());

    const auto ours = our_dists().find(shape_name(s));
    if (ours == our_dists().end()) return;  // ours filtered out of this run
    const quorvane_bench::distance_check check =
        quorvane_bench::compare_distances(tables, ours->second.data(), s.nl, checked_locations);
    state.counters["compared"] = static_cast<double>(check.compared);
    state.counters["mismatched"] = static_cast<double>(check.mismatched);
}

#endif

// ---------------------------------------------------------------------------
// literal

#ifdef QUORVANE_BENCH_HAS_LITERAL

bool same_bits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

void bench_literal(benchmark::State& state, const shape& s)
{
    problem p(s);
    const auto call = [&] {
        quorvane::testing::reference_neighbours(p.ids.data(), p.dists.data(), p.candidates.data(),
                                                p.locations.data(), s.nc, s.nl, 0.0, s.k, s.cross);
        benchmark::DoNotOptimize(p.ids.data());
        benchmark::DoNotOptimize(p.dists.data());
    };
    set_bytes(state, "peak_heap", timed_heap_peak(state, call));
    set_bytes(state, "output_bytes", p.output_bytes());
    const auto ours = tables_of_ours().find(shape_name(s));
    if (ours != tables_of_ours().end() &&
        !(same_bits(ours->second.ids, p.ids) && same_bits(ours->second.dists, p.dists))) {
        state.SkipWithError("the literal tables differ from those of getNeighbours_2d");
    }
}

#endif

// ---------------------------------------------------------------------------
// Shapes

constexpr shape clean_within_200k{200'000, 200'000, 9, false};
constexpr shape clean_cross_200k{200'000, 200'000, 9, true};

constexpr shape with_plant(shape s, planted p)
{
    s.plant = p;
    return s;
}

constexpr shape ours_only(shape s, degenerate d = degenerate::none)
{
    s.form = d;
    s.peers = false;
    return s;
}

constexpr shape within_40k{40'000, 40'000, 9, false};
constexpr shape within_4000{4000, 4000, 9, false};
constexpr shape cross_5m_by_1000{5'000'000, 1000, 9, true};
constexpr shape cross_40_by_1{40, 1, 9, true};
constexpr shape cross_50k_by_35k{50'000, 35'000, 17, true};
constexpr shape cross_200k_by_20k{200'000, 20'000, 9, true};

constexpr shape shapes[] = {
    // The typical request: 500 candidates, 20 locations, 8 neighbours.
    {500, 20, 9, true},
    // A small within-set request, where the cost of a call from Python shows.
    {1000, 1000, 9, false},
    {20000, 20000, 2, true},
    {20000, 20000, 9, true},
    {20000, 20000, 33, true},
    {10000, 10000, 9, true},
    {8000, 8000, 9, false},
    {20000, 20000, 9, false},
    {46340, 46340, 9, false},
    {200'000, 200'000, 33, false},
    {200'000, 200'000, 9, false, point_set::integer_grid},
    {1'000'000, 1'000'000, 9, false},
    {1'000'000, 1'000'000, 9, false, point_set::clustered},
    {1'000'000, 1'000'000, 9, false, point_set::log_uniform},
    clean_within_200k,
    with_plant(clean_within_200k, planted::nan_point),
    with_plant(clean_within_200k, planted::inf_point),
    clean_cross_200k,
    with_plant(clean_cross_200k, planted::nan_candidate),
    with_plant(clean_cross_200k, planted::nan_location),
    with_plant(clean_cross_200k, planted::inf_candidate),
    with_plant(clean_cross_200k, planted::inf_location),
    // Many candidates at one distance, and widths past every candidate,
    // each beside the uniform points of its counts.
    ours_only(within_40k),
    ours_only(within_40k, degenerate::one_site),
    ours_only(within_40k, degenerate::underflow),
    ours_only(within_40k, degenerate::overflow),
    ours_only(within_40k, degenerate::mixed_magnitudes),
    ours_only({10'000, 10'000, 9, false}),
    ours_only({10'000, 10'000, 9, false}, degenerate::one_site),
    ours_only({80'000, 80'000, 9, false}),
    ours_only({80'000, 80'000, 9, false}, degenerate::one_site),
    ours_only(cross_5m_by_1000),
    ours_only(cross_5m_by_1000, degenerate::one_site),
    ours_only({1'000'000, 1'000'000, 9, false}, degenerate::mixed_magnitudes),
    ours_only({1'000'000, 1'000'000, 9, false}, degenerate::one_site),
    ours_only({500, 20, 9, true}, degenerate::one_site),
    // Cross mode: candidates that share a few sites or lie at one rounded
    // distance from every location, 16 neighbours.
    ours_only(cross_50k_by_35k),
    ours_only(cross_50k_by_35k, degenerate::one_site),
    ours_only(cross_50k_by_35k, degenerate::one_site_off),
    ours_only(cross_50k_by_35k, degenerate::two_sites),
    ours_only(cross_50k_by_35k, degenerate::two_sites_on),
    ours_only(cross_50k_by_35k, degenerate::five_sites),
    ours_only(cross_50k_by_35k, degenerate::five_sites_on),
    ours_only(cross_50k_by_35k, degenerate::candidates_within_1e_300),
    ours_only(cross_50k_by_35k, degenerate::candidates_within_1e_20),
    ours_only(cross_50k_by_35k, degenerate::cluster_at_1e13),
    ours_only(cross_50k_by_35k, degenerate::cluster_at_1e17),
    ours_only(cross_200k_by_20k),
    ours_only(cross_200k_by_20k, degenerate::two_sites),
    ours_only(within_4000),
    ours_only({4000, 4000, 4003, false}),
    ours_only(cross_40_by_1),
    ours_only({40, 1, 1 << 24, true}),
    // A width past every candidate with a candidate at NaN distance, whose
    // slots the insertion rule pushes back one by one.
    ours_only({40'000, 1, 80'000, true}),
    ours_only(with_plant({40'000, 1, 80'000, true}, planted::nan_candidate)),
};

// From this many candidate-location pairs on, a call may take seconds (the
// literal algorithm, or a search that is quadratic): one iteration per
// repetition and three repetitions, whatever the command line says, so that
// the whole run stays within minutes.
constexpr double heavy_pairs = 1e10;
constexpr double heavy_literal_bytes = 256.0 * (1 << 20);
constexpr int heavy_repetitions = 3;

// ---------------------------------------------------------------------------
// The machine's own rates, for the estimate of what a search that looks at
// about 50 candidates per location needs (summarize_neighbours.py): the
// cross matrix's distances per second on an output that stays in the cache,
// and one core's streaming stores to memory, which write the tables.

constexpr std::ptrdiff_t rate_points = 1000;  // a 1000 x 1000 matrix: 8 MB, cached stores

void bench_matrix_rate(benchmark::State& state)
{
    const std::vector<double> a = quorvane_bench::make_points(point_set::uniform, rate_points, candidate_seed);
    const std::vector<double> b = quorvane_bench::make_points(point_set::uniform, rate_points, location_seed);
    std::vector<double> dist(static_cast<std::size_t>(rate_points * rate_points));
    const auto n = static_cast<std::int32_t>(rate_points);
    for (auto _ : state) {
        distMatrix_2d(dist.data(), a.data(), b.data(), &n, &n);
        benchmark::DoNotOptimize(dist.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * rate_points * rate_points);
}

#if defined(__x86_64__)
constexpr std::size_t stream_doubles = std::size_t{1} << 24;  // 128 MiB

void bench_stream_rate(benchmark::State& state)
{
    std::vector<double> buffer(stream_doubles + 8);
    double* data = buffer.data();
    while (reinterpret_cast<std::uintptr_t>(data) % 16 != 0) ++data;
    __m128d value = _mm_set1_pd(1.0);
    for (auto _ : state) {
        asm volatile("" : "+x"(value));
        for (std::size_t k = 0; k < stream_doubles; k += 2) _mm_stream_pd(data + k, value);
        _mm_sfence();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream_doubles * sizeof(double)));
}
#endif

void register_shapes()
{
    benchmark::RegisterBenchmark("machine/cross_matrix_2d/1000x1000", bench_matrix_rate)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
#if defined(__x86_64__)
    benchmark::RegisterBenchmark("machine/stream_stores", bench_stream_rate)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
#endif
    for (const shape& s : shapes) {
        const std::string name = shape_name(s);
        const bool heavy = pairs(s) >= heavy_pairs;
        const benchmark::TimeUnit unit = pairs(s) >= 1e8 ? benchmark::kMillisecond : benchmark::kMicrosecond;
        const auto configure = [&](benchmark::internal::Benchmark* b, bool one_per_repetition) {
            b->Unit(unit)->UseRealTime();
            if (one_per_repetition) b->Iterations(1)->Repetitions(heavy_repetitions);
        };

        configure(benchmark::RegisterBenchmark((name + "/ours").c_str(),
                                               [s](benchmark::State& state) { bench_ours(state, s); }),
                  heavy);
        if (!s.peers) continue;
#ifdef QUORVANE_BENCH_HAS_KD_TREE
        configure(benchmark::RegisterBenchmark((name + "/nanoflann").c_str(),
                                               [s](benchmark::State& state) { bench_kd_tree(state, s); }),
                  heavy);
#endif
#ifdef QUORVANE_BENCH_HAS_LITERAL
        if (literal_bytes(s) <= largest_literal_bytes) {
            configure(benchmark::RegisterBenchmark((name + "/literal").c_str(),
                                                   [s](benchmark::State& state) { bench_literal(state, s); }),
                      heavy || literal_bytes(s) >= heavy_literal_bytes);
        }
#endif
    }
}

}  // namespace

int main(int argc, char** argv)
{
#if QUORVANE_BENCH_METERS_HEAP
    if (!quorvane_bench::heap_meter::sees_everything()) {
        std::fprintf(stderr, "quorvane_bench_neighbours: the heap meter misses allocations\n");
        return 1;
    }
#endif
    register_shapes();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
