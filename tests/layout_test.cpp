// The window layout against its rules, checked here by an independent reading of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <tuple>

#include "enlarge.hpp"
#include "layout.hpp"
#include "screen.hpp"

namespace {

using Area = std::int64_t;

Area area(const cv::Rect& r) { return r.empty() ? 0 : Area{r.width} * r.height; }
Area area(cv::Size s) { return Area{s.width} * s.height; }

// What a frame adds around a client area, at most.
const cv::Size frameAllowance(2 * frameSide, frameTop + frameBottom);

// The client areas the backend makes: at least its smallest image area, and "Original" with its slider row, at
// least as wide as the row's minimum.
cv::Size originalClientOf(cv::Size image) {
    return {std::max(image.width, sliderRowMinimumWidth), std::max(image.height, smallestImageSide) + sliderRowHeight};
}
cv::Size viewClientOf(cv::Size view) {
    return {std::max(view.width, smallestImageSide), std::max(view.height, smallestImageSide)};
}

// Each window's frame, as large as the room left for it.
std::array<cv::Rect, windowCount> framesOf(const std::array<cv::Point, windowCount>& places, cv::Size originalImage,
                                           cv::Size view) {
    return {cv::Rect(places[originalIndex], originalClientOf(originalImage) + frameAllowance),
            cv::Rect(places[fixedIndex], viewClientOf(view) + frameAllowance),
            cv::Rect(places[comparedIndex], viewClientOf(view) + frameAllowance)};
}

// Whether two frames keep at least the gap between them.
bool apart(const cv::Rect& a, const cv::Rect& b) {
    const cv::Rect grown(a.x - windowGap, a.y - windowGap, a.width + 2 * windowGap, a.height + 2 * windowGap);
    return (grown & b).empty();
}

// Every broken rule of a crowded layout, by name; empty when it keeps them all.
std::string brokenRules(const cv::Rect& workArea, const std::array<cv::Rect, windowCount>& frames) {
    std::string broken;
    for (int w = 0; w < windowCount; ++w) {
        if ((frames[w] & workArea) != frames[w]) broken += " outside" + std::to_string(w);
        for (int other = w + 1; other < windowCount; ++other) {
            if (!apart(frames[w], frames[other])) broken += " touching" + std::to_string(w) + std::to_string(other);
        }
    }
    return broken;
}

const cv::Rect fullHd(0, 0, 1920, 1080);
const cv::Rect laptop(0, 0, 1366, 768);
const cv::Rect topPanel(0, 30, 1920, 1050);
const cv::Rect offsetMonitor(1366, 0, 1920, 1080);
// A 3840x2160 screen at QT_SCALE_FACTOR=2, in the backend's pixels.
const cv::Rect ultraHdAtTwo = deviceIndependentArea({0, 0, 3840, 2160}, {0, 0}, 2.0);

struct Screen {
    std::string name;
    cv::Rect workArea;
};

struct Photo {
    std::string name;
    cv::Size size;
};

void PrintTo(const Screen& s, std::ostream* out) { *out << s.name; }
void PrintTo(const Photo& p, std::ostream* out) { *out << p.name; }

const Screen screens[] = {{"1920x1080", fullHd},
                          {"1366x768", laptop},
                          {"TopPanel", topPanel},
                          {"MonitorAt1366", offsetMonitor},
                          {"3840x2160AtScale2", ultraHdAtTwo}};

const Photo photos[] = {{"Sample", {451, 300}},   {"Small", {300, 200}},    {"Vga", {640, 480}},    {"Hd", {1280, 720}},
                        {"FullHd", {1920, 1080}}, {"Camera", {4000, 3000}}, {"Huge", {8000, 6000}}, {"Tiny", {1, 1}},
                        {"Tall", {1, 10000}},     {"Wide", {10000, 1}}};

// Whether the three windows at full size fit side by side, frames and gaps included.
bool fitAtFullSize(cv::Size workArea, cv::Size source, cv::Size target) {
    const cv::Size original = originalClientOf(source) + frameAllowance;
    const cv::Size view = viewClientOf(target) + frameAllowance;
    return original.width + 2 * view.width + 2 * windowGap <= workArea.width &&
           std::max(original.height, view.height) <= workArea.height;
}

using Case = std::tuple<Screen, Photo>;

class LayoutTest : public testing::TestWithParam<Case> {};

TEST_P(LayoutTest, KeepsTheRules) {
    const auto& [screen, photo] = GetParam();
    const cv::Size source = photo.size;
    const cv::Size target = targetSize(source);
    const Layout layout = layOutWindows(screen.workArea, source, target);
    const cv::Point corner = screen.workArea.tl();
    SCOPED_TRACE(testing::Message() << "original " << layout.originalImage << " view " << layout.view << " at "
                                    << layout.places[0] << layout.places[1] << layout.places[2]);

    if (fitAtFullSize(screen.workArea.size(), source, target)) {
        // Today's places: top-aligned, left to right from the work area's corner, the gap between frames.
        const cv::Size original = originalClientOf(source) + frameAllowance;
        const cv::Size view = viewClientOf(target) + frameAllowance;
        const std::array<cv::Point, windowCount> expected = {
            corner, corner + cv::Point(original.width + windowGap, 0),
            corner + cv::Point(original.width + view.width + 2 * windowGap, 0)};
        EXPECT_EQ(layout.places, expected);
        EXPECT_EQ(layout.originalImage, source);
        EXPECT_EQ(layout.view, target);
        return;
    }

    const std::array<cv::Rect, windowCount> frames = framesOf(layout.places, layout.originalImage, layout.view);
    EXPECT_EQ(brokenRules(screen.workArea, frames), "");

    // The images: never larger than what they show, never empty, "Original" of the photo's shape.
    EXPECT_TRUE(layout.view.width >= 1 && layout.view.height >= 1);
    EXPECT_TRUE(layout.view.width <= target.width && layout.view.height <= target.height);
    const cv::Size shown = layout.originalImage;
    EXPECT_TRUE(shown.width >= 1 && shown.height >= 1);
    EXPECT_TRUE(shown.width <= source.width && shown.height <= source.height);
    // Rounding moves each side by less than one pixel, so the shapes differ by less than one of either side.
    const Area shapeError = std::abs(Area{shown.width} * source.height - Area{shown.height} * source.width);
    EXPECT_LT(shapeError, std::max(source.width, source.height)) << "\"Original\" does not keep the photo's shape";

    // The views can't grow: one pixel more either way, at the same places, breaks a rule.
    for (const cv::Size more : {cv::Size(1, 0), cv::Size(0, 1)}) {
        const cv::Size grown = layout.view + more;
        if (grown.width > target.width || grown.height > target.height) continue;
        EXPECT_NE(brokenRules(screen.workArea, framesOf(layout.places, layout.originalImage, grown)), "")
            << "the views could be " << grown;
    }
    // Where the enlargement is larger than the work area, the two views take most of it.
    if (target.width >= screen.workArea.width && target.height >= screen.workArea.height) {
        EXPECT_GE(10 * 2 * area(layout.view), 6 * area(screen.workArea)) << "the views leave much of the screen";
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, LayoutTest, testing::Combine(testing::ValuesIn(screens), testing::ValuesIn(photos)),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

// Which photos stand side by side at full size, on which screens: the sample on full HD as today, and nothing
// larger than about 465 pixels wide there.
TEST(LayoutFits, TheSampleOnFullHdAndSmallPhotosOnSmallScreens) {
    struct FitCase {
        cv::Rect workArea;
        cv::Size source;
        bool sideBySide;
    };
    const FitCase cases[] = {
        {fullHd, {451, 300}, true},
        {topPanel, {451, 300}, true},
        {offsetMonitor, {451, 300}, true},
        {ultraHdAtTwo, {451, 300}, true},
        {laptop, {451, 300}, false},
        {laptop, {300, 200}, true},
        {fullHd, {470, 300}, false},
        {fullHd, {640, 480}, false},
        {fullHd, {1, 1}, true},
        {{0, 0, 1920, 493}, {451, 300}, true},
        {{0, 0, 1920, 492}, {451, 300}, false},
    };
    for (const FitCase& c : cases) {
        const Layout layout = layOutWindows(c.workArea, c.source, targetSize(c.source));
        const bool inRow = layout.places[originalIndex].y == layout.places[fixedIndex].y &&
                           layout.places[fixedIndex].y == layout.places[comparedIndex].y &&
                           layout.view == targetSize(c.source) && layout.originalImage == c.source;
        EXPECT_EQ(inRow, c.sideBySide) << c.workArea << " " << c.source;
    }
}

// Where the views are held by the target in one direction, "Original" takes the room they leave, up to 1:1.
TEST(LayoutOriginal, ShowsThePhotoAtFullSizeWhereTheViewsLeaveRoom) {
    const cv::Size source(451, 300);
    const Layout layout = layOutWindows(laptop, source, targetSize(source));
    ASSERT_NE(layout.view, targetSize(source));
    const cv::Size large(4000, 3000);
    const Layout camera = layOutWindows(fullHd, large, targetSize(large));
    EXPECT_LT(camera.originalImage.width, large.width);
    // Half a step larger would run into a view.
    const cv::Size grown(camera.originalImage.width * 3 / 2, camera.originalImage.height * 3 / 2);
    const std::array<cv::Rect, windowCount> frames = framesOf(camera.places, grown, camera.view);
    EXPECT_NE(brokenRules(fullHd, frames), "");
}

// A work area too small for the smallest windows still gives sizes the backend can show.
TEST(LayoutTiny, GivesShowableSizes) {
    for (const cv::Rect workArea : {cv::Rect(0, 0, 200, 150), cv::Rect(10, 10, 1, 1)}) {
        const Layout layout = layOutWindows(workArea, {4000, 3000}, targetSize({4000, 3000}));
        EXPECT_GE(layout.view.width, 1);
        EXPECT_GE(layout.view.height, 1);
        EXPECT_GE(layout.originalImage.width, 1);
        EXPECT_GE(layout.originalImage.height, 1);
        for (const cv::Point& place : layout.places) EXPECT_EQ(place, workArea.tl());
    }
}

TEST(WindowSizes, AreTheImagesWithTheSliderRowAndTheSmallestArea) {
    struct SizeCase {
        cv::Size source, target, original, enlargement;
    };
    const SizeCase sizes[] = {
        {{451, 300}, {680, 453}, {451, 325}, {680, 453}},
        {{1, 1}, {4, 1}, {235, 94}, {69, 69}},
        {{120, 80}, {180, 120}, {235, 105}, {180, 120}},
    };
    for (const SizeCase& s : sizes) {
        const std::array<cv::Size, windowCount> clients = windowSizes(s.source, s.target);
        EXPECT_EQ(clients[originalIndex], s.original) << s.source;
        EXPECT_EQ(clients[fixedIndex], s.enlargement) << s.source;
        EXPECT_EQ(clients[comparedIndex], s.enlargement) << s.source;
    }
}

}  // namespace
