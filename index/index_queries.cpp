// The queries: the k nearest, within a radius, and pairs, each on a team of
// the caller's threads over chunks of locations. Every row is computed on
// its own from the index and its location, so the rows are the same bits
// whatever the chunks and the threads.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "index_core.h"
#include "simd/exact_arithmetic.h"
#include "simd/scalar_math.h"
#include "thread_team.h"

namespace quorvane::index_detail {

// The ranking rule and the working list of the library's own search, for
// 64-bit numbers.
using quorvane::detail::is_nan;
using quorvane::detail::plus_infinity;
using quorvane::detail::quiet_nan;
using quorvane::detail::scalar_canonical_nan;
using quorvane::detail::scalar_sqrt;
#define QUORVANE_KERNEL_INSTANTIATION 1
#include "neighbours/working_list.inl"
#undef QUORVANE_KERNEL_INSTANTIATION

namespace {

struct index_slots {
    using id_type = std::int64_t;
    double* dists;
    std::int64_t* ids;

    double dist(std::ptrdiff_t p) const { return dists[p]; }
    std::int64_t id(std::ptrdiff_t p) const { return ids[p]; }
    void set(std::ptrdiff_t p, double d, std::int64_t id)
    {
        dists[p] = d;
        ids[p] = id;
    }
    void move_up(std::ptrdiff_t from, std::ptrdiff_t to)
    {
        for (std::ptrdiff_t q = to; q > from; --q) {
            dists[q] = dists[q - 1];
            ids[q] = ids[q - 1];
        }
    }
};

using index_list = working_list<index_slots>;

struct found {
    double d;
    std::int64_t id;
};

// A node waiting in a best-first search.
struct pending_node {
    double bound;  // its nearest bound
    std::int64_t max_id;
    std::int64_t v, lo, hi;
    int level;
};

// Memory one task holds: the location, a leaf's distances, a working list
// or a growing row.
struct task_scratch {
    const memory& mem;
    double* location = nullptr;
    double* leaf = nullptr;
    double* list_dists = nullptr;
    std::int64_t* list_ids = nullptr;
    found* row = nullptr;
    std::int64_t row_capacity = 0;
    pending_node* heap = nullptr;  // taken at the first best-first search
    bool failed = false;

    template <class T>
    T* take(std::int64_t count)
    {
        if (failed || count <= 0) return nullptr;
        T* block = static_cast<T*>(mem.allocate(static_cast<std::size_t>(count) * sizeof(T)));
        if (block == nullptr) failed = true;
        return block;
    }
    void give_back(void* block)
    {
        if (block != nullptr) mem.release(block);
    }
    ~task_scratch()
    {
        give_back(location);
        give_back(leaf);
        give_back(list_dists);
        give_back(list_ids);
        give_back(row);
        give_back(heap);
    }
    // Room for one more entry of a row of `used` entries.
    bool grow(std::int64_t used)
    {
        if (used < row_capacity) return true;
        const std::int64_t capacity = row_capacity < 64 ? 64 : row_capacity * 2;
        found* bigger = take<found>(capacity);
        if (bigger == nullptr) return false;
        for (std::int64_t i = 0; i < used; ++i) bigger[i] = row[i];
        give_back(row);
        row = bigger;
        row_capacity = capacity;
        return true;
    }
};

// The rows of one query: where each comes from and where it goes.
struct row_source {
    const quorvane_index& index;
    const quorvane_points* locations;  // null: the indexed points

    // Within one set the finite points are taken in tree order, which is
    // spatial, then the others; across sets the locations in their order.
    std::int64_t rows() const
    {
        return locations != nullptr ? locations->n : index.finite + index.special;
    }

    // Row r's location into `q`; its own number within one set (-1 across
    // two); whether every coordinate is finite, and whether one is NaN.
    struct located {
        std::int64_t row;
        std::int64_t self;
        bool finite;
        bool has_nan;
    };

    located load(std::int64_t r, double* q) const
    {
        const std::int32_t dim = index.dim;
        located at{r, -1, true, false};
        if (locations != nullptr) {
            const double* p = locations->coords + r * locations->point_stride;
            for (std::int32_t c = 0; c < dim; ++c) q[c] = p[c * locations->coord_stride];
        } else if (r < index.finite) {
            const point_store& all = index.all;
            for (std::int32_t c = 0; c < dim; ++c) q[c] = all.coords[c * all.column_length + r];
            at.row = at.self = all.ids[r];
            return at;
        } else {
            const std::int64_t s = r - index.finite;
            for (std::int32_t c = 0; c < dim; ++c) q[c] = index.special_coords[s * dim + c];
            at.row = at.self = index.special_ids[s];
        }
        for (std::int32_t c = 0; c < dim; ++c) {
            if (q[c] != q[c]) at.has_nan = true;
            if (q[c] - q[c] != 0.0) at.finite = false;
        }
        return at;
    }
};

// Bounds on the rounded distances of a node's members from q, with the
// operations of the distance itself: the gap to the box, or to its far
// side, per coordinate, squared and summed in coordinate order; rounding is
// monotone, so no member is nearer than the one or farther than the other.
// Dim is the dimension when fixed at compile time (the loops unroll), else
// 0 and `runtime_dim` says it.
template <int Dim>
struct node_bounds {
    const double* q;
    std::int32_t runtime_dim;

    std::int32_t dim() const { return Dim > 0 ? Dim : runtime_dim; }

    // The sum whose root is the nearest bound.
    double nearest_sum(const double* box) const
    {
        const std::int32_t d = dim();
        const double* high = box + d;
        double sum = 0.0;
        for (std::int32_t c = 0; c < d; ++c) {
            const double below = box[c] - q[c], above = q[c] - high[c];
            const double gap = below > 0.0 ? below : above > 0.0 ? above : 0.0;
            sum += gap * gap;
        }
        return sum;
    }

    double nearest(const double* box) const { return scalar_sqrt(nearest_sum(box)); }

    double farthest(const double* box) const
    {
        const std::int32_t d = dim();
        const double* high = box + d;
        double sum = 0.0;
        for (std::int32_t c = 0; c < d; ++c) {
            const double down = q[c] - box[c], up = high[c] - q[c];
            const double gap = down > up ? down : up;
            sum += gap * gap;
        }
        return scalar_sqrt(sum);
    }
};

// The sums of squares of the points [lo, hi) of a store from q, into `out`:
// the operations and order of every distance of the library before its
// root, one lane per point.
template <int Dim>
void leaf_sums(const point_store& s, const node_bounds<Dim>& bounds, std::int64_t lo,
               std::int64_t hi, double* out)
{
    const std::int64_t count = hi - lo;
    const std::int32_t dim = bounds.dim();
    for (std::int64_t i = 0; i < count; ++i) out[i] = 0.0;
    for (std::int32_t c = 0; c < dim; ++c) {
        const double* column = s.coords + c * s.column_length + lo;
        const double qc = bounds.q[c];
        for (std::int64_t i = 0; i < count; ++i) {
            const double t = column[i] - qc;
            out[i] += t * t;
        }
    }
}

// A sum of squares above this has a rounded root above `limit`, so the
// root need not be taken to refuse it: the product's rounding and the
// root's leave more than 2^-50 of margin. Where the product could lose
// precision (limit outside [2^-500, 2^500], or not a number) no sum is
// refused by it.
inline double sums_beyond(double limit)
{
    if (!(limit >= 0x1p-500 && limit <= 0x1p500)) return plus_infinity;
    return limit * limit * (1.0 + 0x1p-49);
}

// The dimensions with a search of their own, unrolled; others take the
// general one.
template <class Run>
auto with_dimension(std::int32_t dim, Run&& run)
{
    switch (dim) {
    case 1: return run(std::integral_constant<int, 1>{});
    case 2: return run(std::integral_constant<int, 2>{});
    case 3: return run(std::integral_constant<int, 3>{});
    default: return run(std::integral_constant<int, 0>{});
    }
}

// The k nearest of one tree into a working list that holds no NaN.
template <int Dim>
struct nearest_search {
    const point_store& s;
    const point_tree& tree;
    node_bounds<Dim> bounds;
    double min_dist;
    bool too_close_test;  // whether a node can lie wholly below min_dist
    index_list& list;
    double* leaf;
    task_scratch& scratch;
    // The last slot while the list is full, and the sums that certainly
    // rank after it.
    bool full = false;
    double last = plus_infinity;
    std::int64_t last_id = -1;
    double refuse_above = plus_infinity;
    // Leaves the depth-first walk may read before it gives up: where many
    // points tie (a site repeated, distances that all underflow) the order
    // of numbers decides and depth first would read most of the tree.
    std::int64_t leaves_left = 16;

    const double* box(std::int64_t v) const { return s.boxes + (tree.node_base + v) * 2 * bounds.dim(); }
    std::int64_t max_id(std::int64_t v) const { return s.max_ids[tree.node_base + v]; }

    void note_last()
    {
        full = list.filled == list.size;
        if (!full) return;
        last = list.slots.dist(list.size - 1);
        last_id = list.slots.id(list.size - 1);
        refuse_above = sums_beyond(last);
    }

    // Whether a node whose nearest bound is the root of `sum` may hold a
    // member that enters: one nearer than the last slot, or tied with it
    // at a higher number (ranks_before), and not every member too close.
    enum entry { shut = 0, open = 1, open_at_tie = 2 };

    [[gnu::always_inline]] entry may_enter(std::int64_t v, double sum) const
    {
        if (sum > refuse_above) return shut;
        if (too_close_test && bounds.farthest(box(v)) < min_dist) return shut;
        if (!full) return open;
        const double bound = scalar_sqrt(sum);
        if (bound < last) return open;
        return bound == last && max_id(v) > last_id ? open_at_tie : shut;
    }

    // Whether every member of node v lies at distance `d`, the root of its
    // nearest bound: when its farthest bound has the same root, no member's
    // rounded distance can differ (the bounds hold every member's sum
    // between them), and the numbers alone rank its members. Asked only
    // where ties may decide (the root while the list is not full, a node at
    // the last slot's distance), so that uniform points pay for few
    // farthest bounds.
    bool all_at(std::int64_t v, double d) const { return bounds.farthest(box(v)) == d; }

    // Whether a member at distance `at` numbered `id` enters the list.
    [[gnu::always_inline]] bool enters_at(double at, std::int64_t id) const
    {
        return !full || ranks_before(at, id, last, last_id);
    }

    // The members of a leaf, every one at distance `at`, that enter.
    void take_leaf_at(std::int64_t lo, std::int64_t hi, double at)
    {
        for (std::int64_t i = lo; i < hi; ++i) {
            const std::int64_t id = s.ids[i];
            if (!enters_at(at, id)) continue;
            list.offer_ranked(at, id);
            note_last();
        }
    }

    // The members of node `top`, every one at distance `at`, into the list,
    // each node below it read only while a member can still enter, so that
    // many points at one distance (a site repeated, distances that all
    // underflow or round alike) cost no sums. Depth first, the higher
    // numbers first, for a leaf or two: a site's points alone in a node
    // split by number, so the first leaf holds its highest numbers and
    // shuts the rest. Past that the nodes left go to a heap on their
    // highest numbers, which reads the fewest nodes whatever the order of
    // the numbers. False when memory for the heap could not be had. Never
    // inlined: its stack of pending nodes (6.5 KB) would then sit in every
    // frame of the recursive walk.
    [[gnu::noinline]] bool take_by_number(const pending_node& top, double at)
    {
        if (min_dist > at) return true;
        constexpr int depth_first_leaves = 2;
        pending_node stack[2 * 64 + 2];
        std::int64_t size = 0;
        int leaves = 0;
        stack[size++] = top;
        while (size > 0 && leaves < depth_first_leaves) {
            const pending_node node = stack[--size];
            if (!enters_at(at, node.max_id)) continue;
            if (node.level == tree.depth) {
                take_leaf_at(node.lo, node.hi, at);
                ++leaves;
                continue;
            }
            const std::int64_t mid = node.lo + (node.hi - node.lo) / 2;
            const std::int64_t a = 2 * node.v + 1, b = a + 1;
            const pending_node left{at, max_id(a), a, node.lo, mid, node.level + 1};
            const pending_node right{at, max_id(b), b, mid, node.hi, node.level + 1};
            const bool right_first = right.max_id > left.max_id;
            stack[size++] = right_first ? left : right;
            stack[size++] = right_first ? right : left;
        }
        if (size == 0) return true;
        pending_node* heap = number_heap();
        if (heap == nullptr) return false;
        auto later = [](const pending_node& x, const pending_node& y) { return x.max_id < y.max_id; };
        for (std::int64_t e = 0; e < size; ++e) heap[e] = stack[e];
        std::make_heap(heap, heap + size, later);
        while (size > 0) {
            std::pop_heap(heap, heap + size, later);
            const pending_node node = heap[--size];
            if (!enters_at(at, node.max_id)) break;
            if (node.level == tree.depth) {
                take_leaf_at(node.lo, node.hi, at);
                continue;
            }
            const std::int64_t mid = node.lo + (node.hi - node.lo) / 2;
            const std::int64_t a = 2 * node.v + 1, b = a + 1;
            if (enters_at(at, max_id(a))) {
                heap[size++] = {at, max_id(a), a, node.lo, mid, node.level + 1};
                std::push_heap(heap, heap + size, later);
            }
            if (enters_at(at, max_id(b))) {
                heap[size++] = {at, max_id(b), b, mid, node.hi, node.level + 1};
                std::push_heap(heap, heap + size, later);
            }
        }
        return true;
    }

    // The same for the root, whose members are the finite points numbered
    // from its lowest number to its highest: every number between them but
    // those of the points with a non-finite coordinate (`skip_ids`,
    // increasing), taken down from the highest, without a heap.
    void take_root_by_number(double at)
    {
        if (min_dist > at) return;
        const std::int64_t low = s.min_ids[tree.node_base];
        std::int64_t id = max_id(0);
        std::int64_t skip = std::upper_bound(skip_ids, skip_ids + skip_count, id) - skip_ids;
        for (; id >= low; --id) {
            if (skip > 0 && skip_ids[skip - 1] == id) {
                --skip;
                continue;
            }
            if (!enters_at(at, id)) break;
            list.offer_ranked(at, id);
            note_last();
        }
    }

    // The heap of take_by_number, beside best_first's: taken at the first
    // need; null when memory could not be had (the search then fails).
    pending_node* number_heap()
    {
        if (scratch.heap == nullptr) scratch.heap = scratch.take<pending_node>(2 * heap_entries);
        return scratch.heap == nullptr ? nullptr : scratch.heap + heap_entries;
    }

    // A node wholly at its nearest bound taken by number; false when it is
    // not.
    bool took_all_at(const pending_node& node)
    {
        const double at = node.bound;
        if (!all_at(node.v, at)) return false;
        if (node.v == 0) {
            ++roots_by_number;
            take_root_by_number(at);
            return true;
        }
        ++nodes_by_number;
        if (!take_by_number(node, at)) {
            out_of_memory = true;
            leaves_left = -1;
        }
        return true;
    }

    void read_leaf(std::int64_t lo, std::int64_t hi)
    {
        leaf_sums(s, bounds, lo, hi, leaf);
        for (std::int64_t i = 0; i < hi - lo; ++i) {
            if (leaf[i] > refuse_above) continue;
            const double d = scalar_sqrt(leaf[i]);
            const std::int64_t id = s.ids[lo + i];
            if (min_dist > d || (full && !ranks_before(d, id, last, last_id))) continue;
            // The list holds no NaN and never this point yet.
            list.offer_ranked(d, id);
            note_last();
        }
    }

    void visit(std::int64_t v, std::int64_t lo, std::int64_t hi, int level, double nearest_sum,
               entry how)
    {
        if (leaves_left < 0) return;
        if ((how == open_at_tie || (level == 0 && !full)) &&
            took_all_at({how == open_at_tie ? last : scalar_sqrt(nearest_sum), max_id(v),
                         v, lo, hi, level}))
            return;
        if (level == tree.depth) {
            --leaves_left;
            read_leaf(lo, hi);
            return;
        }
        const std::int64_t mid = lo + (hi - lo) / 2;
        const std::int64_t a = 2 * v + 1, b = 2 * v + 2;
        const double near_a = bounds.nearest_sum(box(a)), near_b = bounds.nearest_sum(box(b));
        // The nearer child first; between equals, the one with the higher
        // numbers, which rank first among ties. The order only saves work.
        const bool b_first = near_b < near_a || (near_b == near_a && max_id(b) > max_id(a));
        if (b_first) {
            if (const entry child = may_enter(b, near_b)) visit(b, mid, hi, level + 1, near_b, child);
            if (const entry child = may_enter(a, near_a)) visit(a, lo, mid, level + 1, near_a, child);
        } else {
            if (const entry child = may_enter(a, near_a)) visit(a, lo, mid, level + 1, near_a, child);
            if (const entry child = may_enter(b, near_b)) visit(b, mid, hi, level + 1, near_b, child);
        }
    }

    // The nodes in the order their best member could rank (the nearest
    // bound, then the highest number: ranks_before), each read once and
    // only while it can still rank before the last slot: the fewest nodes
    // whatever ties there are. `heap` holds one entry a node of the tree.
    void best_first(pending_node* heap)
    {
        auto later = [](const pending_node& a, const pending_node& b) {
            return ranks_before(b.bound, b.max_id, a.bound, a.max_id);
        };
        std::int64_t size = 0;
        auto push = [&](std::int64_t v, std::int64_t lo, std::int64_t hi, int level) {
            const double sum = bounds.nearest_sum(box(v));
            if (!may_enter(v, sum)) return;
            heap[size++] = {scalar_sqrt(sum), max_id(v), v, lo, hi, level};
            std::push_heap(heap, heap + size, later);
        };
        push(0, tree.first, tree.first + tree.count, 0);
        while (size > 0 && !out_of_memory) {
            std::pop_heap(heap, heap + size, later);
            const pending_node node = heap[--size];
            // What is left ranks no better than this node, and the last
            // slot only gets better.
            if (full && !ranks_before(node.bound, node.max_id, last, last_id)) break;
            if ((full ? node.bound == last : node.level == 0) && took_all_at(node)) continue;
            if (node.level == tree.depth) {
                read_leaf(node.lo, node.hi);
                continue;
            }
            const std::int64_t mid = node.lo + (node.hi - node.lo) / 2;
            push(2 * node.v + 1, node.lo, mid, node.level + 1);
            push(2 * node.v + 2, mid, node.hi, node.level + 1);
        }
    }

    // False when memory for a best-first search could not be had.
    bool run()
    {
        if (tree.count == 0) return true;
        note_last();
        const double root_sum = bounds.nearest_sum(box(0));
        if (const entry how = may_enter(0, root_sum))
            visit(0, tree.first, tree.first + tree.count, 0, root_sum, how);
        if (out_of_memory) return false;
        if (leaves_left >= 0) return true;
        // Gave up: the same list from nothing, best first. The ranking of
        // a list without NaN does not depend on the order of its offers.
        if (number_heap() == nullptr) return false;
        list.clear();
        full = false;
        last = plus_infinity;
        last_id = -1;
        refuse_above = plus_infinity;
        note_last();
        best_first(scratch.heap);
        return !out_of_memory;
    }

    std::int64_t heap_entries = 0;  // nodes in the largest tree
    const std::int64_t* skip_ids = nullptr;
    std::int64_t skip_count = 0;
    bool out_of_memory = false;
    std::int64_t roots_by_number = 0, nodes_by_number = 0;
};

// Where numbers below `hi` end in an increasing list.
std::int64_t end_below(const std::int64_t* ids, std::int64_t count, std::int64_t hi)
{
    return std::lower_bound(ids, ids + count, hi) - ids;
}

// Every indexed point of one tree within [min_dist, r] of q with a number
// above `above`, to `take(d, id)`; `take_all(lo, hi)` instead for a node
// whose every member qualifies, when given.
template <int Dim, class Take, class TakeAll>
struct radius_search {
    const point_store& s;
    const point_tree& tree;
    node_bounds<Dim> bounds;
    double r, min_dist;
    std::int64_t above;
    double* leaf;
    Take& take;
    TakeAll* take_all;

    double refuse_above = sums_beyond(r);

    const double* box(std::int64_t v) const { return s.boxes + (tree.node_base + v) * 2 * bounds.dim(); }

    void visit(std::int64_t v, std::int64_t lo, std::int64_t hi, int level)
    {
        const std::int64_t node = tree.node_base + v;
        if (s.max_ids[node] <= above) return;
        const double* b = box(v);
        const double nearest_sum = bounds.nearest_sum(b);
        if (nearest_sum > refuse_above) return;
        const double nearest = scalar_sqrt(nearest_sum);
        if (!(nearest <= r)) return;
        if (min_dist > 0.0 || take_all != nullptr) {
            const double farthest = bounds.farthest(b);
            if (farthest < min_dist) return;
            if (take_all != nullptr && farthest <= r && !(min_dist > nearest) &&
                s.min_ids[node] > above) {
                (*take_all)(lo, hi);
                return;
            }
        }
        if (level == tree.depth) {
            leaf_sums(s, bounds, lo, hi, leaf);
            for (std::int64_t i = 0; i < hi - lo; ++i) {
                if (leaf[i] > refuse_above) continue;
                const double d = scalar_sqrt(leaf[i]);
                if (!(min_dist > d) && d <= r && s.ids[lo + i] > above) take(d, s.ids[lo + i]);
            }
            return;
        }
        const std::int64_t mid = lo + (hi - lo) / 2;
        visit(2 * v + 1, lo, mid, level + 1);
        visit(2 * v + 2, mid, hi, level + 1);
    }

    void run()
    {
        if (tree.count > 0) visit(0, tree.first, tree.first + tree.count, 0);
    }
};

// The distance from a location with a non-finite coordinate to indexed
// point j, from what the coordinates are: j finite gives +inf, or NaN when
// the location has a NaN; the others by the arithmetic, its NaN made the
// one NaN. `special` is j's place among the non-finite points, or -1.
double special_distance(const quorvane_index& index, const double* q, bool location_has_nan,
                        std::int64_t special)
{
    if (special < 0) return location_has_nan ? quiet_nan : plus_infinity;
    const double* p = index.special_coords + special * index.dim;
    double sum = 0.0;
    for (std::int32_t c = 0; c < index.dim; ++c) {
        const double t = p[c] - q[c];
        sum += t * t;
    }
    return scalar_canonical_nan(scalar_sqrt(sum));
}

// Every indexed point j > above in increasing number with its distance from
// a location with a non-finite coordinate, own point (self) at +0.0.
template <class Each>
void scan_special(const quorvane_index& index, const double* q, bool has_nan, std::int64_t self,
                  std::int64_t above, Each&& each)
{
    std::int64_t s = end_below(index.special_ids, index.special, above + 1);
    for (std::int64_t j = above + 1; j < index.n; ++j) {
        const bool is_special = s < index.special && index.special_ids[s] == j;
        const double d = j == self ? 0.0 : special_distance(index, q, has_nan, is_special ? s : -1);
        if (is_special) ++s;
        if (!each(d, j)) return;
    }
}

// How many levels down the tree locations across sets are sorted into
// regions before a chunk is searched: neighbouring locations then meet the
// same nodes and points while they are in the caches.
constexpr int region_levels = 8;
constexpr std::int64_t default_chunk = 1024;

// The region of the tree's top levels that q falls in: the nearer child at
// each level, the first at a tie.
template <int Dim>
std::int64_t region_of(const point_store& s, const point_tree& tree, const node_bounds<Dim>& bounds,
                       int levels)
{
    const std::int32_t dim = bounds.dim();
    std::int64_t v = 0;
    for (int level = 0; level < levels; ++level) {
        const std::int64_t a = 2 * v + 1;
        const double* box_a = s.boxes + (tree.node_base + a) * 2 * dim;
        v = bounds.nearest(box_a + 2 * dim) < bounds.nearest(box_a) ? a + 1 : a;
    }
    return v - ((std::int64_t{1} << levels) - 1);
}

// A query's tasks: chunks of rows on the team, each with its own scratch;
// the first failure stops the rest. Locations across sets are taken in the
// order of their regions, which changes no row.
template <int Dim, class Row>
std::int32_t run_rows(const row_source& source, const query_options& options, std::int64_t k_slots,
                      bool needs_row, Row&& row)
{
    const std::int64_t rows = source.rows();
    if (rows <= 0) return QUORVANE_OK;
    std::int64_t chunk = options.chunk;
    if (chunk <= 0) {
        // Enough tasks for the threads to share them out evenly; one
        // thread takes the longest chunks, whose regions hold the most
        // locations.
        chunk = options.threads > 1 ? rows / (std::int64_t{options.threads} * 8) : default_chunk;
        chunk = chunk < 64 ? 64 : chunk > default_chunk ? default_chunk : chunk;
    }
    const std::int64_t tasks = (rows + chunk - 1) / chunk;
    const quorvane_index& index = source.index;
    const point_tree& top = index.all.trees[0];
    const int levels = source.locations == nullptr || index.finite == 0 ? 0
                       : top.depth < region_levels                     ? top.depth
                                                                       : region_levels;
    std::atomic<std::int32_t> status{QUORVANE_OK};
    auto task = [&](std::ptrdiff_t t) {
        if (status.load(std::memory_order_relaxed) == QUORVANE_ERROR_MEMORY) return;
        task_scratch scratch{options.mem};
        scratch.location = scratch.take<double>(index.dim);
        scratch.leaf = scratch.take<double>(index.leaf_size);
        scratch.list_dists = scratch.take<double>(k_slots);
        scratch.list_ids = scratch.take<std::int64_t>(k_slots);
        if (needs_row) scratch.grow(0);
        const std::int64_t lo = t * chunk, hi = lo + chunk < rows ? lo + chunk : rows;
        std::int64_t* order = nullptr;
        if (levels > 0) {
            order = scratch.take<std::int64_t>(2 * (hi - lo));
            if (order != nullptr) {
                std::int64_t* keys = order + (hi - lo);
                std::int64_t starts[(std::int64_t{1} << region_levels) + 1] = {};
                const node_bounds<Dim> bounds{scratch.location, index.dim};
                for (std::int64_t r = lo; r < hi; ++r) {
                    const row_source::located at = source.load(r, scratch.location);
                    keys[r - lo] = at.finite ? region_of(index.all, top, bounds, levels) : 0;
                    ++starts[keys[r - lo] + 1];
                }
                for (std::int64_t g = 0; g < (std::int64_t{1} << levels); ++g) starts[g + 1] += starts[g];
                for (std::int64_t r = lo; r < hi; ++r) order[starts[keys[r - lo]]++] = r;
            }
        }
        for (std::int64_t i = lo; i < hi && !scratch.failed; ++i) {
            const std::int64_t r = order != nullptr ? order[i - lo] : i;
            const std::int32_t s = row(source.load(r, scratch.location), scratch);
            if (s != QUORVANE_OK) {
                std::int32_t expected = QUORVANE_OK;
                status.compare_exchange_strong(expected, s);
                if (s == QUORVANE_ERROR_MEMORY) return;
            }
        }
        scratch.give_back(order);
        if (scratch.failed) status.store(QUORVANE_ERROR_MEMORY);
    };
    if (!parallel_detail::run_tasks(options.threads, tasks, task)) return QUORVANE_ERROR_MEMORY;
    return status.load();
}

bool readable_locations(const quorvane_index& index, const quorvane_points* locations)
{
    return locations == nullptr || readable(*locations, index.dim);
}

// The rows of one radius query as lists, into a task's scratch.
struct radius_rows {
    const quorvane_index& index;
    double r, min_dist;

    // Every qualifying point of the location, with a number above `above`,
    // to take(d, id) (false: stop); take_all(lo, hi) for whole nodes when
    // only counting, else null. Returns false when take did.
    template <int Dim, class Take, class TakeAll>
    void search(const row_source::located& at, const double* q, std::int64_t above,
                double* leaf, Take& take, TakeAll* take_all) const
    {
        if (!at.finite) {
            if (at.self > above && !(min_dist > 0.0) && 0.0 <= r) take(0.0, at.self);
            // Every other distance is +inf or NaN.
            if (!(plus_infinity <= r) || at.has_nan) return;
            scan_special(index, q, false, at.self, above, [&](double d, std::int64_t j) {
                if (j != at.self && !is_nan(d) && !(min_dist > d)) take(d, j);
                return true;
            });
            return;
        }
        if (index.finite > 0) {
            radius_search<Dim, Take, TakeAll> walk{index.all, index.all.trees[0], {q, index.dim},
                                              r, min_dist, above, leaf, take, take_all};
            walk.run();
        }
        if (plus_infinity <= r && !(min_dist > plus_infinity))
            for (std::int64_t i = end_below(index.inf_ids, index.inf_count, above + 1);
                 i < index.inf_count; ++i)
                take(plus_infinity, index.inf_ids[i]);
    }
};

struct no_take_all {
    void operator()(std::int64_t, std::int64_t) const {}
};

// Counts of a radius query: counts[row] of the qualifying points above
// each row's `above`.
std::int32_t count_rows(const quorvane_index& index, const quorvane_points* locations, double r,
                        double min_dist, bool pairs_only, std::int64_t* counts,
                        const query_options& options)
{
    const row_source source{index, locations};
    const radius_rows radius{index, r, min_dist};
    return with_dimension(index.dim, [&](auto dim) {
    constexpr int Dim = decltype(dim)::value;
    return run_rows<Dim>(source, options, 0, false,
                    [&](const row_source::located& at, task_scratch& scratch) -> std::int32_t {
                        std::int64_t count = 0;
                        auto take = [&](double, std::int64_t) { ++count; };
                        auto take_all = [&](std::int64_t lo, std::int64_t hi) { count += hi - lo; };
                        const std::int64_t above = pairs_only ? at.self : -1;
                        radius.search<Dim>(at, scratch.location, above, scratch.leaf, take, &take_all);
                        counts[at.row] = count;
                        return QUORVANE_OK;
                    });
    });
}

enum class row_order { ranking, by_number };

// Lists of a radius query into the ranges the offsets give.
std::int32_t list_rows(const quorvane_index& index, const quorvane_points* locations, double r,
                       double min_dist, bool pairs_only, row_order order,
                       const std::int64_t* offsets, std::int64_t* first, std::int64_t* second,
                       double* distances, const query_options& options)
{
    const row_source source{index, locations};
    const radius_rows radius{index, r, min_dist};
    return with_dimension(index.dim, [&](auto dim) {
    constexpr int Dim = decltype(dim)::value;
    return run_rows<Dim>(source, options, 0, true,
                    [&](const row_source::located& at, task_scratch& scratch) -> std::int32_t {
                        std::int64_t count = 0;
                        bool full = false;
                        auto take = [&](double d, std::int64_t id) {
                            if (full || !scratch.grow(count)) {
                                full = true;
                                return;
                            }
                            scratch.row[count++] = {d, id};
                        };
                        const std::int64_t above = pairs_only ? at.self : -1;
                        radius.search<Dim, decltype(take), no_take_all>(
                            at, scratch.location, above, scratch.leaf, take, nullptr);
                        if (full) return QUORVANE_ERROR_MEMORY;
                        const std::int64_t begin = offsets[at.row], end = offsets[at.row + 1];
                        if (end - begin != count || begin < 0) return QUORVANE_ERROR_OFFSETS;
                        found* row = scratch.row;
                        if (order == row_order::ranking)
                            std::sort(row, row + count, [](const found& a, const found& b) {
                                return ranks_before(a.d, a.id, b.d, b.id);
                            });
                        else
                            std::sort(row, row + count,
                                      [](const found& a, const found& b) { return a.id < b.id; });
                        for (std::int64_t i = 0; i < count; ++i) {
                            if (first != nullptr) first[begin + i] = at.row;
                            second[begin + i] = row[i].id;
                            if (distances != nullptr) distances[begin + i] = row[i].d;
                        }
                        return QUORVANE_OK;
                    });
    });
}

// Pairs within a finite radius, by a walk over pairs of nodes of the one
// tree: a pair is refused on the gap between the two boxes, which bounds
// every member pair's rounded distance as a point's gap does (per
// coordinate the one box's top to the other's bottom, squared and summed
// in coordinate order), and on their numbers; the larger node is split
// until both are leaves. Each task walks one group of leaves (a node a few
// levels above them) against the whole tree, so its rows are its own.
struct pair_entry {
    std::int64_t row;  // the first point's place in the group
    std::int64_t second;
    double d;
};

template <int Dim>
struct node_pairs {
    const point_store& s;
    const point_tree& tree;
    std::int32_t runtime_dim;
    double r, min_dist, refuse_above;
    std::int64_t group_lo;
    double* q;     // one point's coordinates
    double* sums;  // a leaf's sums of squares from it

    std::int32_t dim() const { return Dim > 0 ? Dim : runtime_dim; }
    const double* box(std::int64_t v) const { return s.boxes + (tree.node_base + v) * 2 * dim(); }

    double gap_sum(const double* a, const double* b) const
    {
        const std::int32_t d = dim();
        double sum = 0.0;
        for (std::int32_t c = 0; c < d; ++c) {
            const double above = b[c] - a[d + c], below = a[c] - b[d + c];
            const double gap = above > 0.0 ? above : below > 0.0 ? below : 0.0;
            sum += gap * gap;
        }
        return sum;
    }

    // The gap sum of the point q to a box, as node_bounds gives it.
    [[gnu::always_inline]] double point_gap_sum(const double* b) const
    {
        const std::int32_t d = dim();
        double sum = 0.0;
        for (std::int32_t c = 0; c < d; ++c) {
            const double below = b[c] - q[c], above = q[c] - b[d + c];
            const double gap = below > 0.0 ? below : above > 0.0 ? above : 0.0;
            sum += gap * gap;
        }
        return sum;
    }

    double span_sum(const double* a, const double* b) const
    {
        const std::int32_t d = dim();
        double sum = 0.0;
        for (std::int32_t c = 0; c < d; ++c) {
            const double up = b[d + c] - a[c], down = a[d + c] - b[c];
            const double gap = up > down ? up : down;
            sum += gap * gap;
        }
        return sum;
    }

    struct node {
        std::int64_t v, lo, hi;
        int level;
    };

    node child(const node& n, int which) const
    {
        const std::int64_t mid = n.lo + (n.hi - n.lo) / 2;
        return which == 0 ? node{2 * n.v + 1, n.lo, mid, n.level + 1}
                          : node{2 * n.v + 2, mid, n.hi, n.level + 1};
    }

    // take(row, j, d) for every pair of a first point in `a` and a second
    // in `b`; whole(lo, hi, count) when every point of [lo, hi) pairs with
    // every one of count points, when given.
    template <class Take, class Whole>
    void visit(const node& a, const node& b, Take& take, Whole* whole)
    {
        const std::int64_t na = tree.node_base + a.v, nb = tree.node_base + b.v;
        if (s.max_ids[nb] <= s.min_ids[na]) return;
        const double* box_a = box(a.v);
        const double* box_b = box(b.v);
        const double near_sum = gap_sum(box_a, box_b);
        if (near_sum > refuse_above) return;
        const double nearest = scalar_sqrt(near_sum);
        if (!(nearest <= r)) return;
        if (min_dist > 0.0 || whole != nullptr) {
            const double farthest = scalar_sqrt(span_sum(box_a, box_b));
            if (farthest < min_dist) return;
            if (whole != nullptr && farthest <= r && !(min_dist > nearest) &&
                s.min_ids[nb] > s.max_ids[na]) {
                (*whole)(a.lo, a.hi, b.hi - b.lo);
                return;
            }
        }
        const bool a_leaf = a.level == tree.depth, b_leaf = b.level == tree.depth;
        if (!a_leaf && (b_leaf || a.level <= b.level)) {
            visit(child(a, 0), b, take, whole);
            visit(child(a, 1), b, take, whole);
            return;
        }
        if (!b_leaf) {
            visit(a, child(b, 0), take, whole);
            visit(a, child(b, 1), take, whole);
            return;
        }
        // A point of a far from b's box, or numbered above all of its
        // members, pairs with none of them: its sums are skipped on its own
        // gap to the box, a bound as the boxes' is.
        const std::int32_t d = dim();
        const std::int64_t b_max_id = s.max_ids[nb];
        for (std::int64_t p = a.lo; p < a.hi; ++p) {
            const std::int64_t first = s.ids[p];
            if (b_max_id <= first) continue;
            for (std::int32_t c = 0; c < d; ++c) q[c] = s.coords[c * s.column_length + p];
            if (point_gap_sum(box_b) > refuse_above) continue;
            leaf_sums(s, node_bounds<Dim>{q, runtime_dim}, b.lo, b.hi, sums);
            for (std::int64_t j = b.lo; j < b.hi; ++j) {
                const double sum = sums[j - b.lo];
                if (sum > refuse_above || s.ids[j] <= first) continue;
                const double dist = scalar_sqrt(sum);
                if (!(min_dist > dist) && dist <= r) take(p - group_lo, s.ids[j], dist);
            }
        }
    }
};

// Levels between a task's group of leaves and the leaves.
constexpr int group_levels = 4;

// The range of points of node t (of 2^level) at `level` of a tree.
void node_range(const point_tree& tree, int level, std::int64_t t, std::int64_t& lo,
                std::int64_t& hi)
{
    lo = tree.first;
    hi = tree.first + tree.count;
    for (int l = level - 1; l >= 0; --l) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if ((t >> l) & 1) lo = mid; else hi = mid;
    }
}

// Pairs (counting when `counts`, else into the offsets' ranges) of every
// finite point with a finite radius: no point with a non-finite coordinate
// is then within it of any other, so their rows are empty.
std::int32_t leaf_pair_rows(const quorvane_index& index, double r, double min_dist,
                            std::int64_t* counts, const std::int64_t* offsets, std::int64_t* first,
                            std::int64_t* second, double* distances, const query_options& options)
{
    for (std::int64_t s = 0; s < index.special; ++s) {
        const std::int64_t i = index.special_ids[s];
        if (counts != nullptr) counts[i] = 0;
        else if (offsets[i + 1] != offsets[i]) return QUORVANE_ERROR_OFFSETS;
    }
    if (index.finite == 0) return QUORVANE_OK;
    const point_store& store = index.all;
    const point_tree& tree = store.trees[0];
    const int group_level = tree.depth > group_levels ? tree.depth - group_levels : 0;
    const std::int64_t groups = std::int64_t{1} << group_level;
    std::atomic<std::int32_t> status{QUORVANE_OK};
    auto fail = [&](std::int32_t st) {
        std::int32_t expected = QUORVANE_OK;
        status.compare_exchange_strong(expected, st);
    };
    return with_dimension(index.dim, [&](auto dim) {
        constexpr int Dim = decltype(dim)::value;
        using walk_type = node_pairs<Dim>;
        auto task = [&](std::ptrdiff_t t) {
            if (status.load(std::memory_order_relaxed) != QUORVANE_OK) return;
            std::int64_t lo = 0, hi = 0;
            node_range(tree, group_level, t, lo, hi);
            task_scratch scratch{options.mem};
            scratch.location = scratch.take<double>(index.dim);
            scratch.leaf = scratch.take<double>(index.leaf_size);
            std::int64_t* row_counts = scratch.take<std::int64_t>(hi - lo);
            if (scratch.failed || hi == lo) {
                scratch.give_back(row_counts);
                if (scratch.failed) fail(QUORVANE_ERROR_MEMORY);
                return;
            }
            walk_type walk{store, tree, index.dim, r, min_dist, sums_beyond(r), lo,
                           scratch.location, scratch.leaf};
            const typename walk_type::node group{(groups - 1) + t, lo, hi, group_level};
            const typename walk_type::node root{0, tree.first, tree.first + tree.count, 0};
            for (std::int64_t p = 0; p < hi - lo; ++p) row_counts[p] = 0;
            if (counts != nullptr) {
                auto take = [&](std::int64_t row, std::int64_t, double) { ++row_counts[row]; };
                auto whole = [&](std::int64_t from, std::int64_t to, std::int64_t count) {
                    for (std::int64_t p = from; p < to; ++p) row_counts[p - lo] += count;
                };
                walk.visit(group, root, take, &whole);
                for (std::int64_t p = lo; p < hi; ++p) counts[store.ids[p]] = row_counts[p - lo];
                scratch.give_back(row_counts);
                return;
            }
            // The group's pairs, then row by row in increasing second number.
            pair_entry* entries = nullptr;
            std::int64_t used = 0, capacity = 0;
            bool short_of_memory = false;
            auto take = [&](std::int64_t row, std::int64_t j, double d) {
                if (used == capacity && !short_of_memory) {
                    const std::int64_t bigger = capacity < 1024 ? 1024 : capacity * 2;
                    pair_entry* grown = scratch.take<pair_entry>(bigger);
                    if (grown == nullptr) {
                        short_of_memory = true;
                    } else {
                        for (std::int64_t e = 0; e < used; ++e) grown[e] = entries[e];
                        scratch.give_back(entries);
                        entries = grown;
                        capacity = bigger;
                    }
                }
                if (short_of_memory) return;
                entries[used++] = {row, j, d};
                ++row_counts[row];
            };
            struct no_whole {
                void operator()(std::int64_t, std::int64_t, std::int64_t) const {}
            };
            walk.template visit<decltype(take), no_whole>(group, root, take, nullptr);
            if (short_of_memory) {
                fail(QUORVANE_ERROR_MEMORY);
            } else {
                std::sort(entries, entries + used, [&](const pair_entry& a, const pair_entry& b) {
                    return a.row < b.row || (a.row == b.row && a.second < b.second);
                });
                std::int64_t e = 0;
                for (std::int64_t row = 0; row < hi - lo; ++row) {
                    const std::int64_t i = store.ids[lo + row];
                    const std::int64_t begin = offsets[i];
                    if (offsets[i + 1] - begin != row_counts[row] || begin < 0) {
                        fail(QUORVANE_ERROR_OFFSETS);
                        e += row_counts[row];
                        continue;
                    }
                    for (std::int64_t c = 0; c < row_counts[row]; ++c, ++e) {
                        first[begin + c] = i;
                        second[begin + c] = entries[e].second;
                        if (distances != nullptr) distances[begin + c] = entries[e].d;
                    }
                }
            }
            scratch.give_back(entries);
            scratch.give_back(row_counts);
        };
        if (!parallel_detail::run_tasks(options.threads, groups, task)) return QUORVANE_ERROR_MEMORY;
        return status.load();
    });
}

bool offsets_increase(const std::int64_t* offsets, std::int64_t rows)
{
    for (std::int64_t i = 0; i < rows; ++i)
        if (offsets[i + 1] < offsets[i]) return false;
    return rows < 0 || offsets[0] >= 0;
}

}  // namespace

std::int32_t neighbours(const quorvane_index& index, const quorvane_points* locations,
                        std::int64_t k, double min_dist, std::int64_t* indices,
                        double* distances, const query_options& options) noexcept
{
    if (k < 0 || !readable_locations(index, locations)) return QUORVANE_ERROR_ARGUMENT;
    const row_source source{index, locations};
    if (k == 0 || source.rows() == 0) return QUORVANE_OK;
    if (indices == nullptr || distances == nullptr) return QUORVANE_ERROR_ARGUMENT;
    const bool too_close_test = min_dist > 0.0;
    const std::int64_t n = index.n;
    return with_dimension(index.dim, [&](auto dim) {
    constexpr int Dim = decltype(dim)::value;
    return run_rows<Dim>(source, options, k, false,
                    [&](const row_source::located& at, task_scratch& scratch) -> std::int32_t {
        std::int64_t* ids = indices + at.row * k;
        double* dists = distances + at.row * k;
        const double* q = scratch.location;
        std::int64_t filled = 0;
        auto put = [&](double d, std::int64_t id) {
            ids[filled] = id;
            dists[filled++] = scalar_canonical_nan(d);
        };
        if (!at.finite) {
            // Every distance is +inf or NaN but its own (+0.0 within one
            // set), and only points with a non-finite coordinate can be at
            // NaN: segment by segment from the last, as for finite
            // locations, each wall the last such point below the segment's
            // end, found among those points alone.
            const bool self_admitted = !(min_dist > 0.0);
            std::int64_t hi = n;
            std::int64_t s = end_below(index.special_ids, index.special, n);
            while (filled < k) {
                std::int64_t wall = -1;
                if (at.has_nan) {
                    wall = hi - 1 == at.self ? hi - 2 : hi - 1;
                } else {
                    for (; s > 0 && index.special_ids[s - 1] >= hi; --s) {}
                    for (std::int64_t t = s; t > 0; --t) {
                        const std::int64_t j = index.special_ids[t - 1];
                        if (j != at.self && is_nan(special_distance(index, q, false, t - 1))) {
                            wall = j;
                            break;
                        }
                    }
                }
                if (wall < -1) wall = -1;
                index_list list{{scratch.list_dists, scratch.list_ids}, k - filled};
                list.clear();
                if (at.self > wall && at.self < hi && self_admitted) list.offer(0.0, at.self);
                for (std::int64_t j = hi - 1; j > wall; --j)
                    if (j != at.self && !list.offer(plus_infinity, j)) break;
                list.rank();
                for (std::int64_t p = 0; p < list.filled; ++p) put(list.slots.dist(p), list.slots.id(p));
                if (filled == k || wall < 0) break;
                put(quiet_nan, wall);
                hi = wall;
            }
        } else {
            // Segment by segment from the last: the ranking of the points
            // after the last one with a NaN coordinate, that point at NaN,
            // then the same for the points before it, until the row is full.
            const point_store& store = index.nan_count > 0 ? index.segments : index.all;
            std::int64_t hi = n;
            for (std::int64_t segment = index.nan_count;; --segment) {
                const std::int64_t wall = segment > 0 ? index.nan_ids[segment - 1] : -1;
                index_list list{{scratch.list_dists, scratch.list_ids}, k - filled};
                list.clear();
                if (index.finite > 0) {
                    nearest_search<Dim> search{store, store.trees[segment], {q, index.dim}, min_dist,
                                          too_close_test, list, scratch.leaf, scratch};
                    search.leaves_left = options.leaf_budget;
                    search.heap_entries = store.nodes;
                    search.skip_ids = index.special_ids;
                    search.skip_count = index.special;
                    if (!search.run()) return QUORVANE_ERROR_MEMORY;
                    if (search.leaves_left < 0 && options.best_first_searches != nullptr)
                        options.best_first_searches->fetch_add(1, std::memory_order_relaxed);
                    if (options.roots_by_number != nullptr)
                        options.roots_by_number->fetch_add(search.roots_by_number, std::memory_order_relaxed);
                    if (options.nodes_by_number != nullptr)
                        options.nodes_by_number->fetch_add(search.nodes_by_number, std::memory_order_relaxed);
                }
                // Points with an infinite coordinate and no NaN: +inf away,
                // the higher numbers first.
                for (std::int64_t i = end_below(index.inf_ids, index.inf_count, hi);
                     i > 0 && index.inf_ids[i - 1] > wall; --i)
                    if (!list.offer(plus_infinity, index.inf_ids[i - 1])) break;
                list.rank();
                for (std::int64_t p = 0; p < list.filled; ++p)
                    put(list.slots.dist(p), list.slots.id(p));
                if (filled == k || wall < 0) break;
                put(quiet_nan, wall);
                if (filled == k) break;
                hi = wall;
            }
        }
        for (; filled < k; ++filled) {
            ids[filled] = n;
            dists[filled] = plus_infinity;
        }
        return QUORVANE_OK;
    });
    });
}

std::int32_t count_within(const quorvane_index& index, const quorvane_points* locations,
                          double r, double min_dist, std::int64_t* counts,
                          const query_options& options) noexcept
{
    if (!readable_locations(index, locations)) return QUORVANE_ERROR_ARGUMENT;
    const row_source source{index, locations};
    if (source.rows() > 0 && counts == nullptr) return QUORVANE_ERROR_ARGUMENT;
    return count_rows(index, locations, r, min_dist, false, counts, options);
}

std::int32_t within(const quorvane_index& index, const quorvane_points* locations, double r,
                    double min_dist, bool sorted, const std::int64_t* offsets,
                    std::int64_t* indices, double* distances,
                    const query_options& options) noexcept
{
    if (!readable_locations(index, locations) || offsets == nullptr)
        return QUORVANE_ERROR_ARGUMENT;
    const row_source source{index, locations};
    const std::int64_t rows = source.rows();
    if (!offsets_increase(offsets, rows)) return QUORVANE_ERROR_OFFSETS;
    if (offsets[rows] > offsets[0] && indices == nullptr) return QUORVANE_ERROR_ARGUMENT;
    return list_rows(index, locations, r, min_dist, false,
                     sorted ? row_order::ranking : row_order::by_number, offsets, nullptr,
                     indices, distances, options);
}

std::int32_t count_pairs(const quorvane_index& index, double r, double min_dist,
                         std::int64_t* counts, const query_options& options) noexcept
{
    if (index.n > 0 && counts == nullptr) return QUORVANE_ERROR_ARGUMENT;
    if (r < plus_infinity)
        return leaf_pair_rows(index, r, min_dist, counts, nullptr, nullptr, nullptr, nullptr, options);
    return count_rows(index, nullptr, r, min_dist, true, counts, options);
}

std::int32_t pairs(const quorvane_index& index, double r, double min_dist,
                   const std::int64_t* offsets, std::int64_t* first, std::int64_t* second,
                   double* distances, const query_options& options) noexcept
{
    if (offsets == nullptr) return QUORVANE_ERROR_ARGUMENT;
    if (!offsets_increase(offsets, index.n)) return QUORVANE_ERROR_OFFSETS;
    if (offsets[index.n] > offsets[0] && (first == nullptr || second == nullptr))
        return QUORVANE_ERROR_ARGUMENT;
    if (r < plus_infinity)
        return leaf_pair_rows(index, r, min_dist, nullptr, offsets, first, second, distances, options);
    return list_rows(index, nullptr, r, min_dist, true, row_order::by_number, offsets, first,
                     second, distances, options);
}

}  // namespace quorvane::index_detail
