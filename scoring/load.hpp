// Reading the photograph: decoded as 8-bit colour, without hanging on a file that never delivers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include <opencv2/core.hpp>

#include "library_decoders.hpp"

// What came of loading: the image (empty when the file could not be read or decoded), and whether the reason
// was a shortage of memory.
struct Loaded {
    cv::Mat image;
    bool outOfMemory = false;
};

// How long a file that is not a regular one (a FIFO, say) may take to deliver its first bytes, and all of them.
constexpr int firstBytesMilliseconds = 1500;
constexpr int allBytesMilliseconds = 10000;
// The most such a file may hold.
constexpr std::size_t streamedBytesMaximum = std::size_t{256} << 20;

// The picture size that the header of a regular JPEG or PNG file at path claims, read by libjpeg or libpng from
// the file's first MiB without decoding the picture; 0 x 0 when the file is neither, the header cannot be read, the
// size is beyond the limits the image library decodes within (it refuses those itself, at once), or the file is
// too small to hold such a picture (see HeaderClaim). A small file may claim a huge picture, which the decoder
// would spend a long time filling in.
cv::Size claimedSize(const char* path);

// The bytes that loadImage reads into memory whole before decoding the file at path: all of a regular file of up to
// streamedBytesMaximum (a larger one the library's decoders read themselves); 0 for anything else.
std::int64_t bytesReadWhole(const char* path);

// Decodes the file at path as three-channel 8-bit colour, exactly as the image library reads it: JPEG and PNG files
// that libjpeg and libpng read alike are decoded here (decode.hpp), every other one by the library's decoders, in
// a module loaded for them. A file that is not a regular one is read here first, with the time limits above. A
// JPEG or PNG file too small to hold the picture its header claims is not decoded at all: it comes out empty.
// `beforeLibrary`, where given, is called (and may wait) just before the library's decoders are, since standard
// error is pointed away from their warnings while they run, for the whole process.
Loaded loadImage(const char* path, const std::function<void()>& beforeLibrary = {});

// The entry point of the library's decoders in the module at modulePath; null, after one line on standard error
// under the program's name with the dynamic loader's reason, when the module or its entry point cannot be loaded.
LibraryDecode loadLibraryDecoders(const char* modulePath);
