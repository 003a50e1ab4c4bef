// A photo's round trip scored with the viewer's own code, the SSIMs kept as the CSV writes them.
#include "scores.hpp"

#include <cstdio>
#include <cstdlib>

#include "enlarge.hpp"

namespace {

bool stopped(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

// The SSIM of every position and the references' round trips (their sums and SSIM), from the round trip; false where
// it gave up (`stop` set) or memory ran short.
bool ssimAndReferences(PhotoScores& scores, const RoundTrip& trip, int bands, const std::atomic<bool>* stop) {
    if (!roundTripSsim(scores.ssim, trip, everyThreshold(), bands, stop)) return false;
    return referenceScores(scores.referenceScores, trip, bands, stop);
}

}  // namespace

std::int64_t scoresBytes(cv::Size photo, int bands) { return sweepBytes(photo, bands, positionCount); }

std::string thresholdText(int position) {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(thresholdFromPosition(position)));
    return text;
}

std::int64_t roundTripSamples(cv::Size photo) {
    const cv::Size source = roundTripSource(photo);
    if (source.empty()) return 0;
    const cv::Size region = targetSize(source);
    return std::int64_t{3} * region.width * region.height;
}

std::string ssimText(double ssim) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", ssimDecimals, ssim);
    return text;
}

double asWritten(double ssim) { return std::strtod(ssimText(ssim).c_str(), nullptr); }

Scoring scorePhoto(PhotoScores& scores, const cv::Mat& photo, int bands, const std::atomic<bool>* stop) {
    if (roundTripSource(photo.size()).empty()) return Scoring::tooSmall;
    const RoundTrip trip = prepareRoundTrip(photo, bands, stop);
    if (trip.region.empty()) return stopped(stop) ? Scoring::stopped : Scoring::noMemory;
    scores.size = photo.size();
    scores.samples = roundTripSamples(photo.size());
    if (!roundTripSquaredErrors(scores.squaredErrors, trip, everyThreshold(), bands, stop) ||
        !ssimAndReferences(scores, trip, bands, stop))
        return stopped(stop) ? Scoring::stopped : Scoring::noMemory;
    for (double& ssim : scores.ssim) ssim = asWritten(ssim);
    for (RoundTripScore& reference : scores.referenceScores) {
        reference.psnr = psnrOf(reference.squaredErrors, scores.samples);
        reference.ssim = asWritten(reference.ssim);
    }
    return Scoring::scored;
}
