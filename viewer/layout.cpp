#include "layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

using Area = std::int64_t;

// Where "Original" stands against the views, and how the two views stand against each other.
enum class OriginalAt { left, above };
enum class Views { sideBySide, stacked };

Area area(cv::Size s) { return Area{s.width} * s.height; }

cv::Size frameOf(cv::Size client) { return {client.width + 2 * frameSide, client.height + frameTop + frameBottom}; }

cv::Size originalClient(cv::Size image) {
    return {std::max(image.width, sliderRowMinimumWidth), std::max(image.height, smallestImageSide) + sliderRowHeight};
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
cv::Size originalImageIn(cv::Size source, cv::Size room) {
    return fitInside(source,
                     cv::Size(room.width - 2 * frameSide, room.height - frameTop - frameBottom - sliderRowHeight));
}

// The largest view two windows can show in region, up to the target; empty where the smallest do not fit.
cv::Size viewIn(cv::Size region, Views views, cv::Size target) {
    const cv::Size each = views == Views::stacked ? cv::Size(region.width, (region.height - windowGap) / 2)
                                                  : cv::Size((region.width - windowGap) / 2, region.height);
    const cv::Size room(each.width - 2 * frameSide, each.height - frameTop - frameBottom);
    if (room.width < smallestImageSide || room.height < smallestImageSide) return {};
    return {std::min(target.width, room.width), std::min(target.height, room.height)};
}

// The room in the work area that "Original" leaves to the views, or the views leave to "Original".
cv::Size roomBeside(cv::Size workArea, cv::Size frame, OriginalAt at) {
    return at == OriginalAt::left ? cv::Size(workArea.width - frame.width - windowGap, workArea.height)
                                  : cv::Size(workArea.width, workArea.height - frame.height - windowGap);
}

// The frames of the two views together.
cv::Size viewsBlock(cv::Size view, Views views) {
    const cv::Size frame = frameOf(viewClient(view));
    return views == Views::stacked ? cv::Size(frame.width, 2 * frame.height + windowGap)
                                   : cv::Size(2 * frame.width + windowGap, frame.height);
}

// Today's arrangement: the three at full size side by side, or nothing where they do not fit.
bool sideBySide(cv::Rect workArea, cv::Size source, cv::Size target, Layout& layout) {
    const std::array<cv::Size, windowCount> clients = windowSizes(source, target);
    int x = 0;
    int tallest = 0;
    for (int w = 0; w < windowCount; ++w) {
        const cv::Size frame = frameOf(clients[w]);
        layout.places[w] = workArea.tl() + cv::Point(x, 0);
        x += frame.width + windowGap;
        tallest = std::max(tallest, frame.height);
    }
    layout.originalImage = source;
    layout.view = target;
    return x - windowGap <= workArea.width && tallest <= workArea.height;
}

}  // namespace

std::array<cv::Size, windowCount> windowSizes(cv::Size originalImage, cv::Size view) {
    return {originalClient(originalImage), viewClient(view), viewClient(view)};
}

Layout layOutWindows(cv::Rect workArea, cv::Size source, cv::Size target) {
    Layout layout;
    if (sideBySide(workArea, source, target, layout)) return layout;

    const cv::Size whole = workArea.size();
    bool found = false;
    OriginalAt bestAt = OriginalAt::left;
    Views bestViews = Views::sideBySide;
    for (const OriginalAt at : {OriginalAt::left, OriginalAt::above}) {
        const cv::Size share = at == OriginalAt::left ? cv::Size(whole.width / originalShare, whole.height)
                                                      : cv::Size(whole.width, whole.height / originalShare);
        const cv::Size frame = frameOf(originalClient(originalImageIn(source, share)));
        if (frame.width > whole.width || frame.height > whole.height) continue;
        for (const Views views : {Views::sideBySide, Views::stacked}) {
            const cv::Size view = viewIn(roomBeside(whole, frame, at), views, target);
            if (view.empty() || (found && area(view) <= area(layout.view))) continue;
            found = true;
            bestAt = at;
            bestViews = views;
            layout.view = view;
        }
    }
    if (!found) {
        layout.originalImage = originalImageIn(source, whole);
        layout.view = cv::Size(std::min(target.width, std::max(1, whole.width - 2 * frameSide)),
                               std::min(target.height, std::max(1, whole.height - frameTop - frameBottom)));
        layout.places.fill(workArea.tl());
        return layout;
    }

    // "Original" takes whatever room the views leave, up to the source's own size.
    const cv::Size block = viewsBlock(layout.view, bestViews);
    layout.originalImage = originalImageIn(source, roomBeside(whole, block, bestAt));
    const cv::Size originalFrame = frameOf(originalClient(layout.originalImage));
    const cv::Point views =
        workArea.tl() + (bestAt == OriginalAt::left ? cv::Point(originalFrame.width + windowGap, 0)
                                                    : cv::Point(0, originalFrame.height + windowGap));
    const cv::Size viewFrame = frameOf(viewClient(layout.view));
    layout.places[originalIndex] = workArea.tl();
    layout.places[fixedIndex] = views;
    layout.places[comparedIndex] = views + (bestViews == Views::stacked ? cv::Point(0, viewFrame.height + windowGap)
                                                                        : cv::Point(viewFrame.width + windowGap, 0));
    return layout;
}
