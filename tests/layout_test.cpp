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
#include "windows.hpp"

namespace {

using Area = std::int64_t;

Area area(const cv::Rect& r) { return r.empty() ? 0 : Area{r.width} * r.height; }
Area area(cv::Size s) { return Area{s.width} * s.height; }

// The metrics of the common cases: the guessed frame, the slider row of a 100 dpi screen, unscaled.
const WindowMetrics unscaled = metricsFor(guessedFrame, 100, 1);
// xfwm4's frames on a 2x desktop (192 dpi text).
const WindowMetrics xfwmAtTwo = metricsFor(Frame{5, 5, 29, 5}, 192, 2);
// openbox's frames on a 1.5x desktop, whose views start at 2x.
const WindowMetrics openboxAtOneAndAHalf = metricsFor(Frame{1, 1, 20, 1}, 144, 2);

// What a frame adds around a client area.
cv::Size frameAllowance(const WindowMetrics& m) { return {m.frame.left + m.frame.right, m.frame.top + m.frame.bottom}; }

// The client areas the backend makes: at least its smallest image area, and "Original" with its slider row, at
// least as wide as the row.
cv::Size originalClientOf(cv::Size image, const WindowMetrics& m) {
    return {std::max(image.width, m.sliderRowWidth),
            std::max(image.height, smallestImageSide) + m.strip + m.sliderRow};
}
cv::Size viewClientOf(cv::Size view) {
    return {std::max(view.width, smallestImageSide), std::max(view.height, smallestImageSide)};
}

// Each window's frame, as large as the frame makes it.
std::array<cv::Rect, windowCount> framesOf(const std::array<cv::Point, windowCount>& places, cv::Size originalImage,
                                           cv::Size view, const WindowMetrics& m) {
    return {cv::Rect(places[originalIndex], originalClientOf(originalImage, m) + frameAllowance(m)),
            cv::Rect(places[fixedIndex], viewClientOf(view) + frameAllowance(m)),
            cv::Rect(places[comparedIndex], viewClientOf(view) + frameAllowance(m))};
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
const cv::Rect ultraHd(0, 0, 3840, 2160);
const cv::Rect hiDpiLaptop(0, 0, 2560, 1600);

struct Screen {
    std::string name;
    cv::Rect workArea;
    WindowMetrics metrics = unscaled;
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
                          {"3840x2160AtScale2", ultraHd, xfwmAtTwo},
                          {"2560x1600AtScale2", hiDpiLaptop, xfwmAtTwo},
                          {"2560x1600AtScale1_5", hiDpiLaptop, openboxAtOneAndAHalf}};

const Photo photos[] = {{"Sample", {451, 300}},   {"Small", {300, 200}},    {"Vga", {640, 480}},    {"Hd", {1280, 720}},
                        {"FullHd", {1920, 1080}}, {"Camera", {4000, 3000}}, {"Huge", {8000, 6000}}, {"Tiny", {1, 1}},
                        {"Tall", {1, 10000}},     {"Wide", {10000, 1}}};

// Whether the three windows at full size (magnified by the whole scale) fit side by side, frames and gaps included.
bool fitAtFullSize(cv::Size workArea, cv::Size source, cv::Size target, const WindowMetrics& m) {
    const cv::Size original = originalClientOf(source * m.zoom, m) + frameAllowance(m);
    const cv::Size view = viewClientOf(target * m.zoom) + frameAllowance(m);
    return original.width + 2 * view.width + 2 * windowGap <= workArea.width &&
           std::max(original.height, view.height) <= workArea.height;
}

using Case = std::tuple<Screen, Photo>;

class LayoutTest : public testing::TestWithParam<Case> {};

TEST_P(LayoutTest, KeepsTheRules) {
    const auto& [screen, photo] = GetParam();
    const WindowMetrics& m = screen.metrics;
    const cv::Size source = photo.size;
    const cv::Size target = targetSize(source);
    const Layout layout = layOutWindows(screen.workArea, source, target, m);
    const cv::Point corner = screen.workArea.tl();
    SCOPED_TRACE(testing::Message() << "original " << layout.originalImage << " view " << layout.view << " at "
                                    << layout.places[0] << layout.places[1] << layout.places[2]);

    if (fitAtFullSize(screen.workArea.size(), source, target, m)) {
        // Top-aligned, left to right from the work area's corner, the gap between frames, each magnified by the
        // desktop's whole scale.
        const cv::Size original = originalClientOf(source * m.zoom, m) + frameAllowance(m);
        const cv::Size view = viewClientOf(target * m.zoom) + frameAllowance(m);
        const std::array<cv::Point, windowCount> expected = {
            corner, corner + cv::Point(original.width + windowGap, 0),
            corner + cv::Point(original.width + view.width + 2 * windowGap, 0)};
        EXPECT_EQ(layout.places, expected);
        EXPECT_EQ(layout.originalImage, source * m.zoom);
        EXPECT_EQ(layout.view, target * m.zoom);
        return;
    }

    const std::array<cv::Rect, windowCount> frames = framesOf(layout.places, layout.originalImage, layout.view, m);
    EXPECT_EQ(brokenRules(screen.workArea, frames), "");

    // The images: never larger than what they show, never empty, "Original" of the photo's shape.
    EXPECT_TRUE(layout.view.width >= 1 && layout.view.height >= 1);
    EXPECT_TRUE(layout.view.width <= target.width * m.zoom && layout.view.height <= target.height * m.zoom);
    const cv::Size shown = layout.originalImage;
    EXPECT_TRUE(shown.width >= 1 && shown.height >= 1);
    if (shown.width > source.width || shown.height > source.height) {
        // Magnified only by a whole factor up to the scale, so that each photo pixel is an exact block.
        const int k = shown.width / source.width;
        EXPECT_TRUE(k >= 2 && k <= m.zoom && shown == source * k) << "\"Original\" magnified by a fraction";
    } else {
        // Rounding moves each side by less than one pixel, so the shapes differ by less than one of either side.
        const Area shapeError = std::abs(Area{shown.width} * source.height - Area{shown.height} * source.width);
        EXPECT_LT(shapeError, std::max(source.width, source.height)) << "\"Original\" does not keep the photo's shape";
    }

    // The views can't grow: one pixel more either way, at the same places, breaks a rule.
    for (const cv::Size more : {cv::Size(1, 0), cv::Size(0, 1)}) {
        const cv::Size grown = layout.view + more;
        if (grown.width > target.width * m.zoom || grown.height > target.height * m.zoom) continue;
        EXPECT_NE(brokenRules(screen.workArea, framesOf(layout.places, layout.originalImage, grown, m)), "")
            << "the views could be " << grown;
    }
    // Where the enlargement is larger than the work area, the two views take most of it.
    if (target.width * m.zoom >= screen.workArea.width && target.height * m.zoom >= screen.workArea.height) {
        EXPECT_GE(10 * 2 * area(layout.view), 6 * area(screen.workArea)) << "the views leave much of the screen";
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, LayoutTest, testing::Combine(testing::ValuesIn(screens), testing::ValuesIn(photos)),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

// Which photos stand side by side at full size, on which screens: the sample on full HD, and nothing larger than
// about 465 pixels wide there; on a 2x 4K screen the sample at twice its size.
TEST(LayoutFits, TheSampleOnFullHdAndSmallPhotosOnSmallScreens) {
    struct FitCase {
        cv::Rect workArea;
        cv::Size source;
        WindowMetrics metrics;
        bool sideBySide;
    };
    const WindowMetrics xfwm = metricsFor(Frame{5, 5, 29, 5}, 100, 1);
    const FitCase cases[] = {
        {fullHd, {451, 300}, unscaled, true},
        {topPanel, {451, 300}, unscaled, true},
        {offsetMonitor, {451, 300}, unscaled, true},
        {fullHd, {451, 300}, xfwm, true},
        {ultraHd, {451, 300}, xfwmAtTwo, true},
        {hiDpiLaptop, {451, 300}, xfwmAtTwo, false},
        {laptop, {451, 300}, unscaled, false},
        {laptop, {300, 200}, unscaled, true},
        {fullHd, {470, 300}, unscaled, false},
        {fullHd, {640, 480}, unscaled, false},
        {fullHd, {1, 1}, unscaled, true},
        {{0, 0, 1920, 493}, {451, 300}, unscaled, true},
        {{0, 0, 1920, 492}, {451, 300}, unscaled, false},
    };
    for (const FitCase& c : cases) {
        const Layout layout = layOutWindows(c.workArea, c.source, targetSize(c.source), c.metrics);
        const int z = c.metrics.zoom;
        const bool inRow = layout.places[originalIndex].y == layout.places[fixedIndex].y &&
                           layout.places[fixedIndex].y == layout.places[comparedIndex].y &&
                           layout.view == targetSize(c.source) * z && layout.originalImage == c.source * z;
        EXPECT_EQ(inRow, c.sideBySide) << c.workArea << " " << c.source << " at " << z;
    }
}

// Where the views are held by the target in one direction, "Original" takes the room they leave, up to full size.
TEST(LayoutOriginal, ShowsThePhotoAtFullSizeWhereTheViewsLeaveRoom) {
    const cv::Size source(451, 300);
    const Layout layout = layOutWindows(laptop, source, targetSize(source), unscaled);
    ASSERT_NE(layout.view, targetSize(source));
    const cv::Size large(4000, 3000);
    const Layout camera = layOutWindows(fullHd, large, targetSize(large), unscaled);
    EXPECT_LT(camera.originalImage.width, large.width);
    // Half a step larger would run into a view.
    const cv::Size grown(camera.originalImage.width * 3 / 2, camera.originalImage.height * 3 / 2);
    const std::array<cv::Rect, windowCount> frames = framesOf(camera.places, grown, camera.view, unscaled);
    EXPECT_NE(brokenRules(fullHd, frames), "");
}

// A work area too small for the smallest windows still gives sizes the backend can show.
TEST(LayoutTiny, GivesShowableSizes) {
    for (const cv::Rect workArea : {cv::Rect(0, 0, 200, 150), cv::Rect(10, 10, 1, 1)}) {
        for (const WindowMetrics& m : {unscaled, xfwmAtTwo}) {
            const Layout layout = layOutWindows(workArea, {4000, 3000}, targetSize({4000, 3000}), m);
            EXPECT_GE(layout.view.width, 1);
            EXPECT_GE(layout.view.height, 1);
            EXPECT_GE(layout.originalImage.width, 1);
            EXPECT_GE(layout.originalImage.height, 1);
            for (const cv::Point& place : layout.places) EXPECT_EQ(place, workArea.tl());
        }
    }
}

TEST(WindowSizes, AreTheImagesWithTheSliderRowAndTheSmallestArea) {
    struct SizeCase {
        cv::Size source, target;
        WindowMetrics metrics;
        cv::Size original, enlargement;
    };
    const SizeCase sizes[] = {
        {{451, 300}, {680, 453}, unscaled, {451, 397}, {680, 453}},
        {{1, 1}, {4, 1}, unscaled, {235, 166}, {69, 69}},
        {{120, 80}, {180, 120}, unscaled, {235, 177}, {180, 120}},
        {{902, 600}, {1360, 906}, xfwmAtTwo, {902, 787}, {1360, 906}},
        {{120, 80}, {180, 120}, xfwmAtTwo, {361, 267}, {180, 120}},
    };
    for (const SizeCase& s : sizes) {
        const std::array<cv::Size, windowCount> clients = windowSizes(s.source, s.target, s.metrics);
        EXPECT_EQ(clients[originalIndex], s.original) << s.source;
        EXPECT_EQ(clients[fixedIndex], s.enlargement) << s.source;
        EXPECT_EQ(clients[comparedIndex], s.enlargement) << s.source;
    }
}

// The slider row as measured at the common text resolutions, in between linearly, beyond in proportion.
TEST(MetricsFor, TheSliderRowAtTheTextsResolution) {
    struct Case {
        int dpi, row, width;
    };
    const Case cases[] = {{96, 23, 224},  {100, 25, 235}, {144, 33, 293}, {192, 43, 361}, {288, 63, 499},
                          {156, 35, 310}, {110, 26, 247}, {48, 12, 112},  {576, 126, 998}};
    for (const Case& c : cases) {
        const WindowMetrics m = metricsFor(Frame{1, 2, 3, 4}, c.dpi, 3);
        EXPECT_EQ(m.sliderRow, c.row) << c.dpi << " dpi";
        EXPECT_EQ(m.sliderRowWidth, c.width) << c.dpi << " dpi";
        EXPECT_EQ(m.frame, (Frame{1, 2, 3, 4}));
        EXPECT_EQ(m.zoom, 3);
        EXPECT_EQ(m.strip, 3 * stripHeight);
    }
    EXPECT_EQ(metricsFor(guessedFrame, 96, 0).zoom, 1);
    EXPECT_EQ(metricsFor(guessedFrame, 96, 100).zoom, largestWholeScale);
}

// "Original" is magnified only by whole factors, up to the desktop's whole scale, and otherwise scaled down.
TEST(PhotoSizeIn, AWholeMagnificationThatFitsElseTheFittedPhoto) {
    struct Case {
        std::string name;
        cv::Size source, room;
        int zoom;
        cv::Size shown;
    };
    const Case cases[] = {
        {"unscaled, room to spare", {451, 300}, {1000, 1000}, 1, {451, 300}},
        {"2x, room for it", {451, 300}, {902, 600}, 2, {902, 600}},
        {"3x, room for 2x only", {451, 300}, {1300, 1000}, 3, {902, 600}},
        {"2x, room for less: 1x", {451, 300}, {901, 600}, 2, {451, 300}},
        {"scaled down to fit", {4000, 3000}, {800, 800}, 2, {800, 600}},
        {"a tiny photo at 8x", {1, 1}, {100, 100}, 8, {8, 8}},
        {"no room: one pixel", {451, 300}, {0, 0}, 2, {1, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(photoSizeIn(c.source, c.room, c.zoom), c.shown) << c.name;
}

}  // namespace
