// Tests of the views' pictures: crops, blocks and values, "Original" outlined, the difference, split and blend views.
#include "render.hpp"
#include "pictures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "oracle.hpp"
#include "screen.hpp"
#include "windows.hpp"

namespace {

bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Which pixels of target pixel (tx, ty)'s block in the picture differ from the pixel's own colour.
std::vector<bool> textMask(const cv::Mat& picture, const cv::Mat& enlargement, const View& view, int tx, int ty) {
    std::vector<bool> mask;
    const cv::Vec3b pixel = enlargement.at<cv::Vec3b>(ty, tx);
    for (int y = 0; y < view.zoom; ++y) {
        for (int x = 0; x < view.zoom; ++x)
            mask.push_back(
                picture.at<cv::Vec3b>(ty * view.zoom - view.offset.y + y, tx * view.zoom - view.offset.x + x) != pixel);
    }
    return mask;
}

TEST(RenderView, At1To1IsTheRegionByteForByte) {
    const cv::Mat enlargement = noise({604, 453}, 1);
    struct Case {
        cv::Size window;
        cv::Point offset;
    };
    const Case cases[] = {{{604, 453}, {0, 0}}, {{200, 100}, {0, 0}}, {{200, 100}, {404, 353}}, {{69, 453}, {17, 0}}};
    for (const Case& c : cases) {
        const View view = clampView(View{enlargement.size(), c.window, 1, c.offset});
        ASSERT_EQ(view.offset, c.offset);
        const cv::Mat picture = renderView(enlargement, view);
        EXPECT_TRUE(same(picture, enlargement(cv::Rect(c.offset, c.window)))) << c.window << " at " << c.offset;
        EXPECT_TRUE(picture.isContinuous());
    }
}

// Each target pixel an exact n x n block, also where the picture starts or ends inside a block.
TEST(RenderView, MagnifiedIsEachPixelAnExactBlock) {
    const cv::Mat enlargement = noise({151, 97}, 2);
    const cv::Size window(130, 70);
    for (const int zoom : zoomFactors) {
        if (zoom == 1 || zoom >= valuesZoom) continue;
        for (const cv::Point offset :
             {cv::Point(0, 0), cv::Point(zoom + 1, 2 * zoom - 1), cv::Point(151 * zoom - 130, 97 * zoom - 70)}) {
            SCOPED_TRACE("zoom " + std::to_string(zoom) + " offset " + std::to_string(offset.x) + "," +
                         std::to_string(offset.y));
            const View view = clampView(View{enlargement.size(), window, zoom, offset});
            ASSERT_EQ(view.offset, offset);
            const cv::Mat picture = renderView(enlargement, view);
            ASSERT_EQ(picture.size(), window);
            // The same picture made another way: the region repeated by the image library, then cut.
            const cv::Rect region = shownRegion(view);
            cv::Mat blocks;
            cv::resize(enlargement(region), blocks, region.size() * zoom, 0, 0, cv::INTER_NEAREST_EXACT);
            const cv::Point start(offset.x - region.x * zoom, offset.y - region.y * zoom);
            EXPECT_TRUE(same(picture, blocks(cv::Rect(start, window))));
        }
    }
}

// From 16 times on, each block carries its pixel's values: text of the contrasting colour on the pixel's own,
// alike for pixels alike and different for pixels that differ.
TEST(RenderView, FromValuesZoomOnWritesEachPixelsValues) {
    cv::Mat enlargement(4, 4, CV_8UC3, cv::Scalar(250, 250, 250));
    enlargement.at<cv::Vec3b>(0, 1) = {10, 20, 30};
    enlargement.at<cv::Vec3b>(0, 2) = {10, 20, 30};
    enlargement.at<cv::Vec3b>(0, 3) = {10, 20, 31};
    enlargement.at<cv::Vec3b>(1, 0) = {255, 128, 0};
    enlargement.at<cv::Vec3b>(1, 1) = {0, 128, 255};
    for (const int zoom : {16, 24, 32}) {
        SCOPED_TRACE("zoom " + std::to_string(zoom));
        const View view = clampView(View{enlargement.size(), enlargement.size() * zoom, zoom, {0, 0}});
        const cv::Mat picture = renderView(enlargement, view);
        ASSERT_EQ(picture.size(), enlargement.size() * zoom);
        std::vector<std::vector<bool>> masks;
        for (int ty = 0; ty < 2; ++ty) {
            for (int tx = 0; tx < 4; ++tx) {
                masks.push_back(textMask(picture, enlargement, view, tx, ty));
                const cv::Vec3b pixel = enlargement.at<cv::Vec3b>(ty, tx);
                // Black on the light grey and the orange (0, 128, 255), white on the rest.
                const bool light = pixel == cv::Vec3b(250, 250, 250) || pixel == cv::Vec3b(0, 128, 255);
                const cv::Vec3b ink = light ? cv::Vec3b(0, 0, 0) : cv::Vec3b(255, 255, 255);
                int written = 0;
                for (int y = 0; y < zoom; ++y) {
                    for (int x = 0; x < zoom; ++x) {
                        const cv::Vec3b p = picture.at<cv::Vec3b>(ty * zoom + y, tx * zoom + x);
                        if (p == pixel) continue;
                        ++written;
                        EXPECT_EQ(p, ink) << "pixel " << tx << "," << ty;
                    }
                }
                EXPECT_GT(written, 3 * 5) << "pixel " << tx << "," << ty << " carries no values";
            }
        }
        EXPECT_EQ(masks[1], masks[2]) << "the same values written differently";
        EXPECT_NE(masks[2], masks[3]) << "30 and 31 look alike";
        EXPECT_NE(masks[4], masks[5]) << "255,128,0 and 0,128,255 look alike";
        EXPECT_NE(masks[0], masks[1]);
    }
    // Below 16 times the blocks are plain.
    const View eight = clampView(View{enlargement.size(), enlargement.size() * 12, 12, {0, 0}});
    cv::Mat blocks;
    cv::resize(enlargement, blocks, enlargement.size() * 12, 0, 0, cv::INTER_NEAREST_EXACT);
    EXPECT_TRUE(same(renderView(enlargement, eight), blocks));
}

// The part of a block that text covers, cut to the text's bounding box.
cv::Mat textIn(const cv::Mat& picture, const cv::Mat& enlargement, const View& view, int tx, int ty) {
    const std::vector<bool> mask = textMask(picture, enlargement, view, tx, ty);
    cv::Mat m(view.zoom, view.zoom, CV_8U);
    for (int k = 0; k < view.zoom * view.zoom; ++k) m.at<uchar>(k / view.zoom, k % view.zoom) = mask[k] ? 255 : 0;
    return m(cv::boundingRect(m)).clone();
}

// On a desktop of whole scale s the values are written from s times 16 on, each glyph pixel an s x s square: the
// same text as at 16 times unscaled, s times as large.
TEST(RenderView, OnAScaledDesktopWritesTheSameValuesAsLargeFromScaledValuesZoomOn) {
    cv::Mat enlargement(2, 3, CV_8UC3, cv::Scalar(250, 250, 250));
    enlargement.at<cv::Vec3b>(0, 1) = {10, 20, 30};
    enlargement.at<cv::Vec3b>(1, 2) = {255, 128, 7};
    for (const int scale : {2, 3}) {
        EXPECT_EQ(valuesZoomFor(View{enlargement.size(), {}, 1, {}, scale}), 16 * scale);
        // At 16 times the blocks stay plain.
        const View plain = clampView(View{enlargement.size(), enlargement.size() * 16, 16, {0, 0}, scale});
        cv::Mat blocks;
        cv::resize(enlargement, blocks, enlargement.size() * 16, 0, 0, cv::INTER_NEAREST_EXACT);
        EXPECT_TRUE(same(renderView(enlargement, plain), blocks)) << "scale " << scale;
        for (const int zoom : {16 * scale, 32 * scale}) {
            SCOPED_TRACE("scale " + std::to_string(scale) + " zoom " + std::to_string(zoom));
            const View view = clampView(View{enlargement.size(), enlargement.size() * zoom, zoom, {0, 0}, scale});
            ASSERT_EQ(view.zoom, zoom);
            const cv::Mat picture = renderView(enlargement, view);
            const View unscaled =
                clampView(View{enlargement.size(), enlargement.size() * (zoom / scale), zoom / scale, {0, 0}});
            const cv::Mat reference = renderView(enlargement, unscaled);
            for (int ty = 0; ty < 2; ++ty) {
                for (int tx = 0; tx < 3; ++tx) {
                    const cv::Mat text = textIn(picture, enlargement, view, tx, ty);
                    cv::Mat large;
                    cv::resize(textIn(reference, enlargement, unscaled, tx, ty), large, {}, scale, scale,
                               cv::INTER_NEAREST_EXACT);
                    EXPECT_TRUE(same(text, large)) << "pixel " << tx << "," << ty;
                }
            }
        }
    }
}

TEST(RenderView, AFewPixelsOfATinyEnlargement) {
    const cv::Mat enlargement = noise({4, 1}, 3);
    const View start = startView(enlargement.size(), {69, 69});
    EXPECT_TRUE(same(renderView(enlargement, start), enlargement));
    const View zoomed = zoomAboutCentre(zoomAboutCentre(start, +1), +1);
    cv::Mat blocks;
    cv::resize(enlargement, blocks, enlargement.size() * 3, 0, 0, cv::INTER_NEAREST_EXACT);
    EXPECT_TRUE(same(renderView(enlargement, zoomed), blocks(cv::Rect(0, 0, std::min(69, 12), 3))));
}

// Whether `out` is `shown` with rectangle r outlined: a bright line of `width` pixels on its edge and inside it,
// a dark one as wide outside, everything else as it was.
testing::AssertionResult outlined(const cv::Mat& out, const cv::Mat& shown, const cv::Rect& r, int width) {
    const cv::Rect inner(r.x + width, r.y + width, r.width - 2 * width, r.height - 2 * width);
    const cv::Rect outer(r.x - width, r.y - width, r.width + 2 * width, r.height + 2 * width);
    for (int y = 0; y < shown.rows; ++y) {
        for (int x = 0; x < shown.cols; ++x) {
            const cv::Point p(x, y);
            const cv::Vec3b expected = r.contains(p) && !inner.contains(p)   ? outlineColour
                                       : outer.contains(p) && !r.contains(p) ? outlineShadow
                                                                             : shown.at<cv::Vec3b>(p);
            if (out.at<cv::Vec3b>(p) != expected) return testing::AssertionFailure() << "pixel " << p;
        }
    }
    return testing::AssertionSuccess();
}

TEST(Original, AtItsOwnSizeIsThePhotographAndScaledDownIsTheAreaAverage) {
    const cv::Mat photo = noise({400, 300}, 4);
    EXPECT_TRUE(same(scaledPhoto(photo, photo.size()), photo));
    cv::Mat averaged;
    cv::resize(photo, averaged, {160, 120}, 0, 0, cv::INTER_AREA);
    EXPECT_TRUE(same(scaledPhoto(photo, {160, 120}), averaged));
    cv::Mat nearest;
    cv::resize(photo, nearest, {160, 120}, 0, 0, cv::INTER_NEAREST);
    EXPECT_FALSE(same(scaledPhoto(photo, {160, 120}), nearest));
}

// On a scaled desktop "Original" may show the photo magnified by a whole factor: each pixel an exact block.
TEST(Original, MagnifiedByAWholeFactorIsEachPixelAnExactBlock) {
    const cv::Mat photo = noise({31, 17}, 9);
    for (const int k : {2, 3}) {
        cv::Mat blocks;
        cv::resize(photo, blocks, photo.size() * k, 0, 0, cv::INTER_NEAREST_EXACT);
        EXPECT_TRUE(same(scaledPhoto(photo, photo.size() * k), blocks)) << k;
    }
    // A size that is no whole multiple is the area average.
    cv::Mat averaged;
    cv::resize(photo, averaged, {62, 33}, 0, 0, cv::INTER_AREA);
    EXPECT_TRUE(same(scaledPhoto(photo, {62, 33}), averaged));
}

// A picture in a window larger than it stands in the middle, with the margin's colour around it; one larger than
// its window is cut at the window's edge.
TEST(InWindow, ThePictureInTheMiddleOfTheMarginOrCut) {
    const cv::Mat picture = noise({30, 20}, 10);
    EXPECT_EQ(inWindow(picture, picture.size()).data, picture.data);
    const cv::Mat larger = inWindow(picture, {41, 26});
    ASSERT_EQ(larger.size(), cv::Size(41, 26));
    const cv::Rect middle(5, 3, 30, 20);
    EXPECT_TRUE(same(larger(middle), picture));
    cv::Mat margin = larger.clone();
    margin(middle).setTo(cv::Scalar(marginColour));
    EXPECT_TRUE(same(margin, cv::Mat(26, 41, CV_8UC3, cv::Scalar(marginColour))));
    // Narrower than the picture and taller: cut at the right, in the middle from top to bottom.
    const cv::Mat smaller = inWindow(picture, {12, 30});
    ASSERT_EQ(smaller.size(), cv::Size(12, 30));
    EXPECT_TRUE(same(smaller(cv::Rect(0, 5, 12, 20)), picture(cv::Rect(0, 0, 12, 20))));
    const cv::Mat strip(5, 12, CV_8UC3, cv::Scalar(marginColour));
    EXPECT_TRUE(same(smaller(cv::Rect(0, 0, 12, 5)), strip));
    EXPECT_TRUE(same(smaller(cv::Rect(0, 25, 12, 5)), strip));
}

TEST(Original, OutlinesTheRegionAndLeavesEverythingElse) {
    const cv::Mat shown = noise({160, 120}, 5);
    const cv::Size target(604, 453);
    // The whole enlargement in view: no outline, the picture as it was.
    EXPECT_TRUE(same(outlineRegion(shown, target, cv::Rect(cv::Point(0, 0), target)), shown));

    struct Case {
        cv::Rect region;
        cv::Rect onPhoto;
    };
    const Case cases[] = {
        {{0, 0, 302, 226}, {0, 0, 80, 60}},  // the top-left quarter
        {{151, 113, 151, 113}, {40, 29, 40, 31}},
        {{603, 452, 1, 1}, {159, 119, 1, 1}},  // one pixel at the far corner still shows
        {{0, 100, 604, 50}, {0, 26, 160, 14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("region " + std::to_string(c.region.x) + "," + std::to_string(c.region.y));
        EXPECT_EQ(regionOnPhoto(shown.size(), target, c.region), c.onPhoto);
        const cv::Mat out = outlineRegion(shown, target, c.region);
        EXPECT_TRUE(outlined(out, shown, c.onPhoto, 1));
    }
}

// On a scaled desktop the outline's two lines are as thick as the whole scale.
TEST(Original, TheOutlineIsAsThickAsTheScale) {
    const cv::Mat shown = noise({160, 120}, 11);
    const cv::Size target(604, 453);
    const cv::Rect r = regionOnPhoto(shown.size(), target, {151, 113, 151, 113});
    EXPECT_TRUE(outlined(outlineRegion(shown, target, {151, 113, 151, 113}, 2), shown, r, 2));
    EXPECT_FALSE(outlined(outlineRegion(shown, target, {151, 113, 151, 113}, 1), shown, r, 2));
}

// Two enlargements that differ by -24..24 levels in scattered channels (often not at all), and by the whole range
// in a few, so that every level of the difference view occurs: 0, exact multiples of 16 and the saturated 255.
struct Pair {
    cv::Mat live, fixed;
};

Pair differingPair(cv::Size size, int seed) {
    Pair pair{noise(size, seed), {}};
    pair.fixed = pair.live.clone();
    cv::RNG rng(seed + 100);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                if (rng.uniform(0, 2) == 0) continue;
                pair.fixed.at<cv::Vec3b>(y, x)[c] =
                    cv::saturate_cast<uchar>(pair.live.at<cv::Vec3b>(y, x)[c] + rng.uniform(-24, 25));
            }
        }
    }
    pair.live.at<cv::Vec3b>(0, 0) = {0, 255, 7};
    pair.fixed.at<cv::Vec3b>(0, 0) = {255, 0, 8};
    pair.live.at<cv::Vec3b>(size.height - 1, size.width - 1) = {255, 100, 0};
    pair.fixed.at<cv::Vec3b>(size.height - 1, size.width - 1) = {0, 116, 15};
    return pair;
}

// The difference view's level of one channel, worked out apart from the program's image operations.
uchar differenceLevel(uchar live, uchar fixed) {
    return static_cast<uchar>(std::min(255, 16 * std::abs(live - fixed)));
}

cv::Mat wholeDifference(const Pair& pair) {
    cv::Mat out(pair.live.size(), CV_8UC3);
    for (int y = 0; y < out.rows; ++y) {
        for (int x = 0; x < out.cols; ++x) {
            for (int c = 0; c < 3; ++c)
                out.at<cv::Vec3b>(y, x)[c] =
                    differenceLevel(pair.live.at<cv::Vec3b>(y, x)[c], pair.fixed.at<cv::Vec3b>(y, x)[c]);
        }
    }
    return out;
}

// Each picture pixel is its target pixel's difference level, at every magnification and wherever the view starts
// (inside a block, at the far edges, a window larger than the enlargement); from 16 times on the values written are
// the difference's.
TEST(RenderDifference, IsTheViewOfEachChannelsDifferenceTimes16) {
    const Pair pair = differingPair({151, 97}, 6);
    const cv::Mat whole = wholeDifference(pair);
    ASSERT_EQ(whole.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 16));
    ASSERT_EQ(whole.at<cv::Vec3b>(96, 150), cv::Vec3b(255, 255, 240));
    struct Case {
        int zoom;
        cv::Size window;
        cv::Point offset;
    };
    const Case cases[] = {
        {1, {151, 97}, {0, 0}},
        {1, {60, 40}, {91, 57}},
        {1, {300, 200}, {0, 0}},
        {2, {130, 70}, {1, 3}},
        {3, {130, 70}, {4, 5}},
        {8, {130, 70}, {151 * 8 - 130, 97 * 8 - 70}},
        {12, {100, 100}, {500, 7}},
        {16, {130, 70}, {0, 0}},
        {16, {130, 70}, {9 * 16 + 5, 3 * 16 + 11}},
        {32, {130, 70}, {151 * 32 - 130, 97 * 32 - 70}},
        {24, {5000, 3000}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("zoom " + std::to_string(c.zoom) + " window " + std::to_string(c.window.width) + "x" +
                     std::to_string(c.window.height) + " offset " + std::to_string(c.offset.x) + "," +
                     std::to_string(c.offset.y));
        const View view = clampView(View{pair.live.size(), c.window, c.zoom, c.offset});
        ASSERT_EQ(view.offset, c.offset);
        const cv::Mat picture = renderDifference(pair.live, pair.fixed, view);
        ASSERT_EQ(picture.size(), pictureSize(view));
        if (c.zoom >= valuesZoom) {
            EXPECT_TRUE(same(picture, renderView(whole, view)));
            continue;
        }
        for (int y = 0; y < picture.rows; ++y) {
            for (int x = 0; x < picture.cols; ++x) {
                const cv::Point t((c.offset.x + x) / c.zoom, (c.offset.y + y) / c.zoom);
                const cv::Vec3b live = pair.live.at<cv::Vec3b>(t), fixed = pair.fixed.at<cv::Vec3b>(t);
                const cv::Vec3b expected(differenceLevel(live[0], fixed[0]), differenceLevel(live[1], fixed[1]),
                                         differenceLevel(live[2], fixed[2]));
                ASSERT_EQ(picture.at<cv::Vec3b>(y, x), expected) << "picture pixel " << x << "," << y;
            }
        }
    }
}

TEST(RenderDifference, OfTwoAlikeIsBlackAndOfMismatchedSizesIsEmpty) {
    const cv::Mat enlargement = noise({40, 30}, 7);
    const View view = clampView(View{enlargement.size(), {25, 20}, 2, {3, 5}});
    const cv::Mat picture = renderDifference(enlargement, enlargement.clone(), view);
    EXPECT_TRUE(same(picture, cv::Mat(pictureSize(view), CV_8UC3, cv::Scalar(0, 0, 0))));
    EXPECT_TRUE(renderDifference(enlargement, noise({41, 30}, 8), view).empty());
    EXPECT_TRUE(renderDifference(noise({30, 40}, 8), enlargement, view).empty());
}

}  // namespace

namespace {

// The split view: the left picture left of the divider, the right one right of it, the divider a light column
// between two dark ones, cut at the pictures' edges.
TEST(RenderSplit, TheLeftPictureLeftOfTheDividerAndTheRightOneRightOfIt) {
    const cv::Mat left = noise({40, 12}, 20), right = noise({40, 12}, 21);
    for (const int column : {20, 2, 1, 0, 39, -5, 45}) {
        SCOPED_TRACE("column " + std::to_string(column));
        const cv::Mat split = renderSplit(left, right, column);
        ASSERT_EQ(split.size(), right.size());
        for (int x = 0; x < split.cols; ++x) {
            const cv::Mat expected = x == column ? cv::Mat(12, 1, CV_8UC3, cv::Scalar(dividerLight))
                                     : std::abs(x - column) <= dividerHalfWidth
                                         ? cv::Mat(12, 1, CV_8UC3, cv::Scalar(dividerDark))
                                     : x < column ? left.col(x)
                                                  : right.col(x);
            ASSERT_TRUE(same(split.col(x).clone(), expected.clone())) << "column " << x;
        }
    }
}

// Whether target sample k of an axis of s to t samples is blended at the threshold: in the main pass where its
// error has reached the blend level and a next sample exists; a tail row repeats the last main-pass row where that
// read the same source row.
bool blendedByRule(std::int64_t s, std::int64_t t, float threshold, std::int64_t k) {
    const std::int64_t main = oracle::mainPass(s, t);
    const auto inMain = [&](std::int64_t j) { return j * s % t >= oracle::level(t, threshold) && j * s / t + 1 < s; };
    if (k < main) return inMain(k);
    return main > 0 && (main - 1) * s / t == main * s / t && inMain(main - 1);
}

// The blend map: each target pixel in the colour of the choice the stepping rule makes at the live threshold,
// bright where the fixed threshold makes another, at 1:1 and magnified, wherever the view starts.
TEST(RenderBlendMap, EachPixelIsTheChoiceOfTheSteppingRule) {
    const cv::Size source(61, 37);
    const cv::Size target(92, 55);
    struct Case {
        int zoom;
        cv::Size window;
        cv::Point offset;
        float live;
    };
    const Case cases[] = {
        {1, {92, 55}, {0, 0}, 0.01f},  {1, {30, 20}, {40, 17}, 0.3f}, {3, {100, 70}, {31, 29}, 0.01f},
        {2, {184, 110}, {0, 0}, 1.0f}, {1, {92, 55}, {0, 0}, 0.51f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("zoom " + std::to_string(c.zoom) + " at " + std::to_string(c.live));
        const View view = clampView(View{target, c.window, c.zoom, c.offset});
        ASSERT_EQ(view.offset, c.offset);
        const cv::Mat map = renderBlendMap(source, view, c.live, 0.51f);
        ASSERT_EQ(map.size(), pictureSize(view));
        for (int y = 0; y < map.rows; ++y) {
            for (int x = 0; x < map.cols; ++x) {
                const int tx = (c.offset.x + x) / c.zoom, ty = (c.offset.y + y) / c.zoom;
                const auto choice = [&](float t) {
                    return (blendedByRule(source.width, target.width, t, tx) ? 1 : 0) |
                           (blendedByRule(source.height, target.height, t, ty) ? 2 : 0);
                };
                const int live = choice(c.live), fixed = choice(0.51f);
                const cv::Vec3b expected = live == fixed ? blendMapAlike[live] : blendMapOtherwise[live];
                ASSERT_EQ(map.at<cv::Vec3b>(y, x), expected) << "target pixel " << tx << "," << ty;
                ASSERT_EQ(blendChoice(source, target, c.live, {tx, ty}), live);
            }
        }
    }
    // The eight colours tell the four choices and both kinds apart.
    std::set<std::array<int, 3>> colours;
    for (const auto& set : {blendMapAlike, blendMapOtherwise})
        for (const cv::Vec3b& colour : set) colours.insert({colour[0], colour[1], colour[2]});
    EXPECT_EQ(colours.size(), 8u);
}

// The strip: every position's column from left to right, the best marked where its score is drawn, the slider's
// position drawn across the plot; while the scores are to come, the positions hatched.
TEST(RenderStrip, MarksTheBestAndThePresentPositionsOnTheCurve) {
    for (const int scale : {1, 2}) {
        const cv::Size size(300 * scale, 72 * scale);
        int last = -1;
        for (int p = 0; p <= 99; ++p) {
            const int column = stripColumn(size.width, p, scale);
            ASSERT_GT(column, last);
            ASSERT_EQ(stripPositionAt(size.width, column, scale), p);
            last = column;
        }
        ASSERT_LT(last, size.width);
        StripScores known;
        known.state = StripScores::State::known;
        for (int p = 0; p <= 99; ++p) known.scores.push_back(30.0 + 4.0 * std::exp(-(p - 48) * (p - 48) / 400.0));
        const cv::Mat strip = renderStrip(size, known, 80, scale);
        ASSERT_EQ(strip.size(), size);
        const auto count = [&](const cv::Mat& part, const cv::Vec3b& colour) {
            int n = 0;
            for (int y = 0; y < part.rows; ++y)
                for (int x = 0; x < part.cols; ++x) n += part.at<cv::Vec3b>(y, x) == colour;
            return n;
        };
        // The best position (48) is marked on the curve's top, the present one by a line across the plot.
        const int best = stripColumn(size.width, 48, scale);
        EXPECT_GT(count(strip(cv::Rect(best - 2 * scale, 0, 4 * scale + 1, size.height)), stripBest), 0);
        const cv::Mat present = strip(cv::Rect(stripColumn(size.width, 80, scale), 16 * scale, 1, size.height / 2));
        EXPECT_EQ(count(present, stripNow) + count(present, stripCurve), present.rows);
        EXPECT_GT(count(strip, stripCurve), 90 * scale);
        // Pending: hatched, no curve.
        const cv::Mat pending = renderStrip(size, StripScores{}, 80, scale);
        EXPECT_GT(count(pending, stripPending), size.width);
        EXPECT_EQ(count(pending, stripCurve), 0);
        // No scores: no curve and no hatching.
        StripScores none;
        none.state = StripScores::State::noRoom;
        EXPECT_EQ(count(renderStrip(size, none, 80, scale), stripPending), 0);
        EXPECT_EQ(count(renderStrip(size, none, 80, scale), stripCurve), 0);
    }
}

// The box of the pixels of one colour in the top `rows` rows of a picture; empty where there are none.
cv::Rect boxOf(const cv::Mat& picture, const cv::Vec3b& colour, int rows) {
    cv::Mat mask;
    cv::inRange(picture.rowRange(0, std::min(rows, picture.rows)), colour, colour, mask);
    return cv::boundingRect(mask);
}

// Whether a box lies inside a picture of this size without touching its edges, where a text cut short would.
bool clearOfTheEdges(const cv::Rect& box, cv::Size size) {
    return box.x > 0 && box.y > 0 && box.br().x < size.width && box.br().y < size.height;
}

// The box of the pixels of one colour in a part of a picture, in the picture's coordinates; empty where there are
// none.
cv::Rect boxIn(const cv::Mat& picture, const cv::Vec3b& colour, const cv::Rect& part) {
    const cv::Rect inside = part & cv::Rect(0, 0, picture.cols, picture.rows);
    if (inside.empty()) return {};
    cv::Mat mask;
    cv::inRange(picture(inside), colour, colour, mask);
    const cv::Rect box = cv::boundingRect(mask);
    return box.empty() ? box : box + inside.tl();
}

int countOf(const cv::Mat& part, const cv::Vec3b& colour) {
    cv::Mat mask;
    cv::inRange(part, colour, colour, mask);
    return cv::countNonZero(mask);
}

// The strip's layout on a desktop of whole scale s: the line of text above the plot (16 s rows, its baseline 12 s
// down, 4 s from the left edge), the plot from there to 4 s above the lower edge, and the references' names 4 s
// right of the last position's column.
int stripTop(int scale) { return 16 * scale; }
// The rows of the line of text that nothing else reaches: the best's mark, on the plot's top edge, reaches 2 s above
// it.
int textRows(int scale) { return 14 * scale; }
int stripBottom(int height, int scale) { return height - 4 * scale; }
int labelsLeftOf(int width, int scale) { return stripColumn(width, sliderMaximum, scale) + 1 + 4 * scale; }

// The row of a score on a strip whose scale runs from `low` at the plot's bottom to `high` at its top; an infinite
// score (equal images) at the top.
int rowOf(double score, double low, double high, int height, int scale) {
    const int top = stripTop(scale), bottom = stripBottom(height, scale);
    if (std::isinf(score)) return top;
    return bottom - static_cast<int>(std::lround((score - low) / (high - low) * (bottom - top)));
}

// The rows of the line of text at the top of a strip that nothing else reaches, as the strip writes them (its font at
// the scale, (scale + 1) / 2 pixels thick): `left` at the left margin, `right` against the right one, on the strip's
// background.
cv::Mat textLine(int width, int scale, const std::string& left, const cv::Vec3b& leftColour,
                 const std::string& right = {}, const cv::Vec3b& rightColour = stripNow) {
    cv::Mat line(textRows(scale), width, CV_8UC3, cv::Scalar(stripBackground));
    const int thickness = std::max(1, (scale + 1) / 2);
    const int baseline = 12 * scale;
    cv::putText(line, left, {4 * scale, baseline}, stripFont, stripFontScale * scale, cv::Scalar(leftColour), thickness,
                cv::LINE_8);
    if (!right.empty()) {
        int skip = 0;
        const int w = cv::getTextSize(right, stripFont, stripFontScale * scale, thickness, &skip).width;
        cv::putText(line, right, {width - 4 * scale - w, baseline}, stripFont, stripFontScale * scale,
                    cv::Scalar(rightColour), thickness, cv::LINE_8);
    }
    return line;
}

// The width of a text's ink as the strip writes it.
int inkWidth(const std::string& text, int scale) {
    cv::Mat blank(40 * scale, 400 * scale, CV_8UC1, cv::Scalar(0));
    cv::putText(blank, text, {4, 30 * scale}, stripFont, stripFontScale * scale, cv::Scalar(255),
                std::max(1, (scale + 1) / 2), cv::LINE_8);
    return cv::boundingRect(blank).width;
}

// Scores of every position for the strip's tests: a peak of `high` at `peak`, falling to `low` at the far end.
std::vector<double> peaked(double low, double high, int peak) {
    std::vector<double> scores;
    const int far = std::max(peak, sliderMaximum - peak);
    for (int p = 0; p <= sliderMaximum; ++p)
        scores.push_back(high - (high - low) * (p - peak) * (p - peak) / (static_cast<double>(far) * far));
    return scores;
}

// Every kind of score known: the PSNR and the SSIM of every position, and the references' of both.
StripScores allKnown(const std::vector<double>& psnr, const std::vector<double>& ssim,
                     const std::array<double, referenceCount>& referencesPsnr,
                     const std::array<double, referenceCount>& referencesSsim) {
    StripScores scores;
    scores.state = scores.referencesState = scores.ssimState = StripScores::State::known;
    scores.scores = psnr;
    scores.ssim = ssim;
    for (int r = 0; r < referenceCount; ++r) scores.referenceScores[r] = {0, referencesPsnr[r], referencesSsim[r]};
    return scores;
}

// The strip's texts and the references' names, found from their colours: the best threshold and score at the left
// and the present ones at the right, and the names beside the plot, never overlap nor run past the strip's edges,
// at any width and whole scale, of either measure, and each message stays inside the strip; where there is room
// they are written, the best before the present, the names below the line of text, and the best is written alike
// wherever the slider is.
TEST(RenderStrip, TextsNeverOverlapNorRunPastTheEdges) {
    // Scores like the sample's: the best at position 48 (34.03 dB) and 52 (SSIM 0.9207), 50 (the start) at 34.02;
    // the references two by two within a few rows of each other.
    std::vector<double> samplePsnr = peaked(30.84, 34.03, 48);
    samplePsnr[50] = 34.02;
    const StripScores sample = allKnown(samplePsnr, peaked(0.8637, 0.9207, 52), {30.84, 34.71, 36.12, 36.38},
                                        {0.8637, 0.9281, 0.9485, 0.9518});
    // Equal images at position 0 (inf, SSIM 1) and by Lanczos, and scores of three digits before the point
    // elsewhere.
    std::vector<double> infinitePsnr, infiniteSsim;
    for (int p = 0; p <= 99; ++p) {
        infinitePsnr.push_back(p == 0 ? INFINITY : 100.0 + 0.1 * p);
        infiniteSsim.push_back(p == 0 ? 1.0 : 0.99 + 0.0001 * p);
    }
    const StripScores infinite =
        allKnown(infinitePsnr, infiniteSsim, {100.0, 105.0, 109.95, INFINITY}, {0.9901, 0.995, 0.999, 1.0});
    // Every score of three digits, the best at 48 and the slider at the right end; the references all on one row.
    std::vector<double> largePsnr;
    for (int p = 0; p <= 99; ++p) largePsnr.push_back(188.88 - 0.01 * std::abs(p - 48));
    const StripScores large =
        allKnown(largePsnr, peaked(0.0001, 0.9999, 48), {188.5, 188.5, 188.5, 188.5}, {0.5, 0.5, 0.5, 0.5});
    struct Scored {
        const StripScores& scores;
        int position;
    };
    const Scored scored[] = {{sample, 50}, {infinite, 50}, {large, 99}};
    const auto checkScores = [&](int width, int scale, bool both, bool best, bool labels) {
        const cv::Size size(width, stripHeight * scale);
        for (const Scored& s : scored) {
            for (const StripMeasure measure : {StripMeasure::psnr, StripMeasure::ssim}) {
                const cv::Mat strip = renderStrip(size, s.scores, s.position, scale, measure);
                const cv::Rect left = boxOf(strip, stripBest, textRows(scale));
                const cv::Rect right = boxOf(strip, stripNow, textRows(scale));
                const std::string at = std::to_string(width) + " x " + std::to_string(size.height) + " at scale " +
                                       std::to_string(scale) + ", the slider at " + std::to_string(s.position) +
                                       (measure == StripMeasure::ssim ? ", SSIM" : ", PSNR");
                EXPECT_TRUE(left.empty() || clearOfTheEdges(left, size)) << at << ": best " << left;
                EXPECT_TRUE(right.empty() || clearOfTheEdges(right, size)) << at << ": now " << right;
                // At least a few pixels of background between the two, the best's at the left.
                EXPECT_TRUE(left.empty() || right.empty() || left.br().x + 4 * scale <= right.x)
                    << at << ": best " << left << ", now " << right;
                EXPECT_TRUE(!(both || best) || !left.empty()) << at << ": no best written";
                // The best is written alike wherever the slider is, as the present text's width changes with its
                // score.
                EXPECT_EQ(boxOf(renderStrip(size, s.scores, 0, scale, measure), stripBest, textRows(scale)), left)
                    << at;
                EXPECT_TRUE(!both || !right.empty()) << at << ": no present position written";
                // The names right of the plot, under the line of text, each clear of the edges and of the others.
                const cv::Rect beside(labelsLeftOf(width, scale), 0, width, size.height);
                std::vector<cv::Rect> names;
                for (int r = 0; r < referenceCount; ++r) {
                    const cv::Rect name = boxIn(strip, stripReferenceColours[r], beside);
                    EXPECT_TRUE(!labels || !name.empty()) << at << ": no name of reference " << r;
                    if (name.empty()) continue;
                    EXPECT_TRUE(clearOfTheEdges(name, size)) << at << ": reference " << r << " " << name;
                    EXPECT_GE(name.y, stripTop(scale)) << at << ": reference " << r << " in the line of text";
                    for (const cv::Rect& other : names)
                        EXPECT_TRUE((name & other).empty() && (name.y > other.br().y || other.y > name.br().y))
                            << at << ": reference " << r << " " << name << " against " << other;
                    names.push_back(name);
                }
            }
        }
    };
    const auto checkMessages = [&](int width, int scale, bool written, bool beside) {
        const cv::Size size(width, stripHeight * scale);
        for (const StripMeasure measure : {StripMeasure::psnr, StripMeasure::ssim}) {
            const std::string of = std::to_string(width) + " x " + std::to_string(size.height) + " at scale " +
                                   std::to_string(scale) + (measure == StripMeasure::ssim ? ", SSIM" : ", PSNR");
            for (const StripScores::State state :
                 {StripScores::State::pending, StripScores::State::tooSmall, StripScores::State::noRoom}) {
                // The PSNR's state, and the SSIM's once the PSNR is known.
                StripScores message = sample;
                if (measure == StripMeasure::psnr || state == StripScores::State::tooSmall)
                    message.state = state;
                else
                    message.ssimState = state;
                const cv::Rect box = boxOf(renderStrip(size, message, 50, scale, measure), stripText, stripTop(scale));
                const std::string at = of + ", state " + std::to_string(static_cast<int>(state));
                EXPECT_TRUE(box.empty() || clearOfTheEdges(box, size)) << at << ": " << box;
                EXPECT_TRUE(!written || !box.empty()) << at << ": nothing written";
            }
            // In the names' place right of the plot, while the references' scores are to come or had no room.
            for (const StripScores::State state : {StripScores::State::pending, StripScores::State::noRoom}) {
                StripScores message = sample;
                message.referencesState = state;
                const cv::Rect box = boxIn(renderStrip(size, message, 50, scale, measure), stripText,
                                           {0, stripTop(scale), width, size.height});
                const std::string at = of + ", the references' state " + std::to_string(static_cast<int>(state));
                EXPECT_TRUE(box.empty() || (clearOfTheEdges(box, size) && box.x >= labelsLeftOf(width, scale)))
                    << at << ": " << box;
                EXPECT_TRUE(!beside || !box.empty()) << at << ": nothing written beside the plot";
            }
        }
    };
    // The widths that matter, in pixels: where both texts are to be written, where the best at least, and where the
    // references' names. The sample's photo is 451 pixels wide, and at 144 dpi the desktop's whole scale is 2.
    ASSERT_EQ(wholeScale(144.0 / 96.0), 2);
    struct Case {
        int width;
        int scale;
        bool both;
        bool best;
        bool labels;
    };
    const Case cases[] = {
        {451, 1, true, true, true},    {640, 1, true, true, true},    {300, 1, true, true, true},
        {200, 1, false, true, true},   {120, 1, false, true, false},  {100, 1, false, false, false},
        {60, 1, false, false, false},  {902, 2, true, true, true},    {640, 2, true, true, true},
        {600, 2, true, true, true},    {451, 2, false, true, true},   {300, 2, false, true, true},
        {240, 2, false, true, true},   {200, 2, false, false, false}, {1353, 3, true, true, true},
        {900, 3, true, true, true},    {451, 3, false, true, true},   {360, 3, false, true, true},
        {200, 3, false, false, false},
    };
    for (const Case& c : cases) {
        checkScores(c.width, c.scale, c.both, c.best, c.labels);
        checkMessages(c.width, c.scale, c.best, c.labels);
    }
    // And every few widths from the narrowest, no promise of what is written.
    for (const int scale : {1, 2, 3}) {
        for (int width = 1; width <= 360 * scale; width += 3 * scale) {
            checkScores(width, scale, false, false, false);
            checkMessages(width, scale, false, false);
        }
    }
}

// Each reference is a line across the plot, `scale` rows thick, in its own colour (in dashes where others share its
// row), where its score lies on the strip's scale, which takes in the references with the positions' scores: a
// reference above or below every position moves the curve, and one of equal images (infinite PSNR) stands at the top.
// The SSIM has a scale of its own: its references' SSIM, not their PSNR, and differences of a ten-thousandth drawn over
// the whole height.
TEST(RenderStrip, TheReferencesAreLinesOnAScaleThatTakesThemIn) {
    struct Case {
        const char* name;
        StripMeasure measure;
        int width, scale;
        double curveLow, curveHigh;                // the positions' scores: the peak at 48, the low at 99
        std::array<double, referenceCount> lines;  // the references' scores of the measure
        double low, high;                          // the strip's scale
    };
    const Case cases[] = {
        {"the sample's", StripMeasure::psnr, 451, 1, 30.84, 34.03, {30.84, 34.71, 36.12, 36.38}, 30.84, 36.38},
        {"the sample's at 2x", StripMeasure::psnr, 451, 2, 30.84, 34.03, {30.84, 34.71, 36.12, 36.38}, 30.84, 36.38},
        {"one above every position", StripMeasure::psnr, 300, 1, 20, 21, {12, 14, 16, 40}, 12, 40},
        {"one below every position", StripMeasure::psnr, 300, 1, 30, 31, {10, 15, 20, 25}, 10, 31},
        {"all above every position", StripMeasure::psnr, 640, 2, 30, 31, {32, 33, 34, 35}, 30, 35},
        {"equal images", StripMeasure::psnr, 300, 1, 27, 28, {25, 25.3, 25.6, INFINITY}, 25, 28},
        {"the sample's SSIM",
         StripMeasure::ssim,
         451,
         1,
         0.8637,
         0.9207,
         {0.8637, 0.9281, 0.9485, 0.9518},
         0.8637,
         0.9518},
        {"the sample's SSIM at 2x",
         StripMeasure::ssim,
         451,
         2,
         0.8637,
         0.9207,
         {0.8637, 0.9281, 0.9485, 0.9518},
         0.8637,
         0.9518},
        {"SSIM a thousandth apart",
         StripMeasure::ssim,
         451,
         1,
         0.9,
         0.9008,
         {0.9002, 0.9004, 0.9006, 0.901},
         0.9,
         0.901},
        {"SSIM above every position", StripMeasure::ssim, 200, 1, 0.5, 0.6, {0.55, 0.58, 0.59, 0.99}, 0.5, 0.99},
        {"two on one row", StripMeasure::psnr, 451, 1, 30, 31, {25, 27, 27, 33}, 25, 33},
        {"three on one row at 2x", StripMeasure::psnr, 451, 2, 30, 31, {25, 33, 33, 33}, 25, 33},
        {"all four on one row", StripMeasure::ssim, 300, 1, 0.8, 0.9, {0.7, 0.7, 0.7, 0.7}, 0.7, 0.9},
    };
    const int position = 80;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Size size(c.width, stripHeight * c.scale);
        const bool ssim = c.measure == StripMeasure::ssim;
        // The other measure's scores far from this one's, so that drawing them instead would show.
        const std::vector<double> curve = peaked(c.curveLow, c.curveHigh, 48);
        const std::vector<double> other = peaked(ssim ? 10 : 0.1, ssim ? 90 : 0.2, 10);
        const std::array<double, referenceCount> otherLines = {ssim ? 1 : 0.3, ssim ? 2 : 0.4, ssim ? 3 : 0.5, 99};
        const StripScores scores =
            ssim ? allKnown(other, curve, otherLines, c.lines) : allKnown(curve, other, c.lines, otherLines);
        const cv::Mat strip = renderStrip(size, scores, position, c.scale, c.measure);
        ASSERT_EQ(strip.size(), size);
        const int first = stripColumn(c.width, 0, c.scale), last = stripColumn(c.width, sliderMaximum, c.scale);
        const int plot = last - first + 1;
        const cv::Vec3b curveColour = ssim ? stripSsimCurve : stripCurve;
        std::array<int, referenceCount> rows{};
        for (int r = 0; r < referenceCount; ++r) rows[r] = rowOf(c.lines[r], c.low, c.high, size.height, c.scale);
        for (int r = 0; r < referenceCount; ++r) {
            const cv::Vec3b colour = stripReferenceColours[r];
            const int from = rows[r] - c.scale / 2;
            // Across the whole plot, `scale` rows thick: every pixel of those rows of its colour, or of the others
            // on the same row (in dashes, each about its share), but where the curve, the slider's line or the
            // best's mark cross it; nowhere else in the plot.
            const cv::Mat line = strip(cv::Rect(first, from, plot, c.scale));
            const int own = countOf(line, colour);
            int sharing = 1, others = 0;
            for (int q = 0; q < referenceCount; ++q) {
                if (q == r || rows[q] != rows[r]) continue;
                ++sharing;
                others += countOf(line, stripReferenceColours[q]);
            }
            const std::string of = "reference " + std::to_string(r) + " from row " + std::to_string(from);
            EXPECT_EQ(own + others + countOf(line, curveColour) + countOf(line, stripNow) + countOf(line, stripBest),
                      plot * c.scale)
                << of;
            EXPECT_GE(own, plot * c.scale / (2 * sharing)) << of;
            EXPECT_GT(countOf(line.colRange(0, plot / 4), colour), 0) << of << ": not in the left quarter";
            EXPECT_GT(countOf(line.colRange(plot * 3 / 4, plot), colour), 0) << of << ": not in the right quarter";
            EXPECT_EQ(countOf(strip(cv::Rect(first, 0, plot, size.height)), colour), own) << of;
        }
        // The curve on the same scale, in the measure's colour: at positions away from the best and the slider.
        for (const int p : {5, 20, 35, 65, 95}) {
            const int row = rowOf(curve[p], c.low, c.high, size.height, c.scale);
            EXPECT_EQ(strip.at<cv::Vec3b>(row, stripColumn(c.width, p, c.scale)), curveColour)
                << "position " << p << " at row " << row;
        }
        EXPECT_EQ(countOf(strip, ssim ? stripCurve : stripSsimCurve), 0);
    }
    // While the references' scores are to come, or where there was no room for them, no lines.
    for (const StripScores::State state : {StripScores::State::pending, StripScores::State::noRoom}) {
        StripScores scores =
            allKnown(peaked(30, 31, 48), peaked(0.8, 0.9, 48), {29, 30.5, 32, 33}, {0.7, 0.85, 0.95, 1});
        scores.referencesState = state;
        for (const StripMeasure measure : {StripMeasure::psnr, StripMeasure::ssim}) {
            const cv::Mat strip = renderStrip({451, stripHeight}, scores, position, 1, measure);
            for (const cv::Vec3b& colour : stripReferenceColours) EXPECT_EQ(countOf(strip, colour), 0);
        }
    }
    // The colours tell the references, the curves and the marks apart.
    std::set<std::array<int, 3>> colours;
    for (const cv::Vec3b& colour : stripReferenceColours) colours.insert({colour[0], colour[1], colour[2]});
    for (const cv::Vec3b& colour :
         {stripCurve, stripSsimCurve, stripNow, stripBest, stripText, stripPending, stripBackground})
        colours.insert({colour[0], colour[1], colour[2]});
    EXPECT_EQ(colours.size(), std::size_t{referenceCount} + 7);
}

// The names of the references stand right of the plot in their lines' colours, all from the same column, each as
// near its line as the others leave it (a name moved off its line is led to it), in the order of their lines from
// top to bottom; where the strip's height cannot hold them all, the least used go first: nearest, then Lanczos,
// then bicubic.
TEST(RenderStrip, NamesTheReferencesBesideTheirLines) {
    struct Case {
        const char* name;
        int height, scale;
        double curveLow, curveHigh;
        std::array<double, referenceCount> lines;
        std::array<bool, referenceCount> named;
        bool atTheirLines;  // each name centred on its line, no name led to it
    };
    const Case cases[] = {
        {"apart", stripHeight, 1, 26, 36, {27.5, 29.9, 32.3, 34.7}, {true, true, true, true}, true},
        {"the sample's", stripHeight, 1, 30.84, 34.03, {30.84, 34.71, 36.12, 36.38}, {true, true, true, true}, false},
        {"the sample's at 2x",
         stripHeight * 2,
         2,
         30.84,
         34.03,
         {30.84, 34.71, 36.12, 36.38},
         {true, true, true, true},
         false},
        {"all on one row", stripHeight, 1, 30, 33, {32.5, 32.5, 32.5, 32.5}, {true, true, true, true}, false},
        {"all at the top", stripHeight, 1, 30, 33, {40, 40, 40, 40}, {true, true, true, true}, false},
        {"room for three", 52, 1, 30, 33, {30.0, 31.0, 32.0, 33.0}, {false, true, true, true}, false},
        {"room for two", 40, 1, 30, 33, {30.0, 31.0, 32.0, 33.0}, {false, true, true, false}, false},
        {"room for one", 30, 1, 30, 33, {30.0, 31.0, 32.0, 33.0}, {false, true, false, false}, false},
        {"room for two at 2x", 80, 2, 30, 33, {30.0, 31.0, 32.0, 33.0}, {false, true, true, false}, false},
    };
    const int width = 451;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Size size(width, c.height);
        const StripScores scores =
            allKnown(peaked(c.curveLow, c.curveHigh, 48), peaked(0.8, 0.9, 48), c.lines, {0.8, 0.85, 0.87, 0.9});
        const cv::Mat strip = renderStrip(size, scores, 80, c.scale, StripMeasure::psnr);
        const double low = std::min(c.curveLow, *std::min_element(c.lines.begin(), c.lines.end()));
        const double high = std::max(c.curveHigh, *std::max_element(c.lines.begin(), c.lines.end()));
        const int lastColumn = stripColumn(width, sliderMaximum, c.scale);
        const cv::Rect beside(labelsLeftOf(width, c.scale), 0, width, c.height);
        const cv::Rect leads(lastColumn + 1, 0, beside.x - lastColumn - 1, c.height);
        std::vector<std::pair<int, int>> order;  // each name's line's row and its centre's
        int left = -1;
        for (int r = 0; r < referenceCount; ++r) {
            const cv::Rect name = boxIn(strip, stripReferenceColours[r], beside);
            ASSERT_EQ(!name.empty(), c.named[r]) << "reference " << r;
            const bool led = countOf(strip(leads), stripReferenceColours[r]) > 0;
            if (name.empty()) {
                EXPECT_FALSE(led) << "reference " << r << " led to no name";
                continue;
            }
            EXPECT_EQ(name.width, inkWidth(referenceName(references[r]), c.scale)) << "reference " << r;
            EXPECT_LE(name.x - beside.x, 3 * c.scale) << "reference " << r;
            if (left >= 0) {
                EXPECT_EQ(name.x, left) << "reference " << r;
            }
            left = name.x;
            const int line = rowOf(c.lines[r], low, high, c.height, c.scale);
            const int centre = name.y + name.height / 2;
            order.emplace_back(line, centre);
            // The ink's centre is within a row of the name's, which is on its line unless it is led there.
            EXPECT_FALSE(c.atTheirLines && led) << "reference " << r << " led to its name";
            EXPECT_TRUE(led || std::abs(centre - line) <= 1)
                << "reference " << r << " centred on " << centre << ", its line on " << line;
        }
        // In the order of their lines.
        std::sort(order.begin(), order.end());
        for (std::size_t k = 1; k < order.size(); ++k)
            EXPECT_LT(order[k - 1].second, order[k].second) << "the names out of their lines' order";
    }
}

// The SSIM is drawn on its own: its curve in its own colour, its best position marked, its best and present scores
// written with its name, four decimals; the PSNR's best is another position. Written as the strip writes its texts,
// pixel for pixel.
TEST(RenderStrip, TheSsimHasItsOwnCurveBestMarkAndTexts) {
    std::vector<double> psnr = peaked(30.84, 34.03, 48);
    psnr[50] = 34.02;
    const StripScores scores =
        allKnown(psnr, peaked(0.8637, 0.9207, 52), {30.84, 34.71, 36.12, 36.38}, {0.8637, 0.9281, 0.9485, 0.9518});
    const int position = 80;
    struct Case {
        StripMeasure measure;
        int width, scale;
        int best;
        const char *left, *right;
    };
    const Case cases[] = {
        {StripMeasure::psnr, 451, 1, 48, "best 0.49  34.03 dB", "now 0.81  32.77 dB"},
        {StripMeasure::ssim, 451, 1, 52, "best 0.53  SSIM 0.9207", "now 0.81  SSIM 0.9042"},
        {StripMeasure::psnr, 451, 2, 48, "best 0.49 34.03", "now 0.81 32.77"},
        {StripMeasure::ssim, 451, 2, 52, "best 0.53  SSIM 0.9207", ""},
        {StripMeasure::ssim, 300, 1, 52, "best 0.53 0.9207", "now 0.81 0.9042"},
        {StripMeasure::ssim, 200, 1, 52, "best 0.53  SSIM 0.9207", ""},
        {StripMeasure::ssim, 120, 1, 52, "best 0.53 0.9207", ""},
    };
    for (const Case& c : cases) {
        const std::string at = std::to_string(c.width) + " at scale " + std::to_string(c.scale) +
                               (c.measure == StripMeasure::ssim ? ", SSIM" : ", PSNR");
        const cv::Size size(c.width, stripHeight * c.scale);
        const cv::Mat strip = renderStrip(size, scores, position, c.scale, c.measure);
        EXPECT_TRUE(same(strip.rowRange(0, textRows(c.scale)),
                         textLine(c.width, c.scale, c.left, stripBest, c.right, stripNow)))
            << at << ": not \"" << c.left << "\" and \"" << c.right << "\"";
        // The best's mark, on the plot (the best's text aside), about its position's column.
        const cv::Rect mark = boxIn(strip, stripBest, {0, stripTop(c.scale) - 2 * c.scale, c.width, size.height});
        const int column = stripColumn(c.width, c.best, c.scale);
        EXPECT_EQ(mark, cv::Rect(column - 2 * c.scale, mark.y, 4 * c.scale + 1, 4 * c.scale + 1)) << at;
        EXPECT_GT(countOf(strip, c.measure == StripMeasure::ssim ? stripSsimCurve : stripCurve), 90 * c.scale) << at;
    }
}

// What the strip says while each kind of score is to come, and where there was no room for it: the PSNR's state
// until the PSNR is known, then in the SSIM's view the SSIM's; beside the plot, the references'. Its messages
// written as the strip writes its texts, pixel for pixel.
TEST(RenderStrip, SaysWhatIsToComeAndWhatHadNoRoom) {
    using State = StripScores::State;
    constexpr auto psnr = StripMeasure::psnr;
    constexpr auto ssim = StripMeasure::ssim;
    struct Case {
        State state, references, ssimState;
        StripMeasure measure;
        const char* message;    // at scale 1; none where the scores' texts are written
        const char* message2x;  // at scale 2
        bool hatched;
        int curve;           // 0 none, 1 the PSNR's, 2 the SSIM's
        const char* beside;  // what stands where the references' names go, where it is a word
        bool lines;
    };
    const Case cases[] = {
        {State::pending, State::pending, State::pending, psnr, "scoring every position...", "scoring every position...",
         true, 0, nullptr, false},
        {State::pending, State::pending, State::pending, ssim, "scoring every position...", "scoring every position...",
         true, 0, nullptr, false},
        {State::known, State::pending, State::pending, psnr, nullptr, nullptr, false, 1, "scoring...", false},
        {State::known, State::pending, State::pending, ssim, "scoring the SSIM of every position...",
         "scoring the SSIM...", true, 0, nullptr, false},
        {State::known, State::known, State::pending, psnr, nullptr, nullptr, false, 1, nullptr, true},
        {State::known, State::known, State::pending, ssim, "scoring the SSIM of every position...",
         "scoring the SSIM...", true, 0, nullptr, false},
        {State::known, State::pending, State::known, ssim, nullptr, nullptr, false, 2, "scoring...", false},
        {State::known, State::noRoom, State::noRoom, psnr, nullptr, nullptr, false, 1, "no room", false},
        {State::known, State::noRoom, State::noRoom, ssim, "no room for the SSIM", "no room for the SSIM", false, 0,
         nullptr, false},
        {State::known, State::noRoom, State::known, ssim, nullptr, nullptr, false, 2, "no room", false},
        {State::known, State::known, State::known, ssim, nullptr, nullptr, false, 2, nullptr, true},
        {State::noRoom, State::pending, State::pending, ssim, "no room", "no room", false, 0, nullptr, false},
        {State::tooSmall, State::pending, State::pending, psnr, "no round trip: the photo is too small",
         "no round trip: photo too small", false, 0, nullptr, false},
        {State::tooSmall, State::pending, State::pending, ssim, "no round trip: the photo is too small",
         "no round trip: photo too small", false, 0, nullptr, false},
    };
    for (const int scale : {1, 2}) {
        for (std::size_t k = 0; k < std::size(cases); ++k) {
            const Case& c = cases[k];
            SCOPED_TRACE("case " + std::to_string(k) + " at scale " + std::to_string(scale));
            StripScores scores =
                allKnown(peaked(30, 31, 48), peaked(0.8, 0.9, 52), {29, 30.5, 32, 33}, {0.7, 0.85, 0.95, 1});
            scores.state = c.state;
            scores.referencesState = c.references;
            scores.ssimState = c.ssimState;
            const cv::Size size(451, stripHeight * scale);
            const cv::Mat strip = renderStrip(size, scores, 80, scale, c.measure);
            const char* message = scale == 1 ? c.message : c.message2x;
            if (message != nullptr)
                EXPECT_TRUE(same(strip.rowRange(0, textRows(scale)), textLine(size.width, scale, message, stripText)))
                    << "not \"" << message << "\"";
            else
                EXPECT_EQ(countOf(strip.rowRange(0, textRows(scale)), stripText), 0);
            if (c.hatched)
                EXPECT_GT(countOf(strip, stripPending), size.width);
            else
                EXPECT_EQ(countOf(strip, stripPending), 0);
            EXPECT_EQ(countOf(strip, stripCurve) > 0, c.curve == 1);
            EXPECT_EQ(countOf(strip, stripSsimCurve) > 0, c.curve == 2);
            const cv::Rect word =
                boxIn(strip, stripText, {labelsLeftOf(size.width, scale), stripTop(scale), size.width, size.height});
            if (c.beside != nullptr) {
                EXPECT_EQ(word.width, inkWidth(c.beside, scale)) << "not \"" << c.beside << "\" beside the plot";
                EXPECT_TRUE(clearOfTheEdges(word, size)) << word;
            } else {
                EXPECT_TRUE(word.empty()) << word;
            }
            int lines = 0;
            for (const cv::Vec3b& colour : stripReferenceColours) lines += countOf(strip, colour);
            EXPECT_EQ(lines > 0, c.lines);
        }
    }
}

// The key m switches the measure back and forth; no other key does.
TEST(MeasureAfterKey, SwitchesBetweenPsnrAndSsim) {
    struct Case {
        StripMeasure from;
        int key;
        StripMeasure to;
    };
    const Case cases[] = {
        {StripMeasure::psnr, measureKey, StripMeasure::ssim}, {StripMeasure::ssim, measureKey, StripMeasure::psnr},
        {StripMeasure::psnr, 'M', StripMeasure::psnr},        {StripMeasure::ssim, 'a', StripMeasure::ssim},
        {StripMeasure::psnr, flipKey, StripMeasure::psnr},    {StripMeasure::ssim, -1, StripMeasure::ssim},
    };
    for (const Case& c : cases)
        EXPECT_EQ(measureAfterKey(c.from, c.key), c.to) << static_cast<int>(c.from) << " " << c.key;
}

}  // namespace
