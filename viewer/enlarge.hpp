// Colour enlargement: the target geometry, the slider-to-threshold mapping, and a colour image enlarged plane by
// plane with the threshold scaler.
#pragma once

#include <array>

#include <opencv2/core.hpp>

#include "difference.hpp"

// One enlargement: the colour image, channel k scaled from source plane k.
struct Enlargement {
    cv::Mat colour;
};

// The target is 151 % of the source, on each side.
constexpr int enlargementPercent = 151;

// 151 % of the source size, the width brought to a multiple of 4 (never below 4); the height is not rounded.
cv::Size targetSize(cv::Size source);

// The threshold of slider position p: (p + 1) / 100, rounded once to single precision.
float thresholdFromPosition(int position);

// The three 8-bit channels of a colour image as packed single-channel planes, channel k in plane k; three empty
// planes for an image that is not three-channel 8-bit.
std::array<cv::Mat, 3> splitPlanes(const cv::Mat& colour);

// Scales each source plane to the target size with the threshold, straight into channel k of the colour image, one
// band of rows per thread of the library's thread count; the same bytes as the three planes scaled and then merged.
// The source planes must be single-channel 8-bit images of the source size, and both sizes at least 1 x 1;
// otherwise, or when the scaler cannot get its scratch memory, the result is empty.
Enlargement enlargeColour(const std::array<cv::Mat, 3>& sourcePlanes, cv::Size source, cv::Size target,
                          float threshold);

// The same, and how the result differs from `compared`, another enlargement of the target size (three-channel 8-bit,
// packed rows): counted as each row is made. Where `compared` is not such an image, or the result is empty, the
// result is empty and `difference` zero.
Enlargement enlargeColour(const std::array<cv::Mat, 3>& sourcePlanes, cv::Size source, cv::Size target, float threshold,
                          const cv::Mat& compared, Difference& difference);
