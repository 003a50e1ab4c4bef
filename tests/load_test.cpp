// The picture size read from a file's header, without decoding it; and the picture, decoded as the library decodes
// it, from a regular file or a pipe, whichever decoder takes it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "load.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

// Noise of a size and type, as the library encodes it in the format the extension names.
Bytes encoded(const std::string& extension, cv::Size size, int type = CV_8UC3, const std::vector<int>& options = {}) {
    cv::Mat image(size, type);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(type == CV_16UC3 ? 65536 : 256));
    Bytes bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes, options)) << extension << " " << size;
    return bytes;
}

// The offset of a JPEG's baseline start-of-frame marker (SOF0), where the library's encoder puts it.
std::size_t frameAt(const Bytes& jpeg) {
    for (std::size_t at = 2; at + 9 < jpeg.size(); ++at)
        if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xC0) return at;
    ADD_FAILURE() << "no SOF0 marker";
    return 0;
}

// The bytes with zeros after their end, up to n in all: a file that is large enough for what its header claims.
Bytes paddedTo(Bytes bytes, std::size_t n) {
    bytes.resize(std::max(bytes.size(), n), 0);
    return bytes;
}

// The fewest bytes that can hold a JPEG of the library's encoder (4:2:0) of this size: a bit for each 8 x 8 block
// of its luma.
std::size_t jpegHolding(cv::Size size) {
    const std::uint64_t blocks = std::uint64_t((size.width + 7) / 8) * std::uint64_t((size.height + 7) / 8);
    return std::size_t((blocks + 7) / 8);
}

// The fewest bytes that can hold an 8-bit RGB PNG of this size: its samples at 1032 to 1.
std::size_t pngHolding(std::uint64_t width, std::uint64_t height) {
    // Sides beyond libpng's limits are refused from the header whatever the file's size.
    if (width > 1000000 || height > 1000000) return 0;
    return std::size_t((width * height * 3 + 1031) / 1032);
}

// A JPEG whose start-of-frame segment claims another size; the library fills in the pixels it lacks. Unless
// bare, zeros after its end make the file large enough to hold the picture claimed.
Bytes jpegClaiming(cv::Size claim, std::size_t applicationBytes = 0, bool bare = false) {
    Bytes bytes = encoded(".jpg", {16, 8});
    if (applicationBytes > 0) {
        // An APP1 segment before the frame, as a camera's metadata would be.
        Bytes app = {0xFF, 0xE1, static_cast<unsigned char>((applicationBytes + 2) >> 8),
                     static_cast<unsigned char>(applicationBytes + 2)};
        app.resize(app.size() + applicationBytes, 0x20);
        bytes.insert(bytes.begin() + 2, app.begin(), app.end());
    }
    // Marker, length (2), precision (1), height (2), width (2), all big-endian.
    const std::size_t at = frameAt(bytes);
    bytes[at + 5] = static_cast<unsigned char>(claim.height >> 8);
    bytes[at + 6] = static_cast<unsigned char>(claim.height);
    bytes[at + 7] = static_cast<unsigned char>(claim.width >> 8);
    bytes[at + 8] = static_cast<unsigned char>(claim.width);
    return bare ? bytes : paddedTo(bytes, jpegHolding(claim));
}

// A JPEG whose frame marker is another start-of-frame type (0xC3: lossless), with the rest left as it was.
Bytes jpegWithFrameMarker(unsigned char marker) {
    Bytes bytes = encoded(".jpg", {16, 8});
    bytes[frameAt(bytes) + 1] = marker;
    return bytes;
}

// The PNG chunk checksum (CRC-32, reflected, polynomial 0xEDB88320) of bytes [from, to).
std::uint32_t pngChecksum(const Bytes& bytes, std::size_t from, std::size_t to) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t at = from; at < to; ++at) {
        crc ^= bytes[at];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Where a PNG's header chunk (IHDR, always first) keeps its fields and its checksum.
constexpr std::size_t pngTypeAt = 12;
constexpr std::size_t pngWidthAt = 16;
constexpr std::size_t pngHeightAt = 20;
constexpr std::size_t pngChecksumAt = 29;

void putBigEndian32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<unsigned char>(value >> (24 - 8 * k));
}

// A PNG with its header's size replaced, and its header's checksum made right unless badChecksum. Unless bare,
// zeros after its end make the file large enough to hold the picture claimed.
Bytes pngClaiming(std::uint32_t width, std::uint32_t height, bool badChecksum = false, bool bare = false) {
    Bytes bytes = encoded(".png", {16, 8});
    putBigEndian32(bytes, pngWidthAt, width);
    putBigEndian32(bytes, pngHeightAt, height);
    putBigEndian32(bytes, pngChecksumAt, pngChecksum(bytes, pngTypeAt, pngChecksumAt) ^ (badChecksum ? 1u : 0u));
    return bare ? bytes : paddedTo(bytes, pngHolding(width, height));
}

// The first n bytes.
Bytes cut(Bytes bytes, std::size_t n) {
    bytes.resize(n);
    return bytes;
}

Bytes concatenated(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

Bytes noise(std::size_t n) {
    Bytes bytes(n);
    cv::RNG(7).fill(bytes, cv::RNG::UNIFORM, 0, 256);
    return bytes;
}

const Bytes jpegStart = {0xFF, 0xD8, 0xFF};
const Bytes pngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The image library's settings for its decoding limits.
const char* const limitSettings[] = {"OPENCV_IO_MAX_IMAGE_WIDTH", "OPENCV_IO_MAX_IMAGE_HEIGHT",
                                     "OPENCV_IO_MAX_IMAGE_PIXELS"};

class ClaimedSize : public testing::Test {
  protected:
    // Every test starts with the library's limits unset (the defaults), and leaves them so.
    void SetUp() override {
        for (const char* name : limitSettings) unsetenv(name);
        char pattern[] = "/tmp/load-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        for (const char* name : limitSettings) unsetenv(name);
        std::filesystem::remove_all(folder_);
    }

    std::string write(const Bytes& bytes) {
        const std::string path = folder_ + "/mexico.jpg";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        return path;
    }

    std::string folder_;
};

struct Case {
    std::string name;
    Bytes bytes;
    cv::Size size;
};

TEST_F(ClaimedSize, IsWhatTheHeaderSaysForJpegAndPng) {
    const Case cases[] = {
        {"JPEG", encoded(".jpg", {451, 300}), {451, 300}},
        {"JPEG 1 x 1", encoded(".jpg", {1, 1}), {1, 1}},
        {"JPEG 4000 x 3", encoded(".jpg", {4000, 3}), {4000, 3}},
        {"JPEG 3 x 2000", encoded(".jpg", {3, 2000}), {3, 2000}},
        {"grey JPEG", encoded(".jpg", {64, 48}, CV_8UC1), {64, 48}},
        {"progressive JPEG", encoded(".jpg", {200, 100}, CV_8UC3, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}), {200, 100}},
        {"PNG", encoded(".png", {37, 5}), {37, 5}},
        {"PNG 1 x 1", encoded(".png", {1, 1}), {1, 1}},
        {"PNG 1 x 3000", encoded(".png", {1, 3000}), {1, 3000}},
        {"grey PNG", encoded(".png", {20, 30}, CV_8UC1), {20, 30}},
        {"RGBA PNG", encoded(".png", {21, 31}, CV_8UC4), {21, 31}},
        {"16-bit PNG", encoded(".png", {22, 32}, CV_16UC3), {22, 32}},
        {"JPEG claiming 30000 x 30000", jpegClaiming({30000, 30000}), {30000, 30000}},
        {"JPEG claiming 25000 x 20000 behind 60 kB of metadata", jpegClaiming({25000, 20000}, 60000), {25000, 20000}},
        {"PNG claiming 30000 x 30000", pngClaiming(30000, 30000), {30000, 30000}},
        // Other formats are left to the decoder.
        {"BMP", encoded(".bmp", {20, 10}), {}},
        // libjpeg's largest side, and the most pixels the image library decodes by default: 65500 x 16393.
        {"JPEG claiming 65500 x 16393", jpegClaiming({65500, 16393}), {65500, 16393}},
        {"PNG claiming 1000000 x 1073: libpng's largest side", pngClaiming(1000000, 1073), {1000000, 1073}},
    };
    for (const Case& c : cases) EXPECT_EQ(claimedSize(write(c.bytes).c_str()), c.size) << c.name;
}

// What the header libraries cannot read is 0 x 0, without a word on standard error; the library's decoders,
// built on the same libraries, refuse these files too.
TEST_F(ClaimedSize, IsEmptyQuietlyForWhatTheHeaderLibrariesCannotRead) {
    const Bytes jpeg = encoded(".jpg", {40, 30});
    const Bytes png = encoded(".png", {40, 30});
    const Case cases[] = {
        {"empty", Bytes{}, {}},
        {"text", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'h', 'o', 't', 'o'}, {}},
        {"noise", noise(5000), {}},
        {"JPEG start, then noise", concatenated(jpegStart, noise(5000)), {}},
        {"JPEG start alone", jpegStart, {}},
        {"JPEG cut before its frame", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}, {}},
        {"JPEG cut inside its frame header", cut(jpeg, frameAt(jpeg) + 7), {}},
        {"JPEG cut just after its frame header", cut(jpeg, frameAt(jpeg) + 19), {}},
        {"JPEG claiming 0 x 8", jpegClaiming({0, 8}), {}},
        {"JPEG claiming 65501 x 8: beyond libjpeg's largest side", jpegClaiming({65501, 8}), {}},
        {"lossless JPEG, which libjpeg does not decode", jpegWithFrameMarker(0xC3), {}},
        {"PNG signature alone", pngSignature, {}},
        {"PNG cut inside its header", cut(png, pngChecksumAt - 3), {}},
        {"PNG cut after its header", cut(png, pngChecksumAt + 4), {}},
        {"PNG with a wrong header checksum", pngClaiming(40, 30, true), {}},
        {"PNG claiming 0 x 30", pngClaiming(0, 30), {}},
        {"PNG claiming 2^31 x 1", pngClaiming(0x80000000u, 1), {}},
        {"PNG claiming 1000001 x 1: beyond libpng's largest side", pngClaiming(1000001, 1), {}},
    };
    for (const Case& c : cases) {
        const std::string path = write(c.bytes);
        testing::internal::CaptureStderr();
        const cv::Size claimed = claimedSize(path.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        EXPECT_EQ(claimed, c.size) << c.name;
        // The library's decoders print their complaints; they are not what this test looks at.
        testing::internal::CaptureStderr();
        bool decoded = false;
        try {
            decoded = !cv::imread(path, cv::IMREAD_COLOR).empty();
        } catch (const cv::Exception&) {
        }
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(decoded) << c.name << ": the library decodes it";
    }
}

// What reads but lies beyond the library's limits is 0 x 0: the library refuses it at once, and reports that.
TEST_F(ClaimedSize, IsEmptyBeyondTheLibrarysDefaultLimits) {
    const Case cases[] = {
        {"JPEG claiming 65500 x 16394: one row beyond 2^30 pixels", jpegClaiming({65500, 16394}), {}},
        {"JPEG claiming 65500 x 65500", jpegClaiming({65500, 65500}), {}},
        {"PNG claiming 100000 x 100000", pngClaiming(100000, 100000), {}},
        {"PNG claiming 1000000 x 1074", pngClaiming(1000000, 1074), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(claimedSize(write(c.bytes).c_str()), c.size) << c.name;
}

// The library's settings move its limits, and claimedSize follows them.
TEST_F(ClaimedSize, FollowsTheLibrarysLimitSettings) {
    struct Setting {
        const char* name;
        const char* value;
        Bytes bytes;
        cv::Size size;
    };
    const Setting cases[] = {
        {"OPENCV_IO_MAX_IMAGE_PIXELS", "10000", encoded(".jpg", {451, 300}), {}},
        {"OPENCV_IO_MAX_IMAGE_PIXELS", "10000", encoded(".png", {451, 300}), {}},
        {"OPENCV_IO_MAX_IMAGE_PIXELS", "10000", encoded(".jpg", {100, 100}), {100, 100}},
        {"OPENCV_IO_MAX_IMAGE_PIXELS", "10000", encoded(".png", {101, 100}), {}},
        {"OPENCV_IO_MAX_IMAGE_PIXELS", "1KB", encoded(".png", {32, 32}), {32, 32}},
        {"OPENCV_IO_MAX_IMAGE_PIXELS", "1KB", encoded(".png", {33, 32}), {}},
        {"OPENCV_IO_MAX_IMAGE_PIXELS", "1Kb", encoded(".png", {33, 32}), {}},
        {"OPENCV_IO_MAX_IMAGE_PIXELS", "1kb", encoded(".jpg", {32, 33}), {}},
        {"OPENCV_IO_MAX_IMAGE_PIXELS", "1MB", jpegClaiming({1024, 1024}), {1024, 1024}},
        {"OPENCV_IO_MAX_IMAGE_PIXELS", "1MB", jpegClaiming({1025, 1024}), {}},
        {"OPENCV_IO_MAX_IMAGE_PIXELS", "1Mb", jpegClaiming({1024, 1025}), {}},
        {"OPENCV_IO_MAX_IMAGE_PIXELS", "1mb", pngClaiming(1025, 1024), {}},
        {"OPENCV_IO_MAX_IMAGE_PIXELS", "0", encoded(".png", {1, 1}), {}},
        {"OPENCV_IO_MAX_IMAGE_PIXELS", "5000000000", jpegClaiming({65500, 65500}), {65500, 65500}},
        {"OPENCV_IO_MAX_IMAGE_WIDTH", "450", encoded(".jpg", {451, 300}), {}},
        {"OPENCV_IO_MAX_IMAGE_WIDTH", "450", encoded(".png", {450, 300}), {450, 300}},
        {"OPENCV_IO_MAX_IMAGE_HEIGHT", "299", encoded(".png", {451, 300}), {}},
        {"OPENCV_IO_MAX_IMAGE_HEIGHT", "300", encoded(".jpg", {451, 300}), {451, 300}},
        // libpng keeps its own largest side whatever the library allows.
        {"OPENCV_IO_MAX_IMAGE_WIDTH", "2000000", pngClaiming(1500000, 1), {}},
    };
    for (const Setting& c : cases) {
        ASSERT_EQ(setenv(c.name, c.value, 1), 0);
        EXPECT_EQ(claimedSize(write(c.bytes).c_str()), c.size) << c.name << "=" << c.value << " " << c.size;
        unsetenv(c.name);
    }
}

// A file whose data cannot hold the picture its header claims is not taken for one: its claim is 0 x 0, and it is
// not decoded at all (the decoders would fill in the whole picture). One byte more, and it is.
TEST_F(ClaimedSize, IsEmptyAndNothingLoadsWhereTheDataCannotHoldTheClaim) {
    struct Claim {
        std::string name;
        Bytes bare;
        std::size_t holding;
        cv::Size size;
    };
    const Claim cases[] = {
        {"JPEG claiming 8000 x 8000", jpegClaiming({8000, 8000}, 0, true), jpegHolding({8000, 8000}), {8000, 8000}},
        {"JPEG claiming 30000 x 30000",
         jpegClaiming({30000, 30000}, 0, true),
         jpegHolding({30000, 30000}),
         {30000, 30000}},
        {"JPEG claiming 30000 x 30000 behind 60 kB of metadata",
         jpegClaiming({30000, 30000}, 60000, true),
         jpegHolding({30000, 30000}),
         {30000, 30000}},
        {"JPEG claiming 4001 x 3001", jpegClaiming({4001, 3001}, 0, true), jpegHolding({4001, 3001}), {4001, 3001}},
        {"PNG claiming 8000 x 8000", pngClaiming(8000, 8000, false, true), pngHolding(8000, 8000), {8000, 8000}},
        {"PNG claiming 30000 x 30000",
         pngClaiming(30000, 30000, false, true),
         pngHolding(30000, 30000),
         {30000, 30000}},
    };
    for (const Claim& c : cases) {
        ASSERT_LT(c.bare.size(), c.holding - 1) << c.name;
        const std::string path = write(paddedTo(c.bare, c.holding - 1));
        EXPECT_EQ(claimedSize(path.c_str()), cv::Size()) << c.name;
        const Loaded loaded = loadImage(path.c_str());
        EXPECT_TRUE(loaded.image.empty()) << c.name << ": " << loaded.image.size();
        EXPECT_FALSE(loaded.outOfMemory) << c.name;
        EXPECT_EQ(claimedSize(write(paddedTo(c.bare, c.holding)).c_str()), c.size) << c.name;
    }
    // Through a pipe too.
    const std::string pipe = folder_ + "/pipe.jpg";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const Bytes bare = jpegClaiming({30000, 30000}, 0, true);
    std::thread writer([&] {
        const int fd = open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        EXPECT_EQ(::write(fd, bare.data(), bare.size()), ssize_t(bare.size()));
        close(fd);
    });
    EXPECT_TRUE(loadImage(pipe.c_str()).image.empty());
    writer.join();
}

// Large pictures that compress as well as pictures can still load: flat colour, as an optimised progressive JPEG
// (the smallest kind for its size; 100 megapixels of grey are 390 kB) and as a PNG.
TEST_F(ClaimedSize, HoldsForFlatPictures) {
    const auto encodedFlat = [](const std::string& extension, cv::Size size, int type, std::vector<int> options) {
        Bytes bytes;
        EXPECT_TRUE(cv::imencode(extension, cv::Mat(size, type, cv::Scalar(90, 160, 200)), bytes, options));
        return bytes;
    };
    const std::vector<int> smallest = {cv::IMWRITE_JPEG_PROGRESSIVE, 1, cv::IMWRITE_JPEG_OPTIMIZE, 1};
    struct Flat {
        std::string name;
        Bytes bytes;
        cv::Size size;
        bool load;  // decoded too, not only its claim read
    };
    const Flat cases[] = {
        {"100 Mpx grey JPEG", encodedFlat(".jpg", {10000, 10000}, CV_8UC1, smallest), {10000, 10000}, false},
        {"12 Mpx JPEG", encodedFlat(".jpg", {4000, 3000}, CV_8UC3, smallest), {4000, 3000}, true},
        {"16 Mpx PNG",
         encodedFlat(".png", {4000, 4000}, CV_8UC3, {cv::IMWRITE_PNG_COMPRESSION, 9}),
         {4000, 4000},
         true},
    };
    for (const Flat& c : cases) {
        const std::string path = write(c.bytes);
        EXPECT_EQ(claimedSize(path.c_str()), c.size) << c.name << " of " << c.bytes.size() << " bytes";
        if (c.load) {
            EXPECT_EQ(loadImage(path.c_str()).image.size(), c.size) << c.name;
        }
    }
}

// Standard error stays the process's own while a picture loads: other threads (the window system's, starting
// meanwhile) may have something to say.
TEST_F(ClaimedSize, LeavesStandardErrorOpenWhileLoading) {
    const std::string pipe = folder_ + "/pipe.jpg";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const Bytes jpeg = encoded(".jpg", {64, 48});
    testing::internal::CaptureStderr();
    std::thread writer([&] {
        // Opening for writing without blocking fails until the loading has the pipe open for reading.
        int fd = -1;
        for (int tries = 0; tries < 2000 && (fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (fd < 0) return;
        std::fputs("said while loading\n", stderr);
        std::fflush(stderr);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        EXPECT_EQ(::write(fd, jpeg.data(), jpeg.size()), ssize_t(jpeg.size()));
        close(fd);
    });
    const cv::Mat loaded = loadImage(pipe.c_str()).image;
    writer.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "said while loading\n");
    EXPECT_EQ(loaded.size(), cv::Size(64, 48));
}

// What the loader reads whole before decoding: a regular file up to the most a stream may hold, nothing else.
TEST_F(ClaimedSize, BytesReadWholeAreThoseOfARegularFileWithinTheStreamLimit) {
    EXPECT_EQ(bytesReadWhole(write(Bytes(12345, 7)).c_str()), 12345);
    EXPECT_EQ(bytesReadWhole(write(Bytes{}).c_str()), 0);
    for (const std::uint64_t size : {std::uint64_t{streamedBytesMaximum}, std::uint64_t{streamedBytesMaximum} + 1}) {
        // A sparse file: its size without its blocks.
        ASSERT_EQ(truncate(write(Bytes{}).c_str(), off_t(size)), 0);
        EXPECT_EQ(bytesReadWhole((folder_ + "/mexico.jpg").c_str()),
                  size > streamedBytesMaximum ? 0 : std::int64_t(size));
    }
    EXPECT_EQ(bytesReadWhole(folder_.c_str()), 0);
    EXPECT_EQ(bytesReadWhole((folder_ + "/missing.jpg").c_str()), 0);
    const std::string fifo = folder_ + "/fifo.jpg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(bytesReadWhole(fifo.c_str()), 0);
}

TEST_F(ClaimedSize, IsEmptyForWhatIsNotARegularFile) {
    EXPECT_EQ(claimedSize((folder_ + "/missing.jpg").c_str()), cv::Size());
    EXPECT_EQ(claimedSize(folder_.c_str()), cv::Size());
    const std::string fifo = folder_ + "/fifo.jpg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(claimedSize(fifo.c_str()), cv::Size());  // and returns at once: nothing opens it for writing
}

// A JPEG with Exif data saying it is to be turned a quarter clockwise (orientation 6).
Bytes jpegTurnedByExif() {
    const Bytes tiff = {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                        0x12, 0x01, 3,   0,   1, 0, 0,   0,   6,  0, 0, 0, 0, 0, 0, 0};
    Bytes bytes = encoded(".jpg", {40, 24});
    Bytes app = {0xFF, 0xE1, 0, static_cast<unsigned char>(tiff.size() + 2)};
    app.insert(app.end(), tiff.begin(), tiff.end());
    bytes.insert(bytes.begin() + 2, app.begin(), app.end());
    return bytes;
}

// A PNG with an eXIf chunk after its picture data, saying it is to be turned a quarter clockwise (orientation 6).
Bytes pngTurnedByExifAtItsEnd() {
    const Bytes tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
    Bytes chunk(4);
    putBigEndian32(chunk, 0, std::uint32_t(tiff.size()));
    chunk.insert(chunk.end(), {'e', 'X', 'I', 'f'});
    chunk.insert(chunk.end(), tiff.begin(), tiff.end());
    chunk.resize(chunk.size() + 4);
    putBigEndian32(chunk, chunk.size() - 4, pngChecksum(chunk, 4, chunk.size() - 4));
    Bytes bytes = encoded(".png", {40, 24});
    constexpr std::size_t endChunkBytes = 12;  // IEND: length, type, checksum
    bytes.insert(bytes.end() - endChunkBytes, chunk.begin(), chunk.end());
    return bytes;
}

// Whether two images are the same size and type with the same bytes.
bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

// The same folder of test files, for the pictures that are loaded.
class LoadImage : public ClaimedSize {};

// Every picture comes out as the library decodes it, whether it is decoded here or by the library's own decoders
// (loaded for it), from a regular file and through a pipe; what neither decodes comes out empty.
TEST_F(LoadImage, GivesTheLibrarysPictureWhicheverDecoderTakesIt) {
    const Case cases[] = {
        {"JPEG, decoded here", encoded(".jpg", {45, 30}), {}},
        {"JPEG turned by its Exif orientation, decoded here", jpegTurnedByExif(), {}},
        {"PNG, decoded here", encoded(".png", {45, 30}), {}},
        {"PNG turned by Exif data after its picture data, by the library", pngTurnedByExifAtItsEnd(), {}},
        {"16-bit PNG, by the library", encoded(".png", {22, 32}, CV_16UC3), {}},
        {"BMP, by the library", encoded(".bmp", {20, 10}), {}},
        {"TIFF, by the library", encoded(".tiff", {20, 10}), {}},
        {"noise, which neither decodes", noise(3000), {}},
    };
    for (const Case& c : cases) {
        const std::string path = write(c.bytes);
        const cv::Mat expected = cv::imread(path, cv::IMREAD_COLOR);
        EXPECT_TRUE(sameBytes(loadImage(path.c_str()).image, expected)) << c.name << " from a file";
        EXPECT_EQ(expected.empty(), c.name.find("neither") != std::string::npos) << c.name;

        const std::string pipe = folder_ + "/pipe.jpg";
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        std::thread writer([&] {
            const int fd = open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            for (std::size_t at = 0; at < c.bytes.size();) {
                const ssize_t n = ::write(fd, c.bytes.data() + at, c.bytes.size() - at);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            close(fd);
        });
        const cv::Mat streamed = loadImage(pipe.c_str()).image;
        writer.join();
        std::filesystem::remove(pipe);
        EXPECT_TRUE(sameBytes(streamed, expected)) << c.name << " through a pipe";
    }
}

}  // namespace
