// threshold-viewer: shows a photograph, its enlargement at the threshold of slider position 50, and a live
// enlargement at the threshold the slider selects, rebuilt on every pass of a one-second key loop until Escape.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <iostream>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>

#include "display.hpp"
#include "enlarge.hpp"
#include "keys.hpp"

namespace {

const char* const imagePath = "mexico.jpg";
const char* const originalWindow = "Original";
const char* const fixedWindow = "Threshold 50%";
const char* const comparedWindow = "Compared Threshold";
const char* const sliderName = "Threshold (%)";
const char* const loadFailure = "Could not load image\n";
const char* const noDisplay = "threshold-viewer: no display to open windows on (DISPLAY is not set or not reachable)\n";
constexpr int autoSize = 1;  // cv::WINDOW_AUTOSIZE: the window takes the size of its image
constexpr int sliderStart = 50;
constexpr int sliderMaximum = 99;
constexpr int refreshMilliseconds = 1000;
constexpr int failureStatus = -1;
constexpr int windowGap = 8;           // pixels between neighbouring windows
constexpr int layoutMilliseconds = 1;  // long enough for the backend to size the windows it was given

// Decodes the image file as 8-bit colour; an empty image when it cannot be read or decoded, including when the
// library refuses it (a size beyond its pixel limit) by throwing. The decoders' own warnings (a truncated JPEG,
// say) would print on standard error, so it points at /dev/null meanwhile.
cv::Mat loadImage(const char* path) {
    std::fflush(stderr);
    const int savedError = dup(STDERR_FILENO);
    const int discard = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (savedError >= 0 && discard >= 0) dup2(discard, STDERR_FILENO);
    cv::Mat image;
    try {
        image = cv::imread(path, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        image.release();
    }
    std::fflush(stderr);
    if (savedError >= 0 && discard >= 0) dup2(savedError, STDERR_FILENO);
    if (discard >= 0) close(discard);
    if (savedError >= 0) close(savedError);
    return image;
}

// Lets the backend lay out the windows shown so far, so that their sizes can be read; returns the key code of
// a key pressed meanwhile, or -1.
int layOutWindows() { return cv::waitKey(layoutMilliseconds); }

// The width of a window at left edge x: its image is centred in it, between margins of equal width.
int windowWidth(const char* window, int x) {
    const cv::Rect image = cv::getWindowImageRect(window);
    return image.width + 2 * std::max(0, image.x - x);
}

// Puts the three windows side by side, left to right; the live window is as wide as the fixed one.
void placeSideBySide() {
    cv::moveWindow(originalWindow, 0, 0);
    const int fixedX = windowWidth(originalWindow, 0) + windowGap;
    cv::moveWindow(fixedWindow, fixedX, 0);
    cv::moveWindow(comparedWindow, fixedX + windowWidth(fixedWindow, fixedX) + windowGap, 0);
}

}  // namespace

int main() {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    reuseImageMemory();
    if (!displayAvailable()) {
        std::cerr << noDisplay;
        return failureStatus;
    }

    int sliderPosition = sliderStart;
    cv::namedWindow(originalWindow, autoSize);
    cv::namedWindow(fixedWindow, autoSize);
    cv::namedWindow(comparedWindow, autoSize);
    cv::createTrackbar(sliderName, originalWindow, nullptr, sliderMaximum);
    cv::setTrackbarPos(sliderName, originalWindow, sliderPosition);

    const cv::Mat source = loadImage(imagePath);
    if (source.empty()) {
        std::cout << loadFailure << std::flush;
        return failureStatus;
    }
    const std::array<cv::Mat, 3> sourcePlanes = splitPlanes(source);
    const cv::Size target = targetSize(source.size());

    // No window event has been processed yet, so this is the threshold of the starting position.
    const Enlargement fixedView =
        enlargeColour(sourcePlanes, source.size(), target, thresholdFromPosition(sliderPosition));
    cv::imshow(originalWindow, source);
    cv::imshow(fixedWindow, fixedView.colour);
    bool running = !isEscape(layOutWindows());
    placeSideBySide();

    while (running) {
        // The slider moves only inside the key wait; each pass reads it once.
        sliderPosition = cv::getTrackbarPos(sliderName, originalWindow);
        Enlargement live = enlargeColour(sourcePlanes, source.size(), target, thresholdFromPosition(sliderPosition));
        cv::imshow(comparedWindow, live.colour);
        running = !isEscape(cv::waitKey(refreshMilliseconds));
        // The window keeps its own copy of what it shows.
        live = Enlargement{};
    }

    cv::destroyAllWindows();
    return 0;
}
