// The squared errors of the enlargements at many thresholds against a reference, summed in one pass.
#include "roundtrip.hpp"

#include <algorithm>
#include <cstdlib>

#include "candidates.hpp"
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

using candidates::Axis;
using candidates::candidate;
using candidates::candidateOf;
using candidates::channels;
using candidates::mostThresholds;

// A row's two states at a threshold: not blended across rows, blended.
constexpr int rowStates = 2;
// Columns whose changes an int holds: each pixel's squared errors are below 3 * 255^2.
constexpr std::size_t chunk = 8192;

// Where each part of a call's scratch block lies: the widest elements first, so that each is aligned for its type.
struct ScratchLayout {
    std::size_t changes, totals, rowChanges, errors, ranks, indices, blends, candidates, bytes;
};

ScratchLayout scratchLayout(std::size_t width, std::size_t rows, int count) {
    const std::size_t buckets = static_cast<std::size_t>(count) + 1;
    ScratchLayout layout{};
    std::size_t end = 0;
    const auto place = [&end](std::size_t bytes) {
        const std::size_t start = end;
        end += bytes;
        return start;
    };
    layout.changes = place(buckets * buckets * rowStates * sizeof(std::int64_t));
    layout.totals = place(buckets * rowStates * sizeof(std::int64_t));
    layout.rowChanges = place(buckets * rowStates * sizeof(std::int32_t));
    layout.errors = place(stepping::blendChoices * width * sizeof(std::uint32_t));
    layout.ranks = place(2 * static_cast<std::size_t>(count) * sizeof(int));
    layout.indices = place((width + rows) * sizeof(int));
    layout.blends = place((width + rows) * sizeof(std::uint16_t));
    layout.candidates = place(candidates::candidatesBytes(width));
    layout.bytes = end;
    return layout;
}

// The parts of the block, carved as the layout says.
struct Scratch {
    std::int64_t* changes;     // [row blends][column blends][state]: what column blends change, summed over rows
    std::int64_t* totals;      // [row blends][state]: the squared errors without column blends
    std::int32_t* rowChanges;  // [column blends][state]: what column blends change in one chunk of a row
    std::uint32_t* errors;     // [blend choice][column]: one row's squared errors of each choice
    int* rank;                 // each threshold's rank by blend level
    int* byLevel;              // the thresholds in rank
    Axis columns, band;        // the target's columns and the band's rows
    unsigned char* candidates;
};

Scratch carve(unsigned char* block, const ScratchLayout& layout, std::size_t width, int count) {
    Scratch scratch{};
    scratch.changes = reinterpret_cast<std::int64_t*>(block + layout.changes);
    scratch.totals = reinterpret_cast<std::int64_t*>(block + layout.totals);
    scratch.rowChanges = reinterpret_cast<std::int32_t*>(block + layout.rowChanges);
    scratch.errors = reinterpret_cast<std::uint32_t*>(block + layout.errors);
    scratch.rank = reinterpret_cast<int*>(block + layout.ranks);
    scratch.byLevel = scratch.rank + count;
    int* const indices = reinterpret_cast<int*>(block + layout.indices);
    std::uint16_t* const blends = reinterpret_cast<std::uint16_t*>(block + layout.blends);
    scratch.columns = Axis{indices, blends};
    scratch.band = Axis{indices + width, blends + width};
    scratch.candidates = block + layout.candidates;
    return scratch;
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

// Adds one target row, blended across rows by `rowBlends` thresholds: its totals without column blends by its state
// at each threshold (across rows or not), and what a column blend changes by each column's count of blends, the
// changes in chunks that an int holds.
void addRow(const Scratch& scratch, std::size_t width, std::size_t buckets, int rowBlends) {
    const std::uint32_t* error[stepping::blendChoices];
    for (int k = 0; k < stepping::blendChoices; ++k) error[k] = scratch.errors + static_cast<std::size_t>(k) * width;
    std::int64_t* const total = scratch.totals + static_cast<std::size_t>(rowBlends) * rowStates;
    std::int64_t* const change = scratch.changes + static_cast<std::size_t>(rowBlends) * buckets * rowStates;
    std::int32_t* const rowChanges = scratch.rowChanges;
    for (std::size_t start = 0; start < width; start += chunk) {
        const std::size_t end = std::min(width, start + chunk);
        std::int64_t unblended = 0, across = 0;
        for (std::size_t x = start; x < end; ++x) {
            unblended += error[stepping::sampleAlone][x];
            across += error[stepping::acrossRows][x];
        }
        total[0] += unblended;
        total[1] += across;
        std::fill(rowChanges, rowChanges + buckets * rowStates, 0);
        for (std::size_t x = start; x < end; ++x) {
            std::int32_t* const cell = rowChanges + static_cast<std::size_t>(scratch.columns.blended[x]) * rowStates;
            cell[0] += static_cast<std::int32_t>(error[stepping::alongTheRow][x]) -
                       static_cast<std::int32_t>(error[stepping::sampleAlone][x]);
            cell[1] += static_cast<std::int32_t>(error[stepping::bothWays][x]) -
                       static_cast<std::int32_t>(error[stepping::acrossRows][x]);
        }
        for (std::size_t k = 0; k < buckets * rowStates; ++k) change[k] += rowChanges[k];
    }
}

// Adds each threshold's sum to sums: the totals of each count of row blends in the row's state at the threshold, and
// what the column blends change there, those of the columns of more blends than the threshold's rank (summed from
// the most down).
void addSums(const Scratch& scratch, std::int64_t* sums, int count, std::size_t buckets) {
    for (std::size_t rowBlends = 0; rowBlends < buckets; ++rowBlends) {
        std::int64_t* const change = scratch.changes + rowBlends * buckets * rowStates;
        for (std::size_t b = buckets - 1; b-- > 0;) {
            for (int state = 0; state < rowStates; ++state)
                change[b * rowStates + state] += change[(b + 1) * rowStates + state];
        }
    }
    for (int k = 0; k < count; ++k) {
        const int rank = scratch.rank[k];
        const std::size_t blendedColumns = static_cast<std::size_t>(rank) + 1;
        std::int64_t sum = 0;
        for (std::size_t rowBlends = 0; rowBlends < buckets; ++rowBlends) {
            const int state = rank < static_cast<int>(rowBlends) ? 1 : 0;
            sum += scratch.totals[rowBlends * rowStates + state] +
                   scratch.changes[(rowBlends * buckets + blendedColumns) * rowStates + state];
        }
        sums[k] += sum;
    }
}

bool addSquaredErrorsWith(variants::Isa isa, std::int64_t* sums, const unsigned char* reference,
                          std::size_t referenceStride, const unsigned char* const sources[3], int sourceWidth,
                          int sourceHeight, int targetWidth, int targetHeight, const float* thresholds, int count,
                          int firstRow, int endRow, GoOn goOn, void* context) {
    if (sourceWidth < 1 || sourceHeight < 1 || targetWidth < 1 || targetHeight < 1 || count < 1 ||
        count > mostThresholds)
        return false;
    if (firstRow < 0 || endRow < firstRow || endRow > targetHeight) return false;
    if (firstRow == endRow) return true;

    const std::size_t width = static_cast<std::size_t>(targetWidth);
    const std::size_t bandRows = static_cast<std::size_t>(endRow - firstRow);
    const std::size_t buckets = static_cast<std::size_t>(count) + 1;
    const ScratchLayout layout = scratchLayout(width, bandRows, count);
    unsigned char* const block = static_cast<unsigned char*>(std::calloc(layout.bytes, 1));
    if (block == nullptr) return false;
    const Scratch scratch = carve(block, layout, width, count);

    candidates::Rows rows;
    if (!candidates::makeRows(rows, isa, sources, sourceWidth, sourceHeight, targetWidth)) {
        std::free(block);
        return false;
    }
    const auto release = [&] {
        candidates::freeRows(rows);
        std::free(block);
    };
    // The thresholds' levels, in the ranks' room until they are ranked.
    candidates::walkAxis(scratch.columns, sourceWidth, targetWidth, thresholds, count, 0, targetWidth, scratch.rank);
    candidates::walkAxis(scratch.band, sourceHeight, targetHeight, thresholds, count, firstRow, endRow, scratch.rank);

    const ErrorLoop squaredErrors = errorLoopFor(isa);
    int scaled = -1;  // the source row the candidate rows are of
    for (std::size_t j = 0; j < bandRows; ++j) {
        if (goOn != nullptr && !goOn(context)) {
            release();
            return false;
        }
        const int r = scratch.band.index[j];
        if (r != scaled) {
            candidates::scaleCandidates(rows, scratch.candidates, r, scaled);
            scaled = r;
        }
        // The squared errors of the four values against the reference's row, summed over the channels.
        const unsigned char* const ref = reference + (static_cast<std::size_t>(firstRow) + j) * referenceStride;
        for (int k = 0; k < stepping::blendChoices; ++k) {
            squaredErrors(scratch.errors + static_cast<std::size_t>(k) * width,
                          candidate(rows, scratch.candidates, 0, candidateOf[k]),
                          candidate(rows, scratch.candidates, 1, candidateOf[k]),
                          candidate(rows, scratch.candidates, 2, candidateOf[k]), ref, width);
        }
        addRow(scratch, width, buckets, scratch.band.blended[j]);
    }
    candidates::rankThresholds(scratch.rank, scratch.byLevel, thresholds, count);
    addSums(scratch, sums, count, buckets);
    release();
    return true;
}

}  // namespace

namespace variants {

bool addSquaredErrors(Isa isa, std::int64_t* sums, const unsigned char* reference, std::size_t referenceStride,
                      const unsigned char* const sources[3], int sourceWidth, int sourceHeight, int targetWidth,
                      int targetHeight, const float* thresholds, int count, int firstRow, int endRow) {
    return addSquaredErrorsWith(available(isa) ? isa : Isa::portable, sums, reference, referenceStride, sources,
                                sourceWidth, sourceHeight, targetWidth, targetHeight, thresholds, count, firstRow,
                                endRow, nullptr, nullptr);
}

}  // namespace variants

bool addSquaredErrors(std::int64_t* sums, const unsigned char* reference, std::size_t referenceStride,
                      const unsigned char* const sources[3], int sourceWidth, int sourceHeight, int targetWidth,
                      int targetHeight, const float* thresholds, int count, int firstRow, int endRow, GoOn goOn,
                      void* context) {
    return addSquaredErrorsWith(variants::best(), sums, reference, referenceStride, sources, sourceWidth, sourceHeight,
                                targetWidth, targetHeight, thresholds, count, firstRow, endRow, goOn, context);
}

std::size_t squaredErrorsScratchBytes(int targetWidth, int count, int rows) {
    if (targetWidth < 1 || count < 1 || rows < 1) return 0;
    return scratchLayout(static_cast<std::size_t>(targetWidth), static_cast<std::size_t>(rows), count).bytes +
           candidates::rowsBytes(targetWidth);
}
