// The AVX2 version of the enlargement: along each source row eight target samples at a time, their taps gathered
// from one load per four samples by byte shuffles and summed in pairs by 16-bit multiply-adds; across rows 32 target
// samples at a time in 32-bit integers (bicubic: in single precision, as the library's vector loop).
#include <cstdint>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "kernels.hpp"
#include "resize_kernels.hpp"

#if defined(__x86_64__)

namespace resizing {

namespace {

#define AVX2_TARGET __attribute__((target("avx2")))

// Target samples along a row made at a time: two halves of four, one per lane.
constexpr int group = 8;
constexpr int half = 4;
// A lane's load: the taps of its four target samples lie within it.
constexpr int laneBytes = 16;
// Vectors of eight sums in a block of target samples.
constexpr int vectors = block / group;
// A shuffle's byte that gives zero: the high byte of each 16-bit sample.
constexpr unsigned char zeroByte = 0x80;

// The column tables of the version, for each group of eight target samples: where each lane's load starts (relative
// to the row), the shuffle that gathers the first pair of taps of each sample from it (the next pairs are two bytes
// on), and each pair's coefficients for the eight samples.
struct Table {
    bool usable;  // whether every sample's taps lie within its lane's load
    int groups;
    int pairs;
    std::int16_t* weights;    // 16 per group and pair: the pair's two coefficients for each sample
    unsigned char* shuffles;  // 32 per group
    std::int32_t* starts;     // 2 per group
};

constexpr std::size_t vectorBytes = 32;

std::size_t headerBytes() { return (sizeof(Table) + vectorBytes - 1) / vectorBytes * vectorBytes; }

int groupsOf(int targetWidth) { return (targetWidth + block - 1) / block * block / group; }

std::size_t tableBytesAvx2(int targetWidth, int taps) {
    const std::size_t groups = static_cast<std::size_t>(groupsOf(targetWidth));
    return headerBytes() +
           groups * (static_cast<std::size_t>(taps / 2) * vectorBytes + vectorBytes + 2 * sizeof(std::int32_t));
}

void makeTableAvx2(void* memory, const Taps& columns, int targetWidth) {
    Table& table = *new (memory) Table{};
    unsigned char* const at = static_cast<unsigned char*>(memory) + headerBytes();
    table.groups = groupsOf(targetWidth);
    table.pairs = columns.taps / 2;
    const std::size_t groups = static_cast<std::size_t>(table.groups);
    table.weights = reinterpret_cast<std::int16_t*>(at);
    table.shuffles = at + groups * static_cast<std::size_t>(table.pairs) * vectorBytes;
    table.starts = reinterpret_cast<std::int32_t*>(table.shuffles + groups * vectorBytes);
    table.usable = true;
    const int taps = columns.taps;
    for (int g = 0; g < table.groups; ++g) {
        for (int h = 0; h < 2; ++h) {
            const int base = g * group + h * half;
            const std::int32_t start = columns.first[base];
            table.starts[2 * g + h] = start;
            for (int l = 0; l < half; ++l) {
                const int x = base + l;
                const int offset = columns.first[x] - start;
                if (offset < 0 || offset + taps > laneBytes) table.usable = false;
                unsigned char* const shuffle = table.shuffles + static_cast<std::size_t>(g) * vectorBytes +
                                               static_cast<std::size_t>(h * laneBytes + 4 * l);
                shuffle[0] = static_cast<unsigned char>(offset);
                shuffle[1] = zeroByte;
                shuffle[2] = static_cast<unsigned char>(offset + 1);
                shuffle[3] = zeroByte;
                for (int p = 0; p < table.pairs; ++p) {
                    std::int16_t* const pair = table.weights +
                                               (static_cast<std::size_t>(g) * table.pairs + p) * (vectorBytes / 2) +
                                               static_cast<std::size_t>(2 * (h * half + l));
                    pair[0] = columns.weights[static_cast<std::size_t>(x) * taps + 2 * p];
                    pair[1] = columns.weights[static_cast<std::size_t>(x) * taps + 2 * p + 1];
                }
            }
        }
    }
}

AVX2_TARGET inline __m256i load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

AVX2_TARGET inline __m256i loadLanes(const unsigned char* low, const unsigned char* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

template <int Pairs>
AVX2_TARGET void alongRowWith(std::int32_t* into, const unsigned char* row, const Table& table) {
    // The next pair of taps lies two bytes on.
    const __m256i nextPair = _mm256_set1_epi8(2);
    const std::int16_t* weights = table.weights;
    const unsigned char* shuffles = table.shuffles;
    const std::int32_t* starts = table.starts;
    for (int g = 0; g < table.groups; ++g, weights += Pairs * (vectorBytes / 2), shuffles += vectorBytes, starts += 2) {
        const __m256i samples = loadLanes(row + starts[0], row + starts[1]);
        __m256i shuffle = load(shuffles);
        __m256i sum = _mm256_madd_epi16(_mm256_shuffle_epi8(samples, shuffle), load(weights));
        for (int p = 1; p < Pairs; ++p) {
            shuffle = _mm256_add_epi8(shuffle, nextPair);
            sum = _mm256_add_epi32(
                sum, _mm256_madd_epi16(_mm256_shuffle_epi8(samples, shuffle), load(weights + p * (vectorBytes / 2))));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(into + g * group), sum);
    }
}

void alongRowAvx2(std::int32_t* into, const unsigned char* padded, const Taps& columns, const void* memory,
                  int targetWidth) {
    const Table& table = *static_cast<const Table*>(memory);
    if (!table.usable) {
        portableKernels().alongRow(into, padded, columns, nullptr, targetWidth);
        return;
    }
    const unsigned char* const row = padded + rowPadding;
    switch (table.pairs) {
        case bilinearTaps / 2: alongRowWith<bilinearTaps / 2>(into, row, table); break;
        case cubicTaps / 2: alongRowWith<cubicTaps / 2>(into, row, table); break;
        default: alongRowWith<mostTaps / 2>(into, row, table); break;
    }
}

// A block of rounded sums of 32 bits, in vectors of eight in order, as bytes kept within 0 to 255, in order: the
// packs interleave the lanes, the permute puts their quarters back in order.
AVX2_TARGET inline void storeBytes(unsigned char* into, __m256i a, __m256i b, __m256i c, __m256i d) {
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(into), _mm256_permutevar8x32_epi32(bytes, order));
}

// Eight sums of a row in single precision.
AVX2_TARGET inline __m256 single(const std::int32_t* row) { return _mm256_cvtepi32_ps(load(row)); }

// Sixteen sums of a row brought to 16 bits, in the order of packs.
AVX2_TARGET inline __m256i narrowed(const std::int32_t* row) {
    return _mm256_packs_epi32(_mm256_srai_epi32(load(row), bilinearRowShift),
                              _mm256_srai_epi32(load(row + group), bilinearRowShift));
}

template <int Taps>
AVX2_TARGET void acrossRowsInIntegers(unsigned char* into, const std::int32_t* const* rows, const std::int16_t* weights,
                                      int width) {
    __m256i w[Taps];
    for (int k = 0; k < Taps; ++k) w[k] = _mm256_set1_epi32(weights[k]);
    const __m256i rounding = _mm256_set1_epi32(1 << (sumBits - 1));
    for (int x = 0; x < width; x += block) {
        __m256i sums[vectors];
        for (int q = 0; q < vectors; ++q) {
            __m256i sum = _mm256_mullo_epi32(load(rows[0] + x + q * group), w[0]);
            for (int k = 1; k < Taps; ++k)
                sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(load(rows[k] + x + q * group), w[k]));
            sums[q] = _mm256_srai_epi32(_mm256_add_epi32(sum, rounding), sumBits);
        }
        storeBytes(into + x, sums[0], sums[1], sums[2], sums[3]);
    }
}

AVX2_TARGET void acrossRowsInSingles(unsigned char* into, const std::int32_t* const* rows, const std::int16_t* weights,
                                     int width) {
    const float unit = 1.f / (1 << sumBits);
    __m256 b[cubicTaps];
    for (int k = 0; k < cubicTaps; ++k) b[k] = _mm256_set1_ps(weights[k] * unit);
    for (int x = 0; x < width; x += block) {
        __m256i sums[vectors];
        for (int q = 0; q < vectors; ++q) {
            const int at = x + q * group;
            __m256 sum = _mm256_mul_ps(single(rows[3] + at), b[3]);
            sum = _mm256_add_ps(_mm256_mul_ps(single(rows[2] + at), b[2]), sum);
            sum = _mm256_add_ps(_mm256_mul_ps(single(rows[1] + at), b[1]), sum);
            sum = _mm256_add_ps(_mm256_mul_ps(single(rows[0] + at), b[0]), sum);
            sums[q] = _mm256_cvtps_epi32(sum);
        }
        storeBytes(into + x, sums[0], sums[1], sums[2], sums[3]);
    }
}

AVX2_TARGET void acrossRowsBilinear(unsigned char* into, const std::int32_t* const* rows, const std::int16_t* weights,
                                    int width) {
    const __m256i w0 = _mm256_set1_epi16(weights[0]), w1 = _mm256_set1_epi16(weights[1]);
    const __m256i rounding = _mm256_set1_epi16(1 << (bilinearRoundShift - 1));
    for (int x = 0; x < width; x += block) {
        __m256i halves[2];
        for (int h = 0; h < 2; ++h) {
            const int at = x + h * 2 * group;
            const __m256i sum = _mm256_add_epi16(_mm256_mulhi_epi16(narrowed(rows[0] + at), w0),
                                                 _mm256_mulhi_epi16(narrowed(rows[1] + at), w1));
            halves[h] = _mm256_srai_epi16(_mm256_add_epi16(sum, rounding), bilinearRoundShift);
        }
        const __m256i bytes = _mm256_packus_epi16(halves[0], halves[1]);
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(into + x), _mm256_permutevar8x32_epi32(bytes, order));
    }
}

void acrossRowsAvx2(unsigned char* into, const std::int32_t* const* rows, const std::int16_t* weights,
                    Interpolation interpolation, int width) {
    switch (interpolation) {
        case Interpolation::nearest: break;
        case Interpolation::bilinear: acrossRowsBilinear(into, rows, weights, width); break;
        case Interpolation::bicubic: acrossRowsInSingles(into, rows, weights, width); break;
        case Interpolation::lanczos: acrossRowsInIntegers<mostTaps>(into, rows, weights, width); break;
    }
}

#undef AVX2_TARGET

}  // namespace

Kernels avx2Kernels() { return {tableBytesAvx2, makeTableAvx2, alongRowAvx2, acrossRowsAvx2, kernels::interleaveAvx2}; }

}  // namespace resizing

#endif
