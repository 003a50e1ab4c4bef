// Internal: the instruction-set variants of the scaler, one chosen per call; the tests, the fuzz target and the
// benchmark run each one.
#pragma once

#include <cstddef>

#include "difference.hpp"
#include "kernels.hpp"
#include "plane.hpp"
#include "scaler.hpp"

namespace variants {

enum class Isa { portable, ssse3, avx2, avx512 };

// Every variant, in order of preference from least to most.
inline constexpr Isa all[] = {Isa::portable, Isa::ssse3, Isa::avx2, Isa::avx512};

// Whether this machine (and this build) can run the variant.
bool available(Isa isa);

// The last of `count` variants, listed from least to most preferred, that this machine can run; portable if none.
Isa lastAvailable(const Isa* listed, std::size_t count);

// The variant that the public functions use: the last available one of `all`.
Isa best();

const char* name(Isa isa);

// The kernels of one variant; an unavailable variant gets the portable ones.
plane::Kernels kernelsFor(Isa isa);
kernels::LoneRowKernel loneRowFor(Isa isa);

// A single row as the public scaleRow scales it (no tables), and through the tables as the plane driver does.
void scaleRow(Isa isa, unsigned char* target, const unsigned char* source, int sourceLength, int targetLength,
              float threshold);
void scaleRowThroughTables(Isa isa, unsigned char* target, const unsigned char* source, int sourceLength,
                           int targetLength, float threshold);
// scalePlane and scaleInterleavedRows through one variant.
bool scalePlane(Isa isa, unsigned char* target, const unsigned char* source, int sourceWidth, int sourceHeight,
                int targetWidth, int targetHeight, float threshold);
bool scaleInterleavedRows(Isa isa, unsigned char* target, const unsigned char* const sources[3], int sourceWidth,
                          int sourceHeight, int targetWidth, int targetHeight, float threshold, int firstRow,
                          int endRow);

// The versions of the difference count, in order of preference from least to most.
inline constexpr Isa differenceVersions[] = {Isa::portable, Isa::avx2};

// The version the public addDifference uses: the last available one of differenceVersions.
Isa bestDifference();

// addDifference through one version; another variant, or one this machine cannot run, counts with the portable one.
bool addDifference(Isa isa, Difference& into, const unsigned char* const sources[3], int sourceWidth, int sourceHeight,
                   int targetWidth, int targetHeight, float threshold, float otherThreshold, int firstRow, int endRow);

// addSquaredErrors through one variant's kernels and its loop for the squared errors (portable, or AVX2 for the
// variants from AVX2 on); a variant this machine cannot run sums with the portable ones.
bool addSquaredErrors(Isa isa, std::int64_t* sums, const unsigned char* reference, std::size_t referenceStride,
                      const unsigned char* const sources[3], int sourceWidth, int sourceHeight, int targetWidth,
                      int targetHeight, const float* thresholds, int count, int firstRow, int endRow);

// The versions of the SSIM sums, in order of preference from least to most.
inline constexpr Isa ssimVersions[] = {Isa::portable, Isa::avx2, Isa::avx512};

// addSsimSums and addSsimSum through one version (the candidate rows through that variant's kernels); one this
// machine cannot run sums with the portable one. Every version gives the same bits.
bool addSsimSums(Isa isa, double* sums, const unsigned char* reference, std::size_t referenceStride,
                 const unsigned char* const sources[3], int sourceWidth, int sourceHeight, int targetWidth,
                 int targetHeight, const float* thresholds, int count, int firstRow, int endRow);
bool addSsimSum(Isa isa, double* sum, const unsigned char* first, std::size_t firstStride, const unsigned char* second,
                std::size_t secondStride, int width, int height, int firstRow, int endRow);
// addLumaSsimSum through one of the SSIM's versions; one this machine cannot run sums with the portable one. Every
// version gives the same bits.
bool addLumaSsimSum(Isa isa, double* sum, const unsigned char* first, std::size_t firstStride, int firstChannels,
                    const unsigned char* second, std::size_t secondStride, int secondChannels, int width, int height,
                    int firstRow, int endRow);
// addSquaredErrorsAndLuma through one of the SSIM's versions; one this machine cannot run works with the portable one.
bool addSquaredErrorsAndLuma(Isa isa, std::int64_t* sum, unsigned char* luma, std::size_t lumaStride,
                             const unsigned char* first, std::size_t firstStride, const unsigned char* second,
                             std::size_t secondStride, int width, int firstRow, int endRow);

}  // namespace variants
