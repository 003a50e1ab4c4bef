/*
 * Works out how many bytes a run still needs for a source and a target size, and how many the
 * process may still take. What may be taken is the smaller of the system's available memory and
 * the room left under the address-space limit, read afresh at each call. A result of -1 means that
 * the amount is not known or that no limit is set, so callers must test for it before comparing.
 */
#include "memory.hpp"

#include <sys/resource.h>

#include <algorithm>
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
        if (line.compare(0, name.size(), name) == 0 && line.size() > name.size() && line[name.size()] == ':') {
            try {
                // The conversion skips the blanks after the colon and stops at the unit; a line
                // without a number throws and becomes -1.
                return std::stoll(line.substr(name.size() + 1)) * 1024;
            } catch (const std::exception&) {
                return -1;
            }
        }
    }
    return -1;
}

}  // namespace

std::int64_t bytesStillNeeded(cv::Size source, cv::Size target, bool sourceLoaded) {
    const std::int64_t sourcePixels = std::int64_t{source.width} * source.height;
    const std::int64_t targetPixels = std::int64_t{target.width} * target.height;
    const std::int64_t planes = (sourceLoaded ? 3 : 6) * sourcePixels;  // the colour image too, before loading
    const std::int64_t enlargements = 2 * (3 + 3) * targetPixels;       // colour image and three planes, twice
    const std::int64_t shown = shownBytesPerPixel * (sourcePixels + 2 * targetPixels) + shownBytesOnce;
    return planes + enlargements + shown;
}

std::int64_t addressSpaceLeft() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
    // An unreadable size counts as nothing mapped, which leaves the whole limit.
    const std::int64_t mapped = std::max<std::int64_t>(procBytes("/proc/self/status", "VmSize"), 0);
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
    // Without mmap large images come from the heap, and with trimming put off their pages stay
    // with the process once freed, ready for the next image.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
#endif
}
