#include "enlarge.hpp"

#include <cstdint>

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

Enlargement enlargeColour(const std::array<cv::Mat, 3>& sourcePlanes, cv::Size source, cv::Size target,
                          float threshold) {
    Enlargement result;
    if (source.width < 1 || source.height < 1 || target.width < 1 || target.height < 1) return result;
    for (const cv::Mat& plane : sourcePlanes) {
        if (plane.dims != 2 || plane.type() != CV_8UC1 || plane.size() != source) return result;
    }
    for (cv::Mat& plane : result.planes) plane.create(target, CV_8UC1);
    result.colour.create(target, CV_8UC3);
    for (std::size_t k = 0; k < sourcePlanes.size(); ++k) {
        // The scaler takes packed rows; a plane with gaps between its rows is packed first.
        const cv::Mat packed = sourcePlanes[k].isContinuous() ? sourcePlanes[k] : sourcePlanes[k].clone();
        if (!scalePlane(result.planes[k].data, packed.data, source.width, source.height, target.width, target.height,
                        threshold))
            return Enlargement{};
    }
    cv::merge(result.planes.data(), result.planes.size(), result.colour);
    return result;
}
