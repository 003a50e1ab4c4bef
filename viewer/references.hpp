// The reference scalers' enlargements of the whole photograph, which "Compared Threshold" can be compared against:
// each made once, when first asked for, with the image library's resize on a thread of the background, and kept
// while memory allows; and how the live enlargement differs from one, counted over the two images.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <opencv2/core.hpp>

#include "difference.hpp"
#include "score.hpp"

// Where the image of a reference is: never asked for (or released for room), being made (or waiting its turn),
// made, or not to be had for want of memory.
enum class ReferenceState { notAsked, making, made, noRoom };

// The images of the references, made on a thread of the background that starts with the first one asked for.
struct ReferenceImages {
    cv::Mat source;  // the colour photograph, shared, not copied: it must not change while images are made
    cv::Size target;
    std::mutex mutex;               // guards what follows but `cancelled` and `thread`
    std::condition_variable asked;  // a reference asked for, or the end
    std::condition_variable ended;  // an image made, or given up
    std::array<ReferenceState, referenceCount> states{};
    std::array<cv::Mat, referenceCount> images;  // each once made
    std::deque<Reference> queue;                 // asked for, not yet begun
    std::atomic<bool> cancelled{false};          // set at the end of the run: the resize under way gives up
    std::thread thread;
    // Cancels what is being made and waits for the thread, which leaves the resize under way at its next rows.
    ~ReferenceImages();
};

// The images of the references for a photograph (8-bit, three channels) enlarged to `target`; none made yet.
std::unique_ptr<ReferenceImages> referenceImagesOf(const cv::Mat& source, cv::Size target);

// The bytes the image of a reference takes.
std::int64_t referenceImageBytes(cv::Size target);

// What must still be had beside the images of the references once they are made: the resize's own tables and rows
// (a few MiB), and what the live passes and the window system take afresh as they go.
constexpr std::int64_t referenceReserveBytes = std::int64_t{64} << 20;

// Asks for the image of a reference where `available` bytes can still be had (-1: not known). One made or being
// made stays so. Otherwise it is made in the background where the bytes hold it, beside the images still to be made
// and referenceReserveBytes; where they do not, the made images of the other references are released one by one, in
// the order of `references`, until they do (the heap keeps what is freed for the next image); where even releasing
// them all would not be enough, none is released and it has no room, until it is asked for again. Returns its state.
ReferenceState askForReference(ReferenceImages& images, Reference reference, std::int64_t available);

// The state of a reference's image, and the image once made (empty before).
ReferenceState referenceState(ReferenceImages& images, Reference reference);
cv::Mat referenceImage(ReferenceImages& images, Reference reference);

// Waits until the image of a reference is no longer being made; its state then.
ReferenceState awaitReference(ReferenceImages& images, Reference reference);

// How two colour images of one size (8-bit, three channels) differ, counted over them, one band of rows per worker
// of the calling thread's crew (workers.hpp): the pixels in which any channel differs and the largest difference of
// one channel. False, with `difference` zero, where they are not two such images of one size.
bool countImageDifference(Difference& difference, const cv::Mat& a, const cv::Mat& b);

// The versions of the row count, from least to most preferred: the straightforward loop, and AVX2.
enum class RowCount { portable, avx2 };
constexpr RowCount rowCounts[] = {RowCount::portable, RowCount::avx2};

// Whether this machine can run a version, and the version countImageDifference uses: the last one it can run.
bool rowCountAvailable(RowCount version);
RowCount bestRowCount();

// countImageDifference through one version of the row count.
bool countImageDifference(RowCount version, Difference& difference, const cv::Mat& a, const cv::Mat& b);

// Adds how `pixels` pixels of two rows of colour samples (three a pixel) differ to `into`, through one version (one
// this machine cannot run counts with the portable one): the pixels in which any channel differs to into.pixels, and
// into.largest becomes the larger of itself and the row's largest difference of one channel.
void addRowDifference(RowCount version, Difference& into, const unsigned char* a, const unsigned char* b, int pixels);
