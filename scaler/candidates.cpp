// What the sums over many thresholds share: the axes walked once, the thresholds ranked, the candidate rows.
#include "candidates.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace candidates {

namespace {

// Thresholds whose blend levels are the axis's length (nothing blends) and 0 (every sample that can blends).
constexpr float noBlend = 1.0f;
constexpr float everyBlend = 0.0f;

}  // namespace

// The stepping is the same at every threshold; a sample is blended at a threshold where it would be blended at the
// lowest level and its error reaches the threshold's level, so it is blended at as many thresholds as have levels up
// to its error, counted among the levels in order.
void walkAxis(Axis axis, int sourceLength, int targetLength, const float* thresholds, int count, int begin, int end,
              int* levels) {
    for (int k = 0; k < count; ++k) levels[k] = stepping::blendLevel(targetLength, thresholds[k]);
    std::sort(levels, levels + count);
    const int mainEnd = targetLength - stepping::tailLength(sourceLength, targetLength);
    stepping::Stepper at(sourceLength, targetLength, std::min(begin, mainEnd));
    // Where every sample that can blend does: the blend level 0.
    stepping::walk(sourceLength, targetLength, everyBlend, begin, end, [&](int k, stepping::Sample sample) {
        axis.index[k - begin] = sample.index;
        int blended = 0;
        if (sample.blend) blended = static_cast<int>(std::upper_bound(levels, levels + count, at.error) - levels);
        axis.blended[k - begin] = static_cast<std::uint16_t>(blended);
        if (k < mainEnd) at.advance();
    });
}

void rankThresholds(int* rank, int* byLevel, const float* thresholds, int count) {
    std::iota(byLevel, byLevel + count, 0);
    std::stable_sort(byLevel, byLevel + count, [&](int a, int b) {
        const float ta = thresholds[a], tb = thresholds[b];
        return std::isnan(tb) ? !std::isnan(ta) : ta < tb;
    });
    for (int k = 0; k < count; ++k) rank[byLevel[k]] = k;
}

bool makeRows(Rows& rows, variants::Isa isa, const unsigned char* const* sources, int sourceWidth, int sourceHeight,
              int targetWidth) {
    // Rows are scaled with no blend and with every blend through the column tables and kernels of the variant that
    // scalePlane uses.
    const plane::Kernels run = variants::kernelsFor(isa);
    rows = Rows{sources,
                sourceWidth,
                sourceHeight,
                static_cast<std::size_t>(targetWidth),
                run,
                columns::makeTables(sourceWidth, targetWidth, noBlend, run.wideTables),
                columns::makeTables(sourceWidth, targetWidth, everyBlend, run.wideTables)};
    if (rows.plain.memory == nullptr || rows.blended.memory == nullptr) {
        freeRows(rows);
        return false;
    }
    return true;
}

void freeRows(Rows& rows) {
    columns::freeTables(rows.plain);
    columns::freeTables(rows.blended);
}

std::size_t rowsBytes(int targetWidth) {
    const bool wide = variants::kernelsFor(variants::best()).wideTables;
    return 2 * columns::tablesBytes(targetWidth, wide);
}

void scaleCandidates(const Rows& rows, unsigned char* candidates, int r, int scaled) {
    const auto scale = [&](unsigned char* target, const unsigned char* source, const columns::Columns& c) {
        (c.anyGroup ? rows.run.row : rows.run.ungroupedRow)(target, source, c);
    };
    const int below = std::min(r + 1, rows.sourceHeight - 1);
    for (int c = 0; c < channels; ++c) {
        const unsigned char* line = rows.sources[c] + static_cast<std::size_t>(r) * rows.sourceWidth;
        const unsigned char* next = rows.sources[c] + static_cast<std::size_t>(below) * rows.sourceWidth;
        if (scaled >= 0 && r == scaled + 1) {
            std::memcpy(candidate(rows, candidates, c, 0), candidate(rows, candidates, c, 2), rows.width);
            std::memcpy(candidate(rows, candidates, c, 1), candidate(rows, candidates, c, 3), rows.width);
        } else {
            scale(candidate(rows, candidates, c, 0), line, rows.plain.columns);
            scale(candidate(rows, candidates, c, 1), line, rows.blended.columns);
        }
        scale(candidate(rows, candidates, c, 2), next, rows.plain.columns);
        scale(candidate(rows, candidates, c, 3), next, rows.blended.columns);
        rows.run.blend(candidate(rows, candidates, c, 4), candidate(rows, candidates, c, 0),
                       candidate(rows, candidates, c, 2), rows.width);
        rows.run.blend(candidate(rows, candidates, c, 5), candidate(rows, candidates, c, 1),
                       candidate(rows, candidates, c, 3), rows.width);
    }
}

}  // namespace candidates
