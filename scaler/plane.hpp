// Internal: the plane driver, with the kernels it calls passed in, so that each variant (and a test's counting
// kernel) runs through the same driver.
#pragma once

#include "kernels.hpp"
#include "scaler.hpp"

namespace plane {

// The kernels the driver calls.
struct Kernels {
    kernels::RowKernel row;           // rows with at least one shuffled group
    kernels::RowKernel ungroupedRow;  // rows of which no group is shuffled (reductions beyond half)
    kernels::BlendKernel blend;
    kernels::InterleaveKernel interleave;
    bool wideTables;  // whether the row kernels read the tables of groups of 64 samples
};

// Target rows [firstRow, endRow) of a targetWidth x targetHeight result, each row from the packed sourceWidth x
// sourceHeight planes at sources: a plane when channels is 1, three planes interleaved into pixels of three samples
// when channels is 3. Returns false, having written nothing, when a dimension is below 1, the rows lie outside
// [0, targetHeight], channels is neither 1 nor 3, or scratch memory could not be allocated.
bool scaleRows(const Kernels& run, unsigned char* target, const unsigned char* const* sources, int channels,
               int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, float threshold, int firstRow,
               int endRow);

}  // namespace plane
