// Prints one 64-bit digest of every result bit that each runnable kernel
// table gives on a fixed set of generated calls: distance matrices of every
// flavour of point and neighbour tables of every scene, on the index and on
// the ordered scan; beside it, a digest of the index library's queries. The
// tables of one build must print the same digest,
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
#include "index_core.h"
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

// The index library's queries: the k nearest within one set and across
// two, radius rows sorted and by number, and pairs, in 1 to 7 dimensions,
// over every flavour of point. The index has no kernel tables: one digest
// for the build, which CI compares across compilers and machines.
std::uint64_t index_digest()
{
    namespace qi = quorvane::index_detail;
    Digest digest;
    PointMaker maker(20261231);
    const qi::query_options options{2, 7, qi::system_memory()};
    for (int f = 0; f < flavour_count; ++f) {
        for (std::int32_t dim : {1, 2, 3, 7}) {
            const std::ptrdiff_t n = maker.between(1, 300), nl = maker.between(1, 100);
            const std::vector<double> points = maker.points(n, dim, static_cast<flavour>(f));
            const std::vector<double> locations = maker.points(nl, dim, static_cast<flavour>(f));
            const quorvane_points set{points.data(), n, 1, n};
            const quorvane_points across{locations.data(), nl, 1, nl};
            quorvane_index* index = nullptr;
            if (qi::build_index(&index, &set, dim, 2, qi::system_memory()) != QUORVANE_OK) return 0;
            const std::int64_t k = maker.between(1, 12);
            const double r = f == 0 ? 0.3 : 1e6;
            for (const quorvane_points* where : {static_cast<const quorvane_points*>(nullptr), &across}) {
                const std::ptrdiff_t rows = where ? nl : n;
                std::vector<std::int64_t> ids(static_cast<std::size_t>(rows * k));
                std::vector<double> dists(ids.size());
                qi::neighbours(*index, where, k, 0.0, ids.data(), dists.data(), options);
                std::vector<std::int64_t> counts(static_cast<std::size_t>(rows)), offsets(1, 0);
                qi::count_within(*index, where, r, 0.0, counts.data(), options);
                for (std::int64_t c : counts) offsets.push_back(offsets.back() + c);
                std::vector<std::int64_t> found(static_cast<std::size_t>(offsets.back()));
                std::vector<double> found_dists(found.size());
                for (bool sorted : {true, false}) {
                    qi::within(*index, where, r, 0.0, sorted, offsets.data(), found.data(),
                               found_dists.data(), options);
                    for (std::int64_t id : found) {
                        const double as_double = static_cast<double>(id);
                        digest.add(&as_double, 1);
                    }
                    digest.add(found_dists.data(), found_dists.size());
                }
                for (std::int64_t id : ids) {
                    const double as_double = static_cast<double>(id);
                    digest.add(&as_double, 1);
                }
                digest.add(dists.data(), dists.size());
            }
            std::vector<std::int64_t> counts(static_cast<std::size_t>(n)), offsets(1, 0);
            qi::count_pairs(*index, r, 0.0, counts.data(), options);
            for (std::int64_t c : counts) offsets.push_back(offsets.back() + c);
            std::vector<std::int64_t> first(static_cast<std::size_t>(offsets.back())), second(first.size());
            std::vector<double> pair_dists(first.size());
            qi::pairs(*index, r, 0.0, offsets.data(), first.data(), second.data(), pair_dists.data(),
                      options);
            for (std::size_t e = 0; e < first.size(); ++e) {
                const double both[2] = {static_cast<double>(first[e]), static_cast<double>(second[e])};
                digest.add(both, 2);
            }
            digest.add(pair_dists.data(), pair_dists.size());
            qi::free_index(index);
        }
    }
    return digest.value();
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
    const std::uint64_t index = index_digest();
    std::fprintf(stderr, "%-8s %016llx\n", "index", static_cast<unsigned long long>(index));
    std::printf("%016llx %016llx\n", static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(index));
    return 0;
}
