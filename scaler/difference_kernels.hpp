// Internal: what the versions of the difference count share, and the row kernel of each (portable and AVX2).
#pragma once

#include <cstdint>

#include "difference.hpp"

// A target pixel reads source sample i of source row r in both enlargements; each enlargement blends it along the
// row or not, and across rows or not. With a = s[r][i], b = s[r][i + 1], c = s[r + 1][i], d = s[r + 1][i + 1] its
// channel is one of four values: a (no blend), mean(a, b) (along the row), mean(a, c) (across rows) and
// mean(mean(a, b), mean(c, d)) (both), as the scaler makes it: rows scaled along their length, then blended rows
// the mean of two scaled rows. On each axis a target sample has one of four classes by which of the two blends it,
// and the count groups the target columns of each source column, and the target rows of each source row, by class.

namespace counting {

constexpr int channels = 3;
// The classes of a target sample on one axis: bit 1 where the enlargement at the first threshold blends it, bit 0
// where the one at the other threshold does.
constexpr int classes = 4;
constexpr int neither = 0;
constexpr int otherOnly = 1;
constexpr int firstOnly = 2;
constexpr int both = 3;

// The target columns that read each source column, by class, for the whole call.
struct ColumnCounts {
    int width;                     // source columns
    std::int32_t* count[classes];  // per source column
    // For the vector versions, per source column but the last, which they count sample by sample (zero there):
    std::uint8_t* weight[classes];    // the counts as bytes, exact where fitsBytes
    std::uint8_t* eligible[classes];  // 0xFF where the count is not zero
    bool any[classes];                // whether a column before the last has target columns of the class
    bool fitsBytes;                   // whether no column before the last is read by more than 255 target columns
    int mostRead;                     // the most target columns that read one column before the last, up to 255
    bool single;                      // whether no column before the last has two target columns of one class
    void* memory;
};

// One source row of a band: its samples and the next row's in each plane, and the target rows of the band that read
// it, by class.
struct Row {
    const unsigned char* line[channels];
    const unsigned char* below[channels];  // null on the last source row, which no target row blends
    std::int64_t rows[classes];
};

// Counts how the target pixels of one source row differ into `into`.
using RowKernel = void (*)(Difference& into, const Row& row, const ColumnCounts& columns);

// Source columns [begin, end) of a row, sample by sample: for each class of target column and of target row that
// read it, the first enlargement's pixel against the other's.
void countSamples(Difference& into, const Row& row, const ColumnCounts& columns, int begin, int end);

void countRowPortable(Difference& into, const Row& row, const ColumnCounts& columns);

#if defined(__x86_64__)
// Through the AVX2 kernels where the row allows it, else sample by sample; the last column sample by sample.
void countRowAvx2(Difference& into, const Row& row, const ColumnCounts& columns);
#endif

}  // namespace counting
