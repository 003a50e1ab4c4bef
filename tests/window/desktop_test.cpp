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
#include "layout.hpp"
#include "passes.hpp"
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
const std::array<std::string, windowCount> titles = {windowTitles[originalIndex], windowTitles[fixedIndex],
                                                     windowTitles[comparedIndex]};
enum { original = originalIndex, fixed = fixedIndex, compared = comparedIndex };
constexpr int startPosition = sliderStart;
// How far in from the window's right edge a click on the slider's groove goes.
constexpr int sliderClickInset = 10;

// Generous bounds for a loaded machine; every wait polls and returns as soon as its condition holds.
constexpr Milliseconds startTimeout = 20s;
constexpr Milliseconds settleTimeout = 20s;
// The window manager has carried out what the program asked of it once the windows have stayed as they are this long.
constexpr Milliseconds stableFor = 1500ms;
// The loop reads the slider at least once a second; a busy machine may hold a pass up for seconds.
constexpr Milliseconds passTimeout = 10s;
// The longest the program on a Wayland compositor alone may take to show its pictures on a loaded machine: they
// show once the compositor shows the windows.
constexpr Milliseconds waylandShownTimeout = 60s;
// The longest the round trip's scores of a 12-megapixel photo may take to show on a loaded machine.
constexpr Milliseconds scoredTimeout = 120s;
constexpr Milliseconds exitTimeout = 5s;
constexpr Milliseconds pollInterval = 50ms;

// A screen kind: its size, the window manager on it, and what else it has: a panel along the top (tint2 under
// openbox, xfce4-panel under xfwm4; without a window manager, a work area set on the root window as a desktop
// might), monitors, the X resources' Xft.dpi, the program's own scale settings, a Wayland session beside X.
struct ScreenKind {
    std::string name;
    cv::Size size;
    WindowManager windowManager;
    int topPanel = 0;
    std::vector<cv::Rect> monitors = {};
    int xftDpi = 0;
    // Settings in the program's environment (QT_SCALE_FACTOR, a Qt style), and the desktop scale they and the
    // resources make.
    Environment settings = {};
    double scale = 1.0;
    bool wayland = false;
    // Whether the backend draws the slider row unlike the measured table (another style): the program then lays
    // the windows out again once it has seen the row.
    bool otherStyle = false;
    // Where the windows belong: the work area on the monitor they should go on.
    cv::Rect usable() const {
        const cv::Rect largest =
            monitors.empty()
                ? cv::Rect(cv::Point(0, 0), size)
                : *std::max_element(monitors.begin(), monitors.end(),
                                    [](const cv::Rect& a, const cv::Rect& b) { return a.area() < b.area(); });
        return largest & cv::Rect(0, topPanel, size.width, size.height - topPanel);
    }
};

constexpr int panelHeight = 30;
// Two monitors of different sizes, the smaller one lower than the larger one's top.
const std::vector<cv::Rect> twoMonitors = {{0, 312, 1366, 768}, {1366, 0, 1920, 1080}};
const cv::Size twoMonitorScreen(3286, 1080);
const cv::Size ultraHd(3840, 2160);
constexpr WindowManager none = WindowManager::none;
constexpr WindowManager openbox = WindowManager::openbox;
constexpr WindowManager xfwm4 = WindowManager::xfwm4;

// The kinds every test runs on, and the kinds the layout tests add: a panel, two monitors, 2x and 1.5x screens,
// Xfce's window manager and panel, a Wayland session, another Qt style.
const ScreenKind screenKinds[] = {{"1920x1080_openbox", {1920, 1080}, openbox},
                                  {"1920x1080_bare", {1920, 1080}, none},
                                  {"1366x768_openbox", {1366, 768}, openbox},
                                  {"1366x768_bare", {1366, 768}, none}};
const ScreenKind layoutScreenKinds[] = {
    {"1920x1080_openbox", {1920, 1080}, openbox},
    {"1920x1080_bare", {1920, 1080}, none},
    {"1366x768_openbox", {1366, 768}, openbox},
    {"1366x768_bare", {1366, 768}, none},
    {"panel_openbox", {1920, 1080}, openbox, panelHeight},
    {"panel_bare", {1920, 1080}, none, panelHeight},
    {"monitors_openbox", twoMonitorScreen, openbox, 0, twoMonitors},
    {"monitors_bare", twoMonitorScreen, none, 0, twoMonitors},
    {"scaled_openbox", ultraHd, openbox, 0, {}, 0, {"QT_SCALE_FACTOR=2"}, 2.0},
    {"scaled_bare", ultraHd, none, 0, {}, 0, {"QT_SCALE_FACTOR=2"}, 2.0},
    {"dpi192_openbox", ultraHd, openbox, 0, {}, 192, {}, 2.0},
    {"dpi144_openbox", ultraHd, openbox, 0, {}, 144, {}, 1.5},
    {"dpi192_xfwm4", ultraHd, xfwm4, panelHeight, {}, 192, {}, 2.0},
    {"xfwm4", {1920, 1080}, xfwm4, panelHeight},
    {"laptop_xfwm4", {1366, 768}, xfwm4, panelHeight},
    {"wayland_openbox", {1920, 1080}, openbox, 0, {}, 0, {}, 1.0, true},
    {"style_openbox", {1366, 768}, openbox, 0, {}, 0, {"QT_STYLE_OVERRIDE=windows"}, 1.0, false, true},
};

// The kinds whose window manager places the windows itself and says nothing of its frames or its work area:
// weston's, on its XWayland.
const ScreenKind placingScreenKinds[] = {{"weston_xwayland", {1920, 1080}, WindowManager::weston}};

void PrintTo(const ScreenKind& kind, std::ostream* out) { *out << kind.name; }

// The names of this test's screen kinds, each once: the layout tests' kinds, then any of the start tests' kinds
// not among them.
std::vector<std::string> kindNames() {
    std::vector<std::string> names;
    for (const ScreenKind& kind : layoutScreenKinds) names.push_back(kind.name);
    for (const ScreenKind& kind : screenKinds)
        if (std::find(names.begin(), names.end(), kind.name) == names.end()) names.push_back(kind.name);
    for (const ScreenKind& kind : placingScreenKinds) names.push_back(kind.name);
    return names;
}

// One desktop at a time, shared by the cases of its kind.
Desktop& desktopFor(const ScreenKind& kind) {
    static std::string current;
    static std::unique_ptr<Desktop> desktop;
    if (!desktop || current != kind.name) {
        desktop.reset();
        current.clear();
        DesktopOptions options;
        options.screen = kind.size;
        options.windowManager = kind.windowManager;
        options.xftDpi = kind.xftDpi;
        options.wayland = kind.wayland;
        desktop = std::make_unique<Desktop>(options);
        if (!kind.monitors.empty()) desktop->setMonitors(kind.monitors);
        if (kind.topPanel > 0 && kind.windowManager != none) desktop->startTopPanel(kind.topPanel);
        if (kind.topPanel > 0 && kind.windowManager == none)
            desktop->setWorkArea(cv::Rect(0, kind.topPanel, kind.size.width, kind.size.height - kind.topPanel));
        current = kind.name;
    }
    return *desktop;
}

// The photos the cases run on: the sample, or a generated one of a size.
enum class PhotoKind { sample, fitsSmallScreen, tooLarge, hd, fullHd, camera };

struct PhotoCase {
    std::string name;
    PhotoKind kind;
};

void PrintTo(const PhotoCase& photo, std::ostream* out) { *out << photo.name; }

const PhotoCase photoCases[] = {{"sample", PhotoKind::sample},     {"fits1366", PhotoKind::fitsSmallScreen},
                                {"tooLarge", PhotoKind::tooLarge}, {"hd", PhotoKind::hd},
                                {"fullHd", PhotoKind::fullHd},     {"camera", PhotoKind::camera}};

cv::Size generatedSize(PhotoKind kind) {
    switch (kind) {
        case PhotoKind::fitsSmallScreen: return {300, 200};
        case PhotoKind::tooLarge: return {640, 480};
        case PhotoKind::hd: return {1280, 720};
        case PhotoKind::fullHd: return {1920, 1080};
        default: return {4000, 3000};
    }
}

// Where the generated photos are kept for the run, once made.
std::string photoCache;

// Writes the photo of a kind as the program's mexico.jpg in folder (lossless for the generated ones, each made
// once per process).
void writePhoto(PhotoKind kind, const std::string& folder) {
    const std::string target = folder + "/mexico.jpg";
    if (kind == PhotoKind::sample) {
        std::filesystem::copy_file(samplePhotoPath(samplePhotoScript), target);
        return;
    }
    if (photoCache.empty()) photoCache = makeTemporaryFolder("desktop-test-photos");
    const std::string& made = photoCache;
    const cv::Size size = generatedSize(kind);
    const std::string path = made + "/" + std::to_string(size.width) + "x" + std::to_string(size.height) + ".png";
    if (!std::filesystem::exists(path)) {
        ASSERT_TRUE(cv::imwrite(made + "/photo.png", makePhoto(size, std::uint64_t(size.area()))));
        std::filesystem::rename(made + "/photo.png", path);
    }
    std::filesystem::copy_file(path, target);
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
struct Seen {
    std::array<Placed, windowCount> windows;
    std::array<int, windowCount> rank{};
    bool operator==(const Seen& other) const {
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
std::optional<Seen> measure(Desktop& desktop, const std::array<std::string, windowCount>& ids) {
    Seen layout;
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
    void start(Desktop& desktop, PhotoKind photo, const Environment& extra = {}) {
        desktop_ = &desktop;
        ASSERT_NO_FATAL_FAILURE(writePhoto(photo, folder_));
        source_ = cv::imread(folder_ + "/mexico.jpg", cv::IMREAD_COLOR);
        ASSERT_FALSE(source_.empty());
        Environment environment = desktop.environment();
        environment.insert(environment.end(), extra.begin(), extra.end());
        viewer_ = std::make_unique<Process>(std::vector<std::string>{viewerPath}, folder_, environment,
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

    // Whether the live window's title comes to start with `start` and end with `end` within the time of a pass.
    testing::AssertionResult titleComesTo(const std::string& start, const std::string& end) {
        std::string title;
        for (const auto deadline = Clock::now() + passTimeout;;) {
            title = desktop_->title(ids_[compared]);
            if (title.size() >= start.size() + end.size() && title.compare(0, start.size(), start) == 0 &&
                title.compare(title.size() - end.size(), end.size(), end) == 0)
                return testing::AssertionSuccess();
            if (Clock::now() >= deadline) break;
            std::this_thread::sleep_for(pollInterval);
        }
        return testing::AssertionFailure() << "the title of \"" << titles[compared] << "\" is \"" << title
                                           << "\", not one from \"" << start << "\" to \"" << end << "\"";
    }

    // The layout once it has stayed as it is for stableFor; a failure if it does not within settleTimeout.
    Seen stableLayout() {
        const auto started = Clock::now();
        std::optional<Seen> last;
        auto since = started;
        while (Clock::now() - started < settleTimeout) {
            std::optional<Seen> now = measure(*desktop_, ids_);
            if (!now || !last || !(*now == *last)) since = Clock::now();
            last = now;
            if (last && Clock::now() - since >= stableFor) return *last;
            std::this_thread::sleep_for(200ms);
        }
        ADD_FAILURE() << "the windows did not settle; last seen: " << (last ? last->describe() : "not all viewable");
        return last.value_or(Seen{});
    }

    // The layout the program ends up with. It lays the windows out for the photo before its first pass, and once
    // its first key wait has ended, again where the window manager's frames or the slider row differ from what it
    // took. So: the first pass's title, the windows settled as the window manager places them, then "f" twice,
    // which flip the live window to the fixed view and back, each in a pass after a key wait (the first of them
    // ends the first wait where it has not timed out yet), and the windows settled once more.
    Seen settledLayout() {
        const std::string start = std::string(comparedTitle) + " \u2014 0.51:";
        EXPECT_TRUE(titleComesTo(start, "(live)")) << "stderr: " << err();
        stableLayout();
        desktop_->keyInto(ids_[fixed], "f");
        EXPECT_TRUE(titleComesTo(start, "(showing 0.51)"));
        desktop_->keyInto(ids_[fixed], "f");
        EXPECT_TRUE(titleComesTo(start, "(live)"));
        return stableLayout();
    }

    std::string err() const { return readFile(folder_ + "/viewer.err"); }

    std::string folder_;
    Desktop* desktop_ = nullptr;
    cv::Mat source_;
    std::unique_ptr<Process> viewer_;
    std::array<std::string, windowCount> ids_;
};

// Whether the three windows at full size fit side by side in an area, frames included.
bool fitAtFullSize(cv::Size area, cv::Size source, cv::Size target, const WindowMetrics& m) {
    const std::array<cv::Size, windowCount> clients = windowSizes(source * m.zoom, target * m.zoom, m);
    int width = 2 * windowGap, height = 0;
    for (const cv::Size& client : clients) {
        width += client.width + m.frame.left + m.frame.right;
        height = std::max(height, client.height + m.frame.top + m.frame.bottom);
    }
    return width <= area.width && height <= area.height;
}

// Whether the layout with these metrics gives the windows the sizes they have.
bool givesTheSizes(const Seen& layout, const cv::Rect& usable, cv::Size source, cv::Size target,
                   const WindowMetrics& m) {
    const Layout l = layOutWindows(usable, source, target, m);
    const std::array<cv::Size, windowCount> clients = windowSizes(l.originalImage, l.view, m);
    for (int w = 0; w < windowCount; ++w) {
        if (layout.windows[w].client.size() != clients[w]) return false;
    }
    return true;
}

// What "Original" shows above its slider row with these metrics: the photo as the program scales it, in the
// middle of the image area, with the region of the starting views outlined where they show only part of the
// enlargement.
cv::Mat originalPictureWith(const cv::Mat& source, const cv::Rect& usable, cv::Size client, const WindowMetrics& m) {
    const cv::Size target = targetSize(source.size());
    const Layout l = layOutWindows(usable, source.size(), target, m);
    const cv::Mat photo = outlineRegion(scaledPhoto(source, l.originalImage), target,
                                        shownRegion(startView(target, l.view, m.zoom)), m.zoom);
    return inWindow(photo, photoAreaOf(client, m));
}

// The slider row the backend made in "Original": the one with which the layout gives the windows their sizes and
// "Original" shows its picture; none where no row does.
std::optional<int> sliderRowOf(const Seen& layout, const cv::Mat& originalCapture, const cv::Rect& usable,
                               const cv::Mat& source, WindowMetrics m) {
    constexpr int fewest = 10, most = 120;
    const cv::Size client = layout.windows[originalIndex].client.size();
    if (originalCapture.size() != client) return std::nullopt;
    for (m.sliderRow = fewest; m.sliderRow <= most && m.sliderRow < client.height; ++m.sliderRow) {
        if (!givesTheSizes(layout, usable, source.size(), targetSize(source.size()), m)) continue;
        const cv::Mat picture = originalPictureWith(source, usable, client, m);
        if (sameImage(originalCapture(cv::Rect(cv::Point(0, 0), picture.size())), picture)) return m.sliderRow;
    }
    return std::nullopt;
}

void expectSideBySide(const Seen& layout, const cv::Rect& screen) {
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

// Whether every frame lies in the work area of one of the monitors the server reports.
bool inOneMonitorsWorkArea(const Seen& layout, const std::vector<cv::Rect>& monitors, const cv::Rect& workArea) {
    for (const cv::Rect& monitor : monitors) {
        const cv::Rect usable = monitor & workArea;
        bool inside = true;
        for (const Placed& p : layout.windows) inside = inside && (p.frame() & usable) == p.frame();
        if (inside) return true;
    }
    return false;
}

using LayoutCase = std::tuple<ScreenKind, PhotoCase>;

class LayoutTest : public DesktopViewerTest, public testing::WithParamInterface<LayoutCase> {
  protected:
    // Clicks the right end of the slider's groove in "Original" (a page up) and expects "Compared Threshold" to
    // leave the picture it shares with "Threshold 50%" at the start.
    void expectSliderClickTakesEffect(const Seen& layout, int sliderRow) {
        const std::string& fixedId = ids_[fixed];
        const std::string& comparedId = ids_[compared];
        auto deadline = Clock::now() + passTimeout;
        while (!sameImage(desktop_->capture(comparedId), desktop_->capture(fixedId))) {
            ASSERT_LT(Clock::now(), deadline) << "the live window never showed the fixed window's picture";
            std::this_thread::sleep_for(pollInterval);
        }
        const cv::Rect client = layout.windows[original].client;
        desktop_->click(ids_[original], client.width - sliderClickInset, client.height - sliderRow / 2);
        deadline = Clock::now() + passTimeout;
        while (sameImage(desktop_->capture(comparedId), desktop_->capture(fixedId))) {
            ASSERT_LT(Clock::now(), deadline) << "a click on the slider changed nothing";
            std::this_thread::sleep_for(pollInterval);
        }
    }
};

TEST_P(LayoutTest, WindowsFitTheWorkAreaOfOneMonitorAndTheSliderWorks) {
    const auto& [screenKind, photo] = GetParam();
    Desktop& desktop = desktopFor(screenKind);
    // The desktop is the one asked for.
    const cv::Rect workArea = desktop.workArea();
    ASSERT_EQ(workArea,
              cv::Rect(0, screenKind.topPanel, screenKind.size.width, screenKind.size.height - screenKind.topPanel));
    const std::vector<cv::Rect> monitors = desktop.monitors();
    if (!screenKind.monitors.empty()) {
        ASSERT_EQ(monitors, screenKind.monitors);
    }
    ASSERT_NO_FATAL_FAILURE(start(desktop, photo.kind, screenKind.settings));
    ASSERT_NO_FATAL_FAILURE(waitForAllWindows());
    const Seen layout = settledLayout();
    ASSERT_FALSE(HasFailure());
    SCOPED_TRACE("source " + std::to_string(source_.cols) + "x" + std::to_string(source_.rows) + "; " +
                 layout.describe());

    for (const Placed& p : layout.windows) {
        if (screenKind.windowManager != none) {
            EXPECT_GT(p.extents.top, 0) << "no title bar under the window manager";
        } else {
            EXPECT_EQ(p.frame(), p.client) << "a frame without a window manager";
        }
    }
    EXPECT_TRUE(inOneMonitorsWorkArea(layout, monitors, workArea)) << "not all in the work area of one monitor";
    // The layout in device pixels for the frames the window manager draws, the slider row the backend made and the
    // desktop's scale.
    const cv::Rect usable = screenKind.usable();
    const cv::Size target = targetSize(source_.size());
    WindowMetrics metrics =
        programMetrics(desktop, frameOfWindows(desktop, {ids_.begin(), ids_.end()}), screenKind.scale);
    // "Original" shows the whole photo, exactly as the program scales it, above the slider row that the backend
    // made: the program lays out the windows for that row.
    const std::optional<int> row = sliderRowOf(layout, desktop.capture(ids_[original]), usable, source_, metrics);
    ASSERT_TRUE(row) << "no slider row gives the windows their sizes and \"Original\" its picture";
    if (screenKind.otherStyle) {
        EXPECT_NE(*row, metrics.sliderRow) << "the style draws the slider row as the table says";
    } else {
        EXPECT_EQ(*row, metrics.sliderRow) << "the slider row is not the one for the text's resolution";
    }
    metrics.sliderRow = *row;
    const Layout expected = layOutWindows(usable, source_.size(), target, metrics);
    if (photo.kind == PhotoKind::sample && usable.width >= 1920 * metrics.zoom) {
        EXPECT_TRUE(fitAtFullSize(usable.size(), source_.size(), target, metrics))
            << "the sample must fit side by side on a full-HD screen";
    }
    if (fitAtFullSize(usable.size(), source_.size(), target, metrics)) {
        const int z = metrics.zoom;
        EXPECT_EQ(layout.windows[original].client.size(),
                  cv::Size(source_.cols * z, source_.rows * z + metrics.strip + *row));
        EXPECT_EQ(layout.windows[fixed].client.size(), target * z);
        EXPECT_EQ(layout.windows[compared].client.size(), target * z);
        expectSideBySide(layout, usable);
    } else {
        for (int w = 0; w < windowCount; ++w) {
            const cv::Rect f = layout.windows[w].frame();
            EXPECT_EQ(f & usable, f) << "\"" << titles[w] << "\" is not wholly in the work area " << text(usable);
            for (int other = w + 1; other < windowCount; ++other)
                EXPECT_TRUE((f & layout.windows[other].frame()).empty())
                    << "\"" << titles[w] << "\" overlaps \"" << titles[other] << "\"";
        }
        EXPECT_LT(expected.view.area(), (target * metrics.zoom).area())
            << "the views should be smaller than the enlargement here";
    }
    expectSliderClickTakesEffect(layout, *row);
}

INSTANTIATE_TEST_SUITE_P(Screens, LayoutTest,
                         testing::Combine(testing::ValuesIn(layoutScreenKinds), testing::ValuesIn(photoCases)),
                         [](const testing::TestParamInfo<LayoutCase>& info) {
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

// The windows' frames (the frame window a window manager without frame extents puts each in) and client areas, or
// nothing while a window is not viewable.
std::optional<std::array<Placed, windowCount>> placedWindows(Desktop& desktop,
                                                             const std::array<std::string, windowCount>& ids) {
    std::array<Placed, windowCount> placed;
    for (int w = 0; w < windowCount; ++w) {
        placed[w].client = desktop.clientArea(ids[w]);
        if (placed[w].client.empty()) return std::nullopt;
        placed[w].extents = desktop.enclosingFrame(ids[w]);
    }
    return placed;
}

// Whether three frames of these sizes fit in an area side by side or stacked, with the program's gaps: all three in
// a row, or "Original" left of or above the two views, which stand side by side or one above the other.
bool fitSideBySideOrStacked(const std::array<cv::Size, windowCount>& f, cv::Size area) {
    const cv::Size o = f[original], a = f[fixed], b = f[compared];
    const int g = windowGap;
    const cv::Size viewsSideBySide(a.width + g + b.width, std::max(a.height, b.height));
    const cv::Size viewsStacked(std::max(a.width, b.width), a.height + g + b.height);
    for (const cv::Size views : {viewsSideBySide, viewsStacked}) {
        if (o.width + g + views.width <= area.width && std::max(o.height, views.height) <= area.height) return true;
        if (std::max(o.width, views.width) <= area.width && o.height + g + views.height <= area.height) return true;
    }
    return false;
}

using PlacingCase = std::tuple<ScreenKind, PhotoCase>;

class PlacingTest : public DesktopViewerTest, public testing::WithParamInterface<PlacingCase> {};

const PhotoCase placingPhotos[] = {{"sample", PhotoKind::sample}, {"camera", PhotoKind::camera}};

// Where the window manager places the windows itself, wherever the program asks, and tells neither its frames nor a
// work area, the windows' sizes still let all three fit the screen side by side or stacked, each frame whole; and
// each view shows its picture for its size.
TEST_P(PlacingTest, SizesLetAllThreeFitTheScreenAndTheViewsShowTheirPictures) {
    const auto& [screenKind, photo] = GetParam();
    Desktop& desktop = desktopFor(screenKind);
    ASSERT_NO_FATAL_FAILURE(start(desktop, photo.kind));
    ASSERT_NO_FATAL_FAILURE(waitForAllWindows());
    // The program lays the windows out for the frames it finds once its first key wait is over, however long the
    // photo takes to load before it. The live window's title gives the round trip's score from a pass after that
    // wait, since the scores are worked out once the first pass has shown; weston's XWayland gives no window the keys
    // that could mark a pass sooner.
    ASSERT_TRUE(titleComesToGiveTheScore(desktop, ids_[compared], scoredTimeout)) << "stderr: " << err();
    // Settled: the same for a while since, once the window manager has done what the program asked.
    const auto laidOut = Clock::now();
    std::optional<std::array<Placed, windowCount>> last;
    auto since = laidOut;
    for (;;) {
        const std::optional<std::array<Placed, windowCount>> now = placedWindows(desktop, ids_);
        const auto same = [](const std::array<Placed, windowCount>& x, const std::array<Placed, windowCount>& y) {
            for (int w = 0; w < windowCount; ++w)
                if (x[w].client != y[w].client || x[w].frame() != y[w].frame()) return false;
            return true;
        };
        if (!now || !last || !same(*now, *last)) since = Clock::now();
        last = now;
        if (last && Clock::now() - since >= stableFor) break;
        ASSERT_LT(Clock::now() - laidOut, settleTimeout) << "the windows did not settle; stderr: " << err();
        std::this_thread::sleep_for(200ms);
    }
    std::array<cv::Size, windowCount> frames;
    std::string seen;
    for (int w = 0; w < windowCount; ++w) {
        frames[w] = (*last)[w].frame().size();
        seen += "\"" + titles[w] + "\" client " + text((*last)[w].client) + " frame " + text((*last)[w].frame()) + "; ";
    }
    SCOPED_TRACE(seen);
    const cv::Size screen = screenKind.size;
    for (int w = 0; w < windowCount; ++w) {
        EXPECT_GT((*last)[w].extents.top, 0) << "no frame found around \"" << titles[w] << "\"";
        EXPECT_LE(frames[w].width, screen.width) << "\"" << titles[w] << "\" is wider than the screen";
        EXPECT_LE(frames[w].height, screen.height) << "\"" << titles[w] << "\" is taller than the screen";
    }
    EXPECT_TRUE(fitSideBySideOrStacked(frames, screen)) << "the three do not fit the screen side by side or stacked";
    // Both views of the same size show the middle of the enlargement that their size holds.
    const cv::Size view = (*last)[fixed].client.size();
    ASSERT_EQ((*last)[compared].client.size(), view);
    const cv::Mat fixedPicture = enlargementAt(source_, startPosition);
    const cv::Mat expected = inWindow(renderView(fixedPicture, startView(targetSize(source_.size()), view)), view);
    for (const int w : {fixed, compared})
        EXPECT_TRUE(showsPicture(desktop, ids_[w], expected, "its view", passTimeout)) << "\"" << titles[w] << "\"";
}

INSTANTIATE_TEST_SUITE_P(Screens, PlacingTest,
                         testing::Combine(testing::ValuesIn(placingScreenKinds), testing::ValuesIn(placingPhotos)),
                         [](const testing::TestParamInfo<PlacingCase>& info) {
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
    // The key waits for the rest of the start, the photo's decode and the first pass, which a busy machine may slow.
    EXPECT_EQ(viewer_->waitForExit(startTimeout), std::optional<int>(0)) << "stderr: " << err();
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
    // The other windows may still be placed while the live one first shows, and a capture of a window that another
    // one overlaps holds the other's pixels: each is captured until it shows its picture, or the time is up.
    const auto captureShowing = [&](int window, const cv::Mat& picture) {
        const std::string windowId = desktop.findWindow(titles[window]);
        const auto until = Clock::now() + startTimeout;
        cv::Mat capture = desktop.capture(windowId);
        while (!(capture.rows >= picture.rows && capture.cols == picture.cols &&
                 sameImage(capture(cv::Rect(cv::Point(0, 0), picture.size())), picture)) &&
               Clock::now() < until) {
            std::this_thread::sleep_for(pollInterval);
            capture = desktop.capture(windowId);
        }
        return capture;
    };
    const cv::Mat fixedCapture = captureShowing(fixed, expected);
    EXPECT_TRUE(sameImage(fixedCapture, expected)) << "\"" << titles[fixed] << "\" shows something else";
    // Neither window carries a toolbar or status bar: each capture is exactly the picture.
    const cv::Mat originalCapture = captureShowing(original, source_);
    const WindowMetrics metrics = programMetrics(desktop, Frame{});
    ASSERT_EQ(originalCapture.size(), cv::Size(source_.cols, source_.rows + metrics.strip + metrics.sliderRow));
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

// Where only a Wayland compositor can be reached, the program still runs there and says in one line that the
// compositor places its windows.
TEST(WaylandOnly, RunsOnTheCompositorAndSaysThatItPlacesTheWindows) {
    DesktopOptions options;
    options.screen = {1920, 1080};
    options.wayland = true;
    Desktop desktop(options);
    const std::string folder = makeTemporaryFolder("wayland-test");
    ASSERT_NO_FATAL_FAILURE(writePhoto(PhotoKind::fitsSmallScreen, folder));
    auto viewer =
        std::make_unique<Process>(std::vector<std::string>{viewerPath}, folder, desktop.waylandOnlyEnvironment(),
                                  folder + "/viewer.out", folder + "/viewer.err");
    // Both views show the whole enlargement at 1:1 (the first live picture is the fixed one), and "Original" the
    // photo, each at the top left of its window's content on the compositor's screen, however late the compositor
    // shows the windows after their first pictures. The compositor places the windows where it likes, over one
    // another too, and says where: each picture is checked pixel for pixel where the windows above leave it in view.
    const cv::Mat source = cv::imread(folder + "/mexico.jpg", cv::IMREAD_COLOR);
    const cv::Mat fixedPicture = enlargementAt(source, startPosition);
    const std::array<cv::Mat, windowCount> pictures = {source, fixedPicture, fixedPicture};
    // What keeps window w from showing its picture in the shot of the screen; empty where nothing does.
    const auto notShown = [&](const cv::Mat& shot, const std::vector<WaylandWindow>& windows, int w) -> std::string {
        const auto found = std::find_if(windows.begin(), windows.end(), [&](const WaylandWindow& window) {
            return window.title == titles[w] || window.title.rfind(titles[w] + " ", 0) == 0;
        });
        if (found == windows.end()) return "no window";
        const cv::Rect picture(found->content.tl(), pictures[w].size());
        if ((picture & found->content) != picture || (picture & cv::Rect(cv::Point(0, 0), shot.size())) != picture)
            return "its content " + text(found->content) + " on the screen cannot hold its picture";
        cv::Mat inView(picture.size(), CV_8U, cv::Scalar(255));
        for (auto above = windows.begin(); above != found; ++above) {
            const cv::Rect covered = above->frame & picture;
            if (!covered.empty()) inView(covered - picture.tl()).setTo(0);
        }
        const int visible = cv::countNonZero(inView);
        if (visible == 0) return "it is wholly under other windows";
        cv::Mat differs;
        cv::absdiff(shot(picture), pictures[w], differs);
        cv::Mat anyChannel;
        cv::reduce(differs.reshape(1, int(differs.total())), anyChannel, 1, cv::REDUCE_MAX);
        anyChannel = anyChannel.reshape(1, picture.height);
        anyChannel.setTo(0, inView == 0);
        const int wrong = cv::countNonZero(anyChannel);
        if (wrong == 0) return "";
        return std::to_string(wrong) + " of the " + std::to_string(visible) + " pixels in view at " + text(picture) +
               " differ";
    };
    std::array<std::string, windowCount> missing;
    missing.fill("no shot of the screen taken");
    for (const auto until = Clock::now() + waylandShownTimeout; viewer->running() && Clock::now() < until;) {
        const std::vector<WaylandWindow> windows = desktop.waylandWindows();
        const cv::Mat shot = desktop.captureWaylandScreen();
        ASSERT_FALSE(shot.empty()) << "weston-screenshooter shot nothing";
        for (int w = 0; w < windowCount; ++w) missing[w] = notShown(shot, windows, w);
        if (std::all_of(missing.begin(), missing.end(), [](const std::string& m) { return m.empty(); })) break;
        std::this_thread::sleep_for(200ms);
    }
    const std::string err = readFile(folder + "/viewer.err");
    EXPECT_TRUE(viewer->running()) << "stderr: " << err;
    EXPECT_EQ(err.substr(0, err.find('\n') + 1), waylandOnlyNotice);
    EXPECT_EQ(readFile(folder + "/viewer.out"), "");
    for (int w = 0; w < windowCount; ++w)
        EXPECT_EQ(missing[w], "") << "\"" << titles[w] << "\" does not show its picture";
    // Nothing went to the X server, which the program was not told of.
    EXPECT_EQ(desktop.findWindow(originalTitle), "");
    viewer.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

INSTANTIATE_TEST_SUITE_P(Screens, StartTest, testing::ValuesIn(screenKinds),
                         [](const testing::TestParamInfo<ScreenKind>& info) { return info.param.name; });

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (listsKinds(argc, argv, kindNames())) return 0;
    // A desktop's Qt settings in the test's own environment must not reach the program.
    setenv("QT_SCALE_FACTOR", "2", 1);
    setenv("QT_STYLE_OVERRIDE", "windows", 1);
    const int status = RUN_ALL_TESTS();
    std::error_code ignored;
    if (!photoCache.empty()) std::filesystem::remove_all(photoCache, ignored);
    return status;
}
