// One photo's scores as threshold-score reports them: the round trip's exact sums of squared errors at every slider
// position and for each reference scaler, and the mean SSIM of each, worked out by the viewer's own scoring code
// (score.hpp) from the photo as the viewer loads it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "enlarge.hpp"
#include "score.hpp"

// A threshold as the table and the CSV's columns write it: "0.51".
std::string thresholdText(int position);

// A photo's scores, as one row of the CSV holds them.
struct PhotoScores {
    std::string photo;                        // the path as given or found
    cv::Size size;                            // as loaded: upright
    std::int64_t samples = 0;                 // the samples each round trip compares: the region's width x height x 3
    std::vector<std::int64_t> squaredErrors;  // at each position
    std::array<RoundTripScore, referenceCount> referenceScores;  // in the order of `references`
    std::vector<double> ssim;                                    // the mean SSIM at each position
};

// The samples that the round trip of a photo of this size compares; 0 where it has none.
std::int64_t roundTripSamples(cv::Size photo);

// The number of decimals an SSIM is written with, and an SSIM as written: what a run works with, so that its table
// and one merged from its CSV are the same.
constexpr int ssimDecimals = 6;
std::string ssimText(double ssim);
double asWritten(double ssim);

// The most bytes that scoring a photo of this size in `bands` bands holds at once beyond the photo.
std::int64_t scoresBytes(cv::Size photo, int bands);

// What scoring a loaded photo came to.
enum class Scoring { scored, tooSmall, noMemory, stopped };

// Scores a loaded photo (8-bit, three channels) into `scores` (photo left as it is), in `bands` bands of rows on the
// workers of the calling thread's crew; gives up between rows once `stop` is set. Throws what cv::Mat throws when
// memory runs short.
Scoring scorePhoto(PhotoScores& scores, const cv::Mat& photo, int bands, const std::atomic<bool>* stop);
