// Building an index: the points copied, finite ones into k-d trees in tree
// order, the others into lists by number.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "index_core.h"
#include "simd/exact_arithmetic.h"
#include "thread_team.h"

namespace quorvane::index_detail {

namespace {

void* system_allocate(std::size_t bytes) { return std::malloc(bytes); }
void system_release(void* block) { std::free(block); }

enum class point_kind { finite, has_nan, infinite };

point_kind kind_of(const quorvane_points& p, std::int64_t i, std::int32_t dim)
{
    bool infinite = false;
    for (std::int32_t c = 0; c < dim; ++c) {
        const double v = p.coords[i * p.point_stride + c * p.coord_stride];
        if (v != v) return point_kind::has_nan;
        if (v - v != 0.0) infinite = true;
    }
    return infinite ? point_kind::infinite : point_kind::finite;
}

// Blocks taken from one allocator, given back together on failure.
struct block_taker {
    const memory& mem;
    std::int64_t& bytes;
    bool failed = false;

    template <class T>
    T* take(std::int64_t count)
    {
        if (failed || count <= 0) return nullptr;
        const std::size_t size = static_cast<std::size_t>(count) * sizeof(T);
        T* block = static_cast<T*>(mem.allocate(size));
        if (block == nullptr) failed = true; else bytes += static_cast<std::int64_t>(size);
        return block;
    }
};

// The depth at which every leaf of a tree over `count` points holds at most
// `leaf` of them.
int depth_for(std::int64_t count, std::int64_t leaf)
{
    int depth = 0;
    while ((count + (std::int64_t{1} << depth) - 1) >> depth > leaf) ++depth;
    return depth;
}

std::int64_t nodes_for(std::int64_t count, int depth)
{
    return count > 0 ? (std::int64_t{2} << depth) - 1 : 0;
}

// What a split moves: a point's coordinate along the axis, its number
// (equal coordinates split by number, so that copies of one point lie in
// number order across the tree and a search for the highest numbers among
// ties prunes by each node's number range), and where it was.
struct split_key {
    double key;
    std::int64_t id;
    std::int64_t at;
};

// One tree's nodes over the points [lo, hi) of the store, which holds them
// column by column and is permuted in place into tree order: each node
// splits its range at the middle along its box's widest coordinate.
struct tree_builder {
    point_store& store;
    std::int32_t dim;
    point_tree tree;
    split_key* keys;   // scratch, one a point
    double* moved;     // scratch, one a point

    double* column(std::int32_t c) const { return store.coords + c * store.column_length; }

    void bound(std::int64_t v, std::int64_t lo, std::int64_t hi)
    {
        const std::int64_t node = tree.node_base + v;
        double* low = store.boxes + node * 2 * dim;
        double* high = low + dim;
        for (std::int32_t c = 0; c < dim; ++c) {
            const double* x = column(c);
            double a = x[lo], b = a;
            for (std::int64_t i = lo + 1; i < hi; ++i) {
                a = x[i] < a ? x[i] : a;
                b = x[i] > b ? x[i] : b;
            }
            low[c] = a;
            high[c] = b;
        }
        const std::int64_t* ids = store.ids;
        std::int64_t least = ids[lo], most = ids[lo];
        for (std::int64_t i = lo + 1; i < hi; ++i) {
            least = ids[i] < least ? ids[i] : least;
            most = ids[i] > most ? ids[i] : most;
        }
        store.min_ids[node] = least;
        store.max_ids[node] = most;
    }

    // Node v's box, and its range split and permuted for its children.
    void split(std::int64_t v, std::int64_t lo, std::int64_t hi)
    {
        bound(v, lo, hi);
        const double* low = store.boxes + (tree.node_base + v) * 2 * dim;
        const double* high = low + dim;
        std::int32_t axis = 0;
        double widest = high[0] - low[0];
        for (std::int32_t c = 1; c < dim; ++c)
            if (high[c] - low[c] > widest) {
                widest = high[c] - low[c];
                axis = c;
            }
        const double* x = column(axis);
        for (std::int64_t i = lo; i < hi; ++i) keys[i] = {x[i], store.ids[i], i};
        const std::int64_t mid = lo + (hi - lo) / 2;
        std::nth_element(keys + lo, keys + mid, keys + hi, [](const split_key& a, const split_key& b) {
            return a.key < b.key || (a.key == b.key && a.id < b.id);
        });
        for (std::int32_t c = 0; c < dim; ++c) {
            double* y = column(c);
            for (std::int64_t i = lo; i < hi; ++i) moved[i] = y[keys[i].at];
            for (std::int64_t i = lo; i < hi; ++i) y[i] = moved[i];
        }
        for (std::int64_t i = lo; i < hi; ++i) store.ids[i] = keys[i].id;
    }

    void build(std::int64_t v, std::int64_t lo, std::int64_t hi, int level)
    {
        if (level == tree.depth) {
            bound(v, lo, hi);
            return;
        }
        split(v, lo, hi);
        const std::int64_t mid = lo + (hi - lo) / 2;
        build(2 * v + 1, lo, mid, level + 1);
        build(2 * v + 2, mid, hi, level + 1);
    }
};

// A store of trees, one over each range [starts[t], starts[t + 1]) of the
// finite positions, its points copied from `source` in tree order. With
// threads, the subtrees below the top levels are built at once; each works
// in its own range of the store and the scratch.
bool build_store(point_store& store, const double* source, const std::int64_t* source_ids,
                 std::int64_t finite, std::int32_t dim, std::int64_t leaf,
                 const std::int64_t* starts, std::int64_t tree_count, int threads,
                 block_taker& taker)
{
    store.column_length = finite;
    store.tree_count = tree_count;
    store.trees = taker.take<point_tree>(tree_count);
    if (taker.failed) return false;
    std::int64_t nodes = 0;
    for (std::int64_t t = 0; t < tree_count; ++t) {
        point_tree& tree = store.trees[t];
        tree.first = starts[t];
        tree.count = starts[t + 1] - starts[t];
        tree.depth = depth_for(tree.count, leaf);
        tree.node_base = nodes;
        nodes += nodes_for(tree.count, tree.depth);
    }
    store.nodes = nodes;
    store.coords = taker.take<double>(finite * dim);
    store.ids = taker.take<std::int64_t>(finite);
    store.boxes = taker.take<double>(nodes * 2 * dim);
    store.min_ids = taker.take<std::int64_t>(nodes);
    store.max_ids = taker.take<std::int64_t>(nodes);
    std::int64_t scratch_bytes = 0;
    block_taker scratch{taker.mem, scratch_bytes};
    split_key* keys = scratch.take<split_key>(finite);
    double* moved = scratch.take<double>(finite);
    bool ok = !taker.failed && !scratch.failed;
    if (ok) {
        for (std::int64_t i = 0; i < finite * dim; ++i) store.coords[i] = source[i];
        for (std::int64_t i = 0; i < finite; ++i) store.ids[i] = source_ids[i];
        for (std::int64_t t = 0; t < tree_count; ++t) {
            const point_tree& tree = store.trees[t];
            if (tree.count == 0) continue;
            tree_builder builder{store, dim, tree, keys, moved};
            // The top levels on this thread, then their subtrees as tasks.
            int top = 0;
            while (top < tree.depth && (std::int64_t{1} << top) < 4 * std::int64_t{threads} &&
                   threads > 1)
                ++top;
            struct part {
                std::int64_t v, lo, hi;
            };
            const std::int64_t parts = std::int64_t{1} << top;
            part* level = scratch.take<part>(2 * parts);
            if (level == nullptr) {
                ok = false;
                break;
            }
            std::int64_t count = 1;
            level[0] = {0, tree.first, tree.first + tree.count};
            for (int l = 0; l < top; ++l) {
                part* next = level + parts;
                for (std::int64_t i = 0; i < count; ++i) {
                    const part p = level[i];
                    builder.split(p.v, p.lo, p.hi);
                    const std::int64_t mid = p.lo + (p.hi - p.lo) / 2;
                    next[2 * i] = {2 * p.v + 1, p.lo, mid};
                    next[2 * i + 1] = {2 * p.v + 2, mid, p.hi};
                }
                count *= 2;
                for (std::int64_t i = 0; i < count; ++i) level[i] = next[i];
            }
            const bool ran = parallel_detail::run_tasks(threads, count, [&](std::ptrdiff_t i) {
                tree_builder own = builder;
                own.build(level[i].v, level[i].lo, level[i].hi, top);
            });
            taker.mem.release(level);
            if (!ran) {
                ok = false;
                break;
            }
        }
    }
    if (keys != nullptr) taker.mem.release(keys);
    if (moved != nullptr) taker.mem.release(moved);
    if (!ok) taker.failed = true;
    return ok;
}

void give_back(const memory& mem, void* block)
{
    if (block != nullptr) mem.release(block);
}

void release_store(const memory& mem, point_store& store)
{
    give_back(mem, store.trees);
    give_back(mem, store.coords);
    give_back(mem, store.ids);
    give_back(mem, store.boxes);
    give_back(mem, store.min_ids);
    give_back(mem, store.max_ids);
}

}  // namespace

memory system_memory() noexcept { return {system_allocate, system_release}; }

bool readable(const quorvane_points& points, std::int32_t dim) noexcept
{
    if (points.n < 0 || points.point_stride < 0 || points.coord_stride < 0 || dim < 1) return false;
    if (points.n == 0) return true;
    if (points.coords == nullptr) return false;
    std::int64_t a = 0, b = 0, last = 0;
    return !__builtin_mul_overflow(points.n - 1, points.point_stride, &a) &&
           !__builtin_mul_overflow(std::int64_t{dim - 1}, points.coord_stride, &b) &&
           !__builtin_add_overflow(a, b, &last);
}

void free_index(quorvane_index* index) noexcept
{
    if (index == nullptr) return;
    const memory mem = index->mem;
    release_store(mem, index->all);
    release_store(mem, index->segments);
    give_back(mem, index->special_ids);
    give_back(mem, index->special_coords);
    give_back(mem, index->nan_ids);
    give_back(mem, index->inf_ids);
    index->~quorvane_index();
    mem.release(index);
}

std::int32_t build_index(quorvane_index** out, const quorvane_points* points, std::int32_t dim,
                         std::int32_t threads, const memory& mem) noexcept
{
    if (out == nullptr) return QUORVANE_ERROR_ARGUMENT;
    *out = nullptr;
    if (points == nullptr || !readable(*points, dim)) return QUORVANE_ERROR_ARGUMENT;
    if (threads < 1) threads = 1;
    void* place = mem.allocate(sizeof(quorvane_index));
    if (place == nullptr) return QUORVANE_ERROR_MEMORY;
    quorvane_index* index = new (place) quorvane_index{};
    index->mem = mem;
    index->dim = dim;
    index->n = points->n;
    index->bytes = static_cast<std::int64_t>(sizeof(quorvane_index));
    // Leaves of 16 points in up to 3 dimensions; beyond, 16 per dimension:
    // there boxes prune less and a leaf's distances, one lane per point,
    // cost less than the nodes above them (measured in bench_index at 8
    // and 32 dimensions), and the boxes' bytes per point stay small.
    index->leaf_size = dim <= 3 ? 16 : std::int64_t{16} * dim;

    const std::int64_t n = points->n;
    for (std::int64_t i = 0; i < n; ++i) {
        const point_kind kind = kind_of(*points, i, dim);
        if (kind == point_kind::finite) ++index->finite;
        else if (kind == point_kind::has_nan) ++index->nan_count;
        else ++index->inf_count;
    }
    index->special = index->nan_count + index->inf_count;
    block_taker taker{mem, index->bytes};
    index->special_ids = taker.take<std::int64_t>(index->special);
    index->special_coords = taker.take<double>(index->special * dim);
    index->nan_ids = taker.take<std::int64_t>(index->nan_count);
    index->inf_ids = taker.take<std::int64_t>(index->inf_count);
    // The finite points, column by column in increasing number, and their
    // numbers: the source of the trees, released once they are built.
    std::int64_t scratch_bytes = 0;
    block_taker scratch{mem, scratch_bytes};
    double* source = scratch.take<double>(index->finite * dim);
    std::int64_t* source_ids = scratch.take<std::int64_t>(index->finite);
    const std::int64_t segment_count = index->nan_count > 0 ? index->nan_count + 1 : 0;
    std::int64_t* starts = scratch.take<std::int64_t>(segment_count > 0 ? segment_count + 1 : 0);
    bool ok = !taker.failed && !scratch.failed;
    if (ok) {
        std::int64_t f = 0, s = 0, nans = 0, infs = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            const point_kind kind = kind_of(*points, i, dim);
            const double* p = points->coords + i * points->point_stride;
            if (kind == point_kind::finite) {
                for (std::int32_t c = 0; c < dim; ++c)
                    source[c * index->finite + f] = p[c * points->coord_stride];
                source_ids[f++] = i;
                continue;
            }
            if (kind == point_kind::has_nan) {
                // A segment ends at each point with a NaN coordinate.
                if (segment_count > 0) starts[nans + 1] = f;
                index->nan_ids[nans++] = i;
            } else {
                index->inf_ids[infs++] = i;
            }
            for (std::int32_t c = 0; c < dim; ++c)
                index->special_coords[s * dim + c] = p[c * points->coord_stride];
            index->special_ids[s++] = i;
        }
        const std::int64_t whole[2] = {0, index->finite};
        ok = build_store(index->all, source, source_ids, index->finite, dim, index->leaf_size,
                         whole, 1, threads, taker);
        if (ok && segment_count > 0) {
            starts[0] = 0;
            starts[segment_count] = index->finite;
            ok = build_store(index->segments, source, source_ids, index->finite, dim,
                             index->leaf_size, starts, segment_count, threads, taker);
        }
    }
    give_back(mem, source);
    give_back(mem, source_ids);
    give_back(mem, starts);
    if (!ok) {
        free_index(index);
        return QUORVANE_ERROR_MEMORY;
    }
    *out = index;
    return QUORVANE_OK;
}

void copy_points(const quorvane_index* index, double* out) noexcept
{
    if (index == nullptr || out == nullptr) return;
    const std::int32_t dim = index->dim;
    const point_store& all = index->all;
    for (std::int32_t c = 0; c < dim; ++c)
        for (std::int64_t p = 0; p < index->finite; ++p)
            out[all.ids[p] * dim + c] = all.coords[c * all.column_length + p];
    for (std::int64_t s = 0; s < index->special; ++s)
        std::memcpy(out + index->special_ids[s] * dim, index->special_coords + s * dim,
                    static_cast<std::size_t>(dim) * sizeof(double));
}

}  // namespace quorvane::index_detail
