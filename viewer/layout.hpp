// Where the three windows go on the screen, worked out from the sizes of the images they show.
#pragma once

#include <array>

#include <opencv2/core.hpp>

// What the backend adds around an image (a window without toolbar or status bar, as measured on its Qt build):
// the slider row under the image of the window that carries it, and the smallest area an image is drawn in.
constexpr int sliderRowHeight = 25;
constexpr int sliderRowMinimumWidth = 235;
constexpr int smallestImageArea = 69;

// Room left for a window manager's frame around each window: a title bar above, borders on the other sides.
constexpr int frameTop = 36;
constexpr int frameSide = 4;
constexpr int frameBottom = 4;
// Pixels between neighbouring frames.
constexpr int windowGap = 8;

// The windows, in order of creation.
enum WindowIndex { originalIndex, fixedIndex, comparedIndex, windowCount };

// Each window's client area (what the program draws, without frame): the source with its slider row for
// "Original", the enlargement for the other two.
std::array<cv::Size, windowCount> windowSizes(cv::Size source, cv::Size target);

// The top-left corner of each window's frame. Side by side, top-aligned and in order of creation where they fit;
// otherwise every title bar stays on screen (its left end and at least half of it), no window covers
// the slider, each keeps visible at least a tenth of its image (of the screen, for an image larger than the
// screen), and the two enlargements overlap each other on screen as little as the screen allows. Later windows
// are taken to lie above earlier ones.
std::array<cv::Point, windowCount> layOutWindows(cv::Size screen, cv::Size source, cv::Size target);

// Where the windows go and how large their images are, for windows that show views of a region.
struct Layout {
    std::array<cv::Point, windowCount> places;  // each window's frame top-left corner, in screen coordinates
    cv::Size originalImage;                     // the photograph as "Original" shows it
    cv::Size view;                              // each enlargement window's picture
};
// Where the three windows go in the work area and how large their images are: side by side as above where they
// fit; otherwise "Original" scaled down in a column of its own and the two views sharing the rest.
Layout layOutWindows(cv::Rect workArea, cv::Size source, cv::Size target);
