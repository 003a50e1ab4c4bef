// The references' images against the image library's resize done here, made once and in the background, given up for
// room and at the end of the run; and how two images differ, counted by every version against a count done the
// straightforward way.
#include "references.hpp"
#include "pictures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "enlarge.hpp"
#include "workers.hpp"

namespace {

// How two colour images differ, the straightforward way: each pixel's three channels compared.
Difference countedByHand(const cv::Mat& a, const cv::Mat& b) {
    Difference difference;
    for (int y = 0; y < a.rows; ++y) {
        for (int x = 0; x < a.cols; ++x) {
            int most = 0;
            for (int c = 0; c < 3; ++c)
                most = std::max(most, std::abs(a.at<cv::Vec3b>(y, x)[c] - b.at<cv::Vec3b>(y, x)[c]));
            if (most > 0) ++difference.pixels;
            difference.largest = std::max(difference.largest, most);
        }
    }
    return difference;
}

std::vector<RowCount> availableVersions() {
    std::vector<RowCount> found;
    for (const RowCount version : rowCounts) {
        if (rowCountAvailable(version)) found.push_back(version);
    }
    return found;
}

std::string nameOf(RowCount version) { return version == RowCount::avx2 ? "avx2" : "portable"; }

// Every version, on rows of every length around its blocks of pixels, with the pixels that differ in one channel
// only, at every place of a block and of the tail, and the largest difference there.
TEST(AddRowDifference, EveryVersionCountsEveryPixelAndChannelAsByHand) {
    EXPECT_TRUE(rowCountAvailable(RowCount::portable));
    EXPECT_TRUE(rowCountAvailable(bestRowCount()));
    for (const RowCount version : availableVersions()) {
        SCOPED_TRACE(nameOf(version));
        for (const int width : {1, 2, 31, 32, 33, 63, 64, 65, 96, 100, 257}) {
            const cv::Mat a = noise({width, 1}, width);
            for (int pixel = 0; pixel < width; ++pixel) {
                for (int channel = 0; channel < 3; ++channel) {
                    cv::Mat b = a.clone();
                    unsigned char& sample = b.at<cv::Vec3b>(0, pixel)[channel];
                    sample = static_cast<unsigned char>(sample < 128 ? 255 : 0);
                    Difference difference{5, 3};
                    addRowDifference(version, difference, a.data, b.data, width);
                    const Difference expected = countedByHand(a, b);
                    ASSERT_EQ(difference.pixels, 5 + expected.pixels) << width << " " << pixel << " " << channel;
                    ASSERT_EQ(difference.largest, std::max(3, expected.largest))
                        << width << " " << pixel << " " << channel;
                }
            }
            // Alike rows add nothing, and keep a larger difference found before.
            Difference alike{7, 200};
            addRowDifference(version, alike, a.data, a.data, width);
            EXPECT_EQ(alike.pixels, 7);
            EXPECT_EQ(alike.largest, 200);
        }
        // No pixels: nothing.
        Difference none;
        const unsigned char sample[3] = {1, 2, 3}, other[3] = {4, 5, 6};
        addRowDifference(version, none, sample, other, 0);
        EXPECT_EQ(none.pixels, 0);
        EXPECT_EQ(none.largest, 0);
    }
}

// Whole images, of noise and of images that differ a little here and there, as the live enlargement and a reference
// do; also parts of larger images, whose rows have gaps between them.
TEST(CountImageDifference, EveryVersionCountsAsByHand) {
    struct Case {
        const char* name;
        cv::Mat a, b;
    };
    const cv::Mat base = noise({203, 37}, 1);
    cv::Mat nearly = base.clone();
    for (int k = 0; k < 40; ++k)
        nearly.at<cv::Vec3b>(k % 37, (k * 53) % 203)[k % 3] ^= static_cast<unsigned char>(1 << (k % 8));
    const cv::Mat big = noise({300, 80}, 2), bigOther = noise({300, 80}, 3);
    const cv::Rect part(5, 3, 171, 60);
    const cv::Mat enlarged = enlargeColour(splitPlanes(noise({120, 90}, 4)), {120, 90}, targetSize({120, 90}), 0.01f);
    cv::Mat resized;
    cv::resize(noise({120, 90}, 4), resized, targetSize({120, 90}), 0, 0, cv::INTER_CUBIC);
    const Case cases[] = {
        {"noise", base, noise({203, 37}, 9)},
        {"a few samples", base, nearly},
        {"alike", base, base.clone()},
        {"parts of larger images", big(part), bigOther(part)},
        {"an enlargement and a resize", enlarged, resized},
        {"one pixel", noise({1, 1}, 5), noise({1, 1}, 6)},
    };
    for (const RowCount version : availableVersions()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(nameOf(version) + ", " + c.name);
            Difference difference{99, 99};
            ASSERT_TRUE(countImageDifference(version, difference, c.a, c.b));
            const Difference expected = countedByHand(c.a, c.b);
            EXPECT_EQ(difference.pixels, expected.pixels);
            EXPECT_EQ(difference.largest, expected.largest);
            Difference best;
            ASSERT_TRUE(countImageDifference(best, c.a, c.b));
            EXPECT_EQ(best.pixels, expected.pixels);
            EXPECT_EQ(best.largest, expected.largest);
        }
    }
    // Images that are not two colour images of one size: nothing counted.
    const cv::Mat grey(10, 10, CV_8UC1, cv::Scalar(1));
    for (const auto& [a, b] :
         {std::pair<cv::Mat, cv::Mat>{base, noise({202, 37}, 1)}, {grey, grey}, {cv::Mat(), cv::Mat()}}) {
        Difference difference{4, 4};
        EXPECT_FALSE(countImageDifference(difference, a, b));
        EXPECT_EQ(difference.pixels, 0);
        EXPECT_EQ(difference.largest, 0);
    }
}

// A photo large enough that the library's resize cuts its work into several tasks, which give way to the foreground.
const cv::Size photoSize{300, 240};

// Each reference's image is the library's resize of the whole photo, made in the background when first asked for,
// once.
TEST(ReferenceImages, EachIsTheLibrarysResizeMadeOnceWhenFirstAskedFor) {
    const cv::Mat photo = noise(photoSize, 7);
    const cv::Size target = targetSize(photoSize);
    const auto images = referenceImagesOf(photo, target);
    for (const Reference reference : references) {
        SCOPED_TRACE(referenceName(reference));
        EXPECT_EQ(referenceState(*images, reference), ReferenceState::notAsked);
        EXPECT_TRUE(referenceImage(*images, reference).empty());
        EXPECT_EQ(askForReference(*images, reference, -1), ReferenceState::making);
    }
    for (const Reference reference : references) {
        SCOPED_TRACE(referenceName(reference));
        ASSERT_EQ(awaitReference(*images, reference), ReferenceState::made);
        const cv::Mat image = referenceImage(*images, reference);
        cv::Mat expected;
        cv::resize(photo, expected, target, 0, 0, referenceInterpolation(reference));
        ASSERT_EQ(image.size(), target);
        ASSERT_EQ(image.type(), CV_8UC3);
        EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0);
        // Asked for again, it is the same image.
        EXPECT_EQ(askForReference(*images, reference, 0), ReferenceState::made);
        EXPECT_EQ(referenceImage(*images, reference).data, image.data);
    }
}

// Where memory does not hold an image beside those to be made and the reserve, the made images of other references
// are released for it, as few as will do; where even all would not do, none is, and it has no room until it is asked
// for again with room.
TEST(ReferenceImages, ReleaseOthersForRoomOrHaveNone) {
    const cv::Mat photo = noise(photoSize, 8);
    const cv::Size target = targetSize(photoSize);
    const std::int64_t bytes = referenceImageBytes(target);
    EXPECT_EQ(bytes, std::int64_t{3} * target.width * target.height);
    const std::int64_t justEnough = referenceReserveBytes + bytes;
    const auto images = referenceImagesOf(photo, target);
    EXPECT_EQ(askForReference(*images, Reference::nearest, justEnough - 1), ReferenceState::noRoom);
    EXPECT_EQ(referenceState(*images, Reference::nearest), ReferenceState::noRoom);
    {
        // While the foreground works, what is asked for waits its turn, and counts against the room.
        const ForegroundWork working;
        EXPECT_EQ(askForReference(*images, Reference::nearest, justEnough), ReferenceState::making);
        EXPECT_EQ(askForReference(*images, Reference::bilinear, justEnough + bytes - 1), ReferenceState::noRoom);
        EXPECT_EQ(askForReference(*images, Reference::bilinear, justEnough + bytes), ReferenceState::making);
        EXPECT_EQ(referenceState(*images, Reference::nearest), ReferenceState::making);
    }
    ASSERT_EQ(awaitReference(*images, Reference::nearest), ReferenceState::made);
    ASSERT_EQ(awaitReference(*images, Reference::bilinear), ReferenceState::made);
    // Room for one more once one is released: nearest, the first.
    EXPECT_EQ(askForReference(*images, Reference::lanczos, justEnough - 1), ReferenceState::making);
    EXPECT_EQ(referenceState(*images, Reference::nearest), ReferenceState::notAsked);
    EXPECT_TRUE(referenceImage(*images, Reference::nearest).empty());
    EXPECT_EQ(referenceState(*images, Reference::bilinear), ReferenceState::made);
    ASSERT_EQ(awaitReference(*images, Reference::lanczos), ReferenceState::made);
    // Not enough even with both others released: both kept.
    EXPECT_EQ(askForReference(*images, Reference::bicubic, referenceReserveBytes - bytes - 1), ReferenceState::noRoom);
    EXPECT_EQ(referenceState(*images, Reference::bilinear), ReferenceState::made);
    EXPECT_EQ(referenceState(*images, Reference::lanczos), ReferenceState::made);
    // Just enough with both released.
    EXPECT_EQ(askForReference(*images, Reference::bicubic, referenceReserveBytes - bytes), ReferenceState::making);
    EXPECT_EQ(referenceState(*images, Reference::bilinear), ReferenceState::notAsked);
    EXPECT_EQ(referenceState(*images, Reference::lanczos), ReferenceState::notAsked);
    EXPECT_EQ(awaitReference(*images, Reference::bicubic), ReferenceState::made);
}

// At the end of the run the resize under way gives up, even while the foreground works, which it otherwise waits
// for: the end comes while the foreground still works.
TEST(ReferenceImages, TheEndOfTheRunCancelsTheResizeUnderWay) {
    constexpr auto endTimeout = std::chrono::seconds(30);
    const cv::Mat photo = noise(photoSize, 9);
    auto images = referenceImagesOf(photo, targetSize(photoSize));
    std::atomic<bool> ended{false};
    std::thread ending;
    {
        const ForegroundWork working;
        EXPECT_EQ(askForReference(*images, Reference::lanczos, -1), ReferenceState::making);
        // Time for the resize to reach its first task, where it waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(referenceState(*images, Reference::lanczos), ReferenceState::making);
        ending = std::thread([&] {
            images.reset();
            ended = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + endTimeout;
        while (!ended && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(ended) << "the end waited for the foreground";
    }
    ending.join();
}

}  // namespace
