// Runs the real program on screens of common sizes, with and without a window manager, and checks what its views
// show as the user drags, turns the wheel, clicks "Original", presses the keys and closes a window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "compare.hpp"
#include "desktop.hpp"
#include "enlarge.hpp"
#include "fixtures.hpp"
#include "layout.hpp"
#include "process.hpp"
#include "render.hpp"
#include "score.hpp"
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
// A gesture redraws at once and a key ends the wait; either shows within this even on a loaded machine, where a
// pass or a redraw at a magnification that writes every pixel's values may take seconds.
constexpr Milliseconds shownTimeout = 30s;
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

// The desktop of a kind.
Desktop& desktopFor(const ScreenKind& kind) {
    DesktopOptions options;
    options.screen = kind.size;
    options.windowManager = kind.windowManager ? WindowManager::openbox : WindowManager::none;
    return desktopOfKind(kind.name, options);
}

// The photos: the sample, and generated ones of common camera and video sizes (0 x 0 for the sample).
struct PhotoCase {
    std::string name;
    cv::Size size;
};

void PrintTo(const PhotoCase& photo, std::ostream* out) { *out << photo.name; }

const PhotoCase photoCases[] = {
    {"sample", {0, 0}}, {"video720", {1280, 720}}, {"video1080", {1920, 1080}}, {"camera12MP", {4000, 3000}}};

// Whether the window comes to show the picture within the time a gesture or a key takes to show.
testing::AssertionResult shows(Desktop& desktop, const std::string& window, const cv::Mat& picture,
                               const std::string& what, Milliseconds timeout = shownTimeout) {
    return showsPicture(desktop, window, picture, what, timeout);
}

std::string describe(const View& view) {
    return "zoom " + std::to_string(view.zoom) + " at " + std::to_string(view.offset.x) + "," +
           std::to_string(view.offset.y);
}

// The program on one photo and one desktop, its windows found and its first pictures shown.
class ViewTest : public testing::TestWithParam<std::tuple<ScreenKind, PhotoCase>> {
  protected:
    void SetUp() override {
        folder_ = makeTemporaryFolder("view-test");
        desktop_ = &desktopFor(std::get<0>(GetParam()));
        const PhotoCase& photo = std::get<1>(GetParam());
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

        viewer_ = std::make_unique<Process>(std::vector<std::string>{viewerPath}, folder_, environment(),
                                            folder_ + "/viewer.out", folder_ + "/viewer.err");
        const auto deadline = Clock::now() + startTimeout;
        for (int w = 0; w < windowCount; ++w) {
            while ((windows_[w] = desktop_->findWindow(windowTitles[w])).empty() && viewer_->running() &&
                   Clock::now() < deadline)
                std::this_thread::sleep_for(pollInterval);
            ASSERT_FALSE(windows_[w].empty()) << "no window " << windowTitles[w] << "; stderr: " << err();
        }
        // Where no OpenGL window can be made, the first windows are replaced by plain ones: the windows are the
        // ones that show the starting view.
        testing::AssertionResult started = testing::AssertionFailure() << "never started";
        while (!(started = showsBothAnew()) && viewer_->running() && Clock::now() < deadline)
            std::this_thread::sleep_for(pollInterval);
        ASSERT_TRUE(started) << "stderr: " << err();
        // The layout the program made, for the frames the windows have.
        const WindowMetrics metrics =
            programMetrics(*desktop_, frameOfWindows(*desktop_, {windows_.begin(), windows_.end()}));
        sliderRow_ = metrics.sliderRow;
        strip_ = metrics.strip;
        layout_ = layOutWindows(cv::Rect(cv::Point(0, 0), desktop_->screen()), source_.size(), target_, metrics);
        ASSERT_EQ(view_.window, layout_.view) << "the views are not of the size the layout gives";
    }

    // A point of the photo in "Original", in its window: the photo stands in the middle of the image area.
    cv::Point onPhoto(cv::Point p) {
        const cv::Rect client = desktop_->clientArea(windows_[originalIndex]);
        return p + pictureOrigin(cv::Size(client.width, client.height - sliderRow_ - strip_), layout_.originalImage);
    }

    // Whether both views show the starting view now, in the windows that carry the titles now, at the size the
    // live window has.
    testing::AssertionResult showsBothAnew() {
        try {
            for (int w = 0; w < windowCount; ++w) windows_[w] = desktop_->findWindow(windowTitles[w]);
            const cv::Rect client = desktop_->clientArea(windows_[comparedIndex]);
            if (client.empty()) return testing::AssertionFailure() << "the live window is not viewable";
            view_ = startView(target_, client.size());
            return showsBoth(sliderStart, "the start", 0ms);
        } catch (const std::runtime_error& e) {
            return testing::AssertionFailure() << e.what();
        }
    }

    void TearDown() override {
        viewer_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::string err() const { return readFile(folder_ + "/viewer.err"); }

    // The program's environment: the desktop's.
    virtual Environment environment() const { return desktop_->environment(); }

    const cv::Mat& enlargement(int position) {
        cv::Mat& image = enlargements_[position];
        if (image.empty()) image = enlargementAt(source_, position);
        return image;
    }

    // Both views show the region of view_: the fixed one at position 50, the live one at `position`.
    testing::AssertionResult showsBoth(int position, const std::string& after, Milliseconds timeout = shownTimeout) {
        const std::string what = describe(view_) + " after " + after;
        testing::AssertionResult live =
            shows(*desktop_, windows_[comparedIndex], renderView(enlargement(position), view_),
                  "position " + std::to_string(position) + ", " + what, timeout);
        if (!live) return live << " (\"" << comparedTitle << "\")";
        testing::AssertionResult fixed =
            shows(*desktop_, windows_[fixedIndex], renderView(enlargement(sliderStart), view_), what, timeout);
        if (!fixed) return fixed << " (\"" << fixedTitle << "\")";
        return testing::AssertionSuccess();
    }

    // The live view's slider position, among the candidates, from what it shows; -1 if none.
    int shownPosition(int from, int to) {
        const cv::Mat capture = desktop_->capture(windows_[comparedIndex]);
        const cv::Size picture = pictureSize(view_);
        if (capture.cols < picture.width || capture.rows < picture.height) return -1;
        for (int p = from; p <= to; ++p) {
            if (sameImage(capture(cv::Rect(cv::Point(0, 0), picture)), renderView(enlargement(p), view_))) return p;
        }
        return -1;
    }

    // The row of the slider's groove in "Original" and its right end: the part left of the handle is a bright
    // saturated blue.
    cv::Point grooveRight() {
        const cv::Mat capture = desktop_->capture(windows_[originalIndex]);
        int bestRow = -1, bestCount = 0;
        for (int y = capture.rows - sliderRow_; y < capture.rows; ++y) {
            int count = 0;
            for (int x = 0; x < capture.cols; ++x) {
                const cv::Vec3b p = capture.at<cv::Vec3b>(y, x);
                if (p[0] > 200 && p[0] > p[1] + 50 && p[0] > p[2] + 50) ++count;
            }
            if (count > bestCount) bestRow = y, bestCount = count;
        }
        return bestCount >= 20 ? cv::Point(capture.cols - 10, bestRow) : cv::Point(-1, -1);
    }

    std::string folder_;
    Desktop* desktop_ = nullptr;
    cv::Mat source_;
    cv::Size target_;
    Layout layout_;
    int sliderRow_ = 0;
    int strip_ = 0;
    View view_;
    std::map<int, cv::Mat> enlargements_;
    std::array<std::string, windowCount> windows_;
    std::unique_ptr<Process> viewer_;
};

// The numbers the title of "Compared Threshold" gives, read back from it.
struct TitleNumbers {
    std::string threshold;  // as written, two decimals
    std::string against;    // the reference it is compared against, empty against the fixed enlargement
    double share = -1;      // percent of pixels that differ, -1 while they are not counted
    int largest = -1;
    std::string roundTrip;  // the round trip's score as written, empty while it is not given
    std::string shows;      // what it says it shows
};

std::optional<TitleNumbers> readTitle(const std::string& title) {
    // The scores of a round trip: its PSNR, and its SSIM as far as it is known.
    const std::string scores = "(?:[0-9]+\\.[0-9]{2}|inf) dB, (?:SSIM [01]\\.[0-9]{4}|SSIM to come|no SSIM)";
    static const std::regex form(
        std::string(comparedTitle) + " \u2014 ([0-9]\\.[0-9]{2})(?: against ([A-Za-z]+))?: " +
        "(?:([0-9]+\\.[0-9]) % of pixels differ, at most ([0-9]+)|[A-Za-z]+ image to come|no room for the [A-Za-z]+ "
        "image), (?:round trip ([0-9]+\\.[0-9]{2}|inf) dB, (?:SSIM [01]\\.[0-9]{4}|SSIM to come|no SSIM)|scores to "
        "come|no scores)(?:; [A-Za-z]+ (?:" +
        scores + "|to come)|; [A-Za-z]+: no scores)? \\((.*)\\)");
    std::smatch match;
    if (!std::regex_match(title, match, form)) return std::nullopt;
    const bool counted = match[3].matched;
    return TitleNumbers{match[1], match[2], counted ? std::stod(match[3]) : -1.0, counted ? std::stoi(match[4]) : -1,
                        match[5], match[6]};
}

// Every gesture and key moves both views together, and each shows its own threshold byte for byte.
TEST_P(ViewTest, BothViewsFollowEveryGestureAndKey) {
    Desktop& desktop = *desktop_;
    // The windows are laid out as the layout says: each view of the size it gives.
    EXPECT_EQ(desktop.clientArea(windows_[comparedIndex]).size(), pictureSize(view_));
    EXPECT_EQ(desktop.clientArea(windows_[fixedIndex]).size(), pictureSize(view_));

    // The slider from the views' windows: Page Down by ten, Left and Right by one.
    desktop.keyInto(windows_[comparedIndex], "Next");
    ASSERT_TRUE(showsBoth(sliderStart - sliderPage, "Page Down"));
    desktop.keyInto(windows_[fixedIndex], "Left");
    ASSERT_TRUE(showsBoth(sliderStart - sliderPage - sliderStep, "Left"));
    desktop.keyInto(windows_[comparedIndex], "Right");
    ASSERT_TRUE(showsBoth(sliderStart - sliderPage, "Right"));
    desktop.keyInto(windows_[comparedIndex], "Prior");
    ASSERT_TRUE(showsBoth(sliderStart, "Page Up"));
    desktop.keyInto(windows_[fixedIndex], "Right");
    const int position = sliderStart + sliderStep;
    ASSERT_TRUE(showsBoth(position, "Right"));

    const cv::Size picture = pictureSize(view_);
    const cv::Point middle(picture.width / 2, picture.height / 2);
    // A drag in either window pans both by the pointer's movement, as far as the enlargement goes.
    const cv::Point moved(-std::min(150, picture.width / 3), -std::min(90, picture.height / 3));
    desktop.drag(windows_[fixedIndex], middle, middle + moved, 6);
    view_ = panBy(view_, moved);
    ASSERT_TRUE(showsBoth(position, "a drag in \"" + std::string(fixedTitle) + "\""));

    // The wheel magnifies both about the spot under the pointer: two notches, 3 times.
    const cv::Point spot(picture.width / 3, picture.height / 4);
    desktop.wheelUp(windows_[comparedIndex], spot.x, spot.y, 2);
    view_ = zoomAbout(zoomAbout(view_, +1, spot), +1, spot);
    ASSERT_EQ(view_.zoom, 3);
    ASSERT_TRUE(showsBoth(position, "two wheel notches up"));
    desktop.drag(windows_[comparedIndex], middle, middle - moved, 4);
    view_ = panBy(view_, -moved);
    ASSERT_TRUE(showsBoth(position, "a drag in \"" + std::string(comparedTitle) + "\""));
    desktop.wheelDown(windows_[fixedIndex], spot.x, spot.y, 1);
    view_ = zoomAbout(view_, -1, spot);
    ASSERT_TRUE(showsBoth(position, "a wheel notch down"));

    // The keys magnify about the centre and 0 goes back to 1:1; each also starts a pass.
    // Up to the magnification that writes each pixel's values.
    for (int k = 1; view_.zoom < valuesZoom; ++k) {
        desktop.keyInto(windows_[fixedIndex], "plus");
        view_ = zoomAboutCentre(view_, +1);
        ASSERT_TRUE(showsBoth(position, "+ " + std::to_string(k) + " times"));
    }
    desktop.keyInto(windows_[comparedIndex], "minus");
    view_ = zoomAboutCentre(view_, -1);
    ASSERT_TRUE(showsBoth(position, "-"));
    desktop.keyInto(windows_[comparedIndex], "0");
    view_ = resetZoom(view_);
    ASSERT_EQ(view_.zoom, 1);
    ASSERT_TRUE(showsBoth(position, "0"));

    // A click on "Original" centres the region there, and the outline follows.
    const cv::Point clicked(layout_.originalImage.width * 3 / 4, layout_.originalImage.height * 2 / 3);
    desktop.click(windows_[originalIndex], onPhoto(clicked).x, onPhoto(clicked).y);
    view_ = centreOn(view_, targetSpot(clicked, layout_.originalImage, target_));
    ASSERT_TRUE(showsBoth(position, "a click on \"Original\""));
    const cv::Rect client = desktop.clientArea(windows_[originalIndex]);
    const cv::Mat photo =
        inWindow(outlineRegion(scaledPhoto(source_, layout_.originalImage), target_, shownRegion(view_)),
                 cv::Size(client.width, client.height - sliderRow_ - strip_));
    EXPECT_TRUE(shows(desktop, windows_[originalIndex], photo, "the photograph with the region outlined"));

    // A click on the slider's groove, right of the handle, moves the slider up.
    const cv::Point groove = grooveRight();
    ASSERT_GE(groove.y, 0) << "no slider groove in \"Original\"";
    desktop.click(windows_[originalIndex], groove.x, groove.y);
    const cv::Mat before = renderView(enlargement(position), view_);
    const auto deadline = Clock::now() + shownTimeout;
    while (shows(desktop, windows_[comparedIndex], before, "", 0ms) && Clock::now() < deadline)
        std::this_thread::sleep_for(pollInterval);
    EXPECT_GT(shownPosition(position + 1, sliderMaximum), position) << "the click on the slider did not take effect";

    desktop.keyInto(windows_[fixedIndex], "Escape");
    EXPECT_EQ(viewer_->waitForExit(exitTimeout), std::optional<int>(0)) << "stderr: " << err();
}

// Wheel steps and keys past the ends of the zoom range do nothing.
TEST_P(ViewTest, PastTheZoomLimitsNothingMoves) {
    Desktop& desktop = *desktop_;
    const cv::Size picture = pictureSize(view_);
    const cv::Point spot(picture.width - 1, picture.height - 1);
    desktop.wheelDown(windows_[comparedIndex], spot.x, spot.y, 3);
    desktop.keyInto(windows_[fixedIndex], "minus");
    // They changed nothing: + then magnifies twice about the centre, in a pass that comes once the notches and -
    // have been handled (a notch sent before that might be merged with them), and 0 goes back to 1:1.
    desktop.keyInto(windows_[fixedIndex], "plus");
    view_ = zoomAboutCentre(view_, +1);
    ASSERT_TRUE(showsBoth(sliderStart, "wheel down and - at 1:1, then +"));
    desktop.keyInto(windows_[fixedIndex], "0");
    view_ = resetZoom(view_);
    ASSERT_TRUE(showsBoth(sliderStart, "0"));
    const int steps =
        static_cast<int>(std::find(zoomFactors.begin(), zoomFactors.end(), largestZoom(1)) - zoomFactors.begin());
    // Up to the largest factor a notch at a time, each shown before the next: notches that reach a busy program
    // together can be merged into one.
    for (int k = 1; k <= steps; ++k) {
        desktop.wheelUp(windows_[comparedIndex], spot.x, spot.y, 1);
        view_ = zoomAbout(view_, +1, spot);
        ASSERT_TRUE(showsBoth(sliderStart, "wheel notch " + std::to_string(k) + " up"));
    }
    ASSERT_EQ(view_.zoom, largestZoom(1));
    // Three notches and + past it change nothing: - then steps down from the largest factor. (The key's pass comes
    // once the notches have been handled.)
    desktop.wheelUp(windows_[comparedIndex], spot.x, spot.y, 3);
    desktop.keyInto(windows_[fixedIndex], "plus");
    ASSERT_TRUE(showsBoth(sliderStart, "the wheel and + past the largest factor"));
    desktop.keyInto(windows_[fixedIndex], "minus");
    view_ = zoomAboutCentre(view_, -1);
    ASSERT_TRUE(showsBoth(sliderStart, "- after the wheel and + past the largest factor"));
    desktop.keyInto(windows_[fixedIndex], "Escape");
    EXPECT_EQ(viewer_->waitForExit(exitTimeout), std::optional<int>(0)) << "stderr: " << err();
}

// The window manager's close button on any window ends the run as Escape does.
TEST_P(ViewTest, TheCloseButtonOfAnyWindowEndsTheRun) {
    if (!desktop_->hasWindowManager()) GTEST_SKIP() << "no close button without a window manager";
    // A different window for each photo.
    const std::string& photo = std::get<1>(GetParam()).name;
    int which = 0;
    while (photoCases[which].name != photo) ++which;
    which %= windowCount;
    desktop_->closeWithWindowManager(windowTitles[which]);
    EXPECT_EQ(viewer_->waitForExit(exitTimeout), std::optional<int>(0))
        << "closing \"" << windowTitles[which] << "\"; stderr: " << err();
}

INSTANTIATE_TEST_SUITE_P(Screens, ViewTest,
                         testing::Combine(testing::ValuesIn(screenKinds), testing::ValuesIn(photoCases)),
                         [](const testing::TestParamInfo<ViewTest::ParamType>& info) {
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

// The program where no OpenGL context can be had: the backend told to use neither GLX nor EGL.
class PlainWindowTest : public ViewTest {
  protected:
    Environment environment() const override {
        Environment environment = desktop_->environment();
        environment.push_back("QT_XCB_GL_INTEGRATION=none");
        return environment;
    }
};

// It falls back to plain windows: the views start as they should, the keys and drags still move both, and the split
// view's divider follows the pointer. (A plain window's image area takes the arrow keys for itself once it has been
// clicked, so the keys come first.)
TEST_P(PlainWindowTest, ShowsTheViewsAndFollowsTheKeysAndDrags) {
    Desktop& desktop = *desktop_;
    desktop.keyInto(windows_[comparedIndex], "Left");
    const int position = sliderStart - sliderStep;
    ASSERT_TRUE(showsBoth(position, "Left"));
    desktop.keyInto(windows_[fixedIndex], "plus");
    view_ = zoomAboutCentre(view_, +1);
    ASSERT_TRUE(showsBoth(position, "+"));
    const cv::Size picture = pictureSize(view_);
    const cv::Point middle(picture.width / 2, picture.height / 2);
    const cv::Point moved(-std::min(80, picture.width / 3), -std::min(50, picture.height / 3));
    desktop.drag(windows_[comparedIndex], middle, middle + moved, 4);
    view_ = panBy(view_, moved);
    ASSERT_TRUE(showsBoth(position, "a drag"));
    // The split view's divider follows the pointer: a plain window reports its moves.
    desktop.keyInto(windows_[fixedIndex], "s");
    const cv::Point at(picture.width / 4, picture.height / 2);
    desktop.movePointer(windows_[comparedIndex], at);
    ASSERT_TRUE(
        shows(desktop, windows_[comparedIndex],
              renderSplit(renderView(enlargement(sliderStart), view_), renderView(enlargement(position), view_), at.x),
              "the split view with the divider under the pointer"));
    desktop.keyInto(windows_[fixedIndex], "Escape");
    EXPECT_EQ(viewer_->waitForExit(exitTimeout), std::optional<int>(0)) << "stderr: " << err();
}

INSTANTIATE_TEST_SUITE_P(Screens, PlainWindowTest,
                         testing::Combine(testing::ValuesIn(screenKinds), testing::Values(photoCases[1])),
                         [](const testing::TestParamInfo<ViewTest::ParamType>& info) {
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

// The program on the sample and on a 12-megapixel photo: "Compared Threshold" flipped to the fixed enlargement and
// to the difference view, and its title.
class CompareTest : public ViewTest {
  protected:
    std::vector<double> scores_;

    std::map<int, cv::Mat> references_;

    // A reference's image of the whole photo, as the library's resize makes it here.
    const cv::Mat& referenceImage(Reference reference) {
        cv::Mat& image = references_[static_cast<int>(reference)];
        if (image.empty()) cv::resize(source_, image, target_, 0, 0, referenceInterpolation(reference));
        return image;
    }

    // What the live enlargement is compared against: the fixed one, or a reference's image.
    const cv::Mat& comparedImage(Against against) {
        return against ? referenceImage(*against) : enlargement(sliderStart);
    }

    // How the enlargement at `position` differs from what it is compared against, counted here: the pixels in which
    // any channel differs, and the largest difference of one channel.
    std::pair<std::int64_t, int> counted(int position, Against against = std::nullopt) {
        cv::Mat difference;
        cv::absdiff(enlargement(position), comparedImage(against), difference);
        cv::Mat perPixel;
        cv::transform(difference, perPixel, cv::Matx13f(1, 1, 1));
        double largest = 0;
        cv::minMaxLoc(difference.reshape(1), nullptr, &largest);
        return {cv::countNonZero(perPixel), static_cast<int>(largest)};
    }

    // The difference view at `position`, made from the whole difference image.
    cv::Mat differenceView(int position, Against against = std::nullopt) {
        cv::Mat difference;
        cv::absdiff(enlargement(position), comparedImage(against), difference);
        difference.convertTo(difference, CV_8UC3, 16);
        return renderView(difference, view_);
    }

    // The round-trip score of a slider position as the title writes it, the scores of all worked out once.
    std::string roundTripScore(int position) {
        if (scores_.empty()) {
            std::vector<float> thresholds;
            for (int p = 0; p <= sliderMaximum; ++p) thresholds.push_back(thresholdFromPosition(p));
            EXPECT_TRUE(roundTripScores(scores_, prepareRoundTrip(source_, 1), thresholds, 1));
        }
        return scoreText(scores_.at(static_cast<std::size_t>(position)));
    }

    // Whether "Compared Threshold" comes to show the picture and a title with the threshold of `position`, what it
    // is compared against, its numbers against the test's own count, the round trip's score, and the view's name.
    // (The scores of the SSIM and of the references are not waited for.)
    testing::AssertionResult showsCompared(int position, const cv::Mat& picture, const std::string& named,
                                           const std::string& after, Against against = std::nullopt) {
        const std::string what = named + " at position " + std::to_string(position) +
                                 (against ? std::string(" against ") + referenceName(*against) : std::string()) + ", " +
                                 describe(view_) + " after " + after;
        testing::AssertionResult shown = shows(*desktop_, windows_[comparedIndex], picture, what);
        if (!shown) return shown;
        const auto [pixels, largest] = counted(position, against);
        const std::string againstName = against ? referenceName(*against) : "";
        char threshold[16];
        std::snprintf(threshold, sizeof threshold, "%.2f", (position + 1) / 100.0);
        const auto deadline = Clock::now() + shownTimeout;
        std::string title;
        for (;;) {
            title = desktop_->title(windows_[comparedIndex]);
            const std::optional<TitleNumbers> numbers = readTitle(title);
            // The round trip's score is given once the sweep in the background has it, the count once the reference's
            // image is made.
            if (numbers && numbers->threshold == threshold && numbers->against == againstName &&
                numbers->shows == named && !numbers->roundTrip.empty() && numbers->share >= 0) {
                if (numbers->roundTrip != roundTripScore(position))
                    return testing::AssertionFailure() << "the title \"" << title << "\" for " << what
                                                       << ", the round trip scoring " << roundTripScore(position);
                const double share = 100.0 * static_cast<double>(pixels) / static_cast<double>(target_.area());
                if (std::abs(numbers->share - share) > 0.05 + 1e-9 || numbers->largest != largest)
                    return testing::AssertionFailure() << "the title \"" << title << "\" for " << what << ", counted "
                                                       << share << " % and at most " << largest;
                return testing::AssertionSuccess();
            }
            if (Clock::now() >= deadline)
                return testing::AssertionFailure() << "the title is \"" << title << "\" for " << what;
            std::this_thread::sleep_for(pollInterval);
        }
    }
};

TEST_P(CompareTest, FlipsToTheFixedViewAndTheDifferenceAndCountsTheDifference) {
    Desktop& desktop = *desktop_;
    const std::string live = "live", fixed = "showing 0.51", difference = "difference \u00d716";
    // The first pass is at the fixed threshold: nothing differs.
    ASSERT_TRUE(showsCompared(sliderStart, renderView(enlargement(sliderStart), view_), live, "the start"));
    EXPECT_EQ(desktop.title(windows_[originalIndex]), originalTitle);
    EXPECT_EQ(desktop.title(windows_[fixedIndex]), fixedTitle);

    // A region of the test's choosing: 4 times, centred on a spot clicked on "Original".
    // (Each key waits for its pass: keys within one pass can be merged.)
    for (int k = 0; k < 3; ++k) {
        desktop.keyInto(windows_[fixedIndex], "plus");
        view_ = zoomAboutCentre(view_, +1);
        ASSERT_TRUE(showsBoth(sliderStart, "+"));
    }
    const cv::Point clicked(layout_.originalImage.width * 2 / 5, layout_.originalImage.height / 3);
    desktop.click(windows_[originalIndex], onPhoto(clicked).x, onPhoto(clicked).y);
    view_ = centreOn(view_, targetSpot(clicked, layout_.originalImage, target_));
    desktop.keyInto(windows_[fixedIndex], "Next");
    int position = sliderStart - sliderPage;
    ASSERT_TRUE(showsBoth(position, "+ three times, a click on \"Original\" and Page Down"));
    ASSERT_TRUE(showsCompared(position, renderView(enlargement(position), view_), live, "Page Down"));

    // f flips it to the fixed enlargement, in the same region; the slider still moves the numbers.
    desktop.keyInto(windows_[originalIndex], "f");
    ASSERT_TRUE(showsCompared(position, renderView(enlargement(sliderStart), view_), fixed, "f in \"Original\""));
    desktop.keyInto(windows_[comparedIndex], "Right");
    position += sliderStep;
    ASSERT_TRUE(showsCompared(position, renderView(enlargement(sliderStart), view_), fixed, "Right while flipped"));
    EXPECT_TRUE(shows(desktop, windows_[fixedIndex], renderView(enlargement(sliderStart), view_), "the fixed view"));

    // d shows the difference; a slider move and a drag keep it.
    desktop.keyInto(windows_[fixedIndex], "d");
    ASSERT_TRUE(showsCompared(position, differenceView(position), difference, "d"));
    desktop.keyInto(windows_[comparedIndex], "Right");
    position += sliderStep;
    ASSERT_TRUE(showsCompared(position, differenceView(position), difference, "Right in the difference view"));
    const cv::Size picture = pictureSize(view_);
    const cv::Point middle(picture.width / 2, picture.height / 2);
    const cv::Point moved(std::min(60, picture.width / 4), std::min(40, picture.height / 4));
    desktop.drag(windows_[comparedIndex], middle, middle + moved, 4);
    view_ = panBy(view_, moved);
    ASSERT_TRUE(showsCompared(position, differenceView(position), difference, "a drag"));
    // From 16 times on, the values written are the difference's.
    while (view_.zoom < valuesZoom) {
        desktop.keyInto(windows_[comparedIndex], "plus");
        view_ = zoomAboutCentre(view_, +1);
        ASSERT_TRUE(showsCompared(position, differenceView(position), difference, "+"));
    }
    EXPECT_TRUE(shows(desktop, windows_[fixedIndex], renderView(enlargement(sliderStart), view_), "the fixed view"));

    // f from the difference flips to the fixed one; the same key again goes back to the live view.
    desktop.keyInto(windows_[comparedIndex], "f");
    ASSERT_TRUE(
        showsCompared(position, renderView(enlargement(sliderStart), view_), fixed, "f in the difference view"));
    desktop.keyInto(windows_[comparedIndex], "f");
    ASSERT_TRUE(showsCompared(position, renderView(enlargement(position), view_), live, "f again"));
    desktop.keyInto(windows_[fixedIndex], "d");
    ASSERT_TRUE(showsCompared(position, differenceView(position), difference, "d again"));
    desktop.keyInto(windows_[fixedIndex], "d");
    ASSERT_TRUE(showsCompared(position, renderView(enlargement(position), view_), live, "d once more"));
    ASSERT_TRUE(showsBoth(position, "the last d"));

    desktop.keyInto(windows_[fixedIndex], "Escape");
    EXPECT_EQ(viewer_->waitForExit(exitTimeout), std::optional<int>(0)) << "stderr: " << err();
    EXPECT_EQ(readFile(folder_ + "/viewer.out"), "");
    EXPECT_EQ(err(), "");
}

INSTANTIATE_TEST_SUITE_P(Screens, CompareTest,
                         testing::Values(std::make_tuple(screenKinds[0], photoCases[0]),
                                         std::make_tuple(screenKinds[3], photoCases[3])),
                         [](const testing::TestParamInfo<ViewTest::ParamType>& info) {
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

// Whether target sample k of an axis of s to t samples is blended at a threshold, by the rule as written: in the
// main pass (all but t / (2 s) + 1 samples of an enlargement), where (k s) mod t has reached trunc(t threshold) and
// a next sample exists; a tail sample repeats the last of the main pass where that read the same source sample.
bool blendedByRule(std::int64_t s, std::int64_t t, float threshold, std::int64_t k) {
    const std::int64_t main = t < s ? t : t - (t / (2 * s) + 1);
    const std::int64_t level = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::trunc(static_cast<double>(t) * static_cast<double>(threshold))), 0, t);
    const auto inMain = [&](std::int64_t j) { return j * s % t >= level && j * s / t + 1 < s; };
    if (k < main) return inMain(k);
    return main > 0 && (main - 1) * s / t == main * s / t && inMain(main - 1);
}

// The program judging the threshold: the strip of round-trip scores in "Original", the split view and the blend map
// in "Compared Threshold".
class JudgeTest : public CompareTest {
  protected:
    // The strip under the photo in "Original" as the test makes it, of a measure: the PSNR of every position, this
    // one marked, the references' scores and the SSIM still to come.
    cv::Mat stripAt(int position, StripMeasure measure) {
        const cv::Rect client = desktop_->clientArea(windows_[originalIndex]);
        StripScores known;
        known.state = StripScores::State::known;
        for (int p = 0; p <= sliderMaximum; ++p) {
            roundTripScore(p);
            known.scores.push_back(scores_[static_cast<std::size_t>(p)]);
        }
        const RoundTrip trip = prepareRoundTrip(source_, 1);
        known.referencesState = known.ssimState = StripScores::State::known;
        for (int r = 0; r < referenceCount; ++r)
            EXPECT_TRUE(referenceScore(known.referenceScores[r], trip, references[r], 1));
        std::vector<float> thresholds;
        for (int p = 0; p <= sliderMaximum; ++p) thresholds.push_back(thresholdFromPosition(p));
        EXPECT_TRUE(roundTripSsim(known.ssim, trip, thresholds, 1));
        return renderStrip(cv::Size(client.width, strip_), known, position, 1, measure);
    }

    // Whether "Original" comes to show the strip.
    testing::AssertionResult showsStrip(int position, const std::string& after,
                                        StripMeasure measure = StripMeasure::psnr) {
        const cv::Rect client = desktop_->clientArea(windows_[originalIndex]);
        const cv::Rect strip(0, client.height - sliderRow_ - strip_, client.width, strip_);
        const cv::Mat expected = stripAt(position, measure);
        const auto deadline = Clock::now() + shownTimeout;
        for (;;) {
            const cv::Mat capture = desktop_->capture(windows_[originalIndex]);
            if (capture.size() == client.size() && sameImage(capture(strip), expected))
                return testing::AssertionSuccess();
            if (Clock::now() >= deadline)
                return testing::AssertionFailure() << "\"Original\" does not show the scores with position " << position
                                                   << " marked after " << after;
            std::this_thread::sleep_for(pollInterval);
        }
    }

    // The blend map of the views' region at a position, by the rule as written: each pixel's colour by its column's
    // and its row's blends at the live threshold, bright where the fixed threshold's differ.
    cv::Mat blendMapByRule(int position) {
        const cv::Size picture = pictureSize(view_);
        cv::Mat map(picture, CV_8UC3);
        const float live = thresholdFromPosition(position), fixed = thresholdFromPosition(sliderStart);
        const auto choice = [&](float t, int tx, int ty) {
            return (blendedByRule(source_.cols, target_.width, t, tx) ? 1 : 0) |
                   (blendedByRule(source_.rows, target_.height, t, ty) ? 2 : 0);
        };
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                const int tx = (view_.offset.x + x) / view_.zoom, ty = (view_.offset.y + y) / view_.zoom;
                const int l = choice(live, tx, ty), f = choice(fixed, tx, ty);
                map.at<cv::Vec3b>(y, x) = l == f ? blendMapAlike[l] : blendMapOtherwise[l];
            }
        }
        return map;
    }
};

TEST_P(JudgeTest, TheScoresTheSplitViewAndTheBlendMap) {
    Desktop& desktop = *desktop_;
    // The strip fills in with the scores of every position, the starting one marked; the title gives its score.
    ASSERT_TRUE(showsStrip(sliderStart, "the start"));
    ASSERT_TRUE(showsCompared(sliderStart, renderView(enlargement(sliderStart), view_), "live", "the start"));
    // A click on the strip moves the slider to the position under the pointer.
    const cv::Rect client = desktop.clientArea(windows_[originalIndex]);
    int position = 20;
    desktop.click(windows_[originalIndex], stripColumn(client.width, position, 1),
                  client.height - sliderRow_ - strip_ / 2);
    ASSERT_TRUE(showsStrip(position, "a click on the strip"));
    ASSERT_TRUE(showsCompared(position, renderView(enlargement(position), view_), "live", "a click on the strip"));
    // m: the strip draws the SSIM in place of the PSNR; m again, the PSNR.
    desktop.keyInto(windows_[fixedIndex], "m");
    ASSERT_TRUE(showsStrip(position, "m", StripMeasure::ssim));
    desktop.keyInto(windows_[fixedIndex], "m");
    ASSERT_TRUE(showsStrip(position, "m again"));

    // s: the fixed enlargement left of the divider, the live one right of it, the divider where the pointer is and
    // staying where the pointer left.
    const cv::Size picture = pictureSize(view_);
    const auto split = [&](int column) {
        return renderSplit(renderView(enlargement(sliderStart), view_), renderView(enlargement(position), view_),
                           column);
    };
    desktop.keyInto(windows_[comparedIndex], "s");
    ASSERT_TRUE(showsCompared(position, split(picture.width / 2), "split", "s"));
    for (const int column : {picture.width / 5, picture.width * 4 / 5, 0, picture.width / 3}) {
        desktop.movePointer(windows_[comparedIndex], {column, picture.height / 2});
        ASSERT_TRUE(shows(desktop, windows_[comparedIndex], split(column), "the divider at " + std::to_string(column)));
    }
    desktop.movePointer(windows_[fixedIndex], {picture.width / 2, picture.height / 2});
    desktop.keyInto(windows_[fixedIndex], "Right");
    position += sliderStep;
    ASSERT_TRUE(showsCompared(position, split(picture.width / 3), "split", "the pointer left and Right"));

    // b: the blend map of the live threshold against the fixed one; s from there goes back to the split view, and
    // b again to the live view.
    desktop.keyInto(windows_[fixedIndex], "b");
    ASSERT_TRUE(showsCompared(position, blendMapByRule(position), "blend map", "b"));
    desktop.keyInto(windows_[fixedIndex], "Left");
    position -= sliderStep;
    ASSERT_TRUE(showsCompared(position, blendMapByRule(position), "blend map", "Left in the blend map"));
    desktop.keyInto(windows_[comparedIndex], "b");
    ASSERT_TRUE(showsCompared(position, renderView(enlargement(position), view_), "live", "b again"));

    desktop.keyInto(windows_[fixedIndex], "Escape");
    EXPECT_EQ(viewer_->waitForExit(exitTimeout), std::optional<int>(0)) << "stderr: " << err();
}

// r compares the live enlargement with each reference in turn, the library's resize of the whole photo: f shows the
// reference's image in its place, d the difference against it and s the split with it, the title counting against
// it; b keeps the blend map of the thresholds, and r after Lanczos goes back to the fixed enlargement.
TEST_P(JudgeTest, TheReferencesFlippedToTheDifferenceAndTheSplit) {
    Desktop& desktop = *desktop_;
    ASSERT_TRUE(showsCompared(sliderStart, renderView(enlargement(sliderStart), view_), "live", "the start"));
    desktop.keyInto(windows_[comparedIndex], "Next");
    int position = sliderStart - sliderPage;
    ASSERT_TRUE(showsCompared(position, renderView(enlargement(position), view_), "live", "Page Down"));
    desktop.keyInto(windows_[fixedIndex], "f");
    ASSERT_TRUE(showsCompared(position, renderView(enlargement(sliderStart), view_), "showing 0.51", "f"));

    // f: each reference's image in place of the live enlargement.
    desktop.keyInto(windows_[comparedIndex], "r");
    ASSERT_TRUE(showsCompared(position, renderView(referenceImage(Reference::nearest), view_), "showing nearest",
                              "r with f", Reference::nearest));
    desktop.keyInto(windows_[originalIndex], "r");
    ASSERT_TRUE(showsCompared(position, renderView(referenceImage(Reference::bilinear), view_), "showing bilinear",
                              "r again", Reference::bilinear));
    EXPECT_TRUE(shows(desktop, windows_[fixedIndex], renderView(enlargement(sliderStart), view_), "the fixed view"));

    // d: the difference against the reference, which the slider and the next reference change.
    const std::string difference = "difference \u00d716";
    desktop.keyInto(windows_[fixedIndex], "d");
    ASSERT_TRUE(
        showsCompared(position, differenceView(position, Reference::bilinear), difference, "d", Reference::bilinear));
    desktop.keyInto(windows_[comparedIndex], "Right");
    position += sliderStep;
    ASSERT_TRUE(showsCompared(position, differenceView(position, Reference::bilinear), difference,
                              "Right in the difference view", Reference::bilinear));
    desktop.keyInto(windows_[comparedIndex], "r");
    ASSERT_TRUE(showsCompared(position, differenceView(position, Reference::bicubic), difference,
                              "r in the difference view", Reference::bicubic));

    // s: the reference left of the divider, in the middle while the pointer is elsewhere, the live one right of it.
    const cv::Size picture = pictureSize(view_);
    desktop.movePointer(windows_[fixedIndex], {picture.width / 2, picture.height / 2});
    const auto split = [&](Against against) {
        return renderSplit(renderView(comparedImage(against), view_), renderView(enlargement(position), view_),
                           picture.width / 2);
    };
    desktop.keyInto(windows_[fixedIndex], "s");
    ASSERT_TRUE(showsCompared(position, split(Reference::bicubic), "split", "s", Reference::bicubic));

    // b: the thresholds' own blend map, of which the title says the reference has none.
    desktop.keyInto(windows_[fixedIndex], "b");
    ASSERT_TRUE(showsCompared(position, blendMapByRule(position), "blend map against 0.51: none for bicubic", "b",
                              Reference::bicubic));
    desktop.keyInto(windows_[fixedIndex], "s");
    ASSERT_TRUE(showsCompared(position, split(Reference::bicubic), "split", "s after b", Reference::bicubic));
    desktop.keyInto(windows_[fixedIndex], "r");
    ASSERT_TRUE(showsCompared(position, split(Reference::lanczos), "split", "r in the split view", Reference::lanczos));
    desktop.keyInto(windows_[fixedIndex], "r");
    ASSERT_TRUE(showsCompared(position, split(std::nullopt), "split", "r after Lanczos"));

    desktop.keyInto(windows_[fixedIndex], "Escape");
    EXPECT_EQ(viewer_->waitForExit(exitTimeout), std::optional<int>(0)) << "stderr: " << err();
    EXPECT_EQ(err(), "");
}

INSTANTIATE_TEST_SUITE_P(Screens, JudgeTest,
                         testing::Values(std::make_tuple(screenKinds[0], photoCases[0]),
                                         std::make_tuple(screenKinds[3], photoCases[3])),
                         [](const testing::TestParamInfo<ViewTest::ParamType>& info) {
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    std::vector<std::string> kinds;
    for (const ScreenKind& kind : screenKinds) kinds.push_back(kind.name);
    if (listsKinds(argc, argv, kinds)) return 0;
    const int status = RUN_ALL_TESTS();
    return status;
}
