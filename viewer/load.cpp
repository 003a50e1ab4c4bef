#include "load.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <new>
#include <vector>

#include <opencv2/imgcodecs.hpp>

namespace {

using Clock = std::chrono::steady_clock;

// How much of a file's start is searched for the picture's size.
constexpr std::size_t headerBytesMaximum = std::size_t{1} << 20;

// Points standard error at /dev/null; returns what restoreErrors needs to point it back (-1: left as it was).
int quietErrors() {
    std::fflush(stderr);
    const int discard = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (discard < 0) return -1;
    const int saved = dup(STDERR_FILENO);
    if (saved >= 0) dup2(discard, STDERR_FILENO);
    close(discard);
    return saved;
}

void restoreErrors(int saved) {
    std::fflush(stderr);
    if (saved < 0) return;
    dup2(saved, STDERR_FILENO);
    close(saved);
}

// Everything an open non-blocking descriptor delivers until its end, within the time limits; false when it takes
// too long or holds too much.
bool readStream(int fd, std::vector<unsigned char>& bytes) {
    const Clock::time_point start = Clock::now();
    unsigned char chunk[65536];
    for (;;) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        const long limit = bytes.empty() ? firstBytesMilliseconds : allBytesMilliseconds;
        if (waited >= limit) return false;
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(limit - waited));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return false;
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return false;
        }
        if (bytes.size() + static_cast<std::size_t>(got) > streamedBytesMaximum) return false;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

// The decoded image of a file that is not a regular one, or an empty image.
cv::Mat decodeStream(const char* path) {
    // Opening a FIFO for reading waits for a writer unless it is opened non-blocking.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat info {};
    std::vector<unsigned char> bytes;
    const bool complete = fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode) && readStream(fd, bytes);
    close(fd);
    if (!complete || bytes.empty()) return {};
    return cv::imdecode(bytes, cv::IMREAD_COLOR);
}

// The first bytes of a regular file, at most `limit`.
std::vector<unsigned char> fileStart(const char* path, std::size_t limit) {
    std::vector<unsigned char> bytes;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return bytes;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        bytes.resize(limit);
        std::size_t got = 0;
        while (got < limit) {
            const ssize_t n = read(fd, bytes.data() + got, limit - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
    }
    close(fd);
    return bytes;
}

// The library's own limits on what it decodes; it refuses larger pictures at once.
constexpr std::uint32_t decoderSideLimit = 1u << 20;
constexpr std::int64_t decoderPixelLimit = std::int64_t{1} << 30;

// The size, or 0 x 0 for one the library would refuse anyway.
cv::Size withinDecoderLimits(cv::Size size) {
    if (size.width < 1 || size.height < 1 || std::int64_t{size.width} * size.height > decoderPixelLimit) return {};
    return size;
}

int bigEndian16(const unsigned char* p) { return p[0] << 8 | p[1]; }

// The size in a JPEG's start-of-frame segment, found by walking the segments from the start.
cv::Size jpegSize(const std::vector<unsigned char>& bytes) {
    std::size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (bytes[at] != 0xFF) return {};
        const unsigned char marker = bytes[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        const int length = bigEndian16(&bytes[at + 2]);
        // Start of frame: every 0xC0-0xCF marker but DHT (C4), JPG (C8) and DAC (CC).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (at + 9 > bytes.size()) return {};
            return {bigEndian16(&bytes[at + 7]), bigEndian16(&bytes[at + 5])};
        }
        if (length < 2) return {};
        at += 2 + static_cast<std::size_t>(length);
    }
    return {};
}

bool isRegularFile(const char* path) {
    struct stat info {};
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

cv::Size claimedSize(const char* path) {
    const std::vector<unsigned char> bytes = fileStart(path, headerBytesMaximum);
    static const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() >= 24 && std::equal(std::begin(png), std::end(png), bytes.begin()) &&
        std::equal(bytes.begin() + 12, bytes.begin() + 16, "IHDR")) {
        const auto word = [&](std::size_t at) {
            return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
                   std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
        };
        const std::uint32_t width = word(16), height = word(20);
        if (width <= decoderSideLimit && height <= decoderSideLimit)
            return withinDecoderLimits({static_cast<int>(width), static_cast<int>(height)});
        return {};
    }
    if (bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8) return withinDecoderLimits(jpegSize(bytes));
    return {};
}

Loaded loadImage(const char* path) {
    Loaded loaded;
    const int savedErrors = quietErrors();
    try {
        loaded.image = isRegularFile(path) ? cv::imread(path, cv::IMREAD_COLOR) : decodeStream(path);
    } catch (const cv::Exception& e) {
        // Beyond the decoder's pixel limit, or no memory for the picture.
        loaded.image.release();
        loaded.outOfMemory = e.code == cv::Error::StsNoMem;
    } catch (const std::bad_alloc&) {
        loaded.image.release();
        loaded.outOfMemory = true;
    }
    restoreErrors(savedErrors);
    return loaded;
}
