// The AVX2 version of the difference count: 32 source columns at a time, a kernel for each set of pairs.
#include <algorithm>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "difference_kernels.hpp"

#if defined(__x86_64__)

namespace counting {

namespace {

// The vector version counts a row only where one threshold blends wherever the other does, on both axes, with the
// first of the two the one that blends more (the driver exchanges them where needed): every class is then neither,
// firstOnly or both. With the values a, along = mean(a, b), across = mean(a, c) and both = mean(along, mean(c, d)),
// a row's pixels are
//   rows[neither] * (a, along) over the columns of class firstOnly
//   + rows[both] * (across, both) over the columns of class firstOnly
//   + rows[firstOnly] * ((a, across) over the columns of class neither + (a, both) over those of class firstOnly
//                        + (along, both) over those of class both),
// each term the target columns of its class, summed over the source columns where the pair differs in any channel.
// The pairs a row compares, as bits of a set:
constexpr unsigned plainAlong = 1;
constexpr unsigned acrossBoth = 2;
constexpr unsigned plainAcross = 4;
constexpr unsigned plainBoth = 8;
constexpr unsigned alongBoth = 16;
constexpr unsigned pairSets = 32;

unsigned pairsOf(const Row& row, const ColumnCounts& columns) {
    const bool* const any = columns.any;
    unsigned pairs = 0;
    if (row.rows[neither] > 0 && any[firstOnly]) pairs |= plainAlong;
    if (row.rows[both] > 0 && any[firstOnly]) pairs |= acrossBoth;
    if (row.rows[firstOnly] > 0) {
        if (any[neither]) pairs |= plainAcross;
        if (any[firstOnly]) pairs |= plainBoth;
        if (any[both]) pairs |= alongBoth;
    }
    return pairs;
}

// The lanes of the vector version: source columns counted at a time.
constexpr int lanes = 32;

// Whether the vector version can count the row: no class otherOnly, no column before the last read by more target
// columns than a byte holds, and at least one whole block before the last column.
bool vectorsCount(const Row& row, const ColumnCounts& columns) {
    return columns.fitsBytes && !columns.any[otherOnly] && row.rows[otherOnly] == 0 && columns.width - 1 >= lanes;
}

// The pixels of a row from the three sums of its terms.
std::int64_t rowPixels(const Row& row, const std::int64_t sums[3]) {
    return row.rows[neither] * sums[0] + row.rows[both] * sums[1] + row.rows[firstOnly] * sums[2];
}

// Counts a row through the vector version's kernel for one set of pairs.
using PairsKernel = void (*)(Difference& into, const Row& row, const ColumnCounts& columns);

// The vector version counts whole blocks of source columns before the last; a partial block left before the last
// column is counted as the block that ends there, with its lanes already counted weighing nothing. The samples are
// complemented as they are loaded: the mean rounded up of two complements, which one instruction gives, is the
// complement of the mean rounded down, and complements differ by as much as the samples do.

#define AVX2_TARGET __attribute__((target("avx2")))

AVX2_TARGET inline __m256i load256(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

AVX2_TARGET inline __m256i complement256(const unsigned char* p) {
    return _mm256_xor_si256(load256(p), _mm256_set1_epi8(-1));
}

AVX2_TARGET inline __m256i absoluteDifference(__m256i a, __m256i b) {
    return _mm256_sub_epi8(_mm256_max_epu8(a, b), _mm256_min_epu8(a, b));
}

// |a - b| for samples at most 128 apart, from the wrapped difference: its magnitude as a signed byte, where -128 stays
// 0x80, which is 128 unsigned. A value and its mean with any other are at most 128 apart, and so are across and both
// (their difference lies in [-127, 128]).
AVX2_TARGET inline __m256i nearDifference(__m256i a, __m256i b) { return _mm256_abs_epi8(_mm256_sub_epi8(a, b)); }

// The difference of channel c of a pair, gathered with those of the channels before it: their largest.
AVX2_TARGET inline __m256i gather(int c, __m256i gathered, __m256i difference) {
    return c == 0 ? difference : _mm256_max_epu8(gathered, difference);
}

// `weights` where `difference` is not zero; weights of 0 or 1 are that by their minimum with it.
template <bool Single>
AVX2_TARGET inline __m256i where(__m256i difference, __m256i weights) {
    if (Single) return _mm256_min_epu8(difference, weights);
    return _mm256_andnot_si256(_mm256_cmpeq_epi8(difference, _mm256_setzero_si256()), weights);
}

template <bool Partial>
AVX2_TARGET inline __m256i tableAt(const std::uint8_t* table, int i, __m256i keep) {
    const __m256i v = load256(table + i);
    return Partial ? _mm256_and_si256(v, keep) : v;
}

// The three sums of a row in lanes of 64 bits, what is added to them as bytes until those could overflow, and the
// largest difference in lanes of bytes.
struct Tally256 {
    __m256i sums[3];
    __m256i bytes[3];
    __m256i largest;
};

// Adds the sums held as bytes to those of 64 bits.
AVX2_TARGET inline void addBytes(Tally256& tally) {
    for (int s = 0; s < 3; ++s) {
        tally.sums[s] = _mm256_add_epi64(tally.sums[s], _mm256_sad_epu8(tally.bytes[s], _mm256_setzero_si256()));
        tally.bytes[s] = _mm256_setzero_si256();
    }
}

// The 32 source columns from i; in a partial block, lanes where `keep` is zero weigh nothing.
template <unsigned Pairs, bool Partial, bool Single>
AVX2_TARGET inline void countBlock256(Tally256& tally, const Row& row, const ColumnCounts& columns, int i,
                                      __m256i keep) {
    constexpr bool needBoth = (Pairs & (acrossBoth | plainBoth | alongBoth)) != 0;
    constexpr bool needAlong = (Pairs & (plainAlong | alongBoth)) != 0 || needBoth;
    constexpr bool needBelow = (Pairs & (acrossBoth | plainAcross)) != 0 || needBoth;
    const __m256i zero = _mm256_setzero_si256();
    __m256i dPlainAlong = zero, dAcrossBoth = zero, dPlainAcross = zero, dPlainBoth = zero, dAlongBoth = zero;
    for (int c = 0; c < channels; ++c) {
        const __m256i a = complement256(row.line[c] + i);
        __m256i along = a, across = a, bothWays = a;
        if constexpr (needAlong) along = _mm256_avg_epu8(a, complement256(row.line[c] + i + 1));
        if constexpr (needBelow) {
            const __m256i below = complement256(row.below[c] + i);
            across = _mm256_avg_epu8(a, below);
            if constexpr (needBoth)
                bothWays = _mm256_avg_epu8(along, _mm256_avg_epu8(below, complement256(row.below[c] + i + 1)));
        }
        if constexpr ((Pairs & plainAlong) != 0) dPlainAlong = gather(c, dPlainAlong, nearDifference(a, along));
        if constexpr ((Pairs & acrossBoth) != 0) dAcrossBoth = gather(c, dAcrossBoth, nearDifference(across, bothWays));
        if constexpr ((Pairs & plainAcross) != 0) dPlainAcross = gather(c, dPlainAcross, nearDifference(a, across));
        if constexpr ((Pairs & plainBoth) != 0) dPlainBoth = gather(c, dPlainBoth, absoluteDifference(a, bothWays));
        if constexpr ((Pairs & alongBoth) != 0) dAlongBoth = gather(c, dAlongBoth, nearDifference(along, bothWays));
    }
    // The largest difference of the pairs over the columns of each class, where the class has target columns.
    __m256i largest = tally.largest;
    __m256i split = zero;
    if constexpr ((Pairs & (plainAlong | acrossBoth | plainBoth)) != 0) {
        const __m256i weight = tableAt<Partial>(columns.weight[firstOnly], i, keep);
        __m256i ofClass = zero;
        if constexpr ((Pairs & plainAlong) != 0) {
            tally.bytes[0] = _mm256_add_epi8(tally.bytes[0], where<Single>(dPlainAlong, weight));
            ofClass = dPlainAlong;
        }
        if constexpr ((Pairs & acrossBoth) != 0) {
            tally.bytes[1] = _mm256_add_epi8(tally.bytes[1], where<Single>(dAcrossBoth, weight));
            ofClass = _mm256_max_epu8(ofClass, dAcrossBoth);
        }
        if constexpr ((Pairs & plainBoth) != 0) {
            split = where<Single>(dPlainBoth, weight);
            ofClass = _mm256_max_epu8(ofClass, dPlainBoth);
        }
        largest =
            _mm256_max_epu8(largest, _mm256_and_si256(ofClass, tableAt<Partial>(columns.eligible[firstOnly], i, keep)));
    }
    // The three terms of rows[firstOnly] are added as bytes first: together they weigh at most a column's count.
    if constexpr ((Pairs & plainAcross) != 0) {
        split = _mm256_add_epi8(split, where<Single>(dPlainAcross, tableAt<Partial>(columns.weight[neither], i, keep)));
        largest = _mm256_max_epu8(largest,
                                  _mm256_and_si256(dPlainAcross, tableAt<Partial>(columns.eligible[neither], i, keep)));
    }
    if constexpr ((Pairs & alongBoth) != 0) {
        split = _mm256_add_epi8(split, where<Single>(dAlongBoth, tableAt<Partial>(columns.weight[both], i, keep)));
        largest =
            _mm256_max_epu8(largest, _mm256_and_si256(dAlongBoth, tableAt<Partial>(columns.eligible[both], i, keep)));
    }
    if constexpr ((Pairs & (plainAcross | plainBoth | alongBoth)) != 0)
        tally.bytes[2] = _mm256_add_epi8(tally.bytes[2], split);
    tally.largest = largest;
}

// 32 bytes 0 then 32 bytes 0xFF: the 32 bytes from 32 - n are 0 in lanes below n and 0xFF from there.
alignas(64) constexpr unsigned char keepFrom[64] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

template <unsigned Pairs, bool Single>
AVX2_TARGET void countPairsAvx2(Difference& into, const Row& row, const ColumnCounts& columns) {
    const int counted = columns.width - 1;
    Tally256 tally;
    for (int s = 0; s < 3; ++s) tally.sums[s] = tally.bytes[s] = _mm256_setzero_si256();
    tally.largest = _mm256_setzero_si256();
    // A block adds at most mostRead to a byte of each sum.
    const int blocksInBytes = 255 / std::max(1, columns.mostRead);
    const int blocks = counted / lanes;
    const __m256i all = _mm256_set1_epi8(-1);
    for (int b = 0, inBytes = 0; b < blocks; ++b) {
        countBlock256<Pairs, false, Single>(tally, row, columns, b * lanes, all);
        if (++inBytes == blocksInBytes) {
            addBytes(tally);
            inBytes = 0;
        }
    }
    addBytes(tally);
    if (counted % lanes != 0) {
        const int start = counted - lanes;
        const int done = blocks * lanes - start;
        countBlock256<Pairs, true, Single>(tally, row, columns, start, load256(keepFrom + lanes - done));
        addBytes(tally);
    }
    std::int64_t sums[3];
    for (int s = 0; s < 3; ++s) {
        alignas(32) std::int64_t lanes64[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes64), tally.sums[s]);
        sums[s] = lanes64[0] + lanes64[1] + lanes64[2] + lanes64[3];
    }
    alignas(32) unsigned char largest[lanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(largest), tally.largest);
    into.pixels += rowPixels(row, sums);
    into.largest = std::max<int>(into.largest, *std::max_element(largest, largest + lanes));
}

// The kernels of every set of pairs, indexed by the set.
constexpr PairsKernel avx2Kernels[pairSets] = {
    countPairsAvx2<0, false>,  countPairsAvx2<1, false>,  countPairsAvx2<2, false>,  countPairsAvx2<3, false>,
    countPairsAvx2<4, false>,  countPairsAvx2<5, false>,  countPairsAvx2<6, false>,  countPairsAvx2<7, false>,
    countPairsAvx2<8, false>,  countPairsAvx2<9, false>,  countPairsAvx2<10, false>, countPairsAvx2<11, false>,
    countPairsAvx2<12, false>, countPairsAvx2<13, false>, countPairsAvx2<14, false>, countPairsAvx2<15, false>,
    countPairsAvx2<16, false>, countPairsAvx2<17, false>, countPairsAvx2<18, false>, countPairsAvx2<19, false>,
    countPairsAvx2<20, false>, countPairsAvx2<21, false>, countPairsAvx2<22, false>, countPairsAvx2<23, false>,
    countPairsAvx2<24, false>, countPairsAvx2<25, false>, countPairsAvx2<26, false>, countPairsAvx2<27, false>,
    countPairsAvx2<28, false>, countPairsAvx2<29, false>, countPairsAvx2<30, false>, countPairsAvx2<31, false>};

// The same for rows whose columns have at most one target column of each class.
constexpr PairsKernel avx2SingleKernels[pairSets] = {
    countPairsAvx2<0, true>,  countPairsAvx2<1, true>,  countPairsAvx2<2, true>,  countPairsAvx2<3, true>,
    countPairsAvx2<4, true>,  countPairsAvx2<5, true>,  countPairsAvx2<6, true>,  countPairsAvx2<7, true>,
    countPairsAvx2<8, true>,  countPairsAvx2<9, true>,  countPairsAvx2<10, true>, countPairsAvx2<11, true>,
    countPairsAvx2<12, true>, countPairsAvx2<13, true>, countPairsAvx2<14, true>, countPairsAvx2<15, true>,
    countPairsAvx2<16, true>, countPairsAvx2<17, true>, countPairsAvx2<18, true>, countPairsAvx2<19, true>,
    countPairsAvx2<20, true>, countPairsAvx2<21, true>, countPairsAvx2<22, true>, countPairsAvx2<23, true>,
    countPairsAvx2<24, true>, countPairsAvx2<25, true>, countPairsAvx2<26, true>, countPairsAvx2<27, true>,
    countPairsAvx2<28, true>, countPairsAvx2<29, true>, countPairsAvx2<30, true>, countPairsAvx2<31, true>};

}  // namespace

// A row through the kernels (those for columns of single target columns of a class where they all are), or sample by
// sample where they cannot count it; the last column sample by sample.
void countRowAvx2(Difference& into, const Row& row, const ColumnCounts& columns) {
    if (!vectorsCount(row, columns)) {
        countSamples(into, row, columns, 0, columns.width);
        return;
    }
    const unsigned pairs = pairsOf(row, columns);
    if (pairs != 0) (columns.single ? avx2SingleKernels : avx2Kernels)[pairs](into, row, columns);
    countSamples(into, row, columns, columns.width - 1, columns.width);
}

}  // namespace counting

#undef AVX2_TARGET
#endif
