// A trace of the source rows that the reference plane scaler resamples, for the tests of both scalers.
#pragma once

#include <cstddef>
#include <vector>

#include "reference.hpp"
#include "reference_rows.hpp"

// The rows that the reference plane scaler resamples, in order, as seen through its row function.
inline std::vector<int> rowsScaled(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight,
                                   float threshold) {
    const std::vector<unsigned char> source(static_cast<std::size_t>(sourceWidth * sourceHeight), 1);
    std::vector<unsigned char> target(static_cast<std::size_t>(targetWidth * targetHeight));
    std::vector<int> rows;
    const auto logRow = [&](unsigned char* block, const unsigned char* row) {
        rows.push_back(static_cast<int>((row - source.data()) / sourceWidth));
        scaleRowReference(block, row, sourceWidth, targetWidth, threshold);
    };
    reference::scalePlaneRows(logRow, target.data(), source.data(), sourceWidth, sourceHeight, targetWidth,
                              targetHeight, threshold);
    return rows;
}
