// Tests of what "Compared Threshold" shows: the view each key switches to and back, and the title with its numbers.
#include "compare.hpp"

#include <gtest/gtest.h>

#include <string>

#include "windows.hpp"

namespace {

TEST(ComparedAfterKey, EachKeySwitchesToItsViewAndBack) {
    using S = ComparedShows;
    struct Case {
        S from;
        int key;
        S to;
    };
    const Case cases[] = {
        {S::live, flipKey, S::fixed},
        {S::fixed, flipKey, S::live},
        {S::live, differenceKey, S::difference},
        {S::difference, differenceKey, S::live},
        {S::live, splitKey, S::split},
        {S::split, splitKey, S::live},
        {S::live, blendMapKey, S::blendMap},
        {S::blendMap, blendMapKey, S::live},
        // Another key goes straight to its own view.
        {S::fixed, differenceKey, S::difference},
        {S::difference, flipKey, S::fixed},
        {S::split, flipKey, S::fixed},
        {S::difference, splitKey, S::split},
        {S::split, blendMapKey, S::blendMap},
        {S::blendMap, differenceKey, S::difference},
        {S::split, 'S', S::split},
        // Other keys, and the shifted letters, change nothing.
        {S::fixed, 'F', S::fixed},
        {S::difference, 'D', S::difference},
        {S::fixed, 0xff53, S::fixed},
        {S::difference, -1, S::difference},
        {S::live, '+', S::live},
    };
    for (const Case& c : cases)
        EXPECT_EQ(comparedAfterKey(c.from, c.key), c.to) << "key " << c.key << " from " << static_cast<int>(c.from);
}

TEST(ComparedWindowTitle, GivesTheThresholdTheShareTheLargestAndTheView) {
    struct Case {
        float threshold;
        std::int64_t differing, pixels;
        int largest;
        ComparedShows shows;
        std::string title;
        std::string roundTrip = {};
    };
    const Case cases[] = {
        {0.01f, 632, 1000, 73, ComparedShows::difference,
         "Compared Threshold \u2014 0.01: 63.2 % of pixels differ, at most 73 (difference \u00d716)"},
        {0.51f, 0, 1000, 0, ComparedShows::live,
         "Compared Threshold \u2014 0.51: 0.0 % of pixels differ, at most 0 (live)"},
        {1.00f, 1000, 1000, 255, ComparedShows::fixed,
         "Compared Threshold \u2014 1.00: 100.0 % of pixels differ, at most 255 (showing 0.51)"},
        // Rounded to the nearest tenth: 1/3 and 2/3.
        {0.37f, 1, 3, 9, ComparedShows::live,
         "Compared Threshold \u2014 0.37: 33.3 % of pixels differ, at most 9 (live)"},
        {0.99f, 2, 3, 9, ComparedShows::live,
         "Compared Threshold \u2014 0.99: 66.7 % of pixels differ, at most 9 (live)"},
        // One pixel in 27 million is not "0.0 %", one alike pixel not "100.0 %".
        {0.02f, 1, 27'361'200, 1, ComparedShows::live,
         "Compared Threshold \u2014 0.02: 0.1 % of pixels differ, at most 1 (live)"},
        {0.02f, 27'361'199, 27'361'200, 40, ComparedShows::live,
         "Compared Threshold \u2014 0.02: 99.9 % of pixels differ, at most 40 (live)"},
        // The round trip's score where it is known, and the views the keys s and b show.
        {0.01f, 687, 1000, 73, ComparedShows::live,
         "Compared Threshold \u2014 0.01: 68.7 % of pixels differ, at most 73, round trip 31.70 dB (live)", "31.70"},
        {0.51f, 0, 1000, 0, ComparedShows::split,
         "Compared Threshold \u2014 0.51: 0.0 % of pixels differ, at most 0, round trip inf dB (split)", "inf"},
        {0.30f, 10, 1000, 2, ComparedShows::blendMap,
         "Compared Threshold \u2014 0.30: 1.0 % of pixels differ, at most 2 (blend map)"},
        // Large counts do not overflow.
        {0.10f, 4'000'000'000, 8'000'000'000, 12, ComparedShows::live,
         "Compared Threshold \u2014 0.10: 50.0 % of pixels differ, at most 12 (live)"},
    };
    for (const Case& c : cases) {
        const std::string title =
            comparedWindowTitle(c.threshold, 0.51f, Difference{c.differing, c.largest}, c.pixels, c.shows, c.roundTrip);
        EXPECT_EQ(title, c.title);
        // Whatever finds the window by its name still does.
        EXPECT_EQ(title.rfind(std::string(comparedTitle) + " ", 0), 0u) << title;
    }
}

}  // namespace
