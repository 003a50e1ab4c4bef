// The target geometry, the slider's thresholds, and colour images enlarged plane by plane on all threads.
#include "enlarge.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "difference.hpp"
#include "scaler.hpp"
#include "workers.hpp"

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

std::array<cv::Mat, 3> splitPlanes(const cv::Mat& colour) {
    std::array<cv::Mat, 3> planes;
    if (colour.empty() || colour.type() != CV_8UC3) return planes;
    for (cv::Mat& plane : planes) plane.create(colour.size(), CV_8UC1);
    cv::split(colour, planes.data());
    return planes;
}

namespace {

// The source planes as packed rows, for the scaler: false unless both sizes are at least 1 x 1 and every plane is a
// single-channel 8-bit image of the source size. A plane with gaps between its rows is packed first, into `packed`.
bool packedPlanes(const std::array<cv::Mat, 3>& sourcePlanes, cv::Size source, cv::Size target,
                  std::array<cv::Mat, 3>& packed, const unsigned char* sources[3]) {
    if (source.width < 1 || source.height < 1 || target.width < 1 || target.height < 1) return false;
    for (const cv::Mat& plane : sourcePlanes) {
        if (plane.dims != 2 || plane.type() != CV_8UC1 || plane.size() != source) return false;
    }
    for (std::size_t k = 0; k < packed.size(); ++k) {
        packed[k] = sourcePlanes[k].isContinuous() ? sourcePlanes[k] : sourcePlanes[k].clone();
        sources[k] = packed[k].data;
    }
    return true;
}

// Bands of a target's rows: as many as there are workers, at most one per row.
int bandsOf(int height) { return std::max(1, std::min(workerCount(), height)); }

// Calls work(band, first, end) for each of `bands` bands [first, end) of `height` rows, each band a task of the
// workers; false when any call is.
template <typename Work>
bool inBands(int bands, int height, Work&& work) {
    std::atomic<bool> complete{true};
    onWorkers(bands, [&](int band) {
        const int first = static_cast<int>(std::int64_t{height} * band / bands);
        const int end = static_cast<int>(std::int64_t{height} * (band + 1) / bands);
        if (!work(band, first, end)) complete = false;
    });
    return complete;
}

}  // namespace

cv::Mat enlargeColour(const std::array<cv::Mat, 3>& sourcePlanes, cv::Size source, cv::Size target, float threshold) {
    cv::Mat colour;
    std::array<cv::Mat, 3> packed;
    const unsigned char* sources[3];
    if (!packedPlanes(sourcePlanes, source, target, packed, sources)) return colour;
    colour.create(target, CV_8UC3);
    // Each band's first rows are the only ones scaled twice.
    const bool complete = inBands(bandsOf(target.height), target.height, [&](int, int first, int end) {
        return scaleInterleavedRows(colour.data, sources, source.width, source.height, target.width, target.height,
                                    threshold, first, end);
    });
    if (!complete) colour.release();
    return colour;
}

bool countDifference(Difference& difference, const std::array<cv::Mat, 3>& sourcePlanes, cv::Size source,
                     cv::Size target, float threshold, float otherThreshold) {
    difference = Difference{};
    std::array<cv::Mat, 3> packed;
    const unsigned char* sources[3];
    if (!packedPlanes(sourcePlanes, source, target, packed, sources)) return false;
    const int bands = bandsOf(target.height);
    std::vector<Difference> counted(static_cast<std::size_t>(bands));
    const bool complete = inBands(bands, target.height, [&](int band, int first, int end) {
        return addDifference(counted[static_cast<std::size_t>(band)], sources, source.width, source.height,
                             target.width, target.height, threshold, otherThreshold, first, end);
    });
    if (!complete) return false;
    for (const Difference& band : counted) {
        difference.pixels += band.pixels;
        difference.largest = std::max(difference.largest, band.largest);
    }
    return true;
}

std::vector<float> everyThreshold() {
    std::vector<float> thresholds;
    for (int p = 0; p < positionCount; ++p) thresholds.push_back(thresholdFromPosition(p));
    return thresholds;
}
