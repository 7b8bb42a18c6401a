// Everything that the kernel sources (*.inl) use from outside, included
// before any instruction-set region opens: a standard header first parsed
// under a wider target would hand AVX-512 code to callers on older CPUs
// through the one inline definition that the linker keeps.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "dispatch/kernel_table.h"
