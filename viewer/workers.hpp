// The threads the program's parallel loops run on: its own, so that a loop started by a thread of the background
// (the sweep of the round-trip scores) runs on threads of the lowest priority, and never takes the CPU from a live
// pass or a gesture, while every other loop runs on threads of normal priority. The program's own loops go to them
// straight; the image library's parallel loops reach them through the library.
#pragma once

#include <pthread.h>

#include <exception>
#include <mutex>
#include <type_traits>

// Gives the image library the program's workers for its parallel loops: `threads` in all for each of the two
// priorities (the thread that starts a loop being one of them). Once, at start-up, after the heap's settings
// (memory.hpp) and before any other thread runs.
void useOwnWorkers(int threads);

// Makes the calling thread one of the background: it runs only when no other thread of the machine wants its CPU,
// and the loops it starts run on workers that do the same.
void runInBackground();

// The workers of each priority, including the thread that starts a loop.
int workerCount();

// A loop's body: runs tasks [begin, end) of the loop whose data it is given.
using TaskBody = void (*)(int begin, int end, void* data);

// Runs tasks [0, tasks) of `body` on the program's workers of the calling thread's priority, the calling thread
// taking tasks too, and returns once all have run. The loop goes to the workers straight: through the image
// library's parallel loop, it would run on the calling thread alone whenever a loop of the library's is open on any
// other thread. Where the workers are busy with another loop it runs on the calling thread alone; where none are
// installed, through the library's loop.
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

// Gives the background's workers, and `thread` (a thread of the background, say the one whose loop they are on),
// normal priority until each worker starts its next loop, so that work given up ends at once on a busy machine.
// Only where the system lets the process raise a thread from the lowest priority (with CAP_SYS_NICE, or an
// RLIMIT_NICE of 20): elsewhere they stay where they are. The number of threads raised.
int hurryBackground(pthread_t thread);
