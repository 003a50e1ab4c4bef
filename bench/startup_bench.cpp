// Start-up, memory and gesture latency of the real program on a private 1920 x 1080 X server with openbox, for
// 4000 x 3000 and 8000 x 6000 JPEGs made here: the time to the first live picture against the photo's decode
// time measured in the same run, the peak resident memory, and the time from a drag step or a wheel notch to the
// new picture on screen, the pointer events sent by this program itself (XTest) so that the time counts from the
// event. Not run by CTest.
// Usage: startup_bench [viewer]   (default: the viewer of this build)
//        startup_bench --address-space   (the deltas the memory budget's constants stand for; see addressSpaceDeltas)
#include <xcb/xcb.h>
#include <xcb/xtest.h>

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
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>

#include "backend.hpp"
#include "desktop.hpp"
#include "enlarge.hpp"
#include "fixtures.hpp"
#include "layout.hpp"
#include "memory.hpp"
#include "startup.hpp"
#include "process.hpp"
#include "render.hpp"
#include "view.hpp"
#include "windows.hpp"
#include "workers.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The program measured: this build's, or the one named on the command line.
std::string viewerPath = THRESHOLD_VIEWER;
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

// The X server as this benchmark reads and drives it: a window's pixels straight from the server (a capture
// through a tool would take longer than what is measured), and pointer events sent through XTest, as input
// devices send them.
class Screen {
  public:
    explicit Screen(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~Screen() { xcb_disconnect(connection_); }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Whether the window shows the picture's row y.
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

    // Moves the pointer to a point of the screen; returns once the server has taken the event.
    void movePointer(cv::Point to) {
        send(XCB_MOTION_NOTIFY, 0, static_cast<std::int16_t>(to.x), static_cast<std::int16_t>(to.y));
    }
    // Presses or releases a pointer button (1 the left one; 4 and 5 a wheel notch up and down).
    void button(int number, bool press) {
        send(press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(number), 0, 0);
    }

  private:
    void send(std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y) {
        xcb_generic_error_t* error = xcb_request_check(
            connection_, xcb_test_fake_input_checked(connection_, type, detail, XCB_CURRENT_TIME, root_, x, y, 0));
        if (error != nullptr) {
            std::free(error);
            throw std::runtime_error("the X server refused a pointer event (XTest)");
        }
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
};

// Waits until the window shows the middle row of the picture that `picture` gives for it now; the time that took,
// or a negative one.
template <typename Picture>
double untilShownAs(Screen& x, const std::string& window, Picture picture, Clock::time_point since,
                    std::chrono::seconds timeout) {
    for (cv::Mat expected = picture(); expected.empty() || !x.showsRow(window, expected, expected.rows / 2);
         expected = picture()) {
        if (Clock::now() - since > timeout) return -1;
        // Room for the server and the program on a machine of few cores.
        std::this_thread::sleep_for(pollInterval);
    }
    return seconds(Clock::now() - since);
}

// Waits until the window shows the picture's middle row; the time that took, or a negative one.
double untilShown(Screen& x, const std::string& window, const cv::Mat& picture, Clock::time_point since,
                  std::chrono::seconds timeout) {
    return untilShownAs(x, window, [&picture] { return picture; }, since, timeout);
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
    const cv::Mat fixed = enlargementAt(source, sliderStart);

    std::vector<double> firsts, peaks, drags, wheels;
    Screen x(desktop.display());
    for (int run = 0; run < runsPerPhoto; ++run) {
        Process viewer({viewerPath}, folder, desktop.environment(), folder + "/out", folder + "/err");
        const auto launched = Clock::now();
        std::string compared;
        while ((compared = desktop.findWindow(comparedTitle)).empty() && Clock::now() - launched < startTimeout)
            std::this_thread::sleep_for(10 * pollInterval);
        // The start of the enlargement, in a window of the size the program gave it.
        View start;
        const auto startingPicture = [&] {
            const cv::Rect client = desktop.clientArea(compared);
            if (client.empty()) return cv::Mat();
            start = startView(target, client.size());
            return renderView(fixed, start);
        };
        const double first = untilShownAs(x, compared, startingPicture, launched, startTimeout);
        if (first < 0) throw std::runtime_error("no first live picture; stderr: " + readFile(folder + "/err"));
        firsts.push_back(first);

        // Drag steps in "Threshold 50%", each a separate pointer move; then wheel notches in "Compared Threshold".
        // Each step is timed from the moment the server has its event to the new picture on screen.
        const cv::Point fixedCorner = desktop.clientArea(desktop.findWindow(fixedTitle)).tl();
        const cv::Point comparedCorner = desktop.clientArea(compared).tl();
        View view = start;
        cv::Point at(start.window.width / 2, start.window.height / 2);
        x.movePointer(fixedCorner + at);
        x.button(1, true);
        for (int k = 0; k < dragSteps; ++k) {
            at -= cv::Point(dragStepPixels, dragStepPixels);
            view = panBy(view, cv::Point(-dragStepPixels, -dragStepPixels));
            const cv::Mat expected = renderView(fixed, view);
            x.movePointer(fixedCorner + at);
            const double took = untilShown(x, compared, expected, Clock::now(), stepTimeout);
            if (took < 0) throw std::runtime_error("a drag step never showed");
            drags.push_back(took);
        }
        x.button(1, false);
        x.movePointer(comparedCorner + at);
        for (int k = 0; k < wheelSteps; ++k) {
            view = zoomAbout(view, +1, at);
            const cv::Mat expected = renderView(fixed, view);
            x.button(4, true);
            x.button(4, false);
            const double took = untilShown(x, compared, expected, Clock::now(), stepTimeout);
            if (took < 0) throw std::runtime_error("a wheel step never showed");
            wheels.push_back(took);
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
    std::printf("  on screen after the pointer event (medians; largest): drag step %.1f ms (%.1f), wheel step %.1f ms "
                "(%.1f)\n",
                1000 * median(drags), 1000 * *std::max_element(drags.begin(), drags.end()), 1000 * median(wheels),
                1000 * *std::max_element(wheels.begin(), wheels.end()));
}

// The address space in use, waiting a little for the backend to draw and settle first.
std::int64_t settledAddressSpace() {
    for (int k = 0; k < 20; ++k) cv::waitKey(25);
    return addressSpaceInUse();
}

// A bare picture of a size, in a colour that shows.
cv::Mat plainPicture(cv::Size size) { return cv::Mat(size, CV_8UC3, cv::Scalar(40, 120, 200)); }

// The growth of this process's address space that the memory budget's constants stand for (memory.hpp), with the
// viewer's allocator policy, settings and OpenGL windows: before and after the backend starts (three windows and
// the slider), after the first images show (1 x 1 pictures), and per pixel shown once the pictures of a 4000 x 3000
// photo's layout show, beyond the pictures themselves.
void addressSpaceDeltas(Desktop& desktop) {
    for (const std::string& entry : desktop.environment()) {
        const std::size_t equals = entry.find('=');
        setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    prepareProcess(cv::getNumberOfCPUs());
    const std::int64_t before = addressSpaceInUse();
    for (const char* title : windowTitles) cv::namedWindow(title, openGlWindow);
    cv::createTrackbar(sliderName, originalTitle, nullptr, sliderMaximum);
    const std::int64_t started = settledAddressSpace();
    for (const char* title : windowTitles) cv::imshow(title, plainPicture({1, 1}));
    const std::int64_t firstShown = settledAddressSpace();

    const cv::Size photo{4000, 3000};
    const WindowMetrics metrics = metricsFor(guessedFrame, 96, 1);
    const Layout layout = layOutWindows(cv::Rect(cv::Point(0, 0), screen), photo, targetSize(photo), metrics);
    const cv::Size pictures[] = {layout.originalImage, layout.view, layout.view};
    std::vector<cv::Mat> shown;
    std::int64_t pixels = 0;
    const std::array<cv::Size, windowCount> clients = windowSizes(layout.originalImage, layout.view, metrics);
    for (int w = 0; w < windowCount; ++w) {
        cv::resizeWindow(windowTitles[w], clients[w].width, clients[w].height);
        shown.push_back(plainPicture(pictures[w]));
        cv::imshow(windowTitles[w], shown.back());
        pixels += pictures[w].area();
    }
    const std::int64_t largeShown = settledAddressSpace();
    const std::int64_t own = 3 * pixels;
    std::printf("address space: %s before the backend; +%s once it has started (backendStartBytes: %s)\n",
                megabytes(before).c_str(), megabytes(started - before).c_str(), megabytes(backendStartBytes).c_str());
    std::printf("  +%s once the first images show (shownBytesOnce: %s)\n", megabytes(firstShown - started).c_str(),
                megabytes(shownBytesOnce).c_str());
    std::printf(
        "  %.1f bytes per shown pixel beyond the pictures, %lld pixels of a %d x %d photo's layout "
        "(shownBytesPerPixel: %lld)\n",
        static_cast<double>(largeShown - firstShown - own) / static_cast<double>(pixels),
        static_cast<long long>(pixels), photo.width, photo.height, static_cast<long long>(shownBytesPerPixel));
    cv::destroyAllWindows();
}

}  // namespace

int main(int argc, char** argv) {
    const bool addressSpace = argc > 1 && std::string(argv[1]) == "--address-space";
    if (argc > 1 && !addressSpace) viewerPath = argv[1];
    try {
        Desktop desktop(screen, true);
        if (addressSpace) {
            addressSpaceDeltas(desktop);
            return 0;
        }
        for (const cv::Size size : photoSizes) benchmarkPhoto(desktop, size);
    } catch (const std::exception& e) {
        std::cerr << "startup_bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
