#include "screen.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

using Area = std::int64_t;

Area area(const cv::Rect& r) { return r.empty() ? 0 : Area{r.width} * r.height; }

// The largest coordinate or length taken from the server: sums of two stay within an int.
constexpr std::uint32_t largestValue = std::numeric_limits<int>::max() / 2;

// A rectangle from unsigned values, held within what a rectangle can hold.
cv::Rect rectFrom(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    const auto held = [](std::uint32_t v) { return static_cast<int>(std::min(v, largestValue)); };
    return {held(x), held(y), held(width), held(height)};
}

}  // namespace

cv::Rect chooseMonitor(const std::vector<Monitor>& monitors, cv::Rect wholeScreen) {
    const Monitor* chosen = nullptr;
    for (const Monitor& m : monitors) {
        if (m.primary) {
            chosen = &m;
            break;
        }
        if (chosen == nullptr || area(m.area) > area(chosen->area)) chosen = &m;
    }
    if (chosen == nullptr) return wholeScreen;
    const cv::Rect shown = chosen->area & wholeScreen;
    return shown.empty() ? wholeScreen : shown;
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
    if (text == nullptr || text[0] == '\0') return 1.0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value) || value <= 0.0) return 1.0;
    return value;
}

cv::Rect deviceIndependentArea(cv::Rect area, cv::Point monitorOrigin, double scale) {
    if (!(scale > 0.0) || scale == 1.0) return area;
    const auto inward = [scale](int from, int length, int origin, int& start, int& size) {
        const double first = std::ceil((from - origin) / scale);
        const double last = std::floor((Area{from} + length - origin) / scale);
        start = origin + static_cast<int>(first);
        size = std::max(0, static_cast<int>(last - first));
    };
    cv::Rect result;
    inward(area.x, area.width, monitorOrigin.x, result.x, result.width);
    inward(area.y, area.height, monitorOrigin.y, result.y, result.height);
    return result;
}
