// What the neighbour kernels of every instruction set read, included before
// any instruction-set region opens (see kernels/kernel_prelude.h).
#pragma once

#include "neighbours/neighbour_query.h"
#include "neighbours/point_class.h"
#include "neighbours/spatial_index.h"
