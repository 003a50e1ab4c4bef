// Internal: what the SSIM of many thresholds (ssim.cpp) and the SSIM of two lumas (lumassim.cpp) share: the edges'
// reflection, the luma of a row, and vectors of doubles with their loads, stores and the window's sum, written once for
// every version's width. Both files are built with -ffp-contract=off, so that every version gives the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "ssim.hpp"

namespace ssimvectors {

// Inlined where used, in the instructions of the version that uses them.
#define SSIM_INLINE __attribute__((always_inline)) inline

// The sample that position p of an axis of `length` samples stands for, reflected at the edges without repeating
// the edge sample, as often as it takes.
inline int reflect(int p, int length) {
    if (length == 1) return 0;
    while (p < 0 || p >= length) p = p < 0 ? -p : 2 * (length - 1) - p;
    return p;
}

// The luma of a row of three interleaved channels: a plain loop, which the compiler makes a vector loop of in each
// version's instructions.
SSIM_INLINE void interleavedLumaRow(unsigned char* __restrict luma, const unsigned char* __restrict pixels,
                                    std::size_t width) {
    for (std::size_t c = 0; c < width; ++c) luma[c] = lumaOf(pixels[3 * c], pixels[3 * c + 1], pixels[3 * c + 2]);
}

// Where a block of scratch memory given `cacheLine - 1` bytes to spare starts on a cache line, so that the whole
// vectors loaded from it never straddle two.
constexpr std::size_t cacheLine = 64;

inline unsigned char* onCacheLine(void* block) {
    return reinterpret_cast<unsigned char*>((reinterpret_cast<std::uintptr_t>(block) + cacheLine - 1) &
                                            ~std::uintptr_t{cacheLine - 1});
}

// A vector of `width` doubles, and of as many bytes, 16-bit counts and 32-bit integers.
template <int width>
struct Vectors {
    typedef double Doubles __attribute__((vector_size(width * sizeof(double))));
    typedef unsigned char Bytes __attribute__((vector_size(width)));
    typedef std::uint16_t Counts __attribute__((vector_size(width * sizeof(std::uint16_t))));
    typedef std::int32_t Ints __attribute__((vector_size(width * sizeof(std::int32_t))));
};

template <int width>
using Vector = typename Vectors<width>::Doubles;

template <int width>
SSIM_INLINE Vector<width> load(const double* p) {
    Vector<width> v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <int width>
SSIM_INLINE void store(double* p, Vector<width> v) {
    std::memcpy(p, &v, sizeof v);
}

// The window's sum over source[t * step], t over the taps, for a vector: the middle tap, then the others in pairs of
// equal weight.
template <int width>
SSIM_INLINE Vector<width> windowSum(const double* source, std::size_t step, const double* weight) {
    Vector<width> sum = weight[ssimRadius] * load<width>(source + ssimRadius * step);
    for (int t = 0; t < ssimRadius; ++t)
        sum += weight[t] * (load<width>(source + t * step) + load<width>(source + (2 * ssimRadius - t) * step));
    return sum;
}

// Lanes `shift` .. `shift` + width - 1 of the two vectors one after the other.
template <int width, int shift, std::size_t... lane>
SSIM_INLINE Vector<width> shiftedBy(Vector<width> a, Vector<width> b, std::index_sequence<lane...>) {
    return __builtin_shufflevector(a, b, (shift + static_cast<int>(lane))...);
}

// The vector that starts `offset` lanes into the aligned vectors v.
template <int width, int offset>
SSIM_INLINE Vector<width> startingAt(const Vector<width>* v) {
    if constexpr (offset % width == 0)
        return v[offset / width];
    else
        return shiftedBy<width, offset % width>(v[offset / width], v[offset / width + 1],
                                               std::make_index_sequence<width>{});
}

template <int width, int t>
SSIM_INLINE void addPairsAlong(Vector<width>& sum, const Vector<width>* v, const double* weight) {
    if constexpr (t < ssimRadius) {
        sum += weight[t] * (startingAt<width, t>(v) + startingAt<width, 2 * ssimRadius - t>(v));
        addPairsAlong<width, t + 1>(sum, v, weight);
    }
}

// windowSum along a row (step 1), each tap's vector cut out of the whole vectors at source rather than loaded across
// cache lines one by one: the same sum, in the same order. Reads the whole vectors that hold source[0 .. width - 1 +
// 2 ssimRadius].
template <int width>
SSIM_INLINE Vector<width> windowSumAlong(const double* source, const double* weight) {
    constexpr int count = (width - 1 + 2 * ssimRadius) / width + 1;
    Vector<width> v[count];
    for (int k = 0; k < count; ++k) v[k] = load<width>(source + k * width);
    Vector<width> sum = weight[ssimRadius] * startingAt<width, ssimRadius>(v);
    addPairsAlong<width, 0>(sum, v, weight);
    return sum;
}

}  // namespace ssimvectors
