// Distance-matrix throughput, measured three ways in one run so that the
// ratios between them hold even when the machine's speed drifts:
//   <shape>/ours/<placement>   the library's entry point, as a host calls
//                   it, on an output from plain malloc or 64-byte aligned
//                   (and, for large planar shapes, on huge pages);
//   <shape>/plain/malloc   the loop a user would write: rows outer, columns
//                   inner, the formula as written, compiled right here;
//   sqrt_bound/<isa> independent square roots in registers at the widest
//                   vector width of this CPU, the most a matrix of distinct
//                   square roots could ever reach on one core;
//   sqrt_l1_bound/<isa> the same roots loaded from and stored to L1;
//   arith_bound_7d/<isa> the whole arithmetic of independent distances in
//                   7 coordinates, in registers, at the widest width: the
//                   most a 7-coordinate matrix could reach on one core;
//   stream_bound/<isa> non-temporal stores to memory, the most a matrix
//                   that leaves the cache can be written at on one core.
// items_per_second counts output elements; the `roots` counter counts the
// square roots that the matrix needs (half as many for a within-set matrix).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "quorvane.h"
#include "stack_meter.h"

namespace {

// ---------------------------------------------------------------------------
// Inputs and outputs

std::vector<double> random_points(std::ptrdiff_t n, std::ptrdiff_t dim, std::uint64_t seed)
{
    std::mt19937_64 generator(seed);
    std::uniform_real_distribution<double> coordinate(-1000.0, 1000.0);
    std::vector<double> points(static_cast<std::size_t>(n * dim));
    for (double& x : points) x = coordinate(generator);
    return points;
}

// Where the output lives. A host hands over whatever its allocator gave:
// glibc's malloc returns large blocks 16 bytes past a page boundary, and so
// do numpy and most interpreters, so `malloc` is the case that matters;
// `aligned` (64 bytes) is the best case, beside it for comparison.
// `huge_pages` (2 MiB aligned, madvise(MADV_HUGEPAGE)), against `aligned`,
// shows what translating 4 KiB pages costs a matrix that leaves the cache:
// each column of a large matrix lies in pages of its own, so the stores
// walk the page tables far more often than a sequential write would. Only
// the caller can choose its pages, so this is a measurement, not a target.
enum class placement { malloc, aligned, huge_pages };

const char* placement_name(placement where)
{
    switch (where) {
    case placement::malloc: return "malloc";
    case placement::aligned: return "aligned";
    case placement::huge_pages: return "huge_pages";
    }
    return "?";
}

void* allocate_output(std::size_t bytes, placement where)
{
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    switch (where) {
    case placement::malloc: return std::malloc(bytes);
    case placement::aligned: return std::aligned_alloc(64, (bytes + 63) & ~std::size_t{63});
    case placement::huge_pages: {
        const std::size_t rounded = (bytes + huge_page - 1) & ~(huge_page - 1);
        void* block = std::aligned_alloc(huge_page, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        // Advice only: where the kernel has transparent huge pages off,
        // this placement measures the same as `aligned`.
        if (block != nullptr) madvise(block, rounded, MADV_HUGEPAGE);
#endif
        return block;
    }
    }
    return nullptr;
}

// One output block per benchmark, touched once before timing so that no
// run times page faults. Its offset within a cache line is reported as
// the `offset` counter (bytes).
class output_block {
public:
    output_block(std::ptrdiff_t elements, placement where)
    {
        const std::size_t bytes = static_cast<std::size_t>(elements) * sizeof(double);
        data_ = static_cast<double*>(allocate_output(bytes, where));
        if (data_ == nullptr) std::abort();
        std::memset(data_, 0, bytes);
    }
    output_block(const output_block&) = delete;
    output_block& operator=(const output_block&) = delete;
    ~output_block() { std::free(data_); }

    double* get() const { return data_; }
    double offset() const { return static_cast<double>(reinterpret_cast<std::uintptr_t>(data_) % 64); }

private:
    double* data_ = nullptr;
};

// ---------------------------------------------------------------------------
// The straightforward loops

__attribute__((noinline)) void plain_cross_2d(double* dist, const double* a, const double* b,
                                              std::ptrdiff_t na, std::ptrdiff_t nb)
{
    for (std::ptrdiff_t i = 0; i < na; ++i) {
        for (std::ptrdiff_t j = 0; j < nb; ++j) {
            const double dx = a[i] - b[j];
            const double dy = a[i + na] - b[j + nb];
            dist[i + j * na] = std::sqrt(dx * dx + dy * dy);
        }
    }
}

__attribute__((noinline)) void plain_cross_nd(double* dist, const double* a, const double* b,
                                              std::ptrdiff_t na, std::ptrdiff_t nb,
                                              std::ptrdiff_t dim)
{
    for (std::ptrdiff_t i = 0; i < na; ++i) {
        for (std::ptrdiff_t j = 0; j < nb; ++j) {
            double sum = 0.0;
            for (std::ptrdiff_t c = 0; c < dim; ++c) {
                const double d = a[i + c * na] - b[j + c * nb];
                sum += d * d;
            }
            dist[i + j * na] = std::sqrt(sum);
        }
    }
}

__attribute__((noinline)) void plain_inner_2d(double* dist, const double* p, std::ptrdiff_t n)
{
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        for (std::ptrdiff_t j = i + 1; j < n; ++j) {
            const double dx = p[i] - p[j];
            const double dy = p[i + n] - p[j + n];
            dist[i + j * n] = std::sqrt(dx * dx + dy * dy);
            dist[j + i * n] = dist[i + j * n];
        }
        dist[i + i * n] = 0.0;
    }
}

__attribute__((noinline)) void plain_inner_nd(double* dist, const double* p, std::ptrdiff_t n,
                                              std::ptrdiff_t dim)
{
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        for (std::ptrdiff_t j = i + 1; j < n; ++j) {
            double sum = 0.0;
            for (std::ptrdiff_t c = 0; c < dim; ++c) {
                const double d = p[i + c * n] - p[j + c * n];
                sum += d * d;
            }
            dist[i + j * n] = std::sqrt(sum);
            dist[j + i * n] = dist[i + j * n];
        }
        dist[i + i * n] = 0.0;
    }
}

// ---------------------------------------------------------------------------
// Matrix benchmarks

enum class method { ours, plain };

// The stack of one call of ours is measured once per shape, on a painted
// stack of its own, up to this many elements: beyond, the extra call would
// cost more than the figure tells, and the kernels' frames do not grow with
// the counts.
constexpr std::ptrdiff_t max_stack_metered = std::ptrdiff_t{1} << 24;

void set_counters(benchmark::State& state, std::ptrdiff_t elements, std::ptrdiff_t roots,
                  const output_block& out)
{
    state.counters["offset"] = out.offset();
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(elements));
    state.counters["roots"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(roots),
        benchmark::Counter::kIsRate);
}

void bench_cross(benchmark::State& state, method how, placement where, std::ptrdiff_t na,
                 std::ptrdiff_t nb, std::ptrdiff_t dim)
{
    const std::vector<double> a = random_points(na, dim, 0x5eed0001);
    const std::vector<double> b = random_points(nb, dim, 0x5eed0002);
    const output_block out(na * nb, where);
    double* dist = out.get();
    const std::int32_t na32 = static_cast<std::int32_t>(na);
    const std::int32_t nb32 = static_cast<std::int32_t>(nb);
    const std::int32_t dim32 = static_cast<std::int32_t>(dim);
    for (auto _ : state) {
        if (how == method::ours) {
            if (dim == 2) {
                distMatrix_2d(dist, a.data(), b.data(), &na32, &nb32);
            } else {
                distMatrix(dist, a.data(), b.data(), &na32, &nb32, &dim32);
            }
        } else if (dim == 2) {
            plain_cross_2d(dist, a.data(), b.data(), na, nb);
        } else {
            plain_cross_nd(dist, a.data(), b.data(), na, nb, dim);
        }
        benchmark::DoNotOptimize(dist);
        benchmark::ClobberMemory();
    }
    set_counters(state, na * nb, na * nb, out);
    if (how == method::ours && na * nb <= max_stack_metered) {
        auto call = [&] {
            if (dim == 2)
                distMatrix_2d(dist, a.data(), b.data(), &na32, &nb32);
            else
                distMatrix(dist, a.data(), b.data(), &na32, &nb32, &dim32);
        };
        state.counters["stack"] = static_cast<double>(quorvane_bench::stack_meter::used_by(call));
    }
}

void bench_inner(benchmark::State& state, method how, placement where, std::ptrdiff_t n,
                 std::ptrdiff_t dim)
{
    const std::vector<double> p = random_points(n, dim, 0x5eed0003);
    const output_block out(n * n, where);
    double* dist = out.get();
    const std::int32_t n32 = static_cast<std::int32_t>(n);
    const std::int32_t dim32 = static_cast<std::int32_t>(dim);
    for (auto _ : state) {
        if (how == method::ours) {
            if (dim == 2) {
                distMatrixInner_2d(dist, p.data(), &n32);
            } else {
                distMatrixInner(dist, p.data(), &n32, &dim32);
            }
        } else if (dim == 2) {
            plain_inner_2d(dist, p.data(), n);
        } else {
            plain_inner_nd(dist, p.data(), n, dim);
        }
        benchmark::DoNotOptimize(dist);
        benchmark::ClobberMemory();
    }
    set_counters(state, n * n, n * (n - 1) / 2, out);
    if (how == method::ours && n * n <= max_stack_metered) {
        auto call = [&] {
            if (dim == 2)
                distMatrixInner_2d(dist, p.data(), &n32);
            else
                distMatrixInner(dist, p.data(), &n32, &dim32);
        };
        state.counters["stack"] = static_cast<double>(quorvane_bench::stack_meter::used_by(call));
    }
}

// ---------------------------------------------------------------------------
// The square-root bound
//
// Each round takes the square root of `lanes` independent registers. An empty
// asm makes every input opaque before the root, so the compiler can neither
// hoist nor fold it, and consumes every result after it, so no root is dead;
// neither touches memory. With no chain from one round to the next, the loop
// runs at the divider's throughput, not its latency.

constexpr int rounds_per_iteration = 256;
constexpr int bound_registers = 8;

// Plain variables, not an array: an array element may be kept in memory.
#define QUORVANE_EACH_REGISTER(M, ...)                                           \
    M(0, __VA_ARGS__) M(1, __VA_ARGS__) M(2, __VA_ARGS__) M(3, __VA_ARGS__)      \
    M(4, __VA_ARGS__) M(5, __VA_ARGS__) M(6, __VA_ARGS__) M(7, __VA_ARGS__)

#define QUORVANE_DECLARE(k, vector, set1, sqrt, constraint) \
    vector x##k = set1(2.0 + k), r##k = x##k;

#define QUORVANE_ROOT(k, vector, set1, sqrt, constraint) \
    asm volatile("" : "+" constraint(x##k));             \
    r##k = sqrt(x##k);                                    \
    asm volatile("" : : constraint(r##k));

#define QUORVANE_SQRT_BOUND_BODY(vector, set1, sqrt, storeu, constraint, width)              \
    QUORVANE_EACH_REGISTER(QUORVANE_DECLARE, vector, set1, sqrt, constraint)                 \
    for (auto _ : state) {                                                                   \
        for (int round = 0; round < rounds_per_iteration; ++round) {                         \
            QUORVANE_EACH_REGISTER(QUORVANE_ROOT, vector, set1, sqrt, constraint)            \
        }                                                                                    \
    }                                                                                        \
    double kept[width];                                                                      \
    storeu(kept, r0);                                                                        \
    benchmark::DoNotOptimize(kept);                                                          \
    state.SetItemsProcessed(state.iterations() * rounds_per_iteration * bound_registers * width)

#if defined(__x86_64__)

// _mm512_sqrt_pd starts from an undefined register, which GCC 12 reports as
// possibly uninitialised; an all-ones zero-mask gives the same instruction.
__attribute__((target("avx512f"))) inline __m512d sqrt_all_lanes(__m512d x)
{
    return _mm512_maskz_sqrt_pd(0xff, x);
}

__attribute__((target("avx512f"))) void sqrt_bound_avx512(benchmark::State& state)
{
    QUORVANE_SQRT_BOUND_BODY(__m512d, _mm512_set1_pd, sqrt_all_lanes, _mm512_storeu_pd, "v", 8);
}

__attribute__((target("avx2"))) void sqrt_bound_avx2(benchmark::State& state)
{
    QUORVANE_SQRT_BOUND_BODY(__m256d, _mm256_set1_pd, _mm256_sqrt_pd, _mm256_storeu_pd, "x", 4);
}

void sqrt_bound_sse2(benchmark::State& state)
{
    QUORVANE_SQRT_BOUND_BODY(__m128d, _mm_set1_pd, _mm_sqrt_pd, _mm_storeu_pd, "x", 2);
}

// The arithmetic of one distance in arith_dim coordinates, without memory:
// per element arith_dim subtractions and multiplications, arith_dim - 1
// additions and a square root, separate operations (no fused multiply-add),
// eight independent elements at a time at the widest width, so that the
// core's pipes, not a chain's latency, bound it. For more than a few
// coordinates the arithmetic, not the divider, is what binds a matrix.
constexpr int arith_dim = 7;

#define QUORVANE_ELEMENT(k, vector, sub, mul, add, sqrt, constraint) \
    asm volatile("" : "+" constraint(x##k));                          \
    {                                                                 \
        vector d = sub(x##k, centre[0]);                              \
        vector s = mul(d, d);                                         \
        for (int q = 1; q < arith_dim; ++q) {                         \
            d = sub(x##k, centre[q]);                                 \
            s = add(s, mul(d, d));                                    \
        }                                                             \
        r##k = sqrt(s);                                               \
    }                                                                 \
    asm volatile("" : : constraint(r##k));

#define QUORVANE_ARITH_DECLARE(k, vector, set1) vector x##k = set1(2.0 + k), r##k = x##k;

#define QUORVANE_ARITH_BOUND_BODY(vector, set1, sub, mul, add, sqrt, storeu, constraint, width) \
    QUORVANE_EACH_REGISTER(QUORVANE_ARITH_DECLARE, vector, set1)                              \
    vector centre[arith_dim];                                                                 \
    for (int q = 0; q < arith_dim; ++q) centre[q] = set1(0.25 * q);                           \
    for (auto _ : state) {                                                                    \
        for (int round = 0; round < rounds_per_iteration; ++round) {                          \
            QUORVANE_EACH_REGISTER(QUORVANE_ELEMENT, vector, sub, mul, add, sqrt, constraint)  \
        }                                                                                     \
    }                                                                                         \
    double kept[width];                                                                       \
    storeu(kept, r0);                                                                         \
    benchmark::DoNotOptimize(kept);                                                           \
    state.SetItemsProcessed(state.iterations() * rounds_per_iteration * bound_registers * width)

__attribute__((target("avx512f"))) void arith_bound_avx512(benchmark::State& state)
{
    QUORVANE_ARITH_BOUND_BODY(__m512d, _mm512_set1_pd, _mm512_sub_pd, _mm512_mul_pd, _mm512_add_pd,
                              sqrt_all_lanes, _mm512_storeu_pd, "v", 8);
}

__attribute__((target("avx2"))) void arith_bound_avx2(benchmark::State& state)
{
    QUORVANE_ARITH_BOUND_BODY(__m256d, _mm256_set1_pd, _mm256_sub_pd, _mm256_mul_pd, _mm256_add_pd,
                              _mm256_sqrt_pd, _mm256_storeu_pd, "x", 4);
}

void arith_bound_sse2(benchmark::State& state)
{
    QUORVANE_ARITH_BOUND_BODY(__m128d, _mm_set1_pd, _mm_sub_pd, _mm_mul_pd, _mm_add_pd, _mm_sqrt_pd,
                              _mm_storeu_pd, "x", 2);
}

// The same divider fed from memory: vsqrtpd over an array that stays in L1,
// each result stored to a second L1 array, as a matrix kernel loads
// coordinates and stores distances. Loads and stores use ports that the
// divider does not, so this shows whether they cost the roots anything.
constexpr std::ptrdiff_t l1_doubles = 512;  // 4 KiB in, 4 KiB out

#define QUORVANE_SQRT_L1_BODY(vector, loadu, sqrt, storeu, width)                           \
    alignas(64) double in[l1_doubles];                                                      \
    alignas(64) double out[l1_doubles];                                                     \
    for (std::ptrdiff_t k = 0; k < l1_doubles; ++k) in[k] = 2.0 + static_cast<double>(k);   \
    for (auto _ : state) {                                                                  \
        for (std::ptrdiff_t k = 0; k < l1_doubles; k += width) {                            \
            const vector x = loadu(in + k);                                                 \
            storeu(out + k, sqrt(x));                                                       \
        }                                                                                   \
        benchmark::DoNotOptimize(out);                                                      \
        benchmark::ClobberMemory();                                                         \
    }                                                                                       \
    state.SetItemsProcessed(state.iterations() * l1_doubles)

__attribute__((target("avx512f"))) void sqrt_l1_bound_avx512(benchmark::State& state)
{
    QUORVANE_SQRT_L1_BODY(__m512d, _mm512_loadu_pd, sqrt_all_lanes, _mm512_storeu_pd, 8);
}

__attribute__((target("avx2"))) void sqrt_l1_bound_avx2(benchmark::State& state)
{
    QUORVANE_SQRT_L1_BODY(__m256d, _mm256_loadu_pd, _mm256_sqrt_pd, _mm256_storeu_pd, 4);
}

void sqrt_l1_bound_sse2(benchmark::State& state)
{
    QUORVANE_SQRT_L1_BODY(__m128d, _mm_loadu_pd, _mm_sqrt_pd, _mm_storeu_pd, 2);
}

// Single-core write bandwidth to memory: non-temporal stores of the widest
// vectors over a buffer far larger than the last-level cache, the way the
// library writes a matrix that leaves the cache. items_per_second counts
// doubles, so it compares directly with a matrix's elements per second.
constexpr std::ptrdiff_t stream_doubles = std::ptrdiff_t{1} << 24;  // 128 MiB

#define QUORVANE_STREAM_BODY(vector, set1, stream, width)                                    \
    const output_block buffer(stream_doubles, placement::aligned);                           \
    double* data = buffer.get();                                                             \
    vector value = set1(1.0);                                                                \
    for (auto _ : state) {                                                                   \
        asm volatile("" : "+x"(value));                                                      \
        for (std::ptrdiff_t k = 0; k < stream_doubles; k += width) stream(data + k, value);  \
        _mm_sfence();                                                                        \
        benchmark::ClobberMemory();                                                          \
    }                                                                                        \
    state.SetItemsProcessed(state.iterations() * stream_doubles);                            \
    state.SetBytesProcessed(state.iterations() * stream_doubles *                            \
                            static_cast<std::int64_t>(sizeof(double)))

__attribute__((target("avx512f"))) void stream_bound_avx512(benchmark::State& state)
{
    QUORVANE_STREAM_BODY(__m512d, _mm512_set1_pd, _mm512_stream_pd, 8);
}

__attribute__((target("avx2"))) void stream_bound_avx2(benchmark::State& state)
{
    QUORVANE_STREAM_BODY(__m256d, _mm256_set1_pd, _mm256_stream_pd, 4);
}

void stream_bound_sse2(benchmark::State& state)
{
    QUORVANE_STREAM_BODY(__m128d, _mm_set1_pd, _mm_stream_pd, 2);
}

void register_sqrt_bound()
{
    if (__builtin_cpu_supports("avx512f")) {
        benchmark::RegisterBenchmark("sqrt_bound/avx512", sqrt_bound_avx512);
        benchmark::RegisterBenchmark("sqrt_l1_bound/avx512", sqrt_l1_bound_avx512);
        benchmark::RegisterBenchmark("arith_bound_7d/avx512", arith_bound_avx512);
        benchmark::RegisterBenchmark("stream_bound/avx512", stream_bound_avx512)
            ->Unit(benchmark::kMicrosecond);
    } else if (__builtin_cpu_supports("avx2")) {
        benchmark::RegisterBenchmark("sqrt_bound/avx2", sqrt_bound_avx2);
        benchmark::RegisterBenchmark("sqrt_l1_bound/avx2", sqrt_l1_bound_avx2);
        benchmark::RegisterBenchmark("arith_bound_7d/avx2", arith_bound_avx2);
        benchmark::RegisterBenchmark("stream_bound/avx2", stream_bound_avx2)
            ->Unit(benchmark::kMicrosecond);
    } else {
        benchmark::RegisterBenchmark("sqrt_bound/sse2", sqrt_bound_sse2);
        benchmark::RegisterBenchmark("sqrt_l1_bound/sse2", sqrt_l1_bound_sse2);
        benchmark::RegisterBenchmark("arith_bound_7d/sse2", arith_bound_sse2);
        benchmark::RegisterBenchmark("stream_bound/sse2", stream_bound_sse2)
            ->Unit(benchmark::kMicrosecond);
    }
}

#else

inline double scalar_set1(double x) { return x; }
inline void scalar_storeu(double* out, double value) { *out = value; }

void sqrt_bound_scalar(benchmark::State& state)
{
    QUORVANE_SQRT_BOUND_BODY(double, scalar_set1, std::sqrt, scalar_storeu, "x", 1);
}

void register_sqrt_bound()
{
    benchmark::RegisterBenchmark("sqrt_bound/scalar", sqrt_bound_scalar);
}

#endif

// ---------------------------------------------------------------------------
// Shapes

// `plain` marks the shapes where the plain loop runs too: on the largest
// ones it takes seconds per call and says nothing new.
struct cross_shape {
    std::ptrdiff_t na, nb, dim;
    bool plain;
};

struct inner_shape {
    std::ptrdiff_t n, dim;
    bool plain;
};

// The within-set shapes each have a cross shape of the same output size
// (20000 x 20000 included), so that rates per element compare directly;
// 4001 sits beside 4000 because an odd n misaligns every other column.
constexpr cross_shape cross_shapes[] = {
    {500, 20, 2, true},       {64, 64, 2, true},       {500, 500, 2, true},
    {4000, 4000, 2, true},    {4001, 4001, 2, true},   {4003, 4003, 2, false},
    {20000, 20000, 2, false}, {20001, 20001, 2, false},
    {2000, 2000, 3, true},    {4000, 4000, 3, true},   {2000, 2000, 7, true},
    {4000, 4000, 7, true},
};

constexpr inner_shape inner_shapes[] = {
    {64, 2, true},     {500, 2, true},     {4000, 2, true}, {4001, 2, true}, {4003, 2, false},
    {20000, 2, false}, {20001, 2, false}, {4000, 3, true}, {4000, 7, true},
};

template <class Run>
void register_one(const std::string& shape, method how, placement where, Run run)
{
    const std::string name = shape + (how == method::ours ? "/ours/" : "/plain/") + placement_name(where);
    benchmark::RegisterBenchmark(name.c_str(), [how, where, run](benchmark::State& state) {
        run(state, how, where);
    })->Unit(benchmark::kMicrosecond);
}

// Ours with both placements, and on huge pages for the large planar
// shapes; the plain loop with malloc only, since it does not care where
// its output lies.
template <class Run>
void register_methods(const std::string& shape, bool plain, bool huge, Run run)
{
    register_one(shape, method::ours, placement::malloc, run);
    register_one(shape, method::ours, placement::aligned, run);
    if (huge) register_one(shape, method::ours, placement::huge_pages, run);
    if (plain) register_one(shape, method::plain, placement::malloc, run);
}

bool large_planar(std::ptrdiff_t rows, std::ptrdiff_t cols, std::ptrdiff_t dim)
{
    return dim == 2 && rows * cols >= std::ptrdiff_t{4000} * 4000;
}

void register_matrices()
{
    for (const cross_shape& s : cross_shapes) {
        const std::string shape = "cross_" + std::to_string(s.dim) + "d/" + std::to_string(s.na) +
                                  "x" + std::to_string(s.nb);
        register_methods(shape, s.plain, large_planar(s.na, s.nb, s.dim),
                         [s](benchmark::State& state, method how, placement where) {
            bench_cross(state, how, where, s.na, s.nb, s.dim);
        });
    }
    for (const inner_shape& s : inner_shapes) {
        const std::string shape = "inner_" + std::to_string(s.dim) + "d/" + std::to_string(s.n);
        register_methods(shape, s.plain, large_planar(s.n, s.n, s.dim),
                         [s](benchmark::State& state, method how, placement where) {
            bench_inner(state, how, where, s.n, s.dim);
        });
    }
}

}  // namespace

int main(int argc, char** argv)
{
    register_sqrt_bound();
    register_matrices();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
