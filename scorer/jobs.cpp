// Each job takes the next photo, holds its memory in the budget, loads and scores it, and hands on the outcome.
#include "jobs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <new>
#include <thread>

#include "load.hpp"
#include "memory.hpp"
#include "progress.hpp"
#include "workers.hpp"

namespace {

// What one attempt at a photo came to: done (scored or left out, the outcome says which), or short of memory.
enum class Attempt { done, noMemory };

std::string sizeText(cv::Size size) { return std::to_string(size.width) + " x " + std::to_string(size.height); }

// Why a photo cannot be read at all; empty where it can be opened.
std::string unreadable(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::string("cannot be read (") + std::strerror(errno) + ")";
    struct stat info {};
    const bool folder = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    close(fd);
    return folder ? "cannot be read (a folder)" : std::string();
}

std::string tooLarge(cv::Size size, std::int64_t bytes, std::int64_t capacity) {
    return "too large for this machine: a " + sizeText(size) + " picture needs " + megabytes(bytes) + ", and " +
           megabytes(capacity) + " is available";
}

// The photo loaded as the viewer loads it; standard error is kept for the library's decoders while they run.
Loaded loadHoldingStandardError(const std::string& path) {
    std::unique_lock<std::mutex> quiet(standardErrorLock(), std::defer_lock);
    return loadImage(path.c_str(), [&quiet] { quiet.lock(); });
}

// Gives back a reservation when it goes out of scope.
struct Held {
    Budget& budget;
    std::int64_t bytes;
    ~Held() { release(budget, bytes); }
};

Attempt attempt(const std::string& path, Shared& shared, int bands, const std::atomic<bool>* stop, bool alone,
                Outcome& outcome) {
    const cv::Size claimed = claimedSize(path.c_str());
    const std::int64_t fileBytes = bytesReadWhole(path.c_str());
    // A picture whose header gives no size is taken to be large until it is decoded, one such at a time.
    std::unique_lock<std::mutex> guessing(shared.guessing, std::defer_lock);
    if (claimed.empty()) guessing.lock();
    const std::int64_t bytes = claimed.empty() ? std::min(guessedLoadingBytes(fileBytes), shared.budget.capacity)
                                               : photoBytes(claimed, fileBytes, bands);
    const Granted granted = alone ? reserveAlone(shared.budget, bytes, stop) : reserve(shared.budget, bytes, stop);
    if (granted == Granted::tooLarge) outcome.failure = tooLarge(claimed, bytes, shared.budget.capacity);
    outcome.stopped = granted == Granted::stopped;
    if (granted != Granted::yes) return Attempt::done;
    Held held{shared.budget, bytes};

    const Loaded loaded = loadHoldingStandardError(path);
    if (loaded.outOfMemory) return Attempt::noMemory;
    if (loaded.image.empty()) {
        outcome.failure = "cannot be decoded: damaged, or not a picture the image library reads";
        return Attempt::done;
    }
    // Past loading's peak the photo holds what scoring takes: less for a size its header gave, and for a guessed
    // one its real size, which may have to wait for room.
    const std::int64_t scoring = scoringBytes(loaded.image.size(), bands);
    const Granted resized = resize(shared.budget, held.bytes, scoring, stop);
    if (resized == Granted::tooLarge) outcome.failure = tooLarge(loaded.image.size(), scoring, shared.budget.capacity);
    outcome.stopped = resized == Granted::stopped;
    if (resized != Granted::yes) return Attempt::done;
    held.bytes = scoring;
    if (guessing.owns_lock()) guessing.unlock();

    switch (scorePhoto(outcome.scores, loaded.image, bands, stop)) {
        case Scoring::scored: break;
        case Scoring::tooSmall:
            outcome.failure = "too small for a round trip (" + sizeText(loaded.image.size()) + ")";
            break;
        case Scoring::noMemory: return Attempt::noMemory;
        case Scoring::stopped: outcome.stopped = true; break;
    }
    return Attempt::done;
}

// Where the jobs and the thread that hands on their outcomes meet.
struct Run {
    const std::vector<std::string>& photos;
    const std::atomic<bool>& stop;
    Shared shared;
    std::mutex mutex;
    std::condition_variable ready;
    std::size_t next = 0;
    int jobsAtWork = 0;
    std::deque<Outcome> outcomes;
};

void job(Run& run, int bands) {
    for (;;) {
        std::size_t index = 0;
        {
            const std::lock_guard<std::mutex> lock(run.mutex);
            if (run.next >= run.photos.size() || run.stop) break;
            index = run.next++;
        }
        // The workers help the photos in their order, so that the first finish first and give back their memory.
        rankLoops(index);
        Outcome outcome = scoreFile(run.photos[index], run.shared, bands, &run.stop);
        outcome.index = index;
        // A photo that failed once the run was stopped may have failed for that (a read cut short): not named.
        if (!outcome.failure.empty() && run.stop) outcome.stopped = true;
        const std::lock_guard<std::mutex> lock(run.mutex);
        run.outcomes.push_back(std::move(outcome));
        run.ready.notify_all();
    }
    const std::lock_guard<std::mutex> lock(run.mutex);
    --run.jobsAtWork;
    run.ready.notify_all();
}

// What the first photos take at once, as far as their headers tell, within the budget.
std::int64_t firstPhotosBytes(const std::vector<std::string>& photos, int jobs, int bands, std::int64_t capacity) {
    std::int64_t bytes = 0;
    for (std::size_t k = 0; k < photos.size() && k < static_cast<std::size_t>(jobs); ++k) {
        const cv::Size claimed = claimedSize(photos[k].c_str());
        if (!claimed.empty()) bytes += photoBytes(claimed, bytesReadWhole(photos[k].c_str()), bands);
    }
    return std::min(bytes, capacity);
}

}  // namespace

Outcome scoreFile(const std::string& path, Shared& shared, int bands, const std::atomic<bool>* stop) {
    Outcome outcome;
    outcome.scores.photo = path;
    outcome.failure = unreadable(path);
    if (!outcome.failure.empty()) return outcome;
    for (const bool alone : {false, true}) {
        try {
            if (attempt(path, shared, bands, stop, alone, outcome) == Attempt::done) return outcome;
        } catch (const std::bad_alloc&) {
        } catch (const cv::Exception& e) {
            if (e.code != cv::Error::StsNoMem) {
                outcome.failure = "cannot be scored: " + e.err;
                return outcome;
            }
        }
        outcome.scores = PhotoScores{};
        outcome.scores.photo = path;
    }
    outcome.failure = "out of memory, also with no other photo at work";
    return outcome;
}

void scorePhotos(const std::vector<std::string>& photos, int jobs, std::int64_t capacity, const std::atomic<bool>& stop,
                 const std::function<void(Outcome&)>& take, const std::function<void()>& tick) {
    Run run{photos, stop, {}, {}, {}, 0, 0, {}};
    run.shared.budget.capacity = capacity;
    const int threads =
        static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(jobs, 1)), photos.size()));
    const int bands = workerCount();
    // The heap that the first photos are carved from asks for huge pages: photos decoded side by side then fault
    // in their pictures hundreds of times faster (on 8 cores, a set of 12-megapixel photos in half the time), and
    // the pages stay in the heap for the photos after them.
    preferHugePages(firstPhotosBytes(photos, threads, bands, capacity));
    run.jobsAtWork = threads;
    std::vector<std::thread> started;
    for (int k = 0; k < threads; ++k) started.emplace_back(job, std::ref(run), bands);
    std::unique_lock<std::mutex> lock(run.mutex);
    for (;;) {
        run.ready.wait_for(lock, tickInterval, [&run] { return !run.outcomes.empty() || run.jobsAtWork == 0; });
        while (!run.outcomes.empty()) {
            Outcome outcome = std::move(run.outcomes.front());
            run.outcomes.pop_front();
            if (outcome.stopped) continue;
            lock.unlock();
            take(outcome);
            lock.lock();
        }
        if (run.jobsAtWork == 0) break;
        lock.unlock();
        tick();
        lock.lock();
    }
    lock.unlock();
    for (std::thread& thread : started) thread.join();
}
