// The windows' places and image sizes worked out from the work area, the frames and the pictures' sizes.
#include "layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "windows.hpp"

namespace {

using Area = std::int64_t;

// Where "Original" stands against the views, and how the two views stand against each other.
enum class OriginalAt { left, above };
enum class Views { sideBySide, stacked };

// The slider row of "Original" as measured at some font resolutions: dots per inch, height, width.
struct SliderRowAt {
    int dpi, height, width;
};
constexpr std::array<SliderRowAt, 8> measuredSliderRows = {{
    {96, 23, 224},
    {100, 25, 235},
    {120, 27, 258},
    {144, 33, 293},
    {168, 37, 327},
    {192, 43, 361},
    {240, 53, 430},
    {288, 63, 499},
}};

Area area(cv::Size s) { return Area{s.width} * s.height; }

// A size magnified n times, held to what an int holds.
cv::Size times(cv::Size size, int n) {
    const auto side = [n](int length) {
        return static_cast<int>(std::min<Area>(Area{length} * n, std::numeric_limits<int>::max() / 4));
    };
    return {side(size.width), side(size.height)};
}

cv::Size frameOf(cv::Size client, const Frame& f) {
    return {client.width + f.left + f.right, client.height + f.top + f.bottom};
}

cv::Size originalClient(cv::Size image, const WindowMetrics& m) {
    return {std::max(image.width, m.sliderRowWidth), std::max(image.height, smallestImageSide) + m.strip + m.sliderRow};
}

cv::Size viewClient(cv::Size view) {
    return {std::max(view.width, smallestImageSide), std::max(view.height, smallestImageSide)};
}

// The largest size of the same shape as size, never larger than it, that fits in box; at least 1 x 1.
cv::Size fitInside(cv::Size size, cv::Size box) {
    const double scale = std::min({1.0, double(box.width) / size.width, double(box.height) / size.height});
    const auto side = [scale](int length, int room) {
        return std::max(1, std::min(room, static_cast<int>(std::lround(length * scale))));
    };
    return {side(size.width, box.width), side(size.height, box.height)};
}

// The image that fits in "Original" when its frame may take room.
cv::Size originalImageIn(cv::Size source, cv::Size room, const WindowMetrics& m) {
    const Frame& f = m.frame;
    return photoSizeIn(source,
                       cv::Size(room.width - f.left - f.right, room.height - f.top - f.bottom - m.strip - m.sliderRow),
                       m.zoom);
}

// The largest view two windows can show in region, up to full size; empty where the smallest do not fit.
cv::Size viewIn(cv::Size region, Views views, cv::Size full, const Frame& f) {
    const cv::Size each = views == Views::stacked ? cv::Size(region.width, (region.height - windowGap) / 2)
                                                  : cv::Size((region.width - windowGap) / 2, region.height);
    const cv::Size room(each.width - f.left - f.right, each.height - f.top - f.bottom);
    if (room.width < smallestImageSide || room.height < smallestImageSide) return {};
    return {std::min(full.width, room.width), std::min(full.height, room.height)};
}

// The room in the work area that "Original" leaves to the views, or the views leave to "Original".
cv::Size roomBeside(cv::Size workArea, cv::Size frame, OriginalAt at) {
    return at == OriginalAt::left ? cv::Size(workArea.width - frame.width - windowGap, workArea.height)
                                  : cv::Size(workArea.width, workArea.height - frame.height - windowGap);
}

// The frames of the two views together.
cv::Size viewsBlock(cv::Size view, Views views, const Frame& f) {
    const cv::Size frame = frameOf(viewClient(view), f);
    return views == Views::stacked ? cv::Size(frame.width, 2 * frame.height + windowGap)
                                   : cv::Size(2 * frame.width + windowGap, frame.height);
}

// The three at full size side by side, or nothing where they do not fit.
bool sideBySide(cv::Rect workArea, cv::Size photo, cv::Size view, const WindowMetrics& m, Layout& layout) {
    const std::array<cv::Size, windowCount> clients = windowSizes(photo, view, m);
    Area x = 0;
    int tallest = 0;
    for (int w = 0; w < windowCount; ++w) {
        const cv::Size frame = frameOf(clients[w], m.frame);
        layout.places[w] = workArea.tl() + cv::Point(static_cast<int>(std::min<Area>(x, workArea.width)), 0);
        x += Area{frame.width} + windowGap;
        tallest = std::max(tallest, frame.height);
    }
    layout.originalImage = photo;
    layout.view = view;
    return x - windowGap <= workArea.width && tallest <= workArea.height;
}

}  // namespace

WindowMetrics metricsFor(const Frame& frame, int fontDpi, int zoom) {
    WindowMetrics metrics;
    metrics.frame = frame;
    metrics.zoom = std::clamp(zoom, 1, largestWholeScale);
    metrics.strip = stripHeight * metrics.zoom;
    const auto proportional = [fontDpi](const SliderRowAt& at, int value) {
        return static_cast<int>(std::lround(double(value) * fontDpi / at.dpi));
    };
    const SliderRowAt& first = measuredSliderRows.front();
    const SliderRowAt& last = measuredSliderRows.back();
    if (fontDpi <= first.dpi || fontDpi >= last.dpi) {
        const SliderRowAt& end = fontDpi <= first.dpi ? first : last;
        metrics.sliderRow = std::max(1, proportional(end, end.height));
        metrics.sliderRowWidth = std::max(1, proportional(end, end.width));
        return metrics;
    }
    std::size_t k = 1;
    while (measuredSliderRows[k].dpi < fontDpi) ++k;
    const SliderRowAt& below = measuredSliderRows[k - 1];
    const SliderRowAt& above = measuredSliderRows[k];
    const double t = double(fontDpi - below.dpi) / (above.dpi - below.dpi);
    metrics.sliderRow = static_cast<int>(std::lround(below.height + t * (above.height - below.height)));
    metrics.sliderRowWidth = static_cast<int>(std::lround(below.width + t * (above.width - below.width)));
    return metrics;
}

std::array<cv::Size, windowCount> windowSizes(cv::Size originalImage, cv::Size view, const WindowMetrics& metrics) {
    return {originalClient(originalImage, metrics), viewClient(view), viewClient(view)};
}

cv::Size photoSizeIn(cv::Size source, cv::Size room, int zoom) {
    if (source.width <= 0 || source.height <= 0) return {1, 1};
    for (int k = std::clamp(zoom, 1, largestWholeScale); k > 1; --k) {
        const cv::Size magnified = times(source, k);
        if (magnified.width <= room.width && magnified.height <= room.height) return magnified;
    }
    return fitInside(source, cv::Size(std::max(room.width, 1), std::max(room.height, 1)));
}

Layout layOutWindows(cv::Rect workArea, cv::Size source, cv::Size target, const WindowMetrics& metrics) {
    const Frame& f = metrics.frame;
    const cv::Size fullView = times(target, metrics.zoom);
    Layout layout;
    if (sideBySide(workArea, times(source, metrics.zoom), fullView, metrics, layout)) return layout;

    const cv::Size whole = workArea.size();
    bool found = false;
    OriginalAt bestAt = OriginalAt::left;
    Views bestViews = Views::sideBySide;
    for (const OriginalAt at : {OriginalAt::left, OriginalAt::above}) {
        const cv::Size share = at == OriginalAt::left ? cv::Size(whole.width / originalShare, whole.height)
                                                      : cv::Size(whole.width, whole.height / originalShare);
        const cv::Size frame = frameOf(originalClient(originalImageIn(source, share, metrics), metrics), f);
        if (frame.width > whole.width || frame.height > whole.height) continue;
        for (const Views views : {Views::sideBySide, Views::stacked}) {
            const cv::Size view = viewIn(roomBeside(whole, frame, at), views, fullView, f);
            if (view.empty() || (found && area(view) <= area(layout.view))) continue;
            found = true;
            bestAt = at;
            bestViews = views;
            layout.view = view;
        }
    }
    if (!found) {
        layout.originalImage = originalImageIn(source, whole, metrics);
        layout.view = cv::Size(std::min(fullView.width, std::max(1, whole.width - f.left - f.right)),
                               std::min(fullView.height, std::max(1, whole.height - f.top - f.bottom)));
        layout.places.fill(workArea.tl());
        return layout;
    }

    // "Original" takes whatever room the views leave, up to full size.
    const cv::Size block = viewsBlock(layout.view, bestViews, f);
    layout.originalImage = originalImageIn(source, roomBeside(whole, block, bestAt), metrics);
    const cv::Size originalFrame = frameOf(originalClient(layout.originalImage, metrics), f);
    const cv::Point views =
        workArea.tl() + (bestAt == OriginalAt::left ? cv::Point(originalFrame.width + windowGap, 0)
                                                    : cv::Point(0, originalFrame.height + windowGap));
    const cv::Size viewFrame = frameOf(viewClient(layout.view), f);
    layout.places[originalIndex] = workArea.tl();
    layout.places[fixedIndex] = views;
    layout.places[comparedIndex] = views + (bestViews == Views::stacked ? cv::Point(0, viewFrame.height + windowGap)
                                                                        : cv::Point(viewFrame.width + windowGap, 0));
    return layout;
}
