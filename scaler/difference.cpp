#include "difference.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "stepping.hpp"
#include "variants.hpp"

// A target pixel reads source sample i of source row r in both enlargements; each enlargement blends it along the
// row or not, and across rows or not. With a = s[r][i], b = s[r][i + 1], c = s[r + 1][i], d = s[r + 1][i + 1] its
// channel is one of four values: a (no blend), mean(a, b) (along the row), mean(a, c) (across rows) and
// mean(mean(a, b), mean(c, d)) (both), as the scaler makes it: rows scaled along their length, then blended rows
// the mean of two scaled rows. On each axis a target sample has one of four classes by which of the two blends it,
// and the count groups the target columns of each source column, and the target rows of each source row, by class.

namespace {

constexpr int channels = 3;
// The classes of a target sample on one axis: bit 1 where the enlargement at the first threshold blends it, bit 0
// where the one at the other threshold does.
constexpr int classes = 4;
constexpr int neither = 0;
constexpr int otherOnly = 1;
constexpr int firstOnly = 2;
constexpr int both = 3;

bool firstBlends(int c) { return (c & firstOnly) != 0; }
bool otherBlends(int c) { return (c & otherOnly) != 0; }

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

void freeColumns(ColumnCounts& columns) { std::free(columns.memory); }

bool makeColumns(ColumnCounts& columns, int sourceWidth, int targetWidth, float threshold, float otherThreshold) {
    const std::size_t width = static_cast<std::size_t>(sourceWidth);
    const std::size_t countBytes = classes * width * sizeof(std::int32_t);
    const std::size_t byteTables = 2 * classes * width;
    unsigned char* const memory =
        static_cast<unsigned char*>(std::calloc(countBytes + byteTables + static_cast<std::size_t>(targetWidth), 1));
    if (memory == nullptr) return false;
    columns = ColumnCounts{};
    columns.width = sourceWidth;
    columns.memory = memory;
    for (int c = 0; c < classes; ++c) {
        columns.count[c] = reinterpret_cast<std::int32_t*>(memory) + static_cast<std::size_t>(c) * width;
        columns.weight[c] = memory + countBytes + static_cast<std::size_t>(c) * width;
        columns.eligible[c] = memory + countBytes + static_cast<std::size_t>(classes + c) * width;
    }
    unsigned char* const blendsFirst = memory + countBytes + byteTables;
    stepping::walk(sourceWidth, targetWidth, threshold, 0, targetWidth,
                   [&](int k, stepping::Sample sample) { blendsFirst[k] = sample.blend ? 1 : 0; });
    stepping::walk(sourceWidth, targetWidth, otherThreshold, 0, targetWidth, [&](int k, stepping::Sample sample) {
        columns.count[2 * blendsFirst[k] + (sample.blend ? 1 : 0)][sample.index] += 1;
    });
    return true;
}

// The byte tables of the vector versions, from the counts.
void fillByteTables(ColumnCounts& columns) {
    std::int64_t most = 0;
    columns.single = true;
    for (int i = 0; i + 1 < columns.width; ++i) {
        std::int64_t total = 0;
        for (int c = 0; c < classes; ++c) {
            const std::int32_t count = columns.count[c][i];
            total += count;
            columns.any[c] = columns.any[c] || count > 0;
            columns.single = columns.single && count <= 1;
            columns.weight[c][i] = static_cast<std::uint8_t>(count);
            columns.eligible[c][i] = count > 0 ? 0xFF : 0;
        }
        most = std::max(most, total);
    }
    columns.fitsBytes = most <= 255;
    columns.mostRead = static_cast<int>(std::min<std::int64_t>(most, 255));
}

// The target rows of a band that read each source row, by class.
struct RowCounts {
    int first;           // the first source row the band reads
    int count;           // source rows from the first to the last the band reads
    std::int32_t* rows;  // `classes` counts per source row
};

bool makeRows(RowCounts& rows, int sourceHeight, int targetHeight, float threshold, float otherThreshold, int firstRow,
              int endRow) {
    unsigned char* const blendsFirst =
        static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(endRow - firstRow)));
    if (blendsFirst == nullptr) return false;
    int first = 0;
    int last = 0;
    stepping::walk(sourceHeight, targetHeight, threshold, firstRow, endRow, [&](int k, stepping::Sample sample) {
        blendsFirst[k - firstRow] = sample.blend ? 1 : 0;
        if (k == firstRow) first = sample.index;
        last = sample.index;
    });
    rows.first = first;
    rows.count = last - first + 1;
    rows.rows =
        static_cast<std::int32_t*>(std::calloc(static_cast<std::size_t>(rows.count) * classes, sizeof(std::int32_t)));
    if (rows.rows != nullptr) {
        stepping::walk(sourceHeight, targetHeight, otherThreshold, firstRow, endRow,
                       [&](int k, stepping::Sample sample) {
                           const int c = 2 * blendsFirst[k - firstRow] + (sample.blend ? 1 : 0);
                           rows.rows[static_cast<std::size_t>(sample.index - first) * classes + c] += 1;
                       });
    }
    std::free(blendsFirst);
    return rows.rows != nullptr;
}

// One source row of a band: its samples and the next row's in each plane, and the target rows of the band that read
// it, by class.
struct Row {
    const unsigned char* line[channels];
    const unsigned char* below[channels];  // null on the last source row, which no target row blends
    std::int64_t rows[classes];
};

// Counts how the target pixels of one source row differ into `into`.
using RowKernel = void (*)(Difference& into, const Row& row, const ColumnCounts& columns);

// One channel of a target pixel that reads sample i of `line`, blended along the row and across rows as asked.
unsigned char pixelValue(const unsigned char* line, const unsigned char* below, int i, bool alongRow, bool acrossRows) {
    const auto scaled = [&](const unsigned char* samples) {
        return alongRow ? stepping::mean(samples[i], samples[i + 1]) : samples[i];
    };
    return acrossRows ? stepping::mean(scaled(line), scaled(below)) : scaled(line);
}

// Source columns [begin, end) of a row, sample by sample: for each class of target column and of target row that
// read it, the first enlargement's pixel against the other's.
void countSamples(Difference& into, const Row& row, const ColumnCounts& columns, int begin, int end) {
    std::int64_t pixels = 0;
    int largest = into.largest;
    for (int i = begin; i < end; ++i) {
        for (int cc = 0; cc < classes; ++cc) {
            const std::int64_t columnCount = columns.count[cc][i];
            if (columnCount == 0) continue;
            for (int rc = 0; rc < classes; ++rc) {
                const std::int64_t rowCount = row.rows[rc];
                if (rowCount == 0) continue;
                if (firstBlends(rc) == otherBlends(rc) && firstBlends(cc) == otherBlends(cc)) continue;
                bool differs = false;
                for (int c = 0; c < channels; ++c) {
                    const int first = pixelValue(row.line[c], row.below[c], i, firstBlends(cc), firstBlends(rc));
                    const int other = pixelValue(row.line[c], row.below[c], i, otherBlends(cc), otherBlends(rc));
                    const int d = first > other ? first - other : other - first;
                    largest = std::max(largest, d);
                    differs = differs || d != 0;
                }
                if (differs) pixels += rowCount * columnCount;
            }
        }
    }
    into.pixels += pixels;
    into.largest = largest;
}

void countRowPortable(Difference& into, const Row& row, const ColumnCounts& columns) {
    countSamples(into, row, columns, 0, columns.width);
}

#if defined(__x86_64__)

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

// Whether a vector version of `lanes` lanes can count the row: no class otherOnly, no column before the last read by
// more target columns than a byte holds, and at least one whole block before the last column.
bool vectorsCount(const Row& row, const ColumnCounts& columns, int lanes) {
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
    constexpr int lanes = 32;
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
template <template <unsigned> class Of, std::size_t... Sets>
constexpr std::array<PairsKernel, sizeof...(Sets)> kernelsOf(std::index_sequence<Sets...>) {
    return {{Of<Sets>::kernel...}};
}

template <unsigned Pairs>
struct Avx2Of {
    static constexpr PairsKernel kernel = countPairsAvx2<Pairs, false>;
};
template <unsigned Pairs>
struct Avx2SingleOf {
    static constexpr PairsKernel kernel = countPairsAvx2<Pairs, true>;
};

constexpr std::array<PairsKernel, pairSets> avx2Kernels = kernelsOf<Avx2Of>(std::make_index_sequence<pairSets>{});
constexpr std::array<PairsKernel, pairSets> avx2SingleKernels =
    kernelsOf<Avx2SingleOf>(std::make_index_sequence<pairSets>{});

// A row through the kernels of a vector version of `Lanes` lanes (those for columns of single target columns of
// a class where they all are), or sample by sample where they cannot count it; the last column sample by sample.
template <int Lanes>
void countRowWith(const std::array<PairsKernel, pairSets>& kernels,
                  const std::array<PairsKernel, pairSets>& singleKernels, Difference& into, const Row& row,
                  const ColumnCounts& columns) {
    if (!vectorsCount(row, columns, Lanes)) {
        countSamples(into, row, columns, 0, columns.width);
        return;
    }
    const unsigned pairs = pairsOf(row, columns);
    if (pairs != 0) (columns.single ? singleKernels : kernels)[pairs](into, row, columns);
    countSamples(into, row, columns, columns.width - 1, columns.width);
}

void countRowAvx2(Difference& into, const Row& row, const ColumnCounts& columns) {
    countRowWith<32>(avx2Kernels, avx2SingleKernels, into, row, columns);
}

#endif

RowKernel rowKernelFor(variants::Isa isa) {
#if defined(__x86_64__)
    if (isa == variants::Isa::avx2 && variants::available(isa)) return countRowAvx2;
#else
    (void)isa;
#endif
    return countRowPortable;
}

// Whether any target sample of a class is counted in `counts`, `stride` apart.
bool anyCounted(const std::int32_t* counts, int length, std::size_t stride) {
    for (int j = 0; j < length; ++j) {
        if (counts[static_cast<std::size_t>(j) * stride] > 0) return true;
    }
    return false;
}

// Exchanges the roles of the two thresholds in the classes of both axes.
void exchangeThresholds(ColumnCounts& columns, RowCounts& rows) {
    std::swap(columns.count[otherOnly], columns.count[firstOnly]);
    for (int j = 0; j < rows.count; ++j) {
        std::int32_t* const row = rows.rows + static_cast<std::size_t>(j) * classes;
        std::swap(row[otherOnly], row[firstOnly]);
    }
}

bool addDifferenceWith(RowKernel countRow, Difference& into, const unsigned char* const sources[3], int sourceWidth,
                       int sourceHeight, int targetWidth, int targetHeight, float threshold, float otherThreshold,
                       int firstRow, int endRow) {
    if (sourceWidth < 1 || sourceHeight < 1 || targetWidth < 1 || targetHeight < 1) return false;
    if (firstRow < 0 || endRow < firstRow || endRow > targetHeight) return false;
    if (firstRow == endRow) return true;
    ColumnCounts columns;
    if (!makeColumns(columns, sourceWidth, targetWidth, threshold, otherThreshold)) return false;
    RowCounts rows;
    if (!makeRows(rows, sourceHeight, targetHeight, threshold, otherThreshold, firstRow, endRow)) {
        freeColumns(columns);
        return false;
    }
    // Both blend levels rise with the threshold, so one threshold blends wherever the other does, on both axes; the
    // count is the same with the two exchanged, and the first is made the one that blends more.
    if (anyCounted(columns.count[otherOnly], sourceWidth, 1) || anyCounted(rows.rows + otherOnly, rows.count, classes))
        exchangeThresholds(columns, rows);
    fillByteTables(columns);
    const std::size_t width = static_cast<std::size_t>(sourceWidth);
    Difference band;
    for (int j = 0; j < rows.count; ++j) {
        const int r = rows.first + j;
        Row row;
        bool read = false;
        for (int c = 0; c < classes; ++c) {
            row.rows[c] = rows.rows[static_cast<std::size_t>(j) * classes + c];
            read = read || row.rows[c] > 0;
        }
        if (!read) continue;
        for (int c = 0; c < channels; ++c) {
            row.line[c] = sources[c] + static_cast<std::size_t>(r) * width;
            row.below[c] = r + 1 < sourceHeight ? row.line[c] + width : nullptr;
        }
        countRow(band, row, columns);
    }
    std::free(rows.rows);
    freeColumns(columns);
    into.pixels += band.pixels;
    into.largest = std::max(into.largest, band.largest);
    return true;
}

}  // namespace

namespace variants {

Isa bestDifference() {
    static const Isa chosen = [] {
        Isa found = Isa::portable;
        for (const Isa isa : differenceVersions) {
            if (available(isa)) found = isa;
        }
        return found;
    }();
    return chosen;
}

bool addDifference(Isa isa, Difference& into, const unsigned char* const sources[3], int sourceWidth, int sourceHeight,
                   int targetWidth, int targetHeight, float threshold, float otherThreshold, int firstRow, int endRow) {
    return addDifferenceWith(rowKernelFor(isa), into, sources, sourceWidth, sourceHeight, targetWidth, targetHeight,
                             threshold, otherThreshold, firstRow, endRow);
}

}  // namespace variants

bool addDifference(Difference& into, const unsigned char* const sources[3], int sourceWidth, int sourceHeight,
                   int targetWidth, int targetHeight, float threshold, float otherThreshold, int firstRow, int endRow) {
    return variants::addDifference(variants::bestDifference(), into, sources, sourceWidth, sourceHeight, targetWidth,
                                   targetHeight, threshold, otherThreshold, firstRow, endRow);
}
