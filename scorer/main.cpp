// threshold-score: the best threshold of the enlargement for a whole set of photos, with the viewer's own round
// trip, on every core; shards of a set scored anywhere merge exactly from their CSVs.
#include <atomic>
#include <cstdint>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "csv.hpp"
#include "interrupt.hpp"
#include "jobs.hpp"
#include "memory.hpp"
#include "options.hpp"
#include "photos.hpp"
#include "progress.hpp"
#include "table.hpp"
#include "workers.hpp"

namespace {

// The exit statuses: all scored, some left out, a wrong command line; an interrupted run ends with 128 + the signal.
constexpr int allScored = 0;
constexpr int someLeftOut = 1;
constexpr int wrongCommandLine = 2;
constexpr int signalStatusBase = 128;

// Settled while the process has one thread, as the viewer settles it (startup.hpp): the image library's log
// silenced; the heap's policies (memory.hpp): freed pictures kept for the next photos, whose pages would otherwise be
// mapped and faulted in afresh, and one heap for every thread; then the program's workers on every core.
void settleProcess() {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    reuseImageMemory();
    shareOneHeap();
    useOwnWorkers(cv::getNumberOfCPUs());
}

// Prints the table and the summary of the rows in the order of their paths; false, with each named, where a path was
// found more than once with other scores.
bool printReport(std::vector<PhotoScores>& rows, Progress& progress) {
    std::vector<std::string> twice;
    orderByPath(rows, twice);
    for (const std::string& problem : twice) errorLine(progress, problem);
    std::cout << photoTable(rows) << "\n" << summary(rows) << std::flush;
    return twice.empty();
}

// What a run has so far: the photos scored, where their rows go, and whether anything was left out.
struct Scored {
    Progress progress;
    std::vector<PhotoScores> rows;
    CsvFile csv;
    bool leftOut = false;
};

// A photo's outcome taken in: its row kept and written to the CSV, or the reason it was left out named.
void takeOutcome(Scored& run, Outcome& outcome) {
    ++run.progress.done;
    if (!outcome.failure.empty()) {
        errorLine(run.progress, outcome.scores.photo + ": " + outcome.failure);
        run.leftOut = true;
    } else {
        if (run.csv.fd >= 0) {
            const std::string error = appendRow(run.csv, outcome.scores);
            if (!error.empty()) {
                errorLine(run.progress, error);
                closeCsv(run.csv);
                run.leftOut = true;
            }
        }
        run.rows.push_back(std::move(outcome.scores));
    }
    drawProgress(run.progress);
}

// Scores the photos that the paths name, writing the CSV as they are done.
int scoreRun(const Command& command) {
    settleProcess();
    Scored run;
    const FoundPhotos found = findPhotos(command.paths);
    for (const std::string& problem : found.problems) errorLine(run.progress, problem);
    run.leftOut = !found.problems.empty();
    if (found.photos.empty()) {
        errorLine(run.progress, "no photos found");
        return someLeftOut;
    }
    if (!command.csv.empty()) {
        const std::string error = openCsv(run.csv, command.csv);
        if (!error.empty()) {
            errorLine(run.progress, error);
            return someLeftOut;
        }
    }

    std::atomic<bool> stop{false};
    stopOnInterrupt(&stop);
    run.progress.shown = showsProgress(command.quiet);
    run.progress.total = static_cast<int>(found.photos.size());
    const int jobs = command.jobs > 0 ? command.jobs : cv::getNumberOfCPUs();
    // The machine's available memory as the run starts is what all the photos at work may take together.
    const std::int64_t available = bytesAvailable();
    scorePhotos(
        found.photos, jobs, available < 0 ? std::numeric_limits<std::int64_t>::max() : available, stop,
        [&run](Outcome& outcome) { takeOutcome(run, outcome); }, [&run] { drawProgress(run.progress); });
    closeCsv(run.csv);
    clearProgress(run.progress);
    if (stop) {
        errorLine(run.progress, "interrupted: " + std::to_string(run.rows.size()) + " of " +
                                    std::to_string(found.photos.size()) + " photos scored" +
                                    (command.csv.empty() ? "" : ", kept in " + command.csv));
        return signalStatusBase + interruptingSignal();
    }
    const bool whole = printReport(run.rows, run.progress);
    return run.leftOut || !whole ? someLeftOut : allScored;
}

// The table and summary of the rows of the CSV files, as one run over their photos would print them.
int mergeRun(const Command& command) {
    Progress progress;
    std::vector<PhotoScores> rows;
    bool damaged = false;
    for (const std::string& path : command.paths) {
        CsvRead read = readCsv(path);
        for (PhotoScores& row : read.rows) rows.push_back(std::move(row));
        for (const std::string& problem : read.problems) errorLine(progress, problem);
        damaged = damaged || !read.problems.empty();
    }
    const bool whole = printReport(rows, progress);
    return damaged || !whole ? someLeftOut : allScored;
}

}  // namespace

int main(int argc, char** argv) {
    const Command command = commandOf(std::vector<std::string>(argv + 1, argv + argc));
    switch (command.asked) {
        case Asked::help: std::cout << help(); return allScored;
        case Asked::version: std::cout << version(); return allScored;
        case Asked::wrong:
            std::cerr << "threshold-score: " << command.error << "\n" << usage();
            return wrongCommandLine;
        case Asked::merge: return mergeRun(command);
        case Asked::score: return scoreRun(command);
    }
    return wrongCommandLine;
}
