// The scaler through each instruction-set variant, the colour enlargement on one thread and on all, and the count of
// how it differs from the fixed enlargement on all threads and through each version, at 151 %, with the image
// library's resize, a memcpy of the target plane, and every target row blended from two cached rows, as anchors
// measured in the same run; the round-trip scores of every slider position (the PSNR, the references', the SSIM)
// beside one live pass, and live passes during each stage of a sweep; and the count of how the live enlargement
// differs from a reference's image.
// Usage: scaler_bench [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "difference.hpp"
#include "enlarge.hpp"
#include "memory.hpp"
#include "references.hpp"
#include "resize.hpp"
#include "scaler.hpp"
#include "score.hpp"
#include "startup.hpp"
#include "variants.hpp"
#include "windows.hpp"
#include "workers.hpp"

namespace {

const cv::Size sourceSizes[] = {{640, 480}, {1920, 1080}, {4000, 3000}};
// The photograph the sweep works on while a live pass is timed: a 48-megapixel one, whose sweep lasts the longest.
const cv::Size sweptSize{8000, 6000};
const float benchThresholds[] = {fixedThreshold, 0.01f, 1.00f};

// A colour source of noise and its planes, made once per size.
struct Source {
    cv::Mat colour;
    std::array<cv::Mat, 3> planes;
};

const Source& sourceOf(cv::Size size) {
    static std::map<int, Source> made;
    Source& source = made[size.width];
    if (source.colour.empty()) {
        source.colour.create(size, CV_8UC3);
        cv::theRNG().state = 12345;
        cv::randu(source.colour, cv::Scalar::all(0), cv::Scalar::all(256));
        source.planes = splitPlanes(source.colour);
    }
    return source;
}

void countSamples(benchmark::State& state, cv::Size target) {
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(target.area()), benchmark::Counter::kIsIterationInvariantRate);
}

// One plane through one variant, on this thread.
void scalePlaneWith(benchmark::State& state, variants::Isa isa, cv::Size size, float threshold) {
    const cv::Mat& plane = sourceOf(size).planes[0];
    const cv::Size target = targetSize(size);
    std::vector<unsigned char> out(static_cast<std::size_t>(target.area()));
    for (auto _ : state) {
        variants::scalePlane(isa, out.data(), plane.data, size.width, size.height, target.width, target.height,
                             threshold);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countSamples(state, target);
}

// The first row of the source plane on its own, to targetLength samples, through one variant's row kernel (the
// portable one is the straightforward stepping loop).
void scaleRowWith(benchmark::State& state, variants::Isa isa, cv::Size size, int targetLength, float threshold) {
    const cv::Mat& plane = sourceOf(size).planes[0];
    std::vector<unsigned char> out(static_cast<std::size_t>(targetLength));
    for (auto _ : state) {
        variants::scaleRow(isa, out.data(), plane.data, size.width, targetLength, threshold);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countSamples(state, cv::Size(targetLength, 1));
}

// The colour enlargement on `threads` threads (0: the library's default).
void enlargeColourOf(benchmark::State& state, cv::Size size, float threshold, int threads) {
    const Source& source = sourceOf(size);
    const cv::Size target = targetSize(size);
    const int defaultThreads = cv::getNumThreads();
    if (threads > 0) cv::setNumThreads(threads);
    // One untimed pass first: the heap then holds memory for the images, as it does after the viewer's first pass.
    benchmark::DoNotOptimize(enlargeColour(source.planes, size, target, threshold).data);
    for (auto _ : state) {
        cv::Mat result = enlargeColour(source.planes, size, target, threshold);
        benchmark::DoNotOptimize(result.data);
    }
    cv::setNumThreads(defaultThreads);
    countSamples(state, target);
}

// How the enlargement at the threshold differs from the fixed one (0.51), counted from the source planes on all
// threads, as the live view counts it on every pass.
void countDifferenceOf(benchmark::State& state, cv::Size size, float threshold) {
    const Source& source = sourceOf(size);
    const cv::Size target = targetSize(size);
    Difference difference;
    for (auto _ : state) {
        countDifference(difference, source.planes, size, target, threshold, fixedThreshold);
        benchmark::DoNotOptimize(difference);
    }
    countSamples(state, target);
}

// One live pass's work on all threads: the enlargement at the threshold and the count of how it differs from the
// fixed one.
void livePassOf(benchmark::State& state, cv::Size size, float threshold) {
    const Source& source = sourceOf(size);
    const cv::Size target = targetSize(size);
    Difference difference;
    benchmark::DoNotOptimize(enlargeColour(source.planes, size, target, threshold).data);
    for (auto _ : state) {
        cv::Mat result = enlargeColour(source.planes, size, target, threshold);
        countDifference(difference, source.planes, size, target, threshold, fixedThreshold);
        benchmark::DoNotOptimize(result.data);
        benchmark::DoNotOptimize(difference);
    }
    countSamples(state, target);
}

// How the enlargement at the threshold differs from a reference's image (bicubic), counted over the two images on all
// threads through one version of the row count, as the live view counts it (through the best) on every pass while it
// is compared against a reference.
void countAgainstReferenceOf(benchmark::State& state, RowCount version, cv::Size size, float threshold) {
    const Source& source = sourceOf(size);
    const cv::Size target = targetSize(size);
    const cv::Mat live = enlargeColour(source.planes, size, target, threshold);
    cv::Mat reference;
    cv::resize(source.colour, reference, target, 0, 0, cv::INTER_CUBIC);
    Difference difference;
    for (auto _ : state) {
        countImageDifference(version, difference, live, reference);
        benchmark::DoNotOptimize(difference);
    }
    countSamples(state, target);
}

// The thresholds of every slider position.
std::vector<float> everyPosition();

// The stages of a sweep a live pass can start in: its reduction (20 ms after it starts), its references' round trips
// (once the PSNR is out), the SSIM of every threshold (once the references' scores are out).
enum class Stage { reduction, references, ssim };

// Waits until the sweep is in the stage (in its reduction: 20 ms after it started, unless it started before);
// false where it has ended already.
bool reaches(const Sweep& sweep, Stage stage, bool started = false) {
    const std::atomic<bool>& before = stage == Stage::references ? sweep.done : sweep.referencesDone;
    if (stage == Stage::reduction) {
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else {
        while (!before && !sweep.failed && !sweep.referencesFailed)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const std::atomic<bool>& after = stage == Stage::reduction    ? sweep.done
                                     : stage == Stage::references ? sweep.referencesDone
                                                                  : sweep.ssimDone;
    return !after && !sweep.failed && !sweep.referencesFailed && !sweep.ssimFailed;
}

// One live pass's work, as the viewer runs it, started while the sweep of a photograph of sweptSize works in the
// background on all threads (none where sweptSize is empty), in the given stage: the pass marks itself as the
// foreground's, and the sweep gives way to it. Each pass is timed alone, and finds the memory of its images as the
// viewer's passes do, used before: once the sweep is in the stage an untimed pass runs (the sweep's stages take
// memory that an earlier pass had freed), then after a pause past its grace, while the sweep is at work again, the
// timed one; without a sweep, the same passes after the same pauses. "late" counts the passes that found the sweep
// past the stage already.
void livePassAfterPause(benchmark::State& state, cv::Size size, cv::Size sweptSize, float threshold, Stage stage) {
    const Source& source = sourceOf(size);
    const Source& swept = sourceOf(sweptSize.empty() ? size : sweptSize);
    const cv::Size target = targetSize(size);
    const std::vector<float> thresholds = everyPosition();
    const auto pass = [&] {
        const ForegroundWork working;
        Difference difference;
        cv::Mat result = enlargeColour(source.planes, size, target, threshold);
        countDifference(difference, source.planes, size, target, threshold, fixedThreshold);
        benchmark::DoNotOptimize(result.data);
        benchmark::DoNotOptimize(difference);
    };
    const auto pause = [] { std::this_thread::sleep_for(foregroundGrace + std::chrono::milliseconds(10)); };
    int late = 0;
    for (auto _ : state) {
        std::unique_ptr<Sweep> sweep;
        pause();
        if (!sweptSize.empty()) {
            sweep = startSweep(swept.colour, thresholds, workerCount());
            if (!reaches(*sweep, stage)) ++late;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pass();
        pause();
        if (sweep && !reaches(*sweep, stage, true)) ++late;
        const auto start = std::chrono::steady_clock::now();
        pass();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["late"] = late;
    countSamples(state, target);
}

std::vector<float> everyPosition() {
    std::vector<float> thresholds;
    for (int p = 0; p <= 99; ++p) thresholds.push_back(thresholdFromPosition(p));
    return thresholds;
}

// The round-trip scores of every slider position as the viewer works them out in the background (the reduction and
// the scores on the background's workers): until the PSNR of every threshold is out (the sweep then destroyed, which
// gives up the rest), or until every kind is out (the references' and the SSIM too); or the PSNR alone on all threads
// from a reduction made once.
enum class Until { psnr, everyKind };

void sweepOf(benchmark::State& state, cv::Size size, bool whole, Until until) {
    const Source& source = sourceOf(size);
    const std::vector<float> thresholds = everyPosition();
    const RoundTrip prepared = prepareRoundTrip(source.colour, workerCount());
    std::vector<double> scores;
    for (auto _ : state) {
        if (whole) {
            std::unique_ptr<Sweep> sweep = startSweep(source.colour, thresholds, workerCount());
            if (until == Until::everyKind) {
                awaitSweep(*sweep);
            } else {
                while (!sweep->done && !sweep->failed) std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            benchmark::DoNotOptimize(sweep->scores.data());
            state.PauseTiming();
            sweep.reset();
            state.ResumeTiming();
        } else {
            roundTripScores(scores, prepared, thresholds, workerCount());
            benchmark::DoNotOptimize(scores.data());
        }
    }
    countSamples(state, prepared.region.size());
}

// The SSIM of every slider position, on all threads from a reduction made once, as the sweep makes it.
void ssimSweepOf(benchmark::State& state, cv::Size size) {
    const Source& source = sourceOf(size);
    const std::vector<float> thresholds = everyPosition();
    const RoundTrip prepared = prepareRoundTrip(source.colour, workerCount());
    std::vector<double> ssim;
    for (auto _ : state) {
        roundTripSsim(ssim, prepared, thresholds, workerCount());
        benchmark::DoNotOptimize(ssim.data());
    }
    countSamples(state, prepared.region.size());
}

// The four references' round trips scored, on all threads from a reduction made once, as the sweep scores them.
void referenceScoresOf(benchmark::State& state, cv::Size size) {
    const Source& source = sourceOf(size);
    const RoundTrip prepared = prepareRoundTrip(source.colour, workerCount());
    std::array<RoundTripScore, referenceCount> scores;
    for (auto _ : state) {
        referenceScores(scores, prepared, workerCount());
        benchmark::DoNotOptimize(scores.data());
    }
    countSamples(state, prepared.region.size());
}

// The same count through one version, on this thread.
void countDifferenceWith(benchmark::State& state, variants::Isa isa, cv::Size size, float threshold) {
    const Source& source = sourceOf(size);
    const cv::Size target = targetSize(size);
    const unsigned char* const planes[3] = {source.planes[0].data, source.planes[1].data, source.planes[2].data};
    for (auto _ : state) {
        Difference difference;
        variants::addDifference(isa, difference, planes, size.width, size.height, target.width, target.height,
                                threshold, fixedThreshold, 0, target.height);
        benchmark::DoNotOptimize(difference);
    }
    countSamples(state, target);
}

// The SSIM of the photo's luma with its blurred copy in colour (as the references' region and images are scored)
// through one version, on this thread.
void lumaSsimWith(benchmark::State& state, variants::Isa isa, cv::Size size) {
    const cv::Mat& colour = sourceOf(size).colour;
    cv::Mat x, y;
    cv::cvtColor(colour, x, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(colour, y, {3, 3}, 0.8);
    for (auto _ : state) {
        double sum = 0;
        variants::addLumaSsimSum(isa, &sum, x.data, x.step, 1, y.data, y.step, 3, size.width, size.height, 0,
                                 size.height);
        benchmark::DoNotOptimize(sum);
    }
    countSamples(state, size);
}

void resizePlane(benchmark::State& state, cv::Size size, int interpolation) {
    const cv::Mat& plane = sourceOf(size).planes[0];
    const cv::Size target = targetSize(size);
    cv::Mat out(target, CV_8UC1);
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    for (auto _ : state) {
        cv::resize(plane, out, target, 0, 0, interpolation);
        benchmark::DoNotOptimize(out.data);
    }
    cv::setNumThreads(threads);
    countSamples(state, target);
}

// The interpolations of the references' enlargements done here, and the image library's for each.
const Interpolation referenceInterpolations[] = {Interpolation::nearest, Interpolation::bilinear,
                                                 Interpolation::bicubic, Interpolation::lanczos};

const char* interpolationName(Interpolation interpolation) {
    switch (interpolation) {
        case Interpolation::nearest: return "nearest";
        case Interpolation::bilinear: return "bilinear";
        case Interpolation::bicubic: return "bicubic";
        case Interpolation::lanczos: return "lanczos";
    }
    return "";
}

// A reference's enlargement of the round trip of a photo of this size (its reduced planes back to the region's size),
// made here through one version on this thread, as one band.
void enlargeReferenceWith(benchmark::State& state, ResizeVersion version, cv::Size size, Interpolation interpolation) {
    const cv::Size source = roundTripSource(size);
    const std::array<cv::Mat, 3>& planes = sourceOf(source).planes;
    const unsigned char* const sources[3] = {planes[0].data, planes[1].data, planes[2].data};
    const cv::Size target = targetSize(source);
    cv::Mat out(target, CV_8UC3);
    for (auto _ : state) {
        enlargeRows(version, out.data, out.step, sources, source.width, source.height, target.width, target.height,
                    interpolation, 0, target.height);
        benchmark::DoNotOptimize(out.data);
        benchmark::ClobberMemory();
    }
    countSamples(state, target);
}

// The same enlargement by the image library's resize of the merged picture, on one thread of the library's.
void resizeReference(benchmark::State& state, cv::Size size, Interpolation interpolation) {
    const cv::Size source = roundTripSource(size);
    const cv::Mat& colour = sourceOf(source).colour;
    const cv::Size target = targetSize(source);
    cv::Mat out(target, CV_8UC3);
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    for (auto _ : state) {
        cv::resize(colour, out, target, 0, 0, libraryInterpolationOf(interpolation));
        benchmark::DoNotOptimize(out.data);
    }
    cv::setNumThreads(threads);
    countSamples(state, target);
}

void resizeColourLinear(benchmark::State& state, cv::Size size) {
    const cv::Mat& colour = sourceOf(size).colour;
    const cv::Size target = targetSize(size);
    cv::Mat out(target, CV_8UC3);
    for (auto _ : state) {
        cv::resize(colour, out, target, 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(out.data);
    }
    countSamples(state, target);
}

void copyPlane(benchmark::State& state, cv::Size size) {
    const cv::Size target = targetSize(size);
    const std::size_t bytes = static_cast<std::size_t>(target.area());
    std::vector<unsigned char> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    countSamples(state, target);
}

// What any plane that blends every row must at least do, on one thread: every target row written from two rows of
// the target width that were scaled before and stay in the caches, through the best variant's blend kernel. With
// copyPlane it bounds what scalePlane can reach against a memcpy of its target.
void blendEveryRow(benchmark::State& state, cv::Size size) {
    const cv::Size target = targetSize(size);
    const std::size_t width = static_cast<std::size_t>(target.width);
    const kernels::BlendKernel blend = variants::kernelsFor(variants::best()).blend;
    std::vector<unsigned char> above(width, 3), below(width, 200), out(static_cast<std::size_t>(target.area()));
    for (auto _ : state) {
        for (int y = 0; y < target.height; ++y)
            blend(out.data() + static_cast<std::size_t>(y) * width, above.data(), below.data(), width);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countSamples(state, target);
}

std::string sizeName(cv::Size size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

std::string thresholdName(float threshold) {
    const int hundredths = static_cast<int>(threshold * 100.0f + 0.5f);
    return std::to_string(hundredths / 100) + "." + (hundredths % 100 < 10 ? "0" : "") +
           std::to_string(hundredths % 100);
}

// Wall-clock time, since the colour resize runs on several threads, in milliseconds.
template <typename... Args>
benchmark::internal::Benchmark* add(const std::string& name, Args&&... args) {
    return benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

std::vector<variants::Isa> availableVariants() {
    std::vector<variants::Isa> found;
    for (const variants::Isa isa : variants::all) {
        if (variants::available(isa)) found.push_back(isa);
    }
    return found;
}

void registerAll() {
    for (const cv::Size size : sourceSizes) {
        const std::string s = "/" + sizeName(size);
        for (const float threshold : benchThresholds) {
            const std::string st = s + "/" + thresholdName(threshold);
            for (const variants::Isa isa : availableVariants())
                add("scalePlane/" + std::string(variants::name(isa)) + st, scalePlaneWith, isa, size, threshold);
            add(("enlargeColour1T" + st), enlargeColourOf, size, threshold, 1);
            add(("enlargeColour" + st), enlargeColourOf, size, threshold, 0);
            add(("countDifference" + st), countDifferenceOf, size, threshold);
            for (const variants::Isa isa : variants::differenceVersions) {
                if (variants::available(isa))
                    add("countDifference/" + std::string(variants::name(isa)) + st, countDifferenceWith, isa, size,
                        threshold);
            }
        }
        // A single row, in microseconds, enlarged and reduced.
        for (const int length : {targetSize(size).width, size.width * 2 / 3}) {
            const std::string row =
                "/" + std::to_string(size.width) + "to" + std::to_string(length) + "/" + thresholdName(fixedThreshold);
            for (const variants::Isa isa : availableVariants()) {
                add("scaleRow/" + std::string(variants::name(isa)) + row, scaleRowWith, isa, size, length,
                    fixedThreshold)
                    ->Unit(benchmark::kMicrosecond);
            }
        }
        if (size.width >= 1920) {
            add(("livePass" + s + "/0.01"), livePassOf, size, 0.01f);
            for (const RowCount version : rowCounts) {
                if (!rowCountAvailable(version)) continue;
                const char* const name = version == RowCount::avx2 ? "avx2" : "portable";
                add("countAgainstReference/" + std::string(name) + s + "/0.01", countAgainstReferenceOf, version, size,
                    0.01f);
            }
            const auto during = [&](const std::string& name, cv::Size swept, Stage stage) {
                benchmark::RegisterBenchmark((name + s + "/0.01").c_str(), livePassAfterPause, size, swept, 0.01f,
                                             stage)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            };
            during("livePassAfterPause", cv::Size(), Stage::reduction);
            during("livePassDuringSweep", sweptSize, Stage::reduction);
            during("livePassDuringReferences", sweptSize, Stage::references);
            during("livePassDuringSsim", sweptSize, Stage::ssim);
            add(("sweep" + s), sweepOf, size, true, Until::psnr);
            add(("sweepComplete" + s), sweepOf, size, true, Until::everyKind);
            add(("sweepScores" + s), sweepOf, size, false, Until::psnr);
            add(("ssimSweep" + s), ssimSweepOf, size);
            add(("referenceScores" + s), referenceScoresOf, size);
            for (const variants::Isa isa : variants::ssimVersions) {
                if (variants::available(isa))
                    add("lumaSsim/" + std::string(variants::name(isa)) + s, lumaSsimWith, isa, size);
            }
        }
        // The references' enlargements of the round trip of a photo of this size.
        for (const Interpolation interpolation : referenceInterpolations) {
            const std::string r = std::string("/") + interpolationName(interpolation) + s;
            add("resizeReference1T" + r, resizeReference, size, interpolation);
            for (const ResizeVersion version : resizeVersions) {
                if (!resizeVersionAvailable(version)) continue;
                const char* const name = version == ResizeVersion::avx2 ? "avx2" : "portable";
                add("enlargeReference1T/" + std::string(name) + r, enlargeReferenceWith, version, size, interpolation);
            }
        }
        add(("resizePlaneNearest1T" + s), resizePlane, size, cv::INTER_NEAREST);
        add(("resizePlaneLinear1T" + s), resizePlane, size, cv::INTER_LINEAR);
        add(("resizeColourLinear" + s), resizeColourLinear, size);
        add(("memcpyPlane" + s), copyPlane, size);
        add(("blendEveryRow1T" + s), blendEveryRow, size);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The heap and the workers as in the viewer.
    prepareProcess(cv::getNumberOfCPUs());
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
