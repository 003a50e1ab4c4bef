// What "Compared Threshold" shows and its title worked out from the keys and the two enlargements.
#include "compare.hpp"

#include <algorithm>
#include <cstdio>

#include "render.hpp"
#include "windows.hpp"

namespace {

// Tenths of a percent in the whole.
constexpr std::int64_t tenthsOfPercent = 1000;

// A threshold with two decimals.
std::string twoDecimals(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
    return text;
}

// The share of `part` in `whole` in tenths of a percent, kept off 0 and 1000 unless it is exactly that.
std::int64_t shareInTenths(std::int64_t part, std::int64_t whole) {
    if (whole <= 0 || part <= 0) return 0;
    if (part >= whole) return tenthsOfPercent;
    const std::int64_t rounded = (part * tenthsOfPercent + whole / 2) / whole;
    return std::clamp<std::int64_t>(rounded, 1, tenthsOfPercent - 1);
}

}  // namespace

ComparedShows comparedAfterKey(ComparedShows shows, int key) {
    const auto toggle = [shows](ComparedShows wanted) { return shows == wanted ? ComparedShows::live : wanted; };
    if (key == flipKey) return toggle(ComparedShows::fixed);
    if (key == differenceKey) return toggle(ComparedShows::difference);
    if (key == splitKey) return toggle(ComparedShows::split);
    if (key == blendMapKey) return toggle(ComparedShows::blendMap);
    return shows;
}

std::string comparedWindowTitle(float threshold, float fixedThreshold, const Difference& difference,
                                std::int64_t pixels, ComparedShows shows, const std::string& roundTrip) {
    const std::int64_t tenths = shareInTenths(difference.pixels, pixels);
    std::string what;
    switch (shows) {
        case ComparedShows::live: what = "live"; break;
        case ComparedShows::fixed: what = "showing " + twoDecimals(fixedThreshold); break;
        case ComparedShows::difference: what = "difference \u00d7" + std::to_string(differenceGain); break;
        case ComparedShows::split: what = "split"; break;
        case ComparedShows::blendMap: what = "blend map"; break;
    }
    return std::string(comparedTitle) + " \u2014 " + twoDecimals(threshold) + ": " + std::to_string(tenths / 10) + "." +
           std::to_string(tenths % 10) + " % of pixels differ, at most " + std::to_string(difference.largest) +
           (roundTrip.empty() ? "" : ", round trip " + roundTrip + " dB") + " (" + what + ")";
}
