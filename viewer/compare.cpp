// What "Compared Threshold" shows, what it is compared against and its title, worked out from the keys, the count and
// the scores.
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

// An SSIM with four decimals.
std::string fourDecimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

// The share of `part` in `whole` in tenths of a percent, kept off 0 and 1000 unless it is exactly that.
std::int64_t shareInTenths(std::int64_t part, std::int64_t whole) {
    if (whole <= 0 || part <= 0) return 0;
    if (part >= whole) return tenthsOfPercent;
    const std::int64_t rounded = (part * tenthsOfPercent + whole / 2) / whole;
    return std::clamp<std::int64_t>(rounded, 1, tenthsOfPercent - 1);
}

// The count: the share and the largest difference, or what keeps them from being known.
std::string countText(const ComparedTitle& title) {
    const std::string name = title.against ? referenceName(*title.against) : "";
    switch (title.counted) {
        case Counted::toCome: return name + " image to come";
        case Counted::noRoom: return "no room for the " + name + " image";
        case Counted::known: break;
    }
    const std::int64_t tenths = shareInTenths(title.difference.pixels, title.pixels);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " % of pixels differ, at most " +
           std::to_string(title.difference.largest);
}

// The PSNR in dB and the SSIM after `lead`; where the PSNR is not known (the SSIM comes after it), `toCome` or
// `none` alone.
std::string scoresText(const TitleScores& scores, const std::string& lead, const std::string& toCome,
                       const std::string& none) {
    switch (scores.psnr.state) {
        case TitleScore::State::toCome: return toCome;
        case TitleScore::State::none: return none;
        case TitleScore::State::known: break;
    }
    const std::string psnr = lead + scoreText(scores.psnr.value) + " dB, ";
    switch (scores.ssim.state) {
        case TitleScore::State::toCome: return psnr + "SSIM to come";
        case TitleScore::State::none: return psnr + "no SSIM";
        case TitleScore::State::known: break;
    }
    return psnr + "SSIM " + fourDecimals(scores.ssim.value);
}

// What the window shows, as the bracket at the end says it.
std::string showsText(const ComparedTitle& title) {
    const std::string compared = title.against ? referenceName(*title.against) : twoDecimals(title.fixedThreshold);
    switch (title.shows) {
        case ComparedShows::live: return "live";
        case ComparedShows::fixed: return "showing " + compared;
        case ComparedShows::difference: return "difference \u00d7" + std::to_string(differenceGain);
        case ComparedShows::split: return "split";
        case ComparedShows::blendMap:
            // The blend map is the thresholds' own: a reference has none.
            if (title.against)
                return "blend map against " + twoDecimals(title.fixedThreshold) + ": none for " + compared;
            return "blend map";
    }
    return {};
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

Against againstAfterKey(Against against, int key) {
    if (key != comparisonKey) return against;
    if (!against) return references.front();
    const auto next = std::find(references.begin(), references.end(), *against) + 1;
    if (next == references.end()) return std::nullopt;
    return *next;
}

std::string comparedWindowTitle(const ComparedTitle& title) {
    std::string text = std::string(comparedTitle) + " \u2014 " + twoDecimals(title.threshold);
    if (title.against) text += std::string(" against ") + referenceName(*title.against);
    text += ": " + countText(title) + ", " + scoresText(title.live, "round trip ", "scores to come", "no scores");
    if (title.against) {
        const std::string name = referenceName(*title.against);
        text += "; " + scoresText(title.reference, name + " ", name + " to come", name + ": no scores");
    }
    return text + " (" + showsText(title) + ")";
}
