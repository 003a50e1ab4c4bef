// The round-trip scores of every slider position, swept on a background thread of the lowest priority.
#include "score.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "enlarge.hpp"
#include "roundtrip.hpp"
#include "workers.hpp"

namespace {

constexpr double peak = 255.0;
constexpr int channels = 3;

// The largest length whose enlargement, as `enlarged` gives it, fits in `room`; 0 where none does.
template <typename Enlarged>
int largestFitting(int room, Enlarged enlarged) {
    // Enlargements grow with the length, by about 1.51 a step: start just above the answer and step down.
    int length = static_cast<int>(std::int64_t{room} * 100 / enlargementPercent) + 2;
    while (length > 0 && enlarged(length) > room) --length;
    // The length test comes before the call, so enlarged is not asked about 0, and a result of 0
    // tells the caller that nothing fits.
    return length;
}

}  // namespace

// Width and height are solved apart, each with the other side held at a small constant, so the
// search is two short walks rather than one over pairs.
cv::Size roundTripSource(cv::Size photo) {
    if (photo.width < 1 || photo.height < 1) return {};
    const int width = largestFitting(photo.width, [](int w) { return targetSize({w, 1}).width; });
    const int height = largestFitting(photo.height, [](int h) { return targetSize({4, h}).height; });
    if (width < 1 || height < 1) return {};
    return {width, height};
}

RoundTrip prepareRoundTrip(const cv::Mat& photo) {
    RoundTrip trip;
    const cv::Size source = roundTripSource(photo.size());
    if (source.empty() || photo.type() != CV_8UC3) return trip;
    // The target fits in the photo by the choice of source, which keeps this rectangle inside the
    // image as OpenCV requires. The region shares the photo's pixels and so keeps the photo's row
    // step.
    trip.region = photo(cv::Rect(cv::Point(0, 0), targetSize(source)));
    cv::Mat reduced;
    cv::resize(trip.region, reduced, source, 0, 0, cv::INTER_AREA);
    trip.reducedPlanes = splitPlanes(reduced);
    trip.reduced = source;
    return trip;
}

std::int64_t roundTripBytes(cv::Size photo) {
    // An empty source gives 0 bytes; a 1000 x 800 source gives 2 * 3 * 1000 * 800 = 4,800,000. The
    // 64-bit factor comes before the sizes, so the product is not formed in int.
    const cv::Size source = roundTripSource(photo);
    // The reduced image and its three planes.
    return 2 * std::int64_t{channels} * source.width * source.height;
}

SweepRoom sweepRoom(cv::Size photo, std::int64_t available) {
    // Size is tested first, so a photo without a round trip is tooSmall even when memory is short
    // as well.
    if (roundTripSource(photo).empty()) return SweepRoom::tooSmall;
    if (available >= 0 && roundTripBytes(photo) + sweepScratchBytes > available) return SweepRoom::noRoom;
    return SweepRoom::runs;
}

// Both guards run before the division and the logarithm. A sum of 300 over 300 samples is a mean
// square of 1, hence 10 log10(65025), about 48.13 dB.
double psnrOf(std::int64_t squaredErrors, std::int64_t samples) {
    if (squaredErrors <= 0 || samples <= 0) return std::numeric_limits<double>::infinity();
    const double meanSquare = static_cast<double>(squaredErrors) / static_cast<double>(samples);
    return 10.0 * std::log10(peak * peak / meanSquare);
}

bool roundTripScores(std::vector<double>& scores, const RoundTrip& trip, const std::vector<float>& thresholds,
                     int bands) {
    if (trip.region.empty() || thresholds.empty()) return false;
    const cv::Size target = trip.region.size();
    const unsigned char* const sources[channels] = {trip.reducedPlanes[0].data, trip.reducedPlanes[1].data,
                                                    trip.reducedPlanes[2].data};
    const int count = static_cast<int>(thresholds.size());
    // At least one band, and no more bands than rows, so none is empty.
    bands = std::max(1, std::min(bands, target.height));
    // Each band adds into its own row of sums, so the tasks need no lock. The sums are integers,
    // so the total does not depend on how the rows are split.
    std::vector<std::vector<std::int64_t>> sums(static_cast<std::size_t>(bands),
                                                std::vector<std::int64_t>(thresholds.size(), 0));
    // Bytes rather than vector<bool>, whose packed bits could not be written from several threads
    // at once.
    std::vector<char> complete(static_cast<std::size_t>(bands), 0);
    // A band a task of the library's parallel loop: on the background's workers where a thread of the background
    // asks.
    cv::parallel_for_(
        cv::Range(0, bands),
        [&](const cv::Range& range) {
            for (int k = range.start; k < range.end; ++k) {
                // Each band ends where the next begins: 10 rows in 3 bands give 0-3, 3-6 and 6-10.
                const int first = static_cast<int>(std::int64_t{target.height} * k / bands);
                const int end = static_cast<int>(std::int64_t{target.height} * (k + 1) / bands);
                complete[k] = addSquaredErrors(sums[k].data(), trip.region.data, trip.region.step, sources,
                                               trip.reduced.width, trip.reduced.height, target.width, target.height,
                                               thresholds.data(), count, first, end)
                                  ? 1
                                  : 0;
            }
        },
        bands);
    const std::int64_t samples = std::int64_t{channels} * target.width * target.height;
    scores.assign(thresholds.size(), 0.0);
    for (std::size_t t = 0; t < thresholds.size(); ++t) {
        std::int64_t sum = 0;
        for (int k = 0; k < bands; ++k) {
            // Every band is checked while the first threshold is summed, so a failed band leaves
            // all scores at 0.
            if (complete[k] == 0) return false;
            sum += sums[k][t];
        }
        scores[t] = psnrOf(sum, samples);
    }
    return true;
}

std::string scoreText(double psnr) {
    if (std::isinf(psnr)) return "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", psnr);
    return text;
}

Sweep::~Sweep() {
    // Set before the join, so that a thread still reducing skips the scoring. The join must finish
    // before the members go, since the thread works on them through a plain pointer.
    cancelled = true;
    for (std::thread& thread : threads) {
        if (thread.joinable()) thread.join();
    }
}

std::unique_ptr<Sweep> startSweep(const cv::Mat& photo, const std::vector<float>& thresholds, int threads) {
    if (roundTripSource(photo.size()).empty()) return nullptr;
    auto sweep = std::make_unique<Sweep>();
    sweep->thresholds = thresholds;
    // The object stays at this address when the unique_ptr is handed to the caller.
    Sweep* const running = sweep.get();
    // The thresholds are in place before the thread starts. The photo is captured as a cv::Mat
    // header, which keeps its shared pixels alive.
    sweep->threads.emplace_back([running, photo, threads] {
        // The reduction and the scores run on this thread and the background's workers, at the lowest priority.
        runInBackground();
        running->trip = prepareRoundTrip(photo);
        std::vector<double> scores;
        // Read once, between reduction and scoring; scoring that has begun runs to its end.
        if (running->cancelled) {
            running->failed = true;
        } else if (roundTripScores(scores, running->trip, running->thresholds, threads)) {
            running->scores = std::move(scores);
            // Stored after the scores, so a reader that sees it set sees them complete. The trip
            // is released after this, so such a reader must leave it alone.
            running->done = true;
        } else {
            running->failed = true;
        }
        // Only the scores are needed from here on.
        running->trip = RoundTrip{};
    });
    return sweep;
}
