// Loading in a process that has not linked the image library's decoders, as the program's own: they come in the
// module beside the executable, loaded when a picture first needs them, and a module that cannot be loaded is
// reported with the loader's reason.
#include <gtest/gtest.h>
#include <errno.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include <opencv2/core.hpp>

#include "image_files.hpp"
#include "load.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

// Whether the process has the image library's decoders loaded.
bool decodersLoaded() {
    bool found = false;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            if (info->dlpi_name != nullptr &&
                std::string(info->dlpi_name).find("libopencv_imgcodecs") != std::string::npos)
                *static_cast<bool*>(data) = true;
            return 0;
        },
        &found);
    return found;
}

// A picture of distinct pixels.
cv::Mat pixels(cv::Size size) {
    cv::Mat image(size, CV_8UC3);
    image.forEach<cv::Vec3b>([](cv::Vec3b& p, const int* at) {
        p = cv::Vec3b(std::uint8_t(at[1] * 40 + 3), std::uint8_t(at[0] * 70 + 5), std::uint8_t(at[0] * at[1] + 9));
    });
    return image;
}

void putLittleEndian(Bytes& bytes, std::size_t at, std::uint32_t value, int width) {
    for (int k = 0; k < width; ++k) bytes[at + k] = std::uint8_t(value >> (8 * k));
}

// The picture as an uncompressed 24-bit BMP, written by hand: rows bottom-up, each padded to 4 bytes.
Bytes bmpOf(const cv::Mat& image) {
    const std::size_t rowBytes = (std::size_t(image.cols) * 3 + 3) / 4 * 4;
    constexpr std::size_t headerBytes = 54;
    Bytes bytes(headerBytes + rowBytes * std::size_t(image.rows), 0);
    bytes[0] = 'B', bytes[1] = 'M';
    putLittleEndian(bytes, 2, std::uint32_t(bytes.size()), 4);
    putLittleEndian(bytes, 10, headerBytes, 4);
    putLittleEndian(bytes, 14, 40, 4);  // the size of the information header
    putLittleEndian(bytes, 18, std::uint32_t(image.cols), 4);
    putLittleEndian(bytes, 22, std::uint32_t(image.rows), 4);
    putLittleEndian(bytes, 26, 1, 2);   // planes
    putLittleEndian(bytes, 28, 24, 2);  // bits a pixel
    for (int y = 0; y < image.rows; ++y) {
        const std::size_t row = headerBytes + rowBytes * std::size_t(image.rows - 1 - y);
        for (int x = 0; x < image.cols; ++x)
            for (int c = 0; c < 3; ++c) bytes[row + std::size_t(x) * 3 + c] = image.at<cv::Vec3b>(y, x)[c];
    }
    return bytes;
}

// The picture as a JPEG, written with libjpeg.
Bytes jpegOf(const cv::Mat& image) { return files::jpegOf(image, files::JpegOptions{}); }

std::string written(const std::string& name, const Bytes& bytes) {
    const std::string path = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    return path;
}

// A JPEG is decoded here without the library's decoders; a BMP brings them in, and comes out as it was written.
TEST(LibraryDecoders, AreLoadedOnlyWhenAPictureNeedsThem) {
    ASSERT_FALSE(decodersLoaded()) << "the test links the decoders itself";
    const std::string jpeg = written("lazy.jpg", jpegOf(pixels({24, 16})));
    EXPECT_EQ(loadImage(jpeg.c_str()).image.size(), cv::Size(24, 16));
    EXPECT_FALSE(decodersLoaded());

    const cv::Mat picture = pixels({5, 3});
    const std::string bmp = written("lazy.bmp", bmpOf(picture));
    testing::internal::CaptureStderr();
    const Loaded loaded = loadImage(bmp.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(decodersLoaded());
    ASSERT_EQ(loaded.image.size(), picture.size());
    ASSERT_EQ(loaded.image.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(loaded.image, picture, cv::NORM_INF), 0);
    std::filesystem::remove(jpeg);
    std::filesystem::remove(bmp);
}

// A module that cannot be opened, or that lacks the entry point, is reported in one line with the loader's reason.
TEST(LibraryDecoders, ThatCannotBeLoadedAreReportedWithTheLoadersReason) {
    struct Case {
        std::string module;
        std::string reason;
    };
    const Case cases[] = {
        {"/nonexistent/threshold-viewer-decoders.so", "cannot open shared object file"},
        {"libc.so.6", "undefined symbol: thresholdViewerLibraryDecode"},
    };
    const std::string start =
        std::string(program_invocation_short_name) + ": cannot load the image library's decoders: ";
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(loadLibraryDecoders(c.module.c_str()), nullptr) << c.module;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.compare(0, start.size(), start), 0) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    }
}

}  // namespace
