#include "load.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "decode.hpp"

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

// The image library's own decoders, loaded on first use: the library that holds them needs about a hundred
// others, whose loading would delay every start of the program by a tenth of a second or more. Null when it cannot
// be loaded.
struct LibraryDecoders {
    cv::Mat (*read)(const std::string& path, int flags);
    cv::Mat (*decode)(const cv::_InputArray& bytes, int flags);
};

const LibraryDecoders* libraryDecoders() {
    static const LibraryDecoders decoders = [] {
        LibraryDecoders found{nullptr, nullptr};
        void* const library = dlopen(IMAGE_CODECS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return found;
        // cv::imread(const cv::String&, int) and cv::imdecode(cv::InputArray, int), named as the C++ ABI of this
        // platform names them.
        found.read = reinterpret_cast<decltype(found.read)>(
            dlsym(library, "_ZN2cv6imreadERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi"));
        found.decode = reinterpret_cast<decltype(found.decode)>(dlsym(library, "_ZN2cv8imdecodeERKNS_11_InputArrayEi"));
        return found;
    }();
    return decoders.read != nullptr && decoders.decode != nullptr ? &decoders : nullptr;
}

// The picture in bytes, decoded here where that reads it as the library does, otherwise by the library.
cv::Mat decodeBytes(const std::vector<unsigned char>& bytes) {
    Decoded here = decodeHere(bytes.data(), bytes.size());
    if (here.handled) return here.image;
    const LibraryDecoders* const library = libraryDecoders();
    return library != nullptr ? library->decode(bytes, cv::IMREAD_COLOR) : cv::Mat();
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
    return decodeBytes(bytes);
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

bool isRegularFile(const char* path) {
    struct stat info {};
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// The decoded image of a regular file: read whole and decoded here where that reads it as the library does,
// otherwise (or when it is larger than a stream may be) read by the library itself.
cv::Mat decodeFile(const char* path) {
    struct stat info {};
    if (stat(path, &info) == 0 && static_cast<std::uint64_t>(info.st_size) <= streamedBytesMaximum) {
        const std::vector<unsigned char> bytes = fileStart(path, static_cast<std::size_t>(info.st_size));
        Decoded here = decodeHere(bytes.data(), bytes.size());
        if (here.handled) return here.image;
    }
    const LibraryDecoders* const library = libraryDecoders();
    return library != nullptr ? library->read(path, cv::IMREAD_COLOR) : cv::Mat();
}

}  // namespace

cv::Size claimedSize(const char* path) {
    const std::vector<unsigned char> bytes = fileStart(path, headerBytesMaximum);
    return claimedSize(bytes.data(), bytes.size());
}

Loaded loadImage(const char* path) {
    Loaded loaded;
    const int savedErrors = quietErrors();
    try {
        loaded.image = isRegularFile(path) ? decodeFile(path) : decodeStream(path);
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
