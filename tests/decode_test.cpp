// JPEG and PNG decoded here against the image library's own readers: the same pixels wherever the reading here
// takes a file on, and every other file left to the library.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "decode.hpp"
#include "image_files.hpp"

namespace {

using namespace files;

// Whether two images are the same size and type with the same bytes.
bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

struct Case {
    std::string name;
    Bytes bytes;
    bool handledHere;
};

// Each file is read here exactly as the library reads it, or left to the library.
TEST(DecodeHere, ReadsAsTheLibraryDoesOrLeavesTheFileToIt) {
    const cv::Size size{67, 45};
    JpegOptions s444;
    s444.horizontalSampling = s444.verticalSampling = 1;
    JpegOptions s422;
    s422.verticalSampling = 1;
    JpegOptions s440;
    s440.horizontalSampling = 1;
    JpegOptions progressive;
    progressive.progressive = true;
    JpegOptions restarts;
    restarts.restartRows = 1;
    JpegOptions rgb;
    rgb.space = JCS_RGB;
    rgb.horizontalSampling = rgb.verticalSampling = 1;
    JpegOptions grey;
    grey.space = JCS_GRAYSCALE;
    grey.horizontalSampling = grey.verticalSampling = 1;
    JpegOptions cmyk;
    cmyk.space = JCS_CMYK;
    cmyk.horizontalSampling = cmyk.verticalSampling = 1;
    JpegOptions arithmetic;
    arithmetic.arithmetic = true;
    JpegOptions lowQuality;
    lowQuality.quality = 20;
    const auto withApp1 = [](std::vector<Bytes> segments) {
        JpegOptions options;
        options.app1 = std::move(segments);
        return options;
    };
    const auto withExif = [&](const Bytes& data) { return withApp1({data}); };
    JpegOptions xmp;
    const Bytes xmpData = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.',
                           'a', 'd', 'o', 'b', 'e', '.', 'c', 'o', 'm', 0};
    xmp.app1 = {xmpData};
    const Bytes turnedBy6 = exif(orientation, shortType, 1, 6);
    // The same data in a segment that does not start "Exif\0\0".
    Bytes otherName = turnedBy6;
    otherName[1] = '?';
    // An offset past the end of every test's Exif data.
    constexpr std::uint32_t farOffset = 0x7FFF;
    const Bytes baseline = jpegOf(size, {});
    // Exif's data as a PNG holds it, without its "Exif\0\0": big-endian, orientation 5.
    const Bytes pngExif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 5, 0, 0, 0, 0, 0, 0};

    const Case cases[] = {
        {"JPEG 4:2:0", baseline, true},
        {"JPEG 4:4:4", jpegOf(size, s444), true},
        {"JPEG 4:2:2", jpegOf(size, s422), true},
        {"JPEG 4:4:0", jpegOf(size, s440), true},
        {"JPEG 1 x 1", jpegOf(cv::Size(1, 1), {}), true},
        {"JPEG 1 x 40", jpegOf(cv::Size(1, 40), {}), true},
        {"JPEG 40 x 1", jpegOf(cv::Size(40, 1), {}), true},
        {"JPEG 451 x 300", jpegOf(cv::Size(451, 300), {}), true},
        {"progressive JPEG", jpegOf(size, progressive), true},
        {"JPEG with restart markers", jpegOf(size, restarts), true},
        {"JPEG of RGB samples", jpegOf(size, rgb), true},
        {"grey JPEG", jpegOf(size, grey), true},
        {"arithmetic-coded JPEG", jpegOf(size, arithmetic), true},
        {"JPEG at quality 20", jpegOf(size, lowQuality), true},
        {"JPEG of the library's encoder", [] {
             Bytes bytes;
             cv::imencode(".jpg", picture({120, 80}, 3), bytes);
             return bytes;
         }(), true},
        {"JPEG with XMP data", jpegOf(size, xmp), true},
        {"JPEG with Exif data without an orientation", jpegOf(size, withExif(exif(0x010F, 2, 1, 0))), true},
        {"JPEG upright by Exif", jpegOf(size, withExif(exif(orientation, shortType, 1, 1))), true},
        {"JPEG upright by big-endian Exif", jpegOf(size, withExif(exif(orientation, shortType, 1, 1, false))), true},
        // Mirrored and turned as the library turns them.
        {"JPEG mirrored by Exif (2)", jpegOf(size, withExif(exif(orientation, shortType, 1, 2))), true},
        {"JPEG turned by Exif (3)", jpegOf(size, withExif(exif(orientation, shortType, 1, 3))), true},
        {"JPEG mirrored by Exif (4)", jpegOf(size, withExif(exif(orientation, shortType, 1, 4))), true},
        {"JPEG mirrored and turned by Exif (5)", jpegOf(size, withExif(exif(orientation, shortType, 1, 5))), true},
        {"JPEG turned by Exif (6)", jpegOf(size, withExif(exif(orientation, shortType, 1, 6))), true},
        {"JPEG mirrored and turned by Exif (7)", jpegOf(size, withExif(exif(orientation, shortType, 1, 7))), true},
        {"JPEG turned by Exif (8)", jpegOf(size, withExif(exif(orientation, shortType, 1, 8))), true},
        {"JPEG turned by big-endian Exif (6)", jpegOf(size, withExif(exif(orientation, shortType, 1, 6, false))),
         true},
        // The library reads the first APP1 segment's data from its seventh byte on as Exif data, whatever it is.
        {"JPEG turned by Exif data of a segment of another name (6)", jpegOf(size, withExif(otherName)), true},
        {"JPEG with Exif data (6) after XMP data", jpegOf(size, withApp1({xmpData, turnedBy6})), true},
        {"JPEG turned by Exif data (6) before XMP data", jpegOf(size, withApp1({turnedBy6, xmpData})), true},
        {"JPEG of a camera turned by Exif (6)", jpegOf(size, withExif(cameraExif(6))), true},
        // The library stops reading the directory at an entry whose data lies outside the Exif data, before the
        // orientation that comes after it.
        {"JPEG with Exif text outside its data before the orientation",
         jpegOf(size, withExif(exifOf({{0x010F, asciiType, 100, farOffset}, {orientation, shortType, 1, 6}}))), false},
        {"JPEG with an Exif fraction outside its data before the orientation",
         jpegOf(size, withExif(exifOf({{0x011A, rationalType, 1, farOffset}, {orientation, shortType, 1, 6}}))), false},
        {"JPEG turned by Exif (6) before text outside its data",
         jpegOf(size, withExif(exifOf({{orientation, shortType, 1, 6}, {0x010F, asciiType, 100, farOffset}}))), true},
        // Orientations that the library may read otherwise.
        {"JPEG with an orientation of another type", jpegOf(size, withExif(exif(orientation, longType, 1, 6))), false},
        {"JPEG with an orientation out of range", jpegOf(size, withExif(exif(orientation, shortType, 1, 9))), false},
        {"JPEG with cut Exif data", jpegOf(size, withExif(cut(exif(orientation, shortType, 1, 6), 20))), false},
        {"CMYK JPEG", jpegOf(size, cmyk), false},
        {"truncated JPEG", cut(baseline, baseline.size() / 2), false},
        {"PNG", pngOf(size, {}), true},
        {"PNG 1 x 1", pngOf(cv::Size(1, 1), {}), true},
        {"PNG with alpha", pngOf(size, {PNG_COLOR_TYPE_RGB_ALPHA}), true},
        {"grey PNG", pngOf(size, {PNG_COLOR_TYPE_GRAY}), true},
        {"grey PNG with alpha", pngOf(size, {PNG_COLOR_TYPE_GRAY_ALPHA}), true},
        {"palette PNG", pngOf(size, {PNG_COLOR_TYPE_PALETTE}), true},
        {"interlaced PNG", pngOf(size, {PNG_COLOR_TYPE_RGB, 8, true}), true},
        {"interlaced PNG with alpha", pngOf(size, {PNG_COLOR_TYPE_RGB_ALPHA, 8, true}), true},
        {"PNG with a gamma chunk", pngOf(size, {PNG_COLOR_TYPE_RGB, 8, false, false, true}), true},
        {"PNG of the library's encoder", [] {
             Bytes bytes;
             cv::imencode(".png", picture({120, 80}, 4), bytes);
             return bytes;
         }(), true},
        {"PNG with Exif data after its picture data", pngOf(size, {}, pngExif), false},
        {"PNG with Exif data before its picture data", pngOf(size, {}, pngExif, ExifPlace::beforeData), false},
        {"16-bit PNG", pngOf(size, {PNG_COLOR_TYPE_RGB, 16}), false},
        {"16-bit grey PNG", pngOf(size, {PNG_COLOR_TYPE_GRAY, 16}), false},
        {"4-bit grey PNG", pngOf(size, {PNG_COLOR_TYPE_GRAY, 4}), false},
        {"palette PNG with transparency", pngOf(size, {PNG_COLOR_TYPE_PALETTE, 8, false, true}), false},
        {"PNG with a transparent colour", pngOf(size, {PNG_COLOR_TYPE_RGB, 8, false, true}), false},
        {"truncated PNG", [] {
             const Bytes png = pngOf({67, 45}, {});
             return cut(png, png.size() - 30);
         }(), false},
        {"BMP", [] {
             Bytes bytes;
             cv::imencode(".bmp", picture({20, 10}, 5), bytes);
             return bytes;
         }(), false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) {
        const Decoded here = decodeHere(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(here.handled, c.handledHere) << c.name;
        if (!here.handled) {
            EXPECT_TRUE(here.image.empty()) << c.name;
            continue;
        }
        const cv::Mat library = cv::imdecode(c.bytes, cv::IMREAD_COLOR);
        ASSERT_FALSE(library.empty()) << c.name;
        EXPECT_TRUE(sameBytes(here.image, library))
            << c.name << ": " << here.image.size() << " against " << library.size();
    }
}

// Pictures beyond the library's limits are left to it (it refuses them at once), and so is a header that claims
// more than the data holds.
TEST(DecodeHere, LeavesPicturesBeyondTheLibrarysLimitsToIt) {
    const Bytes jpeg = jpegOf(cv::Size(120, 100), {});
    const Bytes png = pngOf(cv::Size(120, 100), {});
    ASSERT_EQ(setenv("OPENCV_IO_MAX_IMAGE_PIXELS", "11999", 1), 0);
    EXPECT_FALSE(decodeHere(jpeg.data(), jpeg.size()).handled);
    EXPECT_FALSE(decodeHere(png.data(), png.size()).handled);
    ASSERT_EQ(setenv("OPENCV_IO_MAX_IMAGE_PIXELS", "12000", 1), 0);
    EXPECT_TRUE(decodeHere(jpeg.data(), jpeg.size()).handled);
    EXPECT_TRUE(decodeHere(png.data(), png.size()).handled);
    unsetenv("OPENCV_IO_MAX_IMAGE_PIXELS");
}

}  // namespace
