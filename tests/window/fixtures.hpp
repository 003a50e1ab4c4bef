// Pictures for the window tests: a photograph-like fixture, the sample photograph, and the program's enlargement of
// a source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "desktop.hpp"
#include "layout.hpp"

// A photograph-like picture: smooth colour gradients, a few hard-edged shapes and sensor-like noise.
cv::Mat makePhoto(cv::Size size, std::uint64_t seed);

// The program's enlargement of a source at a slider position, made with the program's own functions.
cv::Mat enlargementAt(const cv::Mat& source, int position);

// Whether two images hold the same pixels.
bool sameImage(const cv::Mat& a, const cv::Mat& b);

// The sample photograph's path: THRESHOLD_VIEWER_SAMPLE where it is set, or what the project's script `script`,
// which fetches the photograph, prints last; asked once per process.
std::string samplePhotoPath(const std::string& script);

// The frame around the program's windows as the window manager reports it: the largest extents of any of them on
// each side, none without a window manager.
Frame frameOfWindows(Desktop& desktop, const std::vector<std::string>& windows);

// The part of "Original"'s client area of this size that its photo stands in the middle of: above the strip of
// scores and the slider row.
cv::Size photoAreaOf(cv::Size originalClient, const WindowMetrics& metrics);

// The metrics the program lays its windows out with on a desktop of this desktop scale: this frame, the slider row
// at the text resolution it gives the backend there, and the whole scale.
WindowMetrics programMetrics(Desktop& desktop, const Frame& frame, double scale = 1.0);

// Whether the arguments ask for the screen kinds of a test binary (--list-kinds), which CMake makes one CTest test
// each of; if they do, prints the name of each kind on a line of its own.
bool listsKinds(int argc, char** argv, const std::vector<std::string>& kinds);

// The desktop of a kind for the tests of this process: one at a time, started when a test first asks for its kind
// (stopping the one before) and kept for the tests of the same kind that follow.
Desktop& desktopOfKind(const std::string& kind, const DesktopOptions& options);
