// Tests of the views' pictures: crops, blocks and values, "Original" outlined, the difference, split and blend views.
#include "render.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "oracle.hpp"
#include "windows.hpp"

namespace {

// A picture with no two neighbouring pixels alike, so that any misplaced pixel shows.
cv::Mat noise(cv::Size size, int seed) {
    cv::Mat image(size, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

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

// The strip's texts, found from their colours: the best threshold and score at the left and the present ones at
// the right never overlap nor run past the strip's edges, at any width and whole scale, and each message stays
// inside the strip; where there is room they are written, the best before the present, and the best is written
// alike wherever the slider is.
TEST(RenderStrip, TextsNeverOverlapNorRunPastTheEdges) {
    // Scores like the sample's: the best at position 48 (34.03 dB), 50 (the start) at 34.02.
    StripScores sample;
    sample.state = StripScores::State::known;
    for (int p = 0; p <= 99; ++p) sample.scores.push_back(34.03 - 0.0003 * (p - 48) * (p - 48));
    sample.scores[50] = 34.02;
    // Equal images at position 0 (inf) and scores of three digits before the point elsewhere.
    StripScores infinite;
    infinite.state = StripScores::State::known;
    for (int p = 0; p <= 99; ++p) infinite.scores.push_back(p == 0 ? INFINITY : 100.0 + 0.1 * p);
    // Every score of three digits, the best at 48 and the slider at the right end.
    StripScores large;
    large.state = StripScores::State::known;
    for (int p = 0; p <= 99; ++p) large.scores.push_back(188.88 - 0.01 * std::abs(p - 48));
    struct Scored {
        const StripScores& scores;
        int position;
    };
    const Scored scored[] = {{sample, 50}, {infinite, 50}, {large, 99}};
    // The texts stand above the plot, which starts 16 units of scale down; the best's dot, on the plot's top edge,
    // reaches 2 units above it.
    const auto textRows = [](int scale) { return 14 * scale; };
    const auto checkScores = [&](int width, int scale, bool both, bool best) {
        const cv::Size size(width, stripHeight * scale);
        for (const Scored& s : scored) {
            const cv::Mat strip = renderStrip(size, s.scores, s.position, scale);
            const cv::Rect left = boxOf(strip, stripBest, textRows(scale));
            const cv::Rect right = boxOf(strip, stripNow, textRows(scale));
            const std::string at = std::to_string(width) + " x " + std::to_string(size.height) + " at scale " +
                                   std::to_string(scale) + ", the slider at " + std::to_string(s.position);
            EXPECT_TRUE(left.empty() || clearOfTheEdges(left, size)) << at << ": best " << left;
            EXPECT_TRUE(right.empty() || clearOfTheEdges(right, size)) << at << ": now " << right;
            // At least a few pixels of background between the two, the best's at the left.
            EXPECT_TRUE(left.empty() || right.empty() || left.br().x + 4 * scale <= right.x)
                << at << ": best " << left << ", now " << right;
            EXPECT_TRUE(!(both || best) || !left.empty()) << at << ": no best written";
            // The best is written alike wherever the slider is, as the present text's width changes with its score.
            EXPECT_EQ(boxOf(renderStrip(size, s.scores, 0, scale), stripBest, textRows(scale)), left) << at;
            EXPECT_TRUE(!both || !right.empty()) << at << ": no present position written";
        }
    };
    const auto checkMessages = [&](int width, int scale, bool written) {
        const cv::Size size(width, stripHeight * scale);
        for (const StripScores::State state :
             {StripScores::State::pending, StripScores::State::tooSmall, StripScores::State::noRoom}) {
            StripScores message;
            message.state = state;
            const cv::Rect box = boxOf(renderStrip(size, message, 50, scale), stripText, size.height);
            const std::string at = std::to_string(width) + " x " + std::to_string(size.height) + " at scale " +
                                   std::to_string(scale) + ", state " + std::to_string(static_cast<int>(state));
            EXPECT_TRUE(box.empty() || clearOfTheEdges(box, size)) << at << ": " << box;
            EXPECT_TRUE(!written || !box.empty()) << at << ": nothing written";
        }
    };
    // The widths that matter, in pixels: where both texts are to be written, and where the best at least.
    struct Case {
        int width;
        int scale;
        bool both;
        bool best;
    };
    const Case cases[] = {
        {451, 1, true, true},  {640, 1, true, true},   {300, 1, true, true},   {200, 1, false, true},
        {120, 1, false, true}, {100, 1, false, false}, {60, 1, false, false},  {902, 2, true, true},
        {640, 2, true, true},  {600, 2, true, true},   {451, 2, false, true},  {300, 2, false, true},
        {240, 2, false, true}, {200, 2, false, false}, {1353, 3, true, true},  {900, 3, true, true},
        {451, 3, false, true}, {360, 3, false, true},  {200, 3, false, false},
    };
    for (const Case& c : cases) {
        checkScores(c.width, c.scale, c.both, c.best);
        checkMessages(c.width, c.scale, c.best);
    }
    // And every few widths from the narrowest, no promise of what is written.
    for (const int scale : {1, 2, 3}) {
        for (int width = 1; width <= 360 * scale; width += 3 * scale) {
            checkScores(width, scale, false, false);
            checkMessages(width, scale, false);
        }
    }
}

}  // namespace
