// The part of the screen the windows may use and the desktop's scale, worked out from what the X server, the window
// manager and the environment report: the monitors, the work area, the scale settings. Pure functions of plain
// values; display.cpp asks the server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "layout.hpp"

// How the windows reach the screen.
enum class WindowSystem {
    x11,      // an X server (also XWayland in a Wayland session): the program places its windows
    wayland,  // a Wayland compositor alone: it places the windows itself
    chosen,   // a platform the user chose for the backend (QT_QPA_PLATFORM=offscreen, say), left to it
};

// What the windows may use, in device pixels (the backend is kept from scaling), and how the desktop is scaled.
struct ScreenArea {
    WindowSystem system = WindowSystem::x11;
    cv::Rect workArea;           // the work area (_NET_WORKAREA ∩ the chosen RandR monitor: primary, else largest)
    double scale = 1.0;          // the desktop's scale (desktopScale)
    int fontDpi = 96;            // the resolution the backend draws its text at (fontDpiFor)
    Frame frame = guessedFrame;  // what the window manager draws around a window, where known before mapping
};

// The screen assumed where it cannot be asked (a platform other than X).
constexpr int assumedScreenWidth = 1920;
constexpr int assumedScreenHeight = 1080;
// The resolution that is scale 1 for X resources and for the backend.
constexpr double unscaledDpi = 96.0;

// One RandR monitor: the part of the screen it shows, whether it is the primary one, and its name.
struct Monitor {
    cv::Rect area;
    bool primary = false;
    std::string name = {};
};

// The monitor the windows go on: the primary one, else the largest (the first of equals); the part of it on the
// screen. The whole screen where there is no monitor, or where the chosen one lies wholly off the screen.
cv::Rect chooseMonitor(const std::vector<Monitor>& monitors, cv::Rect wholeScreen);

// Which monitor chooseMonitor takes, by its index in `monitors`; -1 where there are none.
int chosenMonitor(const std::vector<Monitor>& monitors);

// A monitor's place among the screens as the backend numbers them: the primary one first, then the others in the
// server's order.
int backendScreenIndex(const std::vector<Monitor>& monitors, int monitor);

// The current desktop's work area from the values of _NET_WORKAREA (x, y, width, height for each desktop in
// turn): the first desktop's where the current one has none, the whole screen where there are none.
cv::Rect desktopWorkArea(const std::vector<std::uint32_t>& values, std::uint32_t currentDesktop, cv::Rect wholeScreen);

// The work area on a monitor: where both meet; the whole monitor where they do not, since a place that no
// monitor shows is never usable.
cv::Rect workAreaOnMonitor(cv::Rect monitor, cv::Rect workArea);

// A scale from its text (QT_SCALE_FACTOR, GDK_SCALE): a positive number, else 1 (unset, empty or not a number).
double scaleFromSetting(const char* text);

// Xft.dpi from the text of the X resource database (the root window's RESOURCE_MANAGER), 0 where it is not set
// or not a positive number.
double xftDpiFrom(const std::string& resources);

// What the desktop scales programs by: its settings as the environment and the X server give them.
struct ScaleSettings {
    const char* qtScaleFactor = nullptr;            // QT_SCALE_FACTOR: every screen
    const char* qtScreenScaleFactors = nullptr;     // QT_SCREEN_SCALE_FACTORS: "2;1" by screen, or "HDMI-1=2;DP-1=1"
    const char* qtEnableHighDpiScaling = nullptr;   // QT_ENABLE_HIGHDPI_SCALING: 0 turns the resolution's part off
    const char* qtAutoScreenScaleFactor = nullptr;  // QT_AUTO_SCREEN_SCALE_FACTOR: 0 does the same
    const char* gdkScale = nullptr;                 // GDK_SCALE: a whole scale for GTK programs
    double xftDpi = 0;                              // Xft.dpi of the X resources, 0 where unset
    std::string monitorName = {};                   // the chosen monitor's name, and its place among the screens
    int monitorIndex = 0;                           // as the backend numbers them (the primary one first)
};

// The desktop's scale for the chosen monitor, as Qt programs are scaled there: QT_SCALE_FACTOR times the monitor's
// own factor. That factor is its entry of QT_SCREEN_SCALE_FACTORS where it has one; otherwise the larger of
// Xft.dpi / 96 and GDK_SCALE, unless QT_ENABLE_HIGHDPI_SCALING or QT_AUTO_SCREEN_SCALE_FACTOR is 0; otherwise 1.
double desktopScale(const ScaleSettings& settings);

// The desktop's scale as a whole magnification: rounded (1.5 to 2, 1.25 to 1), at least 1, at most
// largestWholeScale.
int wholeScale(double scale);

// The resolution the backend is to draw text at, in dots per inch: QT_FONT_DPI where it is a positive number;
// else 96 times the scale where the desktop is scaled; else Xft.dpi where set; else the screen's physical
// resolution (96 where that is not known).
int fontDpiFor(const char* qtFontDpi, double scale, double xftDpi, double physicalDpi);
