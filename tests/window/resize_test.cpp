// Runs the real program under stacking window managers (openbox; xfwm4 with Xfce's panel) and under tiling ones (i3;
// sway, on its XWayland), and checks that its windows can be resized and that each then shows what its new size holds:
// the views exact, at their magnification, centred on the same spot, and "Original" with its photo and slider in view.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "desktop.hpp"
#include "enlarge.hpp"
#include "fixtures.hpp"
#include "layout.hpp"
#include "passes.hpp"
#include "process.hpp"
#include "render.hpp"
#include "session.hpp"
#include "shows.hpp"
#include "view.hpp"
#include "windows.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

const std::string viewerPath = THRESHOLD_VIEWER;
const std::string samplePhotoScript = SAMPLE_PHOTO_SCRIPT;

constexpr Milliseconds startTimeout = 30s;
// Once the window manager reports a new size, the picture follows between two slices of the key wait, a twentieth
// of a second apart. Generous for a loaded machine, which may hold a pass up for seconds.
constexpr Milliseconds shownTimeout = 10s;
constexpr Milliseconds exitTimeout = 5s;
constexpr Milliseconds pollInterval = 50ms;

// A desktop kind: its window manager and the panel along its top.
struct DesktopKind {
    std::string name;
    WindowManager windowManager;
    int topPanel;
};

void PrintTo(const DesktopKind& kind, std::ostream* out) { *out << kind.name; }

const DesktopKind stackingKinds[] = {{"openbox", WindowManager::openbox, 0}, {"xfwm4", WindowManager::xfwm4, 30}};

// The desktop of a kind: a 1920 x 1080 screen under the kind's window manager, with its panel.
Desktop& desktopFor(const DesktopKind& kind) {
    DesktopOptions options;
    options.screen = {1920, 1080};
    options.windowManager = kind.windowManager;
    options.topPanel = kind.topPanel;
    return desktopOfKind(kind.name, options);
}

// Whether the window comes to show the picture within the time a change takes to show.
testing::AssertionResult shows(Desktop& desktop, const std::string& window, const cv::Mat& picture,
                               const std::string& what, Milliseconds timeout = shownTimeout) {
    return showsPicture(desktop, window, picture, what, timeout);
}

// The program on the sample photograph.
class ResizeTest : public testing::Test {
  protected:
    void start(Desktop& desktop) {
        desktop_ = &desktop;
        folder_ = makeTemporaryFolder("resize-test");
        std::filesystem::copy_file(samplePhotoPath(samplePhotoScript), folder_ + "/mexico.jpg");
        source_ = cv::imread(folder_ + "/mexico.jpg", cv::IMREAD_COLOR);
        ASSERT_FALSE(source_.empty());
        target_ = targetSize(source_.size());
        fixed_ = enlargementAt(source_, sliderStart);
        viewer_ = std::make_unique<Process>(std::vector<std::string>{viewerPath}, folder_, desktop.environment(),
                                            folder_ + "/viewer.out", folder_ + "/viewer.err");
        const auto deadline = Clock::now() + startTimeout;
        for (int w = 0; w < windowCount; ++w) {
            while ((windows_[w] = desktop.findWindow(windowTitles[w])).empty() && viewer_->running() &&
                   Clock::now() < deadline)
                std::this_thread::sleep_for(pollInterval);
            ASSERT_FALSE(windows_[w].empty()) << "no window " << windowTitles[w] << "; stderr: " << err();
        }
    }

    void TearDown() override {
        viewer_.reset();
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

    std::string err() const { return readFile(folder_ + "/viewer.err"); }

    cv::Size clientSize(int window) { return desktop_->clientArea(windows_[window]).size(); }

    // The picture a window of this size shows for the common view `view` of both views.
    cv::Mat viewPicture(const View& view, cv::Size window) {
        return inWindow(renderView(fixed_, resized(view, window)), window);
    }

    // "Original" at its size now: the photo fitted to its image area above the slider row, in the middle of it.
    cv::Mat originalPicture(const View& view, const WindowMetrics& metrics) {
        const cv::Size area = photoAreaOf(clientSize(originalIndex), metrics);
        const cv::Mat photo = scaledPhoto(source_, photoSizeIn(source_.size(), area, 1));
        return inWindow(outlineRegion(photo, target_, shownRegion(view)), area);
    }

    Desktop* desktop_ = nullptr;
    std::string folder_;
    cv::Mat source_, fixed_;
    cv::Size target_;
    std::array<std::string, windowCount> windows_;
    std::unique_ptr<Process> viewer_;
};

class StackingResizeTest : public ResizeTest, public testing::WithParamInterface<DesktopKind> {};

// Each window can be resized; a view shows what its new size holds about the same spot as the other view, at its
// magnification, and "Original" fits its photo to its new size and keeps the slider.
TEST_P(StackingResizeTest, EachWindowShowsWhatItsNewSizeHolds) {
    Desktop& desktop = desktopFor(GetParam());
    ASSERT_NO_FATAL_FAILURE(start(desktop));
    // At the start the views show the whole enlargement in windows of its size.
    View view = startView(target_, target_);
    ASSERT_TRUE(shows(desktop, windows_[comparedIndex], viewPicture(view, target_), "the start", startTimeout));
    for (int w = 0; w < windowCount; ++w)
        EXPECT_FALSE(desktop.sizeLimits(windows_[w]).fixed()) << "\"" << windowTitles[w] << "\" cannot be resized";
    const WindowMetrics metrics = programMetrics(desktop, frameOfWindows(desktop, {windows_.begin(), windows_.end()}));

    // The live window larger, as far as the screen leaves room right of it: the whole enlargement in its middle,
    // the fixed one as it was.
    const cv::Rect live = desktop.clientArea(windows_[comparedIndex]);
    const cv::Size larger(std::min(target_.width + 80, desktop.screen().width - live.x - metrics.frame.right),
                          target_.height + 120);
    ASSERT_GT(larger.width, target_.width);
    ASSERT_EQ(desktop.resizeWithWindowManager(windows_[comparedIndex], larger), larger);
    view = resized(view, larger);
    EXPECT_TRUE(shows(desktop, windows_[comparedIndex], viewPicture(view, larger), "the live window made larger"));
    EXPECT_TRUE(shows(desktop, windows_[fixedIndex], viewPicture(view, target_), "the fixed window"));
    // Magnified: each shows the part of the same magnified picture its size holds, about the same spot.
    desktop.keyInto(windows_[fixedIndex], "plus");
    view = zoomAboutCentre(view, +1);
    ASSERT_EQ(view.zoom, 2);
    EXPECT_TRUE(shows(desktop, windows_[comparedIndex], viewPicture(view, larger), "the larger live window at 2x"));
    EXPECT_TRUE(shows(desktop, windows_[fixedIndex], viewPicture(view, target_), "the fixed window at 2x"));

    // The fixed window smaller: the middle of what it showed.
    const cv::Size smaller(400, 300);
    ASSERT_EQ(desktop.resizeWithWindowManager(windows_[fixedIndex], smaller), smaller);
    EXPECT_TRUE(shows(desktop, windows_[fixedIndex], viewPicture(view, smaller), "the fixed window made smaller"));
    EXPECT_TRUE(shows(desktop, windows_[comparedIndex], viewPicture(view, larger), "the live window"));

    // "Original" larger, then smaller than its photo: the photo whole in the middle, scaled down to fit, and the
    // slider row under it.
    for (const cv::Size size : {cv::Size(700, 500), cv::Size(300, 240)}) {
        ASSERT_EQ(desktop.resizeWithWindowManager(windows_[originalIndex], size), size);
        EXPECT_TRUE(
            shows(desktop, windows_[originalIndex], originalPicture(view, metrics),
                  "\"Original\" resized to " + std::to_string(size.width) + " x " + std::to_string(size.height)));
    }
    // A click on its photo still centres the views there.
    const cv::Size area = photoAreaOf({300, 240}, metrics);
    const cv::Size photo = photoSizeIn(source_.size(), area, 1);
    const cv::Point clicked(photo.width / 4, photo.height / 3);
    const cv::Point at = clicked + pictureOrigin(area, photo);
    desktop.click(windows_[originalIndex], at.x, at.y);
    view = centreOn(view, targetSpot(clicked, photo, target_));
    EXPECT_TRUE(shows(desktop, windows_[comparedIndex], viewPicture(view, larger), "the spot clicked"));
    EXPECT_TRUE(shows(desktop, windows_[fixedIndex], viewPicture(view, smaller), "the spot clicked"));

    desktop.keyInto(windows_[fixedIndex], "Escape");
    EXPECT_EQ(viewer_->waitForExit(exitTimeout), std::optional<int>(0)) << "stderr: " << err();
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, StackingResizeTest, testing::ValuesIn(stackingKinds),
                         [](const testing::TestParamInfo<DesktopKind>& info) { return info.param.name; });

// Where in the enlargement a capture of a view at 1:1 lies: its picture (in the middle of the window where the
// window is larger) found exactly, or nothing.
std::optional<cv::Rect> placeInEnlargement(const cv::Mat& capture, const cv::Mat& enlargement) {
    const cv::Size picture(std::min(capture.cols, enlargement.cols), std::min(capture.rows, enlargement.rows));
    const cv::Mat shown = capture(cv::Rect(pictureOrigin(capture.size(), picture), picture));
    cv::Mat scores;
    cv::matchTemplate(enlargement, shown, scores, cv::TM_SQDIFF);
    cv::Point at;
    cv::minMaxLoc(scores, nullptr, nullptr, &at, nullptr);
    if (!sameImage(enlargement(cv::Rect(at, picture)), shown)) return std::nullopt;
    return cv::Rect(at, picture);
}

// Whether a capture shows anything: not one colour all over, as a window shows before its first picture.
bool showsAnything(const cv::Mat& capture) {
    if (capture.empty()) return false;
    double least = 0, most = 0;
    cv::minMaxLoc(capture.reshape(1), &least, &most);
    return least != most;
}

// The tiling window managers: i3 on Xvfb, and sway on its XWayland.
const DesktopKind tilingKinds[] = {{"i3", WindowManager::i3, 0}, {"sway", WindowManager::sway, 0}};

class TilingTest : public ResizeTest, public testing::WithParamInterface<DesktopKind> {};

// A tiling window manager tiles the three windows side by side; each shows what its tile holds, exactly, the two
// views about the same spot; "Original" is fitted to its tile within the key wait in which the program can know it.
TEST_P(TilingTest, TheWindowsTileSideBySideAndEachShowsWhatItsTileHolds) {
    DesktopOptions options;
    options.screen = {1920, 1080};
    options.windowManager = GetParam().windowManager;
    Desktop desktop(options);
    ASSERT_NO_FATAL_FAILURE(start(desktop));
    const auto tiled = [&] {
        std::array<cv::Rect, windowCount> clients;
        for (int w = 0; w < windowCount; ++w) clients[w] = desktop.clientArea(windows_[w]);
        return clients;
    };
    // The windows side by side across the screen, in the order the window manager chose, none over another, each as
    // tall as the screen lets a tile be: tiled, not floating at the size the program asked for.
    const auto sideBySide = [](std::array<cv::Rect, windowCount> c) {
        std::sort(c.begin(), c.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });
        for (int w = 0; w < windowCount; ++w) {
            if (c[w].empty() || (w > 0 && c[w].x < c[w - 1].x + c[w - 1].width)) return false;
        }
        return true;
    };
    const auto tall = [&](const std::array<cv::Rect, windowCount>& c) {
        return std::all_of(c.begin(), c.end(),
                           [&](const cv::Rect& r) { return r.height >= desktop.screen().height * 9 / 10; });
    };
    // "Original" with its photo fitted to its tile, as the tiles are now.
    const WindowMetrics metrics = programMetrics(desktop, Frame{});
    const auto fittedPicture = [&] {
        const std::array<cv::Rect, windowCount> c = tiled();
        const cv::Size tile(std::max(c[fixedIndex].width, c[comparedIndex].width),
                            std::max(c[fixedIndex].height, c[comparedIndex].height));
        return originalPicture(resized(startView(target_, target_), tile), metrics);
    };
    // The program can know the tiles once the server holds the windows at them and, since its first picture, the
    // time it gives a window manager to grant the sizes it asked for is over. A slider step sent from then on shows
    // in the live window's title from the pass that follows the key wait under way, before whose end "Original" is
    // to be fitted: the capture taken once the title shows the step is to show it fitted. Following the tiles only
    // after the key waits left the first picture through the wait after the one in which they were known.
    std::optional<Clock::time_point> firstPicture, tilesHeld;
    bool stepped = false, stepShown = false;
    cv::Mat capture;
    for (const auto until = Clock::now() + startTimeout; !stepShown && Clock::now() < until;) {
        stepShown = stepped && titleGives(desktop, windows_[comparedIndex], sliderStart + 1);
        capture = desktop.capture(windows_[originalIndex]);
        const auto at = Clock::now();
        // The photo's part, above the strip and the slider row, which the backend draws before any picture.
        const int photoRows = capture.rows - metrics.strip - metrics.sliderRow;
        if (!firstPicture && photoRows > 0 && showsAnything(capture(cv::Rect(0, 0, capture.cols, photoRows))))
            firstPicture = at;
        const std::array<cv::Rect, windowCount> clients = tiled();
        if (!tilesHeld && sideBySide(clients) && tall(clients)) tilesHeld = at;
        if (!stepped && firstPicture && tilesHeld && at >= std::max(*firstPicture, *tilesHeld) + refusedAfter) {
            focusTheSlider(desktop, windows_[originalIndex]);
            stepTheSlider(desktop, windows_[originalIndex]);
            stepped = true;
        }
    }
    ASSERT_TRUE(firstPicture) << "\"" << originalTitle << "\" never showed a picture";
    ASSERT_TRUE(tilesHeld) << "the windows are not tiled side by side: " << tiled()[originalIndex] << " "
                           << tiled()[fixedIndex] << " " << tiled()[comparedIndex] << "; stderr: " << err();
    ASSERT_TRUE(stepShown) << "the slider's step never showed: "
                           << titleComesToGive(desktop, windows_[comparedIndex], sliderStart + 1, 0ms).message();
    const cv::Mat picture = fittedPicture();
    EXPECT_TRUE(capture.cols == picture.cols && capture.rows >= picture.rows &&
                sameImage(capture(cv::Rect(cv::Point(0, 0), picture.size())), picture))
        << "\"" << originalTitle << "\" still showed its first picture after the key wait in which its tile was known";

    const std::array<cv::Rect, windowCount> clients = tiled();
    ASSERT_TRUE(sideBySide(clients)) << "the windows are not side by side";
    ASSERT_TRUE(tall(clients)) << "the windows are not tiled: they float at their own sizes";
    const cv::Rect screen(cv::Point(0, 0), desktop.screen());
    for (const cv::Rect& c : clients) EXPECT_EQ(c & screen, c);
    const int rightmost =
        std::max({clients[originalIndex].br().x, clients[fixedIndex].br().x, clients[comparedIndex].br().x});
    EXPECT_GT(rightmost, screen.width * 9 / 10) << "the tiles do not take the screen's width";

    // Each view shows an exact part of its enlargement, the fixed one and the live one at the slider's position, the
    // two about the same spot.
    const cv::Mat live = enlargementAt(source_, sliderStart + 1);
    std::optional<cv::Rect> fixedPart, comparedPart;
    for (const auto until = Clock::now() + shownTimeout; Clock::now() < until;) {
        fixedPart = placeInEnlargement(desktop.capture(windows_[fixedIndex]), fixed_);
        comparedPart = placeInEnlargement(desktop.capture(windows_[comparedIndex]), live);
        if (fixedPart && comparedPart &&
            fixedPart->size() == cv::Size(std::min(clients[fixedIndex].width, target_.width),
                                          std::min(clients[fixedIndex].height, target_.height)))
            break;
        std::this_thread::sleep_for(pollInterval);
    }
    ASSERT_TRUE(fixedPart) << "\"" << fixedTitle << "\" shows no exact part of the enlargement";
    ASSERT_TRUE(comparedPart) << "\"" << comparedTitle << "\" shows no exact part of the enlargement";
    const cv::Point2d fixedMiddle = (cv::Point2d(fixedPart->tl()) + cv::Point2d(fixedPart->br())) / 2;
    const cv::Point2d comparedMiddle = (cv::Point2d(comparedPart->tl()) + cv::Point2d(comparedPart->br())) / 2;
    EXPECT_LE(cv::norm(fixedMiddle - comparedMiddle), 1.0) << "the views are not centred on the same spot";
    EXPECT_EQ(fixedPart->size(), cv::Size(std::min(clients[fixedIndex].width, target_.width),
                                          std::min(clients[fixedIndex].height, target_.height)))
        << "\"" << fixedTitle << "\" does not show what its tile holds";

    // "Original" shows its photo whole in its tile, above the slider, with the region of the views outlined: the
    // start moved to the middle of the views' tiles.
    const cv::Size tile(std::max(clients[fixedIndex].width, clients[comparedIndex].width),
                        std::max(clients[fixedIndex].height, clients[comparedIndex].height));
    EXPECT_TRUE(shows(desktop, windows_[originalIndex],
                      originalPicture(resized(startView(target_, target_), tile), metrics), "the photo in its tile"));

    desktop.keyInto(windows_[fixedIndex], "Escape");
    EXPECT_EQ(viewer_->waitForExit(exitTimeout), std::optional<int>(0)) << "stderr: " << err();
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, TilingTest, testing::ValuesIn(tilingKinds),
                         [](const testing::TestParamInfo<DesktopKind>& info) { return info.param.name; });

}  // namespace
