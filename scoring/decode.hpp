// JPEG and PNG pictures read with libjpeg and libpng, on which the image library's own readers of both formats are
// built: the size a header claims, and the picture decoded to three-channel BGR exactly as the library's reader
// decodes it, for the kinds of file that both read alike. Every other file is left to the library, whose decoders
// (and the hundred libraries they need) are then loaded on demand.
#pragma once

#include <cstddef>
#include <cstdint>

#include <opencv2/core.hpp>

// The image library's limits on the pictures it decodes; it refuses larger ones at once.
struct DecoderLimits {
    std::uint64_t width;
    std::uint64_t height;
    std::uint64_t pixels;
};

// The limits the library decodes within, from its OPENCV_IO_MAX_IMAGE_WIDTH, _HEIGHT and _PIXELS settings.
DecoderLimits decoderLimits();

// What the JPEG or PNG header at the start of a file's first `size` bytes claims, read by libjpeg or libpng
// without decoding the picture, for a file of `fileSize` bytes in all.
struct HeaderClaim {
    // The picture's size; 0 x 0 when the bytes are neither, the header cannot be read, or the size is beyond the
    // limits the library decodes within.
    cv::Size size;
    // Whether the file is large enough to hold the picture its header claims: a JPEG has at least one bit for each
    // 8 x 8 block of its first component (its DC coefficient's code, in every Huffman-coded JPEG, progressive ones
    // too), and deflate packs at most 1032 bytes of a PNG's rows into one. True for every other file, for
    // arithmetic-coded JPEGs and for headers that cannot be read: those are left to the decoders.
    bool dataCanHold = true;
};

HeaderClaim headerClaim(const unsigned char* bytes, std::size_t size, std::uint64_t fileSize);

// What decoding here came to: the picture, or that it is left to the library (`handled` false, image empty).
struct Decoded {
    cv::Mat image;
    bool handled = false;
};

// Decodes JPEG or PNG bytes to three-channel 8-bit BGR where this reads them as the library does: JPEGs of 8-bit
// grey, YCbCr or RGB samples, read without a single warning and turned as their Exif orientation says (when it can
// be read); PNGs of 8-bit samples in grey, colour or a palette (an alpha channel dropped), without transparency
// chunks or Exif data (before or after the picture data). Anything else, any error, and pictures beyond the library's
// limits are not handled. Throws what cv::Mat throws when there is no memory for the picture.
Decoded decodeHere(const unsigned char* bytes, std::size_t size);
