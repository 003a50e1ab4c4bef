// The row kernels of each instruction set: scaling, lone rows, blending two rows and interleaving three planes.
#include "kernels.hpp"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kernels {

void scaleRowPortable(unsigned char* target, const unsigned char* source, const Columns& columns) {
    scaleSamples(target, source, columns, 0, columns.targetLength);
}

namespace {

// Target samples [begin, targetLength) of a row, stepped sample by sample.
void stepSamples(unsigned char* target, const unsigned char* source, int sourceLength, int targetLength,
                 float threshold, int begin) {
    stepping::walk(sourceLength, targetLength, threshold, begin, targetLength, [&](int k, stepping::Sample sample) {
        const unsigned char v = source[sample.index];
        target[k] = sample.blend ? stepping::mean(v, source[sample.index + 1]) : v;
    });
}

}  // namespace

void scaleLoneRowPortable(unsigned char* target, const unsigned char* source, int sourceLength, int targetLength,
                          float threshold) {
    if (sourceLength < 1 || targetLength < 1) return;
    stepSamples(target, source, sourceLength, targetLength, threshold, 0);
}

void blendRowsPortable(unsigned char* target, const unsigned char* a, const unsigned char* b, std::size_t length) {
    for (std::size_t x = 0; x < length; ++x) target[x] = stepping::mean(a[x], b[x]);
}

void interleavePortable(unsigned char* target, const unsigned char* const planes[3], std::size_t length) {
    const unsigned char* const a = planes[0];
    const unsigned char* const b = planes[1];
    const unsigned char* const c = planes[2];
    for (std::size_t x = 0; x < length; ++x) {
        target[3 * x] = a[x];
        target[3 * x + 1] = b[x];
        target[3 * x + 2] = c[x];
    }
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

// For each of the three 16-byte stores of 16 interleaved pixels: which byte of plane 0, 1 and 2 goes in each lane.
constexpr unsigned char noByte = 0x80;
struct InterleaveShuffles {
    alignas(16) unsigned char lanes[3][3][16];  // [store][plane][lane]
};

constexpr InterleaveShuffles interleaveShuffles() {
    InterleaveShuffles shuffles{};
    for (int store = 0; store < 3; ++store) {
        for (int lane = 0; lane < 16; ++lane) {
            const int byte = 16 * store + lane;
            for (int plane = 0; plane < 3; ++plane) {
                shuffles.lanes[store][plane][lane] = byte % 3 == plane ? static_cast<unsigned char>(byte / 3) : noByte;
            }
        }
    }
    return shuffles;
}

constexpr InterleaveShuffles interleaving = interleaveShuffles();

}  // namespace

__attribute__((target("ssse3"))) void interleaveSsse3(unsigned char* target, const unsigned char* const planes[3],
                                                      std::size_t length) {
    const unsigned char* const a = planes[0];
    const unsigned char* const b = planes[1];
    const unsigned char* const c = planes[2];
    __m128i shuffles[3][3];
    for (int store = 0; store < 3; ++store) {
        for (int plane = 0; plane < 3; ++plane)
            shuffles[store][plane] = _mm_load_si128(reinterpret_cast<const __m128i*>(interleaving.lanes[store][plane]));
    }
    std::size_t x = 0;
    for (; x + 16 <= length; x += 16) {
        const __m128i va = _mm_loadu_si128(at(a + x));
        const __m128i vb = _mm_loadu_si128(at(b + x));
        const __m128i vc = _mm_loadu_si128(at(c + x));
        for (int store = 0; store < 3; ++store) {
            const __m128i out = _mm_or_si128(
                _mm_or_si128(_mm_shuffle_epi8(va, shuffles[store][0]), _mm_shuffle_epi8(vb, shuffles[store][1])),
                _mm_shuffle_epi8(vc, shuffles[store][2]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 3 * x + 16 * store), out);
        }
    }
    const unsigned char* const rest[3] = {a + x, b + x, c + x};
    interleavePortable(target + 3 * x, rest, length - x);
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

namespace {

// The 32 target samples of pair p of groups that each take one load.
__attribute__((target("avx2"))) inline void scaleSinglePair(unsigned char* target, const unsigned char* source,
                                                            const std::int32_t* loadStart,
                                                            const unsigned char* shuffles, int p) {
    const __m256i v = loadLanes(source + loadStart[2 * p], source + loadStart[2 * p + 1]);
    const unsigned char* const shuffle = shuffles + 64 * static_cast<std::size_t>(p);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + 32 * static_cast<std::size_t>(p)),
                        floorMean(shuffleLanes(v, shuffle), shuffleLanes(v, shuffle + 32)));
}

// Groups [firstGroup, endGroup) of a row, firstGroup even.
__attribute__((target("avx2"))) void scaleGroupsAvx2(unsigned char* target, const unsigned char* source,
                                                     const Columns& columns, int firstGroup, int endGroup) {
    // Held in locals: the stores to target could otherwise alias the tables' fields.
    const std::int32_t* const loadStart = columns.loadStart;
    const std::uint8_t* const loadCount = columns.loadCount;
    const unsigned char* const firstShuffles = columns.firstShuffles;
    const unsigned char* const secondShuffles = columns.secondShuffles;
    int g = firstGroup;
    // A pair of groups with the same number of loads goes through both lanes at once.
    for (; g + 1 < endGroup; g += 2) {
        const int count = loadCount[g];
        if (count == 1 && loadCount[g + 1] == 1) {
            scaleSinglePair(target, source, loadStart, firstShuffles, g / 2);
        } else if (count == 2 && loadCount[g + 1] == 2) {
            const unsigned char* const first = source + loadStart[g];
            const unsigned char* const second = source + loadStart[g + 1];
            const std::size_t offset = shuffleOffset(g);
            const __m256i v0 = loadLanes(first, second);
            const __m256i v1 = loadLanes(first + 16, second + 16);
            const __m256i own =
                _mm256_or_si256(shuffleLanes(v0, firstShuffles + offset), shuffleLanes(v1, secondShuffles + offset));
            const __m256i next = _mm256_or_si256(shuffleLanes(v0, firstShuffles + offset + 32),
                                                 shuffleLanes(v1, secondShuffles + offset + 32));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + 16 * g), floorMean(own, next));
        } else {
            scaleGroup(target, source, columns, g);
            scaleGroup(target, source, columns, g + 1);
        }
    }
    if (g < endGroup) scaleGroup(target, source, columns, g);
}

}  // namespace

// The leading pairs of groups that each take one load (every pair of an enlargement) go through a loop without
// branches, two pairs a step; the rest as scaleGroupsAvx2 does them.
__attribute__((target("avx2"))) void scaleRowAvx2(unsigned char* target, const unsigned char* source,
                                                  const Columns& columns) {
    const std::int32_t* const loadStart = columns.loadStart;
    const unsigned char* const shuffles = columns.firstShuffles;
    const int singlePairs = columns.singlePairs;
    int p = 0;
    for (; p + 2 <= singlePairs; p += 2) {
        scaleSinglePair(target, source, loadStart, shuffles, p);
        scaleSinglePair(target, source, loadStart, shuffles, p + 1);
    }
    if (p < singlePairs) scaleSinglePair(target, source, loadStart, shuffles, p);
    scaleGroupsAvx2(target, source, columns, 2 * singlePairs, columns.groups);
    scaleSamples(target, source, columns, 16 * columns.groups, columns.targetLength);
}

namespace {

// 16 32-bit lanes in two vectors packed into 16 bytes in lane order; each value must lie in [0, 255].
__attribute__((target("avx2"))) inline __m128i packBytes(__m256i low, __m256i high) {
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

}  // namespace

// Sixteen target samples at a time with their source samples and errors stepped in vector lanes, shuffled out of two
// 16-byte loads; rows whose groups could span more than 32 source samples (reductions beyond half) step one by one.
__attribute__((target("avx2"))) void scaleLoneRowAvx2(unsigned char* target, const unsigned char* source,
                                                      int sourceLength, int targetLength, float threshold) {
    if (sourceLength < 1 || targetLength < 1) return;
    const int level = stepping::blendLevel(targetLength, threshold);
    const int end = targetLength - stepping::tailLength(sourceLength, targetLength);
    const std::int64_t s = sourceLength;
    const std::int64_t t = targetLength;
    // 16 samples read below floor(15 * s / t) + 2 source samples; errors stay below 2 * t, inside an int.
    if (sourceLength < 32 || end < 16 || 15 * s >= 30 * t || t > (std::int64_t{1} << 30)) {
        stepSamples(target, source, sourceLength, targetLength, threshold, 0);
        return;
    }
    alignas(32) std::int32_t index[16];
    alignas(32) std::int32_t error[16];
    for (int j = 0; j < 16; ++j) {
        const stepping::Stepper at(sourceLength, targetLength, j);
        index[j] = at.index;
        error[j] = at.error;
    }
    __m256i indexLow = _mm256_load_si256(reinterpret_cast<const __m256i*>(index));
    __m256i indexHigh = _mm256_load_si256(reinterpret_cast<const __m256i*>(index + 8));
    __m256i errorLow = _mm256_load_si256(reinterpret_cast<const __m256i*>(error));
    __m256i errorHigh = _mm256_load_si256(reinterpret_cast<const __m256i*>(error + 8));
    const __m256i indexStep = _mm256_set1_epi32(static_cast<int>(16 * s / t));
    const __m256i errorStep = _mm256_set1_epi32(static_cast<int>(16 * s % t));
    const __m256i length = _mm256_set1_epi32(targetLength);
    const __m256i belowLength = _mm256_set1_epi32(targetLength - 1);
    const __m256i belowLevel = _mm256_set1_epi32(level - 1);
    const __m256i last = _mm256_set1_epi32(sourceLength - 1);
    const int lastLoad = sourceLength - 32;
    const __m128i inFirst = _mm_set1_epi8(15);
    int k = 0;
    for (; k + 16 <= end; k += 16) {
        const int start = std::min(_mm256_cvtsi256_si32(indexLow), lastLoad);
        const __m256i first = _mm256_set1_epi32(start);
        // A lane blends (its next offset one more) where error >= level and the sample is not the last one.
        const __m256i blendLow =
            _mm256_and_si256(_mm256_cmpgt_epi32(errorLow, belowLevel), _mm256_cmpgt_epi32(last, indexLow));
        const __m256i blendHigh =
            _mm256_and_si256(_mm256_cmpgt_epi32(errorHigh, belowLevel), _mm256_cmpgt_epi32(last, indexHigh));
        const __m256i ownLow = _mm256_sub_epi32(indexLow, first);
        const __m256i ownHigh = _mm256_sub_epi32(indexHigh, first);
        const __m128i own = packBytes(ownLow, ownHigh);
        const __m128i next = packBytes(_mm256_sub_epi32(ownLow, blendLow), _mm256_sub_epi32(ownHigh, blendHigh));
        const __m128i v0 = _mm_loadu_si128(at(source + start));
        const __m128i v1 = _mm_loadu_si128(at(source + start + 16));
        // A shuffle reads the low four bits of an offset: offsets from 16 on take the second load's byte.
        const __m128i ownSamples =
            _mm_blendv_epi8(_mm_shuffle_epi8(v0, own), _mm_shuffle_epi8(v1, own), _mm_cmpgt_epi8(own, inFirst));
        const __m128i nextSamples =
            _mm_blendv_epi8(_mm_shuffle_epi8(v0, next), _mm_shuffle_epi8(v1, next), _mm_cmpgt_epi8(next, inFirst));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + k), floorMean(ownSamples, nextSamples));
        // Sixteen samples on: the error grows by errorStep and wraps past the length, carrying one source sample.
        errorLow = _mm256_add_epi32(errorLow, errorStep);
        errorHigh = _mm256_add_epi32(errorHigh, errorStep);
        const __m256i wrapLow = _mm256_cmpgt_epi32(errorLow, belowLength);
        const __m256i wrapHigh = _mm256_cmpgt_epi32(errorHigh, belowLength);
        errorLow = _mm256_sub_epi32(errorLow, _mm256_and_si256(wrapLow, length));
        errorHigh = _mm256_sub_epi32(errorHigh, _mm256_and_si256(wrapHigh, length));
        indexLow = _mm256_sub_epi32(_mm256_add_epi32(indexLow, indexStep), wrapLow);
        indexHigh = _mm256_sub_epi32(_mm256_add_epi32(indexHigh, indexStep), wrapHigh);
    }
    // The rest of the main pass and the tail, stepped on from sample k.
    stepSamples(target, source, sourceLength, targetLength, threshold, k);
}

// 32 pixels at a time: each lane interleaves 16 of them as the SSSE3 kernel does, and the six 16-byte pieces are
// put back in order by lane permutes.
__attribute__((target("avx2"))) void interleaveAvx2(unsigned char* target, const unsigned char* const planes[3],
                                                    std::size_t length) {
    const unsigned char* const a = planes[0];
    const unsigned char* const b = planes[1];
    const unsigned char* const c = planes[2];
    __m256i shuffles[3][3];
    for (int store = 0; store < 3; ++store) {
        for (int plane = 0; plane < 3; ++plane) {
            shuffles[store][plane] = _mm256_broadcastsi128_si256(
                _mm_load_si128(reinterpret_cast<const __m128i*>(interleaving.lanes[store][plane])));
        }
    }
    std::size_t x = 0;
    for (; x + 32 <= length; x += 32) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x));
        const __m256i vc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + x));
        __m256i piece[3];
        for (int store = 0; store < 3; ++store) {
            piece[store] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(va, shuffles[store][0]),
                                                           _mm256_shuffle_epi8(vb, shuffles[store][1])),
                                           _mm256_shuffle_epi8(vc, shuffles[store][2]));
        }
        // Lane 0 holds bytes 0-47 of the 96 in its three pieces, lane 1 bytes 48-95.
        __m256i* const out = reinterpret_cast<__m256i*>(target + 3 * x);
        _mm256_storeu_si256(out, _mm256_permute2x128_si256(piece[0], piece[1], 0x20));
        _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(piece[2], piece[0], 0x30));
        _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(piece[1], piece[2], 0x31));
    }
    const unsigned char* const rest[3] = {a + x, b + x, c + x};
    // As in blendRowsAvx2: the upper halves cleared before the legacy-encoded SSSE3 kernel.
    _mm256_zeroupper();
    interleaveSsse3(target + 3 * x, rest, length - x);
}

namespace {

// 32 floor means of a and b into target.
__attribute__((target("avx2"))) inline void blend32(unsigned char* target, const unsigned char* a,
                                                    const unsigned char* b) {
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target), floorMean(va, vb));
}

}  // namespace

__attribute__((target("avx2"))) void blendRowsAvx2(unsigned char* target, const unsigned char* a,
                                                   const unsigned char* b, std::size_t length) {
    std::size_t x = 0;
    // Two vectors a step, then one.
    for (; x + 64 <= length; x += 64) {
        blend32(target + x, a + x, b + x);
        blend32(target + x + 32, a + x + 32, b + x + 32);
    }
    for (; x + 32 <= length; x += 32) blend32(target + x, a + x, b + x);
    // The SSE2 kernel is in the legacy encoding, which runs slowly while the upper halves of the vector registers
    // are in use.
    _mm256_zeroupper();
    blendRowsSse2(target + x, a + x, b + x, length - x);
}

#define AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace {

// A byte permute of v; through the zero-masking form, since the plain one's header leaves its unused source
// undefined, which GCC 12 warns of.
AVX512_TARGET inline __m512i permuteBytes(__m512i at, __m512i v) {
    return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, at, v);
}

AVX512_TARGET inline __m512i floorMean(__m512i a, __m512i b) {
    return _mm512_sub_epi8(_mm512_avg_epu8(a, b), _mm512_and_si512(_mm512_xor_si512(a, b), _mm512_set1_epi8(1)));
}

}  // namespace

// 64 target samples at a time, each byte permuted out of one or two 64-byte loads; groups that span more go in
// groups of 16 as the AVX2 kernel does them, and so does what is left of the row.
AVX512_TARGET void scaleRowAvx512(unsigned char* target, const unsigned char* source, const Columns& columns) {
    const int wideGroups = columns.wideGroups;
    const std::int32_t* const loadStart = columns.wideLoadStart;
    const std::uint8_t* const loadCount = columns.wideLoadCount;
    const std::uint8_t* const permutes = columns.widePermutes;
    for (int g = 0; g < wideGroups; ++g) {
        const unsigned char* const from = source + loadStart[g];
        const __m512i ownAt = _mm512_loadu_si512(permutes + 128 * static_cast<std::size_t>(g));
        const __m512i nextAt = _mm512_loadu_si512(permutes + 128 * static_cast<std::size_t>(g) + 64);
        __m512i own;
        __m512i next;
        if (loadCount[g] == 1) {
            const __m512i v = _mm512_loadu_si512(from);
            own = permuteBytes(ownAt, v);
            next = permuteBytes(nextAt, v);
        } else if (loadCount[g] == 2) {
            const __m512i v0 = _mm512_loadu_si512(from);
            const __m512i v1 = _mm512_loadu_si512(from + 64);
            own = _mm512_permutex2var_epi8(v0, ownAt, v1);
            next = _mm512_permutex2var_epi8(v0, nextAt, v1);
        } else {
            scaleGroupsAvx2(target, source, columns, 4 * g, 4 * g + 4);
            continue;
        }
        _mm512_storeu_si512(target + 64 * g, floorMean(own, next));
    }
    scaleGroupsAvx2(target, source, columns, 4 * wideGroups, columns.groups);
    scaleSamples(target, source, columns, 16 * columns.groups, columns.targetLength);
}

AVX512_TARGET void blendRowsAvx512(unsigned char* target, const unsigned char* a, const unsigned char* b,
                                   std::size_t length) {
    std::size_t x = 0;
    for (; x + 64 <= length; x += 64)
        _mm512_storeu_si512(target + x, floorMean(_mm512_loadu_si512(a + x), _mm512_loadu_si512(b + x)));
    blendRowsAvx2(target + x, a + x, b + x, length - x);
}

namespace {

// For each of the three 64-byte stores of 64 interleaved pixels: which byte of planes 0 and 1 goes in each lane
// (from 64 on: plane 1's), which lanes come from plane 2 instead, and their byte there.
struct WideInterleave {
    alignas(64) unsigned char firstTwo[3][64];
    alignas(64) unsigned char third[3][64];
    std::uint64_t fromThird[3];
};

constexpr WideInterleave wideInterleave() {
    WideInterleave w{};
    for (int store = 0; store < 3; ++store) {
        for (int lane = 0; lane < 64; ++lane) {
            const int byte = 64 * store + lane;
            const int pixel = byte / 3;
            const int plane = byte % 3;
            w.firstTwo[store][lane] = static_cast<unsigned char>(plane == 1 ? 64 + pixel : pixel);
            w.third[store][lane] = static_cast<unsigned char>(pixel);
            if (plane == 2) w.fromThird[store] |= std::uint64_t{1} << lane;
        }
    }
    return w;
}

constexpr WideInterleave wideInterleaving = wideInterleave();

}  // namespace

AVX512_TARGET void interleaveAvx512(unsigned char* target, const unsigned char* const planes[3], std::size_t length) {
    const unsigned char* const a = planes[0];
    const unsigned char* const b = planes[1];
    const unsigned char* const c = planes[2];
    __m512i firstTwo[3];
    __m512i third[3];
    for (int store = 0; store < 3; ++store) {
        firstTwo[store] = _mm512_load_si512(wideInterleaving.firstTwo[store]);
        third[store] = _mm512_load_si512(wideInterleaving.third[store]);
    }
    std::size_t x = 0;
    for (; x + 64 <= length; x += 64) {
        const __m512i va = _mm512_loadu_si512(a + x);
        const __m512i vb = _mm512_loadu_si512(b + x);
        const __m512i vc = _mm512_loadu_si512(c + x);
        for (int store = 0; store < 3; ++store) {
            const __m512i ab = _mm512_permutex2var_epi8(va, firstTwo[store], vb);
            const __m512i out = _mm512_mask_permutexvar_epi8(ab, wideInterleaving.fromThird[store], third[store], vc);
            _mm512_storeu_si512(target + 3 * x + 64 * store, out);
        }
    }
    const unsigned char* const rest[3] = {a + x, b + x, c + x};
    interleaveAvx2(target + 3 * x, rest, length - x);
}

#undef AVX512_TARGET
#endif

}  // namespace kernels
