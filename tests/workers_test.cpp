// The program's workers: every task once, on workers of normal priority, loops from the background on a crew of its
// own, the foreground's loops parallel whatever loop another thread has open, loops open at once sharing the workers,
// failures passed back, and the background giving way to the foreground, in its own loops and in the image
// library's, which give up at a stop.
#include "workers.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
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

// The threads that run the tasks of a loop of the program's own. Each task waits a while for a second thread to
// join the loop (a busy machine may be slow to give a worker its turn), so that a loop that runs on one thread alone
// shows as one.
std::set<std::thread::id> threadsOf(int tasks) {
    std::set<std::thread::id> ids;
    std::mutex mutex;
    std::condition_variable joined;
    onWorkers(tasks, [&](int) {
        std::unique_lock<std::mutex> lock(mutex);
        ids.insert(std::this_thread::get_id());
        joined.notify_all();
        joined.wait_for(lock, std::chrono::seconds(5), [&] { return ids.size() > 1; });
    });
    return ids;
}

// A loop started by a thread of the background runs on a crew of its own, at normal priority too.
TEST_F(WorkersTest, LoopsFromTheBackgroundRunOnACrewOfTheirOwn) {
    Ran ran;
    std::set<std::thread::id> background;
    std::thread starter([&] {
        runInBackground();
        EXPECT_TRUE(inTheBackground());
        ran = runLoop(200);
        background = threadsOf(60);
    });
    starter.join();
    EXPECT_EQ(ran.times, std::vector<int>(200, 1));
    EXPECT_EQ(ran.policies, std::set<int>{SCHED_OTHER});
    EXPECT_FALSE(inTheBackground());
    const std::set<std::thread::id> foreground = threadsOf(60);
    for (const std::thread::id id : foreground) EXPECT_EQ(background.count(id), 0u);
}

// While another thread has a loop open, the image library's or the background's, a loop of the foreground still
// runs on several threads: the library would run it on its thread alone.
TEST_F(WorkersTest, TheForegroundsLoopsStayParallelWhileAnotherIsOpen) {
    for (const bool libraryLoop : {true, false}) {
        SCOPED_TRACE(libraryLoop ? "a loop of the library's open" : "a loop of the background open");
        std::atomic<bool> open{false}, release{false};
        std::thread other([&] {
            runInBackground();
            const auto hold = [&] {
                open = true;
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            };
            if (libraryLoop)
                cv::parallel_for_(
                    cv::Range(0, 1), [&](const cv::Range&) { hold(); }, 1);
            else
                onWorkers(1, [&](int) { hold(); });
        });
        while (!open) std::this_thread::yield();
        const std::set<std::thread::id> ids = threadsOf(100);
        release = true;
        other.join();
        EXPECT_GT(ids.size(), 1u);
    }
}

// Starts a thread whose loop holds every thread of the crew until `released` (under `mutex`, told by `changed`), and
// returns it once all are held.
std::thread holdEveryWorker(std::mutex& mutex, std::condition_variable& changed, const bool& released) {
    const auto holding = std::make_shared<int>(0);
    std::thread holder([&mutex, &changed, &released, holding] {
        onWorkers(threads, [&](int) {
            std::unique_lock<std::mutex> lock(mutex);
            ++*holding;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        });
    });
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return *holding == threads; });
    return holder;
}

// A loop started while another thread's loop holds every worker of the crew still gets their help once they come
// free, rather than running on its thread alone.
TEST_F(WorkersTest, LoopsOpenAtOnceShareTheWorkers) {
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false, released = false;
    std::set<std::thread::id> ids;
    std::thread holder = holdEveryWorker(mutex, changed, released);
    std::thread releaser([&] {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return opened; });
        released = true;
        changed.notify_all();
    });
    // Each task waits a while for a second thread (a busy machine may be slow to give a worker its turn).
    onWorkers(4, [&](int) {
        std::unique_lock<std::mutex> lock(mutex);
        ids.insert(std::this_thread::get_id());
        opened = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return ids.size() > 1; });
    });
    holder.join();
    releaser.join();
    EXPECT_GT(ids.size(), 1u);
}

// Workers that come free take the tasks of the loop first in rank, whichever opened first: two loops wait for them,
// the one of the higher rank opened first, while another loop holds every worker.
TEST_F(WorkersTest, FreeWorkersTakeTheLoopFirstInRank) {
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool released = false, workerRan = false;
    std::vector<char> workersRan;  // whose loop each task that a worker ran belonged to
    std::thread holder = holdEveryWorker(mutex, changed, released);
    // A loop whose starting thread waits in its first task until a worker has run one of the loops' tasks.
    const auto ranked = [&](std::uint64_t rank, char name) {
        return std::thread([&, rank, name] {
            const std::thread::id id = std::this_thread::get_id();
            rankLoops(rank);
            onWorkers(20, [&](int task) {
                std::unique_lock<std::mutex> lock(mutex);
                if (task == 0 && std::this_thread::get_id() == id) {
                    ++waiting;
                    changed.notify_all();
                    changed.wait_for(lock, std::chrono::seconds(5), [&] { return workerRan; });
                    return;
                }
                workersRan.push_back(name);
                workerRan = true;
                changed.notify_all();
            });
        });
    };
    std::thread later = ranked(5, 'a');
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return waiting == 1; });
    }
    std::thread first = ranked(1, 'b');
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return waiting == 2; });
        released = true;
        changed.notify_all();
    }
    holder.join();
    later.join();
    first.join();
    ASSERT_FALSE(workersRan.empty());
    EXPECT_EQ(workersRan.front(), 'b');
}

// The background waits while the foreground works, and for a moment after; the foreground never does, and a stop
// ends the wait.
TEST_F(WorkersTest, TheBackgroundGivesWayToTheForeground) {
    std::atomic<bool> past{false};
    std::chrono::steady_clock::time_point ended, passed;
    std::thread background;
    {
        const ForegroundWork working;
        EXPECT_TRUE(backgroundMayGoOn(nullptr));
        background = std::thread([&] {
            runInBackground();
            EXPECT_TRUE(backgroundMayGoOn(nullptr));
            passed = std::chrono::steady_clock::now();
            past = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(past) << "the background went on while the foreground worked";
        ended = std::chrono::steady_clock::now();
    }
    background.join();
    EXPECT_GE(passed - ended, foregroundGrace - std::chrono::milliseconds(1));
    // Nothing at work: it goes on at once.
    std::this_thread::sleep_for(foregroundGrace);
    std::thread idle([] {
        runInBackground();
        EXPECT_TRUE(backgroundMayGoOn(nullptr));
    });
    idle.join();
    // A stop set while it waits.
    std::atomic<bool> stop{false};
    const ForegroundWork working;
    std::thread stopped([&] {
        runInBackground();
        EXPECT_FALSE(backgroundMayGoOn(&stop));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    stopped.join();
}

// The image library's loops that a thread of the background starts with a stop give way to the foreground before
// each task and leave the tasks they have not begun once the stop is set; with the foreground idle they run every
// task.
TEST_F(WorkersTest, LibraryLoopsWithAStopGiveWayAndGiveUp) {
    constexpr int tasks = 50;
    const auto libraryLoop = [](std::atomic<int>& ran) {
        cv::parallel_for_(
            cv::Range(0, tasks), [&](const cv::Range& range) { ran += range.size(); }, tasks);
    };
    std::atomic<bool> stop{false};
    std::atomic<int> stopped{0}, idle{0};
    std::thread giving;
    {
        const ForegroundWork working;
        giving = std::thread([&] {
            runInBackground(&stop);
            libraryLoop(stopped);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(stopped, 0) << "tasks ran while the foreground worked";
        stop = true;
    }
    giving.join();
    EXPECT_EQ(stopped, 0) << "tasks ran once stopped";
    std::this_thread::sleep_for(foregroundGrace);
    std::atomic<bool> neverSet{false};
    std::thread running([&] {
        runInBackground(&neverSet);
        libraryLoop(idle);
    });
    running.join();
    EXPECT_EQ(idle, tasks);
}

// The image library's loops from the background wait between their tasks while the foreground works, and skip the
// tasks they have not begun once their thread's stop is set; the program's own loops run every task whatever the
// stop (they look at it themselves).
TEST_F(WorkersTest, TheBackgroundsLibraryLoopsGiveWayAndGiveUp) {
    constexpr int tasks = 64;
    std::atomic<int> ran{0};
    std::thread background;
    {
        const ForegroundWork working;
        background = std::thread([&] {
            runInBackground();
            cv::parallel_for_(
                cv::Range(0, tasks), [&](const cv::Range& range) { ran += range.end - range.start; }, tasks);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(ran, 0) << "the background's library loop went on while the foreground worked";
    }
    background.join();
    EXPECT_EQ(ran, tasks);

    std::atomic<bool> stop{false};
    std::atomic<int> library{0}, own{0};
    std::thread stopping([&] {
        runInBackground();
        giveUpLibraryLoopsWhen(&stop);
        // Stopped within its sixth task: the tasks not yet begun are skipped.
        cv::parallel_for_(
            cv::Range(0, tasks),
            [&](const cv::Range& range) {
                if (library.fetch_add(range.end - range.start) >= 5) stop = true;
            },
            tasks);
        onWorkers(tasks, [&](int) { ++own; });
    });
    stopping.join();
    EXPECT_GE(library, 6);
    EXPECT_LT(library, tasks);
    EXPECT_EQ(own, tasks);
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
