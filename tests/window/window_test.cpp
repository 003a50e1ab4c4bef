// Runs the real program on a private X server and checks what its windows show, how the slider and the keys drive
// it, and how it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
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
#include "load.hpp"
#include "process.hpp"
#include "render.hpp"
#include "view.hpp"
#include "windows.hpp"

namespace {

using namespace std::chrono_literals;
using Milliseconds = std::chrono::milliseconds;

const std::string viewerPath = THRESHOLD_VIEWER;
// The program's failure status as its parent sees it.
constexpr int failedExit = failureStatus & 0xff;
constexpr int startPosition = sliderStart;

// Generous bounds for a loaded machine; every wait polls and returns as soon as its condition holds.
constexpr Milliseconds startTimeout = 20s;
// The loop reads the slider at least once a second; a busy machine may hold a pass up for seconds.
constexpr Milliseconds passTimeout = 10s;
constexpr Milliseconds exitTimeout = 5s;
constexpr Milliseconds pollInterval = 50ms;

// Its width is no multiple of 4, and three windows with its enlargement fit side by side on the test screen.
const cv::Size photoSize{333, 221};

// The view the program starts with for a photograph of this size on the shared desktop, which has no window
// manager and so no frames.
View startingView(cv::Size source) {
    const cv::Size target = targetSize(source);
    const WindowMetrics metrics = programMetrics(Desktop::shared(), Frame{});
    return startView(
        target,
        layOutWindows(cv::Rect(0, 0, Desktop::screenWidth, Desktop::screenHeight), source, target, metrics).view);
}

// Where an image shows in a capture: the best template match, and how many samples there differ from it.
struct Match {
    cv::Point at;
    int differingSamples = -1;  // -1: the capture is smaller than the image
    bool exact() const { return differingSamples == 0; }
};

Match locate(const cv::Mat& capture, const cv::Mat& image) {
    Match match;
    if (capture.empty() || capture.cols < image.cols || capture.rows < image.rows) return match;
    cv::Mat scores;
    cv::matchTemplate(capture, image, scores, cv::TM_SQDIFF);
    cv::minMaxLoc(scores, nullptr, nullptr, &match.at, nullptr);
    // The best score is not exactly 0 even for a perfect match, so the pixels there decide.
    cv::Mat difference;
    cv::absdiff(capture(cv::Rect(match.at, image.size())), image, difference);
    match.differingSamples = cv::countNonZero(difference.reshape(1));
    return match;
}

std::string describe(const Match& match, const cv::Mat& image) {
    if (match.differingSamples < 0) return "the capture is smaller than the image or failed";
    return "best match at (" + std::to_string(match.at.x) + ", " + std::to_string(match.at.y) + ") differs in " +
           std::to_string(match.differingSamples) + " of " + std::to_string(image.total() * 3) + " samples";
}

// Captures the window until it shows the image pixel for pixel or the timeout passes; the last match either way.
Match waitUntilShown(const std::string& window, const cv::Mat& image, Milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const Match match = locate(Desktop::shared().capture(window), image);
        if (match.exact() || std::chrono::steady_clock::now() >= deadline) return match;
        std::this_thread::sleep_for(pollInterval);
    }
}

testing::AssertionResult shows(const std::string& title, const std::string& window, const cv::Mat& image,
                               const std::string& what, Milliseconds timeout) {
    const Match match = waitUntilShown(window, image, timeout);
    if (match.exact()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "\"" << title << "\" does not show " << what << ": "
                                       << describe(match, image);
}

// The start of the live window's title in a pass at this slider position: its name, a dash and the threshold.
std::string titleStart(int position) {
    char threshold[16];
    std::snprintf(threshold, sizeof threshold, "%.2f", (position + 1) / 100.0);
    return std::string(comparedTitle) + " \u2014 " + threshold + ":";
}

// Waits until the window's title starts with `start` or the deadline has passed; the title it has then.
std::string waitForTitle(const std::string& window, const std::string& start,
                         std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const std::string title = Desktop::shared().title(window);
        if (title.compare(0, start.size(), start) == 0 || std::chrono::steady_clock::now() >= deadline) return title;
        std::this_thread::sleep_for(pollInterval);
    }
}

// Runs the viewer in a fresh folder of its own, removed afterwards.
class ViewerTest : public testing::Test {
  protected:
    void SetUp() override { folder_ = makeTemporaryFolder("window-test"); }

    void TearDown() override {
        viewer_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::string path(const std::string& name) const { return folder_ + "/" + name; }

    // Writes the fixture photo as mexico.jpg and returns it as the program will read it.
    cv::Mat writePhoto() {
        const cv::Mat photo = makePhoto(photoSize, 20240611);
        EXPECT_TRUE(cv::imwrite(path("mexico.jpg"), photo, {cv::IMWRITE_JPEG_QUALITY, 92}));
        return cv::imread(path("mexico.jpg"), cv::IMREAD_COLOR);
    }

    void start(const Environment& environment) {
        viewer_ = std::make_unique<Process>(std::vector<std::string>{viewerPath}, folder_, environment,
                                            path("viewer.out"), path("viewer.err"));
    }

    std::optional<int> waitForExit(Milliseconds timeout) { return viewer_->waitForExit(timeout); }

    // The id of the window titled title once it is up, or an empty string if the viewer ended or time ran out.
    std::string waitForWindow(const std::string& title, std::chrono::steady_clock::time_point deadline) {
        std::string id;
        while ((id = Desktop::shared().findWindow(title)).empty() && viewer_->running() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(pollInterval);
        return id;
    }
    std::string out() const { return readFile(path("viewer.out")); }
    std::string err() const { return readFile(path("viewer.err")); }

    std::string folder_;
    std::unique_ptr<Process> viewer_;
};

// A viewer started on the fixture photo, past its first pass: all three windows up, the live one drawn.
class RunningViewerTest : public ViewerTest {
  protected:
    void SetUp() override {
        ViewerTest::SetUp();
        source_ = writePhoto();
        ASSERT_FALSE(source_.empty());
        start(Desktop::shared().environment());

        const auto deadline = std::chrono::steady_clock::now() + startTimeout;
        for (const std::string title : windowTitles) {
            const std::string id = waitForWindow(title, deadline);
            ASSERT_FALSE(id.empty()) << "no window titled \"" << title << "\"; stderr: " << err() << "\n"
                                     << Desktop::shared().describe();
            windows_[title] = id;
        }
        const auto left = std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
        ASSERT_TRUE(shows(comparedTitle, windows_[comparedTitle], enlargement(startPosition), "its first view",
                          std::max(left, passTimeout)));
    }

    // The enlargement of the fixture photo at a slider position, computed once.
    const cv::Mat& enlargement(int position) {
        cv::Mat& image = enlargements_[position];
        if (image.empty()) image = enlargementAt(source_, position);
        return image;
    }

    // Focuses a window by clicking the middle of the image it shows.
    void clickImage(const std::string& title, const cv::Mat& image) {
        const Match match = waitUntilShown(windows_[title], image, passTimeout);
        ASSERT_TRUE(match.exact()) << describe(match, image);
        Desktop::shared().click(windows_[title], match.at.x + image.cols / 2, match.at.y + image.rows / 2);
    }

    // The row of the slider's groove under the source in "Original" and where the groove starts in it.
    struct Groove {
        int row = -1;
        int left = 0;
        int windowWidth = 0;
    };
    Groove findGroove() {
        const cv::Mat capture = Desktop::shared().capture(windows_[originalTitle]);
        const Match match = locate(capture, source_);
        EXPECT_TRUE(match.exact()) << describe(match, source_);
        Groove groove;
        if (!match.exact()) return groove;
        groove.windowWidth = capture.cols;
        // The part of the groove left of the handle is filled with a bright saturated blue; find its row.
        int bestCount = 0;
        for (int y = match.at.y + source_.rows; y < capture.rows; ++y) {
            int count = 0, firstX = -1;
            for (int x = 0; x < capture.cols; ++x) {
                const cv::Vec3b p = capture.at<cv::Vec3b>(y, x);
                if (p[0] > 200 && p[0] > p[1] + 50 && p[0] > p[2] + 50) {
                    ++count;
                    if (firstX < 0) firstX = x;
                }
            }
            if (count > bestCount) groove.row = y, bestCount = count, groove.left = firstX;
        }
        EXPECT_GE(bestCount, 20) << "no slider groove found under the source in \"Original\"";
        if (bestCount < 20) groove.row = -1;
        return groove;
    }

    // Clicks the groove of the slider under the source in "Original", which gives the slider the keyboard.
    void clickSlider() {
        const Groove groove = findGroove();
        ASSERT_GE(groove.row, 0);
        Desktop::shared().click(windows_[originalTitle], groove.left + 4, groove.row);
    }

    // Moves the slider one page with the mouse alone: a click on the groove at its far left end (down) or far
    // right end (up), away from the handle.
    void pageSlider(const Groove& groove, bool up) {
        Desktop::shared().click(windows_[originalTitle], up ? groove.windowWidth - 10 : groove.left + 4, groove.row);
    }

    // The slider positions whose enlargement the live window shows at `at`, out of all 100.
    std::vector<int> shownPositions(cv::Point at) {
        std::vector<int> positions;
        const cv::Mat capture = Desktop::shared().capture(windows_[comparedTitle]);
        const cv::Size target = targetSize(source_.size());
        if (capture.cols < at.x + target.width || capture.rows < at.y + target.height) return positions;
        const cv::Mat shown = capture(cv::Rect(at, target));
        for (int p = 0; p <= 99; ++p) {
            if (sameImage(shown, enlargement(p))) positions.push_back(p);
        }
        return positions;
    }

    // Where the live window draws its image (it shows the starting position when this is called).
    cv::Point comparedImageAt() {
        const Match match = waitUntilShown(windows_[comparedTitle], enlargement(startPosition), passTimeout);
        EXPECT_TRUE(match.exact()) << describe(match, enlargement(startPosition));
        return match.at;
    }

    // Waits until the live window shows a position other than `previous` and returns it with the time from `since`
    // to the end of the capture that showed it; -1 as position if none showed within passTimeout of `since`.
    std::pair<int, Milliseconds> waitForNewPosition(cv::Point at, int previous,
                                                    std::chrono::steady_clock::time_point since) {
        for (;;) {
            const std::vector<int> positions = shownPositions(at);
            const auto waited = std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now() - since);
            if (positions.size() == 1 && positions[0] != previous) return {positions[0], waited};
            if (waited > passTimeout) return {-1, waited};
        }
    }

    cv::Mat source_;
    std::map<int, cv::Mat> enlargements_;
    std::map<std::string, std::string> windows_;
};

TEST_F(RunningViewerTest, OpensTheThreeWindowsSideBySideLeftToRight) {
    const std::string titles[] = {originalTitle, fixedTitle, comparedTitle};
    const cv::Size shown[] = {source_.size(), targetSize(source_.size()), targetSize(source_.size())};
    int leftEdge = 0;
    for (std::size_t k = 0; k < std::size(titles); ++k) {
        SCOPED_TRACE(titles[k]);
        const std::string id = Desktop::shared().findWindow(titles[k]);
        ASSERT_FALSE(id.empty());
        const WindowGeometry g = Desktop::shared().geometry(id);
        EXPECT_EQ(g.y, 0);
        if (k == 0) {
            EXPECT_EQ(g.x, 0);
        }
        EXPECT_GE(g.x, leftEdge) << "overlaps the window on its left";
        EXPECT_GE(g.width, shown[k].width);
        EXPECT_GE(g.height, shown[k].height);
        leftEdge = g.x + g.width;
    }
    EXPECT_LE(leftEdge, Desktop::screenWidth);
}

TEST_F(RunningViewerTest, ShowsTheSourceAndTheStartingEnlargementPixelExact) {
    // The starting view must tell position 50 from its neighbours, or matching it would not show where the slider is.
    ASSERT_FALSE(sameImage(enlargement(startPosition), enlargement(startPosition - 1)));
    ASSERT_FALSE(sameImage(enlargement(startPosition), enlargement(startPosition + 1)));
    struct Case {
        std::string title;
        cv::Mat image;
        std::string what;
    };
    const Case cases[] = {
        {originalTitle, source_, "the source"},
        {fixedTitle, enlargement(startPosition), "the enlargement at 0.51"},
        // The live view follows the slider, so this is the slider starting at 50.
        {comparedTitle, enlargement(startPosition), "the enlargement at 0.51"},
    };
    for (const Case& c : cases) EXPECT_TRUE(shows(c.title, windows_[c.title], c.image, c.what, passTimeout));
}

TEST_F(RunningViewerTest, SliderKeysChangeOnlyTheComparedView) {
    struct Step {
        std::string key;
        int presses;
        int position;
    };
    // The last step brings the slider back to its start: the live view is then the fixed one again.
    const Step steps[] = {{"End", 1, 99},  {"Home", 1, 0}, {"Right", 1, 1},
                          {"Right", 1, 2}, {"Left", 1, 1}, {"Right", 49, startPosition}};
    ASSERT_NO_FATAL_FAILURE(clickSlider());
    int previous = startPosition;
    for (const Step& step : steps) {
        SCOPED_TRACE("key " + step.key + " x" + std::to_string(step.presses) + " to position " +
                     std::to_string(step.position));
        // Each step must change the live view, or the check after it could pass before the program saw the key.
        ASSERT_FALSE(sameImage(enlargement(step.position), enlargement(previous)));
        Desktop::shared().keys(step.key, step.presses);
        EXPECT_TRUE(shows(comparedTitle, windows_[comparedTitle], enlargement(step.position),
                          "the enlargement at position " + std::to_string(step.position), passTimeout));
        EXPECT_TRUE(
            shows(fixedTitle, windows_[fixedTitle], enlargement(startPosition), "the enlargement at 0.51", 0ms));
        EXPECT_TRUE(shows(originalTitle, windows_[originalTitle], source_, "the source", 0ms));
        previous = step.position;
    }
}

TEST_F(RunningViewerTest, KeysOtherThanEscapeKeepItRunning) {
    const std::string keys[] = {"a", "space", "Return", "F1"};
    ASSERT_NO_FATAL_FAILURE(clickImage(originalTitle, source_));
    for (const std::string& key : keys) {
        SCOPED_TRACE("key " + key);
        Desktop::shared().key(key);
        // Longer than a pass: a key taken for Escape would end the program within this.
        EXPECT_FALSE(waitForExit(1200ms).has_value()) << "ended by key " << key;
        ASSERT_TRUE(viewer_->running());
        EXPECT_EQ(Desktop::shared().findWindow(comparedTitle), windows_[comparedTitle]);
    }
    // The same focus passes Escape on, so the keys above did reach the program.
    Desktop::shared().key("Escape");
    EXPECT_EQ(waitForExit(exitTimeout), std::optional<int>(0));
    EXPECT_EQ(out(), "");
}

// A slider movement made with the mouse alone, which does not end the key wait, shows once the wait times out,
// whatever the phase of the wait it falls in.
TEST_F(RunningViewerTest, MouseMovedSliderShowsWithoutAKey) {
    // Irregular pauses before each movement, so that they fall at different phases of the wait.
    const Milliseconds pauses[] = {170ms, 1430ms, 620ms, 2210ms, 940ms, 1810ms};
    const bool upward[] = {false, false, true, false, true, true};
    const cv::Point at = comparedImageAt();
    const Groove groove = findGroove();
    ASSERT_GE(groove.row, 0);
    int position = startPosition;
    std::string latencies;
    for (std::size_t k = 0; k < std::size(pauses); ++k) {
        SCOPED_TRACE("movement " + std::to_string(k) + " from position " + std::to_string(position));
        std::this_thread::sleep_for(pauses[k]);
        const auto moved = std::chrono::steady_clock::now();
        pageSlider(groove, upward[k]);
        const auto [shown, latency] = waitForNewPosition(at, position, moved);
        ASSERT_GE(shown, 0) << "the live window showed no new position within " << passTimeout.count() << " ms";
        EXPECT_EQ(shown > position, upward[k]) << "moved to " << shown;
        latencies += " " + std::to_string(latency.count());
        position = shown;
    }
    RecordProperty("latencies_ms", latencies);
    std::cout << "slider movement to live view, ms:" << latencies << "\n";
    Desktop::shared().key("Escape");
    EXPECT_EQ(waitForExit(exitTimeout), std::optional<int>(0));
}

// The slider moves of the run of clicks below, and the time from one click to the next.
constexpr int movesInARun = 20;
constexpr Milliseconds movesApart = 100ms;
// The shortest a key wait can be that only its timeout ends: the backend's timer may fire up to 5 % early.
constexpr Milliseconds shortestTimedOutWait = Milliseconds(refreshMilliseconds * 9 / 10);

// A key other than Escape ends the key wait, so that the next pass starts at once instead of at the wait's timeout.
// The slider is moved again and again by clicks on the strip of scores, which do not end the wait, each click
// followed at once by the key "a", which has no action of its own; the live window's title, which each pass sets to
// its threshold, counts the passes. Were the wait to end only at its timeout, passes would come at least a timeout
// apart however fast or slow the machine: more of them than that in the time the run took come from the keys.
TEST_F(RunningViewerTest, KeyOtherThanEscapeStartsTheNextPassAtOnce) {
    // Each position far from the one before, so that no two clicks in a row make a double click.
    std::vector<int> positions;
    for (int k = 0; k < movesInARun; ++k) positions.push_back(k % 2 == 0 ? 5 + k : 55 + k);
    const WindowMetrics metrics = programMetrics(Desktop::shared(), Frame{});
    const cv::Size client = Desktop::shared().clientArea(windows_[originalTitle]).size();
    ASSERT_FALSE(client.empty());
    std::vector<cv::Point> clicks;
    for (const int p : positions)
        clicks.emplace_back(stripColumn(client.width, p, 1), client.height - metrics.sliderRow - metrics.strip / 2);
    for (std::size_t k = 0; k < positions.size(); ++k)
        ASSERT_EQ(stripPositionAt(client.width, clicks[k].x, 1), positions[k]);

    Desktop::shared().watchTitle(windows_[comparedTitle]);
    const auto started = std::chrono::steady_clock::now();
    Desktop::shared().clicksEachFollowedBy(windows_[originalTitle], clicks, "a", movesApart);
    // The passes until the title gives the last position, and when the last of them was seen.
    const std::string last = titleStart(positions.back());
    int passes = 0;
    auto lastSeen = started;
    for (const auto deadline = std::chrono::steady_clock::now() + passTimeout;;) {
        // The title first: the count then holds the change that set it.
        const std::string title = Desktop::shared().title(windows_[comparedTitle]);
        const int seen = Desktop::shared().titleChanges();
        if (seen != passes) passes = seen, lastSeen = std::chrono::steady_clock::now();
        if (title.compare(0, last.size(), last) == 0) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "the title is \"" << title << "\", not one starting \"" << last << "\"";
        std::this_thread::sleep_for(pollInterval);
    }
    const auto took = std::chrono::duration_cast<Milliseconds>(lastSeen - started);
    // The most passes that the wait's timeout alone could have made in that time.
    const int byTimeout = static_cast<int>(took / shortestTimedOutWait) + 1;
    RecordProperty("passes", passes);
    std::cout << passes << " passes for " << positions.size() << " clicks and keys in " << took.count()
              << " ms, where the timeout alone allows " << byTimeout << "\n";
    EXPECT_GT(passes, byTimeout) << "passes in " << took.count() << " ms";
    EXPECT_TRUE(shows(comparedTitle, windows_[comparedTitle], enlargement(positions.back()),
                      "the enlargement at position " + std::to_string(positions.back()), passTimeout));
    ASSERT_TRUE(viewer_->running());
    Desktop::shared().key("Escape");
    EXPECT_EQ(waitForExit(exitTimeout), std::optional<int>(0));
}

class EscapeTest : public RunningViewerTest, public testing::WithParamInterface<std::string> {};

TEST_P(EscapeTest, EndsWithStatus0AndNothingOnStdout) {
    if (GetParam() == "slider") {
        ASSERT_NO_FATAL_FAILURE(clickSlider());
    } else if (GetParam() == "original image") {
        ASSERT_NO_FATAL_FAILURE(clickImage(originalTitle, source_));
    } else {
        ASSERT_NO_FATAL_FAILURE(clickImage(comparedTitle, enlargement(startPosition)));
    }
    Desktop::shared().key("Escape");
    EXPECT_EQ(waitForExit(exitTimeout), std::optional<int>(0)) << "stderr: " << err();
    EXPECT_EQ(out(), "");
}

INSTANTIATE_TEST_SUITE_P(FocusOn, EscapeTest, testing::Values("original image", "slider", "compared image"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// What the program makes of the file it finds as mexico.jpg: runs until Escape; reports a failed load; reports
// a shortage of memory; or, under an address-space limit, either runs or reports the shortage.
enum class Outcome { runs, failsToLoad, outOfMemory, runsOrOutOfMemory };

const std::string outOfMemoryLine = "threshold-viewer: out of memory";

// A folder prepared for the program, and what the program must make of it.
struct InputFolder {
    std::string name;
    Outcome outcome;
    std::function<void(const std::string& folder)> make;
    // Where the test finds the picture the program gets (mexico.jpg itself unless that is a FIFO).
    std::string picture = "mexico.jpg";
    // Run in a thread beside the program (a writer for a FIFO, say).
    std::function<void(const std::string& folder)> feed = {};
    std::optional<std::uint64_t> addressSpaceBytes = std::nullopt;
    // Settings added to the program's environment, as NAME=value.
    Environment settings = {};
    // How soon a run that ends by itself must have ended, and the most resident memory the run may take.
    Milliseconds endsWithin = startTimeout;
    long peakKilobytesBound = 1024L * 1024L;
    // How the one line on standard error begins when the program reports a shortage.
    std::string errorStart = outOfMemoryLine;
};

void PrintTo(const InputFolder& folder, std::ostream* out) { *out << folder.name; }

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void writeImage(const std::string& path, const cv::Mat& image, const std::vector<int>& parameters = {}) {
    ASSERT_TRUE(cv::imwrite(path, image, parameters)) << path;
}

// Writes an image in the format its extension names, then gives it the name mexico.jpg.
void writeAs(const std::string& folder, const std::string& extension, const cv::Mat& image) {
    ASSERT_NO_FATAL_FAILURE(writeImage(folder + "/photo" + extension, image));
    std::filesystem::rename(folder + "/photo" + extension, folder + "/mexico.jpg");
}

std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string bigEndian(std::uint32_t value) {
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

std::string pngChunk(const std::string& type, const std::string& data) {
    return bigEndian(std::uint32_t(data.size())) + type + data + bigEndian(crc32(type + data));
}

// A PNG file whose header claims width x height 8-bit RGB pixels, with no pixel data behind it.
std::string pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
    const std::string header = bigEndian(width) + bigEndian(height) + std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IEND", "");
}

// The fixture photo at a size, or noise where the size is too small for its shapes.
cv::Mat photo(cv::Size size) {
    if (size.width >= 32 && size.height >= 32) return makePhoto(size, 31);
    cv::Mat noise(size, CV_8UC3);
    cv::RNG(31).fill(noise, cv::RNG::UNIFORM, 0, 256);
    return noise;
}

// Writes a PNG of the given size as mexico.jpg.
std::function<void(const std::string&)> tinyPng(cv::Size size) {
    return [size](const std::string& f) { writeAs(f, ".png", photo(size)); };
}

// A small JPEG whose frame header (SOF0) claims width x height; the decoder fills the missing data. The test
// checks that the library really decodes it to that size. Unless bare, zeros after its end make the file as large
// as the fewest bytes that can hold such a picture: a bit for each 8 x 8 block of its luma.
void writeJpegClaiming(const std::string& folder, int width, int height, bool bare = false) {
    std::vector<unsigned char> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", photo({160, 120}), jpeg, {cv::IMWRITE_JPEG_QUALITY, 95}));
    ASSERT_GT(jpeg.size(), 10000u);
    std::size_t sof = 2;
    while (sof + 9 < jpeg.size() && !(jpeg[sof] == 0xFF && jpeg[sof + 1] == 0xC0)) ++sof;
    ASSERT_LT(sof + 9, jpeg.size()) << "no SOF0 marker";
    // Marker, length (2), precision (1), height (2), width (2), all big-endian.
    jpeg[sof + 5] = uchar(height >> 8), jpeg[sof + 6] = uchar(height);
    jpeg[sof + 7] = uchar(width >> 8), jpeg[sof + 8] = uchar(width);
    const std::size_t blocks = std::size_t((width + 7) / 8) * std::size_t((height + 7) / 8);
    if (!bare) jpeg.resize(std::max(jpeg.size(), (blocks + 7) / 8), 0);
    writeText(folder + "/mexico.jpg", std::string(jpeg.begin(), jpeg.end()));
    EXPECT_EQ(cv::imread(folder + "/mexico.jpg", cv::IMREAD_COLOR).size(), cv::Size(width, height));
}

// A large photograph-like picture, encoded once.
const std::vector<unsigned char>& largePhotoJpeg() {
    static const std::vector<unsigned char> jpeg = [] {
        std::vector<unsigned char> bytes;
        cv::imencode(".jpg", makePhoto({4000, 3000}, 47), bytes, {cv::IMWRITE_JPEG_QUALITY, 90});
        return bytes;
    }();
    return jpeg;
}

void writeLargePhoto(const std::string& folder) {
    ASSERT_FALSE(largePhotoJpeg().empty());
    writeText(folder + "/mexico.jpg", std::string(largePhotoJpeg().begin(), largePhotoJpeg().end()));
}

void makeFifo(const std::string& folder) { ASSERT_EQ(mkfifo((folder + "/mexico.jpg").c_str(), 0600), 0); }

// Once the program has the FIFO open for reading, waits 200 ms, then writes fed.jpg into it and closes it.
void feedFifo(const std::string& folder) {
    const std::string bytes = readFile(folder + "/fed.jpg");
    const auto deadline = std::chrono::steady_clock::now() + startTimeout;
    int fd = -1;
    // Opening for writing without blocking fails until a reader has it open.
    while ((fd = open((folder + "/mexico.jpg").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_GE(fd, 0) << "the program never opened the FIFO";
    std::this_thread::sleep_for(200ms);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) break;
        done += std::size_t(wrote);
    }
    close(fd);
}

// The large photo under an address-space limit of gigabytes GB: where the limit leaves room enough it must run,
// elsewhere it either runs or reports the shortage.
InputFolder limitedTo(double gigabytes, Outcome outcome = Outcome::runsOrOutOfMemory) {
    char name[40];
    std::snprintf(name, sizeof name, "LargePhotoWithin%dMB", int(gigabytes * 1000 + 0.5));
    InputFolder folder{name, outcome, writeLargePhoto};
    folder.addressSpaceBytes = std::uint64_t(gigabytes * 1e9);
    folder.endsWithin = 10s;
    // A run takes about 1 GB for this photo; a pass that kept its images would pass this.
    folder.peakKilobytesBound = 1536L * 1024;
    return folder;
}

// How soon a run refused on the photo's header ends: at once on an idle machine, within seconds on a busy one. A
// decode of the claimed picture would take gigabytes, which the bound on the peak memory tells.
constexpr Milliseconds refusedWithin = 10s;

// Room enough for the window system and a photograph of some megapixels, far too little for the claimed ones.
constexpr std::uint64_t claimingAddressSpace = std::uint64_t{4} << 30;

// A JPEG claiming width x height, far beyond what the machine could give its views.
InputFolder claiming(int width, int height) {
    InputFolder folder{"JpegClaiming" + std::to_string(width) + "x" + std::to_string(height), Outcome::outOfMemory,
                       [=](const std::string& f) { writeJpegClaiming(f, width, height); }};
    // Refused from the header, before the decoder spends seconds filling in the missing picture. The views of
    // pictures the decoder accepts fit in the memory of a large machine: an address-space limit makes these
    // pictures too large anywhere.
    folder.addressSpaceBytes = claimingAddressSpace;
    folder.endsWithin = refusedWithin;
    // The backend alone: decoding the claimed picture would take gigabytes.
    folder.peakKilobytesBound = 512L * 1024;
    folder.errorStart =
        outOfMemoryLine + ": a " + std::to_string(width) + " x " + std::to_string(height) + " picture needs ";
    return folder;
}

// A JPEG claiming 30000 x 30000 (which the default limits allow) under a lower pixel limit of the library: the
// header is not taken for a picture too large for the machine, and the library refuses it at once.
InputFolder claimingBeyondAPixelLimit() {
    InputFolder folder{"JpegClaiming30000x30000BeyondAPixelLimit", Outcome::failsToLoad,
                       [](const std::string& f) { writeJpegClaiming(f, 30000, 30000); }};
    folder.settings = {"OPENCV_IO_MAX_IMAGE_PIXELS=100000000"};
    folder.endsWithin = refusedWithin;
    folder.peakKilobytesBound = 512L * 1024;
    return folder;
}

// A 20 kB JPEG claiming 30000 x 30000, which its data cannot hold: refused as undecodable at once, whatever the
// machine has, instead of decoding a picture of gigabytes.
InputFolder claimingWithoutTheData() {
    InputFolder folder{"JpegClaiming30000x30000WithoutTheData", Outcome::failsToLoad,
                       [](const std::string& f) { writeJpegClaiming(f, 30000, 30000, true); }};
    folder.endsWithin = refusedWithin;
    folder.peakKilobytesBound = 512L * 1024;
    return folder;
}

// How soon a run on a FIFO that nothing is written to ends: the program waits for its first bytes for a second and
// a half; this leaves a busy machine seconds more and stays short of the wait for a whole stream.
constexpr Milliseconds unfedFifoWithin = 8s;
static_assert(unfedFifoWithin >= Milliseconds(firstBytesMilliseconds) + 5s &&
              unfedFifoWithin < Milliseconds(allBytesMilliseconds));

InputFolder fifoWithoutWriter() {
    InputFolder folder{"FifoWithoutWriter", Outcome::failsToLoad, makeFifo};
    folder.endsWithin = unfedFifoWithin;
    return folder;
}

InputFolder fedFifo() {
    InputFolder folder{"FifoFedByAWriter", Outcome::runs, [](const std::string& f) {
                           makeFifo(f);
                           writeImage(f + "/fed.jpg", photo(photoSize));
                       }};
    folder.picture = "fed.jpg";
    folder.feed = feedFifo;
    return folder;
}

const InputFolder inputFolders[] = {
    {"NoFile", Outcome::failsToLoad, [](const std::string&) {}},
    {"EmptyFile", Outcome::failsToLoad, [](const std::string& f) { writeText(f + "/mexico.jpg", ""); }},
    {"TextFile", Outcome::failsToLoad, [](const std::string& f) { writeText(f + "/mexico.jpg", "not a photo\n"); }},
    {"Folder", Outcome::failsToLoad,
     [](const std::string& f) { std::filesystem::create_directory(f + "/mexico.jpg"); }},
    {"DanglingLink", Outcome::failsToLoad,
     [](const std::string& f) { std::filesystem::create_symlink(f + "/gone.jpg", f + "/mexico.jpg"); }},
    {"PhotoUnderAnotherName", Outcome::failsToLoad,
     [](const std::string& f) { writeImage(f + "/mexico.png", photo(photoSize)); }},
    // Beyond the decoder's pixel limit, which it reports by throwing.
    {"PngClaiming100000x100000", Outcome::failsToLoad,
     [](const std::string& f) { writeText(f + "/mexico.jpg", pngHeaderOnly(100000, 100000)); }},
    {"TruncatedJpeg", Outcome::runs,
     [](const std::string& f) {
         std::vector<unsigned char> jpeg;
         ASSERT_TRUE(cv::imencode(".jpg", photo(photoSize), jpeg));
         writeText(f + "/mexico.jpg", std::string(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2)));
     }},
    {"PngNamedJpg", Outcome::runs, [](const std::string& f) { writeAs(f, ".png", photo(photoSize)); }},
    {"Rgba", Outcome::runs,
     [](const std::string& f) {
         cv::Mat rgba;
         cv::cvtColor(photo(photoSize), rgba, cv::COLOR_BGR2BGRA);
         rgba.forEach<cv::Vec4b>([](cv::Vec4b& p, const int* at) { p[3] = uchar(at[1] * 7); });
         writeAs(f, ".png", rgba);
     }},
    {"SixteenBit", Outcome::runs,
     [](const std::string& f) {
         cv::Mat deep;
         photo(photoSize).convertTo(deep, CV_16UC3, 257.0, 3.0);
         writeAs(f, ".png", deep);
     }},
    {"Grey", Outcome::runs,
     [](const std::string& f) {
         cv::Mat grey;
         cv::cvtColor(photo(photoSize), grey, cv::COLOR_BGR2GRAY);
         writeImage(f + "/mexico.jpg", grey);
     }},
    {"OneByOne", Outcome::runs, tinyPng({1, 1})},
    {"OneColumn", Outcome::runs, tinyPng({1, 40})},
    {"OneRow", Outcome::runs, tinyPng({40, 1})},
    {"TwoByTwo", Outcome::runs, tinyPng({2, 2})},
    fifoWithoutWriter(),
    fedFifo(),
    claiming(30000, 30000),
    claiming(25000, 25000),
    claimingWithoutTheData(),
    claimingBeyondAPixelLimit(),
    // Too little for the window system to start: refused before the first window.
    limitedTo(0.3),
    limitedTo(0.5),
    limitedTo(0.6),
    limitedTo(0.7),
    limitedTo(0.9),
    limitedTo(1.1),
    // With one heap for every thread, set before the first thread starts, a run takes about 850 MB of address space
    // for this photo on a machine of 8 CPUs: it runs. (With a heap of each thread's own it was refused here.)
    limitedTo(1.25, Outcome::runs),
    limitedTo(1.3),
    limitedTo(1.6),
    // Just above what the budget asks for this photo: the run must fit in what it allowed.
    limitedTo(1.7),
    limitedTo(2.5),
};

// Images at least this large on both sides are drawn pixel for pixel; smaller ones are magnified.
constexpr int minimumUnscaled = 100;

class InputFileTest : public ViewerTest, public testing::WithParamInterface<InputFolder> {};

// What a decoder or the library would print on standard error about a bad file.
const char* const decoderWarnings[] = {"Premature end of JPEG", "Corrupt JPEG", "libpng", "imread", "libjpeg"};

// The lines of a text.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// Whatever lies in the folder, and whatever memory the program may take, it either runs normally or ends by
// itself within seconds with one report, and never crashes, hangs or takes gigabytes.
TEST_P(InputFileTest, RunsNormallyOrReportsTheFailedLoad) {
    const InputFolder& input = GetParam();
    ASSERT_NO_FATAL_FAILURE(input.make(folder_));
    const auto started = std::chrono::steady_clock::now();
    Environment environment = Desktop::shared().environment();
    environment.insert(environment.end(), input.settings.begin(), input.settings.end());
    viewer_ = std::make_unique<Process>(std::vector<std::string>{viewerPath}, folder_, environment, path("viewer.out"),
                                        path("viewer.err"), input.addressSpaceBytes);
    std::thread feeder;
    if (input.feed) feeder = std::thread(input.feed, folder_);
    struct Joiner {
        std::thread& thread;
        ~Joiner() {
            if (thread.joinable()) thread.join();
        }
    } joiner{feeder};

    Outcome outcome = input.outcome;
    const std::string compared = outcome == Outcome::failsToLoad || outcome == Outcome::outOfMemory
                                     ? std::string()
                                     : waitForWindow(comparedTitle, started + startTimeout);
    if (outcome == Outcome::runsOrOutOfMemory) {
        // The windows open before the picture is read: the run is on once the live window has grown to the size
        // of its view, and refused if the program ends first.
        const int viewWidth = startingView(cv::imread(path(input.picture), cv::IMREAD_COLOR).size()).window.width;
        outcome = Outcome::outOfMemory;
        while (!compared.empty() && viewer_->running() && std::chrono::steady_clock::now() < started + startTimeout) {
            try {
                if (Desktop::shared().geometry(compared).width >= viewWidth) {
                    outcome = Outcome::runs;
                    break;
                }
            } catch (const std::runtime_error&) {
                // The window went away with the program.
            }
            std::this_thread::sleep_for(pollInterval);
        }
    }
    if (outcome == Outcome::runs) {
        ASSERT_FALSE(compared.empty()) << "no live window; stderr: " << err();
        // What the program reads from the file: three 8-bit channels, whatever the file holds.
        const cv::Mat source = cv::imread(path(input.picture), cv::IMREAD_COLOR);
        ASSERT_EQ(source.type(), CV_8UC3);
        const cv::Size target = targetSize(source.size());
        if (target.width >= minimumUnscaled && target.height >= minimumUnscaled) {
            // The whole enlargement where it fits the screen, else the region of the starting view.
            const cv::Mat live = renderView(enlargementAt(source, startPosition), startingView(source.size()));
            // Where OpenGL cannot draw (as under a tight address-space limit) the windows are made again without
            // it, under new ids: the live window is looked up by its title for each capture.
            std::string window = compared;
            Match match;
            // The first picture comes after the decode and the first pass, which a busy machine may slow.
            for (const auto deadline = std::max(std::chrono::steady_clock::now() + passTimeout, started + startTimeout);
                 ;) {
                window = Desktop::shared().findWindow(comparedTitle);
                if (!window.empty()) match = locate(Desktop::shared().capture(window), live);
                if (match.exact() || std::chrono::steady_clock::now() >= deadline) break;
                std::this_thread::sleep_for(pollInterval);
            }
            EXPECT_TRUE(match.exact()) << "\"" << comparedTitle
                                       << "\" does not show the enlargement at 0.51: " << describe(match, live);
            ASSERT_FALSE(window.empty()) << "no live window; stderr: " << err();
            Desktop::shared().click(window, match.at.x + live.cols / 2, match.at.y + live.rows / 2);
        } else {
            // A tiny image is drawn magnified by the backend: once the first pass has set the title, the windows
            // stand where the layout puts them, and the window is focused at a point of it on screen.
            const std::string title =
                waitForTitle(compared, titleStart(startPosition),
                             std::max(std::chrono::steady_clock::now() + passTimeout, started + startTimeout));
            ASSERT_EQ(title.compare(0, titleStart(startPosition).size(), titleStart(startPosition)), 0)
                << "the title is \"" << title << "\"; stderr: " << err();
            const WindowGeometry g = Desktop::shared().geometry(compared);
            const int x = std::min(g.width, Desktop::screenWidth - g.x) / 2;
            const int y = std::min(g.height, Desktop::screenHeight - g.y) / 2;
            Desktop::shared().click(compared, x, y);
        }
        ASSERT_TRUE(viewer_->running()) << "stderr: " << err();
        Desktop::shared().key("Escape");
        EXPECT_EQ(waitForExit(exitTimeout), std::optional<int>(0)) << "stderr: " << err();
        EXPECT_EQ(out(), "");
    } else {
        // 134 would be an abort, 139 a crash, nothing at all a hang.
        const std::optional<int> status = waitForExit(input.endsWithin);
        const auto took = std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now() - started);
        EXPECT_EQ(status, std::optional<int>(failedExit))
            << "(nullopt: not ended within " << input.endsWithin.count() << " ms); stderr: " << err();
        if (outcome == Outcome::failsToLoad) {
            EXPECT_EQ(out(), loadFailure);
            EXPECT_EQ(err(), "");
        } else {
            EXPECT_EQ(out(), "");
            const std::vector<std::string> errors = lines(err());
            ASSERT_EQ(errors.size(), 1u) << "stderr: " << err();
            EXPECT_EQ(errors[0].compare(0, input.errorStart.size(), input.errorStart), 0) << errors[0];
        }
        std::cout << input.name << ": status " << (status ? *status : -1) << " after " << took.count() << " ms\n";
    }
    for (const char* warning : decoderWarnings) EXPECT_EQ(err().find(warning), std::string::npos) << err();
    viewer_->waitForExit(exitTimeout);
    std::cout << input.name << ": " << (outcome == Outcome::runs ? "ran" : "ended by itself") << ", peak resident "
              << viewer_->peakResidentKilobytes() / 1024 << " MiB; stderr: " << err();
    EXPECT_LT(viewer_->peakResidentKilobytes(), input.peakKilobytesBound) << "KiB at the most";
}

INSTANTIATE_TEST_SUITE_P(Folders, InputFileTest, testing::ValuesIn(inputFolders),
                         [](const testing::TestParamInfo<InputFolder>& info) { return info.param.name; });

// The lines of a text, sorted, each as often as the text holds it.
std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> sorted = lines(text);
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// The lines of `a` that `b` lacks, each as often as it lacks them, one a line; both sorted.
std::string missingFrom(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> missing;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(missing));
    std::string text;
    for (const std::string& line : missing) text += line + "\n";
    return text;
}

// The viewer run on photos with Qt reporting every plugin it looks for and loads (QT_DEBUG_PLUGINS=1).
class QtReportTest : public ViewerTest {
  protected:
    // A run on the photo, ended with Escape once the first pass has set the live window's title: what it said on
    // standard error, sorted.
    std::vector<std::string> reportOfARun(const cv::Mat& photo, const std::string& extension = ".jpg") {
        // Written in the format the extension names, under the name the program reads.
        EXPECT_TRUE(cv::imwrite(path("photo" + extension), photo, {cv::IMWRITE_JPEG_QUALITY, 90}));
        std::filesystem::rename(path("photo" + extension), path("mexico.jpg"));
        Environment environment = Desktop::shared().environment();
        environment.push_back("QT_DEBUG_PLUGINS=1");
        start(environment);
        const auto deadline = std::chrono::steady_clock::now() + startTimeout;
        const std::string window = waitForWindow(comparedTitle, deadline);
        EXPECT_FALSE(window.empty()) << "no live window; stderr: " << err();
        if (window.empty()) return {};
        const std::string title = waitForTitle(window, titleStart(startPosition), deadline);
        EXPECT_EQ(title.compare(0, titleStart(startPosition).size(), titleStart(startPosition)), 0)
            << "the title is \"" << title << "\"";
        Desktop::shared().keyInto(window, "Escape");
        EXPECT_EQ(waitForExit(startTimeout), std::optional<int>(0));
        return sortedLines(err());
    }
};

// The window system starts while the photograph decodes, and what it says on standard error meanwhile reaches it,
// however long a 48-megapixel photo takes: a run on it says every line that a run on a small photo, decoded at
// once, says, as often. Qt's report covers the plugins it loads as it starts and as it makes the windows and their
// OpenGL contexts, which the main thread does while the large photo decodes.
TEST_F(QtReportTest, StandardErrorStaysOpenWhileALargePhotoDecodes) {
    cv::Mat large;
    cv::resize(makePhoto({800, 600}, 48), large, {8000, 6000}, 0, 0, cv::INTER_LINEAR);
    const std::vector<std::string> small = reportOfARun(makePhoto(photoSize, 48));
    // The report reaches the windows' OpenGL contexts.
    ASSERT_TRUE(std::any_of(small.begin(), small.end(),
                            [](const std::string& line) {
                                return line.find("loaded library") != std::string::npos &&
                                       line.find("xcbglintegrations") != std::string::npos;
                            }))
        << "no report of the OpenGL integration's plugin in:\n"
        << missingFrom(small, {});
    const std::vector<std::string> whileDecoding = reportOfARun(large);
    const std::string missing = missingFrom(small, whileDecoding), extra = missingFrom(whileDecoding, small);
    EXPECT_TRUE(missing.empty()) << "missing from the run on the large photo:\n" << missing;
    EXPECT_TRUE(extra.empty()) << "said only in the run on the large photo:\n" << extra;
}

// A photo that goes to the library's decoders (a 16-bit PNG): standard error is kept from their warnings only while
// they decode it, after the window system has started, so that what the window system says as it starts all
// reaches standard error, as in a run on a small photo decoded here.
TEST_F(QtReportTest, StandardErrorStaysOpenWhileTheLibrarysDecodersWork) {
    // Smooth, so that its file is small and read at once, and large, so that its decoding lasts while the window
    // system starts.
    cv::Mat deep;
    cv::resize(makePhoto({40, 30}, 49), deep, {4000, 3000}, 0, 0, cv::INTER_LINEAR);
    deep.convertTo(deep, CV_16UC3, 257.0);
    const std::vector<std::string> small = reportOfARun(makePhoto(photoSize, 49));
    ASSERT_FALSE(small.empty());
    const std::vector<std::string> byTheLibrary = reportOfARun(deep, ".png");
    const std::string missing = missingFrom(small, byTheLibrary), extra = missingFrom(byTheLibrary, small);
    EXPECT_TRUE(missing.empty()) << "missing from the run on the 16-bit photo:\n" << missing;
    EXPECT_TRUE(extra.empty()) << "said only in the run on the 16-bit photo:\n" << extra;
}

// Hundreds of passes, each started at once by a key press, leave resident memory where the first ones put it:
// every pass releases its image.
TEST_F(RunningViewerTest, ManyPassesKeepMemoryFlat) {
    constexpr int warmUpPasses = 60;
    constexpr int passes = 400;
    const cv::Size target = targetSize(source_.size());
    const long passKilobytes = long(target.area()) * 3 / 1024;  // the colour image
    ASSERT_NO_FATAL_FAILURE(clickImage(originalTitle, source_));

    Desktop::shared().keys("a", warmUpPasses);
    const long before = viewer_->residentKilobytes();
    Desktop::shared().keys("a", passes);
    const long after = viewer_->residentKilobytes();
    ASSERT_GT(before, 0);
    ASSERT_TRUE(viewer_->running());
    // A pass that kept its images would add passKilobytes each time, passes times over.
    EXPECT_LT(after - before, 10 * passKilobytes)
        << "KiB grown over " << passes << " passes, " << passKilobytes << " KiB a pass";
    Desktop::shared().key("Escape");
    EXPECT_EQ(waitForExit(exitTimeout), std::optional<int>(0));
}

// An environment with no display the program could open its windows on.
struct NoDisplay {
    std::string name;
    // Made when the test runs: some name the test's own X server.
    std::function<std::vector<std::string>()> extraVariables;
};

void PrintTo(const NoDisplay& environment, std::ostream* out) { *out << environment.name; }

class NoDisplayTest : public ViewerTest, public testing::WithParamInterface<NoDisplay> {};

TEST_P(NoDisplayTest, ExitsWith255AndAMessageOnStderr) {
    ASSERT_FALSE(writePhoto().empty());
    Environment environment = environmentWithoutDisplay();
    for (const std::string& variable : GetParam().extraVariables()) environment.push_back(variable);
    start(environment);
    // 134 here would be the Qt backend aborting.
    EXPECT_EQ(waitForExit(startTimeout), std::optional<int>(failedExit)) << "stderr: " << err();
    EXPECT_EQ(out(), "");
    const std::vector<std::string> errors = lines(err());
    ASSERT_EQ(errors.size(), 1u) << "stderr: " << err();
    EXPECT_EQ(errors[0].compare(0, 30, "threshold-viewer: no display t"), 0) << errors[0];
}

INSTANTIATE_TEST_SUITE_P(
    Environments, NoDisplayTest,
    testing::Values(
        NoDisplay{"DisplayUnset", [] { return std::vector<std::string>{}; }},
        NoDisplay{"DisplayEmpty", [] { return std::vector<std::string>{"DISPLAY="}; }},
        NoDisplay{"NoServerAtDisplay",
                  [] { return std::vector<std::string>{"DISPLAY=:" + std::to_string(freeDisplayNumber(900))}; }},
        // The test's own server, at a screen it does not have.
        NoDisplay{"MissingScreen",
                  [] { return std::vector<std::string>{"DISPLAY=" + Desktop::shared().display() + ".3"}; }}),
    [](const testing::TestParamInfo<NoDisplay>& info) { return info.param.name; });

// Stops the X server of this process once its tests are done, whether they passed or not.
class DesktopEnvironment : public testing::Environment {
  public:
    void TearDown() override { Desktop::stopShared(); }
};

}  // namespace

int main(int argc, char** argv) {
    // A FIFO writer whose reader gave up gets an error instead of ending the test process.
    signal(SIGPIPE, SIG_IGN);
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new DesktopEnvironment);
    return RUN_ALL_TESTS();
}
