// The round-trip score against an independent computation: the region cut, reduced with the image library's area
// averaging, enlarged at each threshold with enlargeColour (at each reference with the library's resize), and compared
// sample by sample; the sweep's stages, what each publishes, and each failing.
#include "score.hpp"
#include "pictures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "enlarge.hpp"
#include "memory.hpp"
#include "resize.hpp"
#include "round_trips.hpp"
#include "roundtrip.hpp"
#include "ssim.hpp"
#include "variants.hpp"

namespace {

// The PSNR of an image against the region it comes back as.
double psnrAgainst(const cv::Mat& back, const cv::Mat& region) {
    const double squares = cv::norm(back, region, cv::NORM_L2SQR);
    if (squares == 0) return INFINITY;
    return 10 * std::log10(255.0 * 255.0 / (squares / (3.0 * region.total())));
}

// The enlargement at one threshold of the round trip, and its score, made the long way round.
cv::Mat enlargedBack(const Reduced& trip, float threshold) {
    return enlargeColour(splitPlanes(trip.reduced), trip.reduced.size(), trip.region.size(), threshold);
}

double scoreByEnlarging(const cv::Mat& photo, float threshold) {
    const Reduced trip = reducedByTheLibrary(photo);
    return psnrAgainst(enlargedBack(trip, threshold), trip.region);
}

std::vector<float> everyPosition() {
    std::vector<float> thresholds;
    for (int p = 0; p <= 99; ++p) thresholds.push_back(thresholdFromPosition(p));
    return thresholds;
}

TEST(RoundTripSource, IsTheLargestSourceWhoseTargetFits) {
    for (int w = 1; w <= 1500; ++w) {
        const cv::Size photo(w, (w * 7) % 400 + 1);
        ASSERT_EQ(roundTripSource(photo), largestFittingByTrial(photo)) << photo;
    }
    // The sample: 298 x 199 gives 448 x 300 (449 rounds down); 299 would give 452 (451 rounds up).
    EXPECT_EQ(roundTripSource({451, 300}), cv::Size(298, 199));
    EXPECT_EQ(targetSize({298, 199}), cv::Size(448, 300));
    // Nothing fits a photo narrower than the narrowest target.
    EXPECT_TRUE(roundTripSource({1, 1}).empty());
    EXPECT_TRUE(roundTripSource({3, 100}).empty());
    EXPECT_EQ(roundTripSource({4, 1}), cv::Size(4, 1));
}

// Every threshold's score is the one made by enlarging, on pictures of every kind; the widths take the remainder
// rule both ways (483 to 484 up, 966 to 964 down), and the round trip is cut from a larger photo.
TEST(RoundTripScores, AreThoseOfTheEnlargementsComparedSampleBySample) {
    struct Case {
        std::string name;
        cv::Mat photo;
    };
    const Case cases[] = {
        {"noise 9x7", noise({9, 7}, 1)},
        {"noise 16x16", noise({16, 16}, 2)},
        {"gradient 48x33", gradient({48, 33}, 3)},
        {"gradient 484x120, rounded up", gradient({484, 120}, 4)},
        {"gradient 964x60, rounded down", gradient({964, 60}, 5)},
        {"gradient 451x300", gradient({451, 300}, 6)},
        {"noise 4x1", noise({4, 1}, 7)},
    };
    const std::vector<float> thresholds = everyPosition();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RoundTrip trip = prepareRoundTrip(c.photo, 3);
        ASSERT_FALSE(trip.region.empty());
        for (const int bands : {1, 3}) {
            std::vector<double> scores;
            ASSERT_TRUE(roundTripScores(scores, trip, thresholds, bands));
            ASSERT_EQ(scores.size(), thresholds.size());
            for (std::size_t k = 0; k < thresholds.size(); ++k)
                ASSERT_EQ(scores[k], scoreByEnlarging(c.photo, thresholds[k]))
                    << "position " << k << ", " << bands << " bands";
        }
    }
}

// Every version of the sums (the portable loop, the AVX2 one) gives the same sums, and bands of rows add up to the
// whole, on widths that end inside and outside a vector.
TEST(AddSquaredErrors, EveryVersionAndEveryBandingSumsTheSame) {
    const std::vector<float> thresholds = everyPosition();
    for (const cv::Size source : {cv::Size(37, 11), cv::Size(64, 20), cv::Size(301, 45)}) {
        const cv::Size target = targetSize(source);
        const cv::Mat photo = noise(source, source.width), reference = noise(target, source.height);
        const std::array<cv::Mat, 3> planes = splitPlanes(photo);
        const unsigned char* const sources[3] = {planes[0].data, planes[1].data, planes[2].data};
        const auto sums = [&](variants::Isa isa, int bands) {
            std::vector<std::int64_t> total(thresholds.size(), 0);
            for (int b = 0; b < bands; ++b) {
                EXPECT_TRUE(variants::addSquaredErrors(isa, total.data(), reference.data, reference.step, sources,
                                                       source.width, source.height, target.width, target.height,
                                                       thresholds.data(), static_cast<int>(thresholds.size()),
                                                       target.height * b / bands, target.height * (b + 1) / bands));
            }
            return total;
        };
        const std::vector<std::int64_t> portable = sums(variants::Isa::portable, 1);
        for (const variants::Isa isa : variants::all) {
            if (!variants::available(isa)) continue;
            EXPECT_EQ(sums(isa, 1), portable) << variants::name(isa) << " at " << source;
            EXPECT_EQ(sums(isa, 4), portable) << variants::name(isa) << " in bands at " << source;
        }
    }
}

// Thresholds in any order, repeated, or outside the slider's range give each its own score.
TEST(RoundTripScores, ThresholdsInAnyOrder) {
    const cv::Mat photo = gradient({200, 90}, 8);
    const RoundTrip trip = prepareRoundTrip(photo, 2);
    const std::vector<float> thresholds = {0.9f, 0.01f, 0.51f, 0.51f, 2.0f, -1.0f, 0.3f, NAN};
    std::vector<double> scores;
    ASSERT_TRUE(roundTripScores(scores, trip, thresholds, 2));
    for (std::size_t k = 0; k < thresholds.size(); ++k)
        EXPECT_EQ(scores[k], scoreByEnlarging(photo, thresholds[k])) << thresholds[k];
}

// A flat photo comes back exactly: "inf"; photos too small for any target have no round trip.
TEST(RoundTripScores, EqualImagesScoreInfAndTinyPhotosHaveNone) {
    const cv::Mat flat(60, 90, CV_8UC3, cv::Scalar(17, 128, 250));
    std::vector<double> scores;
    ASSERT_TRUE(roundTripScores(scores, prepareRoundTrip(flat, 2), everyPosition(), 2));
    for (const double score : scores) EXPECT_TRUE(std::isinf(score) && score > 0);
    EXPECT_EQ(scoreText(scores[0]), "inf");
    EXPECT_EQ(scoreText(34.0249), "34.02");
    EXPECT_EQ(scoreText(30.835), "30.84");
    for (const cv::Size tiny : {cv::Size(1, 1), cv::Size(2, 2), cv::Size(3, 40)}) {
        const RoundTrip none = prepareRoundTrip(noise(tiny, 9), 1);
        EXPECT_TRUE(none.region.empty()) << tiny;
        EXPECT_FALSE(roundTripScores(scores, none, everyPosition(), 1)) << tiny;
        EXPECT_EQ(startSweep(noise(tiny, 9), everyPosition(), 1), nullptr) << tiny;
    }
}

// Each reference's round trip is the library's resize of the reduced region back to the region's size, scored as a
// threshold is: the sum of squared errors over every sample, its PSNR, and the SSIM of the two lumas.
TEST(ReferenceRoundTrips, AreTheLibrarysResizeScoredAsAThreshold) {
    struct Interpolation {
        Reference reference;
        int library;
    };
    const Interpolation interpolations[] = {{Reference::nearest, cv::INTER_NEAREST},
                                            {Reference::bilinear, cv::INTER_LINEAR},
                                            {Reference::bicubic, cv::INTER_CUBIC},
                                            {Reference::lanczos, cv::INTER_LANCZOS4}};
    for (const cv::Mat& photo :
         {gradient({300, 200}, 21), noise({9, 7}, 22), noise({4, 1}, 23), gradient({61, 17}, 24)}) {
        const Reduced expected = reducedByTheLibrary(photo);
        const RoundTrip trip = prepareRoundTrip(photo, 2);
        ASSERT_FALSE(trip.region.empty()) << photo.size();
        // All four at once, sharing the region's luma and one image after another: each as it is alone.
        std::array<std::array<RoundTripScore, referenceCount>, 2> together;
        ASSERT_TRUE(referenceScores(together[0], trip, 1));
        ASSERT_TRUE(referenceScores(together[1], trip, 3));
        for (const Interpolation& i : interpolations) {
            SCOPED_TRACE(std::string(referenceName(i.reference)) + " at " + std::to_string(photo.cols) + "x" +
                         std::to_string(photo.rows));
            cv::Mat back;
            cv::resize(expected.reduced, back, expected.region.size(), 0, 0, i.library);
            const cv::Mat made = referenceRoundTrip(trip, i.reference);
            ASSERT_EQ(made.size(), back.size());
            EXPECT_EQ(cv::norm(made, back, cv::NORM_INF), 0);
            for (const int bands : {1, 3}) {
                RoundTripScore score;
                ASSERT_TRUE(referenceScore(score, trip, i.reference, bands));
                EXPECT_EQ(score.squaredErrors,
                          static_cast<std::int64_t>(cv::norm(back, expected.region, cv::NORM_L2SQR)));
                EXPECT_EQ(score.psnr, psnrAgainst(back, expected.region));
                EXPECT_NEAR(score.ssim, ssimOf(expected.region, back), 1e-9);
                const std::size_t r = static_cast<std::size_t>(
                    std::find(references.begin(), references.end(), i.reference) - references.begin());
                const RoundTripScore& shared = together[bands == 1 ? 0 : 1].at(r);
                EXPECT_EQ(shared.squaredErrors, score.squaredErrors);
                EXPECT_EQ(shared.psnr, score.psnr);
                EXPECT_EQ(shared.ssim, score.ssim);
            }
        }
    }
}

// A sweep runs only where the photo has a round trip and the machine has room for what it holds.
TEST(SweepRoom, NeedsARoundTripAndTheRoomForIt) {
    const cv::Size camera(4000, 3000);
    const int count = static_cast<int>(everyPosition().size());
    const std::int64_t needed = sweepBytes(camera, 8, count);
    // The planes of the reduced region of 2650 x 1987 (whose enlargement is 4000 x 3000), and more.
    EXPECT_EQ(roundTripBytes(camera), 3 * std::int64_t{2650} * 1987);
    EXPECT_GT(needed, roundTripBytes(camera));
    EXPECT_EQ(sweepRoom(camera, needed, 8, count), SweepRoom::runs);
    EXPECT_EQ(sweepRoom(camera, needed - 1, 8, count), SweepRoom::noRoom);
    EXPECT_EQ(sweepRoom(camera, -1, 8, count), SweepRoom::runs);
    EXPECT_EQ(sweepRoom({3, 500}, std::int64_t{1} << 40, 8, count), SweepRoom::tooSmall);
    // Each band's scratch memory grows with the width: a panorama's takes more than a camera photo's.
    EXPECT_GT(sweepBytes({65536, 8}, 8, count) - roundTripBytes({65536, 8}),
              sweepBytes(camera, 8, count) - roundTripBytes(camera));
    EXPECT_GT(sweepBytes(camera, 8, count), sweepBytes(camera, 2, count));
}

// Waits for the sweep to publish its scores or its failure, as the viewer's passes see them.
bool publishes(const Sweep& sweep) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!sweep.done && !sweep.failed && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return sweep.done;
}

// Waits until every kind of score is published or failed; the kinds in the order they came out, as seen every
// millisecond: 0 the PSNR, 1 the references, 2 the SSIM.
std::vector<int> awaitEveryKind(const Sweep& sweep) {
    std::vector<int> order;
    const std::atomic<bool>* const published[] = {&sweep.done, &sweep.referencesDone, &sweep.ssimDone};
    const std::atomic<bool>* const failed[] = {&sweep.failed, &sweep.referencesFailed, &sweep.ssimFailed};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
        bool ended = true;
        for (int kind = 0; kind < 3; ++kind) {
            if (*published[kind] && std::find(order.begin(), order.end(), kind) == order.end()) order.push_back(kind);
            ended = ended && (*published[kind] || *failed[kind]);
        }
        if (ended || std::chrono::steady_clock::now() > deadline) return order;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The sweep in the background publishes the PSNR of every threshold and the sums it comes from, then the references'
// scores, then the SSIM of every threshold, each the same as made here.
TEST(Sweep, PublishesTheScoresOnceAllAreKnown) {
    const cv::Mat photo = gradient({300, 200}, 10);
    const std::vector<float> thresholds = everyPosition();
    std::unique_ptr<Sweep> sweep = startSweep(photo, thresholds, 2);
    ASSERT_NE(sweep, nullptr);
    EXPECT_EQ(awaitEveryKind(*sweep), (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(sweep->failed || sweep->referencesFailed || sweep->ssimFailed);
    const RoundTrip trip = prepareRoundTrip(photo, 1);
    std::vector<double> scores;
    ASSERT_TRUE(roundTripScores(scores, trip, thresholds, 1));
    EXPECT_EQ(sweep->scores, scores);
    std::vector<std::int64_t> squaredErrors;
    ASSERT_TRUE(roundTripSquaredErrors(squaredErrors, trip, thresholds, 1));
    EXPECT_EQ(sweep->squaredErrors, squaredErrors);
    EXPECT_EQ(sweep->samples, 3 * static_cast<std::int64_t>(trip.region.total()));
    ASSERT_EQ(sweep->squaredErrors.size(), thresholds.size());
    for (std::size_t k = 0; k < thresholds.size(); ++k)
        EXPECT_EQ(psnrOf(sweep->squaredErrors[k], sweep->samples), sweep->scores[k]) << k;
    for (std::size_t r = 0; r < references.size(); ++r) {
        RoundTripScore expected;
        ASSERT_TRUE(referenceScore(expected, trip, references[r], 1));
        EXPECT_EQ(sweep->referenceScores[r].squaredErrors, expected.squaredErrors) << referenceName(references[r]);
        EXPECT_EQ(sweep->referenceScores[r].psnr, expected.psnr) << referenceName(references[r]);
        EXPECT_NEAR(sweep->referenceScores[r].ssim, expected.ssim, 1e-12) << referenceName(references[r]);
    }
    ASSERT_EQ(sweep->ssim.size(), thresholds.size());
    const Reduced byTheLibrary = reducedByTheLibrary(photo);
    for (const int position : {0, 48, 50, 99}) {
        const cv::Mat back = enlargedBack(byTheLibrary, thresholds[position]);
        EXPECT_NEAR(sweep->ssim[position], ssimOf(byTheLibrary.region, back), 1e-9) << position;
    }
    // The sweep lets go of its round trip once it is done.
    EXPECT_TRUE(sweep->trip.region.empty());
}

// A sweep cancelled while it works ends without scores; one destroyed while it works ends with it.
TEST(Sweep, CancelledWhileItWorksItEndsWithoutScores) {
    const cv::Mat photo = noise({2400, 1800}, 11);
    std::unique_ptr<Sweep> sweep = startSweep(photo, everyPosition(), 4);
    ASSERT_NE(sweep, nullptr);
    // The sweep's thread runs at the lowest priority: it has hardly begun by now.
    sweep->cancelled = true;
    awaitSweep(*sweep);
    EXPECT_TRUE(sweep->failed && sweep->referencesFailed && sweep->ssimFailed);
    EXPECT_FALSE(sweep->done || sweep->referencesDone || sweep->ssimDone);
    EXPECT_TRUE(sweep->scores.empty());
    EXPECT_TRUE(sweep->trip.region.empty());
    // Destroyed at once, and destroyed while at work, on both priorities' threads.
    for (int round = 0; round < 3; ++round) {
        std::unique_ptr<Sweep> running = startSweep(photo, everyPosition(), 4);
        ASSERT_NE(running, nullptr);
        if (round > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20 * round));
        running.reset();
    }
}

// A sweep cancelled once the PSNR is out keeps it published; what comes after it ends as failed, or was published
// before the cancellation reached it.
TEST(Sweep, CancelledAfterThePsnrItKeepsIt) {
    const cv::Mat photo = noise({1200, 900}, 15);
    std::unique_ptr<Sweep> sweep = startSweep(photo, everyPosition(), 4);
    ASSERT_NE(sweep, nullptr);
    ASSERT_TRUE(publishes(*sweep));
    sweep->cancelled = true;
    awaitSweep(*sweep);
    EXPECT_TRUE(sweep->done);
    EXPECT_FALSE(sweep->failed);
    EXPECT_EQ(sweep->scores.size(), everyPosition().size());
    EXPECT_NE(sweep->referencesDone, sweep->referencesFailed);
    EXPECT_TRUE(sweep->ssimFailed);
    EXPECT_FALSE(sweep->ssimDone);
    EXPECT_TRUE(sweep->trip.region.empty());
}

// The parts of the sweep give up as soon as they are told to, before they do any of their work.
TEST(Sweep, ItsPartsGiveUpWhenTold) {
    const cv::Mat photo = gradient({300, 200}, 12);
    const std::atomic<bool> stop{true};
    EXPECT_TRUE(prepareRoundTrip(photo, 2, &stop).region.empty());
    const RoundTrip trip = prepareRoundTrip(photo, 2);
    ASSERT_FALSE(trip.region.empty());
    std::vector<double> scores;
    EXPECT_FALSE(roundTripScores(scores, trip, everyPosition(), 2, &stop));
    std::vector<double> ssim;
    EXPECT_FALSE(roundTripSsim(ssim, trip, everyPosition(), 2, &stop));
    RoundTripScore score;
    EXPECT_FALSE(referenceScore(score, trip, Reference::lanczos, 2, &stop));
    std::array<RoundTripScore, referenceCount> each;
    each[1].squaredErrors = 7;
    EXPECT_FALSE(referenceScores(each, trip, 2, &stop));
    EXPECT_EQ(each[1].squaredErrors, 0);
    EXPECT_FALSE(referenceScores(each, RoundTrip{}, 2));
    const std::vector<float> thresholds = everyPosition();
    std::vector<std::int64_t> sums(thresholds.size(), 0);
    const unsigned char* const sources[3] = {trip.reducedPlanes[0].data, trip.reducedPlanes[1].data,
                                             trip.reducedPlanes[2].data};
    EXPECT_FALSE(addSquaredErrors(
        sums.data(), trip.region.data, trip.region.step, sources, trip.reduced.width, trip.reduced.height,
        trip.region.cols, trip.region.rows, thresholds.data(), static_cast<int>(thresholds.size()), 0, trip.region.rows,
        [](void*) { return false; }, nullptr));
    EXPECT_EQ(sums, std::vector<std::int64_t>(thresholds.size(), 0));
}

// An allocator of images that fails while told to, as the system's does when memory runs out: every image, or only
// those of at least `from` bytes.
struct FailingAllocator final : cv::MatAllocator {
    std::atomic<bool> failing{false};
    std::atomic<std::size_t> from{0};
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step, cv::AccessFlag flags,
                           cv::UMatUsageFlags usage) const override {
        std::size_t bytes = CV_ELEM_SIZE(type);
        for (int d = 0; d < dims; ++d) bytes *= static_cast<std::size_t>(sizes[d]);
        if (failing && bytes >= from) CV_Error(cv::Error::StsNoMem, "no memory for the test");
        return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
    }
    bool allocate(cv::UMatData* data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        return cv::Mat::getStdAllocator()->allocate(data, flags, usage);
    }
    void deallocate(cv::UMatData* data) const override { cv::Mat::getStdAllocator()->deallocate(data); }
};

// Memory that runs out in the sweep's thread ends the sweep without scores; the process goes on.
TEST(Sweep, MemoryRunningOutEndsItWithoutScores) {
    const cv::Mat photo = gradient({300, 200}, 13);
    static FailingAllocator allocator;
    cv::MatAllocator* const before = cv::Mat::getDefaultAllocator();
    cv::Mat::setDefaultAllocator(&allocator);
    allocator.failing = true;
    std::unique_ptr<Sweep> sweep = startSweep(photo, everyPosition(), 2);
    ASSERT_NE(sweep, nullptr);
    awaitSweep(*sweep);
    allocator.failing = false;
    cv::Mat::setDefaultAllocator(before);
    EXPECT_TRUE(sweep->failed && sweep->referencesFailed && sweep->ssimFailed);
    EXPECT_FALSE(sweep->done || sweep->referencesDone || sweep->ssimDone);
}

// Memory that runs out for the references' round trips (images of the region's size) leaves the PSNR published and
// the references failed; the SSIM, which needs no such image, comes out after them.
TEST(Sweep, MemoryRunningOutForTheReferencesLeavesThePsnr) {
    const cv::Mat photo = gradient({300, 200}, 16);
    static FailingAllocator allocator;
    cv::MatAllocator* const before = cv::Mat::getDefaultAllocator();
    cv::Mat::setDefaultAllocator(&allocator);
    const cv::Size region = targetSize(roundTripSource(photo.size()));
    // The references' lumas are the first images of the region's size the sweep makes.
    allocator.from = static_cast<std::size_t>(region.area());
    allocator.failing = true;
    std::unique_ptr<Sweep> sweep = startSweep(photo, everyPosition(), 2);
    ASSERT_NE(sweep, nullptr);
    awaitSweep(*sweep);
    allocator.failing = false;
    cv::Mat::setDefaultAllocator(before);
    EXPECT_TRUE(sweep->done);
    EXPECT_FALSE(sweep->failed);
    EXPECT_TRUE(sweep->referencesFailed);
    EXPECT_FALSE(sweep->referencesDone);
    EXPECT_TRUE(sweep->ssimDone);
    EXPECT_FALSE(sweep->ssimFailed);
}

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

// The most the heap held at once while `work` ran, beyond what it held before, sampled as it ran: never more than
// the heap's true peak.
template <typename Work>
std::int64_t heapPeakDuring(Work&& work) {
    const auto inUse = [] { return static_cast<std::int64_t>(mallinfo2().uordblks); };
    // What the heap holds once the sampler runs: the sampler's own thread (its thread's tables, made as it starts) is
    // not the work's.
    std::atomic<std::int64_t> before{-1};
    std::atomic<bool> finished{false};
    std::atomic<std::int64_t> peak{0};
    std::thread sampler([&] {
        before = inUse();
        while (!finished) {
            peak = std::max(peak.load(), inUse() - before);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    while (before < 0) std::this_thread::yield();
    work();
    finished = true;
    sampler.join();
    return peak;
}

// The memory a sweep takes stays within what the budget asks for it, for a camera photo and for a panorama whose
// rows are long and for a tall one, on as many bands as a machine of 8 CPUs has; and in one band, while the library's
// resize still runs on every worker.
TEST(SweepBytes, HoldWhatTheSweepTakes) {
    // Every allocation in the one heap, where the sampler sees it.
    reuseImageMemory();
    shareOneHeap();
    const std::vector<float> thresholds = everyPosition();
    struct Case {
        cv::Size size;
        int bands;
    };
    // In a tall photo the bands' scratch memory, for rows of few pixels, is small beside the region's planes, which
    // must all be counted.
    for (const Case c : {Case{{1500, 1000}, 8}, Case{{65536, 12}, 8}, Case{{800, 6000}, 8}, Case{{2400, 1600}, 1}}) {
        const cv::Mat photo = noise(c.size, 14);
        const std::int64_t peak = heapPeakDuring([&] {
            std::unique_ptr<Sweep> sweep = startSweep(photo, thresholds, c.bands);
            ASSERT_NE(sweep, nullptr);
            awaitSweep(*sweep);
            EXPECT_TRUE(sweep->done && sweep->referencesDone && sweep->ssimDone) << c.size;
        });
        // The references' stage holds the reduced planes, the region's luma and a reference's.
        const cv::Size region = targetSize(roundTripSource(c.size));
        EXPECT_GT(peak, roundTripBytes(c.size) + 2 * std::int64_t{region.width} * region.height) << c.size;
        EXPECT_LE(peak, sweepBytes(c.size, c.bands, static_cast<int>(thresholds.size()))) << c.size;
    }
}

// One call of each SSIM sum takes no more scratch memory than it says, and most of it, on a camera photo's rows and a
// panorama's, however many rows it sums. Each call lasts a tenth of a second or more, so that the sampler sees its
// memory on a loaded machine too.
TEST(SsimScratchBytes, HoldWhatTheSumsTake) {
    reuseImageMemory();
    shareOneHeap();
    const std::vector<float> thresholds = everyPosition();
    const int count = static_cast<int>(thresholds.size());
    for (const cv::Size size : {cv::Size(4000, 900), cv::Size(65536, 60)}) {
        const RoundTrip trip = prepareRoundTrip(noise(size, 17), 1);
        ASSERT_FALSE(trip.region.empty());
        const cv::Mat& region = trip.region;
        const unsigned char* const sources[3] = {trip.reducedPlanes[0].data, trip.reducedPlanes[1].data,
                                                 trip.reducedPlanes[2].data};
        std::vector<double> sums(thresholds.size(), 0.0);
        const std::int64_t swept = heapPeakDuring([&] {
            EXPECT_TRUE(addSsimSums(sums.data(), region.data, region.step, sources, trip.reduced.width,
                                    trip.reduced.height, region.cols, region.rows, thresholds.data(), count, 0,
                                    region.rows));
        });
        const std::int64_t sweptBytes = static_cast<std::int64_t>(ssimSumsScratchBytes(region.cols, count));
        EXPECT_LE(swept, sweptBytes) << size;
        EXPECT_GT(swept, sweptBytes / 2) << size;
        double sum = 0;
        const std::int64_t paired = heapPeakDuring([&] {
            EXPECT_TRUE(addSsimSum(&sum, region.data, region.step, region.data, region.step, region.cols, region.rows,
                                   0, region.rows));
        });
        const std::int64_t pairedBytes = static_cast<std::int64_t>(ssimSumScratchBytes(region.cols));
        EXPECT_LE(paired, pairedBytes) << size;
        EXPECT_GT(paired, pairedBytes / 2) << size;
        // The lumas' sum (of a luma and a colour picture), whose scratch memory is the same for every width: called a
        // few times over.
        cv::Mat luma;
        cv::cvtColor(region, luma, cv::COLOR_BGR2GRAY);
        const std::int64_t lumas = heapPeakDuring([&] {
            for (int k = 0; k < 8; ++k)
                EXPECT_TRUE(addLumaSsimSum(&sum, luma.data, luma.step, 1, region.data, region.step, 3, luma.cols,
                                           luma.rows, 0, luma.rows));
        });
        const std::int64_t lumaBytes = static_cast<std::int64_t>(lumaSsimSumScratchBytes());
        EXPECT_LE(lumas, lumaBytes) << size;
        EXPECT_GT(lumas, lumaBytes / 2) << size;
    }
}

// One call of the references' enlargement takes no more scratch memory than it says, and most of it, through every
// version and interpolation, on a camera photo's round trip and a panorama's. Each is called over and over for a
// tenth of a second or more, so that the sampler sees its memory on a loaded machine too.
TEST(EnlargeRowsScratchBytes, HoldWhatTheEnlargementTakes) {
    reuseImageMemory();
    shareOneHeap();
    constexpr std::chrono::milliseconds sampled{100};
    const char* const names[] = {"nearest", "bilinear", "bicubic", "Lanczos"};
    for (const cv::Size size : {cv::Size(4000, 900), cv::Size(65536, 60)}) {
        const RoundTrip trip = prepareRoundTrip(noise(size, 18), 1);
        ASSERT_FALSE(trip.region.empty());
        const unsigned char* const sources[3] = {trip.reducedPlanes[0].data, trip.reducedPlanes[1].data,
                                                 trip.reducedPlanes[2].data};
        cv::Mat back(trip.region.size(), CV_8UC3);
        for (const ResizeVersion version : resizeVersions) {
            if (!resizeVersionAvailable(version)) continue;
            for (const Interpolation interpolation :
                 {Interpolation::nearest, Interpolation::bilinear, Interpolation::bicubic, Interpolation::lanczos}) {
                SCOPED_TRACE(std::string(version == ResizeVersion::avx2 ? "avx2 " : "portable ") +
                             names[static_cast<int>(interpolation)]);
                const std::int64_t taken = heapPeakDuring([&] {
                    const auto start = std::chrono::steady_clock::now();
                    do {
                        EXPECT_TRUE(enlargeRows(version, back.data, back.step, sources, trip.reduced.width,
                                                trip.reduced.height, back.cols, back.rows, interpolation, 0,
                                                back.rows));
                    } while (std::chrono::steady_clock::now() - start < sampled);
                });
                const std::int64_t bytes =
                    static_cast<std::int64_t>(enlargeRowsScratchBytes(trip.reduced.width, back.cols, interpolation));
                EXPECT_LE(taken, bytes) << size;
                EXPECT_GT(taken, bytes / 2) << size;
            }
        }
    }
}

#endif

}  // namespace
