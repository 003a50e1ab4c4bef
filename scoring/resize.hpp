// Enlargement of a colour picture held in three planes by the image library's nearest, bilinear, bicubic and Lanczos
// resize, to the same bytes as cv::resize of the merged picture (INTER_NEAREST, INTER_LINEAR, INTER_CUBIC,
// INTER_LANCZOS4) wherever the target is at least the source's size in both directions: for nearest, the library's
// source sample of each target sample; for the others, the same offsets and coefficients in 16-bit fixed point,
// a pass along each source row into rows of 32-bit sums, a pass across those rows rounded as the library rounds it,
// and the library's clamping at the borders. Done here, in bands of rows that can be given up between rows, straight
// from the planes, so that the work runs on the program's workers and needs no merged copy of the picture.
#pragma once

#include <cstddef>

// The interpolations done here.
enum class Interpolation { nearest, bilinear, bicubic, lanczos };

// The image library's interpolation flag (cv::INTER_NEAREST, INTER_LINEAR, INTER_CUBIC, INTER_LANCZOS4) whose
// bytes an interpolation gives.
int libraryInterpolationOf(Interpolation interpolation);

// Whether the enlargement from the source size to the target size is done here: every side at least 1, and neither
// side of the target smaller than the source's.
bool enlargedHere(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight);

// The versions of the enlargement, in order of preference from least to most; every one gives the same bytes.
enum class ResizeVersion { portable, avx2 };
constexpr ResizeVersion resizeVersions[] = {ResizeVersion::portable, ResizeVersion::avx2};

// Whether this machine (and this build) can run the version.
bool resizeVersionAvailable(ResizeVersion version);

// The version enlargeRows uses: the last available one of resizeVersions.
ResizeVersion bestResizeVersion();

// The most bytes of scratch memory one call of enlargeRows takes, through any version, for a source and a target of
// these widths, whatever the rows it makes.
std::size_t enlargeRowsScratchBytes(int sourceWidth, int targetWidth, Interpolation interpolation);

// Where the enlargement looks before each row: whether to go on.
using GoOn = bool (*)(void* context);

// Rows [firstRow, endRow) of the enlargement of the picture whose channel c is the packed sourceWidth x sourceHeight
// plane planes[c] (blue, green, red) to targetWidth x targetHeight, written to `target` as three interleaved channels
// a pixel, row y at target + y * targetStride. Bands of rows make up the whole. Calls goOn(context) (where given)
// before each row, which may wait, and gives up where it returns false. False, having written some or none of the
// rows, where it gave up, the sizes are not enlargedHere, the rows lie outside [0, targetHeight] or its scratch memory
// could not be had.
bool enlargeRows(unsigned char* target, std::size_t targetStride, const unsigned char* const planes[3], int sourceWidth,
                 int sourceHeight, int targetWidth, int targetHeight, Interpolation interpolation, int firstRow,
                 int endRow, GoOn goOn = nullptr, void* context = nullptr);

// What is done with each row of a band once it is made: take(row, y, context), in order of rows; false to give up.
using TakeRow = bool (*)(const unsigned char* row, int y, void* context);

// As enlargeRows, but each row made into `row` (three interleaved channels a pixel, targetWidth of them) and handed
// to take before the next is made, so that no image of the target's size is needed. False also where take gave up.
bool enlargeRowsTaken(unsigned char* row, TakeRow take, void* takeContext, const unsigned char* const planes[3],
                      int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, Interpolation interpolation,
                      int firstRow, int endRow, GoOn goOn = nullptr, void* context = nullptr);

// enlargeRows through one version; one this machine cannot run enlarges with the portable one.
bool enlargeRows(ResizeVersion version, unsigned char* target, std::size_t targetStride,
                 const unsigned char* const planes[3], int sourceWidth, int sourceHeight, int targetWidth,
                 int targetHeight, Interpolation interpolation, int firstRow, int endRow, GoOn goOn = nullptr,
                 void* context = nullptr);
