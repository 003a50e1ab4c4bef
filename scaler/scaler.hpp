// Threshold scaler: resamples packed planes of 8-bit samples by Bresenham-style stepping, blending a sample
// with the next one wherever the error accumulator has reached the threshold's blend level.
//
// A plane is width x height samples packed row after row, with no bytes between rows. Every function takes
// the target first, then the source, the source's dimensions, the target's, and the threshold. The blend level
// of an axis is trunc(targetLength * threshold), the product formed in double precision.
//
// Behaviour at the edges of the input domain:
// - A length or dimension below 1 writes nothing and returns (scalePlane returns false).
// - Reads never leave the source block: where blending asks for the sample after the last one of a row (or
//   the row after the last row), which only enlargements of three times or more at thresholds below 0.5 do,
//   the last sample (the last row) stands in for it.
// - A threshold whose blend level falls outside [0, targetLength], or NaN, acts as the nearer end: a level
//   below 0 blends like 0 (everything in the main pass), above targetLength or NaN like targetLength (nothing).
// - If scalePlane cannot allocate its scratch rows and column tables it leaves the target untouched and returns
//   false.
#pragma once

// The mean of two samples, rounded down.
unsigned char averagePixels(unsigned char a, unsigned char b);

// Writes targetLength samples to target from the sourceLength samples at source.
void scaleRow(unsigned char* target, const unsigned char* source, int sourceLength, int targetLength, float threshold);

// Writes the packed targetWidth x targetHeight plane at target from the packed sourceWidth x sourceHeight
// plane at source. Target and source are separate blocks. Returns true when it wrote the target; false, having
// written nothing, when a dimension is below 1 or its scratch memory could not be allocated.
bool scalePlane(unsigned char* target, const unsigned char* source, int sourceWidth, int sourceHeight, int targetWidth,
                int targetHeight, float threshold);

// Writes rows [firstRow, endRow) of a packed targetWidth x targetHeight image of three interleaved channels at
// target (3 * targetWidth bytes a row): channel c of each pixel as scalePlane scales the packed sourceWidth x
// sourceHeight plane sources[c]. Other rows are not touched, so that separate calls, on separate threads, can fill
// separate bands of one image. Returns false, having written nothing, when a dimension is below 1, the rows lie
// outside [0, targetHeight], or its scratch memory could not be allocated.
bool scaleInterleavedRows(unsigned char* target, const unsigned char* const sources[3], int sourceWidth,
                          int sourceHeight, int targetWidth, int targetHeight, float threshold, int firstRow,
                          int endRow);
