// Nearest-neighbour table throughput and memory, measured three ways in one
// run so that the ratios between them hold even when the machine's speed
// drifts:
//   <shape>/ours         getNeighbours_2d, the library's entry point, as a
//                        host calls it, with a minimum distance of 0;
//   <shape>/literal      the table built the direct way, compiled right here:
//                        the full candidates x locations matrix from malloc,
//                        filled by plain loops, then one scan per location
//                        with a sorted working list, then freed; the
//                        allocation is part of every call;
//   <matrix>/dist_matrix distMatrix_2d (distMatrixInner_2d for a within-set
//                        shape) alone, into a buffer allocated and touched
//                        before the timing: the matrix the direct way needs
//                        before its first scan, at the library's speed. It
//                        does not depend on k, so it runs once per matrix.
// literal and dist_matrix are left out where their matrix would exceed
// 4 GiB (a within-set 46340 matrix takes 16 GiB).
//
// Counters: items_per_second counts candidate-location pairs (nC * nL per
// call, the within-set diagonal included); peak_heap is the most heap bytes
// live during one call above the level at its entry, taken from the
// allocator itself (see heap_meter below); stack is the stack one call of
// ours uses, measured once per shape; scratch is the size of the literal
// matrix, so that a summary can say what a skipped run would have needed.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define QUORVANE_BENCH_METERS_HEAP 1
#include <dlfcn.h>
#include <malloc.h>
#else
#define QUORVANE_BENCH_METERS_HEAP 0
#endif

#if defined(__linux__)
#include <ucontext.h>
#define QUORVANE_BENCH_METERS_STACK 1
#else
#define QUORVANE_BENCH_METERS_STACK 0
#endif

#include "quorvane.h"

// ---------------------------------------------------------------------------
// Heap meter
//
// The executable defines the C allocation functions itself, so that every
// allocation of the process, the library's included, passes through them;
// they forward to glibc's own allocator under its __libc_ names, so a block
// from either side may be released by the other. operator new and delete in
// libstdc++ allocate through malloc and free, so they are metered too
// (checked at start-up). Between start() and stop() every block that is
// allocated adds its usable size and every block that is released subtracts
// its usable size, blocks from before start() included: `live` is the heap
// level relative to the entry of the call and `peak` its maximum.

#if QUORVANE_BENCH_METERS_HEAP

extern "C" {
void* __libc_malloc(std::size_t bytes) noexcept;
void* __libc_calloc(std::size_t count, std::size_t bytes) noexcept;
void* __libc_realloc(void* block, std::size_t bytes) noexcept;
void* __libc_memalign(std::size_t alignment, std::size_t bytes) noexcept;
void* __libc_valloc(std::size_t bytes) noexcept;
void* __libc_pvalloc(std::size_t bytes) noexcept;
void __libc_free(void* block) noexcept;
}

namespace heap_meter {

std::atomic<bool> active{false};
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};

inline void allocated(void* block)
{
    if (block == nullptr || !active.load(std::memory_order_relaxed)) return;
    const auto bytes = static_cast<std::int64_t>(malloc_usable_size(block));
    const std::int64_t now = live.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::int64_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

inline void releasing(void* block)
{
    if (block == nullptr || !active.load(std::memory_order_relaxed)) return;
    live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
}

void start()
{
    live.store(0, std::memory_order_relaxed);
    peak.store(0, std::memory_order_relaxed);
    active.store(true, std::memory_order_seq_cst);
}

// The peak since start(), in bytes.
std::int64_t stop()
{
    active.store(false, std::memory_order_seq_cst);
    return peak.load(std::memory_order_relaxed);
}

}  // namespace heap_meter

extern "C" {

void* malloc(std::size_t bytes) noexcept
{
    void* block = __libc_malloc(bytes);
    heap_meter::allocated(block);
    return block;
}

void* calloc(std::size_t count, std::size_t bytes) noexcept
{
    void* block = __libc_calloc(count, bytes);
    heap_meter::allocated(block);
    return block;
}

void* realloc(void* block, std::size_t bytes) noexcept
{
    // Only between start() and stop() does the old size matter; read it
    // before the block may move or be released.
    const bool metered = heap_meter::active.load(std::memory_order_relaxed);
    const auto old_bytes = metered && block != nullptr
                               ? static_cast<std::int64_t>(malloc_usable_size(block))
                               : std::int64_t{0};
    void* moved = __libc_realloc(block, bytes);
    if (!metered) return moved;
    if (moved == nullptr && bytes != 0) return moved;  // failed: the old block stands
    heap_meter::live.fetch_sub(old_bytes, std::memory_order_relaxed);
    heap_meter::allocated(moved);  // null when realloc(block, 0) released it
    return moved;
}

void* reallocarray(void* block, std::size_t count, std::size_t bytes) noexcept
{
    std::size_t total = 0;
    if (__builtin_mul_overflow(count, bytes, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(block, total);
}

void* memalign(std::size_t alignment, std::size_t bytes) noexcept
{
    void* block = __libc_memalign(alignment, bytes);
    heap_meter::allocated(block);
    return block;
}

void* aligned_alloc(std::size_t alignment, std::size_t bytes) noexcept
{
    return memalign(alignment, bytes);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t bytes) noexcept
{
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* block = memalign(alignment, bytes);
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}

void* valloc(std::size_t bytes) noexcept
{
    void* block = __libc_valloc(bytes);
    heap_meter::allocated(block);
    return block;
}

void* pvalloc(std::size_t bytes) noexcept
{
    void* block = __libc_pvalloc(bytes);
    heap_meter::allocated(block);
    return block;
}

void free(void* block) noexcept
{
    heap_meter::releasing(block);
    __libc_free(block);
}

}  // extern "C"

namespace {

// False if some allocation path would bypass the meter, in which case the
// benchmark would report peaks that are too low.
bool heap_meter_sees_everything()
{
    bool ok = dlsym(RTLD_DEFAULT, "malloc") == reinterpret_cast<void*>(&malloc) &&
              dlsym(RTLD_DEFAULT, "free") == reinterpret_cast<void*>(&free);

    heap_meter::start();
    auto* numbers = new std::vector<double>(1000);
    benchmark::DoNotOptimize(numbers);
    const std::int64_t with_vector = heap_meter::live.load();
    delete numbers;
    const std::int64_t after_delete = heap_meter::live.load();
    ok = ok && heap_meter::stop() >= std::int64_t{1000 * sizeof(double)} && after_delete == 0 &&
         with_vector >= std::int64_t{1000 * sizeof(double)};

    heap_meter::start();
    void* block = std::realloc(nullptr, 100);
    benchmark::DoNotOptimize(block);
    block = std::realloc(block, 1 << 20);
    benchmark::DoNotOptimize(block);
    const std::int64_t grown = heap_meter::live.load();
    std::free(block);
    std::free(nullptr);
    ok = ok && heap_meter::stop() == grown && grown >= (1 << 20) && heap_meter::live.load() == 0;
    return ok;
}

}  // namespace

#endif  // QUORVANE_BENCH_METERS_HEAP

namespace {

// Runs call() between start() and stop() and returns the peak in bytes, or
// -1 where the heap is not metered.
template <class Call>
inline std::int64_t heap_peak_of(Call&& call)
{
#if QUORVANE_BENCH_METERS_HEAP
    heap_meter::start();
    call();
    return heap_meter::stop();
#else
    call();
    return -1;
#endif
}

// ---------------------------------------------------------------------------
// Stack meter
//
// Runs one call on a stack of its own, filled with a pattern beforehand, and
// counts the bytes below the top that no longer hold the pattern; the bytes
// that an empty call uses (the context switch) are subtracted.

#if QUORVANE_BENCH_METERS_STACK

constexpr std::size_t metered_stack_bytes = std::size_t{1} << 20;
constexpr unsigned char stack_pattern = 0xa5;

void (*stack_call)(void*) = nullptr;
void* stack_call_context = nullptr;

void run_stack_call() { stack_call(stack_call_context); }

std::int64_t stack_used_by(void (*call)(void*), void* context)
{
    std::vector<unsigned char> stack(metered_stack_bytes, stack_pattern);
    stack_call = call;
    stack_call_context = context;
    ucontext_t caller{};
    ucontext_t callee{};
    if (getcontext(&callee) != 0) return -1;
    callee.uc_stack.ss_sp = stack.data();
    callee.uc_stack.ss_size = stack.size();
    callee.uc_link = &caller;
    makecontext(&callee, run_stack_call, 0);
    if (swapcontext(&caller, &callee) != 0) return -1;
    std::size_t untouched = 0;
    while (untouched < stack.size() && stack[untouched] == stack_pattern) ++untouched;
    return static_cast<std::int64_t>(stack.size() - untouched);
}

std::int64_t stack_of(void (*call)(void*), void* context)
{
    const std::int64_t used = stack_used_by(call, context);
    const std::int64_t baseline = stack_used_by([](void*) {}, nullptr);
    return used < 0 || baseline < 0 ? -1 : used - baseline;
}

#else

std::int64_t stack_of(void (*call)(void*), void* context)
{
    call(context);
    return -1;
}

#endif

// ---------------------------------------------------------------------------
// Inputs and outputs

std::vector<double> random_points(std::ptrdiff_t n, std::uint64_t seed)
{
    std::mt19937_64 generator(seed);
    std::uniform_real_distribution<double> coordinate(0.0, 1.0);
    std::vector<double> points(static_cast<std::size_t>(2 * n));
    for (double& x : points) x = coordinate(generator);
    return points;
}

constexpr std::uint64_t candidate_seed = 0x6e6b0001;
constexpr std::uint64_t location_seed = 0x6e6b0002;

struct shape {
    std::ptrdiff_t nc;
    std::ptrdiff_t nl;  // nc for a within-set shape
    std::ptrdiff_t k;
    bool cross;
};

std::string matrix_name(const shape& s)
{
    return s.cross ? "cross/" + std::to_string(s.nc) + "x" + std::to_string(s.nl)
                   : "within/" + std::to_string(s.nc);
}

std::string shape_name(const shape& s) { return matrix_name(s) + "/k" + std::to_string(s.k); }

std::int64_t matrix_bytes(const shape& s)
{
    return static_cast<std::int64_t>(s.nc) * s.nl * static_cast<std::int64_t>(sizeof(double));
}

// The points and tables of one shape; the inputs depend only on the counts
// and the seeds, so every method of a shape sees the same points.
struct problem {
    std::vector<double> candidates;
    std::vector<double> locations;  // empty for a within-set shape
    std::vector<double> ids;
    std::vector<double> dists;

    explicit problem(const shape& s)
        : candidates(random_points(s.nc, candidate_seed)),
          locations(s.cross ? random_points(s.nl, location_seed) : std::vector<double>{}),
          ids(static_cast<std::size_t>(s.nl * s.k)),
          dists(static_cast<std::size_t>(s.nl * (s.k - 1)))
    {
    }
};

// The benchmark loop over one call writing p's tables; the largest heap
// peak of its iterations.
template <class Call>
std::int64_t timed_heap_peak(benchmark::State& state, problem& p, const Call& call)
{
    std::int64_t peak_heap = 0;
    for (auto _ : state) {
        const std::int64_t peak = heap_peak_of(call);
        if (peak > peak_heap) peak_heap = peak;
        benchmark::DoNotOptimize(p.ids.data());
        benchmark::DoNotOptimize(p.dists.data());
        benchmark::ClobberMemory();
    }
    return peak_heap;
}


// The tables that ours produced for each shape, so that literal can check
// that it computed the same thing.
std::map<std::string, problem>& tables_of_ours()
{
    static std::map<std::string, problem> tables;
    return tables;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

void set_counters(benchmark::State& state, const shape& s, std::int64_t peak_heap)
{
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.nc * s.nl));
    if (peak_heap >= 0) {
        state.counters["peak_heap"] = benchmark::Counter(
            static_cast<double>(peak_heap), benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
    }
    state.counters["scratch"] = benchmark::Counter(
        static_cast<double>(matrix_bytes(s)), benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
}

// ---------------------------------------------------------------------------
// ours

struct ours_call {
    const shape& s;
    problem& p;

    void operator()() const
    {
        const std::int32_t nc = static_cast<std::int32_t>(s.nc);
        const std::int32_t nl = static_cast<std::int32_t>(s.nl);
        const std::int32_t k = static_cast<std::int32_t>(s.k);
        const std::int32_t cross = s.cross ? 1 : 0;
        const double min_dist = 0.0;
        getNeighbours_2d(p.ids.data(), p.dists.data(), p.candidates.data(),
                         s.cross ? p.locations.data() : nullptr, &nc, &nl, &min_dist, &k, &cross);
    }
};

void bench_ours(benchmark::State& state, const shape& s)
{
    problem p(s);
    const ours_call call{s, p};
    // The stack is measured once per shape: the benchmark calls this function
    // several times while it settles the number of iterations.
    static std::map<std::string, std::int64_t> stack_by_shape;
    const std::string name = shape_name(s);
    if (stack_by_shape.find(name) == stack_by_shape.end()) {
        stack_by_shape[name] = stack_of([](void* c) { (*static_cast<const ours_call*>(c))(); },
                                        const_cast<ours_call*>(&call));
    }
    call();  // untimed: settles the dispatch and keeps the tables for literal

    set_counters(state, s, timed_heap_peak(state, p, call));
    if (stack_by_shape[name] >= 0) {
        state.counters["stack"] = benchmark::Counter(static_cast<double>(stack_by_shape[name]),
                                                     benchmark::Counter::kDefaults,
                                                     benchmark::Counter::kIs1024);
    }
    tables_of_ours().insert_or_assign(name, std::move(p));
}

// ---------------------------------------------------------------------------
// literal
//
// The matrix is filled column by column (locations outer, candidates inner):
// the writes are contiguous, in the order the scans read them back, which is
// the faster of the two plain loop orders for this column-major matrix, so
// the comparison does not flatter ours.

__attribute__((noinline)) void literal_cross_matrix(double* dist, const double* candidates,
                                                    const double* locations, std::ptrdiff_t nc,
                                                    std::ptrdiff_t nl)
{
    for (std::ptrdiff_t b = 0; b < nl; ++b) {
        for (std::ptrdiff_t a = 0; a < nc; ++a) {
            const double dx = candidates[a] - locations[b];
            const double dy = candidates[a + nc] - locations[b + nl];
            dist[a + b * nc] = std::sqrt(dx * dx + dy * dy);
        }
    }
}

// Each unordered pair once, (i, j) above the diagonal as point i minus
// point j, mirrored into (j, i); a zero diagonal.
__attribute__((noinline)) void literal_within_matrix(double* dist, const double* points,
                                                     std::ptrdiff_t n)
{
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        for (std::ptrdiff_t i = 0; i < j; ++i) {
            const double dx = points[i] - points[j];
            const double dy = points[i + n] - points[j + n];
            const double d = std::sqrt(dx * dx + dy * dy);
            dist[i + j * n] = d;
            dist[j + i * n] = d;
        }
        dist[j + j * n] = 0.0;
    }
}

__attribute__((noinline)) void literal_neighbours(double* ids, double* dists,
                                                  const double* candidates,
                                                  const double* locations, std::ptrdiff_t nc,
                                                  std::ptrdiff_t nl, double min_dist,
                                                  std::ptrdiff_t k, bool cross)
{
    const std::ptrdiff_t slots = k - 1;
    auto* scratch = static_cast<double*>(
        std::malloc(static_cast<std::size_t>(nc) * static_cast<std::size_t>(nl) * sizeof(double)));
    auto* list_dists = static_cast<double*>(std::malloc(static_cast<std::size_t>(slots) * sizeof(double)));
    auto* list_ids =
        static_cast<std::int32_t*>(std::malloc(static_cast<std::size_t>(slots) * sizeof(std::int32_t)));
    if (scratch == nullptr || list_dists == nullptr || list_ids == nullptr) std::abort();

    if (cross) {
        literal_cross_matrix(scratch, candidates, locations, nc, nl);
    } else {
        literal_within_matrix(scratch, candidates, nc);
    }

    for (std::ptrdiff_t i = 0; i < nl; ++i) {
        for (std::ptrdiff_t s = 0; s < slots; ++s) {
            list_dists[s] = std::numeric_limits<double>::infinity();
            list_ids[s] = -1;
        }
        const double* column = scratch + i * nc;
        for (std::ptrdiff_t j = 1; j <= nc; ++j) {
            const double d = column[j - 1];
            if (min_dist > d) continue;
            std::ptrdiff_t p = 0;
            while (p < slots && d > list_dists[p]) ++p;
            if (p == slots) continue;
            for (std::ptrdiff_t s = slots - 1; s > p; --s) {
                list_dists[s] = list_dists[s - 1];
                list_ids[s] = list_ids[s - 1];
            }
            list_dists[p] = d;
            list_ids[p] = static_cast<std::int32_t>(j);
        }
        ids[i] = static_cast<double>(i + 1);
        for (std::ptrdiff_t q = 0; q < slots; ++q) {
            ids[i + (q + 1) * nl] = static_cast<double>(list_ids[q]);
            dists[i + q * nl] = list_dists[q];
        }
    }

    std::free(list_ids);
    std::free(list_dists);
    std::free(scratch);
}

void bench_literal(benchmark::State& state, const shape& s)
{
    problem p(s);
    const auto call = [&] {
        literal_neighbours(p.ids.data(), p.dists.data(), p.candidates.data(), p.locations.data(),
                           s.nc, s.nl, 0.0, s.k, s.cross);
    };
    set_counters(state, s, timed_heap_peak(state, p, call));
    const auto ours = tables_of_ours().find(shape_name(s));
    if (ours != tables_of_ours().end() &&
        !(same_bits(ours->second.ids, p.ids) && same_bits(ours->second.dists, p.dists))) {
        state.SkipWithError("the literal tables differ from those of getNeighbours_2d");
    }
}

// ---------------------------------------------------------------------------
// dist_matrix

void bench_dist_matrix(benchmark::State& state, const shape& s)
{
    problem p(s);
    const std::int32_t nc = static_cast<std::int32_t>(s.nc);
    const std::int32_t nl = static_cast<std::int32_t>(s.nl);
    const auto call = [&](double* dist) {
        if (s.cross) {
            distMatrix_2d(dist, p.candidates.data(), p.locations.data(), &nc, &nl);
        } else {
            distMatrixInner_2d(dist, p.candidates.data(), &nc);
        }
    };
    // 64-byte aligned, as a fresh large block from the allocator would be
    // page aligned; filled once untimed, so no page fault is timed.
    const std::size_t bytes = (static_cast<std::size_t>(matrix_bytes(s)) + 63) & ~std::size_t{63};
    auto* dist = static_cast<double*>(std::aligned_alloc(64, bytes));
    if (dist == nullptr) std::abort();
    call(dist);
    for (auto _ : state) {
        call(dist);
        benchmark::DoNotOptimize(dist);
        benchmark::ClobberMemory();
    }
    std::free(dist);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.nc * s.nl));
}

// ---------------------------------------------------------------------------
// Shapes

constexpr std::int64_t largest_matrix_bytes = std::int64_t{4} << 30;

// The first is a typical request: 500 candidates, 20 locations, 8 neighbours.
constexpr shape shapes[] = {
    {500, 20, 9, true},
    {20000, 20000, 2, true},
    {20000, 20000, 9, true},
    {20000, 20000, 33, true},
    {20000, 20000, 9, false},
    {46340, 46340, 9, false},
};

// A call of at least this many pairs takes long enough that a few iterations
// per repetition give a stable time.
constexpr std::ptrdiff_t large_pairs = 100'000'000;

void register_shapes()
{
    std::vector<std::string> measured_matrices;
    for (const shape& s : shapes) {
        const std::string name = shape_name(s);
        const bool large = s.nc * s.nl >= large_pairs;
        const benchmark::TimeUnit unit = large ? benchmark::kMillisecond : benchmark::kMicrosecond;

        benchmark::RegisterBenchmark((name + "/ours").c_str(),
                                     [s](benchmark::State& state) { bench_ours(state, s); })
            ->Unit(unit)
            ->UseRealTime();

        if (matrix_bytes(s) > largest_matrix_bytes) {
            std::fprintf(stderr,
                         "%s: literal and dist_matrix skipped, their matrix would take %.1f GiB\n",
                         name.c_str(), static_cast<double>(matrix_bytes(s)) / (1 << 30));
            continue;
        }

        // One call of literal on a large shape takes seconds: one iteration
        // per repetition.
        auto* literal = benchmark::RegisterBenchmark(
            (name + "/literal").c_str(), [s](benchmark::State& state) { bench_literal(state, s); });
        literal->Unit(unit)->UseRealTime();
        if (large) literal->Iterations(1);

        const std::string matrix = matrix_name(s);
        bool seen = false;
        for (const std::string& m : measured_matrices) seen = seen || m == matrix;
        if (seen) continue;
        measured_matrices.push_back(matrix);
        auto* dist_matrix =
            benchmark::RegisterBenchmark((matrix + "/dist_matrix").c_str(),
                                         [s](benchmark::State& state) { bench_dist_matrix(state, s); });
        dist_matrix->Unit(unit)->UseRealTime();
        if (large) dist_matrix->Iterations(3);
    }
}

}  // namespace

int main(int argc, char** argv)
{
#if QUORVANE_BENCH_METERS_HEAP
    if (!heap_meter_sees_everything()) {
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
