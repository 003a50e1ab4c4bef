// libFuzzer target: random lengths, ratios from reduction to four-times enlargement and any threshold bits.
// Every path of every instruction-set variant (the row with and without tables, the plane, the interleaved image in a
// random band of rows) and the public functions must give the closed-form oracle's bytes; every version of the
// difference count, and the public one, must count a random band of rows as the two enlargements compared pixel by
// pixel. The source and target blocks are allocated to their exact sizes so that AddressSanitizer reports any access
// outside them.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "difference.hpp"
#include "oracle.hpp"
#include "scaler.hpp"
#include "variants.hpp"

namespace {

constexpr int maxRowLength = 400;
constexpr int maxPlaneSide = 96;
constexpr int maxCountedWidth = 200;  // rows of several blocks of the vector version, and a partial block
constexpr int maxCountedHeight = 40;
constexpr int maxRatioQuarters = 16;  // target length up to four times the source length

// Reads the parameters from the front of the input, one byte or four at a time, zero past its end.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    std::uint32_t byte() { return at < size ? data[at++] : 0; }
    std::uint32_t word() {
        std::uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8) value |= byte() << shift;
        return value;
    }
};

// A length from 1 to limit.
int lengthFrom(Reader& in, int limit) {
    const std::uint32_t high = in.byte();
    return 1 + static_cast<int>((high << 8 | in.byte()) % static_cast<std::uint32_t>(limit));
}

// The target length for a source length: the source times 1/16 to 16/4 in steps of a quarter, at least 1.
int targetFrom(Reader& in, int sourceLength) {
    const int quarters = 1 + static_cast<int>(in.byte() % maxRatioQuarters);
    const int jitter = static_cast<int>(in.byte() % 3) - 1;
    const int target = sourceLength * quarters / 4 + jitter;
    return target < 1 ? 1 : target;
}

float thresholdFrom(Reader& in) {
    const std::uint32_t selector = in.byte();
    const std::uint32_t bits = in.word();
    if (selector % 4 == 0) {
        float any;  // any bit pattern: NaN, infinities, denormals, huge values
        std::memcpy(&any, &bits, sizeof any);
        return any;
    }
    return static_cast<float>(bits % 101) / 100.0f;  // the slider's range and 0
}

// A block of exactly `size` bytes filled from the rest of the input, repeated.
unsigned char* sourceFrom(const Reader& in, std::size_t size) {
    unsigned char* block = static_cast<unsigned char*>(std::malloc(size));
    const std::size_t rest = in.size - in.at;
    for (std::size_t i = 0; i < size; ++i) {
        block[i] = rest > 0 ? in.data[in.at + i % rest] : static_cast<unsigned char>(i * 29);
    }
    return block;
}

// Fills a block of `size` bytes with a marker, lets `scale` write it, and aborts unless it holds `expected`.
template <typename Scale>
void expectBytes(const std::vector<unsigned char>& expected, Scale&& scale) {
    const std::size_t size = expected.size();
    unsigned char* const target = static_cast<unsigned char*>(std::malloc(size));
    std::memset(target, 0xA5, size);
    scale(target);
    if (std::memcmp(target, expected.data(), size) != 0) std::abort();
    std::free(target);
}

void checkRow(Reader& in) {
    const int sourceLength = lengthFrom(in, maxRowLength);
    const int targetLength = targetFrom(in, sourceLength);
    const float threshold = thresholdFrom(in);
    unsigned char* source = sourceFrom(in, static_cast<std::size_t>(sourceLength));
    const std::vector<unsigned char> expected = oracle::row(source, sourceLength, targetLength, threshold);
    for (const variants::Isa isa : variants::all) {
        if (!variants::available(isa)) continue;
        expectBytes(expected, [&](unsigned char* target) {
            variants::scaleRow(isa, target, source, sourceLength, targetLength, threshold);
        });
        expectBytes(expected, [&](unsigned char* target) {
            variants::scaleRowThroughTables(isa, target, source, sourceLength, targetLength, threshold);
        });
    }
    expectBytes(expected,
                [&](unsigned char* target) { scaleRow(target, source, sourceLength, targetLength, threshold); });
    std::free(source);
}

void checkPlane(Reader& in) {
    const int sourceWidth = lengthFrom(in, maxPlaneSide);
    const int sourceHeight = lengthFrom(in, maxPlaneSide);
    const int targetWidth = targetFrom(in, sourceWidth);
    const int targetHeight = targetFrom(in, sourceHeight);
    const float threshold = thresholdFrom(in);
    // A band of rows of the interleaved image.
    const int first = static_cast<int>(in.byte() % static_cast<std::uint32_t>(targetHeight));
    const int end = first + 1 + static_cast<int>(in.byte() % static_cast<std::uint32_t>(targetHeight - first));
    const std::size_t sourceSize = static_cast<std::size_t>(sourceWidth) * sourceHeight;
    unsigned char* source = sourceFrom(in, sourceSize);
    const std::vector<unsigned char> expected =
        oracle::plane(source, sourceWidth, sourceHeight, targetWidth, targetHeight, threshold);
    // Three different planes: the source, the source reversed, the source inverted.
    std::array<unsigned char*, 3> planes = {source, static_cast<unsigned char*>(std::malloc(sourceSize)),
                                            static_cast<unsigned char*>(std::malloc(sourceSize))};
    for (std::size_t i = 0; i < sourceSize; ++i) {
        planes[1][i] = source[sourceSize - 1 - i];
        planes[2][i] = static_cast<unsigned char>(255 - source[i]);
    }
    const std::array<const unsigned char*, 3> sources = {planes[0], planes[1], planes[2]};
    const std::vector<unsigned char> whole =
        oracle::interleaved(sources, sourceWidth, sourceHeight, targetWidth, targetHeight, threshold);
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(targetWidth);
    const std::vector<unsigned char> band(whole.begin() + static_cast<std::ptrdiff_t>(first * rowBytes),
                                          whole.begin() + static_cast<std::ptrdiff_t>(end * rowBytes));
    for (const variants::Isa isa : variants::all) {
        if (!variants::available(isa)) continue;
        expectBytes(expected, [&](unsigned char* target) {
            variants::scalePlane(isa, target, source, sourceWidth, sourceHeight, targetWidth, targetHeight, threshold);
        });
        // The band is written at its own rows of the whole image, whose other rows AddressSanitizer guards.
        unsigned char* const image = static_cast<unsigned char*>(std::malloc(whole.size()));
        std::memset(image, 0xA5, whole.size());
        unsigned char* const bandStart = image + first * rowBytes;
        ASAN_POISON_MEMORY_REGION(image, first * rowBytes);
        ASAN_POISON_MEMORY_REGION(bandStart + band.size(), whole.size() - end * rowBytes);
        variants::scaleInterleavedRows(isa, image, sources.data(), sourceWidth, sourceHeight, targetWidth, targetHeight,
                                       threshold, first, end);
        ASAN_UNPOISON_MEMORY_REGION(image, whole.size());
        if (std::memcmp(bandStart, band.data(), band.size()) != 0) std::abort();
        std::free(image);
    }
    expectBytes(expected, [&](unsigned char* target) {
        scalePlane(target, source, sourceWidth, sourceHeight, targetWidth, targetHeight, threshold);
    });
    for (unsigned char* plane : planes) std::free(plane);
}

// How rows [first, end) of the two enlargements differ, each made by the public scalePlane plane by plane and
// compared here pixel by pixel.
Difference compared(const std::array<const unsigned char*, 3>& sources, int sourceWidth, int sourceHeight,
                    int targetWidth, int targetHeight, float threshold, float otherThreshold, int first, int end) {
    const std::size_t size = static_cast<std::size_t>(targetWidth) * static_cast<std::size_t>(targetHeight);
    std::array<std::vector<unsigned char>, 3> ones, others;
    for (std::size_t c = 0; c < 3; ++c) {
        ones[c].resize(size);
        others[c].resize(size);
        if (!scalePlane(ones[c].data(), sources[c], sourceWidth, sourceHeight, targetWidth, targetHeight, threshold) ||
            !scalePlane(others[c].data(), sources[c], sourceWidth, sourceHeight, targetWidth, targetHeight,
                        otherThreshold))
            std::abort();
    }
    Difference counted;
    for (std::size_t p = static_cast<std::size_t>(first) * targetWidth; p < static_cast<std::size_t>(end) * targetWidth;
         ++p) {
        bool differs = false;
        for (std::size_t c = 0; c < 3; ++c) {
            const int d = std::abs(int(ones[c][p]) - int(others[c][p]));
            if (d > counted.largest) counted.largest = d;
            differs = differs || d != 0;
        }
        counted.pixels += differs ? 1 : 0;
    }
    return counted;
}

void checkDifference(Reader& in) {
    const int sourceWidth = lengthFrom(in, maxCountedWidth);
    const int sourceHeight = lengthFrom(in, maxCountedHeight);
    const int targetWidth = targetFrom(in, sourceWidth);
    const int targetHeight = targetFrom(in, sourceHeight);
    const float threshold = thresholdFrom(in);
    const float otherThreshold = thresholdFrom(in);
    const int first = static_cast<int>(in.byte() % static_cast<std::uint32_t>(targetHeight));
    const int end = first + 1 + static_cast<int>(in.byte() % static_cast<std::uint32_t>(targetHeight - first));
    // Three planes of their own, each a block of its exact size.
    const std::size_t sourceSize = static_cast<std::size_t>(sourceWidth) * sourceHeight;
    std::array<unsigned char*, 3> planes = {sourceFrom(in, sourceSize), sourceFrom(in, sourceSize),
                                            sourceFrom(in, sourceSize)};
    for (std::size_t i = 0; i < sourceSize; ++i) {
        planes[1][i] = static_cast<unsigned char>(planes[1][i] + 17 * (i % 5));
        planes[2][i] = static_cast<unsigned char>(planes[2][i] ^ (i * 7));
    }
    const std::array<const unsigned char*, 3> sources = {planes[0], planes[1], planes[2]};
    const Difference expected =
        compared(sources, sourceWidth, sourceHeight, targetWidth, targetHeight, threshold, otherThreshold, first, end);
    const auto expect = [&](bool added, const Difference& counted) {
        if (!added || counted.pixels != expected.pixels || counted.largest != expected.largest) std::abort();
    };
    for (const variants::Isa isa : variants::differenceVersions) {
        if (!variants::available(isa)) continue;
        Difference counted;
        expect(variants::addDifference(isa, counted, sources.data(), sourceWidth, sourceHeight, targetWidth,
                                       targetHeight, threshold, otherThreshold, first, end),
               counted);
    }
    Difference counted;
    expect(addDifference(counted, sources.data(), sourceWidth, sourceHeight, targetWidth, targetHeight, threshold,
                         otherThreshold, first, end),
           counted);
    for (unsigned char* plane : planes) std::free(plane);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    switch (in.byte() % 3) {
        case 0: checkRow(in); break;
        case 1: checkPlane(in); break;
        default: checkDifference(in); break;
    }
    return 0;
}
