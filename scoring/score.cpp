// The round-trip scores of every slider position and of the reference scalers, swept on a background thread.
#include "score.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "area.hpp"
#include "enlarge.hpp"
#include "resize.hpp"
#include "roundtrip.hpp"
#include "ssim.hpp"
#include "workers.hpp"

namespace {

constexpr double peak = 255.0;
constexpr int channels = 3;
// The rows of each part of the SSIM sweep, which the workers take one after another: enough that a part's set-up
// (its column tables and the lumas of the rows its windows reach beyond it) is a small share of its work.
constexpr int ssimPartRows = 64;
// What the heap takes beside a block it gives, at most: its record of the block's size and the rounding to its
// alignment.
constexpr std::int64_t blockRecord = 32;
// What each thread of the sweep keeps in the heap once it has worked, and the records of the library's loops on it:
// measured at under 2 KiB a thread (its cache of the heap, the library's data of the thread), with room to spare.
constexpr std::int64_t threadBytes = 8192;

// The largest length whose enlargement, as `enlarged` gives it, fits in `room`; 0 where none does.
template <typename Enlarged>
int largestFitting(int room, Enlarged enlarged) {
    // Enlargements grow with the length, by about 1.51 a step: start just above the answer and step down.
    int length = static_cast<int>(std::int64_t{room} * 100 / enlargementPercent) + 2;
    while (length > 0 && enlarged(length) > room) --length;
    return length;
}

// Rows [first, end) of band k of `bands` bands of `height` rows.
int bandStart(int height, int k, int bands) { return static_cast<int>(std::int64_t{height} * k / bands); }

// The bands of `height` rows that a loop is cut into: as many as asked for, at most one per row.
int bandsFor(int height, int bands) { return std::max(1, std::min(bands, height)); }

// Where the sums look before each row: the background gives way to the foreground, and gives up once `stop` (the
// context) is set.
bool goOnUnlessStopped(void* stop) { return backgroundMayGoOn(static_cast<const std::atomic<bool>*>(stop)); }

// The reduced region in planes, made here in bands on the workers; empty planes where it gave up or ran short.
std::array<cv::Mat, 3> reducedPlanes(const cv::Mat& region, cv::Size source, int bands, const std::atomic<bool>* stop) {
    std::array<cv::Mat, 3> planes;
    if (region.size() == source) return splitPlanes(region);
    if (!reducedHere(region.size(), source)) {
        // Sizes that are whole fractions of each other, which no round trip has: the library's own reduction.
        cv::Mat reduced;
        cv::resize(region, reduced, source, 0, 0, cv::INTER_AREA);
        return splitPlanes(reduced);
    }
    const AreaReduction reduction = areaReduction(region.size(), source);
    for (cv::Mat& plane : planes) plane.create(source, CV_8UC1);
    unsigned char* const into[channels] = {planes[0].data, planes[1].data, planes[2].data};
    bands = bandsFor(source.height, bands);
    std::atomic<bool> complete{true};
    onWorkers(bands, [&](int k) {
        if (!reduceRows(into, region.data, region.step, reduction, bandStart(source.height, k, bands),
                        bandStart(source.height, k + 1, bands), stop))
            complete = false;
    });
    if (!complete) return {};
    return planes;
}

}  // namespace

cv::Size roundTripSource(cv::Size photo) {
    if (photo.width < 1 || photo.height < 1) return {};
    const int width = largestFitting(photo.width, [](int w) { return targetSize({w, 1}).width; });
    const int height = largestFitting(photo.height, [](int h) { return targetSize({4, h}).height; });
    if (width < 1 || height < 1) return {};
    return {width, height};
}

RoundTrip prepareRoundTrip(const cv::Mat& photo, int bands, const std::atomic<bool>* stop) {
    RoundTrip trip;
    const cv::Size source = roundTripSource(photo.size());
    if (source.empty() || photo.type() != CV_8UC3) return trip;
    const cv::Mat region = photo(cv::Rect(cv::Point(0, 0), targetSize(source)));
    std::array<cv::Mat, 3> planes = reducedPlanes(region, source, bands, stop);
    if (planes[0].empty()) return trip;
    trip.region = region;
    trip.reducedPlanes = std::move(planes);
    trip.reduced = source;
    return trip;
}

std::int64_t roundTripBytes(cv::Size photo) {
    const cv::Size source = roundTripSource(photo);
    return std::int64_t{channels} * source.width * source.height;
}

std::int64_t sweepBytes(cv::Size photo, int bands, int count) {
    const cv::Size source = roundTripSource(photo);
    if (source.empty()) return 0;
    const cv::Size region = targetSize(source);
    // The reduction's terms (at most two for each source sample of an axis, as the library has it), where each
    // target row's start, and each band's scratch rows.
    const int reductionBands = bandsFor(source.height, bands);
    const std::int64_t reduction =
        2 * std::int64_t{region.width + region.height} * static_cast<std::int64_t>(sizeof(AreaTerm)) +
        (std::int64_t{source.height} + 1) * static_cast<std::int64_t>(sizeof(int)) +
        reductionBands * static_cast<std::int64_t>(reduceRowsScratchBytes(source.width));
    // Each band's scratch memory for its rows (the first bands have the fewest) and its sums.
    const int scoreBands = bandsFor(region.height, bands);
    const int bandRows = (region.height + scoreBands - 1) / scoreBands;
    const std::int64_t scores =
        scoreBands * (static_cast<std::int64_t>(squaredErrorsScratchBytes(region.width, count, bandRows)) +
                      std::int64_t{count} * static_cast<std::int64_t>(sizeof(std::int64_t)));
    // The references' round trips: the region's luma and a reference's, made row by row as the reference is enlarged
    // back, and beside them the most of what one reference holds at a time: every band's scratch memory for its
    // enlargement (Lanczos' the most) and its row, or each band's scratch memory and sums of the SSIM.
    const int referenceBands = bandsFor(region.height, bands);
    const std::int64_t regionPixels = std::int64_t{region.width} * region.height;
    const std::int64_t referenceSums = referenceBands * (static_cast<std::int64_t>(lumaSsimSumScratchBytes()) +
                                                         2 * static_cast<std::int64_t>(sizeof(double)));
    const std::int64_t enlargements =
        referenceBands *
        (static_cast<std::int64_t>(enlargeRowsScratchBytes(source.width, region.width, Interpolation::lanczos)) +
         std::int64_t{channels} * region.width + blockRecord + static_cast<std::int64_t>(sizeof(std::int64_t)));
    const std::int64_t references = 2 * regionPixels + std::max(enlargements, referenceSums);
    // The SSIM of every threshold: the scratch memory of the parts at work at once, and every part's sums.
    const int parts = (region.height + ssimPartRows - 1) / ssimPartRows;
    const std::int64_t ssim =
        std::min(bands, parts) * static_cast<std::int64_t>(ssimSumsScratchBytes(region.width, count)) +
        std::int64_t{parts} * count * static_cast<std::int64_t>(sizeof(double));
    return roundTripBytes(photo) + workerCount() * threadBytes + std::max({reduction, scores, references, ssim});
}

SweepRoom sweepRoom(cv::Size photo, std::int64_t available, int bands, int count) {
    if (roundTripSource(photo).empty()) return SweepRoom::tooSmall;
    if (available >= 0 && sweepBytes(photo, bands, count) > available) return SweepRoom::noRoom;
    return SweepRoom::runs;
}

double psnrOf(std::int64_t squaredErrors, std::int64_t samples) {
    if (squaredErrors <= 0 || samples <= 0) return std::numeric_limits<double>::infinity();
    const double meanSquare = static_cast<double>(squaredErrors) / static_cast<double>(samples);
    return 10.0 * std::log10(peak * peak / meanSquare);
}

bool roundTripSquaredErrors(std::vector<std::int64_t>& squaredErrors, const RoundTrip& trip,
                            const std::vector<float>& thresholds, int bands, const std::atomic<bool>* stop) {
    if (trip.region.empty() || thresholds.empty()) return false;
    const cv::Size target = trip.region.size();
    const unsigned char* const sources[channels] = {trip.reducedPlanes[0].data, trip.reducedPlanes[1].data,
                                                    trip.reducedPlanes[2].data};
    const int count = static_cast<int>(thresholds.size());
    bands = bandsFor(target.height, bands);
    std::vector<std::vector<std::int64_t>> sums(static_cast<std::size_t>(bands),
                                                std::vector<std::int64_t>(thresholds.size(), 0));
    std::atomic<bool> complete{true};
    onWorkers(bands, [&](int k) {
        if (!addSquaredErrors(sums[static_cast<std::size_t>(k)].data(), trip.region.data, trip.region.step, sources,
                              trip.reduced.width, trip.reduced.height, target.width, target.height, thresholds.data(),
                              count, bandStart(target.height, k, bands), bandStart(target.height, k + 1, bands),
                              goOnUnlessStopped, const_cast<std::atomic<bool>*>(stop)))
            complete = false;
    });
    if (!complete) return false;
    squaredErrors.assign(thresholds.size(), 0);
    for (std::size_t t = 0; t < thresholds.size(); ++t) {
        for (const std::vector<std::int64_t>& band : sums) squaredErrors[t] += band[t];
    }
    return true;
}

std::int64_t roundTripSamples(const RoundTrip& trip) { return std::int64_t{channels} * trip.region.total(); }

bool roundTripScores(std::vector<double>& scores, const RoundTrip& trip, const std::vector<float>& thresholds,
                     int bands, const std::atomic<bool>* stop) {
    std::vector<std::int64_t> sums;
    if (!roundTripSquaredErrors(sums, trip, thresholds, bands, stop)) return false;
    scores.assign(thresholds.size(), 0.0);
    for (std::size_t t = 0; t < thresholds.size(); ++t) scores[t] = psnrOf(sums[t], roundTripSamples(trip));
    return true;
}

bool roundTripSsim(std::vector<double>& ssim, const RoundTrip& trip, const std::vector<float>& thresholds, int bands,
                   const std::atomic<bool>* stop) {
    if (trip.region.empty() || thresholds.empty()) return false;
    const cv::Size target = trip.region.size();
    const unsigned char* const sources[channels] = {trip.reducedPlanes[0].data, trip.reducedPlanes[1].data,
                                                    trip.reducedPlanes[2].data};
    const int count = static_cast<int>(thresholds.size());
    const int parts = (target.height + ssimPartRows - 1) / ssimPartRows;
    std::vector<std::vector<double>> sums(static_cast<std::size_t>(parts), std::vector<double>(thresholds.size(), 0.0));
    // Each of at most `bands` workers takes the next band until none is left.
    std::atomic<int> next{0};
    std::atomic<bool> complete{true};
    onWorkers(std::min(bands, parts), [&](int) {
        for (int part; complete && (part = next++) < parts;) {
            const int first = part * ssimPartRows, end = std::min(target.height, first + ssimPartRows);
            if (!addSsimSums(sums[static_cast<std::size_t>(part)].data(), trip.region.data, trip.region.step, sources,
                             trip.reduced.width, trip.reduced.height, target.width, target.height, thresholds.data(),
                             count, first, end, goOnUnlessStopped, const_cast<std::atomic<bool>*>(stop)))
                complete = false;
        }
    });
    if (!complete) return false;
    const double pixels = static_cast<double>(target.area());
    ssim.assign(thresholds.size(), 0.0);
    for (std::size_t t = 0; t < thresholds.size(); ++t) {
        double sum = 0;
        for (const std::vector<double>& band : sums) sum += band[t];
        ssim[t] = sum / pixels;
    }
    return true;
}

const char* referenceName(Reference reference) {
    switch (reference) {
        case Reference::nearest: return "nearest";
        case Reference::bilinear: return "bilinear";
        case Reference::bicubic: return "bicubic";
        case Reference::lanczos: return "Lanczos";
    }
    return "";
}

const char* referenceKey(Reference reference) {
    switch (reference) {
        case Reference::nearest: return "nearest";
        case Reference::bilinear: return "bilinear";
        case Reference::bicubic: return "bicubic";
        case Reference::lanczos: return "lanczos";
    }
    return "";
}

namespace {

// The interpolation of the enlargement made here (resize.hpp) that a reference resizes with.
Interpolation interpolationOf(Reference reference) {
    switch (reference) {
        case Reference::nearest: return Interpolation::nearest;
        case Reference::bilinear: return Interpolation::bilinear;
        case Reference::bicubic: return Interpolation::bicubic;
        case Reference::lanczos: return Interpolation::lanczos;
    }
    return Interpolation::nearest;
}

// Whether a round trip's references are enlarged here: wherever the region is at least the reduced size, which a
// round trip always is.
bool referencesEnlargedHere(const RoundTrip& trip) {
    return enlargedHere(trip.reduced.width, trip.reduced.height, trip.region.cols, trip.region.rows);
}

// The reduced planes of a round trip, for the enlargement.
struct Sources {
    const unsigned char* planes[channels];
};

Sources sourcesOf(const RoundTrip& trip) {
    return Sources{{trip.reducedPlanes[0].data, trip.reducedPlanes[1].data, trip.reducedPlanes[2].data}};
}

// A reference's image of the round trip, made in `back` at the region's size: straight from the reduced planes in
// bands on the workers where it is enlarged here, otherwise by the library's resize of the reduced region merged;
// false where it gave up or memory ran short.
bool enlargeReference(cv::Mat& back, const RoundTrip& trip, Reference reference, int bands,
                      const std::atomic<bool>* stop) {
    const cv::Size source = trip.reduced, target = trip.region.size();
    if (!referencesEnlargedHere(trip)) {
        cv::Mat reduced;
        cv::merge(trip.reducedPlanes.data(), channels, reduced);
        cv::resize(reduced, back, target, 0, 0, referenceInterpolation(reference));
        // The library's resize gives up the rest of its rows once `stop` is set: what it made is then not used.
        return stop == nullptr || !*stop;
    }
    back.create(target, CV_8UC3);
    const Sources sources = sourcesOf(trip);
    bands = bandsFor(target.height, bands);
    std::atomic<bool> complete{true};
    onWorkers(bands, [&](int k) {
        if (!enlargeRows(back.data, back.step, sources.planes, source.width, source.height, target.width, target.height,
                         interpolationOf(reference), bandStart(target.height, k, bands),
                         bandStart(target.height, k + 1, bands), goOnUnlessStopped,
                         const_cast<std::atomic<bool>*>(stop)))
            complete = false;
    });
    return complete;
}

}  // namespace

cv::Mat referenceRoundTrip(const RoundTrip& trip, Reference reference) {
    cv::Mat back;
    if (trip.region.empty() || !enlargeReference(back, trip, reference, 1, nullptr)) return cv::Mat();
    return back;
}

namespace {

// Whether two images can be compared: colour images (8-bit, three channels) of one size.
bool comparable(const cv::Mat& first, const cv::Mat& second) {
    return !first.empty() && first.type() == CV_8UC3 && second.type() == CV_8UC3 && first.size() == second.size();
}

// Over two pictures of one size in bands: the sum of squared differences of all their samples, where `sum` is given,
// and the luma of `first`, where `luma` is given (a plane of its size, made here); false where it gave up.
bool squaredErrorsAndLuma(std::int64_t* sum, cv::Mat* luma, const cv::Mat& first, const cv::Mat& second, int bands,
                          const std::atomic<bool>* stop) {
    const int rows = first.rows;
    if (luma != nullptr) luma->create(first.size(), CV_8UC1);
    bands = bandsFor(rows, bands);
    std::vector<std::int64_t> sums(static_cast<std::size_t>(bands), 0);
    std::atomic<bool> complete{true};
    onWorkers(bands, [&](int k) {
        if (!addSquaredErrorsAndLuma(sum != nullptr ? &sums[static_cast<std::size_t>(k)] : nullptr,
                                     luma != nullptr ? luma->data : nullptr, luma != nullptr ? luma->step[0] : 0,
                                     first.data, first.step, second.data, second.step, first.cols,
                                     bandStart(rows, k, bands), bandStart(rows, k + 1, bands), goOnUnlessStopped,
                                     const_cast<std::atomic<bool>*>(stop)))
            complete = false;
    });
    if (!complete) return false;
    if (sum != nullptr) {
        *sum = 0;
        for (const std::int64_t band : sums) *sum += band;
    }
    return true;
}

// The mean SSIM of the lumas of two pictures of one size, each its luma (8-bit, one channel) or in colour, in bands;
// false where memory ran short or it gave up.
bool lumaSsimInBands(double& ssim, const cv::Mat& first, const cv::Mat& second, int bands,
                     const std::atomic<bool>* stop) {
    ssim = 0;
    bands = bandsFor(first.rows, bands);
    std::vector<double> sums(static_cast<std::size_t>(bands), 0.0);
    std::atomic<bool> complete{true};
    onWorkers(bands, [&](int k) {
        if (!addLumaSsimSum(&sums[static_cast<std::size_t>(k)], first.data, first.step, first.channels(), second.data,
                            second.step, second.channels(), first.cols, first.rows, bandStart(first.rows, k, bands),
                            bandStart(first.rows, k + 1, bands), goOnUnlessStopped,
                            const_cast<std::atomic<bool>*>(stop)))
            complete = false;
    });
    if (!complete) return false;
    for (const double band : sums) ssim += band;
    ssim /= static_cast<double>(first.total());
    return true;
}

// What the references' scores of one round trip share: the region's luma, made once, and the luma of one reference
// at a time, made again in the same memory.
struct ReferenceScratch {
    cv::Mat regionLuma;
    cv::Mat luma;
};

// The region's luma, made once for every reference; false where it gave up.
bool prepareReferences(ReferenceScratch& scratch, const RoundTrip& trip, int bands, const std::atomic<bool>* stop) {
    if (trip.region.empty() || !backgroundMayGoOn(stop)) return false;
    return squaredErrorsAndLuma(nullptr, &scratch.regionLuma, trip.region, trip.region, bands, stop);
}

// Where a band of a reference's rows goes as they are made: each compared with the region's row, its squared errors
// added to `sum`, and its luma written into the reference's.
struct ComparedRows {
    const cv::Mat& region;
    cv::Mat& luma;
    std::int64_t sum;
};

bool compareRow(const unsigned char* row, int y, void* context) {
    ComparedRows& rows = *static_cast<ComparedRows*>(context);
    return addSquaredErrorsAndLuma(&rows.sum, rows.luma.data, rows.luma.step[0], row, 0, rows.region.data,
                                   rows.region.step, rows.region.cols, y, y + 1);
}

// A reference's squared errors and its luma, its image made row by row in bands on the workers and each row compared
// as it is made, so that no image of the region's size is held; false where it gave up or memory ran short.
bool compareAsEnlarged(std::int64_t& squaredErrors, cv::Mat& luma, const RoundTrip& trip, Reference reference,
                       int bands, const std::atomic<bool>* stop) {
    const cv::Size source = trip.reduced, target = trip.region.size();
    luma.create(target, CV_8UC1);
    const Sources sources = sourcesOf(trip);
    bands = bandsFor(target.height, bands);
    std::vector<std::int64_t> sums(static_cast<std::size_t>(bands), 0);
    std::atomic<bool> complete{true};
    onWorkers(bands, [&](int k) {
        unsigned char* const row =
            static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(channels) * target.width));
        ComparedRows rows{trip.region, luma, 0};
        if (row == nullptr ||
            !enlargeRowsTaken(row, compareRow, &rows, sources.planes, source.width, source.height, target.width,
                              target.height, interpolationOf(reference), bandStart(target.height, k, bands),
                              bandStart(target.height, k + 1, bands), goOnUnlessStopped,
                              const_cast<std::atomic<bool>*>(stop)))
            complete = false;
        sums[static_cast<std::size_t>(k)] = rows.sum;
        std::free(row);
    });
    if (!complete) return false;
    squaredErrors = 0;
    for (const std::int64_t band : sums) squaredErrors += band;
    return true;
}

// One reference's score, from what the references share.
bool scoreReference(RoundTripScore& score, const RoundTrip& trip, Reference reference, ReferenceScratch& scratch,
                    int bands, const std::atomic<bool>* stop) {
    score = RoundTripScore{};
    if (!backgroundMayGoOn(stop)) return false;
    RoundTripScore made;
    if (referencesEnlargedHere(trip)) {
        if (!compareAsEnlarged(made.squaredErrors, scratch.luma, trip, reference, bands, stop)) return false;
    } else {
        cv::Mat back;
        if (!enlargeReference(back, trip, reference, bands, stop) ||
            !squaredErrorsAndLuma(&made.squaredErrors, &scratch.luma, back, trip.region, bands, stop))
            return false;
    }
    if (!lumaSsimInBands(made.ssim, scratch.regionLuma, scratch.luma, bands, stop)) return false;
    made.psnr = psnrOf(made.squaredErrors, roundTripSamples(trip));
    score = made;
    return true;
}

}  // namespace

bool squaredErrorsOf(std::int64_t& sum, const cv::Mat& first, const cv::Mat& second, int bands,
                     const std::atomic<bool>* stop) {
    sum = 0;
    if (!comparable(first, second)) return false;
    return squaredErrorsAndLuma(&sum, nullptr, first, second, bands, stop);
}

bool ssimInBands(double& ssim, const cv::Mat& first, const cv::Mat& second, int bands, const std::atomic<bool>* stop) {
    ssim = 0;
    if (!comparable(first, second)) return false;
    return lumaSsimInBands(ssim, first, second, bands, stop);
}

bool referenceScore(RoundTripScore& score, const RoundTrip& trip, Reference reference, int bands,
                    const std::atomic<bool>* stop) {
    score = RoundTripScore{};
    ReferenceScratch scratch;
    if (!prepareReferences(scratch, trip, bands, stop)) return false;
    return scoreReference(score, trip, reference, scratch, bands, stop);
}

bool referenceScores(std::array<RoundTripScore, referenceCount>& scores, const RoundTrip& trip, int bands,
                     const std::atomic<bool>* stop) {
    scores = {};
    std::array<RoundTripScore, referenceCount> made;
    ReferenceScratch scratch;
    if (!prepareReferences(scratch, trip, bands, stop)) return false;
    for (std::size_t r = 0; r < references.size(); ++r) {
        if (!scoreReference(made[r], trip, references[r], scratch, bands, stop)) return false;
    }
    scores = made;
    return true;
}

int referenceInterpolation(Reference reference) { return libraryInterpolationOf(interpolationOf(reference)); }

double ssimOf(const cv::Mat& first, const cv::Mat& second) {
    CV_Assert(first.type() == CV_8UC3 && second.type() == CV_8UC3 && first.size() == second.size());
    const cv::Size window(2 * ssimRadius + 1, 2 * ssimRadius + 1);
    cv::Mat grey, x, y;
    cv::cvtColor(first, grey, cv::COLOR_BGR2GRAY);
    grey.convertTo(x, CV_64F);
    cv::cvtColor(second, grey, cv::COLOR_BGR2GRAY);
    grey.convertTo(y, CV_64F);
    const auto blurred = [&](const cv::Mat& image) {
        cv::Mat result;
        cv::GaussianBlur(image, result, window, ssimSigma);
        return result;
    };
    const cv::Mat mx = blurred(x), my = blurred(y);
    const cv::Mat mx2 = mx.mul(mx), my2 = my.mul(my), mxy = mx.mul(my);
    const cv::Mat sx2 = blurred(x.mul(x)) - mx2, sy2 = blurred(y.mul(y)) - my2, sxy = blurred(x.mul(y)) - mxy;
    const cv::Mat numerator = (2 * mxy + ssimC1).mul(2 * sxy + ssimC2);
    const cv::Mat denominator = (mx2 + my2 + ssimC1).mul(sx2 + sy2 + ssimC2);
    cv::Mat map;
    cv::divide(numerator, denominator, map);
    return cv::mean(map)[0];
}

std::string scoreText(double psnr) {
    if (std::isinf(psnr)) return "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", psnr);
    return text;
}

Sweep::~Sweep() {
    cancelled = true;
    if (thread.joinable()) thread.join();
}

namespace {

// The stages of a sweep, on its thread: the PSNR of every threshold, then the references' scores, then the SSIM of
// every threshold, each published once all of its kind are known. A stage that runs out of memory leaves the
// earlier ones published and says it failed; one that is cancelled ends the sweep, and says so for itself and those
// after it.
void sweep(Sweep& running, const cv::Mat& photo, int bands) {
    const std::atomic<bool>* const stop = &running.cancelled;
    const auto failFrom = [&running](int stage) {
        if (stage <= 0) running.failed = true;
        if (stage <= 1) running.referencesFailed = true;
        running.ssimFailed = true;
    };
    try {
        running.trip = prepareRoundTrip(photo, bands, stop);
        std::vector<std::int64_t> sums;
        if (!roundTripSquaredErrors(sums, running.trip, running.thresholds, bands, stop)) {
            failFrom(0);
            return;
        }
        running.samples = roundTripSamples(running.trip);
        running.scores.assign(sums.size(), 0.0);
        for (std::size_t t = 0; t < sums.size(); ++t) running.scores[t] = psnrOf(sums[t], running.samples);
        running.squaredErrors = std::move(sums);
    } catch (const std::exception&) {
        // No memory for the reduced planes or the sums: the strip says there is no room, and the run goes on.
        failFrom(0);
        return;
    }
    running.done = true;
    try {
        std::array<RoundTripScore, referenceCount> scores;
        if (referenceScores(scores, running.trip, bands, stop)) {
            running.referenceScores = scores;
            running.referencesDone = true;
        } else {
            running.referencesFailed = true;
        }
    } catch (const std::exception&) {
        running.referencesFailed = true;
    }
    if (running.cancelled) {
        failFrom(1);
        return;
    }
    try {
        std::vector<double> ssim;
        if (roundTripSsim(ssim, running.trip, running.thresholds, bands, stop)) {
            running.ssim = std::move(ssim);
            running.ssimDone = true;
        } else {
            running.ssimFailed = true;
        }
    } catch (const std::exception&) {
        running.ssimFailed = true;
    }
}

}  // namespace

std::unique_ptr<Sweep> startSweep(const cv::Mat& photo, const std::vector<float>& thresholds, int bands) {
    if (roundTripSource(photo.size()).empty()) return nullptr;
    auto made = std::make_unique<Sweep>();
    made->thresholds = thresholds;
    Sweep* const running = made.get();
    made->thread = std::thread([running, photo, bands] {
        // The work runs on this thread and the background's workers, giving way to the foreground; the image
        // library's loops started here give up the rest of their work once the sweep is cancelled.
        runInBackground();
        giveUpLibraryLoopsWhen(&running->cancelled);
        sweep(*running, photo, bands);
        // Only the scores are needed from here on.
        running->trip = RoundTrip{};
    });
    return made;
}

void awaitSweep(Sweep& sweep) {
    if (sweep.thread.joinable()) sweep.thread.join();
}
