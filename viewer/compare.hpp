// What "Compared Threshold" shows (the live enlargement, the fixed one in its place, their difference, the two split
// at the pointer, or the blend map), the keys that switch it, and its title with how the live enlargement differs
// from the fixed one and how it scores.
#pragma once

#include <cstdint>
#include <string>

#include "difference.hpp"
#include "keys.hpp"

// What "Compared Threshold" shows in the region of the views.
enum class ComparedShows { live, fixed, difference, split, blendMap };

// What it shows after a key: each of the keys that switch it (keys.hpp) switches to its view, or back to the live one
// when that view shows already; any other key changes nothing.
ComparedShows comparedAfterKey(ComparedShows shows, int key);

// The title of "Compared Threshold": its name, a space and then the live threshold, the share of the
// enlargement's `pixels` pixels in which any channel differs from the fixed view, the largest difference of one
// channel, the live threshold's round-trip score where `roundTrip` gives it (scoreText), and what it shows, e.g.
// "Compared Threshold — 0.01: 63.2 % of pixels differ, at most 73, round trip 31.70 dB (difference ×16)". The share
// is rounded to a tenth of a percent, but never to 0.0 while some pixel differs nor to 100.0 while some is alike.
std::string comparedWindowTitle(float threshold, float fixedThreshold, const Difference& difference,
                                std::int64_t pixels, ComparedShows shows, const std::string& roundTrip = {});
