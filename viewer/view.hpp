// What part of an enlargement a view shows and how large: the region, the magnification and the moves that change
// them (wheel, keys, drags, clicks on "Original"). Plain arithmetic on sizes and points; nothing is drawn here.
#pragma once

#include <array>

#include <opencv2/core.hpp>

// The magnifications a view steps through: each target pixel is shown as an n x n block of screen pixels.
constexpr std::array<int, 10> zoomFactors = {1, 2, 3, 4, 6, 8, 12, 16, 24, 32};

// One view of an enlargement. `offset` is the top-left corner of what shows, in pixels of the enlargement
// magnified `zoom` times, so that a drag can follow the pointer pixel for pixel at any magnification.
struct View {
    cv::Size target;   // the enlargement's size
    cv::Size window;   // the room for the picture in the window
    int zoom = 1;      // one of zoomFactors
    cv::Point offset;  // where the picture starts in the magnified enlargement
};

// A view at 1:1 of the top-left part of an enlargement of size target that fits a window of that size.
View startView(cv::Size target, cv::Size window);

// The picture's size on screen: the window's, or the whole magnified enlargement where that is smaller.
cv::Size pictureSize(const View& view);

// The target pixels the picture shows, in part or whole: always inside the enlargement, never empty for a
// non-empty enlargement.
cv::Rect shownRegion(const View& view);

// The view held inside the enlargement: its zoom made one of zoomFactors and its offset such that the picture
// lies wholly inside the magnified enlargement.
View clampView(View view);

// One step (+1 larger, -1 smaller) through zoomFactors about a point of the picture: the target pixel under it
// stays under it wherever the enlargement's edges allow. Past either end of the list the view stays as it is.
View zoomAbout(const View& view, int steps, cv::Point at);

// The same about the picture's centre (the keys).
View zoomAboutCentre(const View& view, int steps);

// Back to 1:1, about the picture's centre.
View resetZoom(const View& view);

// A drag of the pointer by `moved` screen pixels: the picture follows it, and stops at the enlargement's edge.
View panBy(const View& view, cv::Point moved);

// The view centred on a point of the enlargement, in target pixels (x, y from 0 to target width, height).
View centreOn(const View& view, cv::Point2d spot);

// The point of the enlargement, in target pixels, under pixel `at` of a picture of size `shown` that shows the
// whole enlargement scaled (the photograph in "Original", which has the same aspect as the enlargement).
cv::Point2d targetSpot(cv::Point at, cv::Size shown, cv::Size target);
