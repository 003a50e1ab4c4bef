/*
 * Counts the pixels that differ between two runs of three-byte pixels and keeps the largest
 * difference of a single channel, adding both to a running total. The public call picks the widest
 * version the processor supports, once, and sends later calls through the same check and dispatch.
 * Each vector version works in whole blocks and hands what is left to the next narrower one, so
 * 100 pixels under AVX-512 go as 64, 32 and 4. The total is only ever added to or raised, so rows
 * can be fed one after another into one that started at zero.
 */
#include "difference.hpp"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Also finishes the tail of the vector versions, so it starts from the largest difference already
// in the total; zero pixels leave the total unchanged.
void addPortable(Difference& into, const unsigned char* a, const unsigned char* b, std::size_t pixels) {
    std::int64_t differing = 0;
    int largest = into.largest;
    for (std::size_t p = 0; p < 3 * pixels; p += 3) {
        bool differs = false;
        for (std::size_t c = p; c < p + 3; ++c) {
            const int d = a[c] > b[c] ? a[c] - b[c] : b[c] - a[c];
            differs = differs || d != 0;
            largest = std::max(largest, d);
        }
        // A pixel counts once, however many of its channels differ.
        differing += differs ? 1 : 0;
    }
    into.pixels += differing;
    into.largest = largest;
}

#if defined(__x86_64__)

// 32 pixels (96 bytes, three vectors) at a time: the bytes that differ as one 96-bit mask, in which a pixel's
// three bits are folded onto its first and counted; the largest difference kept per byte lane.
__attribute__((target("avx2,popcnt"))) void addAvx2(Difference& into, const unsigned char* a, const unsigned char* b,
                                                    std::size_t pixels) {
    using Bits = unsigned __int128;
    // Bit 3i for each pixel i of 32.
    Bits firstOfPixel = 0;
    for (int i = 0; i < 32; ++i) firstOfPixel |= Bits{1} << (3 * i);
    __m256i largest = _mm256_setzero_si256();
    std::int64_t differing = 0;
    std::size_t p = 0;
    for (; p + 32 <= pixels; p += 32) {
        Bits differs = 0;
        for (int v = 0; v < 3; ++v) {
            const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 3 * p + 32 * v));
            const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 3 * p + 32 * v));
            // Larger minus smaller stays within an unsigned byte: 10 and 250 give 240, where a
            // plain byte subtraction of 250 from 10 would wrap to 16.
            const __m256i d = _mm256_sub_epi8(_mm256_max_epu8(va, vb), _mm256_min_epu8(va, vb));
            largest = _mm256_max_epu8(largest, d);
            const std::uint32_t same =
                static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(d, _mm256_setzero_si256())));
            // Widened before the shift, since a shift by 32 or 64 would be undefined on a 32-bit
            // value.
            differs |= Bits{~same} << (32 * v);
        }
        // A difference in byte 4, the second channel of pixel 1, reaches bit 3 through the shift
        // by one; its copy at bit 2 is masked away.
        const Bits folded = (differs | differs >> 1 | differs >> 2) & firstOfPixel;
        differing += __builtin_popcountll(static_cast<std::uint64_t>(folded)) +
                     __builtin_popcountll(static_cast<std::uint64_t>(folded >> 64));
    }
    // The aligned store needs this 32-byte alignment.
    alignas(32) unsigned char lanes[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), largest);
    into.pixels += differing;
    into.largest = std::max<int>(into.largest, *std::max_element(lanes, lanes + 32));
    // At most 31 pixels remain.
    addPortable(into, a + 3 * p, b + 3 * p, pixels - p);
}

// The first byte of each pixel among the 64 bytes of each of the three parts of 64 pixels: bits b of part w where
// 64 w + b is a multiple of 3.
constexpr std::uint64_t firstBytes(int part) {
    // The pattern shifts because 64 is not a multiple of 3: the first set bit is 0, 2 and 1 for
    // parts 0, 1 and 2.
    std::uint64_t bits = 0;
    for (int b = 0; b < 64; ++b) {
        if ((64 * part + b) % 3 == 0) bits |= std::uint64_t{1} << b;
    }
    return bits;
}

// 64 pixels (192 bytes, three vectors) at a time: the masks of the differing bytes, each pixel's three bits folded
// onto its first across the masks' boundaries, and counted.
__attribute__((target("avx512f,avx512bw,popcnt"))) void addAvx512(Difference& into, const unsigned char* a,
                                                                  const unsigned char* b, std::size_t pixels) {
    constexpr std::uint64_t first[3] = {firstBytes(0), firstBytes(1), firstBytes(2)};
    __m512i largest = _mm512_setzero_si512();
    std::int64_t differing = 0;
    std::size_t p = 0;
    for (; p + 64 <= pixels; p += 64) {
        std::uint64_t m[3];
        for (int v = 0; v < 3; ++v) {
            const __m512i va = _mm512_loadu_si512(a + 3 * p + 64 * v);
            const __m512i vb = _mm512_loadu_si512(b + 3 * p + 64 * v);
            const __m512i d = _mm512_sub_epi8(_mm512_max_epu8(va, vb), _mm512_min_epu8(va, vb));
            largest = _mm512_max_epu8(largest, d);
            m[v] = _mm512_test_epi8_mask(d, d);
        }
        // Pixel 21 occupies bytes 63 to 65, so its last two bits come from the low end of the next
        // mask. The third mask needs no neighbour, as byte 191 ends pixel 63.
        const std::uint64_t folded[3] = {m[0] | (m[0] >> 1 | m[1] << 63) | (m[0] >> 2 | m[1] << 62),
                                         m[1] | (m[1] >> 1 | m[2] << 63) | (m[1] >> 2 | m[2] << 62),
                                         m[2] | m[2] >> 1 | m[2] >> 2};
        for (int v = 0; v < 3; ++v) differing += __builtin_popcountll(folded[v] & first[v]);
    }
    alignas(64) unsigned char lanes[64];
    _mm512_store_si512(lanes, largest);
    into.pixels += differing;
    into.largest = std::max<int>(into.largest, *std::max_element(lanes, lanes + 64));
    addAvx2(into, a + 3 * p, b + 3 * p, pixels - p);
}

#endif

}  // namespace

bool differenceAvailable(DifferenceIsa isa) {
#if defined(__x86_64__)
    if (isa == DifferenceIsa::avx2) return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    if (isa == DifferenceIsa::avx512) {
        // AVX2 is required too, because the AVX-512 version passes its tail to the AVX2 one.
        return differenceAvailable(DifferenceIsa::avx2) && __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("avx512bw");
    }
#endif
    return isa == DifferenceIsa::portable;
}

void addDifference(DifferenceIsa isa, Difference& into, const unsigned char* a, const unsigned char* b,
                   std::size_t pixels) {
#if defined(__x86_64__)
    if (isa == DifferenceIsa::avx512 && differenceAvailable(isa)) {
        addAvx512(into, a, b, pixels);
        return;
    }
    if (isa == DifferenceIsa::avx2 && differenceAvailable(isa)) {
        addAvx2(into, a, b, pixels);
        return;
    }
#else
    (void)isa;
#endif
    addPortable(into, a, b, pixels);
}

void addDifference(Difference& into, const unsigned char* a, const unsigned char* b, std::size_t pixels) {
    // Initialised on the first call and kept, so the choice is not repeated per row.
    static const DifferenceIsa best = differenceAvailable(DifferenceIsa::avx512) ? DifferenceIsa::avx512
                                      : differenceAvailable(DifferenceIsa::avx2) ? DifferenceIsa::avx2
                                                                                 : DifferenceIsa::portable;
    addDifference(best, into, a, b, pixels);
}
