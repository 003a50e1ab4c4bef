// Internal: what the versions of the enlargement share (the taps of each axis, the rounding across rows) and the row
// kernels of each version (portable and AVX2), which give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resize.hpp"

namespace resizing {

constexpr int channels = 3;
// The library's fixed point: coefficients scaled by 2^11, the sums across rows by 2^22.
constexpr int coefficientBits = 11;
constexpr int sumBits = 2 * coefficientBits;
// The bilinear sums across rows: each row's sum brought to 16 bits, the high halves of its products with the
// coefficients added and rounded by the last shift.
constexpr int bilinearRowShift = 4;
constexpr int bilinearProductShift = 16;
constexpr int bilinearRoundShift = 2;
// The taps of an axis for each interpolation: bilinear, bicubic, and Lanczos, the most.
constexpr int bilinearTaps = 2;
constexpr int cubicTaps = 4;
constexpr int mostTaps = 8;
// The samples the library's bicubic loop across rows rounds at a time in single precision (its 128-bit vectors of
// 16-bit lanes); it rounds those of a row past the last whole vector in integers.
constexpr int libraryVector = 8;
// Replicated samples before and after each source row as the pass along it reads it: the taps that fall outside the
// row read its first or last sample, and the vector versions read whole blocks beyond the last tap.
constexpr int rowPadding = 8;
constexpr int rowTail = 32;
// The target samples of a row are made in blocks of this many, the last one beyond the target's width.
constexpr int block = 32;

// The taps of each target sample of one axis: the source index of its first tap (before clamping to the source) and
// its `taps` coefficients.
struct Taps {
    int taps;
    std::int32_t* first;    // per target sample
    std::int16_t* weights;  // `taps` per target sample
};

// The taps of an interpolation along one axis: 2, 4 or 8.
int tapsOf(Interpolation interpolation);

// The taps of target samples [begin, end) of an axis from sourceLength to targetLength samples, as the library makes
// them, written from the start of `into`; along rows the bilinear taps are kept within the row as the library keeps
// them.
void fillTaps(Taps& into, Interpolation interpolation, int sourceLength, int targetLength, bool alongRows, int begin,
              int end);

// The kernels of one version.
struct Kernels {
    // The bytes of the version's own column tables, and their making from the taps of the columns (widened to a
    // whole number of blocks, the samples beyond the target weighing nothing).
    std::size_t (*tableBytes)(int targetWidth, int taps);
    void (*makeTable)(void* table, const Taps& columns, int targetWidth);
    // A source row (padded: rowPadding replicated samples before it, rowTail after it) along its length: into[x] for
    // x below targetWidth rounded up to a block, the sum of each tap's coefficient times its sample.
    void (*alongRow)(std::int32_t* into, const unsigned char* padded, const Taps& columns, const void* table,
                     int targetWidth);
    // One target row of one plane across `taps` rows of sums, rounded as the library rounds the interpolation (for
    // bicubic as its vector loop does, in single precision): into[x] for x below width rounded up to a block.
    void (*acrossRows)(unsigned char* into, const std::int32_t* const* rows, const std::int16_t* weights,
                       Interpolation interpolation, int width);
    // target[3x + c] = planes[c][x] for x < length.
    void (*interleave)(unsigned char* target, const unsigned char* const planes[3], std::size_t length);
};

Kernels portableKernels();
#if defined(__x86_64__)
Kernels avx2Kernels();
#endif

// The sum across rows in 32-bit integers, as the library's sums wrap, rounded by its shift and kept within a byte.
inline unsigned char roundedSum(const std::int32_t* const* rows, const std::int16_t* weights, int taps, int x) {
    std::uint32_t sum = 0;
    for (int k = 0; k < taps; ++k)
        sum +=
            static_cast<std::uint32_t>(static_cast<std::int32_t>(weights[k])) * static_cast<std::uint32_t>(rows[k][x]);
    const std::int32_t value = (static_cast<std::int32_t>(sum) + (1 << (sumBits - 1))) >> sumBits;
    return static_cast<unsigned char>(value < 0 ? 0 : value > 255 ? 255 : value);
}

}  // namespace resizing
