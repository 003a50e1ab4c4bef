// The memory budget worked out from the images' sizes; the machine's memory and limits read; the allocator set.
#include "memory.hpp"

#include <errno.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// The value of a "Name:   123 kB" line of a /proc file in bytes, or -1.
std::int64_t procBytes(const char* file, const std::string& name) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // The colon must follow the name directly, so a longer name that merely begins the same
        // way is passed over; the length test comes first to keep the index inside the line.
        if (line.compare(0, name.size(), name) == 0 && line.size() > name.size() && line[name.size()] == ':') {
            try {
                // stoll skips the blanks and stops at the unit: "VmSize:   123 kB" gives 123 *
                // 1024 = 125952.
                return std::stoll(line.substr(name.size() + 1)) * 1024;
            } catch (const std::exception&) {
                return -1;
            }
        }
    }
    // A file that cannot be opened also ends here, since the first getline fails.
    return -1;
}

// Widened before multiplying: 50000 x 50000 is 2.5 billion, beyond a 32-bit int. Negative sides
// count as 0.
std::int64_t pixels(cv::Size size) { return std::int64_t{std::max(size.width, 0)} * std::max(size.height, 0); }

// The size of a transparent huge page on x86-64 and most other 64-bit machines.
constexpr std::uintptr_t hugePageBytes = std::uintptr_t{2} << 20;


}  // namespace

std::int64_t imageBytes(cv::Size source, cv::Size target) { return 3 * pixels(source) + 2 * 3 * pixels(target); }

std::int64_t bytesStillNeeded(cv::Size source, cv::Size target, cv::Size originalImage, cv::Size view,
                              bool sourceLoaded, std::int64_t fileBytes) {
    const std::int64_t colour = 3 * pixels(source);
    const std::int64_t loading = sourceLoaded ? 0 : std::max<std::int64_t>(fileBytes, 0) + 2 * colour;
    const std::int64_t scaledOriginal = 3 * pixels(originalImage);
    const std::int64_t shown = shownBytesPerPixel * (pixels(originalImage) + 2 * pixels(view)) + shownBytesOnce;
    // The colour image is counted beside the three planes in imageBytes, since both are held at
    // once.
    const std::int64_t running = (sourceLoaded ? 0 : colour) + imageBytes(source, target) + scaledOriginal + shown;
    // The phases follow one another, so the peak is the larger, not their sum.
    return std::max(loading, running);
}

std::int64_t addressSpaceInUse() { return procBytes("/proc/self/status", "VmSize"); }

std::int64_t addressSpaceLeft() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
    // An unreadable size counts as nothing mapped, which leaves the whole limit.
    const std::int64_t mapped = std::max<std::int64_t>(addressSpaceInUse(), 0);
    // Stops at 0, because a negative result would read as "no limit" to the callers.
    return std::max<std::int64_t>(static_cast<std::int64_t>(limit.rlim_cur) - mapped, 0);
}

std::int64_t bytesAvailable() {
    const std::int64_t available = procBytes("/proc/meminfo", "MemAvailable");
    const std::int64_t left = addressSpaceLeft();
    if (left < 0) return available;
    return available < 0 ? left : std::min(available, left);
}

void reuseImageMemory() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_MAX, 0);
    // Without this, freeing the block at the heap's top could hand its pages back to the kernel.
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
#endif
}

void shareOneHeap() {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 1);
#endif
}

std::string megabytes(std::int64_t bytes) {
    // Adding 2^20 - 1 before the shift rounds up: 1048576 bytes give 1 MiB, 1048577 give 2.
    return std::to_string((std::max<std::int64_t>(bytes, 0) + (std::int64_t{1} << 20) - 1) >> 20) + " MiB";
}

std::string memoryShortage(const std::string& detail) {
    return std::string(program_invocation_short_name) + ": out of memory" + (detail.empty() ? "" : ": " + detail);
}

std::string backendStartShortage() {
    const std::int64_t left = addressSpaceLeft();
    if (left < 0 || left >= backendStartBytes) return {};
    return "the window system needs " + megabytes(backendStartBytes) + " to start, and " + megabytes(left) +
           " is available";
}

std::string runShortage(cv::Size source, cv::Size target, cv::Size originalImage, cv::Size view, bool sourceLoaded,
                        std::int64_t fileBytes) {
    const std::int64_t needed = bytesStillNeeded(source, target, originalImage, view, sourceLoaded, fileBytes);
    const std::int64_t available = bytesAvailable();
    // An unknown amount is not treated as a shortage.
    if (available < 0 || needed <= available) return {};
    return "a " + std::to_string(source.width) + " x " + std::to_string(source.height) + " picture needs " +
           megabytes(needed) + " for its views, and " + megabytes(available) + " is available";
}

void preferHugePages(std::int64_t bytes) {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    if (bytes <= 0 || bytes > std::numeric_limits<std::int64_t>::max() / 2) return;
    // Allocated only to make the heap span this range, and never written. reuseImageMemory must
    // have run before, or a large block would be a mapping of its own that free removes, advice
    // included.
    void* block = std::malloc(static_cast<std::size_t>(bytes));
    if (block == nullptr) return;
    // Start rounds up and end rounds down, to keep to whole huge pages inside the block: 8 MiB
    // starting at 3 MiB gives 4 to 10 MiB.
    const auto start = (reinterpret_cast<std::uintptr_t>(block) + hugePageBytes - 1) & ~(hugePageBytes - 1);
    const auto end =
        (reinterpret_cast<std::uintptr_t>(block) + static_cast<std::uintptr_t>(bytes)) & ~(hugePageBytes - 1);
    // A small block may hold no whole huge page, and the unsigned difference would then wrap.
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    std::free(block);
#else
    (void)bytes;
#endif
}
