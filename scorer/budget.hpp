// The memory budget of a run: what a photo takes while it is loaded and scored, and the reservations of the photos
// at work, which together never come to more than the machine had available as the run started. A photo that does
// not fit beside the others waits for them; one that would not fit alone is left out.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <opencv2/core.hpp>

// What a photo of this size takes beyond the process while it is scored: the picture, and what its scores hold in
// `bands` bands (scores.hpp).
std::int64_t scoringBytes(cv::Size size, int bands);

// The most a photo of this size takes while it is loaded and scored, `fileBytes` of its file read whole first: the
// larger of loading (the file, the decoded picture and its copy turned upright, as the viewer counts them) and
// scoring.
std::int64_t photoBytes(cv::Size size, std::int64_t fileBytes, int bands);

// What decoding is taken to need for a file whose header gives no size (a format other than JPEG and PNG): its bytes
// read whole and a picture of guessedPixelsPerByte pixels for each of them, twice. Its real size, once decoded,
// takes the guess's place.
constexpr std::int64_t guessedPixelsPerByte = 16;
std::int64_t guessedLoadingBytes(std::int64_t fileBytes);

// The reservations against the budget: `capacity` bytes in all (the machine's available memory), `reserved` of them
// held by `holders` photos. While a photo waits to run alone or to grow its reservation (`waitingFirst`), no other
// starts, so that it is not kept waiting for ever.
struct Budget {
    std::int64_t capacity = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::int64_t reserved = 0;
    int holders = 0;
    int waitingFirst = 0;
};

// How often a wait on the budget looks whether the run is stopped.
constexpr std::chrono::milliseconds budgetPoll{100};

// What a request for memory came to: granted, more than the whole budget (nothing held for it), or given up because
// `stop` was set.
enum class Granted { yes, tooLarge, stopped };

// Holds `bytes` for a new photo once they fit beside the other reservations, waiting until they do.
Granted reserve(Budget& budget, std::int64_t bytes, const std::atomic<bool>* stop);

// Holds `bytes` for a photo that must run alone (one that ran out of memory beside others), once no other holds any.
Granted reserveAlone(Budget& budget, std::int64_t bytes, const std::atomic<bool>* stop);

// Changes a photo's reservation from `held` to `bytes` bytes: at once where it shrinks, otherwise once the new size
// fits beside the others, waiting before any new photo starts. Where it is not granted the photo still holds `held`.
Granted resize(Budget& budget, std::int64_t held, std::int64_t bytes, const std::atomic<bool>* stop);

// Gives back a photo's reservation.
void release(Budget& budget, std::int64_t bytes);
