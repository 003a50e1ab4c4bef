// The process's first settings in their order: every worker thread allocates from the one heap, which holds only
// where the heap is shared before the workers start. Run in a process of its own, started for it, whose only thread
// is the test's until the settings are made.
#include "startup.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

#include "memory.hpp"
#include "thread_stacks.hpp"
#include "workers.hpp"

namespace {

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)

constexpr int threads = 8;
// What a worker may add beside its stack: its share of the heap's growth.
constexpr std::int64_t perThreadExtra = std::int64_t{4} << 20;

// Runs a loop on the workers of each priority whose every task allocates and frees, so that every worker has.
void allocateOnEveryWorker() {
    const auto allocating = [](int) { std::free(std::malloc(64 * 1024)); };
    for (int round = 0; round < 50; ++round) onWorkers(200, allocating);
    std::thread background([&] {
        runInBackground();
        for (int round = 0; round < 50; ++round) onWorkers(200, allocating);
    });
    background.join();
}

// The address space grows by the workers' stacks alone: a heap of a worker's own would reserve 64 MiB for it.
TEST(PrepareProcess, GivesEveryWorkerTheOneHeap) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::int64_t stack = threadStackBytes();
    ASSERT_GT(stack, 0);
    EXPECT_EXIT(
        {
            const std::int64_t before = addressSpaceInUse();
            prepareProcess(threads);
            allocateOnEveryWorker();
            const std::int64_t grown = addressSpaceInUse() - before;
            // Two crews of threads - 1 workers, and the loop's own thread.
            const std::int64_t bound = (2 * (threads - 1) + 1) * (stack + perThreadExtra);
            std::fprintf(stderr, "grown %lld MiB, bound %lld MiB\n", static_cast<long long>(grown >> 20),
                         static_cast<long long>(bound >> 20));
            std::_Exit(before > 0 && grown < bound ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

#else

TEST(PrepareProcess, GivesEveryWorkerTheOneHeap) { GTEST_SKIP() << "not the GNU C library's allocator"; }

#endif

}  // namespace
