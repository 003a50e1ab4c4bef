// The views' region and magnification, and how the wheel, the keys, drags and clicks move them.
#include "view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Where zoom stands in zoomFactors; the nearest factor not above it for a zoom that is not in the list.
int zoomStep(int zoom) {
    int step = 0;
    for (int k = 0; k < static_cast<int>(zoomFactors.size()); ++k) {
        if (zoomFactors[k] <= zoom) step = k;
    }
    return step;
}

// The step of the largest magnification at a whole scale.
int largestStep(int scale) { return zoomStep(largestZoom(scale)); }

// The magnified enlargement's extent along one axis, held to what an int can count.
int magnified(int targetExtent, int zoom) {
    return static_cast<int>(std::min<std::int64_t>(std::int64_t{targetExtent} * zoom, INT32_MAX));
}

// An offset along one axis held where the picture lies inside the magnified enlargement.
int clampOffset(int offset, int targetExtent, int zoom, int windowExtent) {
    const int room = magnified(targetExtent, zoom) - std::min(windowExtent, magnified(targetExtent, zoom));
    return std::clamp(offset, 0, std::max(room, 0));
}

// Where the view's picture stands in its window.
cv::Point originOf(const View& view) { return pictureOrigin(view.window, pictureSize(view)); }

// The view at another zoom with the target point `spot` (in target pixels) inside the window's pixel `at`. Along
// an axis where the picture fills the window, the window's pixels are the picture's; along one where it does not,
// the whole magnified enlargement shows and the offset is 0 whatever the pointer.
View zoomTo(const View& view, int zoom, cv::Point2d spot, cv::Point at) {
    View zoomed = view;
    zoomed.zoom = zoom;
    zoomed.offset = cv::Point(static_cast<int>(std::floor(spot.x * zoom)) - at.x,
                              static_cast<int>(std::floor(spot.y * zoom)) - at.y);
    return clampView(zoomed);
}

// The target point at the middle of the picture's pixel `at`.
cv::Point2d spotUnder(const View& view, cv::Point at) {
    return {(view.offset.x + at.x + 0.5) / view.zoom, (view.offset.y + at.y + 0.5) / view.zoom};
}

// The picture's middle pixel.
cv::Point pictureCentre(const View& view) {
    const cv::Size picture = pictureSize(view);
    return {picture.width / 2, picture.height / 2};
}

// The window's pixel at the picture's middle.
cv::Point windowCentre(const View& view) { return originOf(view) + pictureCentre(view); }

}  // namespace

int largestZoom(int scale) {
    const int wanted = static_cast<int>(
        std::min<std::int64_t>(std::int64_t{largestZoomUnscaled} * std::max(scale, 1), zoomFactors.back()));
    return zoomFactors[zoomStep(wanted)];
}

View startView(cv::Size target, cv::Size window, int scale) {
    return clampView(View{target, window, std::max(scale, 1), cv::Point(0, 0), std::max(scale, 1)});
}

cv::Size pictureSize(const View& view) {
    return {std::max(0, std::min(view.window.width, magnified(view.target.width, view.zoom))),
            std::max(0, std::min(view.window.height, magnified(view.target.height, view.zoom)))};
}

cv::Rect shownRegion(const View& view) {
    const cv::Size picture = pictureSize(view);
    const int x0 = view.offset.x / view.zoom;
    const int y0 = view.offset.y / view.zoom;
    // The last target pixel that shows at least partly.
    const int x1 = (view.offset.x + picture.width - 1) / view.zoom;
    const int y1 = (view.offset.y + picture.height - 1) / view.zoom;
    const cv::Rect region(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    return region & cv::Rect(cv::Point(0, 0), view.target);
}

View clampView(View view) {
    view.scale = std::max(view.scale, 1);
    view.zoom = zoomFactors[std::min(zoomStep(view.zoom), largestStep(view.scale))];
    view.offset.x = clampOffset(view.offset.x, view.target.width, view.zoom, view.window.width);
    view.offset.y = clampOffset(view.offset.y, view.target.height, view.zoom, view.window.height);
    return view;
}

View resized(const View& view, cv::Size window) {
    View sized = view;
    sized.window = window;
    // Half the change either way, rounded toward zero, so that going back to the first size undoes it.
    const cv::Size before = pictureSize(view);
    const cv::Size after = pictureSize(sized);
    sized.offset += cv::Point((before.width - after.width) / 2, (before.height - after.height) / 2);
    return clampView(sized);
}

cv::Point pictureOrigin(cv::Size window, cv::Size picture) {
    return {std::max(0, (window.width - picture.width) / 2), std::max(0, (window.height - picture.height) / 2)};
}

View zoomAbout(const View& view, int steps, cv::Point at) {
    const int step = zoomStep(view.zoom) + steps;
    if (step < 0 || step > largestStep(view.scale)) return view;
    // A pointer beyond the picture (over the margin of a window larger than it) counts at its edge.
    const cv::Size picture = pictureSize(view);
    const cv::Point origin = originOf(view);
    const cv::Point inside(std::clamp(at.x - origin.x, 0, std::max(picture.width - 1, 0)),
                           std::clamp(at.y - origin.y, 0, std::max(picture.height - 1, 0)));
    return zoomTo(view, zoomFactors[step], spotUnder(view, inside), inside + origin);
}

View zoomAboutCentre(const View& view, int steps) { return zoomAbout(view, steps, windowCentre(view)); }

View resetZoom(const View& view) {
    View reset = view;
    reset.zoom = 1;
    return zoomTo(reset, 1, spotUnder(view, pictureCentre(view)), windowCentre(clampView(reset)));
}

View panBy(const View& view, cv::Point moved) {
    View panned = view;
    panned.offset -= moved;
    return clampView(panned);
}

View centreOn(const View& view, cv::Point2d spot) { return zoomTo(view, view.zoom, spot, windowCentre(view)); }

cv::Point2d targetSpot(cv::Point at, cv::Size shown, cv::Size target) {
    if (shown.width <= 0 || shown.height <= 0) return {0, 0};
    return {(at.x + 0.5) * target.width / shown.width, (at.y + 0.5) * target.height / shown.height};
}
