// Remakes the pictures of the README and docs/ from the viewer, on a private 1920x1080 X server with openbox:
//   SCREENSHOT  the whole screen showing the sample photo, with the slider of "Original" moved to 0 so that the
//               live window differs from the fixed one
//   ZOOM        the same spot of "Threshold 50%" and of "Compared Threshold", magnified
//   --difference OUT  then "Compared Threshold" after the key d: the difference view of 0.01 against 0.51
//   --judge ORIGINAL ORIGINAL_SSIM SPLIT BLENDMAP  "Original" with its strip of round-trip scores once the
//               references' lines are in, the same with the strip of the SSIM (key m), then "Compared Threshold" in
//               the split view (key s) with the divider through the cat's eye, and the blend map (key b) magnified
//               4 times
//   --large OUT the whole screen showing a 4000x3000 photo (generated, or PHOTO with --large-photo PHOTO)
//   --hidpi OUT the same spot of both views on a 3840x2160 screen at Xft.dpi 192 (a 2x desktop), where each target
//               pixel is an exact 2x2 block of device pixels, cut out and magnified so that the blocks show
// Usage: screenshot SAMPLE_PHOTO SCREENSHOT ZOOM [--difference OUT] [--judge ORIGINAL ORIGINAL_SSIM SPLIT BLENDMAP]
//                   [--large OUT [--large-photo PHOTO]] [--hidpi OUT]
// A step that fails prints "screenshot: <step> failed" and why, and the program exits with status 1; so does a
// window that reaches past the screen's edge, which is a layout fault rather than something to work around.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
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
#include "process.hpp"
#include "render.hpp"
#include "screen.hpp"
#include "view.hpp"
#include "windows.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string viewerPath = THRESHOLD_VIEWER;
const cv::Size screenSize(1920, 1080);
const std::array<std::string, 3> titles = {windowTitles[originalIndex], windowTitles[fixedIndex],
                                           windowTitles[comparedIndex]};
enum { original = originalIndex, fixed = fixedIndex, compared = comparedIndex };
// The spot of the zoom, in the pixels of the enlarged image: in the cat's eye on the viewer's left, the pupil's
// edge with its highlight and the iris around it.
const cv::Rect spot(234, 138, 48, 32);
constexpr int magnification = 8;
constexpr int gap = 8;  // pixels between the two magnified crops
const char* const labels[] = {"Threshold 50% (0.51)", "Compared Threshold (0.01)"};
const char* const labelFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const cv::Size largePhoto(4000, 3000);
constexpr std::uint64_t largePhotoSeed = 4000;
// The spot of the large photo the views are centred on, in percent of "Original"'s picture (the edge of a disc of
// the generated photo), how many steps of the key + then magnify it (1, 2, 3, 4: four times), and how many Page
// Down steps take the slider from 50 to 0.
constexpr int largeSpotX = 18;
constexpr int largeSpotY = 62;
constexpr int largeZoomSteps = 3;
constexpr int largeSliderPages = 5;
constexpr auto placedTimeout = std::chrono::seconds(5);
// The 2x desktop: its screen, its resolution, the scale that makes, and how many times its crops are magnified.
const cv::Size hiDpiScreen(3840, 2160);
constexpr int hiDpiXft = 192;
constexpr int hiDpiScale = 2;
constexpr int hiDpiMagnification = 4;
constexpr auto largeSettle = std::chrono::milliseconds(1500);
// Steps of the key + before the blend map is shot (1, 2, 3, 4: four times).
constexpr int blendMapZoomSteps = 3;
// Between two keys: long enough for the pass the first one starts.
constexpr auto keyInterval = std::chrono::milliseconds(500);

constexpr auto windowsTimeout = 30s;
constexpr auto stableFor = 1s;
constexpr auto changeTimeout = 5s;
constexpr auto settleTimeout = 15s;
constexpr auto settleInterval = 1500ms;
constexpr auto exitTimeout = 5s;
constexpr auto pollInterval = 100ms;
// Where the left part of the slider's groove (a saturated blue) is told from the rest of the row.
constexpr int grooveBlue = 200;
constexpr int grooveMargin = 50;
constexpr int grooveLeastPixels = 20;
constexpr int grooveClickInset = 4;

[[noreturn]] void fail(const std::string& step, const std::string& why) {
    throw std::runtime_error("screenshot: " + step + " failed" + (why.empty() ? "" : ": " + why));
}

std::string text(const cv::Rect& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
           std::to_string(r.y);
}

// The viewer running on a photo in a folder of its own, on the desktop.
struct Run {
    std::string folder;
    std::unique_ptr<Process> viewer;
    std::array<std::string, 3> ids;
    ~Run() {
        viewer.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

std::string viewerErrors(const Run& run) { return readFile(run.folder + "/viewer.err"); }

// Starts the viewer on a photo file and waits until its three windows have kept their places for a while.
void startViewer(Desktop& desktop, const std::string& photo, Run& run) {
    run.folder = makeTemporaryFolder("screenshot");
    std::filesystem::copy_file(photo, run.folder + "/mexico.jpg");
    run.viewer = std::make_unique<Process>(std::vector<std::string>{viewerPath}, run.folder, desktop.environment(),
                                           run.folder + "/viewer.out", run.folder + "/viewer.err");
    const auto deadline = Clock::now() + windowsTimeout;
    std::array<cv::Rect, 3> last{};
    auto since = Clock::now();
    for (;;) {
        if (!run.viewer->running()) fail("starting the viewer", "it ended; its stderr: " + viewerErrors(run));
        if (Clock::now() > deadline) fail("waiting for the viewer's three windows to be placed", "");
        std::array<cv::Rect, 3> now{};
        for (std::size_t w = 0; w < titles.size(); ++w) {
            if (run.ids[w].empty()) run.ids[w] = desktop.findWindow(titles[w]);
            if (!run.ids[w].empty()) now[w] = desktop.clientArea(run.ids[w]);
        }
        const bool all = !now[original].empty() && !now[fixed].empty() && !now[compared].empty();
        if (!all || now != last) since = Clock::now();
        last = now;
        if (all && Clock::now() - since >= stableFor) return;
        std::this_thread::sleep_for(pollInterval);
    }
}

// Every frame lies on the screen.
void checkOnScreen(Desktop& desktop, const Run& run) {
    const cv::Rect screen(cv::Point(0, 0), desktop.screen());
    for (std::size_t w = 0; w < titles.size(); ++w) {
        const cv::Rect client = desktop.clientArea(run.ids[w]);
        const FrameExtents e = desktop.frameExtents(run.ids[w]);
        const cv::Rect frame(client.x - e.left, client.y - e.top, client.width + e.left + e.right,
                             client.height + e.top + e.bottom);
        if ((frame & screen) != frame)
            fail("checking that the windows lie on the screen",
                 "\"" + titles[w] + "\" at " + text(frame) + " reaches past the " + text(screen) + " screen");
    }
}

bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Waits until "Compared Threshold" shows something other than `before` and then keeps to it.
void waitForNewPicture(Desktop& desktop, const Run& run, const cv::Mat& before, const std::string& after) {
    auto deadline = Clock::now() + changeTimeout;
    while (same(desktop.capture(run.ids[compared]), before)) {
        if (Clock::now() > deadline) fail("waiting for \"Compared Threshold\" to change after " + after, "");
        std::this_thread::sleep_for(pollInterval);
    }
    // The live window is redrawn once a second: two captures a while apart agree once it shows the last state
    // rather than one on the way there.
    deadline = Clock::now() + settleTimeout;
    for (;;) {
        const cv::Mat first = desktop.capture(run.ids[compared]);
        std::this_thread::sleep_for(settleInterval);
        if (same(desktop.capture(run.ids[compared]), first)) return;
        if (Clock::now() > deadline) fail("waiting for \"Compared Threshold\" to settle after " + after, "");
    }
}

// Clicks the slider's groove in "Original" and moves it to 0 with Home; waits until the live window shows it.
void moveSliderToZero(Desktop& desktop, const Run& run) {
    const cv::Mat before = desktop.capture(run.ids[compared]);
    const cv::Mat shot = desktop.capture(run.ids[original]);
    if (shot.empty()) fail("capturing \"Original\"", "");
    // The row with the most of the groove's blue, left of the handle.
    int bestRow = -1, bestCount = 0, bestLeft = 0;
    for (int y = 0; y < shot.rows; ++y) {
        int count = 0, left = -1;
        for (int x = 0; x < shot.cols; ++x) {
            const cv::Vec3b p = shot.at<cv::Vec3b>(y, x);
            if (p[0] > grooveBlue && p[0] > p[1] + grooveMargin && p[0] > p[2] + grooveMargin) {
                ++count;
                if (left < 0) left = x;
            }
        }
        if (count > bestCount) bestRow = y, bestCount = count, bestLeft = left;
    }
    if (bestCount < grooveLeastPixels) fail("finding the slider's groove in \"Original\"", "");
    desktop.click(run.ids[original], bestLeft + grooveClickInset, bestRow);
    desktop.key("Home");
    waitForNewPicture(desktop, run, before, "the slider moved");
}

void write(const std::string& path, const cv::Mat& image) {
    if (image.empty() || !cv::imwrite(path, image)) fail("writing " + path, "");
}

// The spot of an enlargement window, magnified; the window must show exactly the enlarged image.
cv::Mat zoomInto(Desktop& desktop, const std::string& id, const std::string& title, cv::Size image) {
    const cv::Mat shot = desktop.capture(id);
    if (shot.size() != image)
        fail("finding the image in \"" + title + "\"",
             "capture " + std::to_string(shot.cols) + "x" + std::to_string(shot.rows) + ", image " +
                 std::to_string(image.width) + "x" + std::to_string(image.height));
    if ((spot & cv::Rect(cv::Point(0, 0), image)) != spot) fail("placing the zoomed spot", "outside the image");
    cv::Mat zoomed;
    cv::resize(shot(spot), zoomed, cv::Size(), magnification, magnification, cv::INTER_NEAREST);
    return zoomed;
}

// The two magnified crops side by side with labels above them (where the DejaVu font is there, with
// ImageMagick), a white gap between.
void writeZoom(const std::string& path, const cv::Mat& fixedZoom, const cv::Mat& comparedZoom,
               const std::string& scratch) {
    const std::string left = scratch + "/fixed-zoom.png", right = scratch + "/compared-zoom.png";
    write(left, fixedZoom);
    write(right, comparedZoom);
    const bool font = std::filesystem::exists(labelFont);
    if (!font) std::cerr << "screenshot: note: no " << labelFont << ", so " << path << " has no labels\n";
    const auto labelled = [&](const std::string& file, const char* label) {
        std::vector<std::string> part = {"(", file};
        if (font) {
            for (const char* a : {"-background", "white", "-gravity", "north", "-splice", "0x28", "-font"})
                part.push_back(a);
            part.insert(part.end(), {labelFont, "-pointsize", "18", "-fill", "black", "-annotate", "+0+4", label});
        }
        part.push_back(")");
        return part;
    };
    std::vector<std::string> argv = {"convert"};
    for (const std::string& a : labelled(left, labels[0])) argv.push_back(a);
    argv.insert(argv.end(),
                {"(", "-size", std::to_string(gap) + "x" + std::to_string(fixedZoom.rows), "xc:white", ")"});
    for (const std::string& a : labelled(right, labels[1])) argv.push_back(a);
    argv.insert(argv.end(), {"-background", "white", "-gravity", "north", "+append", "-depth", "8", "-strip", path});
    const CommandResult result = runCommand(argv, environmentWithoutDisplay(), scratch);
    if (result.status != 0) fail("assembling " + path, result.err);
}

// Ends the viewer with Escape, which must end it with status 0.
void quit(Desktop& desktop, Run& run) {
    desktop.focus(run.ids[compared]);
    desktop.key("Escape");
    const std::optional<int> status = run.viewer->waitForExit(exitTimeout);
    if (!status) fail("quitting the viewer with Escape", "it is still running");
    if (*status != 0) fail("quitting the viewer with Escape", "it ended with status " + std::to_string(*status));
}

// Paths of the pictures of the strip of each measure, the split view and the blend map; empty where they are not
// made.
struct JudgePictures {
    std::string original, originalSsim, split, blendMap;
};

// Waits until "Compared Threshold" shows something other than `before` after a key typed into it.
void keyIntoCompared(Desktop& desktop, const Run& run, const std::string& key) {
    const cv::Mat before = desktop.capture(run.ids[compared]);
    desktop.focus(run.ids[compared]);
    desktop.key(key);
    waitForNewPicture(desktop, run, before, "the key " + key);
}

// Whether the strip of "Original" (the rows above its slider row) shows every one of these colours.
bool stripShows(const cv::Mat& shot, const WindowMetrics& metrics, const std::vector<cv::Vec3b>& colours) {
    const int top = shot.rows - metrics.sliderRow - metrics.strip;
    if (top < 0) return false;
    const cv::Mat strip = shot.rowRange(top, shot.rows - metrics.sliderRow);
    for (const cv::Vec3b& colour : colours) {
        cv::Mat mask;
        cv::inRange(strip, colour, colour, mask);
        if (cv::countNonZero(mask) == 0) return false;
    }
    return true;
}

// Waits until the strip of "Original" shows a measure's curve and the references' lines, and then keeps to it: the
// strip fills in as the sweep publishes each kind of score, and says what it is doing until then.
void waitForStrip(Desktop& desktop, const Run& run, const cv::Vec3b& curve, const std::string& what) {
    const WindowMetrics metrics = programMetrics(desktop, Frame{});
    std::vector<cv::Vec3b> colours(stripReferenceColours.begin(), stripReferenceColours.end());
    colours.push_back(curve);
    for (const auto deadline = Clock::now() + settleTimeout;;) {
        const cv::Mat first = desktop.capture(run.ids[original]);
        std::this_thread::sleep_for(settleInterval);
        const cv::Mat second = desktop.capture(run.ids[original]);
        if (same(second, first) && stripShows(second, metrics, colours)) return;
        if (Clock::now() > deadline) fail("waiting for the strip of " + what + " to fill in", "");
    }
}

// "Original" with its strip of each measure once the scores are in, the split view with the divider at `divider`,
// the blend map.
void shootJudging(Desktop& desktop, const Run& run, const JudgePictures& out, int divider) {
    waitForStrip(desktop, run, stripCurve, "the PSNR");
    write(out.original, desktop.capture(run.ids[original]));
    desktop.focus(run.ids[compared]);
    desktop.key("m");
    waitForStrip(desktop, run, stripSsimCurve, "the SSIM");
    write(out.originalSsim, desktop.capture(run.ids[original]));
    keyIntoCompared(desktop, run, "s");
    const cv::Mat before = desktop.capture(run.ids[compared]);
    desktop.movePointer(run.ids[compared], {divider, before.rows / 2});
    waitForNewPicture(desktop, run, before, "the pointer over the split view");
    write(out.split, desktop.capture(run.ids[compared]));
    keyIntoCompared(desktop, run, "b");
    // Magnified, so that each target pixel's choice shows as a block.
    for (int k = 0; k < blendMapZoomSteps; ++k) keyIntoCompared(desktop, run, "plus");
    write(out.blendMap, desktop.capture(run.ids[compared]));
    std::cout << "Wrote " << out.original << ", " << out.originalSsim << ", " << out.split << " and " << out.blendMap
              << "\n";
}

void shootSample(Desktop& desktop, const std::string& sample, const std::string& screenshot, const std::string& zoom,
                 const std::string& difference, const JudgePictures& judge) {
    Run run;
    startViewer(desktop, sample, run);
    checkOnScreen(desktop, run);
    moveSliderToZero(desktop, run);
    // The live window is the active one in the picture.
    desktop.activate(run.ids[compared]);
    write(screenshot, desktop.captureScreen());
    const cv::Mat photo = cv::imread(sample, cv::IMREAD_COLOR);
    if (photo.empty()) fail("reading " + sample, "");
    const cv::Size image = targetSize(photo.size());
    const cv::Mat fixedZoom = zoomInto(desktop, run.ids[fixed], titles[fixed], image);
    const cv::Mat comparedZoom = zoomInto(desktop, run.ids[compared], titles[compared], image);
    writeZoom(zoom, fixedZoom, comparedZoom, run.folder);
    if (!difference.empty()) {
        // The difference view of the whole enlargement, which fits its window at 1:1.
        const cv::Mat live = desktop.capture(run.ids[compared]);
        desktop.focus(run.ids[compared]);
        desktop.key("d");
        waitForNewPicture(desktop, run, live, "the key d");
        const cv::Mat shot = desktop.capture(run.ids[compared]);
        if (shot.size() != image) fail("finding the difference view in \"" + titles[compared] + "\"", "");
        write(difference, shot);
        std::cout << "Wrote " << difference << ", titled \"" << desktop.title(run.ids[compared]) << "\"\n";
        keyIntoCompared(desktop, run, "d");
    }
    if (!judge.original.empty()) shootJudging(desktop, run, judge, spot.x + spot.width / 2);
    quit(desktop, run);
    std::cout << "Wrote " << screenshot << " (the " << screenSize.width << "x" << screenSize.height << " screen) and "
              << zoom << " (" << text(spot) << " of both enlargements, magnified " << magnification << " times)\n";
}

void shootLarge(Desktop& desktop, const std::string& photo, const std::string& out) {
    std::string path = photo;
    const std::string made = makeTemporaryFolder("screenshot-photo");
    if (path.empty()) {
        path = made + "/large.png";
        if (!cv::imwrite(path, makePhoto(largePhoto, largePhotoSeed))) fail("making the 4000x3000 photo", "");
    }
    {
        Run run;
        startViewer(desktop, path, run);
        // A window manager may first place a window whose frame it did not know yet; the viewer places its
        // windows again after its first pass.
        for (const auto deadline = Clock::now() + placedTimeout;;) {
            try {
                checkOnScreen(desktop, run);
                break;
            } catch (const std::runtime_error&) {
                if (Clock::now() > deadline) throw;
            }
            std::this_thread::sleep_for(pollInterval);
        }
        // The views centred on a spot clicked in "Original", then magnified about it with the key +.
        const cv::Rect client = desktop.clientArea(run.ids[original]);
        const cv::Mat source = cv::imread(path, cv::IMREAD_COLOR);
        const cv::Size area = photoAreaOf(client.size(), programMetrics(desktop, Frame{}));
        const cv::Size photoShown = photoSizeIn(source.size(), area, 1);
        const cv::Point at = pictureOrigin(area, photoShown) +
                             cv::Point(photoShown.width * largeSpotX / 100, photoShown.height * largeSpotY / 100);
        desktop.click(run.ids[original], at.x, at.y);
        // One key a pass: keys within one wait can be merged by the backend.
        desktop.focus(run.ids[compared]);
        for (int k = 0; k < largeZoomSteps + largeSliderPages; ++k) {
            desktop.key(k < largeZoomSteps ? "plus" : "Next");
            std::this_thread::sleep_for(keyInterval);
        }
        std::this_thread::sleep_for(largeSettle);
        write(out, desktop.captureScreen());
        quit(desktop, run);
    }
    std::filesystem::remove_all(made);
    std::cout << "Wrote " << out << " (the " << screenSize.width << "x" << screenSize.height << " screen, "
              << (photo.empty() ? "a generated 4000x3000 photo" : photo) << ")\n";
}

// The spot of both views on a 2x desktop, cut out of the screen and magnified; every target pixel must be an exact
// 2 x 2 block of device pixels.
void shootHiDpi(const std::string& sample, const std::string& out) {
    DesktopOptions options;
    options.screen = hiDpiScreen;
    options.windowManager = WindowManager::openbox;
    options.xftDpi = hiDpiXft;
    Desktop desktop(options);
    Run run;
    startViewer(desktop, sample, run);
    checkOnScreen(desktop, run);
    moveSliderToZero(desktop, run);
    const cv::Rect doubled(spot.tl() * hiDpiScale, spot.size() * hiDpiScale);
    std::array<cv::Mat, 2> crops;
    for (const int w : {fixed, compared}) {
        const cv::Mat shot = desktop.capture(run.ids[w]);
        if ((doubled & cv::Rect(cv::Point(0, 0), shot.size())) != doubled) fail("finding the spot", titles[w]);
        const cv::Mat crop = shot(doubled);
        for (int y = 0; y < crop.rows; ++y) {
            for (int x = 0; x < crop.cols; ++x) {
                if (crop.at<cv::Vec3b>(y, x) != crop.at<cv::Vec3b>(y - y % hiDpiScale, x - x % hiDpiScale))
                    fail("checking the 2x2 blocks of \"" + titles[w] + "\"",
                         "the device pixel " + std::to_string(x) + "," + std::to_string(y) + " differs");
            }
        }
        cv::resize(crop, crops[w == fixed ? 0 : 1], cv::Size(), hiDpiMagnification, hiDpiMagnification,
                   cv::INTER_NEAREST);
    }
    writeZoom(out, crops[0], crops[1], run.folder);
    quit(desktop, run);
    std::cout << "Wrote " << out << " (" << text(doubled) << " of both views on a " << hiDpiScreen.width << "x"
              << hiDpiScreen.height << " screen at Xft.dpi " << hiDpiXft << ", magnified " << hiDpiMagnification
              << " times)\n";
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 3) {
        std::cerr << "usage: screenshot SAMPLE_PHOTO SCREENSHOT ZOOM [--difference OUT] [--large OUT [--large-photo "
                     "PHOTO]] [--judge ORIGINAL ORIGINAL_SSIM SPLIT BLENDMAP] [--hidpi OUT]\n";
        return 2;
    }
    std::string large, largePhotoPath, difference, hiDpi;
    JudgePictures judge;
    for (std::size_t k = 3; k + 1 < args.size(); k += 2) {
        if (args[k] == "--judge" && k + 4 < args.size()) {
            judge = {args[k + 1], args[k + 2], args[k + 3], args[k + 4]};
            k += 3;
            continue;
        }
        if (args[k] == "--hidpi") hiDpi = args[k + 1];
        if (args[k] == "--large") large = args[k + 1];
        if (args[k] == "--large-photo") largePhotoPath = args[k + 1];
        if (args[k] == "--difference") difference = args[k + 1];
    }
    try {
        {
            Desktop desktop(screenSize, true);
            shootSample(desktop, args[0], args[1], args[2], difference, judge);
            if (!large.empty()) shootLarge(desktop, largePhotoPath, large);
        }
        if (!hiDpi.empty()) shootHiDpi(args[0], hiDpi);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
