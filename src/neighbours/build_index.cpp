// Measures, lays out and builds the spatial index of one call. Plain scalar
// code for the baseline processor: the build sorts, which vectors do not
// help, and the kernels of every instruction set read what it leaves.
#include <cstdint>
#include <initializer_list>

#include "simd/exact_arithmetic.h"
#include "simd/scalar_math.h"
#include "neighbours/median_selection.h"
#include "neighbours/spatial_index.h"

namespace quorvane::detail {

namespace {

// Room after the point arrays for the widest vector, so that a leaf at the
// end is read in whole vectors too.
constexpr std::ptrdiff_t point_padding = 8;

// Caps location_order and location_keys at 65536 entries, so their room stops growing with the
// number of locations.
constexpr std::ptrdiff_t max_location_block = std::ptrdiff_t{1} << 16;

}  // namespace

namespace {

// About two candidates a cell: few enough that a location's own cell and
// the ring around it usually hold its neighbours, many enough that the
// cells' bookkeeping stays below the points' (measured on uniform sets).
constexpr std::ptrdiff_t points_per_cell = 2;

struct extent {
    double x_lo = plus_infinity, x_hi = -plus_infinity, y_lo = plus_infinity, y_hi = -plus_infinity;

    void take(double x, double y)
    {
        x_lo = x < x_lo ? x : x_lo;
        x_hi = x > x_hi ? x : x_hi;
        y_lo = y < y_lo ? y : y_lo;
        y_hi = y > y_hi ? y : y_hi;
    }
};

// The grid's columns and rows for `count` points spanning `e`: cells about
// square, about count / points_per_cell of them. A side without a finite,
// positive width gets one cell.
cell_grid size_grid(const extent& e, std::ptrdiff_t count) noexcept
{
    const std::ptrdiff_t cells = count / points_per_cell > 1 ? count / points_per_cell : 1;
    const double width = e.x_hi - e.x_lo, height = e.y_hi - e.y_lo;
    const bool wide = width > 0.0 && width < plus_infinity;
    const bool high = height > 0.0 && height < plus_infinity;
    cell_grid g{};
    g.nx = 1;
    g.ny = 1;
    if (wide && high) {
        double columns = scalar_sqrt(static_cast<double>(cells) * (width / height));
        if (!(columns >= 1.0)) columns = 1.0;
        if (columns > static_cast<double>(cells)) columns = static_cast<double>(cells);
        g.nx = static_cast<std::ptrdiff_t>(columns);
        g.ny = cells / g.nx > 1 ? cells / g.nx : 1;
    } else if (wide) {
        g.nx = cells;
    } else if (high) {
        g.ny = cells;
    }
    g.x_origin = e.x_lo;
    g.y_origin = e.y_lo;
    g.x_scale = wide ? static_cast<double>(g.nx) / width : 0.0;
    g.y_scale = high ? static_cast<double>(g.ny) / height : 0.0;
    return g;
}

double magnitude(double v) { return v < 0.0 ? -v : v; }

// Whether the rings of grid `g` over candidates spanning `c` separate the
// distances from locations spanning `l` (c itself within one set). A cell
// must span many steps of the distances' doubles, or every candidate near
// a location lies at one rounded distance and no ring bounds the rest out;
// its side squared must not underflow nor the distances overflow; and the
// locations must lie at the candidates or near them, since rings reach a
// location far off only slowly.
bool grid_resolves(const cell_grid& g, const extent& c, const extent& l) noexcept
{
    const double width = c.x_hi - c.x_lo, height = c.y_hi - c.y_lo;
    double side = plus_infinity;
    if (g.nx > 1) side = width / static_cast<double>(g.nx);
    if (g.ny > 1) side = height / static_cast<double>(g.ny) < side ? height / static_cast<double>(g.ny) : side;
    if (!(side < plus_infinity)) return false;  // one cell: nothing to bound out
    const double reach = width > height ? width : height;
    const double margin = reach / 8.0;
    if (!(l.x_lo >= c.x_lo - margin && l.x_hi <= c.x_hi + margin && l.y_lo >= c.y_lo - margin &&
          l.y_hi <= c.y_hi + margin))
        return false;
    double largest = 0.0;
    for (const double v : {c.x_lo, c.x_hi, c.y_lo, c.y_hi, l.x_lo, l.x_hi, l.y_lo, l.y_hi})
        largest = magnitude(v) > largest ? magnitude(v) : largest;
    constexpr double steps_per_cell = 0x1p-30;  // a cell spans 2^22 steps of the doubles near 2^52
    return side >= 1e-140 && side >= largest * steps_per_cell && reach + margin <= 1e150;
}

// The vector's width of points after the last one, which a leaf or a run
// of cells at the end reads in whole vectors: at the origin, numbered -1.
void pad_points(double* x, double* y, std::int32_t* ids, std::ptrdiff_t count) noexcept
{
    for (std::ptrdiff_t a = count; a < count + point_padding; ++a) {
        x[a] = 0.0;
        y[a] = 0.0;
        ids[a] = -1;
    }
}

}  // namespace

index_shape measure_index(const double* candidates, std::ptrdiff_t nc, const double* locations,
                          std::ptrdiff_t nl, bool cross, std::ptrdiff_t slots, grid_choice grid) noexcept
{
    index_shape shape;
    shape.candidates = nc;
    shape.slots = slots;
    std::ptrdiff_t in_segment = 0;
    extent spread;
    for (std::ptrdiff_t j = 0; j < nc; ++j) {
        const double x = candidates[j], y = candidates[j + nc];
        const int c = point_class_of(x, y);
        ++shape.class_count[c];
        if (c == 0) {
            ++in_segment;
            spread.take(x, y);
        } else if (class_has_nan(c)) {
            shape.box_slots += tree_box_slots(tree_depth(in_segment));
            in_segment = 0;
            ++shape.nan_count;
        }
    }
    shape.box_slots += tree_box_slots(tree_depth(in_segment));
    shape.finite = shape.class_count[0];
    if (grid != grid_choice::never && nc > 0 && shape.finite == nc) {
        const cell_grid g = size_grid(spread, nc);
        extent reached = spread;
        if (cross) {
            reached = {};
            for (std::ptrdiff_t b = 0; b < nl; ++b) {
                const double x = locations[b], y = locations[b + nl];
                if (point_class_of(x, y) == 0) reached.take(x, y);
            }
        }
        if (grid == grid_choice::always || grid_resolves(g, spread, reached)) shape.grid = g;
    }
    shape.location_block = !cross ? 0 : nl < max_location_block ? nl : max_location_block;
    return shape;
}

namespace {

// Carves arrays one after the other from `base`, each on a 64-byte line;
// with a null base it only counts the bytes.
struct block_carver {
    unsigned char* base;
    std::size_t at = 0;

    template <class T>
    void take(T*& array, std::ptrdiff_t count)
    {
        at = (at + 63) / 64 * 64;
        array = base != nullptr ? reinterpret_cast<T*>(base + at) : nullptr;
        at += static_cast<std::size_t>(count) * sizeof(T);
    }
};

void take_trees(block_carver& block, spatial_index& index, bool with_points)
{
    block.take(index.boxes, index.box_slots);
    block.take(index.box_max_ids, index.box_slots);
    if (!with_points) return;
    block.take(index.x, index.finite + point_padding);
    block.take(index.y, index.finite + point_padding);
    block.take(index.ids, index.finite + point_padding);
}

// The trees' block, laid out from `base` when not null: with room for
// their points, or without where they take the unused grid's.
std::size_t lay_out_trees(unsigned char* base, spatial_index& index, bool with_points) noexcept
{
    block_carver block{base};
    take_trees(block, index, with_points);
    return block.at;
}

}  // namespace

std::size_t lay_out_index(unsigned char* base, const index_shape& s, spatial_index& index,
                          double*& list_dists, std::int32_t*& list_ids) noexcept
{
    block_carver block{base};
    const auto take = [&](auto*& array, std::ptrdiff_t count) { block.take(array, count); };
    index.box_slots = s.box_slots;
    index.finite = s.finite;
    index.grid = s.grid;
    index.tree_block = nullptr;
    // With a grid the trees are carved from a block of their own when a
    // row first needs them, so a call that never needs them never holds
    // their memory.
    if (s.grid.nx == 0) take_trees(block, index, true);
    take(index.segments, s.nan_count + 2);
    take(list_dists, s.slots);
    take(index.nan_numbers, s.nan_count);
    take(index.special_numbers, s.candidates - s.finite);
    take(index.location_order, s.location_block);
    take(index.location_keys, s.location_block);
    take(list_ids, s.slots);
    cell_grid& g = index.grid;
    const std::ptrdiff_t cells = g.nx * g.ny;
    take(g.cell_start, g.nx > 0 ? cells + 1 : 0);
    take(g.x, g.nx > 0 ? s.finite + point_padding : 0);
    take(g.y, g.nx > 0 ? s.finite + point_padding : 0);
    take(g.ids, g.nx > 0 ? s.finite + point_padding : 0);
    for (double** axis : {&g.column_low, &g.column_high, &g.column_low_right, &g.column_high_left})
        take(*axis, g.nx);
    for (double** axis : {&g.row_low, &g.row_high, &g.row_low_above, &g.row_high_below})
        take(*axis, g.ny);
    index.nan_count = s.nan_count;
    index.segment_count = s.nan_count + 1;
    index.location_block = s.location_block;
    std::ptrdiff_t begin = 0;
    for (int c = 0; c < point_class_count; ++c) {
        index.class_begin[c] = begin;
        if (c != 0) begin += s.class_count[c];
    }
    index.class_begin[point_class_count] = begin;
    index.special_count = begin;
    return block.at;
}

namespace {

// Selects rather than branches: which point extends the box is as good as
// random, and a branch per comparison would mispredict half the time.
index_box box_of(const point_arrays& p, std::ptrdiff_t lo, std::ptrdiff_t hi)
{
    // Starts from the first point, so the range must not be empty.
    index_box b{p.x[lo], p.x[lo], p.y[lo], p.y[lo]};
    for (std::ptrdiff_t a = lo + 1; a < hi; ++a) {
        const double x = p.x[a], y = p.y[a];
        b.x_min = x < b.x_min ? x : b.x_min;
        b.x_max = x > b.x_max ? x : b.x_max;
        b.y_min = y < b.y_min ? y : b.y_min;
        b.y_max = y > b.y_max ? y : b.y_max;
    }
    return b;
}

// Points [lo, hi) in increasing number, in place (heapsort: no scratch, and
// no order of the numbers makes it slow).
void sort_by_number(const point_arrays& p, std::ptrdiff_t lo, std::ptrdiff_t hi)
{
    const std::ptrdiff_t n = hi - lo;
    const auto sift_down = [&](std::ptrdiff_t root, std::ptrdiff_t end) {
        for (;;) {
            std::ptrdiff_t child = 2 * root + 1;
            if (child >= end) return;
            if (child + 1 < end && p.ids[lo + child + 1] > p.ids[lo + child]) ++child;
            if (!(p.ids[lo + child] > p.ids[lo + root])) return;
            p.swap(lo + root, lo + child);
            root = child;
        }
    };
    for (std::ptrdiff_t root = n / 2 - 1; root >= 0; --root) sift_down(root, n);
    for (std::ptrdiff_t end = n - 1; end > 0; --end) {
        p.swap(lo, lo + end);
        sift_down(0, end);
    }
}

// Node `node` of a tree of `depth` over points [lo, hi), at level `level`.
// The recursion goes as deep as the tree, under 32 levels.
//
// A node whose points all sit at one place is put in increasing number and
// split by halves of that order: all its points lie at one distance from
// any location, so only their numbers decide, and a search that meets the
// highest numbers first then bounds out every other leaf below it
// (box_max_ids). A median split would leave numbers at random in leaves,
// and such a search would visit every leaf.
void build_node(const point_arrays& p, index_box* boxes, std::int32_t* max_ids, std::ptrdiff_t node,
                std::ptrdiff_t lo, std::ptrdiff_t hi, int level, int depth, pivot_source& pivots,
                bool in_number_order)
{
    const index_box box = box_of(p, lo, hi);
    boxes[node + 1] = box;
    if (!in_number_order && box.x_min == box.x_max && box.y_min == box.y_max) {
        sort_by_number(p, lo, hi);
        in_number_order = true;
    }
    std::int32_t max_id = p.ids[lo];
    for (std::ptrdiff_t a = lo + 1; a < hi; ++a) max_id = p.ids[a] > max_id ? p.ids[a] : max_id;
    max_ids[node + 1] = max_id;
    if (level == depth) return;
    const std::ptrdiff_t mid = lo + (hi - lo) / 2;
    if (!in_number_order) {
        const bool split_x = box.x_max - box.x_min >= box.y_max - box.y_min;
        select_nth(p, split_x ? p.x : p.y, lo, hi, mid, pivots);
    }
    build_node(p, boxes, max_ids, 2 * node + 1, lo, mid, level + 1, depth, pivots, in_number_order);
    build_node(p, boxes, max_ids, 2 * node + 2, mid, hi, level + 1, depth, pivots, in_number_order);
}

}  // namespace

namespace {

// Above this mean count of a point's cell (the sum of the squared counts of
// the cells over the points; 1 + 2 on uniform points, as a cell's count is
// then about Poisson) the grid would make locations scan crowded cells, and
// the tree, which adapts to where the points are, is kept.
constexpr double grid_crowding_limit = 6.0;

std::ptrdiff_t cell_of(const cell_grid& g, double x, double y) noexcept
{
    return grid_cell(y, g.y_origin, g.y_scale, g.ny) * g.nx + grid_cell(x, g.x_origin, g.x_scale, g.nx);
}

// Counts the candidates of every cell into cell_start[c + 1]; whether they
// fill the cells evenly enough for the grid to pay.
bool count_cells(cell_grid& g, const double* candidates, std::ptrdiff_t nc) noexcept
{
    const std::ptrdiff_t cells = g.nx * g.ny;
    for (std::ptrdiff_t c = 0; c <= cells; ++c) g.cell_start[c] = 0;
    for (std::ptrdiff_t j = 0; j < nc; ++j) ++g.cell_start[cell_of(g, candidates[j], candidates[j + nc]) + 1];
    double crowding = 0.0;
    for (std::ptrdiff_t c = 1; c <= cells; ++c) {
        const auto count = static_cast<double>(g.cell_start[c]);
        crowding += count * count;
    }
    return crowding <= grid_crowding_limit * static_cast<double>(nc);
}

// Puts the candidates cell by cell, each cell in increasing number, and
// takes every column's and row's real bounds.
void fill_grid(spatial_index& index, const double* candidates, std::ptrdiff_t nc) noexcept
{
    cell_grid& g = index.grid;
    const std::ptrdiff_t cells = g.nx * g.ny;
    for (std::ptrdiff_t c = 0; c < cells; ++c) g.cell_start[c + 1] += g.cell_start[c];
    // cell_start[c] serves as cell c's cursor and ends where cell c + 1
    // starts; moved up one place afterwards.
    for (std::ptrdiff_t j = 0; j < nc; ++j) {
        const double x = candidates[j], y = candidates[j + nc];
        const std::ptrdiff_t at = g.cell_start[cell_of(g, x, y)]++;
        g.x[at] = x;
        g.y[at] = y;
        g.ids[at] = static_cast<std::int32_t>(j + 1);
    }
    pad_points(g.x, g.y, g.ids, nc);
    for (std::ptrdiff_t c = cells; c > 0; --c) g.cell_start[c] = g.cell_start[c - 1];
    g.cell_start[0] = 0;

    for (std::ptrdiff_t c = 0; c < g.nx; ++c) {
        g.column_low[c] = plus_infinity;
        g.column_high[c] = -plus_infinity;
    }
    for (std::ptrdiff_t r = 0; r < g.ny; ++r) {
        g.row_low[r] = plus_infinity;
        g.row_high[r] = -plus_infinity;
        for (std::ptrdiff_t c = 0; c < g.nx; ++c)
            for (std::ptrdiff_t a = g.cell_start[r * g.nx + c]; a < g.cell_start[r * g.nx + c + 1]; ++a) {
                const double x = g.x[a], y = g.y[a];
                g.column_low[c] = x < g.column_low[c] ? x : g.column_low[c];
                g.column_high[c] = x > g.column_high[c] ? x : g.column_high[c];
                g.row_low[r] = y < g.row_low[r] ? y : g.row_low[r];
                g.row_high[r] = y > g.row_high[r] ? y : g.row_high[r];
            }
    }
    const auto running = [](const double* low, const double* high, double* low_after,
                            double* high_before, std::ptrdiff_t count) {
        double h = -plus_infinity;
        for (std::ptrdiff_t i = 0; i < count; ++i) high_before[i] = h = high[i] > h ? high[i] : h;
        double l = plus_infinity;
        for (std::ptrdiff_t i = count - 1; i >= 0; --i) low_after[i] = l = low[i] < l ? low[i] : l;
    };
    running(g.column_low, g.column_high, g.column_low_right, g.column_high_left, g.nx);
    running(g.row_low, g.row_high, g.row_low_above, g.row_high_below, g.ny);
}

// The trees in a block of their own, with room for their points unless
// they take the grid's (a grid the build gives up).
bool trees_in_own_block(spatial_index& index, bool with_points) noexcept
{
    if (index.trees_built) return true;
    if (index.trees_refused) return false;
    void* block = index.allocate(lay_out_trees(nullptr, index, with_points));
    if (block == nullptr) {
        index.trees_refused = true;
        return false;
    }
    index.tree_block = block;
    lay_out_trees(static_cast<unsigned char*>(block), index, with_points);
    if (!with_points) {
        index.x = index.grid.x;
        index.y = index.grid.y;
        index.ids = index.grid.ids;
    }
    build_trees(index);
    return true;
}

}  // namespace

void build_index(spatial_index& index, const index_shape& s, const double* candidates,
                 grid_choice grid) noexcept
{
    index.candidates = candidates;
    index.candidate_count = s.candidates;
    index.trees_built = false;
    index.trees_refused = false;
    if (index.grid.nx == 0) {
        build_trees(index);
        return;
    }
    // The block holds the grid and not the trees. Crowded cells send the
    // search to the trees in a block of their own; without that block the
    // grid serves, its rings going as far as they must.
    const bool even = count_cells(index.grid, candidates, s.candidates);
    if (!even && grid != grid_choice::always && trees_in_own_block(index, false)) {
        index.grid.nx = 0;
        return;
    }
    fill_grid(index, candidates, s.candidates);
    // Every candidate finite: one segment, its tree built when a row first
    // needs it.
    index.segments[0] = {0, 0, 0};
    index.segments[1] = {s.candidates, 0, 0};
}

bool provide_trees(spatial_index& index) noexcept { return trees_in_own_block(index, true); }

void build_trees(spatial_index& index) noexcept
{
    const double* candidates = index.candidates;
    const std::ptrdiff_t nc = index.candidate_count;
    index.trees_built = true;

    std::ptrdiff_t class_at[point_class_count];
    for (int c = 0; c < point_class_count; ++c) class_at[c] = index.class_begin[c];

    std::ptrdiff_t f = 0, nans = 0;
    index.segments[0].first = 0;
    for (std::ptrdiff_t j = 0; j < nc; ++j) {
        const double x = candidates[j], y = candidates[j + nc];
        const int c = point_class_of(x, y);
        if (c == 0) {
            index.x[f] = x;
            index.y[f] = y;
            index.ids[f] = static_cast<std::int32_t>(j + 1);
            ++f;
            continue;
        }
        index.special_numbers[class_at[c]++] = static_cast<std::int32_t>(j);
        if (class_has_nan(c)) {
            index.nan_numbers[nans++] = static_cast<std::int32_t>(j);
            index.segments[nans].first = f;
        }
    }
    index.segments[nans + 1].first = f;
    pad_points(index.x, index.y, index.ids, f);

    const point_arrays points{index.x, index.y, index.ids};
    std::ptrdiff_t box_base = 0;
    for (std::ptrdiff_t seg = 0; seg <= nans; ++seg) {
        const std::ptrdiff_t lo = index.segments[seg].first, hi = index.segments[seg + 1].first;
        const int depth = tree_depth(hi - lo);
        index.segments[seg].box_base = box_base;
        index.segments[seg].depth = depth;
        if (depth == 0) continue;
        pivot_source pivots{static_cast<std::uint64_t>(lo) * 0x2545f4914f6cdd1du + 1};
        build_node(points, index.boxes + box_base, index.box_max_ids + box_base, 0, lo, hi, 0, depth,
                   pivots, false);
        box_base += tree_box_slots(depth);
    }
    index.segments[nans + 1].box_base = box_base;
    index.segments[nans + 1].depth = 0;
}

}  // namespace quorvane::detail
