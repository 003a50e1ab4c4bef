// Internal: the fast plane driver with the kernels it calls passed in, so that tests can count its row-kernel calls.
#pragma once

#include "kernels.hpp"
#include "variants.hpp"

namespace fastpath {

// The kernels the plane driver calls.
struct Kernels {
    kernels::RowKernel row;           // rows with at least one shuffled group
    kernels::RowKernel ungroupedRow;  // rows of which no group is shuffled
    kernels::BlendKernel blend;
};

// The kernels of one variant; an unavailable variant gets the portable ones.
Kernels kernelsFor(variants::Isa isa);

// scalePlane through the given kernels, with the same result.
bool scalePlane(const Kernels& run, unsigned char* target, const unsigned char* source, int sourceWidth,
                int sourceHeight, int targetWidth, int targetHeight, float threshold);

}  // namespace fastpath
