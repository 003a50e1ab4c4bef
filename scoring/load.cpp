// Reading the photograph from a regular file or a stream, decoded here or by the library's decoders.
#include "load.hpp"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "decode.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// How much of a file's start is searched for the picture's size.
constexpr std::size_t headerBytesMaximum = std::size_t{1} << 20;

// Whether a regular file of this size is read into memory whole before decoding; a larger one the library's decoders
// read themselves.
bool readsWhole(std::uint64_t fileSize) { return fileSize <= streamedBytesMaximum; }

// Points standard error at /dev/null; returns what restoreErrors needs to point it back (-1: left as it was).
int quietErrors() {
    std::fflush(stderr);
    const int discard = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (discard < 0) return -1;
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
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

// The directory of this process's executable, with its final slash; empty when it cannot be read.
std::string executableDirectory() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
    const std::string executable(path, static_cast<std::size_t>(length));
    return executable.substr(0, executable.rfind('/') + 1);
}

// The library's decoders from the module beside the executable (named by the build), loaded on first use.
LibraryDecode libraryDecoders() {
    static const LibraryDecode decode = loadLibraryDecoders((executableDirectory() + LIBRARY_DECODERS_MODULE).c_str());
    return decode;
}

// What is called just before the library's decoders are.
using BeforeLibrary = std::function<void()>;

// The picture the library's decoders make of the file at path (bytes null) or of the bytes. Their own warnings (a
// truncated JPEG, say) would print on standard error, so it points at /dev/null for this call alone.
cv::Mat decodeByLibrary(const char* path, const std::vector<unsigned char>* bytes, const BeforeLibrary& before) {
    const LibraryDecode decode = libraryDecoders();
    if (decode == nullptr) return {};
    if (before) before();
    cv::Mat image;
    const int savedErrors = quietErrors();
    const int status =
        bytes == nullptr ? decode(path, nullptr, 0, &image) : decode(nullptr, bytes->data(), bytes->size(), &image);
    restoreErrors(savedErrors);
    if (status == libraryOutOfMemory) throw std::bad_alloc();
    return image;
}

// The picture in bytes, decoded here where that reads it as the library does, otherwise by the library; empty
// when the data cannot hold the picture its header claims.
cv::Mat decodeBytes(const std::vector<unsigned char>& bytes, const BeforeLibrary& before) {
    if (!headerClaim(bytes.data(), bytes.size(), bytes.size()).dataCanHold) return {};
    Decoded here = decodeHere(bytes.data(), bytes.size());
    if (here.handled) return here.image;
    return decodeByLibrary(nullptr, &bytes, before);
}

// The decoded image of a file that is not a regular one, or an empty image.
cv::Mat decodeStream(const char* path, const BeforeLibrary& before) {
    // Opening a FIFO for reading waits for a writer unless it is opened non-blocking.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat info {};
    std::vector<unsigned char> bytes;
    const bool complete = fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode) && readStream(fd, bytes);
    close(fd);
    if (!complete || bytes.empty()) return {};
    return decodeBytes(bytes, before);
}

// The first bytes of a regular file, at most `limit`, and the size of the whole file.
struct FileStart {
    std::vector<unsigned char> bytes;
    std::uint64_t fileSize = 0;
};

FileStart fileStart(const char* path, std::size_t limit) {
    FileStart start;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return start;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        start.fileSize = static_cast<std::uint64_t>(info.st_size);
        start.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, start.fileSize)));
        std::size_t got = 0;
        while (got < start.bytes.size()) {
            const ssize_t n = read(fd, start.bytes.data() + got, start.bytes.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        start.bytes.resize(got);
    }
    close(fd);
    return start;
}

bool isRegularFile(const char* path) {
    struct stat info {};
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// The decoded image of a regular file: read whole and decoded here where that reads it as the library does,
// otherwise (or when it is larger than a stream may be) read by the library itself; empty when its data cannot
// hold the picture its header claims.
cv::Mat decodeFile(const char* path, const BeforeLibrary& before) {
    struct stat info {};
    if (stat(path, &info) != 0) return {};
    const bool whole = readsWhole(static_cast<std::uint64_t>(info.st_size));
    const FileStart start = fileStart(path, whole ? streamedBytesMaximum : headerBytesMaximum);
    if (!headerClaim(start.bytes.data(), start.bytes.size(), start.fileSize).dataCanHold) return {};
    if (whole && start.bytes.size() == start.fileSize) {
        Decoded here = decodeHere(start.bytes.data(), start.bytes.size());
        if (here.handled) return here.image;
    }
    return decodeByLibrary(path, nullptr, before);
}

}  // namespace

LibraryDecode loadLibraryDecoders(const char* modulePath) {
    void* const module = dlopen(modulePath, RTLD_NOW | RTLD_LOCAL);
    void* const entry = module != nullptr ? dlsym(module, libraryDecodeSymbol) : nullptr;
    if (entry == nullptr) {
        const char* const reason = dlerror();
        std::fprintf(stderr, "%s: cannot load the image library's decoders: %s\n", program_invocation_short_name,
                     reason != nullptr ? reason : modulePath);
        if (module != nullptr) dlclose(module);
        return nullptr;
    }
    return reinterpret_cast<LibraryDecode>(entry);
}

cv::Size claimedSize(const char* path) {
    const FileStart start = fileStart(path, headerBytesMaximum);
    const HeaderClaim claim = headerClaim(start.bytes.data(), start.bytes.size(), start.fileSize);
    return claim.dataCanHold ? claim.size : cv::Size();
}

std::int64_t bytesReadWhole(const char* path) {
    struct stat info {};
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return readsWhole(static_cast<std::uint64_t>(info.st_size)) ? static_cast<std::int64_t>(info.st_size) : 0;
}

Loaded loadImage(const char* path, const std::function<void()>& beforeLibrary) {
    Loaded loaded;
    try {
        loaded.image = isRegularFile(path) ? decodeFile(path, beforeLibrary) : decodeStream(path, beforeLibrary);
    } catch (const cv::Exception& e) {
        // No memory for the picture.
        loaded.image.release();
        loaded.outOfMemory = e.code == cv::Error::StsNoMem;
    } catch (const std::bad_alloc&) {
        loaded.image.release();
        loaded.outOfMemory = true;
    }
    return loaded;
}
