// Area averaging as the image library's reduction to a size that is not a whole fraction of the source's: the same
// terms, formed the same way, and the same single-precision sums in the same order, so that the bytes agree.
#include "area.hpp"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "workers.hpp"

namespace {

constexpr int channels = 3;
// A fraction of a source sample below this is taken as none, as the library takes it.
constexpr double negligible = 1e-3;

// The ratio of the axis as the library forms it: the inverse of target / source.
double ratioOf(int sourceLength, int targetLength) {
    const double inverse = static_cast<double>(targetLength) / sourceLength;
    return 1.0 / inverse;
}

// Whether the library takes a ratio for a whole one.
bool whole(double ratio) {
    return std::abs(ratio - static_cast<double>(static_cast<int>(std::lround(ratio)))) <
           std::numeric_limits<double>::epsilon();
}

// A sum rounded to the nearest byte, halves to even, and kept within 0 to 255. On x86 in the one instruction the
// library rounds with, rather than a call for every sample.
inline unsigned char roundedByte(float sum) {
#if defined(__x86_64__)
    const long value = _mm_cvtss_si32(_mm_set_ss(sum));
#else
    const long value = std::lrint(sum);
#endif
    return static_cast<unsigned char>(std::clamp<long>(value, 0, 255));
}

}  // namespace

std::vector<AreaTerm> areaTerms(int sourceLength, int targetLength) {
    std::vector<AreaTerm> terms;
    if (sourceLength < 1 || targetLength < 1 || targetLength > sourceLength) return terms;
    const double scale = ratioOf(sourceLength, targetLength);
    terms.reserve(static_cast<std::size_t>(sourceLength) * 2);
    for (int t = 0; t < targetLength; ++t) {
        const double from = t * scale;
        const double to = from + scale;
        const double cell = std::min(scale, sourceLength - from);
        int first = static_cast<int>(std::ceil(from));
        int last = static_cast<int>(std::floor(to));
        last = std::min(last, sourceLength - 1);
        first = std::min(first, last);
        // The part of the sample before the first whole one, the whole ones, and the part after the last.
        if (first - from > negligible) terms.push_back({t, first - 1, static_cast<float>((first - from) / cell)});
        for (int s = first; s < last; ++s) terms.push_back({t, s, static_cast<float>(1.0 / cell)});
        if (to - last > negligible)
            terms.push_back({t, last, static_cast<float>(std::min(std::min(to - last, 1.0), cell) / cell)});
    }
    return terms;
}

bool reducedHere(cv::Size source, cv::Size target) {
    if (target.width < 1 || target.height < 1 || target.width > source.width || target.height > source.height)
        return false;
    return !(whole(ratioOf(source.width, target.width)) && whole(ratioOf(source.height, target.height)));
}

AreaReduction areaReduction(cv::Size source, cv::Size target) {
    AreaReduction reduction;
    if (!reducedHere(source, target)) return reduction;
    reduction.source = source;
    reduction.target = target;
    reduction.columns = areaTerms(source.width, target.width);
    reduction.rows = areaTerms(source.height, target.height);
    reduction.rowStart.assign(static_cast<std::size_t>(target.height) + 1, static_cast<int>(reduction.rows.size()));
    for (std::size_t k = reduction.rows.size(); k-- > 0;)
        reduction.rowStart[static_cast<std::size_t>(reduction.rows[k].target)] = static_cast<int>(k);
    return reduction;
}

std::size_t reduceRowsScratchBytes(int targetWidth) {
    // A source row reduced along its length and the sums of a target row, in every channel, and where each target
    // column's terms start.
    const std::size_t width = static_cast<std::size_t>(std::max(targetWidth, 0));
    return 2 * sizeof(float) * channels * width + (width + 1) * sizeof(int);
}

bool reduceRows(unsigned char* const planes[3], const unsigned char* image, std::size_t stride,
                const AreaReduction& reduction, int firstRow, int endRow, const std::atomic<bool>* stop) {
    const cv::Size target = reduction.target;
    if (target.empty() || firstRow < 0 || endRow < firstRow || endRow > target.height) return false;
    if (firstRow == endRow) return true;
    const std::size_t width = static_cast<std::size_t>(target.width) * channels;
    float* const scratch = static_cast<float*>(std::malloc(reduceRowsScratchBytes(target.width)));
    if (scratch == nullptr) return false;
    float* const along = scratch;       // the source row last reduced along its length
    float* const sums = along + width;  // the target row's sums
    int* const columnStart = reinterpret_cast<int*>(sums + width);
    // Where each target column's terms start (they come in order of target column).
    const int terms = static_cast<int>(reduction.columns.size());
    for (int k = 0, x = 0; x <= target.width; ++x) {
        while (k < terms && reduction.columns[static_cast<std::size_t>(k)].target < x) ++k;
        columnStart[x] = k;
    }
    int reducedRow = -1;  // the source row `along` holds
    bool complete = true;
    for (int y = firstRow; y < endRow; ++y) {
        if (!backgroundMayGoOn(stop)) {
            complete = false;
            break;
        }
        const int firstTerm = reduction.rowStart[static_cast<std::size_t>(y)];
        const int endTerm = reduction.rowStart[static_cast<std::size_t>(y) + 1];
        for (int k = firstTerm; k < endTerm; ++k) {
            const AreaTerm& row = reduction.rows[static_cast<std::size_t>(k)];
            if (row.source != reducedRow) {
                // Each target pixel's sum along the row, term after term in order, as the library adds them: kept
                // in registers from the first term of the pixel to its last.
                const unsigned char* const line = image + static_cast<std::size_t>(row.source) * stride;
                for (int x = 0; x < target.width; ++x) {
                    float sum[channels] = {0.0f, 0.0f, 0.0f};
                    for (int t = columnStart[x]; t < columnStart[x + 1]; ++t) {
                        const AreaTerm& column = reduction.columns[static_cast<std::size_t>(t)];
                        const unsigned char* const from = line + static_cast<std::size_t>(column.source) * channels;
                        for (int c = 0; c < channels; ++c) sum[c] = sum[c] + from[c] * column.weight;
                    }
                    for (int c = 0; c < channels; ++c) along[static_cast<std::size_t>(x) * channels + c] = sum[c];
                }
                reducedRow = row.source;
            }
            const float weight = row.weight;
            if (k == firstTerm) {
                for (std::size_t x = 0; x < width; ++x) sums[x] = weight * along[x];
            } else {
                for (std::size_t x = 0; x < width; ++x) sums[x] += weight * along[x];
            }
        }
        const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(target.width);
        for (int x = 0; x < target.width; ++x) {
            for (int c = 0; c < channels; ++c)
                planes[c][at + static_cast<std::size_t>(x)] =
                    roundedByte(sums[static_cast<std::size_t>(x) * channels + c]);
        }
    }
    std::free(scratch);
    return complete;
}
