// The round trip that scores a threshold against the photograph itself: the photograph's top-left region the size
// of the largest target that fits in it, reduced to that target's source size with area averaging, enlarged back at
// the threshold exactly as the views are made, and compared with the region (PSNR); and the sweep that scores every
// slider position at once, in the background.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

// The source size whose target is the largest that fits in a photograph of this size: the largest width whose target
// width (the remainder rule included) fits the photo's width, and the largest height whose target height fits its
// height. Empty where none fits (a photo narrower than 4 pixels, whose every target is wider).
cv::Size roundTripSource(cv::Size photo);

// What a round trip holds: the region of the photograph it is compared with (a part of the photograph, not a copy)
// and the planes of the region reduced to the source size.
struct RoundTrip {
    cv::Mat region;
    std::array<cv::Mat, 3> reducedPlanes;
    cv::Size reduced;
};

// The round trip of a colour photograph (8-bit, three channels): empty (no region) where roundTripSource is empty.
RoundTrip prepareRoundTrip(const cv::Mat& photo);

// The bytes a round trip of a photograph of this size takes beyond the photograph: the reduced image and its
// planes.
std::int64_t roundTripBytes(cv::Size photo);

// Scratch memory a sweep's threads take beyond the round trip, with room to spare.
constexpr std::int64_t sweepScratchBytes = std::int64_t{16} << 20;

// Whether a sweep of a photograph of this size can run where `available` bytes can still be had (-1: not known):
// not where it has no round trip, nor where the round trip and the threads' scratch memory would take more.
enum class SweepRoom { runs, noRoom, tooSmall };
SweepRoom sweepRoom(cv::Size photo, std::int64_t available);

// The peak signal-to-noise ratio, in dB, of a sum of squared errors over `samples` 8-bit samples:
// 10 log10(255^2 / mean squared error); infinite where nothing differs.
double psnrOf(std::int64_t squaredErrors, std::int64_t samples);

// Scores thresholds: the PSNR of the round trip at each, computed at once from the reduced planes, in `bands` bands
// of rows (the tasks of one of the image library's parallel loops); false where the round trip is empty or memory
// ran short.
bool roundTripScores(std::vector<double>& scores, const RoundTrip& trip, const std::vector<float>& thresholds,
                     int bands);

// A score as the title and the strip write it: "inf" for equal images, otherwise two decimals.
std::string scoreText(double psnr);

// The sweep of every slider position, on threads of the lowest priority so that it never delays a pass or a
// gesture. Its scores are published once all are known.
struct Sweep {
    RoundTrip trip;  // made by the sweep's own thread, and released once the scores are known
    std::vector<float> thresholds;
    std::vector<double> scores;  // filled in by the threads; read only once `done` is set
    std::atomic<bool> done{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> cancelled{false};  // set when the run ends: what is left undone is not started
    std::vector<std::thread> threads;
    // Ends the sweep: the thread finishes what it is doing (the reduction, at most) and leaves the rest.
    ~Sweep();
};

// Starts the sweep of a photograph's round trip over these thresholds, in `threads` bands, on a thread of the
// background (see workers.hpp): the reduction and the scores at the lowest priority; null where the photograph has
// no round trip. The photograph is shared, not copied, and must
// not change while the sweep runs.
std::unique_ptr<Sweep> startSweep(const cv::Mat& photo, const std::vector<float>& thresholds, int threads);
