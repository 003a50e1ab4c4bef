// threshold-score as users run it, on sets of 8 JPEGs made here (quality 90, photograph-like, as the start-up
// benchmark makes them) of 4000 x 3000 and 1920 x 1080, pinned to 8 and to 2 of the machine's cores: photos per
// second, and the run's time against the set's decode time spread over those cores (each photo decoded here with
// the program's own loader, on one thread, into fresh memory and into reused memory). Goal: a set of 8 photos of
// 12 MP within 5 times that on 8 cores. Not run by CTest.
// Usage: score_bench [runs]   (default 5; the median run is reported)
#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "fixtures.hpp"
#include "load.hpp"
#include "memory.hpp"
#include "process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

const cv::Size photoSizes[] = {{4000, 3000}, {1920, 1080}};
constexpr int photosPerSet = 8;
const int coreCounts[] = {8, 2};
constexpr int jpegQuality = 90;
constexpr int decodesPerPhoto = 3;
constexpr int defaultRuns = 5;
constexpr auto runLimit = std::chrono::minutes(10);

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The CPUs this process may run on.
std::vector<int> allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("cannot read the CPUs allowed");
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
    return cpus;
}

// Pins the calling thread, and the processes it starts, to these CPUs.
void pinTo(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) CPU_SET(cpu, &set);
    if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) throw std::runtime_error("cannot pin");
}

// The median times of decoding the photo with the program's loader, in seconds: into memory the process is given
// afresh, faulted in page by page (as the start-up benchmark's decode, and the first photos of a run), and into the
// pages of the decode before.
struct DecodeTimes {
    double fresh = 0;
    double reused = 0;
};

double decodeOnce(const std::string& path) {
    const Clock::time_point start = Clock::now();
    const Loaded loaded = loadImage(path.c_str());
    const double taken = seconds(Clock::now() - start);
    if (loaded.image.empty()) throw std::runtime_error("cannot decode " + path);
    return taken;
}

DecodeTimes decodeTimes(const std::string& path) {
    std::vector<double> fresh, reused;
    for (int k = 0; k < decodesPerPhoto; ++k) {
        // The heap keeps what is freed (reuseImageMemory) unless it is trimmed.
        malloc_trim(0);
        fresh.push_back(decodeOnce(path));
        reused.push_back(decodeOnce(path));
    }
    return {median(fresh), median(reused)};
}

// One run of the program over the folder on the CPUs it is pinned to; its time in seconds.
double runSeconds(const std::string& folder) {
    const Clock::time_point start = Clock::now();
    Process scorer({THRESHOLD_SCORE, "--quiet", "photos"}, folder, environmentWithoutDisplay(), folder + "/out",
                   folder + "/err");
    const std::optional<int> status = scorer.waitForExit(runLimit);
    const double taken = seconds(Clock::now() - start);
    if (status != 0) throw std::runtime_error("threshold-score failed: " + readFile(folder + "/err"));
    return taken;
}

void benchmarkSet(cv::Size size, const std::vector<int>& cpus, int runs) {
    const std::string folder = makeTemporaryFolder("score-bench");
    std::filesystem::create_directories(folder + "/photos");
    DecodeTimes decodes;
    for (int k = 0; k < photosPerSet; ++k) {
        const std::string path = folder + "/photos/" + std::to_string(k) + ".jpg";
        if (!cv::imwrite(path, makePhoto(size, static_cast<std::uint64_t>(k) + 1),
                         {cv::IMWRITE_JPEG_QUALITY, jpegQuality}))
            throw std::runtime_error("cannot write " + path);
        const DecodeTimes photo = decodeTimes(path);
        decodes.fresh += photo.fresh;
        decodes.reused += photo.reused;
    }
    for (const int cores : coreCounts) {
        if (cores > static_cast<int>(cpus.size())) continue;
        pinTo({cpus.begin(), cpus.begin() + cores});
        std::vector<double> times;
        for (int r = 0; r < runs; ++r) times.push_back(runSeconds(folder));
        pinTo(cpus);
        const double run = median(times);
        std::printf("| %d x %d | %d | %.3f / %.3f s | %.3f s (%.3f-%.3f) | %.2f / %.2f | %.1f |\n", size.width,
                    size.height, cores, decodes.fresh / cores, decodes.reused / cores, run,
                    *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()),
                    run / (decodes.fresh / cores), run / (decodes.reused / cores), photosPerSet / run);
        std::fflush(stdout);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : defaultRuns;
    // The decodes after the first reuse its pages: the decode time without faulting a picture in.
    reuseImageMemory();
    try {
        const std::vector<int> cpus = allowedCpus();
        std::printf(
            "8 photos a set, median of %d runs; decode: the set's, one photo at a time on one thread, into fresh "
            "/ reused memory, spread over the cores\n\n",
            runs);
        std::printf("| photos | cores | decode ÷ cores | run (fastest-slowest) | ÷ decode | photos/s |\n");
        std::printf("|---|---|---|---|---|---|\n");
        for (const cv::Size size : photoSizes) benchmarkSet(size, cpus, runs);
    } catch (const std::exception& e) {
        std::cerr << "score_bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
