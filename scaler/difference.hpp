// How the colour enlargements of three planes at two thresholds differ, counted from the source planes alone: both
// enlargements read the same source sample for each target pixel and differ only in their blends, so each target
// pixel is one of a few known means of four source samples, and neither enlargement needs to be made.
#pragma once

#include <cstdint>

// How two colour images of one size differ.
struct Difference {
    std::int64_t pixels = 0;  // pixels in which any of the three channels differs
    int largest = 0;          // the largest |a - b| of one channel
};

// Adds to `into` how rows [firstRow, endRow) of two targetWidth x targetHeight colour enlargements differ: channel c
// of each pixel as scalePlane scales the packed sourceWidth x sourceHeight plane sources[c], once at `threshold` and
// once at `otherThreshold`. The pixels of the band in which any channel differs are added to into.pixels, and
// into.largest becomes the larger of itself and the band's largest difference of one channel; bands of rows add up
// to the whole. Only the source planes are read. Returns false, having added nothing, when a dimension is below 1,
// the rows lie outside [0, targetHeight], or its scratch memory could not be allocated.
bool addDifference(Difference& into, const unsigned char* const sources[3], int sourceWidth, int sourceHeight,
                   int targetWidth, int targetHeight, float threshold, float otherThreshold, int firstRow, int endRow);
