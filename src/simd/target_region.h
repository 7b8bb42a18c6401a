// Opens and closes a region of functions compiled for one instruction set,
// in a file that is otherwise compiled for the baseline, so that no caller
// outside the region can run an instruction the CPU may lack.
//
// GCC takes a push/pop target region. Clang ignores "#pragma GCC target"
// without an error, which would leave the vector wrappers compiled for the
// baseline and their intrinsics refused; it takes the same target as an
// attribute applied to every function declared in its own region.
#pragma once

#define QUORVANE_PRAGMA(text) _Pragma(#text)

#if defined(__clang__)
#  define QUORVANE_TARGET_BEGIN(features) \
      QUORVANE_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#  define QUORVANE_TARGET_END QUORVANE_PRAGMA(clang attribute pop)
#elif defined(__GNUC__)
#  define QUORVANE_TARGET_BEGIN(features) \
      QUORVANE_PRAGMA(GCC push_options) QUORVANE_PRAGMA(GCC target(features))
#  define QUORVANE_TARGET_END QUORVANE_PRAGMA(GCC pop_options)
#else
#  error "the x86 kernels need GCC or Clang target regions; build the portable path instead"
#endif
