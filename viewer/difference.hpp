// How two colour images of one size differ: the pixels in which any channel differs, and the largest difference of
// one channel. Counted row by row, with a portable version beside its AVX2 and AVX-512 twins, the best chosen once.
#pragma once

#include <cstddef>
#include <cstdint>

struct Difference {
    std::int64_t pixels = 0;  // pixels in which any of the three channels differs
    int largest = 0;          // the largest |a - b| of one channel
};

// Adds to `into` how `pixels` pixels of three 8-bit channels at a differ from those at b.
void addDifference(Difference& into, const unsigned char* a, const unsigned char* b, std::size_t pixels);

// The same through one version; an unavailable one falls back to the portable version.
enum class DifferenceIsa { portable, avx2, avx512 };
bool differenceAvailable(DifferenceIsa isa);
void addDifference(DifferenceIsa isa, Difference& into, const unsigned char* a, const unsigned char* b,
                   std::size_t pixels);
