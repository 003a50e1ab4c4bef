// Where the three windows go in the work area, and how large the images they show are, in device pixels.
#pragma once

#include <array>

#include <opencv2/core.hpp>

#include "windows.hpp"

// What a window manager's frame adds on each side of a window's client area.
struct Frame {
    int left = 0, right = 0, top = 0, bottom = 0;
    bool operator==(const Frame& other) const {
        return left == other.left && right == other.right && top == other.top && bottom == other.bottom;
    }
    bool operator!=(const Frame& other) const { return !(*this == other); }
};

// The room left for a frame where the window manager does not say what it draws: a title bar above, borders on
// the other sides (as large as the common window managers' frames).
constexpr Frame guessedFrame{4, 4, 36, 4};

// The smallest side the backend draws an image with.
constexpr int smallestImageSide = 69;
// Pixels between neighbouring frames.
constexpr int windowGap = 8;
// Where the windows do not fit side by side, "Original" gets at most this fraction (1 / n) of the work area's
// width when it stands left of the views, or of its height when it stands above them.
constexpr int originalShare = 4;
// The largest whole scale the views start magnified by and "Original" is magnified to.
constexpr int largestWholeScale = 8;

// What the layout needs to know of the desktop besides the work area.
struct WindowMetrics {
    Frame frame = guessedFrame;  // around every window
    int sliderRow = 25;          // the height of the slider row under the photo in "Original"
    int strip = 0;               // the height of the strip of scores between the photo and the slider row
    int sliderRowWidth = 235;    // the width that row takes to show its label whole
    int zoom = 1;                // the desktop's whole scale: the views' starting magnification, and the most
                                 // "Original" is magnified, so that both show at the size users expect
};

// The metrics for a frame and a whole scale, with the slider row of "Original" as the backend draws it at a font
// resolution (dots per inch) with the desktop's usual fonts (measured at 96 to 288 dpi on its Qt build, linearly
// between those points and in proportion beyond them) and the strip of scores at the whole scale.
WindowMetrics metricsFor(const Frame& frame, int fontDpi, int zoom);

// Each window's client area (what the program draws, without frame) for the image it shows: the photo with the
// strip and the slider row under it for "Original", the view for the other two; never below the backend's smallest
// sizes.
std::array<cv::Size, windowCount> windowSizes(cv::Size originalImage, cv::Size view, const WindowMetrics& metrics);

// The photo's size as "Original" shows it in room for its image: magnified by the largest whole factor up to
// `zoom` that fits, else scaled down to fit (aspect kept, at least 1 x 1), never up by a fraction.
cv::Size photoSizeIn(cv::Size source, cv::Size room, int zoom);

struct Layout {
    std::array<cv::Point, windowCount> places;  // each window's frame top-left corner, in screen coordinates
    cv::Size originalImage;                     // the photo's size as shown in "Original" (photoSizeIn)
    cv::Size view;  // each enlargement window's client size: the whole magnified target where it fits, else less
};

// Where the three windows go and how large their images are. At full size "Original" shows the photo magnified
// metrics.zoom times and each view the target magnified as much.
//
// Where the three fit side by side at full size (frames and gaps included), they stand so, top-aligned, left
// to right in order of creation from the work area's top-left corner. Otherwise every frame lies wholly inside
// the work area and none meets another. "Original" stands at the work area's top-left corner, either left of the
// two views or above them, and the views stand side by side or one above the other; of these four arrangements,
// the one whose views are largest is taken (the first of equals, in that order). In each, "Original" shows the
// photo fitted to its share (1 / originalShare of the work area's width or height), the views are as large as
// the rest of the work area allows up to full size, and then "Original" grows back toward full size into
// whatever room the views leave. A work area too small even for the smallest windows gets them all at its
// top-left corner.
Layout layOutWindows(cv::Rect workArea, cv::Size source, cv::Size target, const WindowMetrics& metrics);
