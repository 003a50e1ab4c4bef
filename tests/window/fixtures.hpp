// Pictures for the window tests: a photograph-like fixture, and the program's enlargement of a source.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

// A photograph-like picture: smooth colour gradients, a few hard-edged shapes and sensor-like noise.
cv::Mat makePhoto(cv::Size size, std::uint64_t seed);

// The program's enlargement of a source at a slider position, made with the program's own functions.
cv::Mat enlargementAt(const cv::Mat& source, int position);

// Whether two images hold the same pixels.
bool sameImage(const cv::Mat& a, const cv::Mat& b);
