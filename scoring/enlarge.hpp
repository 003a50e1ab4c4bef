// Colour enlargement: the target geometry, the slider-to-threshold mapping, a colour image enlarged plane by plane
// with the threshold scaler, and how the enlargements at two thresholds differ.
#pragma once

#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "difference.hpp"

// The target is 151 % of the source, on each side.
constexpr int enlargementPercent = 151;

// 151 % of the source size, the width brought to a multiple of 4 (never below 4); the height is not rounded.
cv::Size targetSize(cv::Size source);

// The threshold of slider position p: (p + 1) / 100, rounded once to single precision.
constexpr float thresholdFromPosition(int position) { return static_cast<float>((position + 1) / 100.0); }

// The slider's positions, 0.01 to 1.00, and the threshold of every one, in order.
constexpr int positionCount = 100;
std::vector<float> everyThreshold();

// The three 8-bit channels of a colour image as packed single-channel planes, channel k in plane k; three empty
// planes for an image that is not three-channel 8-bit.
std::array<cv::Mat, 3> splitPlanes(const cv::Mat& colour);

// The colour enlargement: scales each source plane to the target size with the threshold, straight into channel k
// of the colour image, one band of rows per worker (workers.hpp); the same bytes as the three planes
// scaled and then merged.
// The source planes must be single-channel 8-bit images of the source size, and both sizes at least 1 x 1;
// otherwise, or when the scaler cannot get its scratch memory, the result is empty.
cv::Mat enlargeColour(const std::array<cv::Mat, 3>& sourcePlanes, cv::Size source, cv::Size target, float threshold);

// How the colour enlargement at `threshold` differs from the one at `otherThreshold`, both as enlargeColour makes
// them: the pixels in which any channel differs and the largest difference of one channel. Counted from the source
// planes, without making either enlargement, one band of rows per worker. Returns
// false, with `difference` zero, for the planes and sizes that enlargeColour refuses, or when the count cannot get
// its scratch memory.
bool countDifference(Difference& difference, const std::array<cv::Mat, 3>& sourcePlanes, cv::Size source,
                     cv::Size target, float threshold, float otherThreshold);
