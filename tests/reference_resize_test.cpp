// The references' enlargements made here against the image library's resize of the merged picture (INTER_NEAREST,
// INTER_LINEAR, INTER_CUBIC, INTER_LANCZOS4), byte for byte, through every version this machine runs: the round trip's
// own sizes, small and odd ones, axes of one pixel and axes of the same length, on noise and on hard edges of 0 and 255
// whose overshoot saturates; in bands of rows; and the enlargement given up between rows.
#include "resize.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "enlarge.hpp"
#include "pictures.hpp"
#include "score.hpp"

namespace {

constexpr Interpolation interpolations[] = {Interpolation::nearest, Interpolation::bilinear, Interpolation::bicubic,
                                            Interpolation::lanczos};

std::string nameOf(Interpolation interpolation) {
    switch (interpolation) {
        case Interpolation::nearest: return "nearest";
        case Interpolation::bilinear: return "bilinear";
        case Interpolation::bicubic: return "bicubic";
        case Interpolation::lanczos: return "Lanczos";
    }
    return "";
}

std::string nameOf(ResizeVersion version) { return version == ResizeVersion::avx2 ? "avx2" : "portable"; }

std::string nameOf(cv::Size size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

std::vector<ResizeVersion> availableVersions() {
    std::vector<ResizeVersion> found;
    for (const ResizeVersion version : resizeVersions) {
        if (resizeVersionAvailable(version)) found.push_back(version);
    }
    return found;
}

// Hard edges: blocks of 0 and 255 of random sizes in each channel, and single pixels of one among the other, so that
// the kernels' overshoot goes past both ends of a byte.
cv::Mat hardEdges(cv::Size size, int seed) {
    cv::Mat image(size, CV_8UC3);
    cv::RNG rng(seed);
    const int cell = 1 + rng.uniform(0, 4);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            cv::Vec3b& pixel = image.at<cv::Vec3b>(y, x);
            for (int c = 0; c < 3; ++c) {
                const bool block = ((x / cell + y / (cell + c) + c) % 2) == 0;
                const bool lone = rng.uniform(0, 7) == 0;
                pixel[c] = static_cast<unsigned char>(block != lone ? 255 : 0);
            }
        }
    }
    return image;
}

cv::Mat resizedByLibrary(const cv::Mat& picture, cv::Size target, Interpolation interpolation) {
    cv::Mat resized;
    cv::resize(picture, resized, target, 0, 0, libraryInterpolationOf(interpolation));
    return resized;
}

// The enlargement made here through one version, in bands of rows given by their first rows (and the target's
// height after the last); a zeroed image where a band failed.
cv::Mat madeHere(ResizeVersion version, const cv::Mat& picture, cv::Size target, Interpolation interpolation,
                 const std::vector<int>& bandStarts) {
    const std::array<cv::Mat, 3> planes = splitPlanes(picture);
    const unsigned char* const sources[3] = {planes[0].data, planes[1].data, planes[2].data};
    cv::Mat made = cv::Mat::zeros(target, CV_8UC3);
    for (std::size_t b = 0; b < bandStarts.size(); ++b) {
        const int end = b + 1 < bandStarts.size() ? bandStarts[b + 1] : target.height;
        if (!enlargeRows(version, made.data, made.step, sources, picture.cols, picture.rows, target.width,
                         target.height, interpolation, bandStarts[b], end)) {
            ADD_FAILURE() << "band " << bandStarts[b] << " to " << end;
            return cv::Mat::zeros(target, CV_8UC3);
        }
    }
    return made;
}

// Where two images differ: the first differing sample (the first image's value against the second's), or "none".
std::string firstDifference(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return "sizes";
    for (int y = 0; y < a.rows; ++y) {
        for (int x = 0; x < a.cols; ++x) {
            for (int c = 0; c < 3; ++c) {
                const int p = a.at<cv::Vec3b>(y, x)[c], q = b.at<cv::Vec3b>(y, x)[c];
                if (p != q)
                    return "(" + std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(c) +
                           ": " + std::to_string(p) + " against " + std::to_string(q);
            }
        }
    }
    return "none";
}

struct Case {
    cv::Size source, target;
};

// The round trip's sizes, for photos of a camera, a screen, the sample and a few odd ones.
std::vector<Case> roundTripCases() {
    std::vector<Case> cases;
    for (const cv::Size photo : {cv::Size(4000, 3000), cv::Size(1366, 768), cv::Size(451, 300), cv::Size(640, 427),
                                 cv::Size(97, 61), cv::Size(13, 7)}) {
        const cv::Size source = roundTripSource(photo);
        cases.push_back({source, targetSize(source)});
    }
    return cases;
}

// Tiny sources, where every tap of the kernels reaches past the borders; axes of one pixel; axes of the same length;
// odd ratios; and target widths of every remainder of three samples a pixel by eight (the library's bicubic rounds
// the samples past its last whole vector of eight otherwise).
std::vector<Case> otherCases() {
    std::vector<Case> cases = {
        {{1, 1}, {1, 1}},     {{1, 1}, {5, 3}},     {{1, 1}, {1, 6}},        {{2, 1}, {7, 9}},
        {{1, 2}, {3, 2}},     {{2, 2}, {3, 3}},     {{3, 3}, {4, 9}},        {{3, 4}, {3, 7}},
        {{4, 4}, {6, 6}},     {{4, 3}, {4, 3}},     {{4, 2}, {11, 2}},       {{5, 7}, {8, 10}},
        {{1, 40}, {2, 61}},   {{40, 1}, {61, 1}},   {{40, 1}, {61, 3}},      {{37, 23}, {37, 40}},
        {{37, 23}, {60, 23}}, {{37, 23}, {37, 23}}, {{101, 67}, {153, 101}}, {{64, 48}, {128, 96}},
        {{50, 30}, {51, 31}}, {{33, 9}, {200, 13}}, {{255, 3}, {256, 40}},   {{17, 17}, {300, 290}},
    };
    for (int width = 32; width < 40; ++width) cases.push_back({{23, 11}, {width, 17}});
    // Targets of few pixels and many rows, whose samples lie mostly or wholly past the last vector of eight, where
    // the library's bicubic rounds otherwise; and one axis doubled with the other kept, where its bicubic sums fall
    // on exact halves of a level (one sample in 128), which the two roundings take apart.
    for (const int width : {1, 2, 3, 5}) cases.push_back({{std::max(1, width - 1), 300}, {width, 1201}});
    for (const Case doubled : {Case{{2, 500}, {2, 1000}}, Case{{37, 100}, {37, 200}}, Case{{101, 30}, {202, 30}}})
        cases.push_back(doubled);
    return cases;
}

void expectTheLibrarysBytes(const std::vector<Case>& cases) {
    int seed = 1;
    for (const Case& c : cases) {
        const cv::Mat pictures[] = {noise(c.source, seed), hardEdges(c.source, seed)};
        ++seed;
        for (const Interpolation interpolation : interpolations) {
            for (int p = 0; p < 2; ++p) {
                const cv::Mat library = resizedByLibrary(pictures[p], c.target, interpolation);
                for (const ResizeVersion version : availableVersions()) {
                    SCOPED_TRACE(nameOf(c.source) + " to " + nameOf(c.target) + ", " + nameOf(interpolation) + ", " +
                                 (p == 0 ? "noise" : "hard edges") + ", " + nameOf(version));
                    const cv::Mat made = madeHere(version, pictures[p], c.target, interpolation, {0});
                    EXPECT_EQ(firstDifference(made, library), "none");
                }
            }
        }
    }
}

TEST(EnlargeRows, GivesTheLibrarysBytesAtTheRoundTripsSizes) { expectTheLibrarysBytes(roundTripCases()); }

TEST(EnlargeRows, GivesTheLibrarysBytesAtSmallAndOddSizes) { expectTheLibrarysBytes(otherCases()); }

// Bands of rows make up the whole: three uneven bands, the middle one of a single row, and bands of one row each at
// the top, equal the enlargement in one.
TEST(EnlargeRows, BandsMakeUpTheWhole) {
    const cv::Size source = roundTripSource({640, 480});
    const cv::Size target = targetSize(source);
    const cv::Mat picture = noise(source, 30);
    for (const Interpolation interpolation : interpolations) {
        const cv::Mat library = resizedByLibrary(picture, target, interpolation);
        for (const ResizeVersion version : availableVersions()) {
            SCOPED_TRACE(nameOf(interpolation) + ", " + nameOf(version));
            const cv::Mat whole = madeHere(version, picture, target, interpolation, {0});
            const cv::Mat banded = madeHere(version, picture, target, interpolation, {0, 1, 2, target.height / 3});
            const cv::Mat uneven = madeHere(version, picture, target, interpolation, {0, 101, 102});
            EXPECT_EQ(firstDifference(banded, whole), "none");
            EXPECT_EQ(firstDifference(uneven, whole), "none");
            EXPECT_EQ(firstDifference(whole, library), "none");
        }
    }
}

// A part of a target image with rows apart by more than its width: the rows around it are left as they were.
TEST(EnlargeRows, WritesOnlyItsRowsAndPixels) {
    const cv::Mat picture = noise({30, 20}, 31);
    const cv::Size target(45, 31);
    const std::array<cv::Mat, 3> planes = splitPlanes(picture);
    const unsigned char* const sources[3] = {planes[0].data, planes[1].data, planes[2].data};
    for (const ResizeVersion version : availableVersions()) {
        cv::Mat large(target.height + 2, target.width + 7, CV_8UC3, cv::Scalar(9, 8, 7));
        cv::Mat part = large(cv::Rect(3, 1, target.width, target.height));
        ASSERT_TRUE(enlargeRows(version, part.data, part.step, sources, picture.cols, picture.rows, target.width,
                                target.height, Interpolation::lanczos, 5, 20));
        const cv::Mat library = resizedByLibrary(picture, target, Interpolation::lanczos);
        EXPECT_EQ(firstDifference(part.rowRange(5, 20), library.rowRange(5, 20)), "none") << nameOf(version);
        part.rowRange(5, 20).setTo(cv::Scalar(9, 8, 7));
        EXPECT_EQ(cv::norm(large, cv::Mat(large.size(), CV_8UC3, cv::Scalar(9, 8, 7)), cv::NORM_INF), 0)
            << nameOf(version);
    }
}

bool neverGoOn(void*) { return false; }

// Counts the rows it is asked about and stops after `allowed`.
bool goOnFor(void* context) {
    int& allowed = *static_cast<int*>(context);
    return allowed-- > 0;
}

// Told to stop, it writes no further row and says it gave up; rows outside the target, reductions and empty planes
// are refused, and an empty band is done.
TEST(EnlargeRows, GivesUpBeforeARowWhenToldAndRefusesWhatItDoesNotDo) {
    const cv::Mat picture = noise({20, 14}, 32);
    const cv::Size target(30, 21);
    const std::array<cv::Mat, 3> planes = splitPlanes(picture);
    const unsigned char* const sources[3] = {planes[0].data, planes[1].data, planes[2].data};
    for (const ResizeVersion version : availableVersions()) {
        SCOPED_TRACE(nameOf(version));
        cv::Mat made = cv::Mat::zeros(target, CV_8UC3);
        EXPECT_FALSE(enlargeRows(version, made.data, made.step, sources, 20, 14, 30, 21, Interpolation::bicubic, 0, 21,
                                 neverGoOn, nullptr));
        EXPECT_EQ(cv::countNonZero(made.reshape(1)), 0);
        int allowed = 4;
        EXPECT_FALSE(enlargeRows(version, made.data, made.step, sources, 20, 14, 30, 21, Interpolation::bicubic, 0, 21,
                                 goOnFor, &allowed));
        const cv::Mat library = resizedByLibrary(picture, target, Interpolation::bicubic);
        EXPECT_EQ(firstDifference(made.rowRange(0, 4), library.rowRange(0, 4)), "none");
        EXPECT_EQ(cv::countNonZero(made.rowRange(4, 21).reshape(1)), 0);
        EXPECT_FALSE(
            enlargeRows(version, made.data, made.step, sources, 20, 14, 30, 21, Interpolation::lanczos, 0, 22));
        EXPECT_FALSE(
            enlargeRows(version, made.data, made.step, sources, 20, 14, 30, 21, Interpolation::lanczos, -1, 3));
        EXPECT_FALSE(enlargeRows(version, made.data, made.step, sources, 20, 14, 19, 21, Interpolation::lanczos, 0, 3));
        EXPECT_FALSE(enlargeRows(version, made.data, made.step, sources, 20, 14, 30, 13, Interpolation::lanczos, 0, 3));
        EXPECT_FALSE(enlargeRows(version, made.data, made.step, sources, 0, 14, 30, 21, Interpolation::lanczos, 0, 3));
        EXPECT_TRUE(enlargeRows(version, made.data, made.step, sources, 20, 14, 30, 21, Interpolation::lanczos, 7, 7));
    }
    EXPECT_TRUE(enlargedHere(1, 1, 1, 1));
    EXPECT_TRUE(enlargedHere(5, 4, 5, 9));
    EXPECT_FALSE(enlargedHere(5, 4, 4, 9));
    EXPECT_FALSE(enlargedHere(5, 0, 5, 9));
}

// The public function takes the best version this machine runs, which is the last of those available.
TEST(BestResizeVersion, IsTheLastAvailable) {
    EXPECT_TRUE(resizeVersionAvailable(ResizeVersion::portable));
    EXPECT_EQ(bestResizeVersion(), availableVersions().back());
}

}  // namespace
