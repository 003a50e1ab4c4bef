#include "load.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <new>
#include <vector>

#include <opencv2/imgcodecs.hpp>

namespace {

using Clock = std::chrono::steady_clock;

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

bool isRegularFile(const char* path) {
    struct stat info {};
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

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
