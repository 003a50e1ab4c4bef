// The window layout against its rules, checked here by an independent reading of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iostream>
#include <limits>
#include <ostream>
#include <string>

#include "enlarge.hpp"
#include "layout.hpp"

namespace {

using Area = std::int64_t;
using Places = std::array<cv::Point, windowCount>;

Area area(const cv::Rect& r) { return r.empty() ? 0 : Area{r.width} * r.height; }

// The frames and images of an arrangement, frames as large as the room left for them.
struct Arrangement {
    std::array<cv::Rect, windowCount> frames;
    std::array<cv::Rect, windowCount> images;
    cv::Rect slider;  // every place the slider row can be, whatever the frame's real size
};

Arrangement arrange(cv::Size source, const Places& at) {
    const cv::Size target = targetSize(source);
    const std::array<cv::Size, windowCount> clients = windowSizes(source, target);
    Arrangement a;
    for (int w = 0; w < windowCount; ++w) {
        a.frames[w] = cv::Rect(at[w], clients[w] + cv::Size(2 * frameSide, frameTop + frameBottom));
        const int imageHeight = clients[w].height - (w == originalIndex ? sliderRowHeight : 0);
        a.images[w] = cv::Rect(at[w] + cv::Point(frameSide, frameTop), cv::Size(clients[w].width, imageHeight));
    }
    const int sliderTop = at[originalIndex].y + clients[originalIndex].height - sliderRowHeight;
    a.slider =
        cv::Rect(a.frames[originalIndex].x, sliderTop, a.frames[originalIndex].width, frameTop + sliderRowHeight);
    return a;
}

// How much of window w's image is on screen and not under the windows created after it, counted by inclusion and
// exclusion.
Area visibleArea(cv::Size screen, const Arrangement& a, int w) {
    const cv::Rect shown = a.images[w] & cv::Rect(cv::Point(0, 0), screen);
    Area covered = 0;
    if (w + 1 < windowCount) covered += area(shown & a.frames[w + 1]);
    if (w + 2 < windowCount) covered += area(shown & a.frames[w + 2]) - area(shown & a.frames[w + 1] & a.frames[w + 2]);
    return area(shown) - covered;
}

// Each broken rule, by name; empty when the arrangement keeps them all.
std::string brokenRules(cv::Size screen, const Arrangement& a) {
    std::string broken;
    const cv::Rect whole(cv::Point(0, 0), screen);
    for (int w = 0; w < windowCount; ++w) {
        const cv::Rect& f = a.frames[w];
        if (!whole.contains(f.tl()) || 2 * (screen.width - f.x) < f.width || f.y + frameTop > screen.height)
            broken += " title" + std::to_string(w);
        const Area visible = visibleArea(screen, a, w);
        if (visible == 0 || 10 * visible < std::min(area(a.images[w]), area(whole)))
            broken += " share" + std::to_string(w);
    }
    for (const int w : {fixedIndex, comparedIndex}) {
        if (area(a.frames[w] & a.slider) > 0) broken += " slider" + std::to_string(w);
    }
    return broken;
}

// How much of the screen both enlargements take.
Area enlargementOverlap(cv::Size screen, const Arrangement& a) {
    return area(a.frames[fixedIndex] & a.frames[comparedIndex] & cv::Rect(cv::Point(0, 0), screen));
}

// Whether the three sit side by side: top-aligned, left to right, apart, wholly on screen.
bool sideBySide(cv::Size screen, const Arrangement& a) {
    const cv::Rect whole(cv::Point(0, 0), screen);
    for (int w = 0; w < windowCount; ++w) {
        if ((a.frames[w] & whole) != a.frames[w] || a.frames[w].y != 0) return false;
        if (w > 0 && a.frames[w].x < a.frames[w - 1].x + a.frames[w - 1].width) return false;
    }
    return true;
}

struct Case {
    std::string name;
    cv::Size screen;
    cv::Size source;
    bool fits;        // whether the three fit side by side
    bool keepsRules;  // whether some arrangement keeps every rule
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case cases[] = {
    {"SampleOn1920x1080", {1920, 1080}, {451, 300}, true, true},
    {"SampleOn1366x768", {1366, 768}, {451, 300}, false, true},
    {"SmallOn1366x768", {1366, 768}, {300, 200}, true, true},
    {"VgaOn1366x768", {1366, 768}, {640, 480}, false, true},
    {"LargeOn1920x1080", {1920, 1080}, {1000, 667}, false, true},
    {"TallOn1366x768", {1366, 768}, {200, 700}, false, true},
    {"TinyOn1366x768", {1366, 768}, {1, 1}, true, true},
    {"WideOn1920x1080", {1920, 1080}, {1500, 100}, false, true},
    // Enlargements taller than the screen and wider than half of it: no place clears the slider.
    {"LargeOn1366x768", {1366, 768}, {1000, 667}, false, false},
};

class LayoutTest : public testing::TestWithParam<Case> {};

TEST_P(LayoutTest, KeepsTheRules) {
    const Case& c = GetParam();
    const Places places = layOutWindows(c.screen, c.source, targetSize(c.source));
    const Arrangement a = arrange(c.source, places);
    EXPECT_EQ(sideBySide(c.screen, a), c.fits);
    if (c.keepsRules) {
        EXPECT_EQ(brokenRules(c.screen, a), "");
    }
    EXPECT_EQ(places[originalIndex], cv::Point(0, 0));
}

// How many rules an arrangement breaks.
int brokenCount(cv::Size screen, const Arrangement& a) {
    const std::string broken = brokenRules(screen, a);
    return static_cast<int>(std::count(broken.begin(), broken.end(), ' '));
}

// How an arrangement does: rules broken, whether the enlargements overlap on screen, how much of the images
// does not show, how much the enlargements overlap.
using Score = std::tuple<int, bool, Area, Area>;

Score score(cv::Size screen, const Arrangement& a) {
    const std::string broken = brokenRules(screen, a);
    const Area overlap = enlargementOverlap(screen, a);
    const cv::Rect whole(cv::Point(0, 0), screen);
    Area hidden = 0;
    for (int w = 0; w < windowCount; ++w) {
        hidden += area(a.images[w]) - visibleArea(screen, a, w);
    }
    return {static_cast<int>(std::count(broken.begin(), broken.end(), ' ')), overlap > 0, hidden, overlap};
}

// No arrangement on a coarse grid does clearly better: breaks fewer rules, avoids an overlap the layout has, or
// hides at least a hundredth of the screen less.
TEST_P(LayoutTest, IsNoWorseThanAnyArrangementOnAGrid) {
    const Case& c = GetParam();
    const Arrangement chosen = arrange(c.source, layOutWindows(c.screen, c.source, targetSize(c.source)));
    const Score mine = score(c.screen, chosen);
    const Area tolerance = Area{c.screen.width} * c.screen.height / 100;
    const int step = 32;
    for (int fy = 0; fy < c.screen.height; fy += step) {
        for (int fx = 0; fx < c.screen.width; fx += step) {
            for (int cy = 0; cy < c.screen.height; cy += step) {
                for (int cx = 0; cx < c.screen.width; cx += step) {
                    const Arrangement a = arrange(c.source, {cv::Point(0, 0), cv::Point(fx, fy), cv::Point(cx, cy)});
                    const int broken = brokenCount(c.screen, a);
                    if (broken > std::get<0>(mine)) continue;
                    const Score other = score(c.screen, a);
                    const bool better =
                        std::get<0>(other) < std::get<0>(mine) || std::get<1>(other) < std::get<1>(mine) ||
                        (std::get<1>(other) == std::get<1>(mine) && std::get<2>(other) + tolerance < std::get<2>(mine));
                    ASSERT_FALSE(better) << "\"Threshold 50%\" at (" << fx << ", " << fy
                                         << ") and \"Compared Threshold\" at (" << cx << ", " << cy << ") break "
                                         << std::get<0>(other) << " rules, hide " << std::get<2>(other)
                                         << " and overlap by " << std::get<3>(other) << "; the layout breaks "
                                         << std::get<0>(mine) << ", hides " << std::get<2>(mine) << " and overlaps by "
                                         << std::get<3>(mine);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, LayoutTest, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(WindowSizes, AreTheImagesWithTheSliderRowAndTheSmallestArea) {
    struct SizeCase {
        cv::Size source, target, original, enlargement;
    };
    const SizeCase sizes[] = {
        {{451, 300}, {680, 453}, {451, 325}, {680, 453}},
        {{1, 1}, {4, 1}, {235, 94}, {69, 69}},
        {{120, 80}, {180, 120}, {235, 105}, {180, 120}},
    };
    for (const SizeCase& s : sizes) {
        const std::array<cv::Size, windowCount> clients = windowSizes(s.source, s.target);
        EXPECT_EQ(clients[originalIndex], s.original) << s.source;
        EXPECT_EQ(clients[fixedIndex], s.enlargement) << s.source;
        EXPECT_EQ(clients[comparedIndex], s.enlargement) << s.source;
    }
}

}  // namespace
