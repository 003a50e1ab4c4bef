// Internal: the row kernels of each instruction set. Every kernel has a portable version, kept beside its SIMD
// twins; the tests run the same cases through each and require identical bytes.
#pragma once

#include <cstddef>

#include "columns.hpp"
#include "stepping.hpp"

namespace kernels {

using columns::Columns;
using columns::shuffleOffset;

// Target samples [begin, end) of one row, one at a time, from the tables.
inline void scaleSamples(unsigned char* target, const unsigned char* source, const Columns& columns, int begin,
                         int end) {
    // Held in locals: the stores to target could otherwise alias the tables' fields.
    const std::int32_t* const index = columns.index;
    const std::uint8_t* const next = columns.next;
    for (int k = begin; k < end; ++k) {
        const int i = index[k];
        target[k] = stepping::mean(source[i], source[i + next[k]]);
    }
}

// Resamples one source row into columns.targetLength samples through the tables.
using RowKernel = void (*)(unsigned char* target, const unsigned char* source, const Columns& columns);
// One row without tables, for a caller that scales a single row.
using LoneRowKernel = void (*)(unsigned char* target, const unsigned char* source, int sourceLength, int targetLength,
                               float threshold);
// target[x] = floor mean of a[x] and b[x] for x < length.
using BlendKernel = void (*)(unsigned char* target, const unsigned char* a, const unsigned char* b, std::size_t length);
// target[3x + c] = planes[c][x] for x < length and c = 0, 1, 2.
using InterleaveKernel = void (*)(unsigned char* target, const unsigned char* const planes[3], std::size_t length);

void scaleRowPortable(unsigned char* target, const unsigned char* source, const Columns& columns);
// Steps the row sample by sample: the straightforward loop.
void scaleLoneRowPortable(unsigned char* target, const unsigned char* source, int sourceLength, int targetLength,
                          float threshold);
void blendRowsPortable(unsigned char* target, const unsigned char* a, const unsigned char* b, std::size_t length);
void interleavePortable(unsigned char* target, const unsigned char* const planes[3], std::size_t length);

#if defined(__x86_64__)
void scaleRowSsse3(unsigned char* target, const unsigned char* source, const Columns& columns);
void blendRowsSse2(unsigned char* target, const unsigned char* a, const unsigned char* b, std::size_t length);
void interleaveSsse3(unsigned char* target, const unsigned char* const planes[3], std::size_t length);
void scaleRowAvx2(unsigned char* target, const unsigned char* source, const Columns& columns);
void scaleLoneRowAvx2(unsigned char* target, const unsigned char* source, int sourceLength, int targetLength,
                      float threshold);
void blendRowsAvx2(unsigned char* target, const unsigned char* a, const unsigned char* b, std::size_t length);
void interleaveAvx2(unsigned char* target, const unsigned char* const planes[3], std::size_t length);
// AVX-512 with byte permutes (VBMI).
void scaleRowAvx512(unsigned char* target, const unsigned char* source, const Columns& columns);
void blendRowsAvx512(unsigned char* target, const unsigned char* a, const unsigned char* b, std::size_t length);
void interleaveAvx512(unsigned char* target, const unsigned char* const planes[3], std::size_t length);
#endif

}  // namespace kernels
