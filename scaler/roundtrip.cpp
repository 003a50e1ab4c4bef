// The squared errors of the enlargements at many thresholds against a reference, summed in one pass.
#include "roundtrip.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "columns.hpp"
#include "stepping.hpp"
#include "variants.hpp"

// A target pixel reads source sample i of source row r at every threshold. With a = s[r][i], b = s[r][i + 1],
// c = s[r + 1][i] and d = s[r + 1][i + 1], each of its channels is one of four values, by which blends it takes:
// a (none), mean(a, b) (along the row), mean(a, c) (across rows) and mean(mean(a, b), mean(c, d)) (both), as the
// scaler makes them: rows scaled along their length first, then the mean of two scaled rows. Per target row these
// are four rows in target order: source row r scaled with no blend and with every blend the stepping allows, the
// same of row r + 1, and their means. The thresholds are ranked by blend level: a column (row) blended at one
// threshold is blended at every threshold of lower level, so the column (row) is blended at exactly the first B of
// them in rank, and B, counted here by walking the axis once per threshold, is all that the sums need of it.

namespace {

constexpr int channels = 3;
// The four values of a target pixel: bit 0 set where it is blended along the row, bit 1 where across rows.
constexpr int classes = 4;
constexpr int alongRow = 1;
constexpr int acrossRows = 2;
// A row's two states at a threshold: not blended across rows, blended.
constexpr int rowStates = 2;
// The candidate rows of a source row, for each channel.
constexpr int candidateRows = 6;
// Columns whose changes an int holds: each pixel's squared errors are below 3 * 255^2.
constexpr std::size_t chunk = 8192;
// Thresholds whose blend levels are the axis's length (nothing blends) and 0 (every sample that can blends).
constexpr float noBlend = 1.0f;
constexpr float everyBlend = 0.0f;

// Per target sample of an axis, over [begin, end): the source sample it reads and how many thresholds blend it.
struct Axis {
    int* index;
    std::uint16_t* blended;
};

void walkAxis(Axis axis, int sourceLength, int targetLength, const float* thresholds, int count, int begin, int end) {
    std::fill(axis.blended, axis.blended + (end - begin), std::uint16_t{0});
    for (int k = 0; k < count; ++k) {
        stepping::walk(sourceLength, targetLength, thresholds[k], begin, end, [&](int at, stepping::Sample sample) {
            axis.index[at - begin] = sample.index;
            if (sample.blend) axis.blended[at - begin] += 1;
        });
    }
}

// The squared errors of one of the four values of a row's pixels against the reference's row (three interleaved
// channels a pixel), summed over the channels. The same loop in every version; the compiler vectorises it for the
// version's instruction set.
__attribute__((always_inline)) inline void squaredErrorsOf(std::uint32_t* error, const unsigned char* value0,
                                                           const unsigned char* value1, const unsigned char* value2,
                                                           const unsigned char* reference, std::size_t width) {
    for (std::size_t x = 0; x < width; ++x) {
        const int d0 = int{value0[x]} - int{reference[channels * x]};
        const int d1 = int{value1[x]} - int{reference[channels * x + 1]};
        const int d2 = int{value2[x]} - int{reference[channels * x + 2]};
        error[x] = static_cast<std::uint32_t>(d0 * d0 + d1 * d1 + d2 * d2);
    }
}

using ErrorLoop = void (*)(std::uint32_t* error, const unsigned char* value0, const unsigned char* value1,
                           const unsigned char* value2, const unsigned char* reference, std::size_t width);

void squaredErrorsPortable(std::uint32_t* error, const unsigned char* value0, const unsigned char* value1,
                           const unsigned char* value2, const unsigned char* reference, std::size_t width) {
    squaredErrorsOf(error, value0, value1, value2, reference, width);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void squaredErrorsAvx2(std::uint32_t* error, const unsigned char* value0,
                                                       const unsigned char* value1, const unsigned char* value2,
                                                       const unsigned char* reference, std::size_t width) {
    squaredErrorsOf(error, value0, value1, value2, reference, width);
}
#endif

ErrorLoop errorLoopFor(variants::Isa isa) {
#if defined(__x86_64__)
    if ((isa == variants::Isa::avx2 || isa == variants::Isa::avx512) && variants::available(variants::Isa::avx2))
        return squaredErrorsAvx2;
#endif
    (void)isa;
    return squaredErrorsPortable;
}

bool addSquaredErrorsWith(variants::Isa isa, std::int64_t* sums, const unsigned char* reference,
                          std::size_t referenceStride, const unsigned char* const sources[3], int sourceWidth,
                          int sourceHeight, int targetWidth, int targetHeight, const float* thresholds, int count,
                          int firstRow, int endRow) {
    constexpr int mostThresholds = 0xffff;
    if (sourceWidth < 1 || sourceHeight < 1 || targetWidth < 1 || targetHeight < 1 || count < 1 ||
        count > mostThresholds)
        return false;
    if (firstRow < 0 || endRow < firstRow || endRow > targetHeight) return false;
    if (firstRow == endRow) return true;

    const std::size_t width = static_cast<std::size_t>(targetWidth);
    const std::size_t rows = static_cast<std::size_t>(endRow - firstRow);
    const std::size_t buckets = static_cast<std::size_t>(count) + 1;
    // One block: per count of row blends and row state (blended across or not) the total of the squared errors
    // without column blends, and per count of column blends what a column blend changes; the same per row; the
    // squared errors by class; the thresholds' ranks; the axes; per channel the candidate rows. Widest elements
    // first, so that each part is aligned for its type.
    const std::size_t sumBytes = (buckets * buckets + buckets) * rowStates * sizeof(std::int64_t);
    const std::size_t rowSumBytes = buckets * rowStates * sizeof(std::int32_t);
    const std::size_t errorBytes = classes * width * sizeof(std::uint32_t);
    const std::size_t rankBytes = 2 * sizeof(int) * static_cast<std::size_t>(count);
    const std::size_t axisBytes = (width + rows) * (sizeof(int) + sizeof(std::uint16_t));
    const std::size_t rowBytes = channels * candidateRows * width;
    unsigned char* const block = static_cast<unsigned char*>(
        std::calloc(sumBytes + rowSumBytes + errorBytes + rankBytes + axisBytes + rowBytes, 1));
    if (block == nullptr) return false;
    std::int64_t* const changes = reinterpret_cast<std::int64_t*>(block);  // [row blends][column blends][state]
    std::int64_t* const totals = changes + buckets * buckets * rowStates;  // [row blends][state]
    std::int32_t* const rowChanges = reinterpret_cast<std::int32_t*>(block + sumBytes);  // [column blends][state]
    std::uint32_t* const errors = reinterpret_cast<std::uint32_t*>(block + sumBytes + rowSumBytes);
    int* const rank = reinterpret_cast<int*>(block + sumBytes + rowSumBytes + errorBytes);
    int* const indices = rank + 2 * static_cast<std::size_t>(count);
    std::uint16_t* const blends = reinterpret_cast<std::uint16_t*>(indices + width + rows);
    const Axis columns{indices, blends};
    const Axis band{indices + width, blends + width};
    unsigned char* const rowMemory = block + sumBytes + rowSumBytes + errorBytes + rankBytes + axisBytes;

    walkAxis(columns, sourceWidth, targetWidth, thresholds, count, 0, targetWidth);
    walkAxis(band, sourceHeight, targetHeight, thresholds, count, firstRow, endRow);

    // Rows are scaled with no blend and with every blend through the column tables and kernels of the variant that
    // scalePlane uses.
    const plane::Kernels run = variants::kernelsFor(isa);
    const ErrorLoop squaredErrors = errorLoopFor(isa);
    columns::Tables plain = columns::makeTables(sourceWidth, targetWidth, noBlend, run.wideTables);
    columns::Tables blended = columns::makeTables(sourceWidth, targetWidth, everyBlend, run.wideTables);
    if (plain.memory == nullptr || blended.memory == nullptr) {
        columns::freeTables(plain);
        columns::freeTables(blended);
        std::free(block);
        return false;
    }
    const auto scale = [&](unsigned char* target, const unsigned char* source, const columns::Columns& c) {
        (c.anyGroup ? run.row : run.ungroupedRow)(target, source, c);
    };

    // Per channel: [0] row r unblended, [1] row r blended, [2] row r + 1 unblended, [3] row r + 1 blended, [4] the
    // mean of [0] and [2], [5] the mean of [1] and [3].
    const auto candidate = [&](int c, int k) {
        return rowMemory + (static_cast<std::size_t>(c) * candidateRows + k) * width;
    };
    int scaled = -1;  // the source row the candidate rows are of
    for (std::size_t j = 0; j < rows; ++j) {
        const int r = band.index[j];
        if (r != scaled) {
            const int below = std::min(r + 1, sourceHeight - 1);
            for (int c = 0; c < channels; ++c) {
                const unsigned char* line = sources[c] + static_cast<std::size_t>(r) * sourceWidth;
                const unsigned char* next = sources[c] + static_cast<std::size_t>(below) * sourceWidth;
                if (scaled >= 0 && r == scaled + 1) {
                    std::memcpy(candidate(c, 0), candidate(c, 2), width);
                    std::memcpy(candidate(c, 1), candidate(c, 3), width);
                } else {
                    scale(candidate(c, 0), line, plain.columns);
                    scale(candidate(c, 1), line, blended.columns);
                }
                scale(candidate(c, 2), next, plain.columns);
                scale(candidate(c, 3), next, blended.columns);
                run.blend(candidate(c, 4), candidate(c, 0), candidate(c, 2), width);
                run.blend(candidate(c, 5), candidate(c, 1), candidate(c, 3), width);
            }
            scaled = r;
        }
        // The squared errors of the four values against the reference's row, summed over the channels: class k
        // from candidate row order[k].
        const unsigned char* const ref = reference + (static_cast<std::size_t>(firstRow) + j) * referenceStride;
        constexpr int order[classes] = {0, 1, 4, 5};
        for (int k = 0; k < classes; ++k) {
            squaredErrors(errors + static_cast<std::size_t>(k) * width, candidate(0, order[k]), candidate(1, order[k]),
                          candidate(2, order[k]), ref, width);
        }
        // The row's totals without column blends, by its state at each threshold (across rows or not), and what a
        // column blend changes, by each column's count of blends; the changes in chunks that an int holds.
        const std::uint32_t* const error[classes] = {errors, errors + width, errors + 2 * width, errors + 3 * width};
        std::int64_t* const total = totals + static_cast<std::size_t>(band.blended[j]) * rowStates;
        std::int64_t* const change = changes + static_cast<std::size_t>(band.blended[j]) * buckets * rowStates;
        for (std::size_t start = 0; start < width; start += chunk) {
            const std::size_t end = std::min(width, start + chunk);
            std::int64_t unblended = 0, across = 0;
            for (std::size_t x = start; x < end; ++x) {
                unblended += error[0][x];
                across += error[acrossRows][x];
            }
            total[0] += unblended;
            total[1] += across;
            std::fill(rowChanges, rowChanges + buckets * rowStates, 0);
            for (std::size_t x = start; x < end; ++x) {
                std::int32_t* const cell = rowChanges + static_cast<std::size_t>(columns.blended[x]) * rowStates;
                cell[0] += static_cast<std::int32_t>(error[alongRow][x]) - static_cast<std::int32_t>(error[0][x]);
                cell[1] += static_cast<std::int32_t>(error[alongRow | acrossRows][x]) -
                           static_cast<std::int32_t>(error[acrossRows][x]);
            }
            for (std::size_t k = 0; k < buckets * rowStates; ++k) change[k] += rowChanges[k];
        }
    }

    // The thresholds in rank: ascending, NaN (which blends nothing) last. The blend levels of both axes rise with
    // the threshold, so a column or row blended at one rank is blended at every rank before it.
    int* const byLevel = rank + count;
    std::iota(byLevel, byLevel + count, 0);
    std::stable_sort(byLevel, byLevel + count, [&](int a, int b) {
        const float ta = thresholds[a], tb = thresholds[b];
        return std::isnan(tb) ? !std::isnan(ta) : ta < tb;
    });
    for (int k = 0; k < count; ++k) rank[byLevel[k]] = k;
    // What column blends change at a rank: the changes of the columns blended there, those of more blends than the
    // rank; summed from the most down.
    for (std::size_t rowBlends = 0; rowBlends < buckets; ++rowBlends) {
        std::int64_t* const change = changes + rowBlends * buckets * rowStates;
        for (std::size_t b = buckets - 1; b-- > 0;) {
            for (int state = 0; state < rowStates; ++state)
                change[b * rowStates + state] += change[(b + 1) * rowStates + state];
        }
    }
    for (int k = 0; k < count; ++k) {
        const std::size_t blendedColumns = static_cast<std::size_t>(rank[k]) + 1;
        std::int64_t sum = 0;
        for (std::size_t rowBlends = 0; rowBlends < buckets; ++rowBlends) {
            const int state = rank[k] < static_cast<int>(rowBlends) ? 1 : 0;
            sum += totals[rowBlends * rowStates + state] +
                   changes[(rowBlends * buckets + blendedColumns) * rowStates + state];
        }
        sums[k] += sum;
    }
    columns::freeTables(plain);
    columns::freeTables(blended);
    std::free(block);
    return true;
}

}  // namespace

namespace variants {

bool addSquaredErrors(Isa isa, std::int64_t* sums, const unsigned char* reference, std::size_t referenceStride,
                      const unsigned char* const sources[3], int sourceWidth, int sourceHeight, int targetWidth,
                      int targetHeight, const float* thresholds, int count, int firstRow, int endRow) {
    return addSquaredErrorsWith(available(isa) ? isa : Isa::portable, sums, reference, referenceStride, sources,
                                sourceWidth, sourceHeight, targetWidth, targetHeight, thresholds, count, firstRow,
                                endRow);
}

}  // namespace variants

bool addSquaredErrors(std::int64_t* sums, const unsigned char* reference, std::size_t referenceStride,
                      const unsigned char* const sources[3], int sourceWidth, int sourceHeight, int targetWidth,
                      int targetHeight, const float* thresholds, int count, int firstRow, int endRow) {
    return variants::addSquaredErrors(variants::best(), sums, reference, referenceStride, sources, sourceWidth,
                                      sourceHeight, targetWidth, targetHeight, thresholds, count, firstRow, endRow);
}
