#include "kernels.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kernels {

void scaleRowPortable(unsigned char* target, const unsigned char* source, const Columns& columns) {
    scaleSamples(target, source, columns, 0, columns.targetLength);
}

void blendRowsPortable(unsigned char* target, const unsigned char* a, const unsigned char* b, std::size_t length) {
    for (std::size_t x = 0; x < length; ++x) target[x] = stepping::mean(a[x], b[x]);
}

#if defined(__x86_64__)

namespace {

// Floor mean of 16 byte pairs: the rounded-up mean less the bit that rounding added.
__attribute__((target("sse2"))) inline __m128i floorMean(__m128i a, __m128i b) {
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

__attribute__((target("avx2"))) inline __m256i floorMean(__m256i a, __m256i b) {
    return _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
}

inline const __m128i* at(const unsigned char* p) { return reinterpret_cast<const __m128i*>(p); }

// The 16 target samples of group g out of its one or two 16-byte loads, or one at a time.
__attribute__((target("ssse3"))) inline void scaleGroup(unsigned char* target, const unsigned char* source,
                                                        const Columns& columns, int g) {
    const unsigned char* const from = source + columns.loadStart[g];
    const unsigned char* const shuffle = columns.firstShuffles + shuffleOffset(g);
    __m128i own;
    __m128i next;
    if (columns.loadCount[g] == 1) {
        const __m128i v = _mm_loadu_si128(at(from));
        own = _mm_shuffle_epi8(v, _mm_loadu_si128(at(shuffle)));
        next = _mm_shuffle_epi8(v, _mm_loadu_si128(at(shuffle + 32)));
    } else if (columns.loadCount[g] == 2) {
        const unsigned char* const second = columns.secondShuffles + shuffleOffset(g);
        const __m128i v0 = _mm_loadu_si128(at(from));
        const __m128i v1 = _mm_loadu_si128(at(from + 16));
        own = _mm_or_si128(_mm_shuffle_epi8(v0, _mm_loadu_si128(at(shuffle))),
                           _mm_shuffle_epi8(v1, _mm_loadu_si128(at(second))));
        next = _mm_or_si128(_mm_shuffle_epi8(v0, _mm_loadu_si128(at(shuffle + 32))),
                            _mm_shuffle_epi8(v1, _mm_loadu_si128(at(second + 32))));
    } else {
        scaleSamples(target, source, columns, 16 * g, 16 * g + 16);
        return;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 16 * g), floorMean(own, next));
}

}  // namespace

__attribute__((target("ssse3"))) void scaleRowSsse3(unsigned char* target, const unsigned char* source,
                                                    const Columns& columns) {
    for (int g = 0; g < columns.groups; ++g) scaleGroup(target, source, columns, g);
    scaleSamples(target, source, columns, 16 * columns.groups, columns.targetLength);
}

__attribute__((target("sse2"))) void blendRowsSse2(unsigned char* target, const unsigned char* a,
                                                   const unsigned char* b, std::size_t length) {
    std::size_t x = 0;
    for (; x + 16 <= length; x += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + x), floorMean(va, vb));
    }
    blendRowsPortable(target + x, a + x, b + x, length - x);
}

namespace {

// Two 16-byte loads, one into each lane.
__attribute__((target("avx2"))) inline __m256i loadLanes(const unsigned char* low, const unsigned char* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(at(low))), _mm_loadu_si128(at(high)), 1);
}

__attribute__((target("avx2"))) inline __m256i shuffleLanes(__m256i v, const unsigned char* shuffle) {
    return _mm256_shuffle_epi8(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shuffle)));
}

}  // namespace

__attribute__((target("avx2"))) void scaleRowAvx2(unsigned char* target, const unsigned char* source,
                                                  const Columns& columns) {
    // Held in locals: the stores to target could otherwise alias the tables' fields.
    const int groups = columns.groups;
    const std::int32_t* const loadStart = columns.loadStart;
    const std::uint8_t* const loadCount = columns.loadCount;
    const unsigned char* const firstShuffles = columns.firstShuffles;
    const unsigned char* const secondShuffles = columns.secondShuffles;
    int g = 0;
    // A pair of groups with the same number of loads goes through both lanes at once.
    for (; g + 1 < groups; g += 2) {
        const int count = loadCount[g];
        const unsigned char* const first = source + loadStart[g];
        const unsigned char* const second = source + loadStart[g + 1];
        const std::size_t offset = shuffleOffset(g);
        __m256i own;
        __m256i next;
        if (count == 1 && loadCount[g + 1] == 1) {
            const __m256i v = loadLanes(first, second);
            own = shuffleLanes(v, firstShuffles + offset);
            next = shuffleLanes(v, firstShuffles + offset + 32);
        } else if (count == 2 && loadCount[g + 1] == 2) {
            const __m256i v0 = loadLanes(first, second);
            const __m256i v1 = loadLanes(first + 16, second + 16);
            own = _mm256_or_si256(shuffleLanes(v0, firstShuffles + offset), shuffleLanes(v1, secondShuffles + offset));
            next = _mm256_or_si256(shuffleLanes(v0, firstShuffles + offset + 32),
                                   shuffleLanes(v1, secondShuffles + offset + 32));
        } else {
            scaleGroup(target, source, columns, g);
            scaleGroup(target, source, columns, g + 1);
            continue;
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + 16 * g), floorMean(own, next));
    }
    if (g < groups) scaleGroup(target, source, columns, g);
    scaleSamples(target, source, columns, 16 * groups, columns.targetLength);
}

__attribute__((target("avx2"))) void blendRowsAvx2(unsigned char* target, const unsigned char* a,
                                                   const unsigned char* b, std::size_t length) {
    std::size_t x = 0;
    for (; x + 32 <= length; x += 32) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + x), floorMean(va, vb));
    }
    blendRowsSse2(target + x, a + x, b + x, length - x);
}

#endif

}  // namespace kernels
