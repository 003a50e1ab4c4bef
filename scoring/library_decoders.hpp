// The one entry point of the module that holds the image library's own decoders, which the program loads from
// beside its executable the first time a picture needs them.
#pragma once

#include <cstddef>

#include <opencv2/core.hpp>

// What a call into the library's decoders came to.
enum LibraryDecodeStatus : int {
    libraryDecoded = 0,      // the picture, or an empty image where the decoders cannot read the file
    libraryOutOfMemory = 1,  // no memory for the picture
    libraryFailed = 2,       // any other error the decoders raised (a picture beyond their limits, say)
};

// The name the module exports its entry point under.
constexpr const char* libraryDecodeSymbol = "thresholdViewerLibraryDecode";

extern "C" {
// Decodes, as three-channel 8-bit colour, the file at path when bytes is null, otherwise the `size` bytes given;
// leaves image empty unless it returns libraryDecoded. Nothing it raises leaves it.
int thresholdViewerLibraryDecode(const char* path, const unsigned char* bytes, std::size_t size, cv::Mat* image);
}

// The entry point's type, as the loader looks it up.
using LibraryDecode = decltype(&thresholdViewerLibraryDecode);
