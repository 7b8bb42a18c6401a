// Measures, lays out and builds the spatial index of one call. Plain scalar
// code for the baseline processor: the build sorts, which vectors do not
// help, and the kernels of every instruction set read what it leaves.
#include <cstdint>
#include <type_traits>

#include "simd/exact_arithmetic.h"
#include "neighbours/median_selection.h"
#include "neighbours/spatial_index.h"

namespace quorvane::detail {

namespace {

// Room after the point arrays for the widest vector, so that a leaf at the
// end is read in whole vectors too.
constexpr std::ptrdiff_t point_padding = 8;

constexpr std::ptrdiff_t max_location_block = std::ptrdiff_t{1} << 16;

}  // namespace

index_shape measure_index(const double* candidates, std::ptrdiff_t nc, std::ptrdiff_t nl,
                          bool cross, std::ptrdiff_t slots) noexcept
{
    index_shape shape;
    shape.candidates = nc;
    shape.slots = slots;
    std::ptrdiff_t in_segment = 0;
    for (std::ptrdiff_t j = 0; j < nc; ++j) {
        const int c = point_class_of(candidates[j], candidates[j + nc]);
        ++shape.class_count[c];
        if (c == 0) {
            ++in_segment;
        } else if (class_has_nan(c)) {
            shape.box_slots += tree_box_slots(tree_depth(in_segment));
            in_segment = 0;
            ++shape.nan_count;
        }
    }
    shape.box_slots += tree_box_slots(tree_depth(in_segment));
    shape.finite = shape.class_count[0];
    shape.location_block = !cross ? 0 : nl < max_location_block ? nl : max_location_block;
    return shape;
}

std::size_t lay_out_index(unsigned char* base, const index_shape& s, spatial_index& index,
                          double*& list_dists, std::int32_t*& list_ids) noexcept
{
    std::size_t at = 0;
    auto take = [&](auto*& array, std::ptrdiff_t count) {
        using element = std::remove_reference_t<decltype(*array)>;
        at = (at + 63) / 64 * 64;
        array = base != nullptr ? reinterpret_cast<element*>(base + at) : nullptr;
        at += static_cast<std::size_t>(count) * sizeof(element);
    };
    take(index.boxes, s.box_slots);
    take(index.box_max_ids, s.box_slots);
    take(index.x, s.finite + point_padding);
    take(index.y, s.finite + point_padding);
    take(index.segments, s.nan_count + 2);
    take(list_dists, s.slots);
    take(index.ids, s.finite + point_padding);
    take(index.nan_numbers, s.nan_count);
    take(index.special_numbers, s.candidates - s.finite);
    take(index.location_order, s.location_block);
    take(index.location_keys, s.location_block);
    take(list_ids, s.slots);
    index.finite = s.finite;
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
    return at;
}

namespace {

// Selects rather than branches: which point extends the box is as good as
// random, and a branch per comparison would mispredict half the time.
index_box box_of(const point_arrays& p, std::ptrdiff_t lo, std::ptrdiff_t hi)
{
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

void build_index(spatial_index& index, const index_shape& s, const double* candidates) noexcept
{
    const std::ptrdiff_t nc = s.candidates;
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
    for (std::ptrdiff_t a = f; a < f + point_padding; ++a) {
        index.x[a] = 0.0;
        index.y[a] = 0.0;
        index.ids[a] = -1;
    }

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
