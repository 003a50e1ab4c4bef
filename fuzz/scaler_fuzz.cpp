// libFuzzer target: random lengths, ratios from reduction to four-times enlargement and any threshold bits.
// Every instruction-set variant of the fast path, and the public row scaler, must give the reference's bytes, and the
// source and target blocks are allocated to their exact sizes so that AddressSanitizer reports any access outside them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "reference.hpp"
#include "scaler.hpp"
#include "variants.hpp"

namespace {

constexpr int maxRowLength = 400;
constexpr int maxPlaneSide = 96;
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

void checkRow(Reader& in) {
    const int sourceLength = lengthFrom(in, maxRowLength);
    const int targetLength = targetFrom(in, sourceLength);
    const float threshold = thresholdFrom(in);
    unsigned char* source = sourceFrom(in, static_cast<std::size_t>(sourceLength));
    const std::size_t size = static_cast<std::size_t>(targetLength);
    std::vector<unsigned char> expected(size);
    scaleRowReference(expected.data(), source, sourceLength, targetLength, threshold);
    unsigned char* target = static_cast<unsigned char*>(std::malloc(size));
    for (const variants::Isa isa : variants::all) {
        if (!variants::available(isa)) continue;
        std::memset(target, 0xA5, size);
        variants::scaleRow(isa, target, source, sourceLength, targetLength, threshold);
        if (std::memcmp(target, expected.data(), size) != 0) std::abort();
    }
    std::memset(target, 0xA5, size);
    scaleRow(target, source, sourceLength, targetLength, threshold);
    if (std::memcmp(target, expected.data(), size) != 0) std::abort();
    std::free(target);
    std::free(source);
}

void checkPlane(Reader& in) {
    const int sourceWidth = lengthFrom(in, maxPlaneSide);
    const int sourceHeight = lengthFrom(in, maxPlaneSide);
    const int targetWidth = targetFrom(in, sourceWidth);
    const int targetHeight = targetFrom(in, sourceHeight);
    const float threshold = thresholdFrom(in);
    unsigned char* source = sourceFrom(in, static_cast<std::size_t>(sourceWidth) * sourceHeight);
    const std::size_t size = static_cast<std::size_t>(targetWidth) * targetHeight;
    std::vector<unsigned char> expected(size);
    scalePlaneReference(expected.data(), source, sourceWidth, sourceHeight, targetWidth, targetHeight, threshold);
    unsigned char* target = static_cast<unsigned char*>(std::malloc(size));
    for (const variants::Isa isa : variants::all) {
        if (!variants::available(isa)) continue;
        std::memset(target, 0xA5, size);
        variants::scalePlane(isa, target, source, sourceWidth, sourceHeight, targetWidth, targetHeight, threshold);
        if (std::memcmp(target, expected.data(), size) != 0) std::abort();
    }
    std::free(target);
    std::free(source);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    if (in.byte() % 2 == 0) {
        checkRow(in);
    } else {
        checkPlane(in);
    }
    return 0;
}
