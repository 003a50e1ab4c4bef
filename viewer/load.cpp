#include "load.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <png.h>

#include <opencv2/imgcodecs.hpp>

namespace {

using Clock = std::chrono::steady_clock;

// How much of a file's start is searched for the picture's size.
constexpr std::size_t headerBytesMaximum = std::size_t{1} << 20;
// The length of the signature that starts every PNG file.
constexpr std::size_t pngSignatureBytes = 8;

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

// The image library's limits on the pictures it decodes; it refuses larger ones at once.
struct DecoderLimits {
    std::uint64_t width;
    std::uint64_t height;
    std::uint64_t pixels;
};

// The library's defaults for the OPENCV_IO_MAX_IMAGE_* settings.
constexpr std::uint64_t defaultSideLimit = std::uint64_t{1} << 20;
constexpr std::uint64_t defaultPixelLimit = std::uint64_t{1} << 30;
constexpr std::uint64_t kibibyte = 1024;
constexpr std::uint64_t mebibyte = kibibyte * kibibyte;

// A setting as the library parses it: decimal digits, then nothing, KB/Kb/kb (times 1024) or MB/Mb/mb (times
// 1024 * 1024); the default when unset. The library ends the program as it loads on any other value, so what is
// returned for one does not matter.
std::uint64_t sizeSetting(const char* name, std::uint64_t fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || !std::isdigit(static_cast<unsigned char>(*value))) return fallback;
    constexpr std::uint64_t valueMaximum = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t number = 0;
    for (; std::isdigit(static_cast<unsigned char>(*value)); ++value) {
        const std::uint64_t digit = static_cast<std::uint64_t>(*value - '0');
        if (number > (valueMaximum - digit) / 10) return fallback;
        number = number * 10 + digit;
    }
    const std::string suffix = value;
    const std::uint64_t unit = suffix.empty()                                       ? 1
                               : suffix == "KB" || suffix == "Kb" || suffix == "kb" ? kibibyte
                               : suffix == "MB" || suffix == "Mb" || suffix == "mb" ? mebibyte
                                                                                    : 0;
    if (unit == 0 || number > valueMaximum / unit) return fallback;
    return number * unit;
}

// The limits the library decodes within. It reads them through cv::utils::getConfigurationParameterSizeT, which
// no installed header declares, so the same settings are read here the same way, with the same defaults. The
// library reads them once as it loads; this program never changes its environment, so both see the same values.
DecoderLimits decoderLimits() {
    return {sizeSetting("OPENCV_IO_MAX_IMAGE_WIDTH", defaultSideLimit),
            sizeSetting("OPENCV_IO_MAX_IMAGE_HEIGHT", defaultSideLimit),
            sizeSetting("OPENCV_IO_MAX_IMAGE_PIXELS", defaultPixelLimit)};
}

// The size, or 0 x 0 for one the library would refuse anyway.
cv::Size withinDecoderLimits(std::uint64_t width, std::uint64_t height) {
    const DecoderLimits limits = decoderLimits();
    if (width < 1 || width > limits.width || height < 1 || height > limits.height || width * height > limits.pixels)
        return {};
    // Both header libraries refuse sides beyond 2^31 - 1 themselves; this keeps a raised limit from wrapping.
    constexpr std::uint64_t sideMaximum = std::numeric_limits<int>::max();
    if (width > sideMaximum || height > sideMaximum) return {};
    return {static_cast<int>(width), static_cast<int>(height)};
}

// libjpeg's error manager, with the place to return to on an error.
struct JpegErrors {
    jpeg_error_mgr manager;  // first, so that the library's pointer to it points at the whole
    std::jmp_buf escape;
};

// An error ends the header read: back to where readJpegHeader set the escape, without a message.
[[noreturn]] void jpegError(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->escape, 1); }

// Warnings (a missing end of file, say) are not printed.
void jpegMessage(j_common_ptr, int) {}
void jpegOutput(j_common_ptr) {}

// Reads the JPEG header from bytes into info; false on an error. Everything the library changes lives in the
// caller, so that nothing here is left indeterminate by the longjmp back.
bool readJpegHeader(jpeg_decompress_struct* info, JpegErrors* errors, const std::vector<unsigned char>& bytes) {
    if (setjmp(errors->escape) != 0) return false;
    jpeg_create_decompress(info);
    jpeg_mem_src(info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    return jpeg_read_header(info, TRUE) == JPEG_HEADER_OK;
}

// The size the JPEG's header gives, or 0 x 0 when libjpeg cannot read the header.
cv::Size jpegSize(const std::vector<unsigned char>& bytes) {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegError;
    errors.manager.emit_message = jpegMessage;
    errors.manager.output_message = jpegOutput;
    const bool read = readJpegHeader(&info, &errors, bytes);
    const cv::Size size = read ? withinDecoderLimits(info.image_width, info.image_height) : cv::Size();
    jpeg_destroy_decompress(&info);
    return size;
}

// The bytes libpng reads from, and how far it has read.
struct PngInput {
    const unsigned char* data;
    std::size_t size;
    std::size_t at;
};

// libpng's read callback: the next `length` bytes, or an error past the end.
void readPngBytes(png_structp png, png_bytep out, png_size_t length) {
    PngInput* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (length > input->size - input->at) png_error(png, "truncated");
    std::memcpy(out, input->data + input->at, length);
    input->at += length;
}

// An error ends the header read, back to readPngHeader's escape; neither errors nor warnings are printed.
[[noreturn]] void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// Reads the PNG's chunks up to its image data and the size in its header; false on an error. The structures
// libpng changes live on the heap and the caller's frame, so nothing here is left indeterminate by the longjmp.
bool readPngHeader(png_structp png, png_infop info, PngInput* input, png_uint_32* width, png_uint_32* height) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_set_read_fn(png, input, readPngBytes);
    png_read_info(png, info);
    return png_get_IHDR(png, info, width, height, nullptr, nullptr, nullptr, nullptr, nullptr) != 0;
}

// The size the PNG's header gives, or 0 x 0 when libpng cannot read the header.
cv::Size pngSize(const std::vector<unsigned char>& bytes) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (png == nullptr) return {};
    png_infop info = png_create_info_struct(png);
    PngInput input{bytes.data(), bytes.size(), 0};
    png_uint_32 width = 0, height = 0;
    const bool read = info != nullptr && readPngHeader(png, info, &input, &width, &height);
    png_destroy_read_struct(&png, &info, nullptr);
    return read ? withinDecoderLimits(width, height) : cv::Size();
}

bool isRegularFile(const char* path) {
    struct stat info {};
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

cv::Size claimedSize(const char* path) {
    const std::vector<unsigned char> bytes = fileStart(path, headerBytesMaximum);
    // The signatures by which the library picks its JPEG and PNG decoders.
    static const unsigned char jpeg[] = {0xFF, 0xD8, 0xFF};
    if (bytes.size() >= pngSignatureBytes && png_sig_cmp(bytes.data(), 0, pngSignatureBytes) == 0)
        return pngSize(bytes);
    if (bytes.size() >= std::size(jpeg) && std::equal(std::begin(jpeg), std::end(jpeg), bytes.begin()))
        return jpegSize(bytes);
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
