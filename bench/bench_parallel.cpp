// Scaling of libquorvane_parallel: neighbour tables and distance matrices
// with 1 .. N threads against one call of the library on one thread, and the
// peers users pick with the same number of threads (nanoflann, its tree
// queried from N threads; FLANN with its `cores` search parameter), all in
// one run on the same points, with each method's peak heap.
//
//   quorvane_bench_parallel [--threads=1,2,4,8] [--repetitions=5]
//                           [--only=SUBSTRING] [--points=uniform|clustered|loguniform|grid]
//                           [--no-peers]
//
// Prints one Markdown table; times are medians of build + query (our one
// call does both), in milliseconds. Then a table of degenerate candidate
// sets, each beside its uniform set, on 4 threads whatever --threads and
// --points say. Then the targets at 4 threads, each
// met or missed, from ratios taken within this run: within one set at
// 200,000 and 1,000,000 points at least 3.5 times one call; at 20,000 at
// least 0.9 of the bound (four independent quarter-size calls at once);
// each matrix at least as fast as a plain split of its columns into four
// calls on four threads; every degenerate candidate set (few sites, boxes
// too small or too far to resolve, squares that underflow or overflow;
// --only=degenerate runs these alone) at most 3 times the uniform call of
// the same counts and k on four threads. Run it pinned, e.g. taskset -c 0-3 for
// up to 4 threads, so that threads do not wander onto cores busy elsewhere.
// Every parallel table and matrix is compared bit for bit with the one call.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "heap_meter.h"
#include "point_sets.h"
#include "quorvane.h"
#include "quorvane_parallel.h"

#if QUORVANE_BENCH_HAS_NANOFLANN
#include <nanoflann.hpp>
#endif
#if QUORVANE_BENCH_HAS_FLANN
#include <flann/flann.hpp>
#endif

namespace {

// A target of the parallel layer, and what this run measured for it.
struct target {
    std::string what;
    // Both are plain ratios without a unit. The target table rounds them to two decimals but met()
    // compares the full values, so a measured 3.499 against 3.5 prints as 3.50 and still counts as
    // missed.
    double measured, wanted;
    bool at_most = false;  // the measure must not exceed `wanted`

    // Reaching the limit exactly counts as met in both directions. A NaN measure fails either
    // comparison and so counts as missed.
    bool met() const { return at_most ? measured <= wanted : measured >= wanted; }
};
// Filled by neighbour_rows, matrix_rows and degenerate_rows as they go and printed by main after
// all three. They append on the main thread, outside the worker lambdas, so there is no lock.
std::vector<target> targets;

using clock_type = std::chrono::steady_clock;
// Used as the measured value of an at-most target when the tables differ, so that a fast but wrong
// result cannot meet it.
constexpr double plus_infinity = std::numeric_limits<double>::infinity();
namespace heap_meter = quorvane_bench::heap_meter;

// Times each call separately and returns the middle sample, or the upper of the two middle ones:
// with 4 repetitions it is index 2, the third smallest. `repetitions` must be at least 1, or there
// is no sample to index; main clamps it. Whatever the last repetition wrote stays in the caller's
// buffers, and the bit comparisons after the timings rely on that.
template <class Call>
double median_ms(int repetitions, Call&& call)
{
    std::vector<double> times;
    for (int r = 0; r < repetitions; ++r) {
        const auto start = clock_type::now();
        call();
        times.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// A within-set shape needs nc == nl, because its locations are the candidate array itself, read
// with nl as the distance from the x column to the y column.
struct neighbour_shape {
    const char* name;
    std::int32_t nc, nl;
    bool cross;
    int calls_per_sample;  // small shapes are timed over many calls
};

#if QUORVANE_BENCH_HAS_NANOFLANN
// The view through which nanoflann reads our column layout without copying it. It owns nothing:
// the arrays and this object must outlive the tree built on them.
struct column_points {
    const double* x;
    const double* y;
    std::size_t n;
    std::size_t kdtree_get_point_count() const { return n; }
    // Only coordinates 0 and 1 exist, matching the tree's fixed dimension of 2; everything but 0
    // reads y.
    double kdtree_get_pt(std::uint32_t i, std::size_t c) const { return c == 0 ? x[i] : y[i]; }
    // Returning false tells nanoflann that no bounding box is at hand, so it computes one from the
    // points itself.
    template <class Box>
    bool kdtree_get_bbox(Box&) const { return false; }
};
using kd_metric = nanoflann::L2_Simple_Adaptor<double, column_points, double, std::uint32_t>;
using kd_tree = nanoflann::KDTreeSingleIndexAdaptor<kd_metric, column_points, 2, std::uint32_t>;

// Builds the tree on one thread (nanoflann 1.4 builds on one), then queries
// an equal slice of the locations from each of `threads` threads.
void nanoflann_neighbours(const double* cand, std::ptrdiff_t nc, const double* loc, std::ptrdiff_t nl,
                          std::size_t knn, int threads, std::vector<std::uint32_t>& ids,
                          std::vector<double>& d2)
{
    // The x values of all candidates come first and the y values follow, so the y column starts nc
    // doubles in.
    const column_points points{cand, cand + nc, static_cast<std::size_t>(nc)};
    // The 10 is the most points a leaf holds; the FLANN index below gets the same figure, so the
    // two peers are set up alike.
    const kd_tree tree(2, points, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    // Shared by all threads without a lock: the tree is only read, and location i writes only its
    // own knn slots, from i * knn on. The captures are references to this function's locals, so
    // every thread has to be joined before it returns.
    auto query = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
        for (std::ptrdiff_t i = from; i < to; ++i) {
            const double q[2] = {loc[i], loc[i + nl]};
            tree.knnSearch(q, knn, &ids[static_cast<std::size_t>(i) * knn], &d2[static_cast<std::size_t>(i) * knn]);
        }
    };
    std::vector<std::thread> pool;
    // Each slice ends where the next begins, and the last ends at nl, so uneven counts lose
    // nothing. With nl = 20 and 8 threads, slice 0 is [0, 2), slice 1 is [2, 5) and slice 7 is
    // [17, 20).
    for (int t = 1; t < threads; ++t) pool.emplace_back(query, nl * t / threads, nl * (t + 1) / threads);
    // The calling thread takes slice 0, so only threads - 1 threads are started and `threads` of
    // them search in total.
    query(0, nl / threads);
    for (std::thread& th : pool) th.join();
}
#endif

// Set by main from --points before any row is measured, and read by neighbour_rows for its
// candidates and locations. The point sets of the bound and of the matrices stay uniform whatever
// it says.
quorvane_bench::point_set neighbour_points = quorvane_bench::point_set::uniform;

// For each selected shape, times one call first and keeps its tables as the reference, then for
// each thread count times the parallel call, compares its tables with the reference, measures the
// bound and the peers, and prints one row. All of ours write into the same ids and dists, so each
// comparison must come before the next call that overwrites them.
void neighbour_rows(const std::vector<int>& thread_counts, int repetitions, const std::string& only,
                    bool peers)
{
    const neighbour_shape shapes[] = {
        {"cross 500 x 20", 500, 20, true, 2000},
        {"within 20,000", 20000, 20000, false, 1},
        {"within 200,000", 200000, 200000, false, 1},
        {"cross 1,000,000 x 100,000", 1000000, 100000, true, 1},
        {"within 1,000,000", 1000000, 1000000, false, 1},
    };
    const std::int32_t k = 9;  // 8 neighbours; within one set the point itself among them
    // A location takes k = 9 slots in ids but only 8 in dists, and the peers are asked for 8
    // neighbours, so all methods search equally deep.
    const std::size_t knn = k - 1;
    for (const neighbour_shape& s : shapes) {
        // An empty filter selects everything; otherwise any part of the name will do, case
        // included. --only=within thus picks three shapes here and also the within-set matrices
        // and the within-set degenerate group.
        if (!only.empty() && std::string(s.name).find(only) == std::string::npos) continue;
        const std::vector<double> cand = quorvane_bench::make_points(neighbour_points, s.nc, 11);
        // Stays empty within one set, where `loc` points at the candidates instead. The seed
        // differs from that of the candidates, so that a cross shape does not search a set against
        // itself.
        const std::vector<double> loc_own =
            s.cross ? quorvane_bench::make_points(neighbour_points, s.nl, 12) : std::vector<double>();
        const double* loc = s.cross ? loc_own.data() : cand.data();
        const std::int32_t cross = s.cross ? 1 : 0;
        const double min_dist = 0.0;
        std::vector<double> ids(static_cast<std::size_t>(s.nl) * k), dists(static_cast<std::size_t>(s.nl) * (k - 1));
        std::vector<double> want_ids, want_dists;
        auto one_call = [&] {
            for (int c = 0; c < s.calls_per_sample; ++c)
                getNeighbours_2d(ids.data(), dists.data(), cand.data(), loc, &s.nc, &s.nl, &min_dist, &k, &cross);
        };
        // A sample of the 500 x 20 shape is 2,000 calls, so the quotient is the time of one call;
        // a single one would be too short to time well.
        const double base = median_ms(repetitions, one_call) / s.calls_per_sample;
        // Metered in a call of its own, outside the timings, so that the metering does not weigh
        // on them. One call is enough here even for the shape that is timed over 2,000.
        const std::int64_t base_heap = heap_meter::peak_of([&] {
            getNeighbours_2d(ids.data(), dists.data(), cand.data(), loc, &s.nc, &s.nl, &min_dist, &k, &cross);
        });
        // The reference for every thread count below. It has to be copied now, since the parallel
        // calls write into the same two tables.
        want_ids = ids;
        want_dists = dists;
        std::printf("| %s | one call | 1 | %.4g | 1.00 | | %.2f MB | 1.00 | | |\n", s.name, base, base_heap / 1e6);
        // The measurements for the next row can take long, so finished rows are pushed out at
        // once, also when the output goes to a file.
        std::fflush(stdout);
        for (const int threads : thread_counts) {
            // Wipes what the previous call left, so that a parallel call that failed to write its
            // ids cannot pass the comparison on old results.
            std::fill(ids.begin(), ids.end(), 0.0);
            auto parallel = [&] {
                for (int c = 0; c < s.calls_per_sample; ++c)
                    quorvane_parallel_neighbours(ids.data(), dists.data(), cand.data(), loc, &s.nc, &s.nl,
                                                 &min_dist, &k, &cross, &threads);
            };
            const double ours = median_ms(repetitions, parallel) / s.calls_per_sample;
            // The ids are compared by value and the distances by their bytes, which also tells 0.0
            // from -0.0 and accepts a NaN that has the same bits.
            const bool same = ids == want_ids &&
                              std::memcmp(dists.data(), want_dists.data(), dists.size() * sizeof(double)) == 0;
            const std::int64_t heap = heap_meter::peak_of([&] {
                quorvane_parallel_neighbours(ids.data(), dists.data(), cand.data(), loc, &s.nc, &s.nl, &min_dist,
                                             &k, &cross, &threads);
            });
            // The machine's bound: `threads` independent one-thread calls, each
            // on its own share of the locations against its own share of the
            // candidates, at the same time; no sharing scheme can beat it.
            double bound = 0.0;
            // With one thread the bound would be just another single call, and the batched small
            // shape is left out. `bound` then stays 0.0, which the code below reads as not
            // measured: a blank cell and no target.
            if (threads > 1 && s.calls_per_sample == 1) {
                std::vector<std::vector<double>> part_c(threads), part_l(threads), part_i(threads), part_d(threads);
                // A remainder is dropped: 20,000 points on 3 threads give shares of 6,666 and
                // leave 2 points out. At 4 threads, where the targets are taken, the shapes divide
                // evenly.
                const std::int32_t pc = s.nc / threads, pl = s.nl / threads;
                for (int t = 0; t < threads; ++t) {
                    part_c[t] = quorvane_bench::make_points(quorvane_bench::point_set::uniform, pc, 31 + t);
                    part_l[t] = quorvane_bench::make_points(quorvane_bench::point_set::uniform, pl, 41 + t);
                    // Points and output tables are made before the clock starts, so the bound is
                    // charged for the searches and for starting and joining its threads, not for
                    // this setup.
                    part_i[t].resize(static_cast<std::size_t>(pl) * k);
                    part_d[t].resize(static_cast<std::size_t>(pl) * (k - 1));
                }
                bound = median_ms(repetitions, [&] {
                    std::vector<std::thread> pool;
                    for (int t = 0; t < threads; ++t)
                        pool.emplace_back([&, t] {
                            // `t` is captured by value because the loop moves on while the thread
                            // starts; by reference, two threads could use the same share. The
                            // captured vectors already have their full length and are not resized
                            // while threads run.
                            getNeighbours_2d(part_i[t].data(), part_d[t].data(), part_c[t].data(), part_l[t].data(),
                                             &pc, &pl, &min_dist, &k, &cross);
                        });
                    // Joined within the timed call, so that a sample lasts until the slowest
                    // thread has finished.
                    for (std::thread& th : pool) th.join();
                });
            }
            std::string peer_cells = "| |";
            if (peers) {
                // A library that was not compiled in leaves its string, and so its cell, empty.
                std::string nano = "", fl = "";
#if QUORVANE_BENCH_HAS_NANOFLANN
                {
                    // 32-bit ids, because that is the index type kd_tree is declared with.
                    std::vector<std::uint32_t> pid(static_cast<std::size_t>(s.nl) * knn);
                    std::vector<double> pd(static_cast<std::size_t>(s.nl) * knn);
                    const double t = median_ms(repetitions, [&] {
                        for (int c = 0; c < s.calls_per_sample; ++c)
                            nanoflann_neighbours(cand.data(), s.nc, loc, s.nl, knn, threads, pid, pd);
                    }) / s.calls_per_sample;
                    char cell[64];
                    // Above 1 means the peer is slower: 30 ms against our 10 ms prints as 3.00x
                    // ours.
                    std::snprintf(cell, sizeof cell, "%.4g (%.2fx ours)", t, t / ours);
                    nano = cell;
                }
#endif
#if QUORVANE_BENCH_HAS_FLANN
                {
                    // Row-major copies made beforehand: FLANN's layout, not charged to it.
                    std::vector<double> rows_c(2 * static_cast<std::size_t>(s.nc)), rows_l(2 * static_cast<std::size_t>(s.nl));
                    // Interleaves the two columns: point i goes to 2i (x) and 2i + 1 (y), where
                    // the source has x at i and y a whole column further on.
                    for (std::int32_t i = 0; i < s.nc; ++i) {
                        rows_c[2 * i] = cand[i];
                        rows_c[2 * i + 1] = cand[i + s.nc];
                    }
                    for (std::int32_t i = 0; i < s.nl; ++i) {
                        rows_l[2 * i] = loc[i];
                        rows_l[2 * i + 1] = loc[i + s.nl];
                    }
                    std::vector<std::size_t> fid(static_cast<std::size_t>(s.nl) * knn);
                    std::vector<double> fd(static_cast<std::size_t>(s.nl) * knn);
                    const double t = median_ms(repetitions, [&] {
                        for (int c = 0; c < s.calls_per_sample; ++c) {
                            flann::Matrix<double> data(rows_c.data(), static_cast<std::size_t>(s.nc), 2);
                            // Made anew in every call, so that FLANN's time covers build and query
                            // just as ours does. The matrices around it only wrap the buffers
                            // allocated above.
                            flann::Index<flann::L2_Simple<double>> index(data, flann::KDTreeSingleIndexParams(10));
                            index.buildIndex();
                            flann::Matrix<double> query(rows_l.data(), static_cast<std::size_t>(s.nl), 2);
                            flann::Matrix<std::size_t> found(fid.data(), static_cast<std::size_t>(s.nl), knn);
                            flann::Matrix<double> found_d(fd.data(), static_cast<std::size_t>(s.nl), knn);
                            flann::SearchParams params;
                            params.cores = threads;
                            index.knnSearch(query, found, found_d, knn, params);
                        }
                    }) / s.calls_per_sample;
                    char cell[64];
                    std::snprintf(cell, sizeof cell, "%.4g (%.2fx ours)", t, t / ours);
                    fl = cell;
                }
#endif
                peer_cells = "| " + nano + " | " + fl + " |";
            }
            char bound_cell[32] = "", heap_ratio[32] = "-";
            // The speed-up the independent calls reach over one call, in the same unit as our own
            // speed-up one column to the left: 40 ms for one call and 10 ms for the bound print as
            // 4.00x.
            if (bound > 0.0) std::snprintf(bound_cell, sizeof bound_cell, "%.2fx", base / bound);
            // The bound's time divided by ours, so 1.0 would be level with the independent calls:
            // 9.5 ms against our 10 ms gives 0.95 and meets 0.9. It is recorded only if --threads
            // includes 4.
            if (threads == 4 && !s.cross && s.nc == 20000 && bound > 0.0)
                targets.push_back({std::string(s.name) + ", 4 threads: time of the bound / ours", bound / ours, 0.9});
            if (threads == 4 && !s.cross && s.nc >= 200000)
                targets.push_back({std::string(s.name) + ", 4 threads: speed-up over one call", base / ours, 3.5});
            // Without a positive base there is nothing to divide by, and the cell keeps its dash.
            if (base_heap > 0)
                std::snprintf(heap_ratio, sizeof heap_ratio, "%.2f",
                              static_cast<double>(heap) / static_cast<double>(base_heap));
            std::printf("| %s | parallel%s | %d | %.4g | %.2f | %s | %.2f MB | %s %s\n", s.name,
                        same ? "" : " (TABLES DIFFER)", threads, ours, base / ours, bound_cell, heap / 1e6,
                        heap_ratio, peer_cells.c_str());
            std::fflush(stdout);
        }
    }
}

// Works like neighbour_rows: one call sets the base time and the reference matrix, then the
// parallel call and the plain split of each thread count write into the same buffer and are
// checked against it.
void matrix_rows(const std::vector<int>& thread_counts, int repetitions, const std::string& only)
{
    struct matrix_shape {
        const char* name;
        std::int32_t na, nb;  // nb == 0: within one set of na points
    };
    const matrix_shape shapes[] = {{"matrix within 4,000", 4000, 0},
                                   {"matrix cross 4,000 x 4,000", 4000, 4000},
                                   {"matrix within 10,000", 10000, 0},
                                   {"matrix cross 10,000 x 10,000", 10000, 10000}};
    const std::int32_t dim = 2;
    for (const matrix_shape& s : shapes) {
        if (!only.empty() && std::string(s.name).find(only) == std::string::npos) continue;
        const std::vector<double> a = quorvane_bench::make_points(quorvane_bench::point_set::uniform, s.na, 21);
        const std::vector<double> b =
            s.nb > 0 ? quorvane_bench::make_points(quorvane_bench::point_set::uniform, s.nb, 22) : std::vector<double>();
        const std::int32_t cols = s.nb > 0 ? s.nb : s.na;
        // Faulted in once beforehand: the figures are the kernels', not the first touch.
        std::vector<double> out(static_cast<std::size_t>(s.na) * cols, 1.0);
        auto single = [&] {
            if (s.nb > 0)
                distMatrix(out.data(), a.data(), b.data(), &s.na, &s.nb, &dim);
            else
                distMatrixInner(out.data(), a.data(), &s.na, &dim);
        };
        const double base = median_ms(repetitions, single);
        // Doubles the memory in use: a 10,000 x 10,000 matrix is 800 MB, and this copy takes as
        // much again.
        const std::vector<double> want = out;
        std::printf("| %s | one call | 1 | %.4g | 1.00 | | | | | |\n", s.name, base);
        for (const int threads : thread_counts) {
            const double t = median_ms(repetitions, [&] {
                if (s.nb > 0)
                    quorvane_parallel_dist_matrix(out.data(), a.data(), b.data(), &s.na, &s.nb, &dim, &threads);
                else
                    quorvane_parallel_dist_matrix_inner(out.data(), a.data(), &s.na, &dim, &threads);
            });
            const bool same = std::memcmp(out.data(), want.data(), out.size() * sizeof(double)) == 0;
            std::printf("| %s | parallel%s | %d | %.4g | %.2f | | | | | |\n", s.name, same ? "" : " (MATRIX DIFFERS)",
                        threads, t, base / t);
            // On one thread the split would be a single library call once more, which the base
            // already shows.
            if (threads > 1) {
                // A plain split: one library call a thread on its share of the
                // columns, each against a copy of its slice, as a caller
                // would write it without the parallel library.
                const std::int32_t n_b = s.nb > 0 ? s.nb : s.na;
                const double* points_b = s.nb > 0 ? b.data() : a.data();
                const double split = median_ms(repetitions, [&] {
                    std::vector<std::thread> pool;
                    for (int part = 0; part < threads; ++part)
                        pool.emplace_back([&, part] {
                            // The width is the difference of two neighbouring starts, so the parts
                            // cover every column once even when they are uneven. With 4,000
                            // columns on 3 threads they start at 0, 1,333 and 2,666 and are 1,333,
                            // 1,333 and 1,334 wide.
                            const std::int32_t first = static_cast<std::int32_t>(static_cast<std::int64_t>(n_b) * part / threads);
                            const std::int32_t width = static_cast<std::int32_t>(static_cast<std::int64_t>(n_b) * (part + 1) / threads) - first;
                            // A bare pointer into the points would not do: the library expects y
                            // right behind the x values of the count it is given, here `width`,
                            // while in the full set y lies n_b further on. The copy closes that
                            // gap, and it is part of the timed work.
                            std::vector<double> slice(2 * static_cast<std::size_t>(width));
                            std::copy_n(points_b + first, width, slice.begin());
                            std::copy_n(points_b + n_b + first, width, slice.begin() + width);
                            // The matrix is stored column by column with na values each, so part
                            // `first` starts at first * na and no two threads write the same
                            // column.
                            distMatrix(out.data() + static_cast<std::size_t>(first) * s.na, a.data(), slice.data(), &s.na,
                                       &width, &dim);
                            // The split uses the cross kernel even within one set, so each thread
                            // also writes the zero diagonal of its own columns: the entry for
                            // point j is row j of column j.
                            if (s.nb == 0)
                                for (std::int32_t j = first; j < first + width; ++j)
                                    out[static_cast<std::size_t>(j) * s.na + j] = 0.0;
                        });
                    for (std::thread& th : pool) th.join();
                });
                const bool split_same = std::memcmp(out.data(), want.data(), out.size() * sizeof(double)) == 0;
                std::printf("| %s | plain split into %d calls%s | %d | %.4g | %.2f | | | | | |\n", s.name, threads,
                            split_same ? "" : " (MATRIX DIFFERS)", threads, split, base / split);
                if (threads == 4)
                    targets.push_back({std::string(s.name) + ", 4 threads: time of a plain split / ours", split / t, 1.0});
            }
            std::fflush(stdout);
        }
    }
}

// Candidate sets that make every location see many candidates at one
// distance, through the parallel entry point on 4 threads, each beside the
// uniform shape of the same counts and k. The shapes of each group take
// their turns within every repetition, so that a swing of the machine hits
// them alike. Target: each at most 3 times the uniform call on 4 threads.
void degenerate_rows(int repetitions, const std::string& only)
{
    using quorvane_bench::degenerate;
    // The first form of each group must be `none`: problems[0] is the uniform base that all the
    // ratios of the group divide by.
    struct group {
        const char* name;
        std::int32_t nc, nl, k;
        bool cross;
        std::vector<degenerate> forms;
    };
    const group groups[] = {
        {"cross 50,000 x 35,000, k = 17", 50000, 35000, 17, true,
         {degenerate::none, degenerate::one_site, degenerate::one_site_off, degenerate::two_sites,
          degenerate::two_sites_on, degenerate::five_sites, degenerate::five_sites_on,
          degenerate::candidates_within_1e_300, degenerate::candidates_within_1e_20,
          degenerate::cluster_at_1e13, degenerate::cluster_at_1e17}},
        {"cross 200,000 x 20,000, k = 9", 200000, 20000, 9, true, {degenerate::none, degenerate::two_sites}},
        {"within 40,000, k = 9", 40000, 40000, 9, false,
         {degenerate::none, degenerate::one_site, degenerate::underflow, degenerate::overflow,
          degenerate::mixed_magnitudes}},
    };
    const int threads = 4;
    const double min_dist = 0.0;
    // Printed with the first group that passes the filter, so that a run without degenerate shapes
    // shows no empty table.
    bool header = false;
    for (const group& g : groups) {
        // A group runs if the filter is part of its name or part of the word "degenerate";
        // --only=degen therefore selects all three groups, and --only=200,000 only the second of
        // them.
        if (!only.empty() && std::string(g.name).find(only) == std::string::npos &&
            std::string("degenerate").find(only) == std::string::npos)
            continue;
        struct problem {
            std::vector<double> cand, loc, ids, dists, want_ids, want_dists;
            std::vector<double> one_ms, parallel_ms;
        };
        // The problems of all forms are kept in memory together, because each repetition below
        // goes through every one of them.
        std::vector<problem> problems(g.forms.size());
        for (std::size_t f = 0; f < g.forms.size(); ++f) {
            problem& p = problems[f];
            p.cand = quorvane_bench::make_points(quorvane_bench::point_set::uniform, g.nc, 11);
            // Every form starts from the same seeds, so the shapes of a group differ only in what
            // make_degenerate does to the points.
            quorvane_bench::make_degenerate(p.cand, g.forms[f], false);
            if (g.cross) {
                p.loc = quorvane_bench::make_points(quorvane_bench::point_set::uniform, g.nl, 12);
                quorvane_bench::make_degenerate(p.loc, g.forms[f], true);
            }
            p.ids.resize(static_cast<std::size_t>(g.nl) * g.k);
            p.dists.resize(static_cast<std::size_t>(g.nl) * (g.k - 1));
        }
        const std::int32_t cross = g.cross ? 1 : 0;
        auto timed = [](auto&& call) {
            const auto start = clock_type::now();
            call();
            return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
        };
        bool same = true;
        for (int r = 0; r < repetitions; ++r) {
            for (problem& p : problems) {
                const double* loc = g.cross ? p.loc.data() : p.cand.data();
                p.one_ms.push_back(timed([&] {
                    getNeighbours_2d(p.ids.data(), p.dists.data(), p.cand.data(), loc, &g.nc, &g.nl, &min_dist,
                                     &g.k, &cross);
                }));
                // The one call of the first round is the reference for the parallel tables of
                // every round.
                if (r == 0) {
                    p.want_ids = p.ids;
                    p.want_dists = p.dists;
                }
                std::fill(p.ids.begin(), p.ids.end(), 0.0);
                p.parallel_ms.push_back(timed([&] {
                    quorvane_parallel_neighbours(p.ids.data(), p.dists.data(), p.cand.data(), loc, &g.nc, &g.nl,
                                                 &min_dist, &g.k, &cross, &threads);
                }));
                // Once false it stays false, so a single differing table in any form or round
                // marks the whole group.
                same = same && p.ids == p.want_ids &&
                       std::memcmp(p.dists.data(), p.want_dists.data(), p.dists.size() * sizeof(double)) == 0;
            }
        }
        // Takes its argument by value, so the sort leaves the recorded samples alone. Like
        // median_ms it picks the upper middle sample for an even count.
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        // A separate pass after all the timings, so that metering the heap does not disturb them.
        std::vector<std::int64_t> one_heap, parallel_heap;
        for (problem& p : problems) {
            const double* loc = g.cross ? p.loc.data() : p.cand.data();
            one_heap.push_back(heap_meter::peak_of([&] {
                getNeighbours_2d(p.ids.data(), p.dists.data(), p.cand.data(), loc, &g.nc, &g.nl, &min_dist, &g.k,
                                 &cross);
            }));
            parallel_heap.push_back(heap_meter::peak_of([&] {
                quorvane_parallel_neighbours(p.ids.data(), p.dists.data(), p.cand.data(), loc, &g.nc, &g.nl,
                                             &min_dist, &g.k, &cross, &threads);
            }));
        }
        if (!header) {
            std::printf("\n| degenerate shape | one call ms | %d threads ms | x uniform on %d threads | "
                        "x uniform, one call | peak heap, one call | peak heap, %d threads |\n"
                        "|---|---:|---:|---:|---:|---:|---:|\n",
                        threads, threads, threads);
            header = true;
        }
        const double uniform_one = median(problems[0].one_ms), uniform_parallel = median(problems[0].parallel_ms);
        double worst = 0.0;
        for (std::size_t f = 0; f < g.forms.size(); ++f) {
            const double one = median(problems[f].one_ms), parallel = median(problems[f].parallel_ms);
            const char* form = f == 0 ? "uniform" : quorvane_bench::name_of(g.forms[f]);
            // Both ratios have this form's parallel time on top. The first divides by the uniform
            // parallel call and shows what the degeneracy costs; the second divides by the uniform
            // single call, so below 1 the threads more than make up for it.
            std::printf("| %s, %s | %.4g | %.4g | %.2f | %.2f | %.2f MB | %.2f MB |\n", g.name, form, one, parallel,
                        parallel / uniform_parallel, parallel / uniform_one, one_heap[f] / 1e6,
                        parallel_heap[f] / 1e6);
            // The uniform shape is left out, as its ratio to itself is 1.
            if (f > 0) worst = std::max(worst, parallel / uniform_parallel);
        }
        if (!same) std::printf("| %s | TABLES DIFFER from one call | | | | | |\n", g.name);
        std::fflush(stdout);
        // Judged by the worst form alone, so one slow shape misses the target for its group. If
        // any table differed, the measure is infinity, which no limit admits.
        targets.push_back({std::string(g.name) + ", 4 threads: worst degenerate shape / uniform",
                           same ? worst : plus_infinity, 3.0, true});
    }
}

// Reads numbers separated by commas and stops at the first thing that is not a number: "1,2,4"
// gives 1, 2 and 4, while "4x2" gives only 4 and "1,,2" only 1. An empty list leaves just the
// one-call rows in the first table; the degenerate groups do not use it.
std::vector<int> parse_counts(const char* text)
{
    std::vector<int> counts;
    for (const char* p = text; *p != '\0';) {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        if (end == p) break;
        counts.push_back(static_cast<int>(v));
        p = *end == ',' ? end + 1 : end;
    }
    return counts;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> thread_counts{1, 2, 4};
    int repetitions = 5;
    std::string only;
    bool peers = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // rfind from position 0 can match only at the start, so this tests for a prefix. The
        // offsets 10, 14, 7 and 9 in these branches are the lengths of the prefixes and must
        // change with them.
        if (arg.rfind("--threads=", 0) == 0) {
            thread_counts = parse_counts(argv[i] + 10);
        } else if (arg.rfind("--repetitions=", 0) == 0) {
            // Text that is not a number reads as 0 and becomes 1, so that the medians always have
            // a sample.
            repetitions = std::max(1, std::atoi(argv[i] + 14));
        } else if (arg.rfind("--only=", 0) == 0) {
            only = arg.substr(7);
        } else if (arg.rfind("--points=", 0) == 0) {
            const std::string name = arg.substr(9);
            bool known = false;
            // The accepted spellings are whatever name_of returns, so --points and the heading
            // printed below cannot drift apart.
            for (const auto set : {quorvane_bench::point_set::uniform, quorvane_bench::point_set::clustered,
                                   quorvane_bench::point_set::log_uniform, quorvane_bench::point_set::integer_grid})
                if (name == quorvane_bench::name_of(set)) {
                    neighbour_points = set;
                    known = true;
                }
            if (!known) {
                std::fprintf(stderr, "quorvane_bench_parallel: --points=%s: use uniform, clustered, loguniform or grid\n",
                             name.c_str());
                return 2;
            }
        } else if (arg == "--no-peers") {
            peers = false;
        } else {
            std::fprintf(stderr,
                         "quorvane_bench_parallel: unknown argument '%s'; use --threads=1,2,4 "
                         "--repetitions=N --only=SUBSTRING --points=SET --no-peers\n",
                         argv[i]);
            return 2;
        }
    }
    std::printf("usable cores: %d; peak heap %s; neighbour points %s\n\n", quorvane_parallel_usable_cores(),
                heap_meter::sees_everything() ? "metered" : "NOT metered", quorvane_bench::name_of(neighbour_points));
    std::printf("| shape | method | threads | ms | speed-up vs one call | bound: independent calls | peak heap | heap vs one call | nanoflann ms | FLANN ms |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    neighbour_rows(thread_counts, repetitions, only, peers);
    matrix_rows(thread_counts, repetitions, only);
    degenerate_rows(repetitions, only);
    // Empty when the filter leaves no shape that has a target, as with --only="cross 500", which
    // matches only the small neighbour shape.
    if (!targets.empty()) {
        std::printf("\n| target | measured | wanted | |\n|---|---:|---:|---|\n");
        for (const target& t : targets)
            std::printf("| %s | %.2f | %s %.2f | %s |\n", t.what.c_str(), t.measured, t.at_most ? "<=" : ">=",
                        t.wanted, t.met() ? "met" : "MISSED");
    }
    // A missed target or a differing table shows in the printed output, not in the exit status;
    // only a bad argument returns 2.
    return 0;
}
