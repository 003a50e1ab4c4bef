// The program's workers for the image library's parallel loops: every task once, loops from the background on
// workers of the lowest priority and all others on workers of normal priority, failures passed back.
#include "workers.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

namespace {

constexpr int threads = 3;

// Runs a loop of `tasks` tasks; for each task, how often it ran, and the scheduling policies of the threads that ran
// the tasks.
struct Ran {
    std::vector<int> times;
    std::set<int> policies;
};

Ran runLoop(int tasks) {
    Ran ran;
    std::vector<std::atomic<int>> counts(static_cast<std::size_t>(tasks));
    std::mutex mutex;
    cv::parallel_for_(
        cv::Range(0, tasks),
        [&](const cv::Range& range) {
            for (int k = range.start; k < range.end; ++k) counts[k] += 1;
            const std::lock_guard<std::mutex> lock(mutex);
            ran.policies.insert(sched_getscheduler(0));
        },
        tasks);
    for (const std::atomic<int>& c : counts) ran.times.push_back(c.load());
    return ran;
}

class WorkersTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { useOwnWorkers(threads); }
};

TEST_F(WorkersTest, EveryTaskRunsOnceOnWorkersOfNormalPriority) {
    EXPECT_EQ(workerCount(), threads);
    EXPECT_EQ(cv::getNumThreads(), threads);
    for (const int tasks : {1, 2, 3, 7, 100}) {
        const Ran ran = runLoop(tasks);
        EXPECT_EQ(ran.times, std::vector<int>(static_cast<std::size_t>(tasks), 1)) << tasks << " tasks";
        EXPECT_EQ(ran.policies, std::set<int>{SCHED_OTHER}) << tasks << " tasks";
    }
}

// A loop started by a thread of the background runs at the lowest priority, on the background's workers too.
TEST_F(WorkersTest, LoopsFromTheBackgroundRunAtTheLowestPriority) {
    Ran ran;
    std::set<std::thread::id> ids;
    std::thread background([&] {
        runInBackground();
        ran = runLoop(200);
    });
    background.join();
    EXPECT_EQ(ran.times, std::vector<int>(200, 1));
    EXPECT_EQ(ran.policies, std::set<int>{SCHED_IDLE});
    // The thread that asks next runs its loop at normal priority again.
    EXPECT_EQ(runLoop(50).policies, std::set<int>{SCHED_OTHER});
}

// Loops from two threads at once both finish, each task once; a task's failure reaches the thread that started it.
TEST_F(WorkersTest, LoopsAtOnceFinishAndFailuresReachTheirThread) {
    std::vector<Ran> ran(4);
    std::vector<std::thread> starters;
    for (int k = 0; k < 4; ++k) {
        starters.emplace_back([&, k] {
            if (k % 2 == 1) runInBackground();
            for (int round = 0; round < 20; ++round) ran[k] = runLoop(37);
        });
    }
    for (std::thread& t : starters) t.join();
    for (const Ran& r : ran) EXPECT_EQ(r.times, std::vector<int>(37, 1));
    EXPECT_THROW(cv::parallel_for_(
                     cv::Range(0, 64),
                     [](const cv::Range& range) {
                         if (range.start <= 40 && 40 < range.end) throw std::runtime_error("task 40");
                     },
                     64),
                 std::exception);
    EXPECT_EQ(runLoop(10).times, std::vector<int>(10, 1));
}

}  // namespace
