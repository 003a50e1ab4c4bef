#include "enlarge.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "scaler.hpp"

cv::Size targetSize(cv::Size source) {
    const auto enlarge = [](int length) { return static_cast<int>(std::int64_t{length} * enlargementPercent / 100); };
    int width = enlarge(source.width);
    switch (width % 4) {
        case 1: width -= 1; break;
        case 2: width -= 2; break;
        case 3: width += 1; break;
        default: break;
    }
    // A source one pixel wide would give a width of 0, which no scaler can fill: the smallest multiple of 4.
    if (width < 4) width = 4;
    return {width, enlarge(source.height)};
}

float thresholdFromPosition(int position) { return static_cast<float>((position + 1) / 100.0); }

std::array<cv::Mat, 3> splitPlanes(const cv::Mat& colour) {
    std::array<cv::Mat, 3> planes;
    if (colour.empty() || colour.type() != CV_8UC3) return planes;
    for (cv::Mat& plane : planes) plane.create(colour.size(), CV_8UC1);
    cv::split(colour, planes.data());
    return planes;
}

namespace {

// What each band's rows are compared with, and what the band counts.
struct BandComparison {
    const cv::Mat* compared;
    Difference difference;
};

// Adds how a row just written differs from the same row of the image compared with.
void compareRow(void* context, int row, const unsigned char* bytes) {
    BandComparison& band = *static_cast<BandComparison*>(context);
    addDifference(band.difference, bytes, band.compared->ptr(row), static_cast<std::size_t>(band.compared->cols));
}

// The enlargement; where `compared` is given, how the result differs from it is added to `difference`, each row
// counted right after it is made, while it is still in the caches.
Enlargement enlarge(const std::array<cv::Mat, 3>& sourcePlanes, cv::Size source, cv::Size target, float threshold,
                    const cv::Mat* compared, Difference* difference) {
    Enlargement result;
    if (source.width < 1 || source.height < 1 || target.width < 1 || target.height < 1) return result;
    for (const cv::Mat& plane : sourcePlanes) {
        if (plane.dims != 2 || plane.type() != CV_8UC1 || plane.size() != source) return result;
    }
    // The scaler takes packed rows; a plane with gaps between its rows is packed first.
    std::array<cv::Mat, 3> packed;
    const unsigned char* sources[3];
    for (std::size_t k = 0; k < packed.size(); ++k) {
        packed[k] = sourcePlanes[k].isContinuous() ? sourcePlanes[k] : sourcePlanes[k].clone();
        sources[k] = packed[k].data;
    }
    result.colour.create(target, CV_8UC3);
    // Bands of rows, as many as the library runs threads; each band's first rows are the only ones scaled twice.
    const int bands = std::max(1, std::min(cv::getNumThreads(), target.height));
    std::vector<BandComparison> comparisons(static_cast<std::size_t>(bands), BandComparison{compared, {}});
    std::atomic<bool> complete{true};
    cv::parallel_for_(
        cv::Range(0, bands),
        [&](const cv::Range& range) {
            for (int band = range.start; band < range.end; ++band) {
                const int first = static_cast<int>(std::int64_t{target.height} * band / bands);
                const int end = static_cast<int>(std::int64_t{target.height} * (band + 1) / bands);
                RowVisitor written;
                if (compared != nullptr) written = {compareRow, &comparisons[static_cast<std::size_t>(band)]};
                if (!scaleInterleavedRows(result.colour.data, sources, source.width, source.height, target.width,
                                          target.height, threshold, first, end, written))
                    complete = false;
            }
        },
        bands);
    if (!complete) {
        result.colour.release();
        return result;
    }
    if (difference != nullptr) {
        for (const BandComparison& band : comparisons) {
            difference->pixels += band.difference.pixels;
            difference->largest = std::max(difference->largest, band.difference.largest);
        }
    }
    return result;
}

}  // namespace

Enlargement enlargeColour(const std::array<cv::Mat, 3>& sourcePlanes, cv::Size source, cv::Size target,
                          float threshold) {
    return enlarge(sourcePlanes, source, target, threshold, nullptr, nullptr);
}

Enlargement enlargeColour(const std::array<cv::Mat, 3>& sourcePlanes, cv::Size source, cv::Size target, float threshold,
                          const cv::Mat& compared, Difference& difference) {
    difference = Difference{};
    if (compared.size() != target || compared.type() != CV_8UC3 || !compared.isContinuous()) return {};
    return enlarge(sourcePlanes, source, target, threshold, &compared, &difference);
}
