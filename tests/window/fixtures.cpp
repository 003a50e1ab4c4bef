// The window tests' pictures, the metrics the program lays out with, and the desktop of a kind.
#include "fixtures.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "enlarge.hpp"
#include "process.hpp"
#include "screen.hpp"

// Makes the window tests' pictures and works out the measurements they compare against. The seed
// drives the shapes and noise laid over a gradient that depends on the size alone. Frame extents
// merged over several windows feed the metrics, and those metrics then give the photo's area. Two
// results outlive a call in function statics: the sample's path and the running desktop, whose
// reference holds only until another kind is asked for.
cv::Mat makePhoto(cv::Size size, std::uint64_t seed) {
    cv::Mat photo(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const double u = double(x) / size.width, v = double(y) / size.height;
            photo.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(40 + 170 * u),
                                                  cv::saturate_cast<uchar>(60 + 120 * v + 30 * std::sin(9 * u)),
                                                  cv::saturate_cast<uchar>(200 - 150 * u * v));
        }
    }
    cv::RNG rng(seed);
    for (int k = 0; k < 12; ++k) {
        const cv::Point centre(rng.uniform(0, size.width), rng.uniform(0, size.height));
        const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
        if (k % 2 == 0)
            cv::circle(photo, centre, rng.uniform(5, size.height / 4), colour, cv::FILLED, cv::LINE_AA);
        else
            cv::rectangle(photo, cv::Rect(centre, cv::Size(rng.uniform(4, 60), rng.uniform(4, 60))), colour,
                          cv::FILLED);
    }
    // Signed 16-bit values keep the negative half of the noise, and clamping waits for the
    // conversion back to 8 bits: 250 + 12 becomes 255, and 5 - 12 becomes 0.
    cv::Mat noise(size, CV_16SC3);
    rng.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(12));
    cv::Mat noisy;
    photo.convertTo(noisy, CV_16SC3);
    noisy += noise;
    noisy.convertTo(photo, CV_8UC3);
    return photo;
}

cv::Mat enlargementAt(const cv::Mat& source, int position) {
    return enlargeColour(splitPlanes(source), source.size(), targetSize(source.size()),
                         thresholdFromPosition(position));
}

bool sameImage(const cv::Mat& a, const cv::Mat& b) {
    // The size and type checks come first because cv::norm needs matching arrays. NORM_INF is the
    // largest single difference, so one channel off by 1 is enough to fail.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

std::string samplePhotoPath(const std::string& script) {
    static std::string path;
    // Once a path is held, later calls return it whatever script they name.
    if (!path.empty()) return path;
    const char* given = std::getenv("THRESHOLD_VIEWER_SAMPLE");
    if (given != nullptr && given[0] != '\0') return path = given;
    const std::string scratch = makeTemporaryFolder("sample-photo");
    const CommandResult result = runCommand({script}, environmentWithoutDisplay(), scratch, std::chrono::minutes(5));
    std::filesystem::remove_all(scratch);
    if (result.status != 0) throw std::runtime_error(script + " failed: " + result.err);
    std::istringstream lines(result.out);
    // Keeps the last non-empty line, so progress output before the path and blank lines after it
    // do no harm.
    std::string last;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) last = line;
    return path = last;
}

Frame frameOfWindows(Desktop& desktop, const std::vector<std::string>& windows) {
    Frame frame;
    for (const std::string& window : windows) {
        const FrameExtents e = desktop.frameExtents(window);
        // Each side is taken separately: left 1, top 20 and left 3, top 5 give left 3, top 20.
        frame = {std::max(frame.left, e.left), std::max(frame.right, e.right), std::max(frame.top, e.top),
                 std::max(frame.bottom, e.bottom)};
    }
    return frame;
}

WindowMetrics programMetrics(Desktop& desktop, const Frame& frame, double scale) {
    const int dpi = fontDpiFor(nullptr, scale, xftDpiFrom(desktop.resources()), desktop.physicalDpi());
    // The text resolution is worked out from the fractional scale, but the zoom is whole: the 1.5
    // desktop gets 2.
    return metricsFor(frame, dpi, wholeScale(scale));
}

bool listsKinds(int argc, char** argv, const std::vector<std::string>& kinds) {
    if (std::find(argv + 1, argv + argc, std::string("--list-kinds")) == argv + argc) return false;
    for (const std::string& kind : kinds) std::cout << kind << '\n';
    return true;
}

Desktop& desktopOfKind(const std::string& kind, const DesktopOptions& options) {
    static std::string current;
    static std::unique_ptr<Desktop> desktop;
    if (!desktop || current != kind) {
        // The old desktop stops before the new one starts. Clearing the name as well leaves no
        // stale kind if the constructor throws. The options count only here, not when the kind is
        // already running.
        desktop.reset();
        current.clear();
        desktop = std::make_unique<Desktop>(options);
        current = kind;
    }
    return *desktop;
}

cv::Size photoAreaOf(cv::Size originalClient, const WindowMetrics& metrics) {
    return {originalClient.width, originalClient.height - metrics.sliderRow - metrics.strip};
}
