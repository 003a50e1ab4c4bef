// Runs the real program on screens of common sizes, with and without a window manager, and checks from the X
// server where its windows go, how large they are, and how they start.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "desktop.hpp"
#include "enlarge.hpp"
#include "fixtures.hpp"
#include "process.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

const std::string viewerPath = THRESHOLD_VIEWER;
const std::string samplePhotoScript = SAMPLE_PHOTO_SCRIPT;
constexpr int windowCount = 3;
const std::array<std::string, windowCount> titles = {"Original", "Threshold 50%", "Compared Threshold"};
enum { original, fixed, compared };
constexpr int startPosition = 50;
// The row under the source in "Original" that carries the slider.
constexpr int sliderRow = 25;

constexpr Milliseconds startTimeout = 20s;
constexpr Milliseconds settleTimeout = 20s;
// The program places its windows at start and again after its first one-second key wait.
constexpr Milliseconds stableFor = 1500ms;
constexpr Milliseconds settleAtLeast = 2500ms;
constexpr Milliseconds passTimeout = 3s;
constexpr Milliseconds exitTimeout = 5s;
constexpr Milliseconds pollInterval = 50ms;

// A screen kind: its size and whether a window manager runs on it.
struct ScreenKind {
    std::string name;
    cv::Size size;
    bool windowManager;
};

const ScreenKind screenKinds[] = {{"1920x1080_openbox", {1920, 1080}, true},
                                  {"1920x1080_bare", {1920, 1080}, false},
                                  {"1366x768_openbox", {1366, 768}, true},
                                  {"1366x768_bare", {1366, 768}, false}};

void PrintTo(const ScreenKind& kind, std::ostream* out) { *out << kind.name; }

// One desktop at a time, shared by the cases of its kind.
Desktop& desktopFor(const ScreenKind& kind) {
    static std::string current;
    static std::unique_ptr<Desktop> desktop;
    if (!desktop || current != kind.name) {
        desktop.reset();
        desktop = std::make_unique<Desktop>(kind.size, kind.windowManager);
        current = kind.name;
    }
    return *desktop;
}

// The photos the cases run on.
enum class PhotoKind { sample, fitsSmallScreen, tooLarge };

struct PhotoCase {
    std::string name;
    PhotoKind kind;
};

void PrintTo(const PhotoCase& photo, std::ostream* out) { *out << photo.name; }

const PhotoCase photoCases[] = {
    {"sample", PhotoKind::sample}, {"fits1366", PhotoKind::fitsSmallScreen}, {"tooLarge", PhotoKind::tooLarge}};

// The sample photograph's path: from the environment, or from the project's script, which fetches it.
std::string samplePath() {
    static std::string path;
    if (!path.empty()) return path;
    const char* given = std::getenv("THRESHOLD_VIEWER_SAMPLE");
    if (given != nullptr && given[0] != '\0') return path = given;
    const std::string scratch = makeTemporaryFolder("sample-photo");
    const CommandResult result =
        runCommand({samplePhotoScript}, environmentWithoutDisplay(), scratch, std::chrono::minutes(5));
    std::filesystem::remove_all(scratch);
    if (result.status != 0) throw std::runtime_error(samplePhotoScript + " failed: " + result.err);
    std::istringstream lines(result.out);
    std::string last;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) last = line;
    return path = last;
}

// Writes the photo of a kind as the program's mexico.jpg in folder (lossless for the generated ones).
void writePhoto(PhotoKind kind, const std::string& folder) {
    const std::string target = folder + "/mexico.jpg";
    if (kind == PhotoKind::sample) {
        std::filesystem::copy_file(samplePath(), target);
        return;
    }
    const cv::Size size = kind == PhotoKind::fitsSmallScreen ? cv::Size(300, 200) : cv::Size(640, 480);
    ASSERT_TRUE(cv::imwrite(folder + "/photo.png", makePhoto(size, std::uint64_t(size.area()))));
    std::filesystem::rename(folder + "/photo.png", target);
}

std::string text(const cv::Rect& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
           std::to_string(r.y);
}

// One window as the X server has it.
struct Placed {
    cv::Rect client;
    FrameExtents extents;
    cv::Rect frame() const {
        return {client.x - extents.left, client.y - extents.top, client.width + extents.left + extents.right,
                client.height + extents.top + extents.bottom};
    }
    // The title bar, or the top row of a window without a frame.
    cv::Rect titleBar() const {
        const cv::Rect f = frame();
        return {f.x, f.y, f.width, std::max(extents.top, 1)};
    }
};

// The three windows and their stacking: rank[w] is higher for windows further up.
struct Layout {
    std::array<Placed, windowCount> windows;
    std::array<int, windowCount> rank{};
    bool operator==(const Layout& other) const {
        for (int w = 0; w < windowCount; ++w) {
            const Placed &a = windows[w], &b = other.windows[w];
            if (a.client != b.client || a.frame() != b.frame() || rank[w] != other.rank[w]) return false;
        }
        return true;
    }
    std::string describe() const {
        std::string d;
        for (int w = 0; w < windowCount; ++w)
            d += "\"" + titles[w] + "\" client " + text(windows[w].client) + " frame " + text(windows[w].frame()) +
                 " stacking " + std::to_string(rank[w]) + "; ";
        return d;
    }
};

// The layout now, or nothing while a window is not viewable or not in the stacking list.
std::optional<Layout> measure(Desktop& desktop, const std::array<std::string, windowCount>& ids) {
    Layout layout;
    const std::vector<std::string> stacking = desktop.stackingBottomFirst();
    for (int w = 0; w < windowCount; ++w) {
        layout.windows[w].client = desktop.clientArea(ids[w]);
        if (layout.windows[w].client.empty()) return std::nullopt;
        layout.windows[w].extents = desktop.frameExtents(ids[w]);
        const auto at = std::find(stacking.begin(), stacking.end(), ids[w]);
        if (at == stacking.end()) return std::nullopt;
        layout.rank[w] = int(at - stacking.begin());
    }
    return layout;
}

// Runs the viewer in a folder of its own on the photo of a case.
class DesktopViewerTest : public testing::Test {
  protected:
    void SetUp() override { folder_ = makeTemporaryFolder("desktop-test"); }
    void TearDown() override {
        viewer_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Writes the photo and starts the viewer on it; the source as the program reads it.
    void start(Desktop& desktop, PhotoKind photo) {
        desktop_ = &desktop;
        ASSERT_NO_FATAL_FAILURE(writePhoto(photo, folder_));
        source_ = cv::imread(folder_ + "/mexico.jpg", cv::IMREAD_COLOR);
        ASSERT_FALSE(source_.empty());
        viewer_ = std::make_unique<Process>(std::vector<std::string>{viewerPath}, folder_, desktop.environment(),
                                            folder_ + "/viewer.out", folder_ + "/viewer.err");
    }

    // The id of the window titled title once it exists, or an empty string.
    std::string waitForWindow(const std::string& title, Milliseconds poll = pollInterval) {
        const auto deadline = Clock::now() + startTimeout;
        std::string id;
        while ((id = desktop_->findWindow(title)).empty() && viewer_->running() && Clock::now() < deadline)
            std::this_thread::sleep_for(poll);
        return id;
    }

    void waitForAllWindows() {
        for (int w = 0; w < windowCount; ++w) {
            ids_[w] = waitForWindow(titles[w]);
            ASSERT_FALSE(ids_[w].empty()) << "no window \"" << titles[w] << "\"; stderr: " << err();
        }
    }

    // The layout once it has not changed for a while, at least a while after the live window appeared.
    Layout settledLayout() {
        const auto appeared = Clock::now();
        std::optional<Layout> last;
        auto since = appeared;
        while (Clock::now() - appeared < settleTimeout) {
            const std::optional<Layout> now = measure(*desktop_, ids_);
            if (!now || !last || !(*now == *last)) since = Clock::now();
            last = now;
            if (last && Clock::now() - since >= stableFor && Clock::now() - appeared >= settleAtLeast) return *last;
            std::this_thread::sleep_for(200ms);
        }
        ADD_FAILURE() << "the windows did not settle; last seen: " << (last ? last->describe() : "not all viewable");
        return last.value_or(Layout{});
    }

    std::string err() const { return readFile(folder_ + "/viewer.err"); }

    std::string folder_;
    Desktop* desktop_ = nullptr;
    cv::Mat source_;
    std::unique_ptr<Process> viewer_;
    std::array<std::string, windowCount> ids_;
};

// The area of the image of window w (the source without the slider row for "Original") on screen that no window
// above it covers, frames included.
std::int64_t visibleImageArea(const Layout& layout, int w, const cv::Rect& screen) {
    cv::Rect image = layout.windows[w].client;
    if (w == original) image.height -= sliderRow;
    const cv::Rect shown = image & screen;
    if (shown.empty()) return 0;
    cv::Mat uncovered(shown.size(), CV_8U, cv::Scalar(1));
    for (int other = 0; other < windowCount; ++other) {
        if (layout.rank[other] <= layout.rank[w]) continue;
        const cv::Rect over = layout.windows[other].frame() & shown;
        if (!over.empty()) uncovered(over - shown.tl()).setTo(0);
    }
    return cv::countNonZero(uncovered);
}

// Whether the three frames fit side by side on the screen.
bool framesFitSideBySide(const Layout& layout, cv::Size screen) {
    int width = 0, height = 0;
    for (const Placed& p : layout.windows) width += p.frame().width, height = std::max(height, p.frame().height);
    return width <= screen.width && height <= screen.height;
}

void expectSideBySide(const Layout& layout, const cv::Rect& screen) {
    for (int w = 0; w < windowCount; ++w) {
        const cv::Rect f = layout.windows[w].frame();
        EXPECT_EQ(f & screen, f) << "\"" << titles[w] << "\" is not wholly on screen";
        EXPECT_EQ(f.y, layout.windows[original].frame().y) << "\"" << titles[w] << "\" is not top-aligned";
        if (w > 0) {
            const cv::Rect left = layout.windows[w - 1].frame();
            EXPECT_GE(f.x, left.x + left.width)
                << "\"" << titles[w] << "\" is not right of \"" << titles[w - 1] << "\"";
        }
        for (int other = w + 1; other < windowCount; ++other)
            EXPECT_TRUE((f & layout.windows[other].frame()).empty())
                << "\"" << titles[w] << "\" overlaps \"" << titles[other] << "\"";
    }
}

void expectCrowdedRules(const Layout& layout, const cv::Rect& screen) {
    for (int w = 0; w < windowCount; ++w) {
        SCOPED_TRACE(titles[w]);
        const Placed& p = layout.windows[w];
        const cv::Rect title = p.titleBar();
        // Its left end and at least half of it on screen.
        EXPECT_TRUE(screen.contains(title.tl()) &&
                    screen.contains(title.br() - cv::Point(1, 1) - cv::Point(title.width / 2, 0)))
            << "title bar " << text(title) << " not enough on screen";
        cv::Rect image = p.client;
        if (w == original) image.height -= sliderRow;
        const std::int64_t needed = std::min<std::int64_t>(image.area(), screen.area()) / 10;
        EXPECT_GE(visibleImageArea(layout, w, screen), needed) << "less than a tenth of the image shows";
    }
    const cv::Rect originalClient = layout.windows[original].client;
    const cv::Rect slider(originalClient.x, originalClient.br().y - sliderRow, originalClient.width, sliderRow);
    for (int w = 0; w < windowCount; ++w) {
        if (layout.rank[w] <= layout.rank[original]) continue;
        EXPECT_TRUE((layout.windows[w].frame() & slider & screen).empty())
            << "\"" << titles[w] << "\" covers the slider row " << text(slider);
    }
    // Two enlargements that can stand side by side, the second with half its title bar on screen, need not
    // overlap: their images then must not.
    const cv::Rect fixedFrame = layout.windows[fixed].frame();
    if (fixedFrame.width + (fixedFrame.width + 1) / 2 <= screen.width) {
        const cv::Rect both = layout.windows[fixed].client & layout.windows[compared].client & screen;
        EXPECT_TRUE(both.empty()) << "the enlargements' images overlap in " << text(both);
    }
}

using LayoutCase = std::tuple<ScreenKind, PhotoCase>;

class LayoutTest : public DesktopViewerTest, public testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutTest, WindowsAreTheirImagesSizeAndFollowTheRulesOfTheScreen) {
    const auto& [screenKind, photo] = GetParam();
    Desktop& desktop = desktopFor(screenKind);
    ASSERT_NO_FATAL_FAILURE(start(desktop, photo.kind));
    ASSERT_NO_FATAL_FAILURE(waitForAllWindows());
    const Layout layout = settledLayout();
    ASSERT_FALSE(HasFailure());
    SCOPED_TRACE("source " + std::to_string(source_.cols) + "x" + std::to_string(source_.rows) + "; " +
                 layout.describe());

    const cv::Size target = targetSize(source_.size());
    EXPECT_EQ(layout.windows[original].client.size(), cv::Size(source_.cols, source_.rows + sliderRow));
    EXPECT_EQ(layout.windows[fixed].client.size(), target);
    EXPECT_EQ(layout.windows[compared].client.size(), target);
    for (const Placed& p : layout.windows) {
        if (screenKind.windowManager) {
            EXPECT_GT(p.extents.top, 0) << "no title bar under openbox";
        } else {
            EXPECT_EQ(p.frame(), p.client) << "a frame without a window manager";
        }
    }

    const cv::Rect screen(cv::Point(0, 0), screenKind.size);
    const bool fits = framesFitSideBySide(layout, screenKind.size);
    if (photo.kind == PhotoKind::sample && screenKind.size.width >= 1920) {
        EXPECT_TRUE(fits) << "the sample must fit side by side on a full-HD screen";
    }
    if (fits) {
        expectSideBySide(layout, screen);
    } else {
        expectCrowdedRules(layout, screen);
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, LayoutTest,
                         testing::Combine(testing::ValuesIn(screenKinds), testing::ValuesIn(photoCases)),
                         [](const testing::TestParamInfo<LayoutCase>& info) {
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

class StartTest : public DesktopViewerTest, public testing::WithParamInterface<ScreenKind> {};

// A key sent as soon as the live window shows reaches the key wait.
TEST_P(StartTest, EscapeAsTheLiveWindowFirstShowsEndsTheProgram) {
    Desktop& desktop = desktopFor(GetParam());
    ASSERT_NO_FATAL_FAILURE(start(desktop, PhotoKind::fitsSmallScreen));
    const std::string id = waitForWindow(titles[compared], 5ms);
    ASSERT_FALSE(id.empty()) << "stderr: " << err();
    const auto deadline = Clock::now() + startTimeout;
    while (desktop.clientArea(id).empty() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    desktop.focus(id);
    desktop.key("Escape");
    EXPECT_EQ(viewer_->waitForExit(exitTimeout), std::optional<int>(0)) << "stderr: " << err();
}

// The first picture the live window shows is that of position 50, the fixed window's.
TEST_P(StartTest, FirstLivePictureIsTheFixedOne) {
    Desktop& desktop = desktopFor(GetParam());
    ASSERT_NO_FATAL_FAILURE(start(desktop, PhotoKind::fitsSmallScreen));
    const cv::Mat expected = enlargementAt(source_, startPosition);
    // Pictures the live window could show instead: those of the slider's ends.
    const cv::Mat others[] = {enlargementAt(source_, 0), enlargementAt(source_, 99)};
    for (const cv::Mat& other : others) ASSERT_FALSE(sameImage(other, expected));
    const std::string id = waitForWindow(titles[compared], 5ms);
    ASSERT_FALSE(id.empty()) << "stderr: " << err();
    const auto deadline = Clock::now() + startTimeout;
    cv::Mat shown;
    for (;;) {
        const cv::Mat capture = desktop.clientArea(id).empty() ? cv::Mat() : desktop.capture(id);
        if (capture.size() == expected.size()) {
            if (sameImage(capture, expected)) break;
            for (const cv::Mat& other : others) ASSERT_FALSE(sameImage(capture, other)) << "another position first";
        }
        ASSERT_LT(Clock::now(), deadline) << "\"" << titles[compared] << "\" never showed the picture of position 50";
        std::this_thread::sleep_for(10ms);
    }
    const cv::Mat fixedCapture = desktop.capture(desktop.findWindow(titles[fixed]));
    EXPECT_TRUE(sameImage(fixedCapture, expected)) << "\"" << titles[fixed] << "\" shows something else";
    // Neither window carries a toolbar or status bar: each capture is exactly the picture.
    const cv::Mat originalCapture = desktop.capture(desktop.findWindow(titles[original]));
    ASSERT_EQ(originalCapture.size(), cv::Size(source_.cols, source_.rows + sliderRow));
    EXPECT_TRUE(sameImage(originalCapture(cv::Rect(cv::Point(0, 0), source_.size())), source_));
}

// The wheel over the live window magnifies its picture.
TEST_P(StartTest, WheelUpOverTheLiveWindowZoomsIn) {
    Desktop& desktop = desktopFor(GetParam());
    ASSERT_NO_FATAL_FAILURE(start(desktop, PhotoKind::fitsSmallScreen));
    const cv::Mat expected = enlargementAt(source_, startPosition);
    const std::string id = waitForWindow(titles[compared]);
    ASSERT_FALSE(id.empty()) << "stderr: " << err();
    auto deadline = Clock::now() + startTimeout;
    while (!sameImage(desktop.capture(id), expected)) {
        ASSERT_LT(Clock::now(), deadline) << "the live window never showed its picture";
        std::this_thread::sleep_for(pollInterval);
    }
    // Pixels equal to their right neighbour, in the middle of a picture (away from the navigation map).
    const auto repeatedShare = [](const cv::Mat& picture) {
        const cv::Rect middle(picture.cols / 4, picture.rows / 4, picture.cols / 2, picture.rows / 2);
        const cv::Mat m = picture(middle);
        cv::Mat difference;
        cv::absdiff(m.colRange(0, m.cols - 1), m.colRange(1, m.cols), difference);
        cv::Mat flat = difference.reshape(1, int(difference.total()));
        cv::Mat anyChannel;
        cv::reduce(flat, anyChannel, 1, cv::REDUCE_MAX);
        return 1.0 - double(cv::countNonZero(anyChannel)) / double(anyChannel.total());
    };
    const double unzoomed = repeatedShare(expected);
    ASSERT_LT(unzoomed, 0.3) << "the picture itself repeats too much to show a zoom";
    desktop.wheelUp(id, expected.cols / 2, expected.rows / 2, 12);
    deadline = Clock::now() + passTimeout;
    cv::Mat capture;
    while (sameImage(capture = desktop.capture(id), expected) && Clock::now() < deadline)
        std::this_thread::sleep_for(pollInterval);
    ASSERT_EQ(capture.size(), expected.size()) << "the window changed size";
    EXPECT_FALSE(sameImage(capture, expected)) << "the wheel changed nothing";
    EXPECT_GT(repeatedShare(capture), unzoomed + 0.3) << "the view is not magnified";
}

INSTANTIATE_TEST_SUITE_P(Screens, StartTest, testing::ValuesIn(screenKinds),
                         [](const testing::TestParamInfo<ScreenKind>& info) { return info.param.name; });

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // A desktop's Qt settings in the test's own environment must not reach the program.
    setenv("QT_SCALE_FACTOR", "2", 1);
    setenv("QT_STYLE_OVERRIDE", "windows", 1);
    return RUN_ALL_TESTS();
}
