// The stepping rule of the threshold scaler, stated once: where each target sample (or row) of an axis comes from
// and whether it is blended with the next one. Every path of the scaler walks an axis through `walk`.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace stepping {

// Which of four rounded-down means a target pixel of an enlargement of planes is, by its two blends: a bit for the
// blend along its row (its column's), one for the blend across rows (its row's).
enum BlendChoice : int { sampleAlone = 0, alongTheRow = 1, acrossRows = 2, bothWays = alongTheRow | acrossRows };
constexpr int blendChoices = 4;

constexpr BlendChoice blendChoiceOf(bool alongRow, bool acrossRow) {
    return static_cast<BlendChoice>((alongRow ? alongTheRow : 0) | (acrossRow ? acrossRows : 0));
}

// The mean of two samples, rounded down.
inline unsigned char mean(unsigned char a, unsigned char b) { return static_cast<unsigned char>((a + b) >> 1); }

// The error level from which a target sample is blended: trunc(length * threshold), the product formed in double
// precision, held within [0, length] (NaN gives length: no blending).
inline int blendLevel(int length, float threshold) {
    const double product = static_cast<double>(length) * static_cast<double>(threshold);
    if (product >= static_cast<double>(length) || std::isnan(product)) return length;
    if (product <= 0.0) return 0;
    return static_cast<int>(product);
}

// How many samples at the end of an enlargement repeat the sample the stepping ends on: 0 for a reduction,
// otherwise targetLength / (2 * sourceLength) + 1 (written so that 2 * sourceLength cannot overflow).
inline int tailLength(int sourceLength, int targetLength) {
    return targetLength < sourceLength ? 0 : targetLength / sourceLength / 2 + 1;
}

// Bresenham position along one axis: `index` advances by `step` per target sample and by one more whenever the
// error accumulator `error` passes the target length.
struct Stepper {
    int step;
    int remainder;
    int length;
    int index;
    int error;

    // At target sample `at`: index floor(at * sourceLength / targetLength), error the remainder of that division.
    Stepper(int sourceLength, int targetLength, int at = 0)
        : step(sourceLength / targetLength),
          remainder(sourceLength % targetLength),
          length(targetLength),
          index(static_cast<int>(std::int64_t{at} * sourceLength / targetLength)),
          error(static_cast<int>(std::int64_t{at} * sourceLength % targetLength)) {}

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

// Where one target sample comes from: the source sample under the stepping position, blended with the one after it
// where the error has reached the blend level in the main pass. The last sample stands in for the one after it,
// so it is never blended. The tail of an enlargement repeats the sample the stepping ends on, which is always the
// last one, unblended: for a plane, the line the main pass left on the last row.
struct Sample {
    int index;
    bool blend;
};

// Calls visit(k, sample) for the target samples k in [begin, end) of an axis of sourceLength to targetLength
// samples (both at least 1, 0 <= begin <= end <= targetLength), in order.
template <typename Visit>
void walk(int sourceLength, int targetLength, float threshold, int begin, int end, Visit&& visit) {
    const int level = blendLevel(targetLength, threshold);
    const int mainEnd = targetLength - tailLength(sourceLength, targetLength);
    const int last = sourceLength - 1;
    Stepper at(sourceLength, targetLength, std::min(begin, mainEnd));
    int k = begin;
    for (; k < std::min(end, mainEnd); ++k) {
        visit(k, Sample{at.index, at.error >= level && at.index < last});
        at.advance();
    }
    for (; k < end; ++k) visit(k, Sample{at.index, false});
}

}  // namespace stepping
