// The allocator policy of the run, as the address space of this process shows it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <pthread.h>
#include <thread>
#include <vector>

#include "memory.hpp"

namespace {

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)

constexpr int threadCount = 8;
// What a thread may add beside its stack: its block and the heap's growth.
constexpr std::int64_t perThreadExtra = std::int64_t{4} << 20;

// The stack size of a new thread, or -1.
std::int64_t threadStackBytes() {
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) != 0) return -1;
    std::size_t bytes = 0;
    const int status = pthread_attr_getstacksize(&attributes, &bytes);
    pthread_attr_destroy(&attributes);
    return status == 0 ? static_cast<std::int64_t>(bytes) : -1;
}

// Threads that each allocate while all of them are alive, as the window system's and the enlargement's do: with
// one heap for all of them the address space grows by their stacks alone, where a heap of each thread's own would
// reserve 64 MiB more for every one.
TEST(ShareOneHeap, ThreadsThatAllocateAddNoHeapsOfTheirOwn) {
    const std::int64_t stack = threadStackBytes();
    ASSERT_GT(stack, 0);
    shareOneHeap();
    const std::int64_t before = addressSpaceInUse();
    ASSERT_GT(before, 0);
    std::atomic<int> allocated{0};
    std::atomic<bool> release{false};
    // Kept where the main thread frees them, so that no allocation can be left out.
    std::vector<void*> blocks(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            blocks[t] = std::malloc(64 * 1024);
            ++allocated;
            while (!release) std::this_thread::yield();
        });
    }
    while (allocated < threadCount) std::this_thread::yield();
    const std::int64_t during = addressSpaceInUse();
    release = true;
    for (std::thread& thread : threads) thread.join();
    for (void* block : blocks) std::free(block);
    EXPECT_LT(during - before, threadCount * (stack + perThreadExtra))
        << "the address space grew by " << (during - before) / (1 << 20) << " MiB for " << threadCount << " threads";
}

#else

// AddressSanitizer's allocator takes the place of the C library's, and other C libraries have policies of their own.
TEST(ShareOneHeap, ThreadsThatAllocateAddNoHeapsOfTheirOwn) { GTEST_SKIP() << "not the GNU C library's allocator"; }

#endif

}  // namespace
