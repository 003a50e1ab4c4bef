// The program's own threads for its parallel loops and the image library's: the foreground's crew and the
// background's, and the background giving way to the foreground.
#include "workers.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/parallel/parallel_backend.hpp>

namespace {

using Body = cv::parallel::ParallelForAPI::FN_parallel_for_body_cb_t;

// Whether the calling thread is one of the background, and its number among the workers of a loop (0 for the thread
// that starts one).
thread_local bool inBackground = false;
thread_local int workerNumber = 0;
// Where the loops that the calling thread starts stand among those open at once (rankLoops).
thread_local std::uint64_t loopRank = 0;
// What the image library's loops that the calling thread starts give up at (runInBackground, giveUpLibraryLoopsWhen).
thread_local const std::atomic<bool>* libraryLoopsStop = nullptr;

using Clock = std::chrono::steady_clock;

// The foreground's work: how much of it is under way, and until when the background waits after the last of it.
struct Foreground {
    std::mutex mutex;
    std::condition_variable ended;
    int working = 0;
    Clock::time_point waitUntil{};
};

Foreground& foreground() {
    static Foreground state;
    return state;
}

// Whether the background waits now: the foreground at work, or within its grace.
std::atomic<bool> backgroundWaits{false};

// How often a worker that has finished looks for the next loop before it sleeps (about 50 microseconds).
constexpr int spinsBeforeSleeping = 2000;

// A short wait in a spin.
inline void pause() {
#if defined(__x86_64__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// One loop handed to workers: its tasks are taken one at a time by whoever is free.
struct Loop {
    int tasks = 0;
    Body body = nullptr;
    void* data = nullptr;
    std::atomic<int> next{0};
    std::atomic<int> finished{0};
    std::uint64_t rank = 0;
    int active = 0;  // workers on the loop now (under the crew's mutex)
};

// The workers of one priority and the loops open on them. Loops started at once share the workers: a worker takes
// the tasks of the first in rank (the oldest of those) that has some left, so that no loop runs on its thread alone
// while a worker is idle.
struct Crew {
    std::mutex mutex;
    std::condition_variable wake;  // a new loop, or the end
    std::condition_variable done;  // the last task of a loop finished, or a worker left one
    std::vector<Loop*> open;       // oldest first, until the thread that started each has seen it end
    std::atomic<std::uint64_t> generation{0};  // loops opened so far
    bool stopping = false;
    std::vector<std::thread> threads;
};

// The open loop first in rank, and the oldest of those, with tasks not yet taken; under the crew's mutex.
Loop* withTasksLeft(const Crew& crew) {
    Loop* first = nullptr;
    for (Loop* loop : crew.open) {
        if (loop->next.load() < loop->tasks && (first == nullptr || loop->rank < first->rank)) first = loop;
    }
    return first;
}

// Takes the loop's tasks until none is left. (The library's bodies keep what a task throws and throw it again in
// the thread that started the loop.)
void takeTasks(Crew& crew, Loop& loop) {
    for (int task; (task = loop.next.fetch_add(1)) < loop.tasks;) {
        loop.body(task, task + 1, loop.data);
        if (loop.finished.fetch_add(1) + 1 == loop.tasks) {
            const std::lock_guard<std::mutex> lock(crew.mutex);
            crew.done.notify_all();
        }
    }
}

void serve(Crew& crew, int number, bool background) {
    inBackground = background;
    workerNumber = number;
    for (;;) {
        Loop* loop = nullptr;
        std::uint64_t seen = 0;
        {
            const std::lock_guard<std::mutex> lock(crew.mutex);
            if (crew.stopping) return;
            loop = withTasksLeft(crew);
            if (loop != nullptr) ++loop->active;
            seen = crew.generation;
        }
        if (loop == nullptr) {
            // A pass starts its loops one after another: a worker looks for the next a while before it sleeps.
            for (int spin = 0; spin < spinsBeforeSleeping && crew.generation.load() == seen; ++spin) pause();
            std::unique_lock<std::mutex> lock(crew.mutex);
            crew.wake.wait(lock, [&] { return crew.stopping || crew.generation != seen; });
            continue;
        }
        takeTasks(crew, *loop);
        {
            const std::lock_guard<std::mutex> lock(crew.mutex);
            --loop->active;
        }
        crew.done.notify_all();
    }
}

void stop(Crew& crew) {
    {
        const std::lock_guard<std::mutex> lock(crew.mutex);
        crew.stopping = true;
    }
    crew.wake.notify_all();
    for (std::thread& thread : crew.threads) thread.join();
    crew.threads.clear();
    crew.stopping = false;
}

void start(Crew& crew, int workers, bool background) {
    for (int k = 1; k <= workers; ++k) crew.threads.emplace_back(serve, std::ref(crew), k, background);
}

// Runs a loop on a crew, the calling thread taking tasks too, beside any other loop open on it; returns once every
// task has run and no worker holds the loop.
void run(Crew& crew, int tasks, Body body, void* data) {
    if (tasks <= 0) return;
    if (tasks == 1 || crew.threads.empty()) {
        body(0, tasks, data);
        return;
    }
    Loop loop;
    loop.tasks = tasks;
    loop.body = body;
    loop.data = data;
    loop.rank = loopRank;
    {
        const std::lock_guard<std::mutex> lock(crew.mutex);
        crew.open.push_back(&loop);
        ++crew.generation;
    }
    crew.wake.notify_all();
    takeTasks(crew, loop);
    {
        std::unique_lock<std::mutex> lock(crew.mutex);
        crew.done.wait(lock, [&] { return loop.finished.load() == tasks && loop.active == 0; });
        crew.open.erase(std::find(crew.open.begin(), crew.open.end(), &loop));
    }
}

// A library loop that gives way before each task, and leaves the tasks it has not begun once `stop` is set.
struct GivingWay {
    Body body;
    void* data;
    const std::atomic<bool>* stop;
};

void giveWayBeforeEachTask(int begin, int end, void* data) {
    const GivingWay& loop = *static_cast<const GivingWay*>(data);
    for (int task = begin; task < end; ++task) {
        if (!backgroundMayGoOn(loop.stop)) return;
        loop.body(task, task + 1, loop.data);
    }
}

// The library's parallel loops on the program's workers: loops from threads of the background on the background's
// crew, all others on the foreground's.
struct Workers final : cv::parallel::ParallelForAPI {
    Crew normal, background;
    int threads = 1;

    Crew& crewOfThisThread() { return inBackground ? background : normal; }

    ~Workers() override {
        stop(normal);
        stop(background);
    }
    void parallel_for(int tasks, Body body, void* data) override {
        if (inBackground) {
            GivingWay loop{body, data, libraryLoopsStop};
            run(background, tasks, giveWayBeforeEachTask, &loop);
            return;
        }
        run(crewOfThisThread(), tasks, body, data);
    }
    int getThreadNum() const override { return workerNumber; }
    int getNumThreads() const override { return threads; }
    int setNumThreads(int count) override {
        const int before = threads;
        stop(normal);
        stop(background);
        threads = std::max(1, count);
        start(normal, threads - 1, false);
        start(background, threads - 1, true);
        return before;
    }
    const char* getName() const override { return "threshold-viewer"; }
};

std::shared_ptr<Workers>& installed() {
    static std::shared_ptr<Workers> workers;
    return workers;
}

}  // namespace

void useOwnWorkers(int threads) {
    auto workers = std::make_shared<Workers>();
    installed() = workers;
    cv::parallel::setParallelForBackend(workers);
    // Through the library, so that it knows the count; it passes it on to the workers.
    cv::setNumThreads(threads);
}

void runInBackground(const std::atomic<bool>* stop) {
    inBackground = true;
    libraryLoopsStop = stop;
}

void giveUpLibraryLoopsWhen(const std::atomic<bool>* stop) { libraryLoopsStop = stop; }

void rankLoops(std::uint64_t rank) { loopRank = rank; }

bool inTheBackground() { return inBackground; }

void beginForeground() {
    Foreground& state = foreground();
    const std::lock_guard<std::mutex> lock(state.mutex);
    ++state.working;
    backgroundWaits = true;
}

void endForeground() {
    Foreground& state = foreground();
    const std::lock_guard<std::mutex> lock(state.mutex);
    if (state.working > 0) --state.working;
    if (state.working == 0) state.waitUntil = Clock::now() + foregroundGrace;
    state.ended.notify_all();
}

bool backgroundMayGoOn(const std::atomic<bool>* stop) {
    const auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
    if (!inBackground || !backgroundWaits.load(std::memory_order_relaxed)) return !stopped();
    Foreground& state = foreground();
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;) {
        if (stopped()) return false;
        if (state.working > 0) {
            // Woken when the work ends, or now and then to look at `stop`.
            state.ended.wait_for(lock, foregroundGrace);
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (now >= state.waitUntil) break;
        state.ended.wait_for(lock, std::min<Clock::duration>(state.waitUntil - now, foregroundGrace));
    }
    backgroundWaits = false;
    return !stopped();
}

int workerCount() { return installed() ? installed()->threads : cv::getNumThreads(); }

void runTasks(int tasks, TaskBody body, void* data) {
    if (tasks <= 0) return;
    const std::shared_ptr<Workers>& workers = installed();
    if (workers) {
        run(workers->crewOfThisThread(), tasks, body, data);
        return;
    }
    cv::parallel_for_(
        cv::Range(0, tasks), [&](const cv::Range& range) { body(range.start, range.end, data); }, tasks);
}
