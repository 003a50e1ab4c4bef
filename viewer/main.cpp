// threshold-viewer: shows a photograph, its enlargement at the threshold of slider position 50, and a live
// enlargement at the threshold the slider selects, rebuilt on every pass of a one-second key loop until Escape.
#include <array>
#include <cstdint>
#include <iostream>
#include <new>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "display.hpp"
#include "enlarge.hpp"
#include "keys.hpp"
#include "layout.hpp"
#include "load.hpp"
#include "memory.hpp"

namespace {

const char* const imagePath = "mexico.jpg";
const char* const windowTitles[windowCount] = {"Original", "Threshold 50%", "Compared Threshold"};
const char* const originalWindow = windowTitles[originalIndex];
const char* const fixedWindow = windowTitles[fixedIndex];
const char* const comparedWindow = windowTitles[comparedIndex];
const char* const sliderName = "Threshold (%)";
const char* const loadFailure = "Could not load image\n";
const char* const noDisplay = "threshold-viewer: no display to open windows on (DISPLAY is not set or not reachable)\n";
const char* const noMemory = "threshold-viewer: out of memory";
// Sized to its image, without the backend's toolbar and status bar.
constexpr int windowFlags = cv::WINDOW_AUTOSIZE | cv::WINDOW_GUI_NORMAL;
constexpr int sliderStart = 50;
constexpr int sliderMaximum = 99;
constexpr int refreshMilliseconds = 1000;
constexpr int failureStatus = -1;

// A byte count in megabytes, rounded up.
std::string megabytes(std::int64_t bytes) { return std::to_string((bytes + 999999) / 1000000) + " MB"; }

// Ends the run on a shortage of memory: one line on standard error.
int outOfMemory(const std::string& detail) {
    std::cerr << noMemory << (detail.empty() ? "" : ": ") << detail << "\n";
    return failureStatus;
}

// Whether the images of a run with this source fit in what the machine can give; says so when not.
bool runFits(cv::Size source, bool sourceLoaded) {
    const std::int64_t needed = bytesStillNeeded(source, targetSize(source), sourceLoaded);
    const std::int64_t available = bytesAvailable();
    if (available < 0 || needed <= available) return true;
    std::cerr << noMemory << ": a " << source.width << " x " << source.height << " picture needs " << megabytes(needed)
              << " for its views, and " << megabytes(available) << " is available\n";
    return false;
}

// Puts each window's frame at its place.
void placeWindows(const std::array<cv::Point, windowCount>& places) {
    for (int w = 0; w < windowCount; ++w) cv::moveWindow(windowTitles[w], places[w].x, places[w].y);
}

// Start-up, the fixed view and the key loop; returns the exit status.
int run(const ScreenArea& screen) {
    // Under a tight address-space limit the backend itself would fail while it starts, past any report.
    const std::int64_t left = addressSpaceLeft();
    if (left >= 0 && left < backendStartBytes) {
        std::cerr << noMemory << ": the window system needs " << megabytes(backendStartBytes) << " to start, and "
                  << megabytes(left) << " is available\n";
        return failureStatus;
    }
    int sliderPosition = sliderStart;
    for (const char* title : windowTitles) cv::namedWindow(title, windowFlags);
    cv::createTrackbar(sliderName, originalWindow, nullptr, sliderMaximum);
    cv::setTrackbarPos(sliderName, originalWindow, sliderPosition);

    // A picture too large for the machine is refused before the decoder spends time on it.
    const cv::Size claimed = claimedSize(imagePath);
    if (!claimed.empty() && !runFits(claimed, false)) return failureStatus;
    const Loaded loaded = loadImage(imagePath);
    if (loaded.outOfMemory) return outOfMemory("no room to decode " + std::string(imagePath));
    const cv::Mat& source = loaded.image;
    if (source.empty()) {
        std::cout << loadFailure << std::flush;
        return failureStatus;
    }
    if (!runFits(source.size(), true)) return failureStatus;
    const cv::Size target = targetSize(source.size());
    const std::array<cv::Mat, 3> sourcePlanes = splitPlanes(source);

    // No window event has been processed yet, so this is the threshold of the starting position.
    const Enlargement fixedView =
        enlargeColour(sourcePlanes, source.size(), target, thresholdFromPosition(sliderPosition));
    if (fixedView.colour.empty()) return outOfMemory("");
    // Worked out from the image sizes: no window event may be processed before the first live pass.
    const Layout layout = layOutWindows(screen.workArea, source.size(), target);
    const std::array<cv::Point, windowCount>& places = layout.places;
    const cv::Rect view(cv::Point(0, 0), layout.view);
    cv::Mat shownOriginal = source;
    if (layout.originalImage != source.size())
        cv::resize(source, shownOriginal, layout.originalImage, 0, 0, cv::INTER_AREA);
    cv::imshow(originalWindow, shownOriginal);
    cv::imshow(fixedWindow, fixedView.colour(view).clone());
    placeWindows(places);

    for (bool firstPass = true;; firstPass = false) {
        // The slider moves only inside the key wait; each pass reads it once.
        sliderPosition = cv::getTrackbarPos(sliderName, originalWindow);
        Enlargement live = enlargeColour(sourcePlanes, source.size(), target, thresholdFromPosition(sliderPosition));
        if (live.colour.empty()) return outOfMemory("");
        cv::imshow(comparedWindow, live.colour(view).clone());
        if (isEscape(cv::waitKey(refreshMilliseconds))) break;
        // A window manager may have placed a window before the backend knew its frame; once the windows are
        // managed, the places are given again.
        if (firstPass) placeWindows(places);
        // The window keeps its own copy of what it shows.
        live = Enlargement{};
    }

    cv::destroyAllWindows();
    return 0;
}

}  // namespace

int main() {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    reuseImageMemory();
    ScreenArea screen;
    if (!displayAvailable(screen)) {
        std::cerr << noDisplay;
        return failureStatus;
    }
    // Any allocation that fails, at start-up or in a live pass, ends the run with one line.
    try {
        return run(screen);
    } catch (const std::bad_alloc&) {
        return outOfMemory("");
    } catch (const cv::Exception& e) {
        if (e.code == cv::Error::StsNoMem) return outOfMemory("");
        std::cerr << "threshold-viewer: " << e.err << "\n";
        return failureStatus;
    }
}
