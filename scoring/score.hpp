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

// The round trip of a colour photograph (8-bit, three channels), the reduction in `bands` bands of rows on the
// workers of the calling thread's crew (workers.hpp); empty (no region) where roundTripSource is empty, or where it
// gave up (`stop` set) or its scratch memory could not be had. Throws what cv::Mat throws when there is no memory
// for the planes.
RoundTrip prepareRoundTrip(const cv::Mat& photo, int bands, const std::atomic<bool>* stop = nullptr);

// The bytes a round trip of a photograph of this size takes beyond the photograph: the planes of the reduced
// region.
std::int64_t roundTripBytes(cv::Size photo);

// The most bytes the sweep of a photograph of this size holds at once beyond the photograph, working in `bands`
// bands at `count` thresholds: the round trip, and the largest of what its stages hold for every band at once (the
// reduction's tables and scratch memory; the PSNR's scratch memory and sums; the region's luma and a reference's,
// and each band's scratch memory and row of its enlargement or the scratch memory and sums of its SSIM; the SSIM's
// scratch memory and sums), and what each worker keeps in the heap.
std::int64_t sweepBytes(cv::Size photo, int bands, int count);

// Whether a sweep of a photograph of this size, in `bands` bands at `count` thresholds, can run where `available`
// bytes can still be had (-1: not known): not where it has no round trip, nor where it would take more.
enum class SweepRoom { runs, noRoom, tooSmall };
SweepRoom sweepRoom(cv::Size photo, std::int64_t available, int bands, int count);

// The peak signal-to-noise ratio, in dB, of a sum of squared errors over `samples` 8-bit samples:
// 10 log10(255^2 / mean squared error); infinite where nothing differs.
double psnrOf(std::int64_t squaredErrors, std::int64_t samples);

// The samples a round trip compares: the region's width x height x 3.
std::int64_t roundTripSamples(const RoundTrip& trip);

// The sums of squared errors of the round trip at each threshold, over the region's samples, computed at once from
// the reduced planes, in `bands` bands of rows on the workers of the calling thread's crew; false where the round
// trip is empty, memory ran short or it gave up (`stop` set).
bool roundTripSquaredErrors(std::vector<std::int64_t>& squaredErrors, const RoundTrip& trip,
                            const std::vector<float>& thresholds, int bands, const std::atomic<bool>* stop = nullptr);

// Scores thresholds: the PSNR of the round trip at each, from roundTripSquaredErrors.
bool roundTripScores(std::vector<double>& scores, const RoundTrip& trip, const std::vector<float>& thresholds,
                     int bands, const std::atomic<bool>* stop = nullptr);

// The mean structural similarity (SSIM) of two colour pictures of one size (8-bit, three channels, blue, green,
// red), as the image library's documentation computes it, on luma: cv::cvtColor(COLOR_BGR2GRAY) of each, the 8-bit
// luma as floating point, the means, variances and covariance through cv::GaussianBlur with an 11 x 11 window of
// sigma 1.5 and the default border, C1 = (0.01 * 255)^2 and C2 = (0.03 * 255)^2, and the mean of the SSIM map over
// every pixel. In double precision: in single precision the variances, differences of two sums near 255^2, keep
// too few digits, and on bright, nearly flat pictures the mean strayed by 6e-5 at 5 x 4 pixels and by 4e-6 at
// 1500 x 1000. The straightforward computation, one image after another; the sweep's own (ssim.hpp) gives the same to
// 1e-9.
double ssimOf(const cv::Mat& first, const cv::Mat& second);

// The SSIM of the round trip at each threshold, computed at once from the reduced planes in bands of a few rows, at
// most `bands` at once, on the workers of the calling thread's crew; false where the round trip is empty, memory
// ran short or it gave up (`stop` set). The same as ssimOf of each enlargement to 1e-9.
bool roundTripSsim(std::vector<double>& ssim, const RoundTrip& trip, const std::vector<float>& thresholds, int bands,
                   const std::atomic<bool>* stop = nullptr);

// A score as the title and the strip write it: "inf" for equal images, otherwise two decimals.
std::string scoreText(double psnr);

// The scalers users would pick instead of the thresholds: the image library's own resize at each interpolation.
enum class Reference { nearest, bilinear, bicubic, lanczos };
constexpr int referenceCount = 4;
constexpr std::array<Reference, referenceCount> references = {Reference::nearest, Reference::bilinear,
                                                              Reference::bicubic, Reference::lanczos};
// Its name as the windows write it ("nearest", "bilinear", "bicubic", "Lanczos"), its name in machine output (lower
// case) and the interpolation it resizes with (cv::INTER_*).
const char* referenceName(Reference reference);
const char* referenceKey(Reference reference);
int referenceInterpolation(Reference reference);

// How one scaler's round trip compares with the region: the exact sum of squared errors over the region's samples
// (width x height x 3), its PSNR and the mean structural similarity of the two lumas.
struct RoundTripScore {
    std::int64_t squaredErrors = 0;
    double psnr = 0;
    double ssim = 0;
};

// A reference's round trip: the round trip's reduced region enlarged back to the region's size as the image
// library's resize enlarges it with the reference's interpolation (made here from the reduced planes, to the
// library's bytes); empty where the round trip is, or where memory ran short.
cv::Mat referenceRoundTrip(const RoundTrip& trip, Reference reference);

// The exact sum of squared differences of two colour images of one size (8-bit, three channels) over all their
// samples, and the SSIM of the two (as ssimOf gives it, to 1e-9), each in `bands` bands of rows on the workers of the
// calling thread's crew; false where the images differ in size or kind, memory ran short or it gave up (`stop` set).
bool squaredErrorsOf(std::int64_t& sum, const cv::Mat& first, const cv::Mat& second, int bands,
                     const std::atomic<bool>* stop = nullptr);
bool ssimInBands(double& ssim, const cv::Mat& first, const cv::Mat& second, int bands,
                 const std::atomic<bool>* stop = nullptr);

// The score of a reference's round trip, scored exactly as a threshold's; false where the round trip is empty or it
// gave up. Throws what cv::Mat throws when there is no memory for the images.
bool referenceScore(RoundTripScore& score, const RoundTrip& trip, Reference reference, int bands,
                    const std::atomic<bool>* stop = nullptr);

// The scores of every reference's round trip, in the order of `references`, each as referenceScore gives it: the
// region's luma made once for all of them, and each reference's image made in the same memory as the last one's.
// False (the scores left empty) where the round trip is empty or it gave up; throws as referenceScore does.
bool referenceScores(std::array<RoundTripScore, referenceCount>& scores, const RoundTrip& trip, int bands,
                     const std::atomic<bool>* stop = nullptr);

// The sweep of every slider position, on a thread of the background and the background's workers (workers.hpp),
// which give way to every pass and gesture. Each kind of score is published once all of its kind are known: the
// PSNR of every threshold first (`done`), then the references' scores (`referencesDone`), then the SSIM of every
// threshold (`ssimDone`). A kind that cannot be had (memory ran short, or the sweep was cancelled) says so instead
// (`failed`, `referencesFailed`, `ssimFailed`), the kinds before it staying published; where the PSNR fails, so do
// the others.
struct Sweep {
    RoundTrip trip;  // made by the sweep's own thread, and released once the scores are known
    std::vector<float> thresholds;
    std::int64_t samples = 0;                 // the samples each round trip compares: the region's width x height x 3
    std::vector<double> scores;               // the PSNR at each threshold; read only once `done` is set
    std::vector<std::int64_t> squaredErrors;  // the sums the PSNR comes from; read only once `done` is set
    std::array<RoundTripScore, referenceCount> referenceScores;  // read only once `referencesDone` is set
    std::vector<double> ssim;  // the SSIM at each threshold; read only once `ssimDone` is set
    std::atomic<bool> done{false};
    std::atomic<bool> referencesDone{false};
    std::atomic<bool> ssimDone{false};
    std::atomic<bool> failed{false};            // it ended without the PSNR: memory ran short, or it was cancelled
    std::atomic<bool> referencesFailed{false};  // it ended without the references' scores
    std::atomic<bool> ssimFailed{false};        // it ended without the SSIM
    std::atomic<bool> cancelled{false};         // set when the run ends: the work gives up between rows
    std::thread thread;
    // Ends the sweep: cancels it and waits for its thread, which gives up at the next row it reaches.
    ~Sweep();
};

// Starts the sweep of a photograph's round trip over these thresholds, in `bands` bands of rows, on a thread of the
// background; null where the photograph has no round trip.
// The photograph is shared, not copied, and must not change while the sweep runs.
std::unique_ptr<Sweep> startSweep(const cv::Mat& photo, const std::vector<float>& thresholds, int bands);

// Waits until the sweep has ended, with its scores or without.
void awaitSweep(Sweep& sweep);
