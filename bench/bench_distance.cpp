// Distance-matrix throughput, measured three ways in one run so that the
// ratios between them hold even when the machine's speed drifts:
//   <shape>/ours    the library's entry point, as a host calls it;
//   <shape>/plain   the loop a user would write: rows outer, columns inner,
//                   the formula as written, compiled right here;
//   sqrt_bound/<isa> independent square roots in registers at the widest
//                   vector width of this CPU, the most a matrix of distinct
//                   square roots could ever reach on one core.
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

#if defined(__x86_64__)
#include <immintrin.h>
#include <sys/platform/x86.h>
#endif

#include "quorvane.h"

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

// One 64-byte aligned output buffer for the whole run, grown on demand and
// touched once, so that no benchmark times page faults or allocation.
class output_buffer {
public:
    double* get(std::ptrdiff_t elements)
    {
        const std::size_t bytes = (static_cast<std::size_t>(elements) * sizeof(double) + 63) & ~std::size_t{63};
        if (bytes > capacity_) {
            std::free(data_);
            data_ = static_cast<double*>(std::aligned_alloc(64, bytes));
            if (data_ == nullptr) std::abort();
            std::memset(data_, 0, bytes);
            capacity_ = bytes;
        }
        return data_;
    }
    ~output_buffer() { std::free(data_); }

private:
    double* data_ = nullptr;
    std::size_t capacity_ = 0;
};

output_buffer& shared_output()
{
    static output_buffer buffer;
    return buffer;
}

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

void set_counters(benchmark::State& state, std::ptrdiff_t elements, std::ptrdiff_t roots)
{
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(elements));
    state.counters["roots"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(roots),
        benchmark::Counter::kIsRate);
}

void bench_cross(benchmark::State& state, method how, std::ptrdiff_t na, std::ptrdiff_t nb,
                 std::ptrdiff_t dim)
{
    const std::vector<double> a = random_points(na, dim, 0x5eed0001);
    const std::vector<double> b = random_points(nb, dim, 0x5eed0002);
    double* dist = shared_output().get(na * nb);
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
    set_counters(state, na * nb, na * nb);
}

void bench_inner(benchmark::State& state, method how, std::ptrdiff_t n, std::ptrdiff_t dim)
{
    const std::vector<double> p = random_points(n, dim, 0x5eed0003);
    double* dist = shared_output().get(n * n);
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
    set_counters(state, n * n, n * (n - 1) / 2);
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

void register_sqrt_bound()
{
    if (CPU_FEATURE_ACTIVE(AVX512F)) {
        benchmark::RegisterBenchmark("sqrt_bound/avx512", sqrt_bound_avx512);
    } else if (CPU_FEATURE_ACTIVE(AVX2)) {
        benchmark::RegisterBenchmark("sqrt_bound/avx2", sqrt_bound_avx2);
    } else {
        benchmark::RegisterBenchmark("sqrt_bound/sse2", sqrt_bound_sse2);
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

struct cross_shape {
    std::ptrdiff_t na, nb, dim;
};

struct inner_shape {
    std::ptrdiff_t n, dim;
};

constexpr cross_shape cross_shapes[] = {
    {4000, 4000, 2}, {20000, 2000, 2}, {64, 64, 2}, {2000, 2000, 3}, {2000, 2000, 7},
};

constexpr inner_shape inner_shapes[] = {
    {4000, 2}, {20000, 2}, {4000, 3},
};

void register_matrices()
{
    for (const cross_shape& s : cross_shapes) {
        const std::string shape = "cross_" + std::to_string(s.dim) + "d/" + std::to_string(s.na) +
                                  "x" + std::to_string(s.nb);
        for (const method how : {method::ours, method::plain}) {
            benchmark::RegisterBenchmark((shape + (how == method::ours ? "/ours" : "/plain")).c_str(),
                                         [s, how](benchmark::State& state) {
                                             bench_cross(state, how, s.na, s.nb, s.dim);
                                         });
        }
    }
    for (const inner_shape& s : inner_shapes) {
        const std::string shape = "inner_" + std::to_string(s.dim) + "d/" + std::to_string(s.n);
        for (const method how : {method::ours, method::plain}) {
            benchmark::RegisterBenchmark((shape + (how == method::ours ? "/ours" : "/plain")).c_str(),
                                         [s, how](benchmark::State& state) {
                                             bench_inner(state, how, s.n, s.dim);
                                         });
        }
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
