// Prints one 64-bit digest of every result bit that each runnable kernel
// table gives on a fixed set of generated calls: distance matrices of every
// flavour of point and neighbour tables of every scene, on the index and on
// the ordered scan. The tables of one build must print the same digest,
// which the program checks; two builds (two compilers, two machines) must
// print the same line, which CI checks by comparing their outputs. The
// differential tests compare each build with a reference that the same
// compiler built; this catches what would change both alike, such as a
// contracted multiply-add, or test inputs drawn in another order.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dispatch/kernel_table.h"
#include "distance_test_support.h"
#include "kernel_tables_for_tests.h"
#include "neighbour_test_support.h"
#include "neighbours/neighbour_search.h"

namespace {

using namespace quorvane::testing;
namespace qd = quorvane::detail;

// FNV-1a over the 8 bytes of each double.
class Digest {
public:
    void add(const double* values, std::size_t count)
    {
        for (std::size_t e = 0; e < count; ++e) {
            std::uint64_t bits;
            std::memcpy(&bits, values + e, sizeof bits);
            for (int byte = 0; byte < 8; ++byte) {
                state_ ^= (bits >> (8 * byte)) & 0xffu;
                state_ *= 0x100000001b3u;
            }
        }
    }
    std::uint64_t value() const { return state_; }

private:
    std::uint64_t state_ = 0xcbf29ce484222325u;
};

void add_distances(Digest& digest, const qd::kernel_table& table)
{
    PointMaker maker(20261221);
    for (int f = 0; f < flavour_count; ++f) {
        for (std::ptrdiff_t dim = 1; dim <= 7; ++dim) {
            const std::ptrdiff_t na = maker.between(1, 90), nb = maker.between(1, 90);
            const std::vector<double> a = maker.points(na, dim, static_cast<flavour>(f));
            const std::vector<double> b = maker.points(nb, dim, static_cast<flavour>(f));
            std::vector<double> cross(static_cast<std::size_t>(na * nb));
            std::vector<double> inner(static_cast<std::size_t>(na * na));
            if (dim == 2) {
                table.cross_2d(cross.data(), a.data(), b.data(), na, nb, qd::store_mode::cached);
                table.inner_2d(inner.data(), a.data(), na, qd::store_mode::cached);
            } else {
                table.cross_nd(cross.data(), a.data(), b.data(), na, nb, dim,
                               qd::store_mode::cached);
                table.inner_nd(inner.data(), a.data(), na, dim, qd::store_mode::cached);
            }
            digest.add(cross.data(), cross.size());
            digest.add(inner.data(), inner.size());
        }
    }
}

void add_neighbours(Digest& digest, const qd::kernel_table& table, qd::neighbour_route route)
{
    CaseSource source(20261221);
    for (int round = 0; round < 60; ++round) {
        const Scene scene = make_scene(source);
        const auto nc = static_cast<std::int32_t>(source.between(1, 600));
        const auto nl = static_cast<std::int32_t>(source.between(1, 300));
        const bool cross = source.one_in(2);
        NeighbourCase c = scene_case(source, scene, nc, cross ? nl : nc, cross);
        c.k = static_cast<std::int32_t>(source.between(2, 20));
        NeighbourTables got;
        got.ids.resize(id_count(c));
        got.dists.resize(dist_count(c));
        qd::find_neighbours(table, heap_route(route), request_for(c, got));
        digest.add(got.ids.data(), got.ids.size());
        digest.add(got.dists.data(), got.dists.size());
    }
}

}  // namespace

int main()
{
    std::uint64_t first = 0;
    bool agree = true;
    for (const qd::kernel_table* table : runnable_tables()) {
        Digest digest;
        add_distances(digest, *table);
        add_neighbours(digest, *table, qd::neighbour_route::spatial_index);
        add_neighbours(digest, *table, qd::neighbour_route::ordered_scan);
        std::fprintf(stderr, "%-8s %016llx\n", table->name,
                     static_cast<unsigned long long>(digest.value()));
        if (table == runnable_tables().front()) first = digest.value();
        agree = agree && digest.value() == first;
    }
    if (!agree) {
        std::fprintf(stderr, "the kernel tables disagree\n");
        return 1;
    }
    std::printf("%016llx\n", static_cast<unsigned long long>(first));
    return 0;
}
