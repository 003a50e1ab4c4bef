// Standard error of a run: one line for each photo left out, and where it is a terminal, a progress line kept at
// its bottom (the photos done out of all, photos per second and the time left). Every write to it takes one lock,
// which loading also holds while the image library's decoders run, since standard error is pointed away from their
// warnings for the whole process meanwhile (load.hpp).
#pragma once

#include <chrono>
#include <mutex>
#include <string>

// The lock of standard error.
std::mutex& standardErrorLock();

// The progress of a run: whether its line is shown at all, and what it counts.
struct Progress {
    bool shown = false;
    int total = 0;
    int done = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    bool lineOnScreen = false;
};

// Whether a run shows its progress: standard error is a terminal and --quiet was not given.
bool showsProgress(bool quiet);

// The progress line's text after `seconds`: "12/40 photos, 3.2 photos/s, 8 s left".
std::string progressText(int done, int total, double seconds);

// Writes a line on standard error (with the program's name before it), above the progress line.
void errorLine(Progress& progress, const std::string& line);

// Draws the progress line anew, where it is shown.
void drawProgress(Progress& progress);

// Clears the progress line, where it is shown, before the run's last words.
void clearProgress(Progress& progress);
