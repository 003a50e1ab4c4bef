// The usable part of the screen from what the X server and the window manager report: monitors, work area, scale.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "screen.hpp"

namespace {

const cv::Rect fullHd(0, 0, 1920, 1080);
// The two-monitor desktop: a 1366x768 monitor at +0+312 and a 1920x1080 one at +1366+0 on a 3286x1080 screen.
const cv::Rect twoMonitorScreen(0, 0, 3286, 1080);
const cv::Rect smallMonitor(0, 312, 1366, 768);
const cv::Rect largeMonitor(1366, 0, 1920, 1080);

TEST(ChooseMonitor, PrimaryElseLargestElseWholeScreen) {
    struct Case {
        std::string name;
        std::vector<Monitor> monitors;
        cv::Rect screen, chosen;
    };
    const Case cases[] = {
        {"no monitors", {}, fullHd, fullHd},
        {"one", {{fullHd, false}}, fullHd, fullHd},
        {"largest second", {{smallMonitor, false}, {largeMonitor, false}}, twoMonitorScreen, largeMonitor},
        {"largest first", {{largeMonitor, false}, {smallMonitor, false}}, twoMonitorScreen, largeMonitor},
        {"primary smaller", {{largeMonitor, false}, {smallMonitor, true}}, twoMonitorScreen, smallMonitor},
        {"equal: the first",
         {{{0, 0, 100, 100}, false}, {{100, 0, 100, 100}, false}},
         {0, 0, 200, 100},
         {0, 0, 100, 100}},
        {"partly off the screen: the part on it", {{{1800, 0, 400, 300}, false}}, fullHd, {1800, 0, 120, 300}},
        {"wholly off the screen", {{{2000, 0, 400, 300}, true}}, fullHd, fullHd},
    };
    for (const Case& c : cases) EXPECT_EQ(chooseMonitor(c.monitors, c.screen), c.chosen) << c.name;
}

TEST(DesktopWorkArea, TheCurrentDesktopsFourValues) {
    struct Case {
        std::string name;
        std::vector<std::uint32_t> values;
        std::uint32_t desktop;
        cv::Rect workArea;
    };
    const Case cases[] = {
        {"absent", {}, 0, fullHd},
        {"too short", {0, 30, 1920}, 0, fullHd},
        {"top panel", {0, 30, 1920, 1050}, 0, {0, 30, 1920, 1050}},
        {"second desktop", {0, 0, 1920, 1080, 0, 30, 1920, 1050}, 1, {0, 30, 1920, 1050}},
        {"desktop without values: the first's", {0, 0, 1920, 1050}, 3, {0, 0, 1920, 1050}},
        {"huge values held", {0, 0, 0xffffffffu, 0xffffffffu}, 0, {0, 0, 1073741823, 1073741823}},
    };
    for (const Case& c : cases) EXPECT_EQ(desktopWorkArea(c.values, c.desktop, fullHd), c.workArea) << c.name;
}

TEST(WorkAreaOnMonitor, WhereBothMeetNeverWhereNoMonitorShows) {
    struct Case {
        std::string name;
        cv::Rect monitor, workArea, usable;
    };
    const Case cases[] = {
        {"whole screen", fullHd, fullHd, fullHd},
        {"top panel", fullHd, {0, 30, 1920, 1050}, {0, 30, 1920, 1050}},
        // A window manager's work area over both monitors covers the place above the small one too.
        {"large of two", largeMonitor, twoMonitorScreen, largeMonitor},
        {"small of two", smallMonitor, twoMonitorScreen, smallMonitor},
        {"panel across the top of both", smallMonitor, {0, 30, 3286, 1050}, smallMonitor},
        {"panel across the top of both, large", largeMonitor, {0, 30, 3286, 1050}, {1366, 30, 1920, 1050}},
        {"work area off the monitor", smallMonitor, {1366, 0, 1920, 300}, smallMonitor},
    };
    for (const Case& c : cases) EXPECT_EQ(workAreaOnMonitor(c.monitor, c.workArea), c.usable) << c.name;
}

TEST(ScaleFromSetting, APositiveNumberElseOne) {
    struct Case {
        const char* text;
        double scale;
    };
    const Case cases[] = {{nullptr, 1.0}, {"", 1.0},    {"2", 2.0},  {"1.5", 1.5}, {"0.5", 0.5}, {"0", 1.0},
                          {"-2", 1.0},    {"two", 1.0}, {"2x", 1.0}, {"inf", 1.0}, {"nan", 1.0}, {"1e400", 1.0}};
    for (const Case& c : cases) {
        EXPECT_EQ(scaleFromSetting(c.text), c.scale) << (c.text == nullptr ? "unset" : c.text);
    }
}

TEST(DeviceIndependentArea, ScaledFromTheMonitorsCornerAndRoundedInwards) {
    struct Case {
        std::string name;
        cv::Rect area;
        cv::Point origin;
        double scale;
        cv::Rect result;
    };
    const Case cases[] = {
        {"unscaled", {0, 30, 1920, 1050}, {0, 0}, 1.0, {0, 30, 1920, 1050}},
        {"3840x2160 at 2", {0, 0, 3840, 2160}, {0, 0}, 2.0, {0, 0, 1920, 1080}},
        {"top panel at 2", {0, 60, 3840, 2100}, {0, 0}, 2.0, {0, 30, 1920, 1050}},
        {"odd edges rounded inwards", {1, 1, 3839, 2157}, {0, 0}, 2.0, {1, 1, 1919, 1078}},
        {"1366x768 at 1.5", {0, 0, 1366, 768}, {0, 0}, 1.5, {0, 0, 910, 512}},
        {"monitor at an offset keeps its corner", {1366, 0, 1920, 1080}, {1366, 0}, 2.0, {1366, 0, 960, 540}},
        {"panel on a monitor at an offset", {1366, 30, 1920, 1050}, {1366, 0}, 2.0, {1366, 15, 960, 525}},
        {"scale below one enlarges", {0, 0, 1000, 500}, {0, 0}, 0.5, {0, 0, 2000, 1000}},
    };
    for (const Case& c : cases) EXPECT_EQ(deviceIndependentArea(c.area, c.origin, c.scale), c.result) << c.name;
}

}  // namespace
