#include "render.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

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

TEST(RenderView, AFewPixelsOfATinyEnlargement) {
    const cv::Mat enlargement = noise({4, 1}, 3);
    const View start = startView(enlargement.size(), {69, 69});
    EXPECT_TRUE(same(renderView(enlargement, start), enlargement));
    const View zoomed = zoomAboutCentre(zoomAboutCentre(start, +1), +1);
    cv::Mat blocks;
    cv::resize(enlargement, blocks, enlargement.size() * 3, 0, 0, cv::INTER_NEAREST_EXACT);
    EXPECT_TRUE(same(renderView(enlargement, zoomed), blocks(cv::Rect(0, 0, std::min(69, 12), 3))));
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
        const cv::Rect r = c.onPhoto;
        const cv::Rect outer(r.x - 1, r.y - 1, r.width + 2, r.height + 2);
        for (int y = 0; y < shown.rows; ++y) {
            for (int x = 0; x < shown.cols; ++x) {
                const cv::Point p(x, y);
                const bool inside = r.contains(p) && !cv::Rect(r.x + 1, r.y + 1, r.width - 2, r.height - 2).contains(p);
                const bool around = outer.contains(p) && !r.contains(p);
                const cv::Vec3b got = out.at<cv::Vec3b>(p);
                if (inside)
                    ASSERT_EQ(got, outlineColour) << p;
                else if (around)
                    ASSERT_EQ(got, outlineShadow) << p;
                else
                    ASSERT_EQ(got, shown.at<cv::Vec3b>(p)) << p;
            }
        }
    }
}

}  // namespace
