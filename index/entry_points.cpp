// The C entry points of libquorvane_index: argument checks that need the
// handle, the thread count, and the index's logic with malloc and free.
#include "index_core.h"
#include "thread_team.h"

namespace {

using namespace quorvane::index_detail;

// Settings shared by the five query entry points. Queries need a resolved count of at least 1, so
// the caller's raw value is resolved here; chunk, leaf budget and the test counters keep their
// defaults.
query_options options_for(std::int32_t threads)
{
    query_options options;
    options.threads = quorvane::parallel_detail::resolve_threads(threads);
    // The one field without a default initializer: left unset, its function pointers would be
    // indeterminate.
    options.mem = system_memory();
    return options;
}

}  // namespace

extern "C" {

QUORVANE_API const char* quorvane_index_status_text(std::int32_t status)
{
    // Each result is a string literal, so the caller must not free it; a value outside the listed
    // codes still gets a text.
    switch (status) {
    case QUORVANE_OK: return "success";
    case QUORVANE_ERROR_MEMORY: return "out of memory";
    case QUORVANE_ERROR_ARGUMENT:
        return "an argument is out of range (a NULL array, a count or k below 0, a dimension "
               "below 1, or a stride that does not fit the count)";
    case QUORVANE_ERROR_OFFSETS:
        return "the offsets do not match what the search found (they came from another query, "
               "radius or index)";
    default: return "unknown status";
    }
}

// build_index sets *index to null before it checks the points, so the handle is non-null only when
// QUORVANE_OK is returned. The coordinates are copied, so the caller's array need not outlive the
// call.
QUORVANE_API std::int32_t quorvane_index_build(quorvane_index** index,
                                               const quorvane_points* points, std::int32_t dim,
                                               std::int32_t threads)
{
    return build_index(index, points, dim, quorvane::parallel_detail::resolve_threads(threads),
                       system_memory());
}

// Null is accepted and does nothing. Blocks go back through the allocator stored in the index at
// build time.
QUORVANE_API void quorvane_index_free(quorvane_index* index) { free_index(index); }

QUORVANE_API std::int64_t quorvane_index_size(const quorvane_index* index)
{
    // Counts points with NaN or infinite coordinates too; 0 means either a null handle or an index
    // over no points.
    return index != nullptr ? index->n : 0;
}

QUORVANE_API std::int32_t quorvane_index_dim(const quorvane_index* index)
{
    // A build refuses dimensions below 1, so 0 can only mean a null handle.
    return index != nullptr ? index->dim : 0;
}

QUORVANE_API std::int64_t quorvane_index_bytes(const quorvane_index* index)
{
    // The handle plus the blocks it keeps; scratch memory used while building is not counted.
    return index != nullptr ? index->bytes : 0;
}

QUORVANE_API void quorvane_index_copy_points(const quorvane_index* index, double* out)
{
    // Writes rows in the original numbering, so out needs size * dim doubles: in 2 dimensions
    // point 3 lands in out[6] and out[7]. A null index or out leaves everything untouched.
    copy_points(index, out);
}

QUORVANE_API std::int32_t quorvane_index_neighbours(const quorvane_index* index,
                                                    const quorvane_points* locations,
                                                    std::int64_t k, double min_dist,
                                                    std::int64_t* indices, double* distances,
                                                    std::int32_t threads)
{
    // Must come before *index is formed. Null locations are no error: they stand for the indexed
    // points themselves.
    if (index == nullptr) return QUORVANE_ERROR_ARGUMENT;
    return neighbours(*index, locations, k, min_dist, indices, distances, options_for(threads));
}

// First of two passes: the offsets that quorvane_index_within takes have to agree with a count
// over the same index, locations and radius.
QUORVANE_API std::int32_t quorvane_index_count_within(const quorvane_index* index,
                                                      const quorvane_points* locations,
                                                      double r, double min_dist,
                                                      std::int64_t* counts, std::int32_t threads)
{
    if (index == nullptr) return QUORVANE_ERROR_ARGUMENT;
    return count_within(*index, locations, r, min_dist, counts, options_for(threads));
}

QUORVANE_API std::int32_t quorvane_index_within(const quorvane_index* index,
                                                const quorvane_points* locations, double r,
                                                double min_dist, std::int32_t sorted,
                                                const std::int64_t* offsets,
                                                std::int64_t* indices, double* distances,
                                                std::int32_t threads)
{
    if (index == nullptr) return QUORVANE_ERROR_ARGUMENT;
    // Any nonzero value asks for sorted output, so -1 counts as true.
    return within(*index, locations, r, min_dist, sorted != 0, offsets, indices, distances,
                  options_for(threads));
}

// Takes no locations, since both points of a pair come from the index.
QUORVANE_API std::int32_t quorvane_index_count_pairs(const quorvane_index* index, double r,
                                                     double min_dist, std::int64_t* counts,
                                                     std::int32_t threads)
{
    if (index == nullptr) return QUORVANE_ERROR_ARGUMENT;
    return count_pairs(*index, r, min_dist, counts, options_for(threads));
}

// Second pass after quorvane_index_count_pairs; offsets from another radius or index do not fit
// what this search finds.
QUORVANE_API std::int32_t quorvane_index_pairs(const quorvane_index* index, double r,
                                               double min_dist, const std::int64_t* offsets,
                                               std::int64_t* first, std::int64_t* second,
                                               double* distances, std::int32_t threads)
{
    if (index == nullptr) return QUORVANE_ERROR_ARGUMENT;
    return pairs(*index, r, min_dist, offsets, first, second, distances, options_for(threads));
}

}  // extern "C"
