// JPEG and PNG files written with libjpeg and libpng, for the tests of the decoding done here and the decode fuzzer's
// seed corpus: every kind of file that the viewer reads, of pictures made on the spot.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <png.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace files {

using Bytes = std::vector<unsigned char>;

// A picture with smooth areas and edges, so that both the encoders' losses and their upsampling show.
inline cv::Mat picture(cv::Size size, int seed) {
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
    bool optimized = false;   // Huffman tables made for the picture, not the standard ones
    std::vector<Bytes> app1;  // the contents of APP1 segments, written in this order
};

inline Bytes jpegOf(const cv::Mat& bgr, const JpegOptions& options) {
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
    info.optimize_coding = options.optimized ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    for (const Bytes& segment : options.app1)
        jpeg_write_marker(&info, JPEG_APP0 + 1, segment.data(), static_cast<unsigned>(segment.size()));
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

inline Bytes jpegOf(cv::Size size, const JpegOptions& options) { return jpegOf(picture(size, size.area()), options); }

// One entry of an Exif directory: its tag, type and count, and its value, in the entry's last four bytes (a short in
// the first two of them); where the entry has data, the value is instead where that data goes after the directory.
struct ExifEntry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value;
    Bytes data = {};
};

// Exif data (an APP1 segment's contents) whose first directory holds the entries, in either byte order, with the
// entries' data after it.
inline Bytes exifOf(const std::vector<ExifEntry>& entries, bool littleEndian = true) {
    Bytes bytes = {'E', 'x', 'i', 'f', 0, 0};
    const auto put = [&](std::uint32_t v, int n) {
        for (int k = 0; k < n; ++k)
            bytes.push_back(static_cast<unsigned char>(v >> (8 * (littleEndian ? k : n - 1 - k))));
    };
    constexpr std::uint32_t headerBytes = 8, countBytes = 2, entryBytes = 12, nextBytes = 4;
    bytes.push_back(littleEndian ? 'I' : 'M');
    bytes.push_back(littleEndian ? 'I' : 'M');
    put(42, 2);
    put(headerBytes, 4);  // the first directory right after this header
    put(static_cast<std::uint32_t>(entries.size()), 2);
    // Offsets count from the byte order mark.
    std::uint32_t dataAt =
        headerBytes + countBytes + entryBytes * static_cast<std::uint32_t>(entries.size()) + nextBytes;
    for (const ExifEntry& entry : entries) {
        put(entry.tag, 2);
        put(entry.type, 2);
        put(entry.count, 4);
        if (!entry.data.empty()) {
            put(dataAt, 4);
            dataAt += static_cast<std::uint32_t>(entry.data.size());
        } else if (entry.type == 3) {
            put(entry.value, 2);
            put(0, 2);
        } else {
            put(entry.value, 4);
        }
    }
    put(0, 4);  // no next directory
    for (const ExifEntry& entry : entries) bytes.insert(bytes.end(), entry.data.begin(), entry.data.end());
    return bytes;
}

// Exif data whose first directory holds one entry, its value in the entry.
inline Bytes exif(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value,
                  bool littleEndian = true) {
    return exifOf({{tag, type, count, value}}, littleEndian);
}

// The Exif tag of the picture's orientation, and Exif's types of text, 16-bit and 32-bit values and fractions.
constexpr std::uint16_t orientation = 0x0112;
constexpr std::uint16_t asciiType = 2;
constexpr std::uint16_t shortType = 3;
constexpr std::uint16_t longType = 4;
constexpr std::uint16_t rationalType = 5;

// Text as an Exif entry's data holds it, with its final 0.
inline Bytes exifText(const char* text) {
    Bytes bytes(text, text + std::char_traits<char>::length(text));
    bytes.push_back(0);
    return bytes;
}

// The Exif data of a camera's photo, as cameras lay out its first directory (tags in ascending order): its make and
// model, the orientation, the resolution and the time it was taken.
inline Bytes cameraExif(std::uint32_t turn) {
    const Bytes make = exifText("Camera Maker"), model = exifText("Model 7"), time = exifText("2024:05:17 09:41:00");
    const Bytes dpi = {72, 0, 0, 0, 1, 0, 0, 0};  // 72 / 1, least significant byte first
    return exifOf({{0x010F, asciiType, static_cast<std::uint32_t>(make.size()), 0, make},
                   {0x0110, asciiType, static_cast<std::uint32_t>(model.size()), 0, model},
                   {orientation, shortType, 1, turn},
                   {0x011A, rationalType, 1, 0, dpi},
                   {0x011B, rationalType, 1, 0, dpi},
                   {0x0128, shortType, 1, 2},
                   {0x0132, asciiType, static_cast<std::uint32_t>(time.size()), 0, time}});
}

// How a test PNG is written with libpng.
struct PngOptions {
    int colour = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    bool interlaced = false;
    bool transparency = false;  // a tRNS chunk
    bool gamma = false;         // a gAMA chunk
};

// Where a test PNG's eXIf chunk goes: before its picture data (IDAT) or after it.
enum class ExifPlace { beforeData, afterData };

inline void appendPngBytes(png_structp png, png_bytep data, png_size_t length) {
    Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// A PNG of the BGR picture, with an eXIf chunk of exifData where the place says when that is not empty.
inline Bytes pngOf(const cv::Mat& bgr, const PngOptions& options, const Bytes& exifData = {},
                   ExifPlace place = ExifPlace::afterData) {
    const cv::Size size = bgr.size();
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
    const auto setExif = [&] {
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(exifData.size()), const_cast<png_bytep>(exifData.data()));
    };
    const bool exifBefore = !exifData.empty() && place == ExifPlace::beforeData;
    if (exifBefore) setExif();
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
    if (!exifData.empty() && place == ExifPlace::afterData) setExif();
    // libpng would write an eXIf chunk of the header's chunks again at the end: the end then goes without them.
    png_write_end(png, exifBefore ? nullptr : info);
    png_destroy_write_struct(&png, &info);
    return out;
}

inline Bytes pngOf(cv::Size size, const PngOptions& options, const Bytes& exifData = {},
                   ExifPlace place = ExifPlace::afterData) {
    return pngOf(picture(size, size.area() + 1), options, exifData, place);
}

// The first n bytes: a file cut short.
inline Bytes cut(Bytes bytes, std::size_t n) {
    bytes.resize(n);
    return bytes;
}

}  // namespace files
