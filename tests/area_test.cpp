// The reduction by area averaging made here against the image library's own (cv::resize with INTER_AREA, then split
// into planes), byte for byte: the round trip's sizes, other ratios, one axis unchanged, in any bands of rows; and
// the reduction given up between rows.
#include "area.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>

#include <opencv2/imgproc.hpp>

#include "enlarge.hpp"
#include "score.hpp"

namespace {

cv::Mat noise(cv::Size size, int seed) {
    cv::Mat image(size, CV_8UC3);
    cv::RNG(seed).fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

// Planes of one size, zeroed.
std::array<cv::Mat, 3> planesOf(cv::Size size) {
    std::array<cv::Mat, 3> planes;
    for (cv::Mat& plane : planes) plane = cv::Mat::zeros(size, CV_8UC1);
    return planes;
}

// The reduction made here, in `bands` bands of rows.
std::array<cv::Mat, 3> reduceHere(const cv::Mat& image, cv::Size target, int bands) {
    const AreaReduction reduction = areaReduction(image.size(), target);
    std::array<cv::Mat, 3> planes = planesOf(target);
    unsigned char* const into[3] = {planes[0].data, planes[1].data, planes[2].data};
    for (int b = 0; b < bands; ++b) {
        EXPECT_TRUE(reduceRows(into, image.data, image.step, reduction, target.height * b / bands,
                               target.height * (b + 1) / bands));
    }
    return planes;
}

std::array<cv::Mat, 3> reducedByLibrary(const cv::Mat& image, cv::Size target) {
    cv::Mat reduced;
    cv::resize(image, reduced, target, 0, 0, cv::INTER_AREA);
    return splitPlanes(reduced);
}

bool samePlanes(const std::array<cv::Mat, 3>& a, const std::array<cv::Mat, 3>& b) {
    for (int c = 0; c < 3; ++c) {
        if (a[c].size() != b[c].size() || cv::norm(a[c], b[c], cv::NORM_INF) != 0) return false;
    }
    return true;
}

TEST(ReduceRows, GivesTheLibrarysBytes) {
    struct Case {
        cv::Size source, target;
    };
    std::vector<Case> cases = {
        {{7, 5}, {4, 3}},       {{13, 11}, {5, 9}},     {{100, 37}, {99, 36}}, {{640, 480}, {211, 97}},
        {{451, 300}, {450, 299}}, {{37, 23}, {37, 11}},  {{37, 23}, {12, 23}},  {{4, 3}, {4, 2}},
        {{1000, 3}, {333, 1}},  {{3, 1000}, {1, 333}},
    };
    // Every round trip of widths and heights up to 120 and a few large ones: its region to its reduced size.
    for (int side = 4; side <= 120; side += 7) {
        const cv::Size source = roundTripSource({side, side * 2 / 3 + 1});
        cases.push_back({targetSize(source), source});
    }
    for (const cv::Size photo : {cv::Size(4000, 3000), cv::Size(1366, 768), cv::Size(6000, 4000)}) {
        const cv::Size source = roundTripSource(photo);
        cases.push_back({targetSize(source), source});
    }
    int seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source.width) + "x" + std::to_string(c.source.height) + " to " +
                     std::to_string(c.target.width) + "x" + std::to_string(c.target.height));
        ASSERT_TRUE(reducedHere(c.source, c.target));
        const cv::Mat image = noise(c.source, seed++);
        const std::array<cv::Mat, 3> library = reducedByLibrary(image, c.target);
        for (const int bands : {1, 3}) EXPECT_TRUE(samePlanes(reduceHere(image, c.target, bands), library)) << bands;
    }
}

// A part of a larger image, rows apart by more than the part's width, and flat pictures whose sums round exactly.
TEST(ReduceRows, ReadsAPartOfAnImageAndRoundsAsTheLibrary) {
    const cv::Mat large = noise({300, 200}, 40);
    const cv::Mat part = large(cv::Rect(10, 20, 151, 100));
    const cv::Size target(100, 66);
    EXPECT_TRUE(samePlanes(reduceHere(part, target, 2), reducedByLibrary(part.clone(), target)));
    for (const int level : {0, 1, 127, 128, 254, 255}) {
        const cv::Mat flat(45, 61, CV_8UC3, cv::Scalar(level, 255 - level, level / 2));
        EXPECT_TRUE(samePlanes(reduceHere(flat, {40, 29}, 1), reducedByLibrary(flat, {40, 29}))) << level;
    }
}

// Sizes the library reduces otherwise (whole fractions both ways, a copy) or that are no reduction are not done here.
TEST(ReducedHere, OnlyWhereTheLibraryAveragesAreas) {
    EXPECT_FALSE(reducedHere({8, 8}, {4, 4}));
    EXPECT_FALSE(reducedHere({9, 6}, {3, 2}));
    EXPECT_FALSE(reducedHere({5, 5}, {5, 5}));
    EXPECT_FALSE(reducedHere({5, 5}, {6, 4}));
    EXPECT_FALSE(reducedHere({5, 5}, {0, 4}));
    EXPECT_TRUE(reducedHere({8, 8}, {4, 5}));
    EXPECT_TRUE(reducedHere({8, 8}, {8, 5}));
    EXPECT_TRUE(areaReduction({8, 8}, {4, 4}).columns.empty());
}

// Told to stop, it writes no row; rows outside the target are refused.
TEST(ReduceRows, GivesUpBeforeARowWhenTold) {
    const cv::Mat image = noise({90, 60}, 41);
    const cv::Size target(50, 40);
    const AreaReduction reduction = areaReduction(image.size(), target);
    std::array<cv::Mat, 3> planes = planesOf(target);
    unsigned char* const into[3] = {planes[0].data, planes[1].data, planes[2].data};
    const std::atomic<bool> stop{true};
    EXPECT_FALSE(reduceRows(into, image.data, image.step, reduction, 0, target.height, &stop));
    for (const cv::Mat& plane : planes) EXPECT_EQ(cv::countNonZero(plane), 0);
    EXPECT_FALSE(reduceRows(into, image.data, image.step, reduction, 0, target.height + 1));
    EXPECT_FALSE(reduceRows(into, image.data, image.step, reduction, -1, 3));
    EXPECT_TRUE(reduceRows(into, image.data, image.step, reduction, 5, 5));
}

}  // namespace
