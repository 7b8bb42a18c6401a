// The spatial index that one call of the neighbour search builds over its
// candidates, lives in one scratch block of the call, and is gone when the
// call returns.
//
// Finite candidates go into k-d trees: median splits on the wider side of
// the real points' bounding box, down to leaves of at most leaf_capacity
// points, every node keeping the bounding box of its real points. A
// candidate with a NaN coordinate is at NaN distance from every finite
// location, and the insertion rule makes such a candidate a wall: what is
// admitted after it goes in front of it, what stood before it is only
// pushed back. So the finite candidates between two consecutive NaN
// candidates form a segment with a tree of its own, and the rows are built
// segment by segment from the last one down. Candidates with a non-finite
// coordinate stay out of the trees, listed by class (point_class.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "neighbours/point_class.h"

namespace quorvane::detail {

inline constexpr std::ptrdiff_t leaf_capacity = 16;

// The depth of the tree over `count` points: halving splits until every
// leaf holds at most leaf_capacity points. 0 is a lone leaf without a box.
inline int tree_depth(std::ptrdiff_t count) noexcept
{
    int depth = 0;
    while ((count + (std::ptrdiff_t{1} << depth) - 1) >> depth > leaf_capacity) ++depth;
    return depth;
}

// The boxes a tree of `depth` keeps: its nodes in heap order (root 0,
// children of node i at 2i + 1 and 2i + 2) from slot 1 on, so that two
// children share one 64-byte line.
inline std::ptrdiff_t tree_box_slots(int depth) noexcept
{
    return depth == 0 ? 0 : std::ptrdiff_t{2} << depth;
}

struct index_box {
    double x_min, x_max, y_min, y_max;
};

struct index_segment {
    std::ptrdiff_t first;     // its first point in the point arrays
    std::ptrdiff_t box_base;  // its tree's boxes start at boxes[box_base]
    int depth;                // of its tree
};

// The cell grid: when every candidate is finite and they spread evenly, a
// uniform grid of about two candidates a cell serves the search before the
// tree. The grid keeps its own copy of the candidates, cell by cell, rows
// of cells after each other and each cell in increasing number (so its last
// point holds its highest number), and every column and row of cells keeps
// the real lowest and highest coordinates of its points, which bound the
// distances as a tree's boxes do (index_search.inl). The grid is only as
// good as the spread: the build measures how crowded the cells are and
// keeps to the tree for clustered sets, and a location whose search spreads
// over too many rings of cells (an empty region, ties) goes on in the tree,
// built then.
struct cell_grid {
    std::ptrdiff_t nx = 0, ny = 0;  // columns and rows; 0: no grid
    double* x;                      // the candidates in cell order, padded as
    double* y;                      // the tree's arrays are
    std::int32_t* ids;
    double x_origin, y_origin;      // the candidates' lowest coordinates
    double x_scale, y_scale;        // cells per unit; 0 where one cell spans all
    std::int32_t* cell_start;       // nx * ny + 1 positions in the point arrays
    // Per column of cells its points' real lowest and highest x, and the
    // same over every column from the left up to it (column_high_left) and
    // from it to the right (column_low_right); the same for rows in y. An
    // empty column holds +inf and -inf, which bound it out.
    double* column_low;
    double* column_high;
    double* column_low_right;
    double* column_high_left;
    double* row_low;
    double* row_high;
    double* row_low_above;
    double* row_high_below;
};

// The cell a coordinate falls in, along one axis of `count` cells: monotone
// in the coordinate, so that cells further left hold lower coordinates, and
// never outside [0, count), whatever the coordinate.
inline std::ptrdiff_t grid_cell(double v, double origin, double scale, std::ptrdiff_t count) noexcept
{
    double at = (v - origin) * scale;
    if (!(at > 0.0)) return 0;
    const auto last = static_cast<double>(count - 1);
    if (at >= last) return count - 1;
    return static_cast<std::ptrdiff_t>(at);
}

// The sizes of one call's index, found by one pass over the candidates.
struct index_shape {
    std::ptrdiff_t candidates = 0;
    std::ptrdiff_t finite = 0;       // candidates with both coordinates finite
    std::ptrdiff_t nan_count = 0;    // candidates with a NaN coordinate
    std::ptrdiff_t box_slots = 0;    // over all segments' trees
    std::ptrdiff_t class_count[point_class_count] = {};
    std::ptrdiff_t location_block = 0;  // cross mode: locations put in order at a time
    std::ptrdiff_t slots = 0;
    // The grid the build may choose beside the tree (cell_grid), sized
    // when every candidate is finite, their spread and magnitude suit it
    // and the route allows it; else nx = 0.
    cell_grid grid;
};

// Whether the build takes the grid: never, when the cells come out evenly
// filled, or whenever the candidates allow one (for tests).
enum class grid_choice : int { never, when_even, always };

struct spatial_index {
    // The finite candidates, segment after segment, each segment in the
    // order of its tree's leaves, and their 1-based numbers. The arrays run
    // on for a vector's width past the last point, so that a leaf is read
    // in whole vectors.
    double* x;
    double* y;
    std::int32_t* ids;
    std::ptrdiff_t finite;
    index_box* boxes;
    // Beside each box, the highest candidate number among its points: a node
    // whose members can at best tie with the last slot's distance cannot
    // enter when they all have lower numbers than that slot's.
    std::int32_t* box_max_ids;
    // nan_count + 2 entries: segment s lies between the NaN candidates
    // s - 1 and s, and the last entry only marks the end of the points.
    index_segment* segments;
    std::ptrdiff_t segment_count;
    // Numbers (0-based) of the candidates with a NaN coordinate, increasing.
    std::int32_t* nan_numbers;
    std::ptrdiff_t nan_count;
    // Numbers (0-based) of the candidates that are not finite, by class:
    // class c holds special_numbers[class_begin[c] .. class_begin[c + 1]),
    // increasing. Class 0, the finite points, is empty here.
    std::int32_t* special_numbers;
    std::ptrdiff_t special_count;
    std::ptrdiff_t class_begin[point_class_count + 1];
    // Cross mode: room to put location_block locations in spatial order.
    std::int32_t* location_order;
    std::int32_t* location_keys;
    std::ptrdiff_t location_block;
    // nx > 0 when the build chose the grid. The trees are then built only
    // when a row first goes on in them (build_trees); their room is in the
    // block all along.
    cell_grid grid;
    bool trees_built;
    bool trees_refused;        // their block was asked for and not given
    const double* candidates;  // the caller's, which build_trees reads
    std::ptrdiff_t candidate_count;
    std::ptrdiff_t box_slots;
    // Where the trees' own block comes from, and that block once given
    // (null until then); the call releases it.
    void* (*allocate)(std::size_t bytes);
    void* tree_block;
};

// Cross-mode locations are put in the order of the region of the tree they
// fall in, this many levels down (1024 regions), or the leaves of a
// shallower tree.
inline constexpr int location_region_depth = 10;

index_shape measure_index(const double* candidates, std::ptrdiff_t nc, const double* locations,
                          std::ptrdiff_t nl, bool cross, std::ptrdiff_t slots, grid_choice grid) noexcept;

// The scratch one index search takes: the index and a working list of
// `slots` entries. Lays it out from `base` when not null.
std::size_t lay_out_index(unsigned char* base, const index_shape& shape, spatial_index& index,
                          double*& list_dists, std::int32_t*& list_ids) noexcept;

// Fills the index that lay_out_index carved, from the candidates it
// measured: the grid where `grid` and the shape allow it, else the trees.
void build_index(spatial_index& index, const index_shape& shape, const double* candidates,
                 grid_choice grid) noexcept;

// Builds the trees where lay_out_index or lay_out_trees carved them.
void build_trees(spatial_index& index) noexcept;

// The trees, built in a block of their own on the first call, for an index
// whose build chose the grid: whether they are there. Once their block is
// refused the call goes on without them.
bool provide_trees(spatial_index& index) noexcept;


}  // namespace quorvane::detail
