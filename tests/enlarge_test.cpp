// Tests of the colour enlargement: its size, the slider's threshold, the planes scaled and merged, how two differ.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "enlarge.hpp"
#include "oracle.hpp"

namespace {

TEST(TargetSize, EnlargesTo151PercentWithTheWidthOnAMultipleOf4) {
    struct Case {
        cv::Size source, target;
    };
    const Case cases[] = {
        {{640, 480}, {964, 724}},  // 966: remainder 2, down
        {{320, 240}, {484, 362}},  // 483: remainder 3, up
        {{100, 100}, {152, 151}},  // 151: remainder 3, up; the height is not rounded
        {{5, 5}, {8, 7}},          // 7: remainder 3, up
        {{8, 3}, {12, 4}},         // 12: remainder 0, kept
        {{6, 2}, {8, 3}},          // 9: remainder 1, down
        {{4, 4}, {4, 6}},          // 6: remainder 2, down
        {{2, 2}, {4, 3}},
        // One pixel wide: 151 % is 1, remainder 1 would give 0; the smallest multiple of 4 instead.
        {{1, 1}, {4, 1}},
        {{1, 10}, {4, 15}},
        {{10, 1}, {16, 1}},
        {{4000, 3000}, {6040, 4530}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(targetSize(c.source), c.target) << c.source;
    }
}

TEST(TargetSize, EveryWidthLandsOnTheNearestMultipleOf4ByTheRemainderRule) {
    for (int width = 2; width <= 5000; ++width) {
        const int enlarged = width * 151 / 100;
        const int rounded = targetSize({width, 1}).width;
        ASSERT_EQ(rounded % 4, 0) << width;
        ASSERT_EQ(rounded - enlarged, (enlarged % 4 == 3) ? 1 : -(enlarged % 4)) << width;
    }
}

TEST(ThresholdFromPosition, IsTheQuotientRoundedOnceToSinglePrecision) {
    for (int position = 0; position <= 99; ++position) {
        const float threshold = thresholdFromPosition(position);
        EXPECT_EQ(threshold, static_cast<float>((position + 1) / 100.0)) << position;
        EXPECT_EQ(threshold, static_cast<float>(position + 1) / 100.0f) << position;
    }
    struct Case {
        int position;
        float threshold;
    };
    // Position 9 by a multiplication with 0.01f would give 0.099999994.
    const Case pins[] = {{0, 0.01f}, {9, 0.1f}, {49, 0.5f}, {50, 0.51f}, {99, 1.0f}};
    for (const Case& c : pins) EXPECT_EQ(thresholdFromPosition(c.position), c.threshold) << c.position;
    EXPECT_NE(thresholdFromPosition(9), 10 * 0.01f);
}

cv::Mat noise(cv::Size size, int type, int seed) {
    cv::Mat image(size, type);
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

// The oracle's enlargement of a colour image: its three planes scaled, then merged in channel order.
cv::Mat expectedEnlargement(const cv::Mat& colour, cv::Size target, float threshold) {
    std::array<cv::Mat, 3> planes;
    cv::split(colour, planes.data());
    const std::array<const unsigned char*, 3> sources = {planes[0].data, planes[1].data, planes[2].data};
    const oracle::Bytes bytes =
        oracle::interleaved(sources, colour.cols, colour.rows, target.width, target.height, threshold);
    return cv::Mat(target, CV_8UC3, const_cast<unsigned char*>(bytes.data())).clone();
}

bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

TEST(SplitPlanes, CopiesChannelKIntoPlaneK) {
    const cv::Mat colour = noise({13, 7}, CV_8UC3, 1);
    const std::array<cv::Mat, 3> planes = splitPlanes(colour);
    for (int k = 0; k < 3; ++k) {
        cv::Mat channel;
        cv::extractChannel(colour, channel, k);
        EXPECT_TRUE(sameBytes(planes[static_cast<std::size_t>(k)], channel)) << "channel " << k;
        EXPECT_TRUE(planes[static_cast<std::size_t>(k)].isContinuous());
    }
}

// The colour enlargement is three plane scalings merged in channel order, for any source width, for source planes
// whose rows are not packed, and whatever the number of threads (bands of rows) it runs on.
TEST(EnlargeColour, IsThreePlaneScalingsMergedInChannelOrder) {
    const cv::Size sources[] = {{13, 7}, {1, 5}, {6, 1}, {30, 22}, {97, 61}};
    const float thresholds[] = {0.01f, 0.51f, 1.0f};
    const int threads = cv::getNumThreads();
    for (const cv::Size source : sources) {
        const cv::Mat colour = noise(source, CV_8UC3, source.width * 100 + source.height);
        const cv::Size target = targetSize(source);
        // The same samples inside a wider image: rows of these planes have gaps between them.
        const cv::Mat wide = noise({source.width + 3, source.height}, CV_8UC1, 7);
        std::array<cv::Mat, 3> unpacked;
        const std::array<cv::Mat, 3> packed = splitPlanes(colour);
        for (std::size_t k = 0; k < 3; ++k) {
            unpacked[k] = wide.clone()(cv::Rect(0, 0, source.width, source.height));
            packed[k].copyTo(unpacked[k]);
            if (source.height > 1) {
                ASSERT_FALSE(unpacked[k].isContinuous());
            }
        }
        for (const float threshold : thresholds) {
            const cv::Mat expected = expectedEnlargement(colour, target, threshold);
            const std::array<cv::Mat, 3>* const variants[] = {&packed, &unpacked};
            for (const int threadCount : {1, 2, 7}) {
                cv::setNumThreads(threadCount);
                for (const auto* planes : variants) {
                    const cv::Mat result = enlargeColour(*planes, source, target, threshold);
                    ASSERT_EQ(result.size(), target);
                    ASSERT_EQ(result.type(), CV_8UC3);
                    EXPECT_TRUE(sameBytes(result, expected))
                        << source << " at " << threshold << " on " << threadCount << " threads";
                }
            }
        }
    }
    cv::setNumThreads(threads);
}

// How the enlargement at one threshold differs from the one at another, counted from the source planes: the pixels
// in which any channel differs and the largest difference of one channel, the same on any number of threads (bands
// of rows), for packed planes and for planes with gaps between their rows, as a count made here of the two
// enlargements themselves.
TEST(CountDifference, IsHowTheTwoEnlargementsDiffer) {
    const int threads = cv::getNumThreads();
    const cv::Size sources[] = {{30, 22}, {97, 61}, {1, 5}, {200, 3}};
    for (const cv::Size source : sources) {
        const cv::Mat colour = noise(source, CV_8UC3, source.area());
        const std::array<cv::Mat, 3> planes = splitPlanes(colour);
        const cv::Mat wide = noise({source.width + 5, source.height}, CV_8UC1, 11);
        std::array<cv::Mat, 3> unpacked;
        for (std::size_t k = 0; k < 3; ++k) {
            unpacked[k] = wide.clone()(cv::Rect(0, 0, source.width, source.height));
            planes[k].copyTo(unpacked[k]);
        }
        const cv::Size target = targetSize(source);
        const cv::Mat fixed = enlargeColour(planes, source, target, 0.51f);
        for (const float threshold : {0.01f, 0.51f, 0.77f, 1.0f}) {
            const cv::Mat live = enlargeColour(planes, source, target, threshold);
            cv::Mat channelDifference, pixelDiffers;
            cv::absdiff(live, fixed, channelDifference);
            cv::transform(channelDifference, pixelDiffers, cv::Matx13f(1, 1, 1));
            double largest = 0;
            cv::minMaxLoc(channelDifference.reshape(1), nullptr, &largest);
            if (threshold == 0.51f) {
                ASSERT_EQ(largest, 0) << source;
            }
            for (const int threadCount : {1, 2, 5}) {
                cv::setNumThreads(threadCount);
                const std::array<cv::Mat, 3>* const ofBoth[] = {&planes, &unpacked};
                for (const auto* ofPlanes : ofBoth) {
                    Difference difference{99, 99};
                    ASSERT_TRUE(countDifference(difference, *ofPlanes, source, target, threshold, 0.51f));
                    EXPECT_EQ(difference.pixels, cv::countNonZero(pixelDiffers))
                        << source << " at " << threshold << " on " << threadCount << " threads";
                    EXPECT_EQ(difference.largest, int(largest))
                        << source << " at " << threshold << " on " << threadCount << " threads";
                }
            }
        }
    }
    cv::setNumThreads(threads);
}

// A grey picture read with colour forced has three equal channels, which then scale identically.
TEST(EnlargeColour, GreyPictureGivesThreeEqualPlanes) {
    char folder[] = "/tmp/enlarge-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/grey.png";
    const cv::Mat grey = noise({21, 9}, CV_8UC1, 3);
    ASSERT_TRUE(cv::imwrite(path, grey));
    const cv::Mat colour = cv::imread(path, cv::IMREAD_COLOR);
    std::remove(path.c_str());
    rmdir(folder);
    ASSERT_EQ(colour.type(), CV_8UC3);

    const std::array<cv::Mat, 3> planes = splitPlanes(colour);
    const cv::Mat result = enlargeColour(planes, colour.size(), targetSize(colour.size()), 0.51f);
    std::array<cv::Mat, 3> channels;
    cv::split(result, channels.data());
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_TRUE(sameBytes(planes[k], grey)) << k;
        EXPECT_TRUE(sameBytes(channels[k], channels[0])) << k;
    }
    cv::Mat greyColour;
    cv::merge(std::vector<cv::Mat>{grey, grey, grey}, greyColour);
    EXPECT_TRUE(sameBytes(result, expectedEnlargement(greyColour, targetSize(grey.size()), 0.51f)));
}

// Arguments that do not describe three 8-bit planes of the source size are refused with an empty result, and
// nothing outside the images given is touched.
TEST(SplitPlanes, RefusesImagesThatAreNotThreeChannel8Bit) {
    const cv::Mat images[] = {cv::Mat(), noise({5, 4}, CV_8UC1, 1), noise({5, 4}, CV_8UC4, 2),
                              cv::Mat(4, 5, CV_16UC3, cv::Scalar::all(7)), cv::Mat(4, 5, CV_8UC2, cv::Scalar::all(7))};
    for (const cv::Mat& image : images) {
        const std::array<cv::Mat, 3> planes = splitPlanes(image);
        for (const cv::Mat& plane : planes) EXPECT_TRUE(plane.empty()) << image.type() << " " << image.size();
    }
}

// Planes that do not match the source size are neither enlarged nor counted (the count is then zero).
TEST(EnlargeColour, RefusesPlanesThatDoNotMatchTheSourceSize) {
    const cv::Size source(13, 7);
    const std::array<cv::Mat, 3> planes = splitPlanes(noise(source, CV_8UC3, 4));
    struct Case {
        std::string name;
        std::array<cv::Mat, 3> planes;
        cv::Size source, target;
    };
    std::array<cv::Mat, 3> small = planes;
    small[2] = planes[2](cv::Rect(0, 0, 12, 7)).clone();
    std::array<cv::Mat, 3> missing = planes;
    missing[1] = cv::Mat();
    std::array<cv::Mat, 3> deep = planes;
    planes[0].convertTo(deep[0], CV_16U);
    std::array<cv::Mat, 3> colour = planes;
    colour[0] = noise(source, CV_8UC3, 5);
    const Case cases[] = {
        {"a plane narrower than the source", small, source, targetSize(source)},
        {"a missing plane", missing, source, targetSize(source)},
        {"a 16-bit plane", deep, source, targetSize(source)},
        {"a colour plane", colour, source, targetSize(source)},
        {"a source size larger than the planes", planes, {14, 7}, targetSize({14, 7})},
        {"a source size smaller than the planes", planes, {13, 6}, targetSize({13, 6})},
        {"an empty target", planes, source, {0, 10}},
        {"a negative target", planes, source, {20, -1}},
    };
    for (const Case& c : cases) {
        const cv::Mat result = enlargeColour(c.planes, c.source, c.target, 0.51f);
        EXPECT_TRUE(result.empty()) << c.name;
        Difference difference{5, 5};
        EXPECT_FALSE(countDifference(difference, c.planes, c.source, c.target, 0.01f, 0.51f)) << c.name;
        EXPECT_EQ(difference.pixels, 0) << c.name;
        EXPECT_EQ(difference.largest, 0) << c.name;
    }
    // The same planes with their own size are enlarged.
    EXPECT_EQ(enlargeColour(planes, source, targetSize(source), 0.51f).size(), targetSize(source));
}

}  // namespace
