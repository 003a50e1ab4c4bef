// Internal: the column geometry worked out once per call, the row kernels of each instruction set, and the kernels
// for a lone row, which need no tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stepping.hpp"

namespace kernels {

// Where each target sample of a row comes from; the same for every row of one call.
struct Columns {
    int sourceLength;
    int targetLength;
    float threshold;
    bool anyGroup;                      // whether any group is shuffled rather than done sample by sample
    const std::int32_t* index;          // source sample of each target sample
    const std::uint8_t* next;           // 1 where the sample is blended with the one after it, else 0
    int groups;                         // whole groups of 16 target samples
    const std::int32_t* loadStart;      // per group: first source sample of its loads
    const std::uint8_t* loadCount;      // per group: 16-byte loads it is shuffled from (1 or 2), or 0: sample by sample
    const std::uint8_t* firstShuffles;  // per pair of groups, 64 bytes: out of the first load, as shuffleOffset says
    const std::uint8_t* secondShuffles;  // the same out of the second load, for groups of two loads
};

// Byte offset in Columns::firstShuffles (and ::secondShuffles) of group g's shuffle of its own samples; 32 bytes on, of
// its next samples. Lanes that come from the other load hold 0x80, which a shuffle turns into 0.
inline std::size_t shuffleOffset(int g) {
    return static_cast<std::size_t>(g / 2) * 64 + static_cast<std::size_t>(g % 2) * 16;
}

// Target samples [begin, end) of one row, one at a time.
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

// Resamples one source row into targetLength samples.
using RowKernel = void (*)(unsigned char* target, const unsigned char* source, const Columns& columns);
// target[x] = floor mean of a[x] and b[x] for x < length.
using BlendKernel = void (*)(unsigned char* target, const unsigned char* a, const unsigned char* b, std::size_t length);

void scaleRowPortable(unsigned char* target, const unsigned char* source, const Columns& columns);
void blendRowsPortable(unsigned char* target, const unsigned char* a, const unsigned char* b, std::size_t length);

// One row without column tables, for a caller that scales a single row: equal to scaleRowReference byte for byte.
using LoneRowKernel = void (*)(unsigned char* target, const unsigned char* source, int sourceLength, int targetLength,
                               float threshold);

void scaleLoneRowPortable(unsigned char* target, const unsigned char* source, int sourceLength, int targetLength,
                          float threshold);

#if defined(__x86_64__)
void scaleLoneRowAvx2(unsigned char* target, const unsigned char* source, int sourceLength, int targetLength,
                      float threshold);
void scaleRowSsse3(unsigned char* target, const unsigned char* source, const Columns& columns);
void blendRowsSse2(unsigned char* target, const unsigned char* a, const unsigned char* b, std::size_t length);
void scaleRowAvx2(unsigned char* target, const unsigned char* source, const Columns& columns);
void blendRowsAvx2(unsigned char* target, const unsigned char* a, const unsigned char* b, std::size_t length);
#endif

}  // namespace kernels
