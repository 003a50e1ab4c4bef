// Internal: the reference plane scaler's row logic, a template so that tests can trace the rows it resamples.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "stepping.hpp"

namespace reference {

// The plane scaler's row logic: a line row and a look-ahead row with the source row each was last filled
// from. `scaleSourceRow(block, sourceRow)` resamples one source row into a scratch block of targetWidth bytes.
// Returns false, writing nothing, when the scratch rows cannot be allocated.
template <typename ScaleSourceRow>
bool scalePlaneRows(ScaleSourceRow&& scaleSourceRow, unsigned char* target, const unsigned char* source,
                    int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, float threshold) {
    const std::size_t width = static_cast<std::size_t>(targetWidth);
    unsigned char* const scratch = static_cast<unsigned char*>(std::malloc(2 * width));
    if (scratch == nullptr) return false;
    unsigned char* line = scratch;
    unsigned char* lookAhead = scratch + width;
    const int none = -1;
    int lineFrom = none;
    int lookAheadFrom = none;

    const auto sourceRow = [&](int row) {
        return source + static_cast<std::size_t>(row) * static_cast<std::size_t>(sourceWidth);
    };
    const auto targetRow = [&](int row) { return target + static_cast<std::size_t>(row) * width; };

    const int mid = stepping::midpoint(targetHeight, threshold);
    const int tail = stepping::tailLength(sourceHeight, targetHeight);
    const int lastRow = sourceHeight - 1;
    stepping::Stepper rows(sourceHeight, targetHeight);
    int written = 0;
    for (; written < targetHeight - tail; ++written) {
        const int r = rows.index;
        if (lineFrom != r) {
            // A row already scaled as look-ahead becomes the line row by exchange; its record stays as it is.
            if (lookAheadFrom == r) {
                std::swap(line, lookAhead);
            } else {
                scaleSourceRow(line, sourceRow(r));
            }
            lineFrom = r;
        }
        if (rows.error >= mid && lookAheadFrom != r + 1) {
            scaleSourceRow(lookAhead, sourceRow(r < lastRow ? r + 1 : lastRow));
            for (std::size_t x = 0; x < width; ++x) line[x] = stepping::mean(line[x], lookAhead[x]);
            lookAheadFrom = r + 1;
        }
        std::memcpy(targetRow(written), line, width);
        rows.advance();
    }
    if (tail > 0 && lineFrom != rows.index) {
        scaleSourceRow(line, sourceRow(rows.index));
    }
    for (; written < targetHeight; ++written) std::memcpy(targetRow(written), line, width);
    std::free(scratch);
    return true;
}

}  // namespace reference
