// The operations of `vec`, the vector of doubles that every kernel is
// written in, documented once here; each simd/vec_<isa>.inl provides them
// and says only what is particular to its instruction set. Included inside
// each instruction-set namespace after its `vec` (kernels/all_kernels.inl),
// where the static_assert below holds that table's `vec` to the contract,
// so a missing or mistyped operation fails there, not deep in a kernel.
//
// Each operation does, lane by lane, the IEEE operation that the scalar
// code does (rounded once, never fused), so a kernel gives the same bits at
// every width and in its scalar tail.
//
//   vec::width              lanes: a power of two, 1 for the portable path.
//   load(p)                 lanes p[0] .. p[width - 1]; p needs no alignment.
//   broadcast(x)            x in every lane.
//   a + b, a - b, a * b     lane by lane.
//   vsqrt(a)                the correctly rounded square root of each lane.
//   store(p, a)             the lanes to p[0] .. p[width - 1], any alignment.
//   stream(p, a)            the same with a non-temporal store, bypassing the
//                           caches; p aligned to width doubles.
//   stream_fence()          orders the streaming stores before the stores
//                           that follow; a kernel that streamed calls it
//                           before it returns.
//   open_lanes(s, lo, hi)   bit w set unless s[w] <= lo[w] or s[w] >= hi[w]:
//                           a NaN lane stays set, it is never rejected.
//   open_below(s, hi)       bit w set unless s[w] >= hi[w]; NaN lanes set.
//   min_at_least(acc, s, f) acc, lowered lane by lane to s[w] where
//                           s[w] >= f[w]; never to a NaN.
//   nan_lanes(s)            bit w set where s[w] is NaN.
//   shift_join(a, b, s)     lanes s .. s + width - 1 of a followed by b, for
//                           0 < s < width.
//   transpose(m)            m[0] .. m[width - 1] as a square: m[r] lane c
//                           becomes m[c] lane r.
//   canonical_nan(a)        every NaN lane becomes canonical_nan_bits
//                           (simd/scalar_math.h); a must be a distance
//                           (+0.0, positive, +inf or NaN).

#ifndef QUORVANE_KERNEL_INSTANTIATION
#  pragma once
#  include <concepts>
#  include <cstddef>
#  include "simd/vec_portable.inl"
#endif

template <class V>
concept vector_of_doubles =
    requires(V a, V b, const double* from, double* to, double x, std::ptrdiff_t s, V* square) {
        requires V::width >= 1 && (V::width & (V::width - 1)) == 0;
        requires V::width <= 8 * sizeof(unsigned);  // one bit per lane in a mask
        { load(from) } -> std::same_as<V>;
        { broadcast(x) } -> std::same_as<V>;
        { a + b } -> std::same_as<V>;
        { a - b } -> std::same_as<V>;
        { a * b } -> std::same_as<V>;
        { vsqrt(a) } -> std::same_as<V>;
        { store(to, a) } -> std::same_as<void>;
        { stream(to, a) } -> std::same_as<void>;
        { stream_fence() } -> std::same_as<void>;
        { open_lanes(a, a, b) } -> std::same_as<unsigned>;
        { open_below(a, b) } -> std::same_as<unsigned>;
        { min_at_least(a, a, b) } -> std::same_as<V>;
        { nan_lanes(a) } -> std::same_as<unsigned>;
        { shift_join(a, b, s) } -> std::same_as<V>;
        { transpose(square) } -> std::same_as<void>;
        { canonical_nan(a) } -> std::same_as<V>;
    };

static_assert(vector_of_doubles<vec>, "this instruction set's vec lacks an operation of the contract");
