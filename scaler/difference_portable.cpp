// The portable version of the difference count: every class of target column and of target row, sample by sample.
#include <algorithm>
#include <cstdint>

#include "difference_kernels.hpp"
#include "stepping.hpp"

namespace counting {

namespace {

// Whether the enlargement at the first threshold, or at the other, blends a target sample of class c.
bool firstBlends(int c) { return (c & firstOnly) != 0; }
bool otherBlends(int c) { return (c & otherOnly) != 0; }

// One channel of a target pixel that reads sample i of `line`, blended along the row and across rows as asked.
unsigned char pixelValue(const unsigned char* line, const unsigned char* below, int i, bool alongRow, bool acrossRows) {
    const auto scaled = [&](const unsigned char* samples) {
        return alongRow ? stepping::mean(samples[i], samples[i + 1]) : samples[i];
    };
    return acrossRows ? stepping::mean(scaled(line), scaled(below)) : scaled(line);
}

}  // namespace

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

}  // namespace counting
