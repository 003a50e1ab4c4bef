// The structural similarity (SSIM) of the colour enlargements at many thresholds with a reference picture, on luma,
// summed for all of them in one pass over a band of target rows, and of two colour pictures. The SSIM map of two
// lumas x and y at a pixel is ((2 mx my + C1)(2 sxy + C2)) / ((mx^2 + my^2 + C1)(sx^2 + sy^2 + C2)), with the means,
// variances and covariance taken through a Gaussian window of 11 x 11 (sigma 1.5), reflected at the picture's edges
// without repeating the edge (the image library's BORDER_REFLECT_101); the score is the map's mean over every pixel.
// Each enlargement's pixel is one of four means, chosen by its column's and its row's blend; as the threshold rises
// each column's and each row's blend changes once, and only the windows over a column or row that changed need new
// sums: the sums are kept in double precision and brought up to date change by change.
#pragma once

#include <cstddef>
#include <cstdint>

#include "roundtrip.hpp"

// The SSIM's stabilising constants, for 8-bit samples: (0.01 * 255)^2 and (0.03 * 255)^2.
constexpr double ssimC1 = (0.01 * 255) * (0.01 * 255);
constexpr double ssimC2 = (0.03 * 255) * (0.03 * 255);
// The Gaussian window: 2 * ssimRadius + 1 taps a side, of this sigma.
constexpr int ssimRadius = 5;
constexpr double ssimSigma = 1.5;

// The luma of a pixel of three 8-bit channels, blue, green and red, as the image library's BGR-to-grey conversion
// rounds it for 8-bit images: the weights 0.114, 0.587 and 0.299 in 15-bit fixed point.
inline unsigned char lumaOf(unsigned char blue, unsigned char green, unsigned char red) {
    constexpr int blueWeight = 3735, greenWeight = 19235, redWeight = 9798, shift = 15;
    return static_cast<unsigned char>(
        (blue * blueWeight + green * greenWeight + red * redWeight + (1 << (shift - 1))) >> shift);
}

// Adds to sums[k], for each of the `count` thresholds, the sum over rows [firstRow, endRow) of the targetWidth x
// targetHeight target of the SSIM map of the luma of `reference` (three interleaved channels a pixel, blue, green and
// red, target row y starting at reference + y * referenceStride) with the luma of the colour enlargement at
// thresholds[k], whose channel c scalePlane scales from the packed sourceWidth x sourceHeight plane sources[c]. The
// windows of the band's rows reach 5 rows beyond it. Bands of rows add up to the whole. Calls goOn(context) (where
// given) before each part of the band, which may wait, and gives up where it returns false. Returns false, having
// added nothing, when a dimension or the count is below 1 or above 65535 thresholds, the rows lie outside
// [0, targetHeight], its scratch memory could not be allocated, or it gave up.
bool addSsimSums(double* sums, const unsigned char* reference, std::size_t referenceStride,
                 const unsigned char* const sources[3], int sourceWidth, int sourceHeight, int targetWidth,
                 int targetHeight, const float* thresholds, int count, int firstRow, int endRow, GoOn goOn = nullptr,
                 void* context = nullptr);

// The bytes of scratch memory that one call of addSsimSums takes for a target targetWidth wide at `count` thresholds,
// however many rows it sums (it works a few at a time): its block and the column tables of the variant it uses.
std::size_t ssimSumsScratchBytes(int targetWidth, int count);

// Adds to `sum` the sum over rows [firstRow, endRow) of the SSIM map of the lumas of two width x height pictures of
// three interleaved channels a pixel (blue, green, red), row y of each at its start + y * its stride. Calls goOn and
// returns as addSsimSums does.
bool addSsimSum(double* sum, const unsigned char* first, std::size_t firstStride, const unsigned char* second,
                std::size_t secondStride, int width, int height, int firstRow, int endRow, GoOn goOn = nullptr,
                void* context = nullptr);

// The bytes of scratch memory that one call of addSsimSum takes for pictures `width` wide, however many rows it sums.
std::size_t ssimSumScratchBytes(int width);

// The Gaussian window's weights along one axis, as the image library makes them: symmetric, normalised by the
// reciprocal of their sum.
void ssimWeights(double weight[2 * ssimRadius + 1]);

// Adds to `sum` the sum over rows [firstRow, endRow) of the SSIM map of the lumas of two width x height pictures,
// each of one byte a pixel (a luma) or of three interleaved channels (blue, green, red, whose luma lumaOf makes as
// each row is read), row y of each at its start + y * its stride: the window sums of every pixel in double
// precision, made in strips of columns from a few rows at a time. Calls goOn(context) (where given) before each few
// rows of each strip, which may wait, and gives up where it returns false. Returns false, having added nothing, when
// a dimension is below 1, a picture's channels are neither 1 nor 3, the rows lie outside [0, height], its scratch
// memory could not be allocated, or it gave up. The same whether a picture comes as its luma or in colour; as
// addSsimSum of the colour pictures to 1e-9 of the mean.
bool addLumaSsimSum(double* sum, const unsigned char* first, std::size_t firstStride, int firstChannels,
                    const unsigned char* second, std::size_t secondStride, int secondChannels, int width, int height,
                    int firstRow, int endRow, GoOn goOn = nullptr, void* context = nullptr);

// The bytes of scratch memory that one call of addLumaSsimSum takes, whatever the width and the rows.
std::size_t lumaSsimSumScratchBytes();

// Over rows [firstRow, endRow) of two pictures `width` wide of three interleaved channels a pixel (blue, green, red),
// row y of each at its start + y * its stride: adds the exact sum of the squared differences of all their samples to
// `sum` where it is given, and makes the luma of each pixel of `first` (lumaOf) into row y of `luma` (at luma + y *
// lumaStride) where it is given, each row as it is summed. `second` is read only where `sum` is given. Calls goOn
// (where given) before each row and gives up where it returns false; false where the width is below 1 or the rows
// run backwards, or it gave up, having added nothing.
bool addSquaredErrorsAndLuma(std::int64_t* sum, unsigned char* luma, std::size_t lumaStride, const unsigned char* first,
                             std::size_t firstStride, const unsigned char* second, std::size_t secondStride, int width,
                             int firstRow, int endRow, GoOn goOn = nullptr, void* context = nullptr);
