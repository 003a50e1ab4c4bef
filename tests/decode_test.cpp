// JPEG and PNG decoded here against the image library's own readers: the same pixels wherever the reading here
// takes a file on, and every other file left to the library.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <png.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "decode.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

// A picture with smooth areas and edges, so that both the encoders' losses and their upsampling show.
cv::Mat picture(cv::Size size, int seed) {
    cv::Mat image(size, CV_8UC3);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::GaussianBlur(image, image, {5, 5}, 1.5);
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    for (int k = 0; k < 6; ++k) {
        const cv::Point a(rng.uniform(0, size.width), rng.uniform(0, size.height));
        const cv::Point b(rng.uniform(0, size.width), rng.uniform(0, size.height));
        cv::line(image, a, b, cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)), 2);
    }
    return image;
}

// How a test JPEG is written with libjpeg.
struct JpegOptions {
    J_COLOR_SPACE space = JCS_YCbCr;  // JCS_YCbCr, JCS_RGB, JCS_GRAYSCALE or JCS_CMYK
    int horizontalSampling = 2;       // of the first component; the others 1
    int verticalSampling = 2;
    bool progressive = false;
    int restartRows = 0;
    bool arithmetic = false;
    int quality = 90;
    Bytes app1;  // an APP1 segment's contents, written when not empty
};

Bytes jpegOf(const cv::Mat& bgr, const JpegOptions& options) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&info, &out, &outSize);
    cv::Mat input = bgr;
    info.image_width = static_cast<JDIMENSION>(bgr.cols);
    info.image_height = static_cast<JDIMENSION>(bgr.rows);
    if (options.space == JCS_GRAYSCALE) {
        cv::cvtColor(bgr, input, cv::COLOR_BGR2GRAY);
        info.input_components = 1;
        info.in_color_space = JCS_GRAYSCALE;
    } else if (options.space == JCS_CMYK) {
        // Any four channels will do: only how each reader takes them matters.
        cv::cvtColor(bgr, input, cv::COLOR_BGR2BGRA);
        info.input_components = 4;
        info.in_color_space = JCS_CMYK;
    } else {
        info.input_components = 3;
        info.in_color_space = JCS_EXT_BGR;
    }
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, options.space);
    jpeg_set_quality(&info, options.quality, TRUE);
    info.comp_info[0].h_samp_factor = options.horizontalSampling;
    info.comp_info[0].v_samp_factor = options.verticalSampling;
    for (int c = 1; c < info.num_components; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    if (options.progressive) jpeg_simple_progression(&info);
    info.restart_in_rows = options.restartRows;
    info.arith_code = options.arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    if (!options.app1.empty())
        jpeg_write_marker(&info, JPEG_APP0 + 1, options.app1.data(), static_cast<unsigned>(options.app1.size()));
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = input.ptr(static_cast<int>(info.next_scanline));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes bytes(out, out + outSize);
    std::free(out);
    return bytes;
}

Bytes jpegOf(cv::Size size, const JpegOptions& options) { return jpegOf(picture(size, size.area()), options); }

// Exif data (an APP1 segment's contents) whose first directory holds one entry: a tag, its type, count and value
// (the value in the entry's first bytes), in either byte order.
Bytes exif(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value, bool littleEndian = true) {
    Bytes bytes = {'E', 'x', 'i', 'f', 0, 0};
    const auto put = [&](std::uint32_t v, int n) {
        for (int k = 0; k < n; ++k)
            bytes.push_back(static_cast<unsigned char>(v >> (8 * (littleEndian ? k : n - 1 - k))));
    };
    bytes.push_back(littleEndian ? 'I' : 'M');
    bytes.push_back(littleEndian ? 'I' : 'M');
    put(42, 2);
    put(8, 4);  // the first directory right after this header
    put(1, 2);  // one entry
    put(tag, 2);
    put(type, 2);
    put(count, 4);
    if (type == 3) {
        put(value, 2);
        put(0, 2);
    } else {
        put(value, 4);
    }
    put(0, 4);  // no next directory
    return bytes;
}

constexpr std::uint16_t orientation = 0x0112;
constexpr std::uint16_t shortType = 3;
constexpr std::uint16_t longType = 4;

// How a test PNG is written with libpng.
struct PngOptions {
    int colour = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    bool interlaced = false;
    bool transparency = false;  // a tRNS chunk
    bool gamma = false;         // a gAMA chunk
};

void appendPngBytes(png_structp png, png_bytep data, png_size_t length) {
    Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// A PNG of the picture, with an eXIf chunk of exifAfterData after the picture data when that is not empty.
Bytes pngOf(cv::Size size, const PngOptions& options, const Bytes& exifAfterData = {}) {
    const cv::Mat bgr = picture(size, size.area() + 1);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes out;
    png_set_write_fn(png, &out, appendPngBytes, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(size.width), static_cast<png_uint_32>(size.height), options.depth,
                 options.colour, options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The rows in the file's own layout, from the picture: a palette of 256 greys for palette files.
    std::vector<png_color> palette(256);
    for (int k = 0; k < 256; ++k) palette[k] = {png_byte(k), png_byte(255 - k), png_byte(k / 2)};
    if (options.colour == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette.data(), 256);
    png_byte alphas[4] = {0, 128, 255, 7};
    png_color_16 key{};
    if (options.transparency) {
        if (options.colour == PNG_COLOR_TYPE_PALETTE)
            png_set_tRNS(png, info, alphas, 4, nullptr);
        else
            png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (options.gamma) png_set_gAMA(png, info, 0.45455);
    png_write_info(png, info);
    if (options.depth == 16) png_set_swap(png);  // rows below are little-endian 16-bit samples
    const int channels = png_get_channels(png, info);
    const int sampleBytes = options.depth == 16 ? 2 : 1;
    cv::Mat rows(size.height, size.width * channels * sampleBytes, CV_8UC1);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            const unsigned char samples[4] = {p[2], p[1], p[0], static_cast<unsigned char>(x * 7 + y)};
            for (int c = 0; c < channels; ++c) {
                const int value = options.colour == PNG_COLOR_TYPE_PALETTE                 ? p[0]
                                  : (options.colour & PNG_COLOR_MASK_COLOR) == 0 && c == 0 ? p[1]
                                  : (options.colour & PNG_COLOR_MASK_COLOR) == 0           ? samples[3]
                                                                                           : samples[c];
                unsigned char* at = rows.ptr(y) + (x * channels + c) * sampleBytes;
                at[0] = static_cast<unsigned char>(value);
                if (sampleBytes == 2) at[1] = static_cast<unsigned char>(value ^ 0x5A);
            }
        }
    }
    std::vector<png_bytep> pointers(static_cast<std::size_t>(size.height));
    for (int y = 0; y < size.height; ++y) pointers[static_cast<std::size_t>(y)] = rows.ptr(y);
    png_write_image(png, pointers.data());
    if (!exifAfterData.empty())
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(exifAfterData.size()),
                       const_cast<png_bytep>(exifAfterData.data()));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes cut(Bytes bytes, std::size_t n) {
    bytes.resize(n);
    return bytes;
}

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
    const auto withExif = [](const Bytes& data) {
        JpegOptions options;
        options.app1 = data;
        return options;
    };
    JpegOptions xmp;
    xmp.app1 = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e', '.', 'c', 'o', 'm', 0};
    const Bytes baseline = jpegOf(size, {});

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
        // Exif's data without its "Exif\0\0": big-endian, orientation 5.
        {"PNG with Exif data after its picture data",
         pngOf(size, {}, {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 5, 0, 0, 0, 0, 0, 0}),
         false},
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
