// What part of an enlargement a view shows and how large: the region, the magnification and the moves that change
// them (wheel, keys, drags, clicks on "Original"). Plain arithmetic on sizes and points; nothing is drawn here.
#pragma once

#include <array>

#include <opencv2/core.hpp>

// The magnifications a view steps through: each target pixel is shown as an n x n block of device pixels.
constexpr std::array<int, 16> zoomFactors = {1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 192, 256};
// The largest magnification on an unscaled desktop; a desktop of whole scale s goes s times as far.
constexpr int largestZoomUnscaled = 32;

// One view of an enlargement. `offset` is the top-left corner of what shows, in pixels of the enlargement
// magnified `zoom` times, so that a drag can follow the pointer pixel for pixel at any magnification.
struct View {
    cv::Size target;   // the enlargement's size
    cv::Size window;   // the room for the picture in the window
    int zoom = 1;      // one of zoomFactors, up to largestZoom(scale)
    cv::Point offset;  // where the picture starts in the magnified enlargement
    int scale = 1;     // the desktop's whole scale: where the view starts, and how far it magnifies
    bool operator==(const View& other) const {
        return target == other.target && window == other.window && zoom == other.zoom && offset == other.offset &&
               scale == other.scale;
    }
};

// The largest magnification at a desktop's whole scale: the largest factor up to largestZoomUnscaled times it.
int largestZoom(int scale);

// A view of the top-left part of an enlargement of size target that fits a window of that size, magnified by the
// desktop's whole scale (1:1 on an unscaled desktop).
View startView(cv::Size target, cv::Size window, int scale = 1);

// The picture's size on screen: the window's, or the whole magnified enlargement where that is smaller.
cv::Size pictureSize(const View& view);

// The target pixels the picture shows, in part or whole: always inside the enlargement, never empty for a
// non-empty enlargement.
cv::Rect shownRegion(const View& view);

// The view held inside the enlargement: its zoom made one of zoomFactors up to the largest, and its offset such
// that the picture lies wholly inside the magnified enlargement.
View clampView(View view);

// The same view for a window of another size: the same magnification about the same centre, as far as the
// enlargement's edges allow (the views of two windows of different sizes show the same spot in their middle).
View resized(const View& view, cv::Size window);

// Where a picture of size `picture` stands in a window of size `window`: in its middle where it is smaller, else
// at its corner.
cv::Point pictureOrigin(cv::Size window, cv::Size picture);

// One step (+1 larger, -1 smaller) through zoomFactors about a pixel of the window (where the picture stands at
// pictureOrigin): the target pixel under it stays under it wherever the enlargement's edges allow. Past 1 or the
// largest magnification the view stays as it is.
View zoomAbout(const View& view, int steps, cv::Point at);

// The same about the picture's centre (the keys).
View zoomAboutCentre(const View& view, int steps);

// Back to one device pixel per target pixel, about the picture's centre.
View resetZoom(const View& view);

// A drag of the pointer by `moved` device pixels: the picture follows it, and stops at the enlargement's edge.
View panBy(const View& view, cv::Point moved);

// The view centred on a point of the enlargement, in target pixels (x, y from 0 to target width, height).
View centreOn(const View& view, cv::Point2d spot);

// The point of the enlargement, in target pixels, under pixel `at` of a picture of size `shown` that shows the
// whole enlargement scaled (the photograph in "Original", which has the same aspect as the enlargement).
cv::Point2d targetSpot(cv::Point at, cv::Size shown, cv::Size target);
