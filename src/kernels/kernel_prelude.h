// Everything that the kernel sources (*.inl) use from outside, included
// before any instruction-set region opens: a standard header first parsed
// under a wider target would hand AVX-512 code to callers on older CPUs
// through the one inline definition that the linker keeps. For the same
// reason the kernels call no standard template, which would be instantiated
// inside the region: they use compiler builtins instead.
#pragma once

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "dispatch/kernel_table.h"
#include "simd/scalar_math.h"
