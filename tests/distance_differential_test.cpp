// Every kernel table the processor can run, in both store modes, and the
// entry points, against the plain reference on random and adversarial
// point sets, compared bit for bit.
//
// Counts run from 1 to 67 so that every vector tail (widths 1, 2, 4 and 8)
// and every edge of the 8 x 8 tiles of the within-set kernel is met; output
// pointers alternate between 64-byte aligned and one double past it, which
// makes the streaming stores peel to alignment.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "dispatch/kernel_table.h"
#include "distance/store_policy.h"
#include "distance_test_support.h"
#include "kernel_tables_for_tests.h"
#include "quorvane.h"
#include "reference_distance.h"

namespace {

using namespace quorvane::testing;
using quorvane::detail::isa;
using quorvane::detail::isa_count;
using quorvane::detail::kernel_table;
using quorvane::detail::kernels_for;
using quorvane::detail::store_mode;

constexpr std::ptrdiff_t max_count = 67;
// Counts on either side of the edges of the kernels' blocks of 8 and of 64
// points (the within-set panels, which may also start 1 to 7 points in);
// 1032, a multiple of 8, spans three of the 512-point panels that the
// within-set matrix streams in when every line of it is whole.
constexpr std::ptrdiff_t edge_counts[] = {71, 72, 73, 79, 127, 128, 129, 135, 136, 137, 193, 1032};
constexpr std::size_t line_offsets = 8;  // doubles in a 64-byte line
constexpr std::ptrdiff_t max_dim = 9;

const char* mode_name(store_mode stores)
{
    return stores == store_mode::streaming ? "streaming" : "cached";
}

// The kernel paths that actually ran, printed once all tests are done, so
// that a log shows which instruction sets this machine covered.
std::set<std::string>& exercised_paths()
{
    static std::set<std::string> paths;
    return paths;
}

class ExercisedPathsReport : public ::testing::Environment {
public:
    void TearDown() override
    {
        std::printf("[ paths   ] kernel paths exercised:");
        for (const std::string& path : exercised_paths()) std::printf(" %s", path.c_str());
        std::printf("\n");
    }
};

[[maybe_unused]] auto* const report = ::testing::AddGlobalTestEnvironment(new ExercisedPathsReport);

struct Shape {
    std::ptrdiff_t na;
    std::ptrdiff_t nb;  // equal to na for a within-set matrix
    std::ptrdiff_t dim;
    std::size_t offset;
    flavour values;
};

std::string describe(const Shape& s)
{
    return "na=" + std::to_string(s.na) + " nb=" + std::to_string(s.nb) +
           " dim=" + std::to_string(s.dim) + " offset=" + std::to_string(s.offset) +
           " values=" + flavour_name(s.values);
}

flavour nth_flavour(std::ptrdiff_t k) { return static_cast<flavour>(k % flavour_count); }

// Each count from 1 to max_count as the row count and as the column count,
// against a random other count, once with every kind of values, the output
// at a different offset within its line each time; then the edge counts as
// rows at every offset.
std::vector<Shape> cross_shapes(std::ptrdiff_t min_dim, std::ptrdiff_t top_dim, std::uint64_t seed)
{
    PointMaker pick(seed);
    std::vector<Shape> shapes;
    for (std::ptrdiff_t round = 0; round < flavour_count; ++round)
        for (std::ptrdiff_t n = 1; n <= max_count; ++n)
            for (std::ptrdiff_t side = 0; side < 2; ++side) {
                const std::ptrdiff_t other = pick.between(1, max_count);
                shapes.push_back({side == 0 ? n : other, side == 0 ? other : n,
                                  pick.between(min_dim, top_dim),
                                  static_cast<std::size_t>(n + side + 3 * round) % line_offsets,
                                  nth_flavour(n + round)});
            }
    for (const std::ptrdiff_t n : edge_counts)
        for (std::size_t offset = 0; offset < line_offsets; ++offset)
            shapes.push_back({n, pick.between(1, 20), pick.between(min_dim, top_dim), offset,
                              nth_flavour(n + static_cast<std::ptrdiff_t>(offset))});
    return shapes;
}

// Each count from 1 to max_count at every offset of the output within its
// line, with every kind of values; then the edge counts at every offset.
std::vector<Shape> inner_shapes(std::ptrdiff_t min_dim, std::ptrdiff_t top_dim, std::uint64_t seed)
{
    PointMaker pick(seed);
    std::vector<Shape> shapes;
    for (std::ptrdiff_t n = 1; n <= max_count; ++n)
        for (std::size_t offset = 0; offset < line_offsets; ++offset)
            shapes.push_back({n, n, pick.between(min_dim, top_dim), offset,
                              nth_flavour(n + static_cast<std::ptrdiff_t>(offset))});
    for (const std::ptrdiff_t n : edge_counts)
        for (std::size_t offset = 0; offset < line_offsets; ++offset)
            shapes.push_back({n, n, pick.between(min_dim, top_dim), offset,
                              nth_flavour(n + static_cast<std::ptrdiff_t>(offset))});
    return shapes;
}

struct CrossInput {
    std::vector<double> a;
    std::vector<double> b;
    std::vector<double> want;
};

// dim <= 0 still gets points to read (of one coordinate), so that a path
// that wrongly reads them has NaNs to find.
CrossInput make_cross(PointMaker& maker, const Shape& s, bool planar)
{
    const std::ptrdiff_t stored_dim = planar ? 2 : (s.dim > 0 ? s.dim : 1);
    CrossInput in;
    in.a = maker.points(s.na, stored_dim, s.values);
    in.b = maker.points(s.nb, stored_dim, s.values);
    maker.share_points(in.a, s.na, in.b, s.nb, stored_dim);
    in.want.assign(static_cast<std::size_t>(s.na * s.nb), unwritten);
    if (planar)
        reference_cross_2d(in.want.data(), in.a.data(), in.b.data(), s.na, s.nb);
    else
        reference_cross(in.want.data(), in.a.data(), in.b.data(), s.na, s.nb, s.dim);
    return in;
}

struct InnerInput {
    std::vector<double> p;
    std::vector<double> want;
};

InnerInput make_inner(PointMaker& maker, const Shape& s, bool planar)
{
    const std::ptrdiff_t stored_dim = planar ? 2 : (s.dim > 0 ? s.dim : 1);
    InnerInput in;
    in.p = maker.points(s.na, stored_dim, s.values);
    in.want.assign(static_cast<std::size_t>(s.na * s.na), unwritten);
    if (planar)
        reference_inner_2d(in.want.data(), in.p.data(), s.na);
    else
        reference_inner(in.want.data(), in.p.data(), s.na, s.dim);
    return in;
}

// ---------------------------------------------------------------------------
// The kernel tables, each one forced.

struct KernelPath {
    isa which;
    store_mode stores;
};

void PrintTo(const KernelPath& path, std::ostream* os)
{
    *os << isa_name(path.which) << "/" << mode_name(path.stores);
}

class KernelTableTest : public ::testing::TestWithParam<KernelPath> {
protected:
    void SetUp() override
    {
        const KernelPath path = GetParam();
        if (const std::string absent = why_not_runnable(path.which); !absent.empty())
            GTEST_SKIP() << absent;
        table_ = kernels_for(path.which);
        // The proof that the requested path is the one under test.
        ASSERT_EQ(table_->which, path.which);
        ASSERT_STREQ(table_->name, isa_name(path.which));
        stores_ = path.stores;
        exercised_paths().insert(std::string(table_->name) + "/" + mode_name(stores_));
    }

    const kernel_table* table_ = nullptr;
    store_mode stores_ = store_mode::cached;
};

TEST_P(KernelTableTest, CrossMatrixMatchesReference)
{
    PointMaker maker(0x5eed0001);
    for (const Shape& s : cross_shapes(1, max_dim, 11)) {
        const CrossInput in = make_cross(maker, s, false);
        GuardedOutput out(in.want.size(), s.offset);
        table_->cross_nd(out.data(), in.a.data(), in.b.data(), s.na, s.nb, s.dim, stores_);
        ASSERT_TRUE(same_matrix(out.data(), in.want.data(), s.na, s.nb)) << describe(s);
        ASSERT_TRUE(out.guards_intact()) << describe(s);
    }
}

TEST_P(KernelTableTest, PlanarCrossMatrixMatchesReference)
{
    PointMaker maker(0x5eed0002);
    for (const Shape& s : cross_shapes(2, 2, 12)) {
        const CrossInput in = make_cross(maker, s, true);
        GuardedOutput out(in.want.size(), s.offset);
        table_->cross_2d(out.data(), in.a.data(), in.b.data(), s.na, s.nb, stores_);
        ASSERT_TRUE(same_matrix(out.data(), in.want.data(), s.na, s.nb)) << describe(s);
        ASSERT_TRUE(out.guards_intact()) << describe(s);
    }
}

TEST_P(KernelTableTest, WithinSetMatrixMatchesReference)
{
    PointMaker maker(0x5eed0003);
    for (const Shape& s : inner_shapes(1, max_dim, 13)) {
        const InnerInput in = make_inner(maker, s, false);
        GuardedOutput out(in.want.size(), s.offset);
        table_->inner_nd(out.data(), in.p.data(), s.na, s.dim, stores_);
        ASSERT_TRUE(same_matrix(out.data(), in.want.data(), s.na, s.na)) << describe(s);
        ASSERT_TRUE(symmetric_with_zero_diagonal(out.data(), s.na)) << describe(s);
        ASSERT_TRUE(out.guards_intact()) << describe(s);
    }
}

TEST_P(KernelTableTest, PlanarWithinSetMatrixMatchesReference)
{
    PointMaker maker(0x5eed0004);
    for (const Shape& s : inner_shapes(2, 2, 14)) {
        const InnerInput in = make_inner(maker, s, true);
        GuardedOutput out(in.want.size(), s.offset);
        table_->inner_2d(out.data(), in.p.data(), s.na, stores_);
        ASSERT_TRUE(same_matrix(out.data(), in.want.data(), s.na, s.na)) << describe(s);
        ASSERT_TRUE(symmetric_with_zero_diagonal(out.data(), s.na)) << describe(s);
        ASSERT_TRUE(out.guards_intact()) << describe(s);
    }
}

std::vector<KernelPath> every_kernel_path()
{
    std::vector<KernelPath> paths;
    for (int k = 0; k < isa_count; ++k)
        for (store_mode stores : {store_mode::cached, store_mode::streaming})
            paths.push_back({static_cast<isa>(k), stores});
    return paths;
}

INSTANTIATE_TEST_SUITE_P(EveryInstructionSet, KernelTableTest,
                         ::testing::ValuesIn(every_kernel_path()),
                         [](const ::testing::TestParamInfo<KernelPath>& path) {
                             return std::string(isa_name(path.param.which)) + "_" +
                                    mode_name(path.param.stores);
                         });

// Distinct instruction sets must hold distinct code: a table that pointed at
// another set's functions would pass every comparison above unnoticed.
TEST(KernelTables, EachInstructionSetHasItsOwnKernels)
{
    std::vector<const kernel_table*> built;
    for (int k = 0; k < isa_count; ++k) {
        const auto which = static_cast<isa>(k);
        const kernel_table* table = kernels_for(which);
        if (table == nullptr) continue;
        EXPECT_EQ(table->which, which);
        EXPECT_STREQ(table->name, isa_name(which));
        for (const kernel_table* seen : built) {
            EXPECT_NE(seen, table);
            EXPECT_NE(seen->cross_2d, table->cross_2d) << seen->name << " vs " << table->name;
            EXPECT_NE(seen->cross_nd, table->cross_nd) << seen->name << " vs " << table->name;
            EXPECT_NE(seen->inner_2d, table->inner_2d) << seen->name << " vs " << table->name;
            EXPECT_NE(seen->inner_nd, table->inner_nd) << seen->name << " vs " << table->name;
        }
        built.push_back(table);
    }
    ASSERT_FALSE(built.empty());
    EXPECT_EQ(built.front()->which, isa::portable);
}

TEST(KernelTables, EntryPointsUseTheWidestSupportedSet)
{
    const kernel_table* widest = nullptr;
    for (int k = 0; k < isa_count; ++k) {
        const auto which = static_cast<isa>(k);
        if (kernels_for(which) != nullptr && quorvane::detail::isa_supported(which))
            widest = kernels_for(which);
    }
    ASSERT_NE(widest, nullptr);
    EXPECT_EQ(&quorvane::detail::best_kernels(), widest);
    exercised_paths().insert(std::string("entry-points->") + quorvane::detail::best_kernels().name);
}

// ---------------------------------------------------------------------------
// The entry points: any dim, including 2 (handed to the planar entry
// points) and values of 0 or less, and the store-mode choice.

TEST(DistanceEntryPoints, CrossMatrixMatchesReference)
{
    PointMaker maker(0x5eed0005);
    for (const Shape& s : cross_shapes(-1, max_dim, 15)) {
        const CrossInput in = make_cross(maker, s, false);
        GuardedOutput out(in.want.size(), s.offset);
        const auto na = static_cast<int32_t>(s.na), nb = static_cast<int32_t>(s.nb),
                   dim = static_cast<int32_t>(s.dim);
        distMatrix(out.data(), in.a.data(), in.b.data(), &na, &nb, &dim);
        ASSERT_TRUE(same_matrix(out.data(), in.want.data(), s.na, s.nb)) << describe(s);
        ASSERT_TRUE(out.guards_intact()) << describe(s);
    }
}

TEST(DistanceEntryPoints, PlanarCrossMatrixMatchesReference)
{
    PointMaker maker(0x5eed0006);
    for (const Shape& s : cross_shapes(2, 2, 16)) {
        const CrossInput in = make_cross(maker, s, true);
        GuardedOutput out(in.want.size(), s.offset);
        const auto na = static_cast<int32_t>(s.na), nb = static_cast<int32_t>(s.nb);
        distMatrix_2d(out.data(), in.a.data(), in.b.data(), &na, &nb);
        ASSERT_TRUE(same_matrix(out.data(), in.want.data(), s.na, s.nb)) << describe(s);
        ASSERT_TRUE(out.guards_intact()) << describe(s);
    }
}

TEST(DistanceEntryPoints, WithinSetMatrixMatchesReference)
{
    PointMaker maker(0x5eed0007);
    for (const Shape& s : inner_shapes(-1, max_dim, 17)) {
        const InnerInput in = make_inner(maker, s, false);
        GuardedOutput out(in.want.size(), s.offset);
        const auto n = static_cast<int32_t>(s.na), dim = static_cast<int32_t>(s.dim);
        distMatrixInner(out.data(), in.p.data(), &n, &dim);
        ASSERT_TRUE(same_matrix(out.data(), in.want.data(), s.na, s.na)) << describe(s);
        ASSERT_TRUE(symmetric_with_zero_diagonal(out.data(), s.na)) << describe(s);
        ASSERT_TRUE(out.guards_intact()) << describe(s);
    }
}

TEST(DistanceEntryPoints, PlanarWithinSetMatrixMatchesReference)
{
    PointMaker maker(0x5eed0008);
    for (const Shape& s : inner_shapes(2, 2, 18)) {
        const InnerInput in = make_inner(maker, s, true);
        GuardedOutput out(in.want.size(), s.offset);
        const auto n = static_cast<int32_t>(s.na);
        distMatrixInner_2d(out.data(), in.p.data(), &n);
        ASSERT_TRUE(same_matrix(out.data(), in.want.data(), s.na, s.na)) << describe(s);
        ASSERT_TRUE(symmetric_with_zero_diagonal(out.data(), s.na)) << describe(s);
        ASSERT_TRUE(out.guards_intact()) << describe(s);
    }
}

// Outputs past the streaming threshold, through the entry points, with
// n a multiple of 8 and not, on aligned and misaligned outputs: the
// within-set panels then start at the first line boundary of the columns,
// or every column's lines start elsewhere; the cross matrices peel.
TEST(DistanceEntryPoints, LargeOutputsMatchReference)
{
    struct Large {
        Shape shape;
        bool planar;
        bool within_set;
    };
    const Large cases[] = {
        {{1100, 1100, 3, 1, flavour::sprinkled}, false, true},
        {{1104, 1104, 2, 0, flavour::sprinkled}, true, true},
        {{1104, 1104, 2, 6, flavour::sprinkled}, true, true},
        {{1105, 1105, 2, 3, flavour::uniform}, true, true},
        {{1104, 1104, 4, 2, flavour::huge}, false, true},
        {{1500, 800, 5, 1, flavour::sprinkled}, false, false},
        {{1500, 800, 2, 1, flavour::tiny}, true, false},
        {{1499, 801, 2, 0, flavour::sprinkled}, true, false},
    };
    PointMaker maker(0x5eed0009);
    for (const Large& c : cases) {
        const Shape& s = c.shape;
        ASSERT_EQ(quorvane::detail::stores_for(s.na * s.nb), store_mode::streaming) << describe(s);
        const auto na = static_cast<int32_t>(s.na), nb = static_cast<int32_t>(s.nb),
                   dim = static_cast<int32_t>(s.dim);
        if (c.within_set) {
            const InnerInput in = make_inner(maker, s, c.planar);
            GuardedOutput out(in.want.size(), s.offset);
            if (c.planar)
                distMatrixInner_2d(out.data(), in.p.data(), &na);
            else
                distMatrixInner(out.data(), in.p.data(), &na, &dim);
            ASSERT_TRUE(same_matrix(out.data(), in.want.data(), s.na, s.na)) << describe(s);
            ASSERT_TRUE(symmetric_with_zero_diagonal(out.data(), s.na)) << describe(s);
            ASSERT_TRUE(out.guards_intact()) << describe(s);
        } else {
            const CrossInput in = make_cross(maker, s, c.planar);
            GuardedOutput out(in.want.size(), s.offset);
            if (c.planar)
                distMatrix_2d(out.data(), in.a.data(), in.b.data(), &na, &nb);
            else
                distMatrix(out.data(), in.a.data(), in.b.data(), &na, &nb, &dim);
            ASSERT_TRUE(same_matrix(out.data(), in.want.data(), s.na, s.nb)) << describe(s);
            ASSERT_TRUE(out.guards_intact()) << describe(s);
        }
    }
}

}  // namespace
