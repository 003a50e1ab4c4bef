// The photos of a run scored on several threads at once, each loaded as the viewer loads its photo and scored on the
// program's workers, all within the memory budget (budget.hpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "budget.hpp"
#include "scores.hpp"

// What came of one photo: its scores, or why it was left out, or that the run was stopped before it was done.
struct Outcome {
    std::size_t index = 0;  // in the run's list of photos
    PhotoScores scores;
    std::string failure;
    bool stopped = false;
};

// What the photos at work share: the budget, and the one photo at a time whose size is guessed until it is decoded
// (only one may wait to grow its reservation, so that no two wait for each other).
struct Shared {
    Budget budget;
    std::mutex guessing;
};

// Loads the photo at path and scores it in `bands` bands on the calling thread's crew, holding its memory in the
// budget meanwhile; gives up once `stop` is set. A photo that runs out of memory beside others is tried once more,
// alone.
Outcome scoreFile(const std::string& path, Shared& shared, int bands, const std::atomic<bool>* stop);

// How often the thread that hands out the outcomes is woken while it waits for them.
constexpr std::chrono::milliseconds tickInterval{250};

// Scores the photos on `jobs` threads at once (the first photos first), within `capacity` bytes, handing each outcome
// to `take` on the calling thread as soon as it is known, and calling `tick` every tickInterval meanwhile. Once
// `stop` is set no photo starts and those at work give up; their outcomes are not handed on, unless scored.
void scorePhotos(const std::vector<std::string>& photos, int jobs, std::int64_t capacity, const std::atomic<bool>& stop,
                 const std::function<void(Outcome&)>& take, const std::function<void()>& tick);
