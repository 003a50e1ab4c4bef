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

// The magnified enlargement's extent along one axis, held to what an int can count.
int magnified(int targetExtent, int zoom) {
    return static_cast<int>(std::min<std::int64_t>(std::int64_t{targetExtent} * zoom, INT32_MAX));
}

// An offset along one axis held where the picture lies inside the magnified enlargement.
int clampOffset(int offset, int targetExtent, int zoom, int windowExtent) {
    const int room = magnified(targetExtent, zoom) - std::min(windowExtent, magnified(targetExtent, zoom));
    return std::clamp(offset, 0, std::max(room, 0));
}

// The view at another zoom with the target point `spot` (in target pixels) inside the picture's pixel `at`.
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

}  // namespace

View startView(cv::Size target, cv::Size window) { return clampView(View{target, window, 1, cv::Point(0, 0)}); }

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
    view.zoom = zoomFactors[zoomStep(view.zoom)];
    view.offset.x = clampOffset(view.offset.x, view.target.width, view.zoom, view.window.width);
    view.offset.y = clampOffset(view.offset.y, view.target.height, view.zoom, view.window.height);
    return view;
}

View zoomAbout(const View& view, int steps, cv::Point at) {
    const int step = zoomStep(view.zoom) + steps;
    if (step < 0 || step >= static_cast<int>(zoomFactors.size())) return view;
    // A pointer beyond the picture (over the room the backend adds around a small one) counts at its edge.
    const cv::Size picture = pictureSize(view);
    const cv::Point inside(std::clamp(at.x, 0, std::max(picture.width - 1, 0)),
                           std::clamp(at.y, 0, std::max(picture.height - 1, 0)));
    return zoomTo(view, zoomFactors[step], spotUnder(view, inside), inside);
}

View zoomAboutCentre(const View& view, int steps) { return zoomAbout(view, steps, pictureCentre(view)); }

View resetZoom(const View& view) {
    View reset = view;
    reset.zoom = 1;
    return zoomTo(reset, 1, spotUnder(view, pictureCentre(view)), pictureCentre(reset));
}

View panBy(const View& view, cv::Point moved) {
    View panned = view;
    panned.offset -= moved;
    return clampView(panned);
}

View centreOn(const View& view, cv::Point2d spot) { return zoomTo(view, view.zoom, spot, pictureCentre(view)); }

cv::Point2d targetSpot(cv::Point at, cv::Size shown, cv::Size target) {
    if (shown.width <= 0 || shown.height <= 0) return {0, 0};
    return {(at.x + 0.5) * target.width / shown.width, (at.y + 0.5) * target.height / shown.height};
}
