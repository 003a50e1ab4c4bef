// The usable screen area and the desktop's scale, from what the X server and the environment report.
#include "screen.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace {

using Area = std::int64_t;

Area area(const cv::Rect& r) { return r.empty() ? 0 : Area{r.width} * r.height; }

// The largest coordinate or length taken from the server: sums of two stay within an int.
constexpr std::uint32_t largestValue = std::numeric_limits<int>::max() / 2;

// The largest scale taken from a setting: beyond it, sizes would overflow long before anything showed.
constexpr double largestScale = 64.0;

// A rectangle from unsigned values, held within what a rectangle can hold.
cv::Rect rectFrom(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    const auto held = [](std::uint32_t v) { return static_cast<int>(std::min(v, largestValue)); };
    return {held(x), held(y), held(width), held(height)};
}

// A positive number from the whole of a text, or 0.
double positiveNumber(const std::string& text) {
    if (text.empty()) return 0.0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value <= 0.0 || value > largestScale * 1000)
        return 0.0;
    return value;
}

// Whether a setting is a whole number below 1 (Qt's way of turning something off).
bool turnedOff(const char* text) {
    if (text == nullptr || text[0] == '\0') return false;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return *end == '\0' && value < 1;
}

// Text without the spaces and tabs around it.
std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The chosen monitor's entry of QT_SCREEN_SCALE_FACTORS: by its name where entries are named, else by its place;
// 0 where it has none.
double screenFactor(const char* factors, const std::string& name, int index) {
    if (factors == nullptr) return 0.0;
    std::istringstream entries(factors);
    std::string entry;
    for (int k = 0; std::getline(entries, entry, ';'); ++k) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            if (k == index) return positiveNumber(trimmed(entry));
        } else if (!name.empty() && trimmed(entry.substr(0, equals)) == name) {
            return positiveNumber(trimmed(entry.substr(equals + 1)));
        }
    }
    return 0.0;
}

}  // namespace

int chosenMonitor(const std::vector<Monitor>& monitors) {
    int chosen = -1;
    for (int k = 0; k < static_cast<int>(monitors.size()); ++k) {
        if (monitors[k].primary) return k;
        if (chosen < 0 || area(monitors[k].area) > area(monitors[chosen].area)) chosen = k;
    }
    return chosen;
}

cv::Rect chooseMonitor(const std::vector<Monitor>& monitors, cv::Rect wholeScreen) {
    const int chosen = chosenMonitor(monitors);
    if (chosen < 0) return wholeScreen;
    const cv::Rect shown = monitors[chosen].area & wholeScreen;
    return shown.empty() ? wholeScreen : shown;
}

int backendScreenIndex(const std::vector<Monitor>& monitors, int monitor) {
    if (monitor < 0 || monitor >= static_cast<int>(monitors.size()) || monitors[monitor].primary) return 0;
    const bool anyPrimary = std::any_of(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
    int index = anyPrimary ? 1 : 0;
    for (int k = 0; k < monitor; ++k) index += monitors[k].primary ? 0 : 1;
    return index;
}

cv::Rect desktopWorkArea(const std::vector<std::uint32_t>& values, std::uint32_t currentDesktop, cv::Rect wholeScreen) {
    constexpr std::size_t perDesktop = 4;
    std::size_t first = std::size_t{currentDesktop} * perDesktop;
    if (first + perDesktop > values.size()) first = 0;
    if (first + perDesktop > values.size()) return wholeScreen;
    return rectFrom(values[first], values[first + 1], values[first + 2], values[first + 3]);
}

cv::Rect workAreaOnMonitor(cv::Rect monitor, cv::Rect workArea) {
    const cv::Rect both = monitor & workArea;
    return both.empty() ? monitor : both;
}

double scaleFromSetting(const char* text) {
    const double value = text == nullptr ? 0.0 : positiveNumber(text);
    return value > 0.0 && value <= largestScale ? value : 1.0;
}

double xftDpiFrom(const std::string& resources) {
    static const std::string key = "Xft.dpi:";
    std::istringstream lines(resources);
    std::string line;
    double dpi = 0.0;
    // As in a resource database, a later line for the same name wins.
    while (std::getline(lines, line)) {
        if (line.compare(0, key.size(), key) == 0) dpi = positiveNumber(trimmed(line.substr(key.size())));
    }
    return dpi;
}

double desktopScale(const ScaleSettings& settings) {
    double factor = screenFactor(settings.qtScreenScaleFactors, settings.monitorName, settings.monitorIndex);
    if (!(factor > 0.0 && factor <= largestScale)) {
        factor = 1.0;
        if (!turnedOff(settings.qtEnableHighDpiScaling) && !turnedOff(settings.qtAutoScreenScaleFactor)) {
            if (settings.xftDpi > 0.0) factor = std::max(factor, settings.xftDpi / unscaledDpi);
            if (settings.gdkScale != nullptr)
                factor = std::max(factor, std::floor(scaleFromSetting(settings.gdkScale)));
        }
    }
    return std::min(scaleFromSetting(settings.qtScaleFactor) * factor, largestScale);
}

int wholeScale(double scale) {
    if (!(scale >= 1.0)) return 1;
    return static_cast<int>(std::clamp<long>(std::lround(scale), 1, largestWholeScale));
}

int fontDpiFor(const char* qtFontDpi, double scale, double xftDpi, double physicalDpi) {
    const auto dpi = [](double value) { return static_cast<int>(std::lround(std::clamp(value, 1.0, 10000.0))); };
    const double asked = qtFontDpi == nullptr ? 0.0 : positiveNumber(qtFontDpi);
    if (asked > 0.0) return dpi(asked);
    if (scale != 1.0) return dpi(unscaledDpi * scale);
    if (xftDpi > 0.0) return dpi(xftDpi);
    return dpi(physicalDpi > 0.0 ? physicalDpi : unscaledDpi);
}
