#include "kernels.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kernels {

void scaleRowPortable(unsigned char* target, const unsigned char* source, const Columns& columns) {
    scaleSamples(target, source, columns, 0, columns.targetLength);
}

void blendRowsPortable(unsigned char* target, const unsigned char* a, const unsigned char* b, std::size_t length) {
    for (std::size_t x = 0; x < length; ++x) target[x] = static_cast<unsigned char>((a[x] + b[x]) >> 1);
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

// The 16 target samples of group g from one 16-byte load and two shuffles.
__attribute__((target("ssse3"))) inline void scaleGroup(unsigned char* target, const unsigned char* source,
                                                        const Columns& columns, int g) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + columns.load[g]));
    const unsigned char* shuffle = columns.shuffles + shuffleOffset(g);
    const __m128i own = _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle)));
    const __m128i next = _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle + 32)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 16 * g), floorMean(own, next));
}

__attribute__((target("ssse3"))) inline void scaleGroupOrSamples(unsigned char* target, const unsigned char* source,
                                                                 const Columns& columns, int g) {
    if (columns.load[g] >= 0) {
        scaleGroup(target, source, columns, g);
    } else {
        scaleSamples(target, source, columns, 16 * g, 16 * g + 16);
    }
}

}  // namespace

__attribute__((target("ssse3"))) void scaleRowSsse3(unsigned char* target, const unsigned char* source,
                                                    const Columns& columns) {
    for (int g = 0; g < columns.groups; ++g) scaleGroupOrSamples(target, source, columns, g);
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

__attribute__((target("avx2"))) void scaleRowAvx2(unsigned char* target, const unsigned char* source,
                                                  const Columns& columns) {
    int g = 0;
    for (; g + 1 < columns.groups; g += 2) {
        const std::int32_t first = columns.load[g];
        const std::int32_t second = columns.load[g + 1];
        if ((first | second) < 0) {
            scaleGroupOrSamples(target, source, columns, g);
            scaleGroupOrSamples(target, source, columns, g + 1);
            continue;
        }
        const __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + first))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + second)), 1);
        const unsigned char* shuffle = columns.shuffles + shuffleOffset(g);
        const __m256i own = _mm256_shuffle_epi8(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shuffle)));
        const __m256i next =
            _mm256_shuffle_epi8(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shuffle + 32)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + 16 * g), floorMean(own, next));
    }
    if (g < columns.groups) scaleGroupOrSamples(target, source, columns, g);
    scaleSamples(target, source, columns, 16 * columns.groups, columns.targetLength);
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
