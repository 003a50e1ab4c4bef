// Tests of the views' region and magnification under the wheel, drags, clicks on "Original" and resizing.
#include "view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "enlarge.hpp"

namespace {

// The target pixel shown at pixel `at` of the picture.
cv::Point targetPixelAt(const View& view, cv::Point at) {
    return {(view.offset.x + at.x) / view.zoom, (view.offset.y + at.y) / view.zoom};
}

// Every fact that must hold of any view reached by any navigation.
testing::AssertionResult sound(const View& view) {
    const cv::Size picture = pictureSize(view);
    const cv::Rect region = shownRegion(view);
    const cv::Rect enlargement(cv::Point(0, 0), view.target);
    const std::string where = " (zoom " + std::to_string(view.zoom) + ", offset " + std::to_string(view.offset.x) +
                              "," + std::to_string(view.offset.y) + ")";
    if (std::find(zoomFactors.begin(), zoomFactors.end(), view.zoom) == zoomFactors.end() ||
        view.zoom > largestZoom(view.scale))
        return testing::AssertionFailure() << "zoom not one of the factors up to the largest" << where;
    if (picture.width < 1 || picture.height < 1 || picture.width > view.window.width ||
        picture.height > view.window.height)
        return testing::AssertionFailure() << "picture " << picture << " for window " << view.window << where;
    if (view.offset.x < 0 || view.offset.y < 0 ||
        std::int64_t{view.offset.x} + picture.width > std::int64_t{view.target.width} * view.zoom ||
        std::int64_t{view.offset.y} + picture.height > std::int64_t{view.target.height} * view.zoom)
        return testing::AssertionFailure() << "picture leaves the magnified enlargement" << where;
    if (region.empty() || (region & enlargement) != region)
        return testing::AssertionFailure() << "region " << region << " not inside " << view.target << where;
    // The region is exactly the target pixels under the picture's first and last pixels.
    const cv::Point first = targetPixelAt(view, {0, 0});
    const cv::Point last = targetPixelAt(view, {picture.width - 1, picture.height - 1});
    if (region != cv::Rect(first, last + cv::Point(1, 1)))
        return testing::AssertionFailure() << "region " << region << " is not what the picture shows" << where;
    return testing::AssertionSuccess();
}

const cv::Size largeTarget = targetSize({4000, 3000});  // 6040 x 4530
const cv::Size window{1900, 1000};

TEST(StartView, ShowsTheWholeEnlargementWhereItFitsElseTheTopLeftPartAt1To1) {
    const cv::Size sample = targetSize({451, 300});
    const View small = startView(sample, sample);
    EXPECT_EQ(small.zoom, 1);
    EXPECT_EQ(shownRegion(small), cv::Rect(cv::Point(0, 0), sample));
    EXPECT_EQ(pictureSize(small), sample);

    const View large = startView(largeTarget, window);
    EXPECT_EQ(large.zoom, 1);
    EXPECT_EQ(shownRegion(large), cv::Rect(cv::Point(0, 0), window));
    EXPECT_EQ(pictureSize(large), window);

    // A window larger than the enlargement (the backend's smallest image area around a tiny photo's).
    const View tiny = startView(targetSize({1, 1}), {69, 69});
    EXPECT_EQ(pictureSize(tiny), targetSize({1, 1}));
    EXPECT_TRUE(sound(tiny));
}

// On a desktop of whole scale s a view starts magnified s times and goes up to 32 s times.
TEST(Zoom, StepsThroughTheFactorsFromTheScaleAndStopsAtBothEnds) {
    struct Case {
        int scale, start, largest;
    };
    const Case cases[] = {{1, 1, 32}, {2, 2, 64}, {3, 3, 96}, {8, 8, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE("scale " + std::to_string(c.scale));
        View view = startView(largeTarget, window, c.scale);
        EXPECT_EQ(view.zoom, c.start);
        EXPECT_EQ(view.offset, cv::Point(0, 0));
        EXPECT_EQ(largestZoom(c.scale), c.largest);
        auto step = std::find(zoomFactors.begin(), zoomFactors.end(), c.start);
        while (*step != c.largest) {
            view = zoomAboutCentre(view, +1);
            EXPECT_EQ(view.zoom, *++step);
        }
        const View most = view;
        const View past = zoomAbout(most, +1, {100, 100});
        EXPECT_EQ(past, most) << "a wheel step past the largest factor moved the view";
        EXPECT_EQ(zoomAboutCentre(most, +1), most);
        while (view.zoom > 1) {
            view = zoomAbout(view, -1, {700, 300});
            EXPECT_EQ(view.zoom, *--step);
        }
        const View least = zoomAbout(view, -1, {700, 300});
        EXPECT_EQ(least, view) << "a wheel step below 1:1 moved the view";
        EXPECT_TRUE(sound(view));
    }
}

// The wheel: the target pixel under the pointer stays under it, in both directions, wherever the edges allow.
TEST(Zoom, KeepsTheTargetPixelUnderThePointer) {
    struct Case {
        int zoom;
        cv::Point offset;
        cv::Point at;
        int steps;
    };
    const Case cases[] = {{1, {2000, 1500}, {0, 0}, +1},        {1, {2000, 1500}, {1899, 999}, +1},
                          {1, {2000, 1500}, {950, 500}, +1},    {2, {4001, 3003}, {333, 777}, +1},
                          {3, {9000, 7001}, {17, 5}, +1},       {8, {20000, 15000}, {1234, 567}, -1},
                          {4, {9001, 8000}, {951, 499}, -1},    {2, {5000, 4000}, {1, 998}, -1},
                          {24, {70000, 50000}, {600, 600}, +1}, {32, {90001, 60003}, {5, 995}, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("zoom " + std::to_string(c.zoom) + " at " + std::to_string(c.at.x) + "," + std::to_string(c.at.y));
        const View before = clampView(View{largeTarget, window, c.zoom, c.offset});
        ASSERT_EQ(before.offset, c.offset) << "the case itself lies outside the enlargement";
        const View after = zoomAbout(before, c.steps, c.at);
        EXPECT_NE(after.zoom, before.zoom);
        EXPECT_EQ(targetPixelAt(after, c.at), targetPixelAt(before, c.at));
        EXPECT_TRUE(sound(after));
    }
}

TEST(Zoom, AboutTheCentreKeepsTheCentreAndZeroGoesBackTo1To1) {
    const cv::Point centre(window.width / 2, window.height / 2);
    const View start = clampView(View{largeTarget, window, 1, {2100, 1700}});
    View view = start;
    for (int k = 0; k < 5; ++k) {
        const View next = zoomAboutCentre(view, +1);
        EXPECT_EQ(targetPixelAt(next, centre), targetPixelAt(view, centre));
        view = next;
    }
    const View reset = resetZoom(view);
    EXPECT_EQ(reset.zoom, 1);
    EXPECT_EQ(targetPixelAt(reset, centre), targetPixelAt(view, centre));
    EXPECT_EQ(reset.offset, start.offset);
}

// Near an edge the enlargement's edge wins over the pointer: nothing beyond it shows.
TEST(Zoom, OutAtACornerStaysInsideTheEnlargement) {
    const View corner = clampView(View{largeTarget, window, 8, {48320 - 1900, 36240 - 1000}});
    const View out = zoomAbout(corner, -1, {0, 0});
    EXPECT_EQ(out.zoom, 6);
    EXPECT_EQ(out.offset, cv::Point(6 * 6040 - 1900, 6 * 4530 - 1000));
    EXPECT_TRUE(sound(out));
}

TEST(Pan, FollowsThePointerAndStopsAtTheEdge) {
    const View start = clampView(View{largeTarget, window, 3, {6000, 5000}});
    struct Case {
        cv::Point moved;
        cv::Point offset;
    };
    const Case cases[] = {
        {{10, -7}, {5990, 5007}},                                // follows the pointer pixel for pixel
        {{-1, 1}, {6001, 4999}},                                 //
        {{7000, 6000}, {0, 0}},                                  // stops at the top-left edge
        {{-50000, -50000}, {3 * 6040 - 1900, 3 * 4530 - 1000}},  // and at the bottom-right one
        {{6010, -20000}, {0, 3 * 4530 - 1000}},                  //
    };
    for (const Case& c : cases) {
        const View panned = panBy(start, c.moved);
        EXPECT_EQ(panned.offset, c.offset) << "moved by " << c.moved;
        EXPECT_EQ(panned.zoom, start.zoom);
        EXPECT_TRUE(sound(panned));
    }
    // The whole enlargement in view: nothing to pan.
    const cv::Size sample = targetSize({451, 300});
    EXPECT_EQ(panBy(startView(sample, sample), {40, 40}).offset, cv::Point(0, 0));
}

// A click on "Original", which shows the photograph scaled down, centres the region on the spot clicked.
TEST(CentreOn, TheSpotClickedInTheScaledDownPhotograph) {
    const cv::Size shown(600, 450);  // 4000 x 3000 scaled down
    const cv::Point centre(window.width / 2, window.height / 2);
    struct Case {
        cv::Point clicked;
        int zoom;
        cv::Point expectedCentrePixel;  // the target pixel at the picture's centre; clamped near the edges
    };
    const Case cases[] = {
        {{300, 225}, 1, {3025, 2270}},              // the middle
        {{100, 100}, 1, {1011, 1011}},              // 100.5 / 600 of the way across
        {{100, 100}, 4, {1011, 1011}},              // the same at 4x
        {{0, 0}, 1, {950, 500}},                    // the corner: the region against it
        {{599, 449}, 1, {6040 - 950, 4530 - 500}},  //
        {{599, 0}, 16, {6040 - 60, 31}},            // at 16x against the top-right corner
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("clicked " + std::to_string(c.clicked.x) + "," + std::to_string(c.clicked.y) + " at zoom " +
                     std::to_string(c.zoom));
        const View before = clampView(View{largeTarget, window, c.zoom, {0, 0}});
        const View after = centreOn(before, targetSpot(c.clicked, shown, largeTarget));
        EXPECT_EQ(after.zoom, c.zoom);
        const cv::Point got = targetPixelAt(after, centre);
        EXPECT_LE(std::abs(got.x - c.expectedCentrePixel.x), 1) << got;
        EXPECT_LE(std::abs(got.y - c.expectedCentrePixel.y), 1) << got;
        EXPECT_TRUE(sound(after));
    }
}

// A window of another size shows the same spot in its middle, at the same magnification; going back to the first
// size undoes it.
TEST(Resized, KeepsTheCentreAndGoingBackUndoesIt) {
    struct Case {
        int zoom;
        cv::Point offset;
        cv::Size other;
    };
    const Case cases[] = {
        {1, {2000, 1500}, {1000, 600}},   {1, {2000, 1500}, {999, 601}}, {3, {7001, 5003}, {1899, 999}},
        {16, {40000, 30000}, {640, 480}}, {2, {3, 1}, {501, 333}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("zoom " + std::to_string(c.zoom) + " window " + std::to_string(c.other.width));
        const View large = clampView(View{largeTarget, window, c.zoom, c.offset});
        const View small = resized(large, c.other);
        EXPECT_EQ(small.zoom, large.zoom);
        EXPECT_EQ(small.window, c.other);
        EXPECT_TRUE(sound(small));
        // The middles of the two pictures lie within half a device pixel of each other.
        const cv::Point2d middleLarge = cv::Point2d(large.offset) + cv::Point2d(window.width, window.height) / 2;
        const cv::Point2d middleSmall = cv::Point2d(small.offset) + cv::Point2d(c.other.width, c.other.height) / 2;
        EXPECT_LE(std::abs(middleLarge.x - middleSmall.x), 0.5);
        EXPECT_LE(std::abs(middleLarge.y - middleSmall.y), 0.5);
        EXPECT_EQ(resized(small, window), large);
    }
    // Against an edge the smaller window keeps the same spot; the larger one stops at the edge.
    const View corner = clampView(View{largeTarget, {600, 400}, 1, {0, 0}});
    EXPECT_EQ(resized(corner, window).offset, cv::Point(0, 0));
}

// A window larger than its picture shows it in the middle; the wheel there keeps the target pixel under the pointer
// once the picture fills the window.
TEST(Zoom, InAWindowLargerThanThePictureKeepsThePixelUnderThePointer) {
    const cv::Size sample = targetSize({451, 300});  // 680 x 453
    const cv::Size large(1500, 1000);
    EXPECT_EQ(pictureOrigin(large, sample), cv::Point(410, 273));
    EXPECT_EQ(pictureOrigin(sample, sample), cv::Point(0, 0));
    EXPECT_EQ(pictureOrigin({100, 100}, sample), cv::Point(0, 0));
    // At 2 times the picture (1360 x 906) is still in the middle; at 3 it is larger than the window.
    const View start = startView(sample, large, 2);
    ASSERT_EQ(pictureOrigin(large, pictureSize(start)), cv::Point(70, 47));
    for (const cv::Point at : {cv::Point(700, 500), cv::Point(400, 300), cv::Point(1100, 700)}) {
        const View zoomed = zoomAbout(start, +1, at);
        ASSERT_EQ(zoomed.zoom, 3);
        ASSERT_EQ(pictureOrigin(large, pictureSize(zoomed)), cv::Point(0, 0));
        EXPECT_EQ(targetPixelAt(zoomed, at), targetPixelAt(start, at - cv::Point(70, 47))) << at;
        EXPECT_TRUE(sound(zoomed));
    }
}

// Any sequence of wheel steps, keys, drags and clicks keeps every view sound, for photographs of every shape.
TEST(Navigation, NoSequenceLeavesTheEnlargement) {
    struct Case {
        cv::Size source;
        cv::Size window;
    };
    const Case cases[] = {
        {{1, 1}, {69, 69}},       {{1, 10000}, {69, 1000}}, {{10000, 1}, {1900, 69}},
        {{451, 300}, {684, 453}}, {{4000, 3000}, window},   {{1280, 720}, {1100, 900}},
    };
    std::mt19937 random(20240611);
    for (const Case& c : cases) {
        SCOPED_TRACE("source " + std::to_string(c.source.width) + "x" + std::to_string(c.source.height));
        const cv::Size target = targetSize(c.source);
        const cv::Size fitted(std::min(c.window.width, target.width), std::min(c.window.height, target.height));
        View view = startView(target, fitted, 1 + static_cast<int>(random() % 3));
        ASSERT_TRUE(sound(view));
        std::uniform_int_distribution<int> action(0, 6), coordinate(-200, 2200), step(-3, 3), side(1, 2000);
        for (int k = 0; k < 3000; ++k) {
            const cv::Point point(coordinate(random), coordinate(random));
            switch (action(random)) {
                case 0: view = zoomAbout(view, step(random) > 0 ? 1 : -1, point); break;
                case 1: view = zoomAboutCentre(view, step(random) > 0 ? 1 : -1); break;
                case 2: view = panBy(view, point - cv::Point(1000, 1000)); break;
                case 3: view = centreOn(view, targetSpot(point, {600, 450}, target)); break;
                case 4: view = panBy(view, cv::Point(step(random), step(random))); break;
                case 5: view = resized(view, cv::Size(side(random), side(random))); break;
                default: view = resetZoom(view); break;
            }
            ASSERT_TRUE(sound(view)) << "after step " << k;
        }
    }
}

}  // namespace
