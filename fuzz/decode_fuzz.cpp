// libFuzzer target: the program's own JPEG and PNG reading (scoring/decode.*) against the image library's readers.
// Every picture that decodeHere takes on must be, byte for byte, what cv::imdecode makes of the same bytes as 8-bit
// colour. In OpenCV 4.6 imdecode turns a picture by its Exif orientation as cv::imread does (both take it from the
// decoder's own reading of the data), so it stands for the loader's promise of imread's pixels. headerClaim, on the
// input and on prefixes of it (the loader reads a file's first MiB), must claim that picture's size before it is
// turned, with data that can hold it; each prefix is a block of its exact size, as the input is, so that
// AddressSanitizer reports any reading past it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "decode.hpp"

namespace {

// Headers that claim more pixels are not decoded: both readers' pictures, and libjpeg's coefficients of a
// progressive file, then stay far below the fuzzer's memory limit of 2048 MB.
constexpr std::int64_t maxDecodedPixels = std::int64_t{1} << 22;
// Prefixes of lengths drawn from the input's bytes, besides the input without its last byte.
constexpr int drawnPrefixes = 3;
// libpng allocates what some chunks claim (eXIf, text) before it reads them, up to 2 GiB, which under
// AddressSanitizer takes about a second a gigabyte, for every header read. Inputs with a chunk that claims more than
// this past their end are not run: that chunk is cut short in all of them alike.
constexpr std::uint64_t maxChunkOverrun = std::uint64_t{16} << 20;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "decode_fuzz: %s\n", what);
    std::abort();
}

// The library's picture of the bytes as 8-bit colour, with the flags given; empty where it reads none.
cv::Mat libraryPicture(const std::uint8_t* data, std::size_t size, int flags) {
    const cv::Mat bytes(1, static_cast<int>(size), CV_8UC1, const_cast<std::uint8_t*>(data));
    try {
        return cv::imdecode(bytes, flags);
    } catch (const cv::Exception&) {
        return {};
    }
}

// Whether two pictures have the same size, type and samples.
bool samePicture(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    const std::size_t rowBytes = static_cast<std::size_t>(a.cols) * a.elemSize();
    for (int y = 0; y < a.rows; ++y)
        if (std::memcmp(a.ptr(y), b.ptr(y), rowBytes) != 0) return false;
    return true;
}

bool sameClaim(const HeaderClaim& a, const HeaderClaim& b) {
    return a.size == b.size && a.dataCanHold == b.dataCanHold;
}

// Whether the input is a PNG with a chunk that claims more than maxChunkOverrun bytes past the input's end.
bool overrunningChunk(const std::uint8_t* data, std::size_t size) {
    static const std::uint8_t pngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    constexpr std::size_t lengthAndType = 8, checksum = 4;
    if (size < sizeof pngSignature || std::memcmp(data, pngSignature, sizeof pngSignature) != 0) return false;
    for (std::uint64_t at = sizeof pngSignature; at + lengthAndType <= size;) {
        const std::uint8_t* const chunk = data + at;
        const std::uint64_t length = std::uint64_t{chunk[0]} << 24 | chunk[1] << 16 | chunk[2] << 8 | chunk[3];
        const std::uint64_t end = at + lengthAndType + length + checksum;
        if (end > size + maxChunkOverrun) return true;
        at = end;
    }
    return false;
}

// FNV-1a of the input: prefix lengths that differ from input to input, and stay the same for one input.
std::uint64_t hashOf(const std::uint8_t* data, std::size_t size) {
    std::uint64_t hash = 0xCBF29CE484222325u;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001B3u;
    return hash;
}

// headerClaim of the input's first `length` bytes, copied to a block of exactly that size, for a file of fileSize.
HeaderClaim prefixClaim(const std::uint8_t* data, std::size_t length, std::uint64_t fileSize) {
    const std::vector<unsigned char> prefix(data, data + length);
    return headerClaim(prefix.data(), prefix.size(), fileSize);
}

// A prefix of a file claims nothing (its header is cut) or what the whole file's header claims; so does the whole
// input as the start of a file too large to read, which can hold any picture.
void checkClaims(const std::uint8_t* data, std::size_t size, const HeaderClaim& whole) {
    constexpr std::uint64_t largestFile = std::numeric_limits<std::uint64_t>::max();
    const HeaderClaim ofLargeFile = headerClaim(data, size, largestFile);
    if (ofLargeFile.size != whole.size || !ofLargeFile.dataCanHold)
        fail("a header claims otherwise for the start of a larger file");
    if (size == 0) return;
    std::uint64_t hash = hashOf(data, size);
    for (int k = 0; k <= drawnPrefixes; ++k) {
        const std::size_t length = k == 0 ? size - 1 : static_cast<std::size_t>(hash % size);
        hash = hash / size + 0x9E3779B97F4A7C15u * static_cast<std::uint64_t>(k + 1);
        const HeaderClaim prefix = prefixClaim(data, length, size);
        // A whole header that cannot be read may still be read from a prefix: libjpeg makes up the end of a JPEG cut
        // short.
        if (!whole.size.empty() && !prefix.size.empty() && !sameClaim(prefix, whole))
            fail("a prefix's header claims otherwise than the whole input's");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (overrunningChunk(data, size)) return 0;
    const HeaderClaim claim = headerClaim(data, size, size);
    checkClaims(data, size, claim);
    if (std::int64_t{claim.size.width} * claim.size.height > maxDecodedPixels) return 0;
    const Decoded here = decodeHere(data, size);
    if (!here.handled) {
        if (!here.image.empty()) fail("decodeHere left a file to the library and kept a picture");
        return 0;
    }
    if (claim.size.empty()) fail("decodeHere took on a file whose header claims no size");
    if (!claim.dataCanHold) fail("decodeHere took on a file whose data cannot hold the picture its header claims");
    if (!samePicture(here.image, libraryPicture(data, size, cv::IMREAD_COLOR)))
        fail("decodeHere's picture is not the library's");
    if (libraryPicture(data, size, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION).size() != claim.size)
        fail("the header claims another size than the picture's before it is turned");
    return 0;
}
