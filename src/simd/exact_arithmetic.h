// Every result of the library is defined bit for bit by IEEE arithmetic:
// NaN and infinity rules, sums in coordinate order, a separate multiply and
// add. -ffast-math (or -ffinite-math-only alone) lets the compiler drop the
// NaN and infinity tests and reorder sums, and the results would silently
// differ between builds, so such a build stops here instead.
#pragma once

#if defined(__FAST_MATH__)
#  error "quorvane must not be compiled with -ffast-math: its results are defined by exact IEEE arithmetic"
#endif
#if defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__
#  error "quorvane must not be compiled with -ffinite-math-only: NaN and infinities are part of its results"
#endif
