// Where the three windows go in the work area, and how large the images they show are.
#pragma once

#include <array>

#include <opencv2/core.hpp>

// What the backend adds around an image (a window without toolbar or status bar, as measured on its Qt build):
// the slider row under the image of the window that carries it, and the smallest side an image is drawn with.
constexpr int sliderRowHeight = 25;
constexpr int sliderRowMinimumWidth = 235;
constexpr int smallestImageSide = 69;

// Room left for a window manager's frame around each window: a title bar above, borders on the other sides.
constexpr int frameTop = 36;
constexpr int frameSide = 4;
constexpr int frameBottom = 4;
// Pixels between neighbouring frames.
constexpr int windowGap = 8;
// Where the windows do not fit side by side, "Original" gets at most this fraction (1 / n) of the work area's
// width when it stands left of the views, or of its height when it stands above them.
constexpr int originalShare = 4;

// The windows, in order of creation.
enum WindowIndex { originalIndex, fixedIndex, comparedIndex, windowCount };

// Each window's client area (what the program draws, without frame) for the image it shows: the image with its
// slider row for "Original", the view for the other two; never below the backend's smallest sizes.
std::array<cv::Size, windowCount> windowSizes(cv::Size originalImage, cv::Size view);

struct Layout {
    std::array<cv::Point, windowCount> places;  // each window's frame top-left corner, in screen coordinates
    cv::Size originalImage;  // the photo's size as shown in "Original": the source, or scaled down to fit (aspect kept)
    cv::Size view;  // each enlargement window's client size: the whole target where it fits, else the largest region
};

// Where the three windows go and how large their images are.
//
// Where the three fit side by side at full size (frames and gaps included), they stand so, top-aligned, left
// to right in order of creation from the work area's top-left corner, showing the source and the whole target.
// Otherwise every frame lies wholly inside the work area and none meets another. "Original" stands at the work
// area's top-left corner, either left of the two views or above them, and the views stand side by side or one
// above the other; of these four arrangements, the one whose views are largest is taken (the first of equals, in
// that order). In each, "Original" shows the source scaled down to fit its share (1 / originalShare of the work
// area's width or height), the views are as large as the rest of the work area allows up to the target, and then
// "Original" grows back toward 1:1 into whatever room the views leave. A work area too small even for the
// smallest windows gets them all at its top-left corner.
Layout layOutWindows(cv::Rect workArea, cv::Size source, cv::Size target);
