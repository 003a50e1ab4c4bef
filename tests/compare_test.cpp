// Tests of what "Compared Threshold" shows: the view each key switches to and back, what r compares it against, and
// the title with its numbers.
#include "compare.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "windows.hpp"

namespace {

// Two rules are checked as a table of single steps: the key of the view now shown leads back to
// live, and the key of another view leads straight to that view without passing through live. Each
// row calls the function afresh, so no row depends on the one before it.
TEST(ComparedAfterKey, EachKeySwitchesToItsViewAndBack) {
    using S = ComparedShows;
    // The key is an int rather than a char because the rows also try values outside a char's
    // range, such as 0xff53, and the negative -1.
    struct Case {
        S from;
        int key;
        S to;
    };
    // Each capital letter is tried from the view of its own small letter, where a mix-up would
    // show: if 'S' counted as the split key, the split row would end at live instead of staying at
    // split.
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
    // The view is written as a number in the message, its position in the enumeration, so a
    // failing row can be found by its key and starting view.
    for (const Case& c : cases)
        EXPECT_EQ(comparedAfterKey(c.from, c.key), c.to) << "key " << c.key << " from " << static_cast<int>(c.from);
}

// r goes from the fixed enlargement through the references in turn and back; other keys keep it.
TEST(AgainstAfterKey, TheComparisonKeyCyclesThroughTheReferences) {
    // Left empty, it stands for the fixed enlargement, which is also where the cycle must come
    // round to after Lanczos.
    Against against;
    // Each entry is the state expected after one more press, six in all. The fifth press leads
    // back to empty and the sixth to nearest again, which shows that the cycle restarts rather
    // than stopping at its end.
    const Against cycle[] = {Reference::nearest, Reference::bilinear, Reference::bicubic,
                             Reference::lanczos, std::nullopt,        Reference::nearest};
    for (const Against& next : cycle) {
        // The other keys are tried before each press, so every state of the cycle, the empty one
        // included, is checked to survive them. The braces turn 'R' into an int because all
        // elements of such a list must have one type.
        for (const int other : {flipKey, differenceKey, splitKey, blendMapKey, int{'R'}, 0xff53, -1})
            EXPECT_EQ(againstAfterKey(against, other), against) << "key " << other;
        // The result is fed back in, so one wrong step also upsets the steps after it; the first
        // failure is the one to look at.
        against = againstAfterKey(against, comparisonKey);
        EXPECT_EQ(against, next);
    }
}

TitleScore known(double value) { return {TitleScore::State::known, value}; }
// The 0 is only a filler: a score in this state must appear in words, never as a number.
const TitleScore toCome{TitleScore::State::toCome, 0};
const TitleScore none{TitleScore::State::none, 0};

// Whole titles are compared, so any change to wording, punctuation or rounding must be made in
// these rows too. The parts come in a set order: threshold, reference if any, count, live scores,
// the reference's scores, and the view in brackets.
TEST(ComparedWindowTitle, GivesTheThresholdTheCountTheScoresAndTheView) {
    using S = ComparedShows;
    // Both values have more digits than the title shows: 31.7049 must become 31.70 and 0.86474
    // must become 0.8647.
    const TitleScores scored{known(31.7049), known(0.86474)}, unscored{toCome, toCome};
    // These scores also serve the rows for Lanczos, bilinear and nearest, so the name printed
    // beside them has to come from the chosen reference, not from the scores.
    const TitleScores bicubic{known(36.1249), known(0.94851)};
    // Rows are filled by position and may stop early, the members with defaults taking over. A row
    // that sets the last member must therefore spell out the live scores, the reference and its
    // scores as well.
    struct Case {
        float threshold;
        // Counts need 64 bits: the row with 4,000,000,000 of 8,000,000,000 pixels is beyond what a
        // 32-bit integer holds.
        std::int64_t differing, pixels;
        int largest;
        S shows;
        std::string title;
        TitleScores live = {toCome, toCome};
        Against against = std::nullopt;
        TitleScores reference = {toCome, toCome};
        Counted counted = Counted::known;
    };
    // The share is limited only when it is neither nothing nor everything: 1 of 27,361,200 is
    // about 0.000004 % and would round to 0.0 but must read 0.1, while 0 of 1000 stays 0.0 and
    // 1000 of 1000 stays 100.0. Two scores in the same unknown state merge into one phrase
    // ("scores to come", "no scores"); in different states each is told separately, as in "31.70
    // dB, SSIM to come".
    const Case cases[] = {
        {0.01f, 632, 1000, 73, S::difference,
         "Compared Threshold \u2014 0.01: 63.2 % of pixels differ, at most 73, scores to come (difference \u00d716)"},
        {0.51f, 0, 1000, 0, S::live,
         "Compared Threshold \u2014 0.51: 0.0 % of pixels differ, at most 0, scores to come (live)"},
        {1.00f, 1000, 1000, 255, S::fixed,
         "Compared Threshold \u2014 1.00: 100.0 % of pixels differ, at most 255, scores to come (showing 0.51)"},
        // Rounded to the nearest tenth: 1/3 and 2/3.
        {0.37f, 1, 3, 9, S::live,
         "Compared Threshold \u2014 0.37: 33.3 % of pixels differ, at most 9, scores to come (live)"},
        {0.99f, 2, 3, 9, S::live,
         "Compared Threshold \u2014 0.99: 66.7 % of pixels differ, at most 9, scores to come (live)"},
        // One pixel in 27 million is not "0.0 %", one alike pixel not "100.0 %".
        {0.02f, 1, 27'361'200, 1, S::live,
         "Compared Threshold \u2014 0.02: 0.1 % of pixels differ, at most 1, scores to come (live)"},
        {0.02f, 27'361'199, 27'361'200, 40, S::live,
         "Compared Threshold \u2014 0.02: 99.9 % of pixels differ, at most 40, scores to come (live)"},
        // Large counts do not overflow.
        {0.10f, 4'000'000'000, 8'000'000'000, 12, S::live,
         "Compared Threshold \u2014 0.10: 50.0 % of pixels differ, at most 12, scores to come (live)"},
        // The live round trip's scores as they come: the PSNR first, then the SSIM with four decimals; or none.
        {0.01f, 687, 1000, 73, S::live,
         "Compared Threshold \u2014 0.01: 68.7 % of pixels differ, at most 73, round trip 31.70 dB, SSIM 0.8647 (live)",
         scored},
        {0.01f,
         687,
         1000,
         73,
         S::live,
         "Compared Threshold \u2014 0.01: 68.7 % of pixels differ, at most 73, round trip 31.70 dB, SSIM to come "
         "(live)",
         {known(31.7049), toCome}},
        {0.01f,
         687,
         1000,
         73,
         S::live,
         "Compared Threshold \u2014 0.01: 68.7 % of pixels differ, at most 73, round trip 31.70 dB, no SSIM (live)",
         {known(31.7049), none}},
        {0.01f,
         687,
         1000,
         73,
         S::live,
         "Compared Threshold \u2014 0.01: 68.7 % of pixels differ, at most 73, no scores (live)",
         {none, none}},
        {0.51f,
         0,
         1000,
         0,
         S::split,
         "Compared Threshold \u2014 0.51: 0.0 % of pixels differ, at most 0, round trip inf dB, SSIM 1.0000 (split)",
         {known(std::numeric_limits<double>::infinity()), known(1.0)}},
        {0.30f, 10, 1000, 2, S::blendMap,
         "Compared Threshold \u2014 0.30: 1.0 % of pixels differ, at most 2, round trip 31.70 dB, SSIM 0.8647 (blend "
         "map)",
         scored},
        // Against a reference: its name after the threshold, its own round trip after the live one's.
        {0.01f, 852, 1000, 90, S::split,
         "Compared Threshold \u2014 0.01 against bicubic: 85.2 % of pixels differ, at most 90, round trip 31.70 dB, "
         "SSIM 0.8647; bicubic 36.12 dB, SSIM 0.9485 (split)",
         scored, Reference::bicubic, bicubic},
        {0.01f, 852, 1000, 90, S::fixed,
         "Compared Threshold \u2014 0.01 against Lanczos: 85.2 % of pixels differ, at most 90, round trip 31.70 dB, "
         "SSIM 0.8647; Lanczos 36.12 dB, SSIM 0.9485 (showing Lanczos)",
         scored, Reference::lanczos, bicubic},
        {0.50f, 3, 1000, 1, S::difference,
         "Compared Threshold \u2014 0.50 against nearest: 0.3 % of pixels differ, at most 1, scores to come; nearest "
         "to come (difference \u00d716)",
         unscored, Reference::nearest},
        {0.50f,
         3,
         1000,
         1,
         S::live,
         "Compared Threshold \u2014 0.50 against bilinear: 0.3 % of pixels differ, at most 1, round trip 31.70 dB, "
         "SSIM to come; bilinear 36.12 dB, SSIM 0.9485 (live)",
         {known(31.7049), toCome},
         Reference::bilinear,
         bicubic},
        {0.50f,
         3,
         1000,
         1,
         S::live,
         "Compared Threshold \u2014 0.50 against bilinear: 0.3 % of pixels differ, at most 1, no scores; bilinear: no "
         "scores (live)",
         {none, none},
         Reference::bilinear,
         {none, none}},
        // The reference's image still to come, or no room for it: the count says so.
        {0.20f, 0, 1000, 0, S::fixed,
         "Compared Threshold \u2014 0.20 against bicubic: bicubic image to come, round trip 31.70 dB, SSIM 0.8647; "
         "bicubic 36.12 dB, SSIM 0.9485 (showing bicubic)",
         scored, Reference::bicubic, bicubic, Counted::toCome},
        {0.20f, 0, 1000, 0, S::split,
         "Compared Threshold \u2014 0.20 against Lanczos: no room for the Lanczos image, scores to come; Lanczos to "
         "come (split)",
         unscored, Reference::lanczos, unscored, Counted::noRoom},
        // The blend map is the thresholds' own: against a reference it is still the one against 0.51.
        {0.30f, 10, 1000, 2, S::blendMap,
         "Compared Threshold \u2014 0.30 against nearest: 1.0 % of pixels differ, at most 2, round trip 31.70 dB, "
         "SSIM 0.8647; nearest 36.12 dB, SSIM 0.9485 (blend map against 0.51: none for nearest)",
         scored, Reference::nearest, bicubic},
    };
    for (const Case& c : cases) {
        ComparedTitle title;
        title.threshold = c.threshold;
        // The titles' "showing 0.51" and "blend map against 0.51" come from this value, while the
        // row's own threshold leads the title.
        title.fixedThreshold = 0.51f;
        title.against = c.against;
        // Where the count is not known, the title must replace it with words; the zeros those rows
        // pass as the difference must not turn up as "0.0 % of pixels differ".
        title.counted = c.counted;
        title.difference = Difference{c.differing, c.largest};
        title.pixels = c.pixels;
        title.live = c.live;
        // This is set even in rows without a reference, whose expected titles then say nothing of
        // a second round trip, although its scores are marked as still to come.
        title.reference = c.reference;
        title.shows = c.shows;
        const std::string text = comparedWindowTitle(title);
        // The row's full title identifies the failing case, since the comparison prints both
        // texts.
        EXPECT_EQ(text, c.title);
        // Whatever finds the window by its name still does.
        EXPECT_EQ(text.rfind(std::string(comparedTitle) + " ", 0), 0u) << text;
    }
}

}  // namespace
