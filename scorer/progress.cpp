// The progress line drawn over itself with a carriage return, and cleared before any other line.
#include "progress.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace {

// Clears the line the cursor is on, back to its start.
const char* const clearLine = "\r\033[K";

// The caller must hold standardErrorLock(). Where no progress line was drawn nothing is written,
// which keeps escape codes out of a redirected standard error.
void clearIfDrawn(Progress& progress) {
    if (!progress.lineOnScreen) return;
    std::fputs(clearLine, stderr);
    progress.lineOnScreen = false;
}

}  // namespace

// Loading a photo takes this lock too. It is not recursive, so a thread that holds it must not
// call errorLine, drawProgress or clearProgress.
std::mutex& standardErrorLock() {
    static std::mutex lock;
    return lock;
}

bool showsProgress(bool quiet) { return !quiet && isatty(STDERR_FILENO) == 1; }

std::string progressText(int done, int total, double seconds) {
    std::string text = std::to_string(done) + "/" + std::to_string(total) + " photos";
    // Without a finished photo or elapsed time there is no rate to divide by. With 30 of 120 done
    // in 10 seconds the rate is 3.0 and 90 / 3 gives 30 s left.
    if (done == 0 || seconds <= 0) return text;
    const double rate = done / seconds;
    char figures[96];
    std::snprintf(figures, sizeof figures, ", %.1f photos/s, %.0f s left", rate, std::ceil((total - done) / rate));
    return text + figures;
}

void errorLine(Progress& progress, const std::string& line) {
    const std::lock_guard<std::mutex> lock(standardErrorLock());
    clearIfDrawn(progress);
    std::fprintf(stderr, "threshold-score: %s\n", line.c_str());
    std::fflush(stderr);
}

void drawProgress(Progress& progress) {
    if (!progress.shown) return;
    const std::lock_guard<std::mutex> lock(standardErrorLock());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - progress.start).count();
    // Clearing first matters when the new text is shorter than the old, whose end would otherwise
    // stay visible.
    std::fprintf(stderr, "%s%s", clearLine, progressText(progress.done, progress.total, seconds).c_str());
    std::fflush(stderr);
    progress.lineOnScreen = true;
}

void clearProgress(Progress& progress) {
    const std::lock_guard<std::mutex> lock(standardErrorLock());
    clearIfDrawn(progress);
    std::fflush(stderr);
}
