// The difference count's entry points: the tables of a call, the driver over its rows and the version it uses.
#include "difference.hpp"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "difference_kernels.hpp"
#include "stepping.hpp"
#include "variants.hpp"

namespace counting {

namespace {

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

// The row kernel of a version; another variant, or one this machine cannot run, gets the portable one.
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

}  // namespace counting

namespace variants {

Isa bestDifference() {
    static const Isa chosen = lastAvailable(differenceVersions, std::size(differenceVersions));
    return chosen;
}

bool addDifference(Isa isa, Difference& into, const unsigned char* const sources[3], int sourceWidth, int sourceHeight,
                   int targetWidth, int targetHeight, float threshold, float otherThreshold, int firstRow, int endRow) {
    return counting::addDifferenceWith(counting::rowKernelFor(isa), into, sources, sourceWidth, sourceHeight,
                                       targetWidth, targetHeight, threshold, otherThreshold, firstRow, endRow);
}

}  // namespace variants

bool addDifference(Difference& into, const unsigned char* const sources[3], int sourceWidth, int sourceHeight,
                   int targetWidth, int targetHeight, float threshold, float otherThreshold, int firstRow, int endRow) {
    return variants::addDifference(variants::bestDifference(), into, sources, sourceWidth, sourceHeight, targetWidth,
                                   targetHeight, threshold, otherThreshold, firstRow, endRow);
}
