// The memory budget of a run worked out by hand from its stated rule, the figures it prints, and the allocator
// policy of the run, as the address space of this process shows it.
#include <gtest/gtest.h>

#include <pthread.h>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "memory.hpp"
#include "thread_stacks.hpp"

namespace {

// Each case worked out by hand: loading = file + 6 x source pixels unless loaded; running = 3 x source pixels unless
// loaded + 3 x source + 6 x target + 3 x original + 20 x (original + 2 x view) + 128 MiB; the larger of the two.
TEST(BytesStillNeeded, IsTheLargerOfLoadingAndRunning) {
    struct Case {
        const char* name;
        cv::Size source, target, originalImage, view;
        bool sourceLoaded;
        std::int64_t fileBytes, needed;
    };
    const Case cases[] = {
        // 30000 + 137712 + 30000 + 20 x 55904 + 134217728; the file is read already.
        {"100 x 100 loaded", {100, 100}, {152, 151}, {100, 100}, {152, 151}, true, 5000, 135533520},
        // The colour image too; loading (5000 + 60000) is the smaller phase.
        {"100 x 100 to load", {100, 100}, {152, 151}, {100, 100}, {152, 151}, false, 5000, 135563520},
        // A 256 MiB file of a 10 x 10 picture: loading, 268435456 + 600, outweighs running, 134231668.
        {"a large file of a small picture", {10, 10}, {16, 15}, {10, 10}, {16, 15}, false, 268435456, 268436056},
        {"the same, loaded", {10, 10}, {16, 15}, {10, 10}, {16, 15}, true, 268435456, 134231368},
        // 36000000 + 36000000 + 164167200 + 514806 + 20 x 1669702 + 134217728 against 4000000 + 72000000.
        {"4000 x 3000 to load", {4000, 3000}, {6040, 4530}, {478, 359}, {710, 1055}, false, 4000000, 404293774},
        // Nothing to hold but what the backend takes once.
        {"nothing", {0, 0}, {0, 0}, {0, 0}, {0, 0}, false, -1, 134217728},
        {"a negative width counts as none", {-5, 10}, {0, 15}, {-1, 1}, {0, 0}, false, 0, 134217728},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bytesStillNeeded(c.source, c.target, c.originalImage, c.view, c.sourceLoaded, c.fileBytes), c.needed)
            << c.name;
    }
}

// The planes and the two enlargements, worked out by hand.
TEST(ImageBytes, AreThePlanesAndTwoEnlargements) {
    EXPECT_EQ(imageBytes({100, 100}, {152, 151}), 30000 + 137712);
    EXPECT_EQ(imageBytes({4000, 3000}, {6040, 4530}), 36000000 + 164167200);
    EXPECT_EQ(imageBytes({0, 0}, {0, 0}), 0);
}

// Figures in mebibytes, as the constants are, rounded up.
TEST(Megabytes, AreMebibytesRoundedUp) {
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    const Case cases[] = {{0, "0 MiB"},
                          {1, "1 MiB"},
                          {1048576, "1 MiB"},
                          {1048577, "2 MiB"},
                          {1000000000, "954 MiB"},
                          {std::int64_t{768} << 20, "768 MiB"},
                          {-3, "0 MiB"}};
    for (const Case& c : cases) EXPECT_EQ(megabytes(c.bytes), c.text) << c.bytes;
}

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)

constexpr int threadCount = 8;
// What a thread may add beside its stack: its block and the heap's growth.
constexpr std::int64_t perThreadExtra = std::int64_t{4} << 20;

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
