// The index library's logic, below its C entry points: the index held by a
// handle, how it is built, and the queries, each on a thread team. Tests
// reach these directly to fail allocations on purpose.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "quorvane_index.h"

namespace quorvane::index_detail {

// Where the index and every query take memory from. The entry points pass
// malloc and free; tests pass an allocator that fails on request.
struct memory {
    void* (*allocate)(std::size_t bytes);
    void (*release)(void* block);
};

memory system_memory() noexcept;

// A k-d tree over `count` points held column by column at `coords` (column
// c of the tree's store starts at coords + c * column_length), in tree
// order, their original numbers beside them. Node 0 is the root; node v has
// children 2v + 1 and 2v + 2; a node covers the points [lo, hi) of its
// parent's range split at its middle, and the nodes at `depth` are leaves.
// Each node holds the real bounding box of its members and the lowest and
// highest of their numbers.
struct point_tree {
    std::int64_t first = 0;  // the tree's first point in its store
    std::int64_t count = 0;
    int depth = 0;
    std::int64_t node_base = 0;  // the tree's root in the node arrays
};

struct point_store {
    double* coords = nullptr;  // dim columns of column_length doubles
    std::int64_t column_length = 0;
    std::int64_t* ids = nullptr;
    // Per node: dim lowest then dim highest coordinates, node-major.
    double* boxes = nullptr;
    std::int64_t* min_ids = nullptr;
    std::int64_t* max_ids = nullptr;
    std::int64_t nodes = 0;
    point_tree* trees = nullptr;
    std::int64_t tree_count = 0;
};

}  // namespace quorvane::index_detail

// The handle's type, declared by the C header.
struct quorvane_index {
    quorvane::index_detail::memory mem;
    std::int32_t dim = 0;
    std::int64_t n = 0;
    std::int64_t leaf_size = 16;
    std::int64_t bytes = 0;

    // Every point with all its coordinates finite, in one tree.
    std::int64_t finite = 0;
    quorvane::index_detail::point_store all;

    // The other points, in increasing number, their coordinates row by row.
    std::int64_t special = 0;
    std::int64_t* special_ids = nullptr;
    double* special_coords = nullptr;
    // Among them, those with a NaN coordinate (at NaN distance from every
    // location with finite coordinates), and the others (at +inf), each in
    // increasing number.
    std::int64_t nan_count = 0;
    std::int64_t* nan_ids = nullptr;
    std::int64_t inf_count = 0;
    std::int64_t* inf_ids = nullptr;

    // With points at NaN distance, the k nearest are ranked segment by
    // segment between them: one tree per segment, nan_count + 1 of them,
    // over a copy of the finite points in segment order.
    quorvane::index_detail::point_store segments;
};

namespace quorvane::index_detail {

std::int32_t build_index(quorvane_index** index, const quorvane_points* points, std::int32_t dim,
                         std::int32_t threads, const memory& mem) noexcept;
void free_index(quorvane_index* index) noexcept;
void copy_points(const quorvane_index* index, double* out) noexcept;

// Queries. `locations` null: the indexed points, each among its own
// candidates. `threads` already resolved (>= 1); `chunk` locations a task
// (0: the default).
// The k nearest walk a tree depth first, nearer child first, and give up
// after `leaf_budget` leaves for a best-first search of the same tree (many
// ties); tests set the budget to 0 to force that search and count it.
struct query_options {
    int threads = 1;
    std::int64_t chunk = 0;
    memory mem;
    std::int64_t leaf_budget = 16;
    std::atomic<std::int64_t>* best_first_searches = nullptr;
    // Nodes whose members all lie at one distance, taken by number: roots
    // (down from the highest number) and nodes below them (by a heap).
    // Tests count them to see those paths run.
    std::atomic<std::int64_t>* roots_by_number = nullptr;
    std::atomic<std::int64_t>* nodes_by_number = nullptr;
};

std::int32_t neighbours(const quorvane_index& index, const quorvane_points* locations,
                        std::int64_t k, double min_dist, std::int64_t* indices,
                        double* distances, const query_options& options) noexcept;
std::int32_t count_within(const quorvane_index& index, const quorvane_points* locations,
                          double r, double min_dist, std::int64_t* counts,
                          const query_options& options) noexcept;
std::int32_t within(const quorvane_index& index, const quorvane_points* locations, double r,
                    double min_dist, bool sorted, const std::int64_t* offsets,
                    std::int64_t* indices, double* distances,
                    const query_options& options) noexcept;
std::int32_t count_pairs(const quorvane_index& index, double r, double min_dist,
                         std::int64_t* counts, const query_options& options) noexcept;
std::int32_t pairs(const quorvane_index& index, double r, double min_dist,
                   const std::int64_t* offsets, std::int64_t* first, std::int64_t* second,
                   double* distances, const query_options& options) noexcept;

// Whether a point set is readable: a count >= 0, coordinates when it has
// points, strides >= 0 whose last element's offset fits in 64 bits.
bool readable(const quorvane_points& points, std::int32_t dim) noexcept;

}  // namespace quorvane::index_detail
