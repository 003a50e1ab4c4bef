#include "layout.hpp"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

namespace {

using Area = std::int64_t;

// Pixels between the places along a row that the search tries.
constexpr int searchStep = 16;

Area area(const cv::Rect& r) { return r.empty() ? 0 : Area{r.width} * r.height; }

// The frame a window manager may put around a client area whose top-left frame corner is at `at`.
cv::Rect frameAt(cv::Point at, cv::Size client) {
    return {at, cv::Size(client.width + 2 * frameSide, client.height + frameTop + frameBottom)};
}

// The image of a window, taken to sit below a full-height title bar.
cv::Rect imageAt(cv::Point at, cv::Size client, int imageHeight) {
    return {at + cv::Point(frameSide, frameTop), cv::Size(client.width, imageHeight)};
}

// One arrangement, judged: rules broken, then whether the enlargements overlap on screen, then how much of the
// images does not show, then how much they overlap. Where they must overlap, what shows counts first: pushing a
// window off the screen to overlap less would only hide more.
struct Judgement {
    int broken;
    bool overlaps;
    Area hidden;
    Area overlap;
    bool operator<(const Judgement& other) const {
        return std::tie(broken, overlaps, hidden, overlap) <
               std::tie(other.broken, other.overlaps, other.hidden, other.overlap);
    }
};

Judgement judge(cv::Size screen, const std::array<cv::Size, windowCount>& clients, int originalImageHeight,
                const std::array<cv::Point, windowCount>& at) {
    const cv::Rect onScreen(cv::Point(0, 0), screen);
    std::array<cv::Rect, windowCount> frames;
    std::array<cv::Rect, windowCount> images;
    for (int w = 0; w < windowCount; ++w) {
        frames[w] = frameAt(at[w], clients[w]);
        images[w] = imageAt(at[w], clients[w], w == originalIndex ? originalImageHeight : clients[w].height);
    }
    const Area overlap = area(frames[fixedIndex] & frames[comparedIndex] & onScreen);
    Judgement judgement{0, overlap > 0, 0, overlap};

    for (int w = 0; w < windowCount; ++w) {
        // The title bar: its left end and at least half of it on screen.
        const cv::Rect& f = frames[w];
        if (f.x < 0 || f.y < 0 || f.x + (f.width + 1) / 2 > screen.width || f.y + frameTop > screen.height)
            ++judgement.broken;
        // At least a tenth of the image, or of the screen where the image is larger, shows from under the
        // windows above it.
        const cv::Rect shown = images[w] & onScreen;
        Area covered = 0;
        if (w == originalIndex) {
            const cv::Rect both = shown & frames[fixedIndex] & frames[comparedIndex];
            covered = area(shown & frames[fixedIndex]) + area(shown & frames[comparedIndex]) - area(both);
        } else if (w == fixedIndex) {
            covered = area(shown & frames[comparedIndex]);
        }
        const Area visible = area(shown) - covered;
        if (visible == 0 || 10 * visible < std::min(area(images[w]), area(onScreen))) ++judgement.broken;
        judgement.hidden += area(images[w]) - visible;
    }
    // The slider row, wherever the frame puts it: from just under the image without a frame to the bottom of the
    // client area below a full-height title bar.
    const cv::Rect& original = frames[originalIndex];
    const int sliderTop = at[originalIndex].y + originalImageHeight;
    const cv::Rect slider(original.x, sliderTop, original.width,
                          at[originalIndex].y + frameTop + clients[originalIndex].height - sliderTop);
    for (const int w : {fixedIndex, comparedIndex}) {
        if (area(frames[w] & slider) > 0) ++judgement.broken;
    }
    return judgement;
}

// Adds value to the list unless it is there already, held at 0 or more.
void addCandidate(std::vector<int>& list, int value) {
    value = std::max(value, 0);
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

}  // namespace

std::array<cv::Size, windowCount> windowSizes(cv::Size source, cv::Size target) {
    const cv::Size enlargement(std::max(target.width, smallestImageArea), std::max(target.height, smallestImageArea));
    const cv::Size original(std::max(source.width, sliderRowMinimumWidth),
                            std::max(source.height, smallestImageArea) + sliderRowHeight);
    return {original, enlargement, enlargement};
}

std::array<cv::Point, windowCount> layOutWindows(cv::Size screen, cv::Size source, cv::Size target) {
    const std::array<cv::Size, windowCount> clients = windowSizes(source, target);
    std::array<cv::Rect, windowCount> frames;
    for (int w = 0; w < windowCount; ++w) frames[w] = frameAt(cv::Point(0, 0), clients[w]);

    // Side by side, when the three fit.
    std::array<cv::Point, windowCount> row;
    int x = 0;
    int tallest = 0;
    for (int w = 0; w < windowCount; ++w) {
        row[w] = cv::Point(x, 0);
        x += frames[w].width + windowGap;
        tallest = std::max(tallest, frames[w].height);
    }
    if (x - windowGap <= screen.width && tallest <= screen.height) return row;

    // Otherwise the best of the arrangements with "Original" top left and each enlargement beside it, below
    // it, against the screen's right or bottom edge, or anywhere along a row (the second also beside or below
    // the first).
    const cv::Size enlargement = frames[fixedIndex].size();
    const int besideOriginal = frames[originalIndex].width + windowGap;
    const int belowOriginal = frames[originalIndex].height + windowGap;
    std::vector<int> xs;
    std::vector<int> ys;
    addCandidate(xs, besideOriginal);
    addCandidate(xs, 0);
    addCandidate(xs, screen.width - enlargement.width);
    addCandidate(xs, screen.width - (enlargement.width + 1) / 2);
    for (int x = 0; x < screen.width; x += searchStep) addCandidate(xs, x);
    addCandidate(ys, 0);
    addCandidate(ys, belowOriginal);
    addCandidate(ys, screen.height - enlargement.height);
    const int originalImageHeight = clients[originalIndex].height - sliderRowHeight;
    std::array<cv::Point, windowCount> best = row;
    Judgement bestJudgement = judge(screen, clients, originalImageHeight, row);
    for (const int fixedY : ys) {
        for (const int fixedX : xs) {
            std::vector<int> comparedXs = {fixedX + enlargement.width + windowGap};
            std::vector<int> comparedYs = {fixedY + enlargement.height + windowGap};
            for (const int cx : xs) addCandidate(comparedXs, cx);
            for (const int cy : ys) addCandidate(comparedYs, cy);
            for (const int comparedY : comparedYs) {
                for (const int comparedX : comparedXs) {
                    const std::array<cv::Point, windowCount> at = {cv::Point(0, 0), cv::Point(fixedX, fixedY),
                                                                   cv::Point(comparedX, comparedY)};
                    const Judgement judgement = judge(screen, clients, originalImageHeight, at);
                    if (judgement < bestJudgement) {
                        best = at;
                        bestJudgement = judgement;
                    }
                }
            }
        }
    }
    return best;
}

Layout layOutWindows(cv::Rect workArea, cv::Size source, cv::Size target) {
    const std::array<cv::Size, windowCount> clients = windowSizes(source, target);
    int row = 0, tallest = 0;
    for (const cv::Size& client : clients) {
        row += client.width + 2 * frameSide + windowGap;
        tallest = std::max(tallest, client.height + frameTop + frameBottom);
    }
    Layout layout;
    if (row - windowGap <= workArea.width && tallest <= workArea.height) {
        const std::array<cv::Point, windowCount> places = layOutWindows(workArea.size(), source, target);
        for (int w = 0; w < windowCount; ++w) layout.places[w] = places[w] + workArea.tl();
        layout.originalImage = source;
        layout.view = target;
        return layout;
    }
    // "Original" in a column a fifth of the width (at least the slider row's), the photograph scaled to fit it.
    const int columnWidth = std::max(sliderRowMinimumWidth, workArea.width / 5 - 2 * frameSide);
    const int columnHeight = std::max(smallestImageArea, workArea.height - frameTop - frameBottom - sliderRowHeight);
    const double scale = std::min(
        {1.0, double(columnWidth) / std::max(source.width, 1), double(columnHeight) / std::max(source.height, 1)});
    layout.originalImage = cv::Size(std::max(1, int(source.width * scale)), std::max(1, int(source.height * scale)));
    const int originalFrame = std::max(layout.originalImage.width, sliderRowMinimumWidth) + 2 * frameSide;
    const int viewWidth = (workArea.width - originalFrame - 2 * windowGap) / 2 - 2 * frameSide;
    const int viewHeight = workArea.height - frameTop - frameBottom;
    layout.view = cv::Size(std::min(target.width, std::max(viewWidth, smallestImageArea)),
                           std::min(target.height, std::max(viewHeight, smallestImageArea)));
    const int viewFrame = std::max(layout.view.width, smallestImageArea) + 2 * frameSide;
    layout.places = {workArea.tl(), workArea.tl() + cv::Point(originalFrame + windowGap, 0),
                     workArea.tl() + cv::Point(originalFrame + viewFrame + 2 * windowGap, 0)};
    return layout;
}
