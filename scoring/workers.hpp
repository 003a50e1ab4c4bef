// The threads the program's parallel loops run on: its own, a crew for the foreground (the live passes and
// gestures) and one for the background (the sweep of the round-trip scores), so that a loop of the background
// never holds up one of the foreground. The background's work gives way to the foreground's between its rows: it
// waits while a pass or a gesture is at work. Both crews run at normal priority, so that they end at once with the
// process on a busy machine (threads of the lowest priority, even asleep, hold up the process's end there for
// seconds, and an unprivileged process cannot raise them again). The program's own loops go to the crews
// straight; the image library's parallel loops reach them through the library.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <type_traits>

// Gives the image library the program's workers for its parallel loops: `threads` in all for each of the two crews
// (the thread that starts a loop being one of them). Once, at start-up, after the heap's settings (memory.hpp) and
// before any other thread runs.
void useOwnWorkers(int threads);

// Makes the calling thread one of the background: the loops it starts run on the background's crew, and its work
// gives way to the foreground's (backgroundMayGoOn); the image library's loops that it starts give way too, before
// each of their tasks. Where `stop` is given, those loops leave the tasks they have not begun once it is set (as
// giveUpLibraryLoopsWhen): a call of the library then ends early with a result of no use.
void runInBackground(const std::atomic<bool>* stop = nullptr);

// Whether the calling thread is one of the background (runInBackground, or a worker of the background's crew).
bool inTheBackground();

// The image library's loops that a thread of the background starts give way to the foreground's work between their
// tasks (as backgroundMayGoOn waits), and from when `stop` (where given) is set they skip the tasks they have not
// begun: what such a loop made is then incomplete, and not to be used. For the loops the calling thread starts from
// now on.
void giveUpLibraryLoopsWhen(const std::atomic<bool>* stop);

// How long the background keeps waiting after the foreground's work has ended, for the window system to draw what
// it was shown.
constexpr std::chrono::milliseconds foregroundGrace{100};

// Marks the foreground at work from beginForeground to the matching endForeground (they nest, and may come from
// any thread), and for foregroundGrace after.
void beginForeground();
void endForeground();

// The foreground at work for as long as it lives.
struct ForegroundWork {
    ForegroundWork() { beginForeground(); }
    ~ForegroundWork() { endForeground(); }
    ForegroundWork(const ForegroundWork&) = delete;
    ForegroundWork& operator=(const ForegroundWork&) = delete;
};

// Where the background's work looks before each of its rows: on a thread of the background, waits while the
// foreground is at work; then whether to go on, false once `stop` (where given) is set.
bool backgroundMayGoOn(const std::atomic<bool>* stop);

// The workers of each priority, including the thread that starts a loop.
int workerCount();

// Where the loops that the calling thread starts from now on stand among the loops open at once on its crew: the
// workers take the tasks of lower ranks first (of equal ranks, the oldest loop's). 0 until set. Threads that work
// on things in turn (a run's photos) rank their loops by their turn, so that the first things finish first.
void rankLoops(std::uint64_t rank);

// A loop's body: runs tasks [begin, end) of the loop whose data it is given.
using TaskBody = void (*)(int begin, int end, void* data);

// Runs tasks [0, tasks) of `body` on the program's workers of the calling thread's priority, the calling thread
// taking tasks too, and returns once all have run. The loop goes to the workers straight: through the image
// library's parallel loop, it would run on the calling thread alone whenever a loop of the library's is open on any
// other thread. Loops that threads start at once share the workers, each free worker taking the tasks of the loop
// first in rank (rankLoops) with tasks left; where no workers are installed, the loop goes through the library's
// loop.
void runTasks(int tasks, TaskBody body, void* data);

// runTasks over a callable: task(k) for each k of [0, tasks), once each. What a task throws is thrown here once all
// tasks have run (the first such, where several throw).
template <typename Task>
void onWorkers(int tasks, Task&& task) {
    struct Shared {
        std::remove_reference_t<Task>* task;
        std::mutex mutex;
        std::exception_ptr failure;
    };
    Shared shared{&task, {}, nullptr};
    runTasks(
        tasks,
        [](int begin, int end, void* data) {
            Shared& s = *static_cast<Shared*>(data);
            try {
                for (int k = begin; k < end; ++k) (*s.task)(k);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(s.mutex);
                if (!s.failure) s.failure = std::current_exception();
            }
        },
        &shared);
    if (shared.failure) std::rethrow_exception(shared.failure);
}
