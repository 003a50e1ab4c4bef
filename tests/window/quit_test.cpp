// Ends of a run on a busy machine: Escape, and the window manager's close button, end the process promptly while the
// round-trip scores of a 48-megapixel photo are being worked out, or the reference scalers' images of it are made,
// with every core kept busy by other work. Threads that only get a turn when a core is idle would keep the process
// from ending for seconds there, as would a resize of the whole photo that ran to its end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "desktop.hpp"
#include "fixtures.hpp"
#include "process.hpp"
#include "windows.hpp"

namespace {

using namespace std::chrono_literals;
using Milliseconds = std::chrono::milliseconds;

const std::string viewerPath = THRESHOLD_VIEWER;

// A busy machine slows the start a great deal; the end is what this test times.
constexpr Milliseconds startTimeout = 60s;
// Escape, or a closed window, ends the run at once: a few tenths of a second of work at normal priority, on a machine
// busy with as much other work as it has cores well within this. Threads of the lowest priority held it up for 2 to
// 12 s there.
constexpr Milliseconds endTimeout = 2s;
// While a reference scaler's image of the whole 48-megapixel photo is made, the library's resize gives up only
// between its tasks, each a band of a 109-megapixel image: on such a machine that has taken up to 2.0 s.
constexpr Milliseconds endWhileResizingTimeout = 4s;
constexpr Milliseconds pollInterval = 20ms;

// The desktop of this process's tests: openbox, whose close button the test uses.
Desktop& desktop() {
    DesktopOptions options;
    options.screen = {1920, 1080};
    options.windowManager = WindowManager::openbox;
    return desktopOfKind("1920x1080_openbox", options);
}

// As many threads as the machine has cores, each spinning until the test ends: the machine as other programs keep
// it busy.
struct BusyCores {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    BusyCores() {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned k = 0; k < cores; ++k) {
            threads.emplace_back([this] {
                volatile std::uint64_t spin = 0;
                while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
            });
        }
    }
    ~BusyCores() {
        stop = true;
        for (std::thread& thread : threads) thread.join();
    }
};

enum class End { escape, closeButton };

class QuitTest : public testing::TestWithParam<End> {
  protected:
    void SetUp() override {
        folder_ = makeTemporaryFolder("quit-test");
        // A photo-like 48-megapixel picture, whose sweep has the most to do.
        cv::Mat large;
        cv::resize(makePhoto({800, 600}, 48), large, {8000, 6000}, 0, 0, cv::INTER_LINEAR);
        ASSERT_TRUE(cv::imwrite(folder_ + "/mexico.jpg", large, {cv::IMWRITE_JPEG_QUALITY, 90}));
    }
    void TearDown() override {
        viewer_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::string err() const { return readFile(folder_ + "/viewer.err"); }

    // Starts the program; the live window once the first pass has set its title (the sweep starts right after it).
    std::string started() {
        Desktop& screen = desktop();
        viewer_ = std::make_unique<Process>(std::vector<std::string>{viewerPath}, folder_, screen.environment(),
                                            folder_ + "/viewer.out", folder_ + "/viewer.err");
        const auto deadline = std::chrono::steady_clock::now() + startTimeout;
        std::string compared;
        for (;;) {
            if (!viewer_->running()) {
                ADD_FAILURE() << "stderr: " << err();
                return compared;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "no live pass; stderr: " << err();
                return compared;
            }
            compared = screen.findWindow(comparedTitle);
            if (!compared.empty() && screen.title(compared).size() > std::string(comparedTitle).size()) return compared;
            std::this_thread::sleep_for(pollInterval);
        }
    }

    // Asks the program to end, with Escape or the close button, and checks that it ends with status 0 within
    // `timeout`; says how long it took, with what was under way.
    void endsPromptly(const std::string& compared, const std::string& underWay, Milliseconds timeout = endTimeout) {
        Desktop& screen = desktop();
        const auto asked = std::chrono::steady_clock::now();
        if (GetParam() == End::escape)
            screen.keyInto(compared, "Escape");
        else
            screen.closeWithWindowManager(fixedTitle);
        const auto sent = std::chrono::steady_clock::now();
        const std::optional<int> status = viewer_->waitForExit(timeout);
        const auto ended = std::chrono::steady_clock::now();
        EXPECT_EQ(status, std::optional<int>(0))
            << "(nullopt: still running " << timeout.count() << " ms after it was asked to end); stderr: " << err();
        std::cout << (GetParam() == End::escape ? "Escape" : "close button") << underWay << ": ended "
                  << std::chrono::duration_cast<Milliseconds>(ended - sent).count() << " ms after it was "
                  << "asked (the request took " << std::chrono::duration_cast<Milliseconds>(sent - asked).count()
                  << " ms to send)\n";
    }

    std::string folder_;
    std::unique_ptr<Process> viewer_;
};

TEST_P(QuitTest, EndsPromptlyWhileTheScoresAreWorkedOutOnABusyMachine) {
    Desktop& screen = desktop();
    const BusyCores busy;
    const std::string compared = started();
    ASSERT_FALSE(compared.empty());
    const bool scored = screen.title(compared).find("round trip") != std::string::npos;
    endsPromptly(compared, scored ? ", scores known" : "");
}

// The same while the references' images are made in the background: r from the fixed enlargement to each of them in
// turn, each asked for by the pass that follows its key, and the end asked for once the last is asked for.
TEST_P(QuitTest, EndsPromptlyWhileTheReferencesImagesAreMadeOnABusyMachine) {
    Desktop& screen = desktop();
    const BusyCores busy;
    const std::string compared = started();
    ASSERT_FALSE(compared.empty());
    for (const char* name : {"nearest", "bilinear", "bicubic", "Lanczos"}) {
        screen.keyInto(compared, "r");
        const std::string against = std::string(" against ") + name + ":";
        const auto deadline = std::chrono::steady_clock::now() + startTimeout;
        while (screen.title(compared).find(against) == std::string::npos) {
            ASSERT_TRUE(viewer_->running()) << "stderr: " << err();
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "the title is \"" << screen.title(compared) << "\", not one" << against << " ...; stderr: " << err();
            std::this_thread::sleep_for(pollInterval);
        }
    }
    const bool toCome = screen.title(compared).find("Lanczos image to come") != std::string::npos;
    endsPromptly(compared, toCome ? ", Lanczos's image to come" : "", endWhileResizingTimeout);
}

INSTANTIATE_TEST_SUITE_P(Ends, QuitTest, testing::Values(End::escape, End::closeButton),
                         [](const testing::TestParamInfo<End>& info) {
                             return info.param == End::escape ? std::string("Escape") : std::string("CloseButton");
                         });

}  // namespace
