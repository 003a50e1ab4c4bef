// What "Compared Threshold" shows (the live enlargement, the fixed one or a reference's image in its place, their
// difference, the two split at the pointer, or the blend map), what the live one is compared against, the keys that
// switch them, and its title with how the live enlargement differs from what it is compared against and how both
// score.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "difference.hpp"
#include "keys.hpp"
#include "score.hpp"

// What "Compared Threshold" shows in the region of the views.
enum class ComparedShows { live, fixed, difference, split, blendMap };

// What it shows after a key: each of the keys that switch it (keys.hpp) switches to its view, or back to the live one
// when that view shows already; any other key changes nothing.
ComparedShows comparedAfterKey(ComparedShows shows, int key);

// What the live enlargement is compared against: the fixed enlargement (none), or a reference scaler's image.
using Against = std::optional<Reference>;

// What it is compared against after a key: comparisonKey goes from the fixed enlargement through the references in
// turn (nearest, bilinear, bicubic, Lanczos) and back; any other key changes nothing.
Against againstAfterKey(Against against, int key);

// What the title knows of one score: its value once known, or whether it is still to come or never will be.
struct TitleScore {
    enum class State { toCome, known, none };
    State state = State::toCome;
    double value = 0;
};

// The two scores of a scaler's round trip as the title knows them.
struct TitleScores {
    TitleScore psnr, ssim;
};

// How the live enlargement's difference from what it is compared against is known: counted, still to come (the
// reference's image is being made), or not to be had (no room for that image).
enum class Counted { known, toCome, noRoom };

// What the title of "Compared Threshold" says.
struct ComparedTitle {
    float threshold = 0;       // the live threshold
    float fixedThreshold = 0;  // the fixed enlargement's
    Against against;
    Counted counted = Counted::known;
    Difference difference;  // once known: over the whole enlargement of `pixels` pixels
    std::int64_t pixels = 0;
    TitleScores live;       // of the live threshold's round trip
    TitleScores reference;  // of the reference's round trip, where it is compared against one
    ComparedShows shows = ComparedShows::live;
};

// The title of "Compared Threshold": its name, a space, the live threshold and " against NAME" where it is compared
// against a reference; then the share of the pixels in which any channel differs with the largest difference of one
// channel, the live round trip's scores, the reference's round trip's scores, and what it shows, e.g.
// "Compared Threshold — 0.01 against bicubic: 85.2 % of pixels differ, at most 90, round trip 31.70 dB, SSIM 0.8647;
// bicubic 36.12 dB, SSIM 0.9485 (split)". The share is rounded to a tenth of a percent, but never to 0.0 while some
// pixel differs nor to 100.0 while some is alike; the PSNR is written as scoreText writes it, the SSIM with four
// decimals. What is not known says so in its place: "bicubic image to come" or "no room for the bicubic image" for
// the count, "scores to come" or "no scores" for both scores of the live round trip, "SSIM to come" or "no SSIM"
// for its SSIM alone, "bicubic to come" or "bicubic: no scores" for the reference's.
std::string comparedWindowTitle(const ComparedTitle& title);
