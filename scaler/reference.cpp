/*
 * Scales one row by walking a stepper over the source samples, and a plane by handing that row
 * scaler to the shared row logic, with one threshold deciding the blends in both directions.
 */
#include "reference.hpp"

#include "reference_rows.hpp"
#include "stepping.hpp"

void scaleRowReference(unsigned char* target, const unsigned char* source, int sourceLength, int targetLength,
                       float threshold) {
    if (sourceLength < 1 || targetLength < 1) return;
    const int mid = stepping::midpoint(targetLength, threshold);
    const int tail = stepping::tailLength(sourceLength, targetLength);
    const int last = sourceLength - 1;
    stepping::Stepper samples(sourceLength, targetLength);
    int k = 0;
    for (; k < targetLength - tail; ++k) {
        const int pos = samples.index;
        unsigned char v = source[pos];
        // At the last source sample the neighbour is clamped to the sample itself: with
        // sourceLength 4, pos 3 reads source[3] again, not source[4].
        if (samples.error >= mid) v = stepping::mean(v, source[pos < last ? pos + 1 : last]);
        target[k] = v;
        samples.advance();
    }
    // The stepper no longer advances here, so the tail repeats, unblended, the one sample it
    // stopped on.
    for (; k < targetLength; ++k) target[k] = source[samples.index];
}

bool scalePlaneReference(unsigned char* target, const unsigned char* source, int sourceWidth, int sourceHeight,
                         int targetWidth, int targetHeight, float threshold) {
    // scalePlaneRows doesn't check dimensions, and scaleRowReference returns silently on a bad
    // length, which would leave scratch rows unfilled yet copied.
    if (sourceWidth < 1 || sourceHeight < 1 || targetWidth < 1 || targetHeight < 1) return false;
    const auto scaleSourceRow = [&](unsigned char* block, const unsigned char* row) {
        scaleRowReference(block, row, sourceWidth, targetWidth, threshold);
    };
    return reference::scalePlaneRows(scaleSourceRow, target, source, sourceWidth, sourceHeight, targetWidth,
                                     targetHeight, threshold);
}
