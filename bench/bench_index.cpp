// The index library beside the k-d tree users pick in C++ (nanoflann, a
// tree of the same dimension built once) and beside rebuilding the
// library's own index per call (getNeighbours_2d), in one run:
//
//   quorvane_bench_index [--only=SUBSTRING] [--threads=4] [--repetitions=3]
//
// Prints one Markdown table per question, each target with met or missed.
// Times are medians over the repetitions, in milliseconds, one core unless a
// row says threads; run it pinned (taskset -c 0 for the one-core rows, -c
// 0-3 for the thread rows). Our results are compared with the peer's where
// both define them (distances of the k nearest, counts within a radius).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "quorvane.h"
#include "quorvane_index.h"

#if QUORVANE_BENCH_HAS_NANOFLANN
#include <nanoflann.hpp>
#endif

namespace {

using clock_type = std::chrono::steady_clock;

// Substring from --only= that picks the tables; left empty, it lets every table run.
std::string only;
int repetitions = 3;
// Used just for the many-threads column of the threads table; the other tables pass a thread count
// of 1 to the library's calls.
int threads = 4;

// Substring match, so one argument can pick several tables: --only=ad runs both radius and
// threads, --only=rad just radius.
bool wanted(const std::string& name) { return only.empty() || name.find(only) != std::string::npos; }

// Runs call count times and returns the middle time. count must be at least 1, or the last line
// would index an empty vector; main raises repetitions to 1 for that reason. Callers read what the
// call wrote after this returns, so the results they compare are those of the last repetition.
template <class Call>
double median_ms(int count, Call&& call)
{
    std::vector<double> times;
    for (int r = 0; r < count; ++r) {
        const auto start = clock_type::now();
        call();
        // The clock is read while the argument is evaluated, before push_back runs, so growing the
        // vector is not timed.
        times.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // The middle of an odd count, and the upper of the two middle times of an even one: index 1 of
    // 3, index 2 of 4.
    return times[times.size() / 2];
}

// n uniform points in the unit cube of dim coordinates, row-major.
std::vector<double> uniform_rows(std::int64_t n, int dim, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> p(static_cast<std::size_t>(n * dim));
    for (double& v : p) v = unit(rng);
    return p;
}

// Transposes row-major points into the layout getNeighbours_2d is given, where coordinate c of
// point i lies at i + c * n. With n = 200000 and dim = 2, the second coordinate of point 3 moves
// from element 7 to element 200003.
std::vector<double> column_major(const std::vector<double>& rows, std::int64_t n, int dim)
{
    std::vector<double> out(rows.size());
    for (std::int64_t i = 0; i < n; ++i)
        for (int c = 0; c < dim; ++c) out[static_cast<std::size_t>(i + c * n)] = rows[static_cast<std::size_t>(i * dim + c)];
    return out;
}

// A view, not a copy: the result points into p, so p must outlive it and must not be resized while
// it is in use.
quorvane_points rows_of(const std::vector<double>& p, std::int64_t n, int dim)
{
    return {p.data(), n, dim, 1};
}

// Sole owner of one index handle, freed on destruction. Queries borrow the raw handle, so the
// object must stay in scope for as long as they run.
struct owned_index {
    quorvane_index* index = nullptr;
    ~owned_index() { quorvane_index_free(index); }
    // Replaces whatever index is held. The old one is freed first, so median_ms can call this
    // repeatedly without leaking; from the second repetition on, the time therefore includes
    // freeing the previous index.
    void build(const std::vector<double>& p, std::int64_t n, int dim, int build_threads = 1)
    {
        quorvane_index_free(index);
        index = nullptr;
        const quorvane_points points = rows_of(p, n, dim);
        // A failed build ends the program, since each query that follows would be timed on an
        // index that does not exist.
        if (quorvane_index_build(&index, &points, dim, build_threads) != QUORVANE_OK) std::abort();
    }
};

// Wraps the library's query calls, inside the timed lambdas too. On success it costs one
// comparison; on failure it prints the reason and aborts, so no table reports the time of a call
// that did not finish its work.
void check(std::int32_t status)
{
    if (status != QUORVANE_OK) {
        std::fprintf(stderr, "quorvane_index: %s\n", quorvane_index_status_text(status));
        std::abort();
    }
}

const char* verdict(bool met) { return met ? "met" : "**missed**"; }

#if QUORVANE_BENCH_HAS_NANOFLANN
// Row-major points as nanoflann reads them, without a copy.
struct row_points {
    // Borrowed from the vector given to peer, which must outlive the tree: nanoflann reads
    // coordinates through this pointer during searches as well as during the build.
    const double* p;
    std::size_t n;
    int dim;
    std::size_t kdtree_get_point_count() const { return n; }
    // The cast makes the product std::size_t arithmetic instead of 32-bit, so it does not wrap for
    // large point sets.
    double kdtree_get_pt(std::uint32_t i, std::size_t c) const { return p[i * static_cast<std::size_t>(dim) + c]; }
    // Returning false tells nanoflann that no bounding box is at hand, and it then computes one
    // from the points itself.
    template <class Box>
    bool kdtree_get_bbox(Box&) const { return false; }
};

// With Dim fixed at compile time, nanoflann can unroll its loops over the coordinates. The
// L2_Simple metric yields squared distances, so callers pass squared radii and take roots before
// comparing. Point numbers are 32-bit here, while the library's are 64-bit.
template <int Dim>
using peer_tree = nanoflann::KDTreeSingleIndexAdaptor<
    nanoflann::L2_Simple_Adaptor<double, row_points, double, std::uint32_t>, row_points, Dim,
    std::uint32_t>;

// The most points a leaf may hold before nanoflann splits it; 10 is also nanoflann's own default.
constexpr std::size_t peer_leaf = 10;

// The peer's k nearest of each location, build included when asked.
template <int Dim>
struct peer {
    // Must be declared before tree: members are initialised in declaration order, and the tree
    // keeps a reference to this object. Copying or moving a peer would leave the new tree
    // referring to the old object's points.
    row_points points;
    peer_tree<Dim> tree;
    peer(const std::vector<double>& p, std::int64_t n)
        : points{p.data(), static_cast<std::size_t>(n), Dim},
          tree(Dim, points, nanoflann::KDTreeSingleIndexAdaptorParams(peer_leaf))
    {
    }
    void knn(const std::vector<double>& l, std::int64_t nl, std::size_t k, std::vector<std::uint32_t>& ids,
             std::vector<double>& squares) const
    {
        // Row i of both outputs starts at i * k. The vectors belong to the caller, so their memory
        // is allocated on the first repetition and reused by later ones. The number of neighbours
        // that knnSearch returns is dropped: callers use k = 8 on at least 20,000 points, so each
        // row is full.
        ids.resize(static_cast<std::size_t>(nl) * k);
        squares.resize(ids.size());
        for (std::int64_t i = 0; i < nl; ++i)
            tree.knnSearch(&l[static_cast<std::size_t>(i * Dim)], k, &ids[static_cast<std::size_t>(i) * k],
                           &squares[static_cast<std::size_t>(i) * k]);
    }
    // Counts within r (the peer's test is on squares, strictly below).
    std::int64_t within(const std::vector<double>& l, std::int64_t nl, double r, bool sorted) const
    {
        // One vector serves all locations; each search clears it but keeps its capacity, so
        // allocation fades out after the first few. The hits are collected and then only counted,
        // which makes this the counterpart of the library's call that writes rows, not of its
        // count.
        std::vector<std::pair<std::uint32_t, double>> found;
        std::int64_t total = 0;
        nanoflann::SearchParams params;
        params.sorted = sorted;
        // The metric works in squares, so the radius goes in squared: r = 0.005 is passed as
        // 0.000025.
        for (std::int64_t i = 0; i < nl; ++i)
            total += static_cast<std::int64_t>(
                tree.radiusSearch(&l[static_cast<std::size_t>(i * Dim)], r * r, found, params));
        return total;
    }
};
#endif

// Our k-nearest distances against the peer's roots of squares, row by row.
std::int64_t distance_mismatches(const std::vector<double>& ours, const std::vector<double>& squares)
{
    std::int64_t bad = 0;
    // Exact comparison without a tolerance: std::sqrt is correctly rounded on IEEE hardware, so
    // equal squares give equal roots. A NaN on either side counts as a mismatch. Neighbour numbers
    // are not compared, because points at equal distance may come in a different order. squares
    // must be at least as long as ours.
    for (std::size_t i = 0; i < ours.size(); ++i) bad += ours[i] != std::sqrt(squares[i]);
    return bad;
}

void prediction_batches()
{
    if (!wanted("batches")) return;
    // The printed heading repeats these sizes as text, so the two must change together.
    const std::int64_t n = 200000, batch = 1000, batches = 100;
    const std::size_t k = 8;
    const std::vector<double> c = uniform_rows(n, 2, 1);
    const std::vector<double> l = uniform_rows(batch * batches, 2, 2);
    const std::vector<double> c_columns = column_major(c, n, 2);
    std::vector<std::int64_t> ids(static_cast<std::size_t>(batch) * k);
    std::vector<double> dists(ids.size()), all_dists(static_cast<std::size_t>(batch * batches) * k);
    // The index is local to the lambda, so each repetition pays for one build, 100 query calls and
    // the free.
    const double ours = median_ms(repetitions, [&] {
        owned_index index;
        index.build(c, n, 2);
        for (std::int64_t b = 0; b < batches; ++b) {
            // Batch b starts at element b * batch * 2 of the row-major locations: batch 3 at
            // element 6000.
            const quorvane_points loc{&l[static_cast<std::size_t>(b * batch * 2)], batch, 2, 1};
            // Each batch overwrites ids, but the distances of all batches are kept, batch 3 from
            // entry 3 * 1000 * 8 = 24000, because they are compared with the peer's and the
            // library's after the timing.
            check(quorvane_index_neighbours(index.index, &loc, static_cast<std::int64_t>(k), 0.0, ids.data(),
                                            &all_dists[static_cast<std::size_t>(b * batch) * k], 1));
        }
    });
    // The library's call, which builds its index every time.
    std::vector<double> table_ids(static_cast<std::size_t>(batch) * (k + 1)), table_dists(static_cast<std::size_t>(batch) * k);
    // getNeighbours_2d takes its locations by column, so each batch is transposed inside the timed
    // loop, and that small cost is part of its figure.
    std::vector<double> batch_columns(static_cast<std::size_t>(batch * 2));
    // Timed once whatever the repetitions: a single run already builds the index 100 times.
    const double rebuilt = median_ms(1, [&] {
        for (std::int64_t b = 0; b < batches; ++b) {
            for (std::int64_t i = 0; i < batch; ++i)
                for (int d = 0; d < 2; ++d)
                    batch_columns[static_cast<std::size_t>(i + d * batch)] = l[static_cast<std::size_t>((b * batch + i) * 2 + d)];
            const std::int32_t nc = static_cast<std::int32_t>(n), nl = static_cast<std::int32_t>(batch);
            const std::int32_t width = static_cast<std::int32_t>(k + 1), cross = 1;
            const double min_dist = 0.0;
            getNeighbours_2d(table_ids.data(), table_dists.data(), c_columns.data(), batch_columns.data(), &nc, &nl,
                             &min_dist, &width, &cross);
        }
    });
    // The last batch's rows equal the library's table bit for bit.
    std::int64_t differ = 0;
    // Only the last batch can be checked, since every call overwrote the table of the one before.
    for (std::int64_t i = 0; i < batch; ++i)
        for (std::size_t p = 0; p < k; ++p) {
            // The table is laid out by column and our distances by row. For i = 2 and p = 1, the
            // table's entry is 2 + 1 * 1000 = 1002 and ours is (99000 + 2) * 8 + 1 = 792017.
            const double want = table_dists[static_cast<std::size_t>(i) + p * static_cast<std::size_t>(batch)];
            const double got = all_dists[static_cast<std::size_t>((batches - 1) * batch + i) * k + p];
            // Compares bytes, so 0.0 and -0.0 count as different, while two NaNs with the same
            // bits count as equal.
            differ += std::memcmp(&want, &got, sizeof want) != 0;
        }
    std::printf("\n### 100 batches x 1,000 locations, 200,000 uniform candidates, k = 8, 2-D, one core\n\n");
    std::printf("| method | ms (build included) | ours faster by | target |\n|---|---:|---:|---|\n");
    std::printf("| quorvane index, built once | %.1f | | |\n", ours);
    std::printf("| getNeighbours_2d per batch (rebuilt) | %.1f | %.2fx | |\n", rebuilt, rebuilt / ours);
#if QUORVANE_BENCH_HAS_NANOFLANN
    std::vector<std::uint32_t> peer_ids;
    std::vector<double> squares;
    // The peer takes all 100,000 locations in one knn call, while ours is called once per batch;
    // both build once within the timed run.
    const double flann = median_ms(repetitions, [&] {
        const peer<2> tree(c, n);
        tree.knn(l, batch * batches, k, peer_ids, squares);
    });
    std::printf("| nanoflann 2-D, built once | %.1f | %.2fx | >= 2x: %s |\n", flann, flann / ours, verdict(flann / ours >= 2.0));
    std::printf("\nDistances unlike nanoflann's: %lld of %zu; last batch unlike getNeighbours_2d's bits: %lld.\n",
                static_cast<long long>(distance_mismatches(all_dists, squares)), all_dists.size(),
                static_cast<long long>(differ));
#endif
}

void radius_queries()
{
    if (!wanted("radius")) return;
    const std::int64_t n = 200000, nl = 1000;
    const double r = 0.005, pair_r = 0.002;
    const std::vector<double> c = uniform_rows(n, 2, 3);
    const std::vector<double> l = uniform_rows(nl, 2, 4);
    owned_index index;
    // Each repetition rebuilds the same object, and the last build is the one the queries below
    // use.
    const double build = median_ms(repetitions, [&] { index.build(c, n, 2); });
    const quorvane_points loc = rows_of(l, nl, 2);
    std::vector<std::int64_t> counts(static_cast<std::size_t>(nl)), offsets(static_cast<std::size_t>(nl) + 1);
    std::vector<std::int64_t> indices;
    std::vector<double> dists;
    // Takes two passes because the caller allocates the output: count the hits of each location,
    // turn the counts into offsets, size the arrays to the total, then have the rows written. All
    // of it is timed, as the peer's search also has to grow its result.
    auto within = [&](bool sorted) {
        check(quorvane_index_count_within(index.index, &loc, r, 0.0, counts.data(), 1));
        offsets[0] = 0;
        // Running sums: counts 3, 0, 2 give offsets 0, 3, 3, 5. Row i occupies offsets[i] up to
        // but not including offsets[i + 1], so an empty row has two equal offsets, and the last
        // offset is the total.
        for (std::int64_t i = 0; i < nl; ++i) offsets[static_cast<std::size_t>(i) + 1] = offsets[static_cast<std::size_t>(i)] + counts[static_cast<std::size_t>(i)];
        indices.resize(static_cast<std::size_t>(offsets.back()));
        dists.resize(indices.size());
        check(quorvane_index_within(index.index, &loc, r, 0.0, sorted ? 1 : 0, offsets.data(), indices.data(),
                                    dists.data(), 1));
    };
    // Three times the usual repetitions for these short calls, to steady the median.
    const double sorted_ms = median_ms(repetitions * 3, [&] { within(true); });
    const double unsorted_ms = median_ms(repetitions * 3, [&] { within(false); });
    const double count_ms = median_ms(repetitions * 3, [&] {
        check(quorvane_index_count_within(index.index, &loc, r, 0.0, counts.data(), 1));
    });
    // Still the total of the last rows written: the count-only runs just above refill counts but
    // leave offsets alone.
    const std::int64_t found = offsets.back();
    std::vector<std::int64_t> pair_counts(static_cast<std::size_t>(n)), pair_offsets(static_cast<std::size_t>(n) + 1);
    std::vector<std::int64_t> first, second;
    std::vector<double> pair_dists;
    // The same count, sum and write sequence as for the rows, with one count per indexed point
    // instead of one per location.
    const double pairs_ms = median_ms(repetitions, [&] {
        check(quorvane_index_count_pairs(index.index, pair_r, 0.0, pair_counts.data(), 1));
        pair_offsets[0] = 0;
        for (std::int64_t i = 0; i < n; ++i) pair_offsets[static_cast<std::size_t>(i) + 1] = pair_offsets[static_cast<std::size_t>(i)] + pair_counts[static_cast<std::size_t>(i)];
        first.resize(static_cast<std::size_t>(pair_offsets.back()));
        second.resize(first.size());
        pair_dists.resize(first.size());
        check(quorvane_index_pairs(index.index, pair_r, 0.0, pair_offsets.data(), first.data(), second.data(),
                                   pair_dists.data(), 1));
    });
    std::printf("\n### Radius queries among 200,000 uniform points, 2-D, one core (index built once: %.1f ms)\n\n", build);
    std::printf("| query | ms | found | nanoflann ms | ours faster by |\n|---|---:|---:|---:|---:|\n");
#if QUORVANE_BENCH_HAS_NANOFLANN
    // Built outside the timed calls, as ours is, so the table compares queries alone.
    const peer<2> tree(c, n);
    std::int64_t peer_found = 0;
    const double peer_sorted = median_ms(repetitions * 3, [&] { peer_found = tree.within(l, nl, r, true); });
    const double peer_unsorted = median_ms(repetitions * 3, [&] { tree.within(l, nl, r, false); });
    // The peer's pairs: a radius search from every point, keeping j > i.
    std::int64_t peer_pairs = 0;
    const double peer_pairs_ms = median_ms(repetitions, [&] {
        std::vector<std::pair<std::uint32_t, double>> hits;
        nanoflann::SearchParams params;
        params.sorted = false;
        peer_pairs = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            tree.tree.radiusSearch(&c[static_cast<std::size_t>(i * 2)], pair_r * pair_r, hits, params);
            // A search from each point meets every pair twice, once from either end, and also the
            // point itself. Keeping only hits numbered above i counts each pair once and drops the
            // point itself.
            for (const auto& h : hits) peer_pairs += h.first > i;
        }
    });
    std::printf("| within r = 0.005, 1,000 locations, sorted | %.3f | %lld | %.3f (found %lld) | %.2fx |\n", sorted_ms,
                static_cast<long long>(found), peer_sorted, static_cast<long long>(peer_found), peer_sorted / sorted_ms);
    std::printf("| within r = 0.005, by number | %.3f | | %.3f (unsorted) | %.2fx |\n", unsorted_ms, peer_unsorted,
                peer_unsorted / unsorted_ms);
    std::printf("| count within r = 0.005 | %.3f | | | |\n", count_ms);
    std::printf("| pairs r = 0.002 (counts + pairs) | %.1f | %lld | %.1f (found %lld) | %.2fx |\n", pairs_ms,
                static_cast<long long>(first.size()), peer_pairs_ms, static_cast<long long>(peer_pairs),
                peer_pairs_ms / pairs_ms);
#else
    std::printf("| within r = 0.005, sorted | %.3f | %lld | | |\n", sorted_ms, static_cast<long long>(found));
    std::printf("| within r = 0.005, by number | %.3f | | | |\n", unsorted_ms);
    std::printf("| count within | %.3f | | | |\n", count_ms);
    std::printf("| pairs r = 0.002 | %.1f | %lld | | |\n", pairs_ms, static_cast<long long>(first.size()));
#endif
    std::printf("\nThe targets against cKDTree (query_ball_point, query_pairs) are measured from Python.\n");
}

// Within one set of n points in Dim dimensions, k = 8, build included.
template <int Dim>
void dimension_row(std::int64_t n, double target, const char* target_text)
{
    const std::size_t k = 8;
    const std::vector<double> p = uniform_rows(n, Dim, 10 + Dim);
    std::vector<std::int64_t> ids(static_cast<std::size_t>(n) * k);
    std::vector<double> dists(ids.size());
    std::int64_t bytes = 0;
    // The null locations ask for the neighbours of the indexed points themselves. The byte count
    // has to be read inside the lambda, because the index is freed when the lambda returns.
    const double ours = median_ms(repetitions, [&] {
        owned_index index;
        index.build(p, n, Dim);
        check(quorvane_index_neighbours(index.index, nullptr, static_cast<std::int64_t>(k), 0.0, ids.data(), dists.data(), 1));
        bytes = quorvane_index_bytes(index.index);
    });
    // Takes off 8 bytes per coordinate for the copy of the points. For 1,000,000 points in 2-D
    // that is 16,000,000 bytes, so an index of 64,000,000 bytes would come to 48 per point.
    const double per_point = static_cast<double>(bytes - n * Dim * 8) / static_cast<double>(n);
#if QUORVANE_BENCH_HAS_NANOFLANN
    std::vector<std::uint32_t> peer_ids;
    std::vector<double> squares;
    const double flann = median_ms(repetitions, [&] {
        const peer<Dim> tree(p, n);
        // The points serve as their own locations, so the peer's first neighbour of each is at
        // distance zero, from the point itself or an exact copy of it.
        tree.knn(p, n, k, peer_ids, squares);
    });
    // A target of 0 means that nothing is judged here: the cell then holds only target_text,
    // without a verdict.
    std::printf("| %d | %lld | %.1f | %.1f | %.2fx | %s%s | %.1f | %lld |\n", Dim, static_cast<long long>(n), ours, flann,
                flann / ours, target_text, target > 0 ? verdict(flann / ours >= target) : "",
                per_point, static_cast<long long>(distance_mismatches(dists, squares)));
#else
    std::printf("| %d | %lld | %.1f | | | %s | %.1f | |\n", Dim, static_cast<long long>(n), ours, target_text, per_point);
#endif
}

void dimensions()
{
    if (!wanted("dimensions")) return;
    std::printf("\n### Within one set, k = 8, uniform, build included, one core\n\n");
    std::printf("| dim | points | ours ms | nanoflann ms | ours faster by | target | index bytes per point beyond the copy (target <= 48) | distances unlike nanoflann's |\n");
    std::printf("|---:|---:|---:|---:|---:|---|---:|---:|\n");
    // The sizes shrink as the dimension grows, so times in different rows do not compare directly;
    // only the ratios within a row do.
    dimension_row<2>(1000000, 0, "");
    dimension_row<3>(1000000, 2.0, ">= 2x nanoflann: ");
    dimension_row<8>(100000, 0, "cKDTree: from Python");
    dimension_row<32>(20000, 0, "cKDTree: from Python");
}

void threads_rows()
{
    if (!wanted("threads")) return;
    const std::int64_t n = 1000000;
    const int dim = 2;
    const std::vector<double> p = uniform_rows(n, dim, 20);
    owned_index index;
    index.build(p, n, dim);
    // About 10 neighbours per point.
    const double r = std::sqrt(10.0 / (3.141592653589793 * static_cast<double>(n)));
    std::vector<std::int64_t> ids(static_cast<std::size_t>(n) * 8), counts(static_cast<std::size_t>(n)),
        offsets(static_cast<std::size_t>(n) + 1);
    std::vector<double> dists(ids.size());
    std::vector<std::int64_t> first, second;
    std::vector<double> within_dists;
    // Sizes the row outputs from counts. It runs once, before any timing, so the timed calls below
    // write into arrays that are already allocated and touched.
    auto sums = [&] {
        offsets[0] = 0;
        for (std::int64_t i = 0; i < n; ++i) offsets[static_cast<std::size_t>(i) + 1] = offsets[static_cast<std::size_t>(i)] + counts[static_cast<std::size_t>(i)];
        first.resize(static_cast<std::size_t>(offsets.back()));
        second.resize(first.size());
        within_dists.resize(first.size());
    };
    check(quorvane_index_count_within(index.index, nullptr, r, 0.0, counts.data(), 1));
    sums();
    std::vector<std::int64_t> pair_counts(static_cast<std::size_t>(n)), pair_offsets(static_cast<std::size_t>(n) + 1);
    // The pairs need counts, offsets and outputs of their own: their total differs from that of
    // the rows within r, although the radius is the same.
    check(quorvane_index_count_pairs(index.index, r, 0.0, pair_counts.data(), 1));
    pair_offsets[0] = 0;
    for (std::int64_t i = 0; i < n; ++i) pair_offsets[static_cast<std::size_t>(i) + 1] = pair_offsets[static_cast<std::size_t>(i)] + pair_counts[static_cast<std::size_t>(i)];
    std::vector<std::int64_t> pair_first(static_cast<std::size_t>(pair_offsets.back())), pair_second(pair_first.size());
    // One query as a function of its thread count. The call through std::function is negligible
    // beside a query over a million points.
    struct kind {
        const char* name;
        std::function<void(int)> run;
    };
    // The lambdas capture the arrays by reference, so those must not be resized from here on. The
    // two counting queries write into the live count arrays, but with the same radius they write
    // the same numbers, so the offsets stay valid in whatever order the rows run.
    const std::vector<kind> kinds = {
        {"k nearest, k = 8", [&](int t) { check(quorvane_index_neighbours(index.index, nullptr, 8, 0.0, ids.data(), dists.data(), t)); }},
        {"count within", [&](int t) { check(quorvane_index_count_within(index.index, nullptr, r, 0.0, counts.data(), t)); }},
        {"within, sorted", [&](int t) { check(quorvane_index_within(index.index, nullptr, r, 0.0, 1, offsets.data(), second.data(), within_dists.data(), t)); }},
        {"count pairs", [&](int t) { check(quorvane_index_count_pairs(index.index, r, 0.0, pair_counts.data(), t)); }},
        {"pairs", [&](int t) { check(quorvane_index_pairs(index.index, r, 0.0, pair_offsets.data(), pair_first.data(), pair_second.data(), nullptr, t)); }},
    };
    std::printf("\n### Threads: 1,000,000 uniform points within one set, 2-D, r = %.5f (about 10 a point)\n\n", r);
    std::printf("| query | 1 thread ms | %d threads ms | speed-up | target >= 3x |\n|---|---:|---:|---:|---|\n", threads);
    for (const kind& q : kinds) {
        // Both timings call the same query on the same index and buffers, so the thread count is
        // the only thing that changes between them.
        const double one = median_ms(repetitions, [&] { q.run(1); });
        const double many = median_ms(repetitions, [&] { q.run(threads); });
        std::printf("| %s | %.1f | %.1f | %.2fx | %s |\n", q.name, one, many, one / many, verdict(one / many >= 3.0));
    }
}

// Shapes that make searches slow elsewhere, each beside uniform points of
// the same size and k: ties, copies, non-finite points, extreme magnitudes,
// a large k. Candidates on a few sites (each point picks one at random, as
// addresses geocoded to a town centre), squeezed near 0 (squares that
// underflow or lose every digit to the root's rounding), or in a small box
// far from the origin (differences that round).
struct point_shape {
    const char* name;
    std::int64_t k;  // 0: the table's k
    // Writes p[0] and p[1] for point i; the number matters only to shapes that single out certain
    // rows. A plain function pointer, so that radius_shapes_table can recognise the scaled shapes
    // by comparing it.
    void (*make)(std::mt19937_64& rng, std::int64_t i, double* p);
};

// on_sites<Sites> uses the first Sites entries, so Sites must not exceed 5; the one-site shape
// puts every point at (0.5, 0.5).
constexpr double site_places[5][2] = {{0.5, 0.5}, {0.25, 0.75}, {0.8, 0.3}, {0.1, 0.15}, {0.65, 0.9}};

double unit_draw(std::mt19937_64& rng) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); }

template <int Sites>
void on_sites(std::mt19937_64& rng, std::int64_t, double* p)
{
    // Maps 32 random bits to 0 .. Sites - 1 without a division: multiply, then keep what lies
    // above bit 32. A draw of 2^31 with 5 sites gives 2.5 * 2^32, so site 2. The product stays far
    // below 2^64.
    const std::uint64_t site = (rng() >> 32) * Sites >> 32;
    p[0] = site_places[site][0];
    p[1] = site_places[site][1];
}

template <int Exponent>
void scaled(std::mt19937_64& rng, std::int64_t, double* p)
{
    // Each Exponent has its own static, so std::pow runs once per shape and not once per point.
    static const double scale = std::pow(10.0, Exponent);
    p[0] = unit_draw(rng) * scale;
    p[1] = unit_draw(rng) * scale;
}

// Built on first use and shared by the tables. The uniform shape must stay first: both tables warm
// up on entry 0 and take the first printed row as the base of their ratios.
const std::vector<point_shape>& point_shapes()
{
    static const std::vector<point_shape> shapes = {
        {"uniform", 0, [](std::mt19937_64& rng, std::int64_t, double* p) { p[0] = unit_draw(rng); p[1] = unit_draw(rng); }},
        {"uniform, k = 200", 200, [](std::mt19937_64& rng, std::int64_t, double* p) { p[0] = unit_draw(rng); p[1] = unit_draw(rng); }},
        {"one site", 0, on_sites<1>},
        {"two sites", 0, on_sites<2>},
        {"five sites", 0, on_sites<5>},
        {"a 10 x 10 grid", 0, [](std::mt19937_64& rng, std::int64_t, double* p) {
             // Rounds down to a tenth, 0.37 to 0.3, which leaves 100 distinct places; 200,000
             // points put about 2,000 on each.
             p[0] = std::floor(unit_draw(rng) * 10.0) / 10.0;
             p[1] = std::floor(unit_draw(rng) * 10.0) / 10.0;
         }},
        {"every 50th point NaN, every 70th infinite", 0, [](std::mt19937_64& rng, std::int64_t i, double* p) {
             p[0] = unit_draw(rng);
             p[1] = unit_draw(rng);
             // Row 0 and every 350th row after it meet both conditions and get a NaN and an
             // infinity together.
             if (i % 50 == 0) p[0] = std::nan("");
             if (i % 70 == 0) p[1] = HUGE_VAL;
         }},
        {"uniform in [0, 1e-300]^2 (squares underflow)", 0, scaled<-300>},
        {"uniform in [0, 1e-20]^2", 0, scaled<-20>},
        {"a 1e-3-wide cluster at 1e13", 0, [](std::mt19937_64& rng, std::int64_t, double* p) {
             // Doubles near 1e13 are about 0.00195 apart, wider than the cluster, so each
             // coordinate ends up as 1e13 or the next double above it, and nearly all points
             // coincide.
             p[0] = 1e13 + unit_draw(rng) * 1e-3;
             p[1] = 1e13 + unit_draw(rng) * 1e-3;
         }},
        {"a 1-wide cluster at 1e17", 0, [](std::mt19937_64& rng, std::int64_t, double* p) {
             // Doubles near 1e17 are 16 apart, so adding less than 1 changes nothing: all points
             // of this shape are the same point.
             p[0] = 1e17 + unit_draw(rng);
             p[1] = 1e17 + unit_draw(rng);
         }},
        {"a 1e3-wide cluster at 1e17", 0, [](std::mt19937_64& rng, std::int64_t, double* p) {
             // Steps of 16 across a width of 1000 leave about 63 values per coordinate, so this
             // shape is a coarse grid with many copies.
             p[0] = 1e17 + unit_draw(rng) * 1e3;
             p[1] = 1e17 + unit_draw(rng) * 1e3;
         }},
    };
    return shapes;
}

// n points of a shape, row-major.
std::vector<double> shape_points(const point_shape& shape, std::int64_t n, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::vector<double> p(static_cast<std::size_t>(n * 2));
    // The points are made in index order from one generator, so a shape and a seed fix the whole
    // set.
    for (std::int64_t i = 0; i < n; ++i) shape.make(rng, i, &p[static_cast<std::size_t>(i * 2)]);
    return p;
}

// The k nearest within the set, for uniform locations across, and for
// locations of the points' own kind across (on the sites, in the cluster),
// and counts within r = 0.01 of the uniform locations.
void shapes_table(std::int64_t n, std::int64_t nl, std::int64_t k)
{
    const std::vector<double> uniform_locations = uniform_rows(nl, 2, 31);
    const std::vector<point_shape>& shapes = point_shapes();
    std::printf("\n### Shapes, %lld points in 2-D, k = %lld, %lld locations across, one core: time over the uniform call's\n\n",
                static_cast<long long>(n), static_cast<long long>(k), static_cast<long long>(nl));
    std::printf("| points | build ms | within the set ms | x uniform | uniform locations ms | x uniform | locations of the kind ms | x uniform | count r = 0.01 ms | x uniform | at most 3x |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
    // The uniform row's times: within the set, uniform locations, locations of the kind, and
    // count, in that order.
    double base[4] = {0, 0, 0, 0};
    // The uniform shape twice, the first time unprinted: the first call of
    // the process pays for pages the later ones reuse.
    std::vector<std::size_t> runs{0};
    for (std::size_t which = 0; which < shapes.size(); ++which) runs.push_back(which);
    for (std::size_t run = 0; run < runs.size(); ++run) {
        const point_shape& sh = shapes[runs[run]];
        const std::int64_t shape_k = sh.k > 0 ? sh.k : k;
        const bool printing = run > 0;
        const std::vector<double> p = shape_points(sh, n, 32);
        // A seed other than the points' own, so the locations follow the same distribution without
        // being the same draws.
        const std::vector<double> own_locations = shape_points(sh, nl, 33);
        owned_index index;
        const double build = median_ms(repetitions, [&] { index.build(p, n, 2); });
        // Sized for the query within the set and reused for the two across, which fits only while
        // nl <= n, as in both calls of this table. At k = 200 and 200,000 points this is
        // 40,000,000 entries.
        std::vector<std::int64_t> ids(static_cast<std::size_t>(n * shape_k)), counts(static_cast<std::size_t>(nl));
        std::vector<double> dists(ids.size());
        const quorvane_points uniform = rows_of(uniform_locations, nl, 2);
        const quorvane_points own = rows_of(own_locations, nl, 2);
        const double within = median_ms(repetitions, [&] {
            check(quorvane_index_neighbours(index.index, nullptr, shape_k, 0.0, ids.data(), dists.data(), 1));
        });
        const double across = median_ms(repetitions, [&] {
            check(quorvane_index_neighbours(index.index, &uniform, shape_k, 0.0, ids.data(), dists.data(), 1));
        });
        const double across_own = median_ms(repetitions, [&] {
            check(quorvane_index_neighbours(index.index, &own, shape_k, 0.0, ids.data(), dists.data(), 1));
        });
        const double count = median_ms(repetitions, [&] {
            check(quorvane_index_count_within(index.index, &uniform, 0.01, 0.0, counts.data(), 1));
        });
        if (!printing) continue;
        // Filled by the first printed row, which is the uniform shape, so that row shows 1.00
        // throughout.
        if (base[0] == 0) {
            base[0] = within;
            base[1] = across;
            base[2] = across_own;
            base[3] = count;
        }
        // The slowest of the four queries relative to uniform decides the verdict; the build time
        // is shown but not judged.
        const double worst = std::max({within / base[0], across / base[1], across_own / base[2], count / base[3]});
        char judged[64];
        // A row with its own k writes more entries than the base row, so a 3x limit would not be a
        // fair test. It states the factor instead: 200 / 8 = 25x in the first table.
        if (shape_k != k)
            std::snprintf(judged, sizeof judged, "(%.0fx the table's entries)", static_cast<double>(shape_k) / static_cast<double>(k));
        else
            std::snprintf(judged, sizeof judged, "%s", verdict(worst <= 3.0));
        std::printf("| %s | %.1f | %.1f | %.2f | %.1f | %.2f | %.1f | %.2f | %.1f | %.2f | %s |\n", sh.name, build, within,
                    within / base[0], across, across / base[1], across_own, across_own / base[2], count,
                    count / base[3], judged);
    }
}

// The queries whose output has the size of what they find: rows within r
// of locations of the points' kind (counts, then the sorted rows) and
// pairs within r (counts, then the pairs), beside uniform points: the time
// over the uniform call's, and per entry written or row over the uniform
// call's; a shape blows up when both pass 3x. Small sets: on one site every
// point pairs with every other.
void radius_shapes_table()
{
    // With all 4,000 points on one site, the pairs number 4000 * 3999 / 2 = 7,998,000, and they
    // grow with the square of n.
    const std::int64_t n = 4000, nl = 400;
    const double r = std::sqrt(10.0 / (3.141592653589793 * static_cast<double>(n)));  // about 10 a point
    const std::vector<point_shape>& shapes = point_shapes();
    std::printf("\n### Radius queries on the shapes, %lld points, %lld locations of the kind, r = %.4f, one core: time per entry written or row\n\n",
                static_cast<long long>(n), static_cast<long long>(nl), r);
    std::printf("| points | within ms | x uniform | entries | ns per entry or row | x uniform | pairs ms | x uniform | pairs | ns per pair or point | x uniform | at most 3x |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
    double base[4] = {0, 0, 0, 0};
    std::vector<std::size_t> runs{0};
    // Leaves out shapes with a k of their own, as k plays no part in a radius query.
    for (std::size_t which = 0; which < shapes.size(); ++which)
        if (shapes[which].k == 0) runs.push_back(which);
    for (std::size_t run = 0; run < runs.size(); ++run) {
        const point_shape& sh = shapes[runs[run]];
        const std::vector<double> p = shape_points(sh, n, 34);
        const std::vector<double> l = shape_points(sh, nl, 35);
        // Scaled shapes take the radius scaled alike.
        double shape_r = r;
        // Without this, the unscaled radius would cover the whole shape and every point would be a
        // hit. Scaled alike, it finds about as many as on uniform points.
        if (sh.make == scaled<-300>) shape_r = r * 1e-300;
        if (sh.make == scaled<-20>) shape_r = r * 1e-20;
        owned_index index;
        index.build(p, n, 2);
        const quorvane_points loc = rows_of(l, nl, 2);
        // Shared by the rows, which use the first nl entries, and the pairs, which use all n; this
        // relies on nl <= n.
        std::vector<std::int64_t> counts(static_cast<std::size_t>(n)), offsets(static_cast<std::size_t>(n) + 1);
        std::vector<std::int64_t> first, second;
        std::vector<double> found_dists;
        // Turns the first rows counts into offsets and sizes the outputs. The total is read at
        // offsets[rows], not at the back, because the vector is longer than the nl + 1 entries
        // that the rows use.
        auto sum_counts = [&](std::int64_t rows) {
            offsets[0] = 0;
            for (std::int64_t i = 0; i < rows; ++i) offsets[static_cast<std::size_t>(i) + 1] = offsets[static_cast<std::size_t>(i)] + counts[static_cast<std::size_t>(i)];
            first.resize(static_cast<std::size_t>(offsets[static_cast<std::size_t>(rows)]));
            second.resize(first.size());
            found_dists.resize(first.size());
        };
        std::int64_t entries = 0, pair_count = 0;
        const double within = median_ms(repetitions, [&] {
            check(quorvane_index_count_within(index.index, &loc, shape_r, 0.0, counts.data(), 1));
            sum_counts(nl);
            check(quorvane_index_within(index.index, &loc, shape_r, 0.0, 1, offsets.data(), second.data(),
                                        found_dists.data(), 1));
            // Saved here because the pairs query below overwrites offsets.
            entries = offsets[static_cast<std::size_t>(nl)];
        });
        const double pairs = median_ms(repetitions, [&] {
            check(quorvane_index_count_pairs(index.index, shape_r, 0.0, counts.data(), 1));
            sum_counts(n);
            check(quorvane_index_pairs(index.index, shape_r, 0.0, offsets.data(), first.data(), second.data(),
                                       found_dists.data(), 1));
            pair_count = offsets[static_cast<std::size_t>(n)];
        });
        if (run == 0) continue;
        // Milliseconds to nanoseconds, divided by entries plus rows. Counting the rows charges for
        // visiting locations that find nothing and keeps the divisor above zero when no location
        // finds anything.
        const double within_ns = within * 1e6 / static_cast<double>(entries + nl);
        const double pairs_ns = pairs * 1e6 / static_cast<double>(pair_count + n);
        if (base[0] == 0) {
            base[0] = within;
            base[1] = within_ns;
            base[2] = pairs;
            base[3] = pairs_ns;
        }
        // Each query passes if either its total time or its time per entry stays within 3x of
        // uniform. A shape with 400 times the output may take 400 times as long, provided each
        // entry costs about the same.
        const bool met = std::min(within / base[0], within_ns / base[1]) <= 3.0 &&
                         std::min(pairs / base[2], pairs_ns / base[3]) <= 3.0;
        std::printf("| %s | %.2f | %.2f | %lld | %.1f | %.2f | %.2f | %.2f | %lld | %.1f | %.2f | %s |\n", sh.name,
                    within, within / base[0], static_cast<long long>(entries), within_ns, within_ns / base[1],
                    pairs, pairs / base[2], static_cast<long long>(pair_count), pairs_ns, pairs_ns / base[3],
                    verdict(met));
    }
}

void degenerate_shapes()
{
    if (!wanted("shapes")) return;
    shapes_table(200000, 20000, 8);
    // The size and k of the library's own probe of these shapes.
    shapes_table(50000, 35000, 16);
    radius_shapes_table();
}

}  // namespace

int main(int argc, char** argv)
{
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        // rfind with start position 0 can match only at the beginning, which makes it a prefix
        // test.
        if (arg.rfind("--only=", 0) == 0) only = arg.substr(7);
        else if (arg.rfind("--threads=", 0) == 0) threads = std::atoi(arg.c_str() + 10);
        else if (arg.rfind("--repetitions=", 0) == 0) repetitions = std::atoi(arg.c_str() + 14);
        else {
            std::fprintf(stderr, "usage: %s [--only=batches|radius|dimensions|shapes|threads] [--threads=4] [--repetitions=3]\n", argv[0]);
            // An unknown argument stops the program before any table has run.
            return 2;
        }
    }
    // std::atoi gives 0 for text that is not a number, so --repetitions=abc ends up as 1 here,
    // which also keeps median_ms from indexing an empty vector.
    if (repetitions < 1) repetitions = 1;
    if (threads < 1) threads = 1;
    // The tables run one after another in this order, and each checks the --only filter itself
    // before it builds any data.
    prediction_batches();
    radius_queries();
    dimensions();
    degenerate_shapes();
    threads_rows();
    return 0;
}
