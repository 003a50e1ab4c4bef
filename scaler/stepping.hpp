// The stepping rules shared by the row and plane scalers, and the plane driver that applies them across rows.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace stepping {

// The mean of two samples, rounded down.
inline unsigned char mean(unsigned char a, unsigned char b) { return static_cast<unsigned char>((a + b) >> 1); }

// trunc(length * threshold) in double precision, held within [0, length] (NaN gives length: no blending).
inline int midpoint(int length, float threshold) {
    const double product = static_cast<double>(length) * static_cast<double>(threshold);
    if (product >= static_cast<double>(length) || std::isnan(product)) return length;
    if (product <= 0.0) return 0;
    return static_cast<int>(product);
}

// How many samples at the end of an enlargement repeat the last source sample: 0 for a reduction,
// otherwise targetLength / (2 * sourceLength) + 1 (written so that 2 * sourceLength cannot overflow).
inline int tailLength(int sourceLength, int targetLength) {
    return targetLength < sourceLength ? 0 : targetLength / sourceLength / 2 + 1;
}

// Bresenham position along one axis: `index` advances by `step` per target sample and by one more
// whenever the error accumulator `error` passes the target length.
struct Stepper {
    int step;
    int remainder;
    int length;
    int index = 0;
    int error = 0;

    Stepper(int sourceLength, int targetLength)
        : step(sourceLength / targetLength), remainder(sourceLength % targetLength), length(targetLength) {}

    // Moves to the next target sample; error + remainder is never formed, so it cannot overflow.
    void advance() {
        index += step;
        if (error >= length - remainder) {
            error -= length - remainder;
            index += 1;
        } else {
            error += remainder;
        }
    }
};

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

    const int mid = midpoint(targetHeight, threshold);
    const int tail = tailLength(sourceHeight, targetHeight);
    const int lastRow = sourceHeight - 1;
    Stepper rows(sourceHeight, targetHeight);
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
            for (std::size_t x = 0; x < width; ++x) line[x] = mean(line[x], lookAhead[x]);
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

}  // namespace stepping
