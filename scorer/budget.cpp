// The budget's reservations, waited for on a condition, with a look at the stop flag now and then.
#include "budget.hpp"

#include <algorithm>
#include <limits>

#include "load.hpp"
#include "scores.hpp"

namespace {

constexpr int channels = 3;

// The count is widened to 64 bits before the first product: 50000 by 50000 gives 7,500,000,000
// bytes, more than an int holds.
std::int64_t colourBytes(cv::Size size) { return std::int64_t{channels} * size.width * size.height; }

bool stopped(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

// Waits until `ready` holds, or `stop` is set; whether it holds.
template <typename Ready>
bool waitUntil(Budget& budget, std::unique_lock<std::mutex>& lock, const std::atomic<bool>* stop, Ready ready) {
    // The condition is tested before the flag, so a request that already fits is granted even when
    // the run is being stopped. The caller holds the lock, and it is held again on return.
    while (!ready()) {
        if (stopped(stop)) return false;
        // The wait is timed because setting the flag need not notify this condition.
        budget.changed.wait_for(lock, budgetPoll);
    }
    return true;
}

// Sums that stay below the largest count, which an unknown budget stands for.
std::int64_t added(std::int64_t a, std::int64_t b) {
    // Compared before adding, since signed overflow is undefined; b must not be negative.
    return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
}

}  // namespace

std::int64_t scoringBytes(cv::Size size, int bands) { return colourBytes(size) + scoresBytes(size, bands); }

std::int64_t photoBytes(cv::Size size, std::int64_t fileBytes, int bands) {
    const std::int64_t loading = std::max<std::int64_t>(fileBytes, 0) + 2 * colourBytes(size);
    return std::max(loading, scoringBytes(size, bands));
}

std::int64_t guessedLoadingBytes(std::int64_t fileBytes) {
    const std::int64_t file = fileBytes > 0 ? fileBytes : static_cast<std::int64_t>(streamedBytesMaximum);
    // With 16 pixels guessed per byte this is 97 times the file: 1 MB counts as 97 MB.
    return file + 2 * channels * guessedPixelsPerByte * file;
}

Granted reserve(Budget& budget, std::int64_t bytes, const std::atomic<bool>* stop) {
    std::unique_lock<std::mutex> lock(budget.mutex);
    // Refused before waiting, as no release could ever make it fit.
    if (bytes > budget.capacity) return Granted::tooLarge;
    if (!waitUntil(budget, lock, stop,
                   [&] { return budget.waitingFirst == 0 && added(budget.reserved, bytes) <= budget.capacity; }))
        return Granted::stopped;
    budget.reserved += bytes;
    ++budget.holders;
    return Granted::yes;
}

Granted reserveAlone(Budget& budget, std::int64_t bytes, const std::atomic<bool>* stop) {
    std::unique_lock<std::mutex> lock(budget.mutex);
    if (bytes > budget.capacity) return Granted::tooLarge;
    // Counted from here until the wait ends, which holds back every call of reserve; the caller
    // must hold no reservation itself, or holders would never reach 0.
    ++budget.waitingFirst;
    const bool ready = waitUntil(budget, lock, stop, [&] { return budget.holders == 0; });
    --budget.waitingFirst;
    // Also needed after a stop, since waiters in reserve test waitingFirst. They cannot look until
    // the lock is let go, by which time a granted reservation is counted.
    budget.changed.notify_all();
    if (!ready) return Granted::stopped;
    budget.reserved += bytes;
    ++budget.holders;
    return Granted::yes;
}

Granted resize(Budget& budget, std::int64_t held, std::int64_t bytes, const std::atomic<bool>* stop) {
    std::unique_lock<std::mutex> lock(budget.mutex);
    if (bytes <= held) {
        budget.reserved -= held - bytes;
        budget.changed.notify_all();
        return Granted::yes;
    }
    if (bytes > budget.capacity) return Granted::tooLarge;
    ++budget.waitingFirst;
    // The photo's own share is taken out first: with capacity 100, reserved 90 and held 30,
    // growing to 50 waits until the others hold at most 50.
    const bool ready =
        waitUntil(budget, lock, stop, [&] { return added(budget.reserved - held, bytes) <= budget.capacity; });
    --budget.waitingFirst;
    budget.changed.notify_all();
    if (!ready) return Granted::stopped;
    budget.reserved += bytes - held;
    return Granted::yes;
}

// The bytes must be what the photo holds now, after any resize, and be given back once per grant.
// All waiters are woken because they wait for different conditions.
void release(Budget& budget, std::int64_t bytes) {
    const std::lock_guard<std::mutex> lock(budget.mutex);
    budget.reserved -= bytes;
    --budget.holders;
    budget.changed.notify_all();
}
