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
// Its lower edge is at 312 + 768 = 1080, level with the large monitor's, so the strip above y =
// 312 belongs to the screen but shows on no monitor.
const cv::Rect smallMonitor(0, 312, 1366, 768);
const cv::Rect largeMonitor(1366, 0, 1920, 1080);

TEST(ChooseMonitor, PrimaryElseLargestElseWholeScreen) {
    struct Case {
        std::string name;
        std::vector<Monitor> monitors;
        cv::Rect screen, chosen;
    };
    // A monitor counts only with the part that lies on the screen: one from x = 1800 with a width
    // of 400 is cut at 1920 and keeps 120. If nothing of it is left, even the primary one is
    // passed over and the whole screen is taken.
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
    // Each desktop has four values, x, y, width and height, so desktop n starts at index 4 * n.
    // Without a full set for the desktop the first one is used, and without any the screen given.
    // The huge values are held at 2^30 - 1, so that an offset plus a size still fits an int.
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
    // The result is the overlap of the two. The panel at the top ends at y = 30, above the small
    // monitor's 312, so it takes nothing from that one but 30 rows from the large one. The last
    // work area begins at x = 1366, just where the small monitor ends, so they share nothing and
    // the whole monitor is used.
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
    // The whole text has to be a finite number above zero, so "2x" is not read as 2. "1e400" is
    // too large for a double and is treated like "inf".
    const Case cases[] = {{nullptr, 1.0}, {"", 1.0},    {"2", 2.0},  {"1.5", 1.5}, {"0.5", 0.5}, {"0", 1.0},
                          {"-2", 1.0},    {"two", 1.0}, {"2x", 1.0}, {"inf", 1.0}, {"nan", 1.0}, {"1e400", 1.0}};
    for (const Case& c : cases) {
        EXPECT_EQ(scaleFromSetting(c.text), c.scale) << (c.text == nullptr ? "unset" : c.text);
    }
}

TEST(XftDpiFrom, TheLastXftDpiLineOfTheResources) {
    struct Case {
        std::string name, resources;
        double dpi;
    };
    // 0 means that no resolution was found. The name has to match exactly, so neither "Xft.dpix"
    // nor "*dpi" counts, and the value may follow a tab or a space.
    const Case cases[] = {
        {"none", "", 0},
        {"GNOME at 2x", "Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 192},
        {"fractional", "Xft.dpi: 144.5\n", 144.5},
        {"no newline at the end", "Xft.dpi:\t120", 120},
        {"the last one wins", "Xft.dpi:\t96\nXft.dpi:\t192\n", 192},
        {"another name", "Xft.dpix:\t192\n*dpi:\t192\n", 0},
        {"not a number", "Xft.dpi:\tlarge\n", 0},
        {"zero", "Xft.dpi:\t0\n", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(xftDpiFrom(c.resources), c.dpi) << c.name;
}

TEST(DesktopScale, QtsFactorTimesTheMonitorsOwn) {
    struct Case {
        std::string name;
        ScaleSettings settings;
        double scale;
    };
    // The monitor has both a name and the index 1, so a list of factors can refer to it by name or
    // as its second entry. Each case then changes only the settings it is about.
    const auto with = [](auto change) {
        ScaleSettings s;
        s.monitorName = "HDMI-1";
        s.monitorIndex = 1;
        change(s);
        return s;
    };
    // A resolution counts as Xft.dpi / 96 and at least 1, and the larger of that and the whole
    // part of GDK_SCALE is taken. An entry for the monitor replaces this, and QT_SCALE_FACTOR
    // multiplies the result: 1.5 * 192 / 96 = 3, or 1.25 * 2 = 2.5 with an entry. A factor that is
    // no number or absurdly large counts as not set.
    const Case cases[] = {
        {"nothing set", with([](ScaleSettings&) {}), 1.0},
        {"Xft.dpi 192", with([](ScaleSettings& s) { s.xftDpi = 192; }), 2.0},
        {"Xft.dpi 144", with([](ScaleSettings& s) { s.xftDpi = 144; }), 1.5},
        {"Xft.dpi 120", with([](ScaleSettings& s) { s.xftDpi = 120; }), 1.25},
        {"Xft.dpi below 96 does not shrink", with([](ScaleSettings& s) { s.xftDpi = 72; }), 1.0},
        {"QT_SCALE_FACTOR", with([](ScaleSettings& s) { s.qtScaleFactor = "2"; }), 2.0},
        {"QT_SCALE_FACTOR times Xft.dpi", with([](ScaleSettings& s) { s.qtScaleFactor = "1.5", s.xftDpi = 192; }), 3},
        {"GDK_SCALE", with([](ScaleSettings& s) { s.gdkScale = "2"; }), 2.0},
        {"GDK_SCALE is whole", with([](ScaleSettings& s) { s.gdkScale = "2.5"; }), 2.0},
        {"GDK_SCALE and Xft.dpi: the larger", with([](ScaleSettings& s) { s.gdkScale = "2", s.xftDpi = 144; }), 2.0},
        {"the resolution's part turned off",
         with([](ScaleSettings& s) { s.xftDpi = 192, s.gdkScale = "2", s.qtEnableHighDpiScaling = "0"; }), 1.0},
        {"turned off the old way", with([](ScaleSettings& s) { s.xftDpi = 192, s.qtAutoScreenScaleFactor = "0"; }),
         1.0},
        {"turned on changes nothing", with([](ScaleSettings& s) { s.xftDpi = 192, s.qtEnableHighDpiScaling = "1"; }),
         2.0},
        {"the monitor's entry by place", with([](ScaleSettings& s) { s.qtScreenScaleFactors = "1;1.75"; }), 1.75},
        {"the monitor's entry by name",
         with([](ScaleSettings& s) { s.qtScreenScaleFactors = "DP-1=1; HDMI-1 = 2 ", s.xftDpi = 96; }), 2.0},
        {"an entry wins over Xft.dpi", with([](ScaleSettings& s) { s.qtScreenScaleFactors = "1;1", s.xftDpi = 192; }),
         1.0},
        {"no entry for the monitor", with([](ScaleSettings& s) { s.qtScreenScaleFactors = "2", s.xftDpi = 144; }), 1.5},
        {"an entry that is no number", with([](ScaleSettings& s) { s.qtScreenScaleFactors = "1;big"; }), 1.0},
        {"entries and QT_SCALE_FACTOR",
         with([](ScaleSettings& s) { s.qtScreenScaleFactors = "HDMI-1=1.25", s.qtScaleFactor = "2"; }), 2.5},
        {"absurd values held", with([](ScaleSettings& s) { s.qtScaleFactor = "1e9"; }), 1.0},
    };
    // The scales are products and quotients of doubles, so a difference in the last bits is
    // allowed.
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(desktopScale(c.settings), c.scale) << c.name;
}

TEST(WholeScale, RoundedAtLeastOneAtMostTheLargest) {
    // Halves go up, so 2.5 gives 3 and not the even 2. Scales below one still give 1, as a factor
    // of 0 would leave nothing to draw.
    const std::pair<double, int> cases[] = {{1.0, 1}, {1.25, 1}, {1.49, 1}, {1.5, 2}, {1.75, 2},
                                            {2.0, 2}, {2.5, 3},  {0.5, 1},  {0.0, 1}, {64.0, largestWholeScale}};
    for (const auto& [scale, whole] : cases) EXPECT_EQ(wholeScale(scale), whole) << scale;
}

TEST(FontDpiFor, QtsSettingElseTheScaleElseXftElseThePhysicalResolution) {
    struct Case {
        std::string name;
        const char* qtFontDpi;
        double scale, xftDpi, physical;
        int dpi;
    };
    // The first source that has a value decides: QT_FONT_DPI, then 96 times a scale other than 1,
    // then Xft.dpi, then the physical resolution rounded to a whole number, and 96 if none is
    // known. A scale of 1.25 gives 1.25 * 96 = 120.
    const Case cases[] = {
        {"the physical resolution", nullptr, 1.0, 0, 100.2, 100},
        {"none known", nullptr, 1.0, 0, 0, 96},
        {"Xft.dpi at scale 1", nullptr, 1.0, 90, 100, 90},
        {"a scaled desktop", nullptr, 2.0, 192, 100, 192},
        {"scaled by QT_SCALE_FACTOR alone", nullptr, 2.0, 0, 100, 192},
        {"scaled to 1.25", nullptr, 1.25, 120, 96, 120},
        {"QT_FONT_DPI wins", "144", 2.0, 192, 100, 144},
        {"QT_FONT_DPI that is no number", "big", 1.0, 0, 100, 100},
    };
    for (const Case& c : cases) EXPECT_EQ(fontDpiFor(c.qtFontDpi, c.scale, c.xftDpi, c.physical), c.dpi) << c.name;
}

// The backend numbers its screens with the primary one first, then the rest in the server's order.
TEST(BackendScreenIndex, PrimaryFirstThenTheServersOrder) {
    const std::vector<Monitor> noPrimary = {{smallMonitor, false, "A"}, {largeMonitor, false, "B"}};
    const std::vector<Monitor> secondPrimary = {{smallMonitor, false, "A"}, {largeMonitor, true, "B"}, {fullHd}};
    // -1 stands for no monitor, and backendScreenIndex accepts it and answers with screen 0.
    EXPECT_EQ(chosenMonitor({}), -1);
    EXPECT_EQ(chosenMonitor(noPrimary), 1);
    // Without a primary monitor nothing moves, so the index stays the server's.
    EXPECT_EQ(backendScreenIndex(noPrimary, 1), 1);
    EXPECT_EQ(backendScreenIndex(noPrimary, 0), 0);
    EXPECT_EQ(chosenMonitor(secondPrimary), 1);
    // The primary one moves from 1 to 0 and pushes those before it back by one, so 0 becomes 1.
    // Those after it, here 2, keep their place.
    EXPECT_EQ(backendScreenIndex(secondPrimary, 1), 0);
    EXPECT_EQ(backendScreenIndex(secondPrimary, 0), 1);
    EXPECT_EQ(backendScreenIndex(secondPrimary, 2), 2);
    EXPECT_EQ(backendScreenIndex(secondPrimary, -1), 0);
}

}  // namespace
