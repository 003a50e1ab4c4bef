// The stepping rules shared by the row and plane scalers.
#pragma once

#include <cmath>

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

}  // namespace stepping
