// Start-up, memory and gesture latency of the real program on a private 1920 x 1080 X server with openbox, for
// 4000 x 3000 and 8000 x 6000 JPEGs made here: the time to the first live picture against the photo's decode
// time measured in the same run, the peak resident memory, and the time from a drag step or a wheel notch to the
// new picture on screen. Not run by CTest.
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "desktop.hpp"
#include "enlarge.hpp"
#include "fixtures.hpp"
#include "layout.hpp"
#include "process.hpp"
#include "render.hpp"
#include "view.hpp"
#include "windows.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string viewerPath = THRESHOLD_VIEWER;
const cv::Size screen{1920, 1080};
const cv::Size photoSizes[] = {{4000, 3000}, {8000, 6000}};
constexpr int runsPerPhoto = 3;
constexpr int decodesPerPhoto = 3;
constexpr int dragSteps = 12;
constexpr int dragStepPixels = 9;
constexpr int wheelSteps = 6;
constexpr int jpegQuality = 90;
constexpr auto startTimeout = 60s;
constexpr auto stepTimeout = 3s;
// Between two looks at the screen.
constexpr auto pollInterval = 1ms;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Reads one row of a window's pixels straight from the X server (a capture through a tool would take longer
// than what is measured) and tells whether it is the picture's row y.
class Screen {
  public:
    explicit Screen(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {}
    ~Screen() { xcb_disconnect(connection_); }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    bool showsRow(const std::string& window, const cv::Mat& picture, int y) {
        const auto id = static_cast<xcb_window_t>(std::stoul(window));
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0, static_cast<std::int16_t>(y),
                          static_cast<std::uint16_t>(picture.cols), 1, ~0u),
            nullptr);
        if (reply == nullptr) return false;
        const std::uint8_t* data = xcb_get_image_data(reply);
        const int length = xcb_get_image_data_length(reply);
        bool same = length >= picture.cols * 4;
        const cv::Vec3b* row = picture.ptr<cv::Vec3b>(y);
        for (int x = 0; same && x < picture.cols; ++x)
            same = data[4 * x] == row[x][0] && data[4 * x + 1] == row[x][1] && data[4 * x + 2] == row[x][2];
        std::free(reply);
        return same;
    }

  private:
    xcb_connection_t* connection_;
};

// Waits until the window shows the picture's middle row; the time that took, or a negative one.
double untilShown(Screen& x, const std::string& window, const cv::Mat& picture, Clock::time_point since,
                  std::chrono::seconds timeout) {
    while (!x.showsRow(window, picture, picture.rows / 2)) {
        if (Clock::now() - since > timeout) return -1;
        // Room for the server and the program on a machine of few cores.
        std::this_thread::sleep_for(pollInterval);
    }
    return seconds(Clock::now() - since);
}

// Runs an X tool on the desktop, failing loudly.
void tool(const Desktop& desktop, const std::string& folder, const std::vector<std::string>& argv) {
    const CommandResult result = runCommand(argv, desktop.environment(), folder);
    if (result.status != 0) throw std::runtime_error(argv[0] + " failed: " + result.err);
}

void benchmarkPhoto(Desktop& desktop, cv::Size size) {
    const std::string folder = makeTemporaryFolder("startup-bench");
    const std::string path = folder + "/mexico.jpg";
    if (!cv::imwrite(path, makePhoto(size, 7), {cv::IMWRITE_JPEG_QUALITY, jpegQuality}))
        throw std::runtime_error("cannot write " + path);
    std::vector<double> decodes;
    cv::Mat source;
    for (int k = 0; k < decodesPerPhoto; ++k) {
        const auto start = Clock::now();
        source = cv::imread(path, cv::IMREAD_COLOR);
        decodes.push_back(seconds(Clock::now() - start));
    }
    const cv::Size target = targetSize(source.size());
    const Layout layout = layOutWindows(cv::Rect(cv::Point(0, 0), screen), source.size(), target);
    const cv::Mat fixed = enlargementAt(source, sliderStart);
    const View start = startView(target, layout.view);

    std::vector<double> firsts, peaks, drags, wheels, toolTimes;
    Screen x(desktop.display());
    for (int run = 0; run < runsPerPhoto; ++run) {
        Process viewer({viewerPath}, folder, desktop.environment(), folder + "/out", folder + "/err");
        const auto launched = Clock::now();
        std::string compared;
        while ((compared = desktop.findWindow(comparedTitle)).empty() && Clock::now() - launched < startTimeout)
            std::this_thread::sleep_for(10 * pollInterval);
        const double first = untilShown(x, compared, renderView(fixed, start), launched, startTimeout);
        if (first < 0) throw std::runtime_error("no first live picture; stderr: " + readFile(folder + "/err"));
        firsts.push_back(first);

        // Drag steps in "Threshold 50%", each a separate pointer move; then wheel notches in "Compared Threshold".
        const std::string fixedWindow = desktop.findWindow(fixedTitle);
        View view = start;
        cv::Point at(layout.view.width / 2, layout.view.height / 2);
        tool(desktop, folder,
             {"xdotool", "mousemove", "--window", fixedWindow, std::to_string(at.x), std::to_string(at.y), "mousedown",
              "1"});
        for (int k = 0; k < dragSteps; ++k) {
            at -= cv::Point(dragStepPixels, dragStepPixels);
            view = panBy(view, cv::Point(-dragStepPixels, -dragStepPixels));
            const cv::Mat expected = renderView(fixed, view);
            const auto sent = Clock::now();
            Process move({"xdotool", "mousemove", "--window", fixedWindow, std::to_string(at.x), std::to_string(at.y)},
                         folder, desktop.environment(), folder + "/tool.out", folder + "/tool.err");
            const double took = untilShown(x, compared, expected, sent, stepTimeout);
            if (took < 0) throw std::runtime_error("a drag step never showed");
            drags.push_back(took);
            move.waitForExit(stepTimeout);
            // What starting the tool and connecting to the server take, before it sends anything.
            const auto noOp = Clock::now();
            tool(desktop, folder, {"xdotool", "getmouselocation"});
            toolTimes.push_back(seconds(Clock::now() - noOp));
        }
        tool(desktop, folder, {"xdotool", "mouseup", "1"});
        for (int k = 0; k < wheelSteps; ++k) {
            view = zoomAbout(view, +1, at);
            const cv::Mat expected = renderView(fixed, view);
            const auto sent = Clock::now();
            Process wheel({"xdotool", "mousemove", "--window", compared, std::to_string(at.x), std::to_string(at.y),
                           "click", "4"},
                          folder, desktop.environment(), folder + "/tool.out", folder + "/tool.err");
            const double took = untilShown(x, compared, expected, sent, stepTimeout);
            if (took < 0) throw std::runtime_error("a wheel step never showed");
            wheels.push_back(took);
            wheel.waitForExit(stepTimeout);
        }
        desktop.focus(compared);
        desktop.key("Escape");
        if (!viewer.waitForExit(10s)) throw std::runtime_error("the program did not end on Escape");
        peaks.push_back(viewer.peakResidentKilobytes() / 1024.0);
    }
    std::filesystem::remove_all(folder);

    const double decode = median(decodes);
    std::printf("%d x %d: decode %.3f s; first live picture %.3f s = %.1f x decode (runs:", size.width, size.height,
                decode, median(firsts), median(firsts) / decode);
    for (const double f : firsts) std::printf(" %.1f", f / decode);
    std::printf("); peak resident %.0f MiB (median of %d runs, largest %.0f)\n", median(peaks), runsPerPhoto,
                *std::max_element(peaks.begin(), peaks.end()));
    std::printf(
        "  on screen after the X tool was started (medians; largest): drag step %.1f ms (%.1f), wheel step "
        "%.1f ms (%.1f); the tool alone takes %.1f ms to start and connect\n",
        1000 * median(drags), 1000 * *std::max_element(drags.begin(), drags.end()), 1000 * median(wheels),
        1000 * *std::max_element(wheels.begin(), wheels.end()), 1000 * median(toolTimes));
}

}  // namespace

int main() {
    try {
        Desktop desktop(screen, true);
        for (const cv::Size size : photoSizes) benchmarkPhoto(desktop, size);
    } catch (const std::exception& e) {
        std::cerr << "startup_bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
