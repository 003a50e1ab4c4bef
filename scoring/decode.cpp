// JPEG and PNG headers read, and pictures decoded, with libjpeg and libpng as the image library reads them.
#include "decode.hpp"

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <png.h>

#include <opencv2/core.hpp>

namespace {

// The library's defaults for the OPENCV_IO_MAX_IMAGE_* settings.
constexpr std::uint64_t defaultSideLimit = std::uint64_t{1} << 20;
constexpr std::uint64_t defaultPixelLimit = std::uint64_t{1} << 30;
constexpr std::uint64_t kibibyte = 1024;
constexpr std::uint64_t mebibyte = kibibyte * kibibyte;

// The signatures by which the library picks its JPEG and PNG decoders.
const unsigned char jpegSignature[] = {0xFF, 0xD8, 0xFF};
constexpr std::size_t pngSignatureBytes = 8;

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

// The size, or 0 x 0 for one the library would refuse anyway.
cv::Size withinDecoderLimits(std::uint64_t width, std::uint64_t height) {
    const DecoderLimits limits = decoderLimits();
    if (width < 1 || width > limits.width || height < 1 || height > limits.height || width * height > limits.pixels)
        return {};
    // Both libraries refuse sides beyond 2^31 - 1 themselves; this keeps a raised limit from wrapping.
    constexpr std::uint64_t sideMaximum = std::numeric_limits<int>::max();
    if (width > sideMaximum || height > sideMaximum) return {};
    return {static_cast<int>(width), static_cast<int>(height)};
}

bool isJpeg(const unsigned char* bytes, std::size_t size) {
    return size >= std::size(jpegSignature) && std::equal(std::begin(jpegSignature), std::end(jpegSignature), bytes);
}

bool isPng(const unsigned char* bytes, std::size_t size) {
    return size >= pngSignatureBytes && png_sig_cmp(bytes, 0, pngSignatureBytes) == 0;
}

// libjpeg's error manager, with the place to return to on an error.
struct JpegErrors {
    jpeg_error_mgr manager;  // first, so that the library's pointer to it points at the whole
    std::jmp_buf escape;
};

// An error ends the reading: back to where the reading function set the escape, without a message.
[[noreturn]] void jpegError(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->escape, 1); }

// Warnings (a missing end of file, say) are counted, not printed.
void jpegMessage(j_common_ptr info, int level) {
    if (level < 0) ++info->err->num_warnings;
}
void jpegOutput(j_common_ptr) {}

void quietJpegErrors(jpeg_decompress_struct* info, JpegErrors* errors) {
    info->err = jpeg_std_error(&errors->manager);
    errors->manager.error_exit = jpegError;
    errors->manager.emit_message = jpegMessage;
    errors->manager.output_message = jpegOutput;
}

// The reading functions below keep everything libjpeg (or libpng) changes in their callers, so that nothing in
// them is left indeterminate by the longjmp back to their escape.

// Reads the JPEG header from bytes into info, keeping its APP1 segments (where Exif data lives) when asked;
// false on an error.
bool readJpegHeader(jpeg_decompress_struct* info, JpegErrors* errors, const unsigned char* bytes, std::size_t size,
                    bool keepExif) {
    if (setjmp(errors->escape) != 0) return false;
    jpeg_create_decompress(info);
    jpeg_mem_src(info, bytes, static_cast<unsigned long>(size));
    if (keepExif) jpeg_save_markers(info, JPEG_APP0 + 1, 0xFFFF);
    return jpeg_read_header(info, TRUE) == JPEG_HEADER_OK;
}

// Starts decompressing to BGR; false on an error.
bool startJpeg(jpeg_decompress_struct* info, JpegErrors* errors) {
    if (setjmp(errors->escape) != 0) return false;
    info->out_color_space = JCS_EXT_BGR;
    return jpeg_start_decompress(info) == TRUE;
}

// Decompresses every row into the rows of pixels, `step` bytes apart; false on an error.
bool readJpegRows(jpeg_decompress_struct* info, JpegErrors* errors, unsigned char* pixels, std::size_t step) {
    if (setjmp(errors->escape) != 0) return false;
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = pixels + static_cast<std::size_t>(info->output_scanline) * step;
        if (jpeg_read_scanlines(info, &row, 1) != 1) return false;
    }
    return jpeg_finish_decompress(info) == TRUE;
}

// A 16-bit or 32-bit value of Exif's byte order ("II": least significant byte first; "MM": most).
std::uint32_t exifValue(const unsigned char* at, int bytes, bool littleEndian) {
    std::uint32_t value = 0;
    for (int k = 0; k < bytes; ++k) value |= std::uint32_t{at[littleEndian ? k : bytes - 1 - k]} << (8 * k);
    return value;
}

// The Exif tag of the picture's orientation, its type, and its values: 1 upright, 2 to 8 mirrored or turned.
constexpr std::uint32_t orientationTag = 0x0112;
constexpr std::uint32_t shortType = 3;
constexpr int uprightOrientation = 1;
constexpr int lastOrientation = 8;
constexpr int unreadOrientation = -1;

// The tags of text that the library reads from a directory (ImageDescription, Make, Model, Software, DateTime,
// Copyright), where more than fits an entry's value lies elsewhere in the data; and those of its tags whose fractions
// it reads from elsewhere (XResolution, YResolution, WhitePoint, PrimaryChromaticities, YCbCrCoefficients,
// ReferenceBlackWhite).
constexpr std::uint32_t textTags[] = {0x010E, 0x010F, 0x0110, 0x0131, 0x0132, 0x8298};
constexpr std::uint32_t fractionTags[] = {0x011A, 0x011B, 0x013E, 0x013F, 0x0211, 0x0214};
constexpr std::uint32_t entryValueBytes = 4;

// Whether the library surely reads a directory entry without an error, which would end its reading of the directory
// there: text that fits the entry or lies within the data of `length` bytes, and every tag it reads nothing of
// elsewhere; not the tags of fractions (which cameras write after the orientation).
bool readsEntry(const unsigned char* entry, std::size_t length, bool little) {
    const std::uint32_t tag = exifValue(entry, 2, little);
    if (std::find(std::begin(fractionTags), std::end(fractionTags), tag) != std::end(fractionTags)) return false;
    if (std::find(std::begin(textTags), std::end(textTags), tag) == std::end(textTags)) return true;
    const std::uint64_t count = exifValue(entry + 4, 4, little);
    const std::uint64_t at = exifValue(entry + 8, 4, little);
    return count <= entryValueBytes || at + count <= length;
}

// The orientation that the library reads in the first directory of an APP1 segment's data, taken as Exif data from
// its seventh byte on (after "Exif\0\0" where it is Exif data): upright where it gives none; unreadOrientation where
// the data cannot be read as the library reads it.
int exifOrientation(const unsigned char* data, std::size_t size) {
    constexpr std::size_t exifHeader = 6;  // "Exif\0\0"
    if (size < exifHeader + 8) return unreadOrientation;
    const unsigned char* const tiff = data + exifHeader;
    const std::size_t length = size - exifHeader;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    // The library reads data of any other byte order mark most significant byte first, and finds no directory in data
    // without Exif's mark after it (such as XMP data).
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M'))
        return exifValue(tiff + 2, 2, false) == 42 ? unreadOrientation : uprightOrientation;
    if (exifValue(tiff + 2, 2, little) != 42) return unreadOrientation;
    const std::uint32_t directory = exifValue(tiff + 4, 4, little);
    if (directory < 8 || directory > length - 2) return unreadOrientation;
    const std::uint32_t entries = exifValue(tiff + directory, 2, little);
    if (entries > (length - directory - 2) / 12) return unreadOrientation;
    for (std::uint32_t e = 0; e < entries; ++e) {
        const unsigned char* const entry = tiff + directory + 2 + 12 * e;
        if (exifValue(entry, 2, little) != orientationTag) {
            // An entry that ends the library's reading keeps it from the orientation after it.
            if (!readsEntry(entry, length, little)) return unreadOrientation;
            continue;
        }
        const int value = static_cast<int>(exifValue(entry + 8, 2, little));
        const bool readable = exifValue(entry + 2, 2, little) == shortType && exifValue(entry + 4, 4, little) >= 1 &&
                              value >= uprightOrientation && value <= lastOrientation;
        return readable ? value : unreadOrientation;
    }
    return uprightOrientation;
}

// The orientation that the saved APP1 segments give as the library reads them: from the first one, whatever it holds
// (Exif data after XMP data does not count); upright where there is none; unreadOrientation where its data cannot be
// read or more than one segment holds Exif data.
int jpegOrientation(const jpeg_decompress_struct& info) {
    static const char exif[] = "Exif\0";  // with the array's own final 0: "Exif\0\0"
    int exifSegments = 0;
    int orientation = uprightOrientation;
    bool first = true;
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 1) continue;
        if (first) orientation = exifOrientation(marker->data, marker->data_length);
        first = false;
        if (marker->data_length >= sizeof exif && std::memcmp(marker->data, exif, sizeof exif) == 0) ++exifSegments;
    }
    return exifSegments <= 1 ? orientation : unreadOrientation;
}

// The picture as its Exif orientation says it is to be seen: mirrored, turned, or both.
cv::Mat oriented(const cv::Mat& image, int orientation) {
    cv::Mat turned;
    switch (orientation) {
        case 2: cv::flip(image, turned, 1); break;
        case 3: cv::flip(image, turned, -1); break;
        case 4: cv::flip(image, turned, 0); break;
        case 5: cv::transpose(image, turned); break;
        case 6: cv::rotate(image, turned, cv::ROTATE_90_CLOCKWISE); break;
        case 7:
            cv::transpose(image, turned);
            cv::flip(turned, turned, -1);
            break;
        case 8: cv::rotate(image, turned, cv::ROTATE_90_COUNTERCLOCKWISE); break;
        default: return image;
    }
    return turned;
}

// What the JPEG's header claims: its size, and whether the data can hold it (a bit for each block of its first
// component).
HeaderClaim jpegClaim(const unsigned char* bytes, std::size_t size, std::uint64_t fileSize) {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    quietJpegErrors(&info, &errors);
    HeaderClaim claim;
    if (readJpegHeader(&info, &errors, bytes, size, false)) {
        claim.size = withinDecoderLimits(info.image_width, info.image_height);
        if (!info.arith_code && info.num_components > 0) {
            const jpeg_component_info& first = info.comp_info[0];
            const std::uint64_t blocks = std::uint64_t{first.width_in_blocks} * first.height_in_blocks;
            claim.dataCanHold = fileSize >= (blocks + 7) / 8;
        }
    }
    jpeg_destroy_decompress(&info);
    return claim;
}

// Whether the library's reader reads the samples of this JPEG as libjpeg does to BGR: 8-bit grey, YCbCr or RGB, not
// another depth or colour space (CMYK, YCCK).
bool jpegReadAlike(const jpeg_decompress_struct& info) {
    const bool colour =
        (info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_RGB) && info.num_components == 3;
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE && info.num_components == 1;
    return info.data_precision == 8 && (colour || grey);
}

Decoded decodeJpeg(const unsigned char* bytes, std::size_t size) {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    quietJpegErrors(&info, &errors);
    Decoded decoded;
    int orientation = uprightOrientation;
    try {
        // An orientation that cannot be read is left to the library, which may read it otherwise.
        if (readJpegHeader(&info, &errors, bytes, size, true) && jpegReadAlike(info) &&
            (orientation = jpegOrientation(info)) != unreadOrientation &&
            !withinDecoderLimits(info.image_width, info.image_height).empty() && startJpeg(&info, &errors) &&
            info.output_components == 3) {
            decoded.image.create(static_cast<int>(info.output_height), static_cast<int>(info.output_width), CV_8UC3);
            // A warning (data missing or corrupt) is left to the library, which may read such a file otherwise.
            decoded.handled = readJpegRows(&info, &errors, decoded.image.data, decoded.image.step) &&
                              errors.manager.num_warnings == 0;
        }
    } catch (...) {
        jpeg_destroy_decompress(&info);
        throw;
    }
    jpeg_destroy_decompress(&info);
    if (!decoded.handled)
        decoded.image.release();
    else
        decoded.image = oriented(decoded.image, orientation);
    return decoded;
}

// The bytes libpng reads from, and how far it has read.
struct PngInput {
    const unsigned char* data;
    std::size_t size;
    std::size_t at;
    int warnings;
};

// libpng's read callback: the next `length` bytes, or an error past the end.
void readPngBytes(png_structp png, png_bytep out, png_size_t length) {
    PngInput* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (length > input->size - input->at) png_error(png, "truncated");
    std::memcpy(out, input->data + input->at, length);
    input->at += length;
}

// An error ends the reading, back to the reading function's escape; warnings are counted; neither is printed.
[[noreturn]] void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp png, png_const_charp) {
    if (PngInput* input = static_cast<PngInput*>(png_get_io_ptr(png))) ++input->warnings;
}

// Reads the PNG's chunks up to its picture data and the size in its header; false on an error.
bool readPngHeader(png_structp png, png_infop info, PngInput* input, png_uint_32* width, png_uint_32* height) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_set_read_fn(png, input, readPngBytes);
    png_read_info(png, info);
    return png_get_IHDR(png, info, width, height, nullptr, nullptr, nullptr, nullptr, nullptr) != 0;
}

// A PNG chunk's 32-bit big-endian length.
std::uint32_t pngLength(const unsigned char* at) {
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

// Whether the PNG has an eXIf chunk anywhere before its end (IEND), after its picture data too: the library turns
// the picture as its Exif data says.
bool hasExifChunk(const unsigned char* bytes, std::size_t size) {
    constexpr std::size_t chunkFraming = 12;  // length, type and checksum
    for (std::size_t at = pngSignatureBytes; size - at >= chunkFraming;) {
        const unsigned char* const type = bytes + at + 4;
        if (std::memcmp(type, "eXIf", 4) == 0) return true;
        if (std::memcmp(type, "IEND", 4) == 0) return false;
        const std::uint32_t length = pngLength(bytes + at);
        if (length > size - at - chunkFraming) return false;
        at += chunkFraming + length;
    }
    return false;
}

// Whether the library's reader may read this PNG otherwise than the transforms below do: samples of another depth,
// or transparency to expand.
bool pngReadAlike(png_structp png, png_infop info) {
    if (png_get_bit_depth(png, info) != 8 || png_get_valid(png, info, PNG_INFO_tRNS) != 0) return false;
    switch (png_get_color_type(png, info)) {
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_GRAY_ALPHA:
        case PNG_COLOR_TYPE_RGB:
        case PNG_COLOR_TYPE_RGB_ALPHA:
        case PNG_COLOR_TYPE_PALETTE: return true;
        default: return false;
    }
}

// Sets up the transforms to three 8-bit channels in BGR order: palette entries and grey expanded, alpha dropped,
// interlaced passes put together; false on an error or when the rows would not be 3 samples a pixel.
bool startPng(png_structp png, png_infop info, png_uint_32 width) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    const int colour = png_get_color_type(png, info);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if ((colour & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    if ((colour & PNG_COLOR_MASK_ALPHA) != 0) png_set_strip_alpha(png);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return png_get_channels(png, info) == 3 && png_get_rowbytes(png, info) == std::size_t{3} * width;
}

// Reads every row into the rows given, and the chunks after the picture data; false on an error.
bool readPngRows(png_structp png, png_infop info, png_bytep* rows) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_read_image(png, rows);
    png_read_end(png, info);
    return true;
}

// Deflate's best ratio: a length code of 258 bytes and its distance in two bits.
constexpr double deflateBestRatio = 1032;

// What the PNG's header claims: its size, and whether the data can hold it (its rows' samples, packed at deflate's
// best ratio).
HeaderClaim pngClaim(const unsigned char* bytes, std::size_t size, std::uint64_t fileSize) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (png == nullptr) return {};
    png_infop info = png_create_info_struct(png);
    PngInput input{bytes, size, 0, 0};
    png_uint_32 width = 0, height = 0;
    HeaderClaim claim;
    if (info != nullptr && readPngHeader(png, info, &input, &width, &height)) {
        claim.size = withinDecoderLimits(width, height);
        // Every pixel's samples, interlaced or not; each row's filter byte comes on top.
        const double sampleBytes =
            double(width) * double(height) * png_get_channels(png, info) * png_get_bit_depth(png, info) / 8;
        claim.dataCanHold = double(fileSize) * deflateBestRatio >= sampleBytes;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return claim;
}

Decoded decodePng(const unsigned char* bytes, std::size_t size) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (png == nullptr) return {};
    png_infop info = png_create_info_struct(png);
    PngInput input{bytes, size, 0, 0};
    png_uint_32 width = 0, height = 0;
    Decoded decoded;
    try {
        if (!hasExifChunk(bytes, size) && info != nullptr && readPngHeader(png, info, &input, &width, &height) &&
            pngReadAlike(png, info) && !withinDecoderLimits(width, height).empty() && startPng(png, info, width)) {
            decoded.image.create(static_cast<int>(height), static_cast<int>(width), CV_8UC3);
            std::vector<png_bytep> rows(height);
            for (png_uint_32 y = 0; y < height; ++y) rows[y] = decoded.image.ptr(static_cast<int>(y));
            // A warning (a damaged chunk, say) is left to the library, which may read such a file otherwise.
            decoded.handled = readPngRows(png, info, rows.data()) && input.warnings == 0;
        }
    } catch (...) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!decoded.handled) decoded.image.release();
    return decoded;
}

}  // namespace

DecoderLimits decoderLimits() {
    // The library reads these through cv::utils::getConfigurationParameterSizeT, which no installed header
    // declares, so the same settings are read here the same way, with the same defaults. The library reads them
    // once as it loads; this program never changes its environment, so both see the same values.
    return {sizeSetting("OPENCV_IO_MAX_IMAGE_WIDTH", defaultSideLimit),
            sizeSetting("OPENCV_IO_MAX_IMAGE_HEIGHT", defaultSideLimit),
            sizeSetting("OPENCV_IO_MAX_IMAGE_PIXELS", defaultPixelLimit)};
}

HeaderClaim headerClaim(const unsigned char* bytes, std::size_t size, std::uint64_t fileSize) {
    if (isPng(bytes, size)) return pngClaim(bytes, size, fileSize);
    if (isJpeg(bytes, size)) return jpegClaim(bytes, size, fileSize);
    return {};
}

Decoded decodeHere(const unsigned char* bytes, std::size_t size) {
    if (isPng(bytes, size)) return decodePng(bytes, size);
    if (isJpeg(bytes, size)) return decodeJpeg(bytes, size);
    return {};
}
