// Runs the real program on 3840 x 2160 screens whose desktop asks for a scale of 2 or 1.5 (Xft.dpi 192 or 144 in
// the X resources, as GNOME and KDE set it), and checks that what the windows show is exact to the device pixel:
// the views magnified twice as exact 2 x 2 blocks, "Original" at twice its size, the keys stepping from there, the
// values written large, and the slider's label drawn at the desktop's text size.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "desktop.hpp"
#include "enlarge.hpp"
#include "fixtures.hpp"
#include "layout.hpp"
#include "process.hpp"
#include "render.hpp"
#include "screen.hpp"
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
// A key ends the wait; what it changes shows within this even on a loaded machine, which may hold a pass up for
// seconds.
constexpr Milliseconds shownTimeout = 10s;
constexpr Milliseconds exitTimeout = 5s;
constexpr Milliseconds pollInterval = 50ms;
// The slider row of an unscaled desktop (Xvfb's 100 dpi), which text at the desktop's scale makes taller.
constexpr int unscaledSliderRow = 25;

// A scaled desktop: its Xft.dpi and the scale that makes.
struct ScaledKind {
    std::string name;
    int xftDpi;
    double scale;
};

void PrintTo(const ScaledKind& kind, std::ostream* out) { *out << kind.name; }

const ScaledKind scaledKinds[] = {{"dpi192", 192, 2.0}, {"dpi144", 144, 1.5}};

// The photos: the sample, which fits the screen side by side at twice its size, and a video frame, whose views
// show part of its enlargement (0 x 0 for the sample).
struct PhotoCase {
    std::string name;
    cv::Size size;
};

void PrintTo(const PhotoCase& photo, std::ostream* out) { *out << photo.name; }

const PhotoCase photoCases[] = {{"sample", {0, 0}}, {"video720", {1280, 720}}};

// The desktop of a kind: a 3840 x 2160 screen under openbox with the kind's Xft.dpi.
Desktop& desktopFor(const ScaledKind& kind) {
    DesktopOptions options;
    options.screen = {3840, 2160};
    options.windowManager = WindowManager::openbox;
    options.xftDpi = kind.xftDpi;
    return desktopOfKind(kind.name, options);
}

// Whether the window comes to show the picture within the time a change takes to show.
testing::AssertionResult shows(Desktop& desktop, const std::string& window, const cv::Mat& picture,
                               const std::string& what, Milliseconds timeout = shownTimeout) {
    return showsPicture(desktop, window, picture, what, timeout);
}

class ScaledDesktopTest : public testing::TestWithParam<std::tuple<ScaledKind, PhotoCase>> {
  protected:
    void SetUp() override {
        folder_ = makeTemporaryFolder("hidpi-test");
        const auto& [kind, photo] = GetParam();
        desktop_ = &desktopFor(kind);
        ASSERT_EQ(xftDpiFrom(desktop_->resources()), kind.xftDpi);
        if (photo.size.empty()) {
            std::filesystem::copy_file(samplePhotoPath(samplePhotoScript), folder_ + "/mexico.jpg");
        } else {
            // Lossless, so that the test's source is the program's.
            ASSERT_TRUE(cv::imwrite(folder_ + "/photo.png", makePhoto(photo.size, std::uint64_t(photo.size.area()))));
            std::filesystem::rename(folder_ + "/photo.png", folder_ + "/mexico.jpg");
        }
        source_ = cv::imread(folder_ + "/mexico.jpg", cv::IMREAD_COLOR);
        ASSERT_FALSE(source_.empty());
        target_ = targetSize(source_.size());
        fixed_ = enlargementAt(source_, sliderStart);
        viewer_ = std::make_unique<Process>(std::vector<std::string>{viewerPath}, folder_, desktop_->environment(),
                                            folder_ + "/viewer.out", folder_ + "/viewer.err");
        const auto deadline = Clock::now() + startTimeout;
        for (int w = 0; w < windowCount; ++w) {
            while ((windows_[w] = desktop_->findWindow(windowTitles[w])).empty() && viewer_->running() &&
                   Clock::now() < deadline)
                std::this_thread::sleep_for(pollInterval);
            ASSERT_FALSE(windows_[w].empty()) << "no window " << windowTitles[w] << "; stderr: " << err();
        }
        metrics_ = programMetrics(*desktop_, frameOfWindows(*desktop_, {windows_.begin(), windows_.end()}), kind.scale);
        ASSERT_EQ(metrics_.zoom, 2);
        // The views start magnified twice, each target pixel an exact 2 x 2 block: the live window comes to show
        // that for the size it has.
        testing::AssertionResult started = testing::AssertionFailure() << "never started";
        while (viewer_->running() && Clock::now() < deadline) {
            const cv::Rect client = desktop_->clientArea(windows_[comparedIndex]);
            if (!client.empty()) {
                view_ = startView(target_, client.size(), metrics_.zoom);
                const cv::Mat start = inWindow(renderView(fixed_, view_), view_.window);
                if ((started = shows(*desktop_, windows_[comparedIndex], start, "the start", 0ms))) break;
            }
            std::this_thread::sleep_for(pollInterval);
        }
        ASSERT_TRUE(started) << "stderr: " << err();
    }

    void TearDown() override {
        viewer_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::string err() const { return readFile(folder_ + "/viewer.err"); }

    // Both views show view_ of the fixed enlargement (the slider is not moved here).
    testing::AssertionResult showsBoth(const std::string& after) {
        const std::string what = "zoom " + std::to_string(view_.zoom) + " after " + after;
        const cv::Mat picture = inWindow(renderView(fixed_, view_), view_.window);
        testing::AssertionResult live = shows(*desktop_, windows_[comparedIndex], picture, what);
        if (!live) return live << " (\"" << comparedTitle << "\")";
        testing::AssertionResult fixed = shows(*desktop_, windows_[fixedIndex], picture, what);
        if (!fixed) return fixed << " (\"" << fixedTitle << "\")";
        return testing::AssertionSuccess();
    }

    std::string folder_;
    Desktop* desktop_ = nullptr;
    cv::Mat source_, fixed_;
    cv::Size target_;
    WindowMetrics metrics_;
    View view_;
    std::array<std::string, windowCount> windows_;
    std::unique_ptr<Process> viewer_;
};

TEST_P(ScaledDesktopTest, EveryPixelIsExactAtTheDesktopsScaleAndTheKeysStepFromOne) {
    Desktop& desktop = *desktop_;
    const cv::Size full = target_ * metrics_.zoom;
    // The views at the size the layout gives in device pixels: the whole doubled enlargement where it fits.
    const Layout layout = layOutWindows(cv::Rect(cv::Point(0, 0), desktop.screen()), source_.size(), target_, metrics_);
    EXPECT_EQ(view_.window, layout.view);
    if (std::get<1>(GetParam()).size.empty()) {
        EXPECT_EQ(layout.view, full);
    }
    ASSERT_TRUE(showsBoth("the start"));

    // "Original": the photo at twice its size where that fits (each pixel an exact 2 x 2 block), above a slider row
    // drawn with text at the desktop's scale (the photo in the middle of the rest of the window only where the row
    // is as tall as the program takes it to be).
    const cv::Rect client = desktop.clientArea(windows_[originalIndex]);
    EXPECT_GE(metrics_.sliderRow, unscaledSliderRow * 13 / 10) << "the slider's label is drawn at the unscaled size";
    const cv::Size area = photoAreaOf(client.size(), metrics_);
    const cv::Mat photo = outlineRegion(scaledPhoto(source_, layout.originalImage), target_, shownRegion(view_), 2);
    EXPECT_TRUE(shows(desktop, windows_[originalIndex], inWindow(photo, area), "the photo"));
    if (source_.cols * 2 <= area.width) {
        EXPECT_EQ(layout.originalImage, source_.size() * 2);
    }

    // 0 goes to one device pixel per target pixel, and + steps from there: 2, 3 ...
    desktop.keyInto(windows_[comparedIndex], "0");
    view_ = resetZoom(view_);
    ASSERT_EQ(view_.zoom, 1);
    ASSERT_TRUE(showsBoth("0"));
    desktop.keyInto(windows_[fixedIndex], "plus");
    view_ = zoomAboutCentre(view_, +1);
    ASSERT_EQ(view_.zoom, 2);
    ASSERT_TRUE(showsBoth("+ from 1:1"));
    // Up to where the values are written: twice as far as on an unscaled desktop, each digit twice as large.
    while (view_.zoom < valuesZoomFor(view_)) {
        desktop.keyInto(windows_[comparedIndex], "plus");
        view_ = zoomAboutCentre(view_, +1);
        ASSERT_TRUE(showsBoth("+"));
    }
    EXPECT_EQ(view_.zoom, 32);

    desktop.keyInto(windows_[fixedIndex], "Escape");
    EXPECT_EQ(viewer_->waitForExit(exitTimeout), std::optional<int>(0)) << "stderr: " << err();
}

INSTANTIATE_TEST_SUITE_P(Screens, ScaledDesktopTest,
                         testing::Combine(testing::ValuesIn(scaledKinds), testing::ValuesIn(photoCases)),
                         [](const testing::TestParamInfo<ScaledDesktopTest::ParamType>& info) {
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    std::vector<std::string> kinds;
    for (const ScaledKind& kind : scaledKinds) kinds.push_back(kind.name);
    if (listsKinds(argc, argv, kinds)) return 0;
    return RUN_ALL_TESTS();
}
