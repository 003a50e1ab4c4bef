// Internal: the instruction-set variants of the fast path, chosen at run time; the tests run each one.
#pragma once

namespace variants {

enum class Isa { portable, ssse3, avx2 };

// Every variant, in order of preference from least to most.
inline constexpr Isa all[] = {Isa::portable, Isa::ssse3, Isa::avx2};

// Whether this machine (and this build) can run the variant.
bool available(Isa isa);

// The variant that scaleRow and scalePlane use: the last available one of `all`.
Isa best();

const char* name(Isa isa);

// scaleRow and scalePlane through one variant; an unavailable one falls back to the portable variant.
void scaleRow(Isa isa, unsigned char* target, const unsigned char* source, int sourceLength, int targetLength,
              float threshold);
bool scalePlane(Isa isa, unsigned char* target, const unsigned char* source, int sourceWidth, int sourceHeight,
                int targetWidth, int targetHeight, float threshold);

}  // namespace variants
