// The picture size read from a file's header, without decoding it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "load.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes encoded(const std::string& extension, cv::Size size) {
    cv::Mat image(size, CV_8UC3);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
    Bytes bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes));
    return bytes;
}

// A JPEG whose start-of-frame segment claims another size; the library fills in the pixels it lacks.
Bytes jpegClaiming(cv::Size claim, std::size_t applicationBytes = 0) {
    Bytes bytes = encoded(".jpg", {16, 8});
    if (applicationBytes > 0) {
        // An APP1 segment before the frame, as a camera's metadata would be.
        Bytes app = {0xFF, 0xE1, static_cast<unsigned char>((applicationBytes + 2) >> 8),
                     static_cast<unsigned char>(applicationBytes + 2)};
        app.resize(app.size() + applicationBytes, 0x20);
        bytes.insert(bytes.begin() + 2, app.begin(), app.end());
    }
    for (std::size_t at = 2; at + 9 < bytes.size(); ++at) {
        if (bytes[at] == 0xFF && bytes[at + 1] == 0xC0) {
            bytes[at + 5] = static_cast<unsigned char>(claim.height >> 8);
            bytes[at + 6] = static_cast<unsigned char>(claim.height);
            bytes[at + 7] = static_cast<unsigned char>(claim.width >> 8);
            bytes[at + 8] = static_cast<unsigned char>(claim.width);
            break;
        }
    }
    return bytes;
}

// A PNG with its header's size replaced.
Bytes pngClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes bytes = encoded(".png", {16, 8});
    for (int k = 0; k < 4; ++k) {
        bytes[16 + k] = static_cast<unsigned char>(width >> (24 - 8 * k));
        bytes[20 + k] = static_cast<unsigned char>(height >> (24 - 8 * k));
    }
    return bytes;
}

class ClaimedSize : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/load-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string write(const Bytes& bytes) {
        const std::string path = folder_ + "/mexico.jpg";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        return path;
    }

    std::string folder_;
};

TEST_F(ClaimedSize, IsWhatTheHeaderSaysForJpegAndPng) {
    struct Case {
        std::string name;
        Bytes bytes;
        cv::Size size;
    };
    const Case cases[] = {
        {"JPEG", encoded(".jpg", {451, 300}), {451, 300}},
        {"PNG", encoded(".png", {37, 5}), {37, 5}},
        {"JPEG claiming 30000 x 30000", jpegClaiming({30000, 30000}), {30000, 30000}},
        {"JPEG claiming 25000 x 20000 behind 60 kB of metadata", jpegClaiming({25000, 20000}, 60000), {25000, 20000}},
        {"PNG claiming 30000 x 30000", pngClaiming(30000, 30000), {30000, 30000}},
        // Beyond the library's limits: it refuses these itself, quickly.
        {"PNG claiming 100000 x 100000", pngClaiming(100000, 100000), {0, 0}},
        {"PNG claiming 2^31 x 1", pngClaiming(0x80000000u, 1), {0, 0}},
        {"BMP", encoded(".bmp", {20, 10}), {0, 0}},
        {"text", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'h', 'o', 't', 'o'}, {0, 0}},
        {"empty", Bytes{}, {0, 0}},
        {"JPEG cut before its frame", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}, {0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(claimedSize(write(c.bytes).c_str()), c.size) << c.name;
}

TEST_F(ClaimedSize, IsEmptyForWhatIsNotARegularFile) {
    EXPECT_EQ(claimedSize((folder_ + "/missing.jpg").c_str()), cv::Size());
    EXPECT_EQ(claimedSize(folder_.c_str()), cv::Size());
    const std::string fifo = folder_ + "/fifo.jpg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(claimedSize(fifo.c_str()), cv::Size());  // and returns at once: nothing opens it for writing
}

}  // namespace
