// Runs the real program on photos one pixel wide, whose enlargement is the narrowest the scaler makes (4 columns),
// and checks that both views show all of it, exact, beside "Original", whose strip says that the photo is too small
// for a round trip, that the slider drives the live view and its title, that nothing is reported, and that Escape
// ends the run.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "desktop.hpp"
#include "enlarge.hpp"
#include "fixtures.hpp"
#include "layout.hpp"
#include "passes.hpp"
#include "process.hpp"
#include "render.hpp"
#include "shows.hpp"
#include "view.hpp"
#include "windows.hpp"

namespace {

using namespace std::chrono_literals;
using Milliseconds = std::chrono::milliseconds;

const std::string viewerPath = THRESHOLD_VIEWER;

constexpr Milliseconds startTimeout = 30s;
// A key ends the wait; what it changes shows within this even on a loaded machine, which may hold a pass up for
// seconds.
constexpr Milliseconds shownTimeout = 10s;
constexpr Milliseconds exitTimeout = 5s;
constexpr Milliseconds pollInterval = 50ms;

// The desktop of this process's tests: no window manager, so the program places the windows itself.
Desktop& desktop() {
    DesktopOptions options;
    options.screen = {1920, 1080};
    return desktopOfKind("1920x1080_bare", options);
}

class NarrowPhotoTest : public testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        folder_ = makeTemporaryFolder("narrow-test");
        // Noise, so that neighbouring thresholds blend to different pictures; lossless, so that the test's source
        // is the program's.
        cv::Mat photo(cv::Size(1, GetParam()), CV_8UC3);
        cv::RNG(std::uint64_t(GetParam())).fill(photo, cv::RNG::UNIFORM, 0, 256);
        ASSERT_TRUE(cv::imwrite(folder_ + "/photo.png", photo));
        std::filesystem::rename(folder_ + "/photo.png", folder_ + "/mexico.jpg");
        source_ = cv::imread(folder_ + "/mexico.jpg", cv::IMREAD_COLOR);
        ASSERT_EQ(source_.size(), photo.size());
        viewer_ = std::make_unique<Process>(std::vector<std::string>{viewerPath}, folder_, desktop().environment(),
                                            folder_ + "/viewer.out", folder_ + "/viewer.err");
        const auto deadline = std::chrono::steady_clock::now() + startTimeout;
        for (int w = 0; w < windowCount; ++w) {
            while ((windows_[w] = desktop().findWindow(windowTitles[w])).empty() && viewer_->running() &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(pollInterval);
            ASSERT_FALSE(windows_[w].empty()) << "no window " << windowTitles[w] << "; stderr: " << err();
        }
    }

    void TearDown() override {
        viewer_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::string err() const { return readFile(folder_ + "/viewer.err"); }

    // What an enlargement window shows at a slider position: the whole enlargement in the middle of its image area.
    cv::Mat viewPicture(int index, int position) {
        const cv::Size area = desktop().clientArea(windows_[index]).size();
        const cv::Mat enlargement = enlargementAt(source_, position);
        return inWindow(renderView(enlargement, startView(enlargement.size(), area)), area);
    }

    // Whether an enlargement window comes to show the picture of a slider position at the size it has then.
    testing::AssertionResult showsView(int index, int position, Milliseconds timeout) {
        const std::string what = "the enlargement at position " + std::to_string(position);
        testing::AssertionResult shown = testing::AssertionFailure();
        for (const auto deadline = std::chrono::steady_clock::now() + timeout;;) {
            if ((shown = showsPicture(desktop(), windows_[index], viewPicture(index, position), what, 0ms)) ||
                std::chrono::steady_clock::now() >= deadline)
                return shown << " (\"" << windowTitles[index] << "\")";
            std::this_thread::sleep_for(pollInterval);
        }
    }

    // Whether the strip of "Original" comes to say that the photo is too small for a round trip, with the slider at
    // this position: the rows between the photo and the slider row.
    testing::AssertionResult stripSaysTooSmall(int position) {
        const WindowMetrics metrics = programMetrics(desktop(), Frame{});
        StripScores strip;
        strip.state = StripScores::State::tooSmall;
        cv::Mat shown;
        for (const auto deadline = std::chrono::steady_clock::now() + shownTimeout;;) {
            const cv::Mat capture = desktop().capture(windows_[originalIndex]);
            const int top = capture.rows - metrics.sliderRow - metrics.strip;
            if (top >= 0 && !capture.empty()) {
                shown = capture(cv::Rect(0, top, capture.cols, metrics.strip));
                if (sameImage(shown, renderStrip(shown.size(), strip, position, metrics.zoom)))
                    return testing::AssertionSuccess();
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(pollInterval);
        }
        return testing::AssertionFailure()
               << "the strip of \"" << originalTitle << "\" does not say \"" << stripTooSmall.front() << "\" ("
               << shown.cols << " x " << shown.rows << ")";
    }

    // Whether the live window's title comes to give the threshold of this position, as its own name and a space
    // and then the threshold.
    testing::AssertionResult titleGives(int position) {
        return titleComesToGive(desktop(), windows_[comparedIndex], position, shownTimeout);
    }

    std::string folder_;
    cv::Mat source_;
    std::array<std::string, windowCount> windows_;
    std::unique_ptr<Process> viewer_;
};

TEST_P(NarrowPhotoTest, ShowsItsWholeEnlargementAndRunsAsAnyPhoto) {
    ASSERT_EQ(targetSize(source_.size()).width, 4);
    // Both views show all of the enlargement at the starting position, not an empty window.
    ASSERT_TRUE(showsView(comparedIndex, sliderStart, startTimeout)) << "stderr: " << err();
    ASSERT_TRUE(showsView(fixedIndex, sliderStart, shownTimeout));
    EXPECT_TRUE(titleGives(sliderStart));
    // No round trip fits a photo one pixel wide, and the strip says so from the start, before anything redraws it.
    EXPECT_TRUE(stripSaysTooSmall(sliderStart));

    // The slider from the live window's keys: Page Down twice, to 0.31, then Right by one; the fixed view stays. A
    // single pixel enlarges alike at every threshold; a column blends its rows at a third and two thirds of the way
    // between source rows, so below 0.33 the live view must change.
    const int paged = sliderStart - 2 * sliderPage;
    const bool changes = !sameImage(enlargementAt(source_, paged), enlargementAt(source_, sliderStart));
    ASSERT_EQ(changes, source_.rows > 1);
    // Each key once the pass of the one before has shown: keys within one pass can be merged.
    desktop().keyInto(windows_[comparedIndex], "Next");
    ASSERT_TRUE(titleGives(sliderStart - sliderPage));
    desktop().keyInto(windows_[comparedIndex], "Next");
    EXPECT_TRUE(titleGives(paged));
    if (changes) {
        EXPECT_TRUE(showsView(comparedIndex, paged, shownTimeout));
    }
    desktop().keyInto(windows_[comparedIndex], "Right");
    EXPECT_TRUE(titleGives(paged + sliderStep));
    EXPECT_TRUE(showsView(fixedIndex, sliderStart, 0ms));
    ASSERT_TRUE(viewer_->running()) << "stderr: " << err();

    desktop().keyInto(windows_[originalIndex], "Escape");
    EXPECT_EQ(viewer_->waitForExit(exitTimeout), std::optional<int>(0)) << "stderr: " << err();
    // Nothing went wrong that the program would report.
    EXPECT_EQ(err().find("threshold-viewer:"), std::string::npos) << err();
}

// One pixel, a column of a few, and one taller than the screen.
INSTANTIATE_TEST_SUITE_P(Heights, NarrowPhotoTest, testing::Values(1, 40, 2000),
                         [](const testing::TestParamInfo<int>& info) { return "1x" + std::to_string(info.param); });

}  // namespace
