// How far the colour enlargements of three planes at many thresholds lie from a reference picture of the target's
// size: the sums of the squared differences of all their samples, for all the thresholds in one pass. Every
// enlargement reads the same source samples for each target pixel and differs only in its blends; each target
// column's and each target row's blend is decided by comparing its error with the threshold's blend level, so it
// changes at most once as the level rises. Each target pixel is therefore one of four means of the source samples
// around it (none, along the row, across rows, both), and which one each threshold takes follows from two counts:
// of the thresholds that blend its column, and of those that blend its row. No enlargement is made.
#pragma once

#include <cstddef>
#include <cstdint>

// Adds to sums[k], for each of the `count` thresholds, the sum over rows [firstRow, endRow) of the targetWidth x
// targetHeight target and over the three channels of (e - r)^2, where e is channel c of a target pixel as
// scalePlane scales the packed sourceWidth x sourceHeight plane sources[c] at thresholds[k], and r is channel c of
// the same pixel of `reference`, three interleaved channels a pixel, target row y starting at
// reference + y * referenceStride. Bands of rows add up to the whole. Calls goOn(context) (where given) before each
// target row, which may wait, and gives up where it returns false. Returns false, having added nothing, when a
// dimension or the count is below 1 or above 65535 thresholds, the rows lie outside [0, targetHeight], its scratch
// memory could not be allocated, or it gave up.
using GoOn = bool (*)(void* context);
bool addSquaredErrors(std::int64_t* sums, const unsigned char* reference, std::size_t referenceStride,
                      const unsigned char* const sources[3], int sourceWidth, int sourceHeight, int targetWidth,
                      int targetHeight, const float* thresholds, int count, int firstRow, int endRow,
                      GoOn goOn = nullptr, void* context = nullptr);

// The bytes of scratch memory that one call of addSquaredErrors takes for `rows` rows of a target targetWidth wide at
// `count` thresholds: its block and the column tables of the variant it uses.
std::size_t squaredErrorsScratchBytes(int targetWidth, int count, int rows);
