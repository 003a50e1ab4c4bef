// The part of the screen the windows may use, worked out from what the X server and the window manager report:
// the monitors, the work area, the backend's scale. Pure functions of plain values; display.cpp asks the server.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

// What the windows may use, in the backend's device-independent pixels.
struct ScreenArea {
    cv::Rect workArea;   // the work area (_NET_WORKAREA ∩ the chosen RandR monitor: primary, else largest)
    double scale = 1.0;  // the backend's scale (QT_SCALE_FACTOR); workArea is already divided by it
};

// The screen assumed where it cannot be asked (a platform other than X chosen for the backend).
constexpr int assumedScreenWidth = 1920;
constexpr int assumedScreenHeight = 1080;

// One RandR monitor: the part of the screen it shows, and whether it is the primary one.
struct Monitor {
    cv::Rect area;
    bool primary = false;
};

// The monitor the windows go on: the primary one, else the largest (the first of equals); the part of it on the
// screen. The whole screen where there is no monitor, or where the chosen one lies wholly off the screen.
cv::Rect chooseMonitor(const std::vector<Monitor>& monitors, cv::Rect wholeScreen);

// The current desktop's work area from the values of _NET_WORKAREA (x, y, width, height for each desktop in
// turn): the first desktop's where the current one has none, the whole screen where there are none.
cv::Rect desktopWorkArea(const std::vector<std::uint32_t>& values, std::uint32_t currentDesktop, cv::Rect wholeScreen);

// The work area on a monitor: where both meet; the whole monitor where they do not, since a place that no
// monitor shows is never usable.
cv::Rect workAreaOnMonitor(cv::Rect monitor, cv::Rect workArea);

// The backend's scale from the text of QT_SCALE_FACTOR: a positive number, else 1 (unset, empty or not a number
// all leave the backend unscaled).
double scaleFromSetting(const char* text);

// An area of a monitor in device-independent pixels. The backend keeps each screen's top-left corner where it
// is and scales distances from it, so the area shrinks toward the monitor's corner; rounded inwards, so that the
// result never reaches past the area.
cv::Rect deviceIndependentArea(cv::Rect area, cv::Point monitorOrigin, double scale);
