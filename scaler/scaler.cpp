// The scaler's entry points: the instruction set and the kernels for it chosen once per call.
#include "scaler.hpp"

#include <iterator>

#include "columns.hpp"
#include "kernels.hpp"
#include "plane.hpp"
#include "stepping.hpp"
#include "variants.hpp"

namespace variants {

// Picks, for an instruction set, the row, blend and interleave kernels the processor can run, and
// forwards scaling calls to them. Functions in variants take the set as an argument, while the
// global ones pass the result of best(), so both reach the same code. Plane and interleaved calls
// go through kernelsFor into plane::scaleRows; a lone row goes through loneRowFor and needs no
// tables. Both selectors check availability themselves and fall back to portable kernels, so a
// caller may name a set the processor lacks.
bool available(Isa isa) {
    switch (isa) {
        case Isa::portable: return true;
#if defined(__x86_64__)
        case Isa::ssse3: return __builtin_cpu_supports("ssse3");
        case Isa::avx2: return __builtin_cpu_supports("avx2");
        case Isa::avx512:
            // AVX2 is required here as well because loneRowFor hands the AVX2 row kernel to avx512
            // callers after this check alone.
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                   __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
#else
        default: return false;
#endif
    }
    return false;
}

// The last match wins, so the list must run from least to most preferred: given ssse3, avx2,
// avx512 on a processor with only the first two, the result is avx2. An empty list gives portable.
Isa lastAvailable(const Isa* listed, std::size_t count) {
    Isa found = Isa::portable;
    for (std::size_t v = 0; v < count; ++v) {
        if (available(listed[v])) found = listed[v];
    }
    return found;
}

Isa best() {
    // Initialised on the first call, under the language's guarantee for concurrent callers; later
    // calls reuse the answer without probing the processor.
    static const Isa chosen = lastAvailable(all, std::size(all));
    return chosen;
}

const char* name(Isa isa) {
    switch (isa) {
        case Isa::portable: return "portable";
        case Isa::ssse3: return "ssse3";
        case Isa::avx2: return "avx2";
        case Isa::avx512: return "avx512";
    }
    return "?";
}

// The final flag is wideTables, true only for avx512. Column tables must be built with the flag of
// the same set whose row kernel will read them, as scaleRowThroughTables does.
plane::Kernels kernelsFor(Isa isa) {
#if defined(__x86_64__)
    if (available(isa)) {
        if (isa == Isa::avx512)
            return {kernels::scaleRowAvx512, kernels::scaleRowPortable, kernels::blendRowsAvx512,
                    kernels::interleaveAvx512, true};
        if (isa == Isa::avx2)
            return {kernels::scaleRowAvx2, kernels::scaleRowPortable, kernels::blendRowsAvx2, kernels::interleaveAvx2,
                    false};
        // The SSE2 blend kernel can serve here because SSE2 is part of the x86-64 baseline.
        if (isa == Isa::ssse3)
            return {kernels::scaleRowSsse3, kernels::scaleRowPortable, kernels::blendRowsSse2, kernels::interleaveSsse3,
                    false};
    }
#else
    (void)isa;
#endif
    return {kernels::scaleRowPortable, kernels::scaleRowPortable, kernels::blendRowsPortable,
            kernels::interleavePortable, false};
}

// Only avx2 and avx512 get a vector kernel, and they share one; ssse3 takes the portable path.
kernels::LoneRowKernel loneRowFor(Isa isa) {
#if defined(__x86_64__)
    if ((isa == Isa::avx2 || isa == Isa::avx512) && available(isa)) return kernels::scaleLoneRowAvx2;
#else
    (void)isa;
#endif
    return kernels::scaleLoneRowPortable;
}

void scaleRow(Isa isa, unsigned char* target, const unsigned char* source, int sourceLength, int targetLength,
              float threshold) {
    loneRowFor(isa)(target, source, sourceLength, targetLength, threshold);
}

void scaleRowThroughTables(Isa isa, unsigned char* target, const unsigned char* source, int sourceLength,
                           int targetLength, float threshold) {
    if (sourceLength < 1 || targetLength < 1) return;
    const plane::Kernels run = kernelsFor(isa);
    columns::Tables tables = columns::makeTables(sourceLength, targetLength, threshold, run.wideTables);
    // Without memory for the tables the row is still written, by the portable kernel that steps
    // positions directly, since this function has no way to report failure.
    if (tables.memory == nullptr) {
        kernels::scaleLoneRowPortable(target, source, sourceLength, targetLength, threshold);
        return;
    }
    run.row(target, source, tables.columns);
    // Freed only after the row kernel has returned, because it reads the columns.
    columns::freeTables(tables);
}

bool scalePlane(Isa isa, unsigned char* target, const unsigned char* source, int sourceWidth, int sourceHeight,
                int targetWidth, int targetHeight, float threshold) {
    // One plane is passed as a one-channel image, so it shares scaleRows with the three-channel
    // case.
    const unsigned char* const sources[1] = {source};
    // The whole plane is the row range from 0 to targetHeight; a height of -5 gives the empty
    // range 0 to 0 instead of an end before its start.
    return plane::scaleRows(kernelsFor(isa), target, sources, 1, sourceWidth, sourceHeight, targetWidth, targetHeight,
                            threshold, 0, targetHeight < 0 ? 0 : targetHeight);
}

bool scaleInterleavedRows(Isa isa, unsigned char* target, const unsigned char* const sources[3], int sourceWidth,
                          int sourceHeight, int targetWidth, int targetHeight, float threshold, int firstRow,
                          int endRow) {
    return plane::scaleRows(kernelsFor(isa), target, sources, 3, sourceWidth, sourceHeight, targetWidth, targetHeight,
                            threshold, firstRow, endRow);
}

}  // namespace variants

unsigned char averagePixels(unsigned char a, unsigned char b) { return stepping::mean(a, b); }

// Making column tables costs a stepping pass, more than one row repays: a lone row steps its positions directly.
void scaleRow(unsigned char* target, const unsigned char* source, int sourceLength, int targetLength, float threshold) {
    // The kernel pointer is resolved once per process, so later rows cost only an indirect call.
    static const kernels::LoneRowKernel lone = variants::loneRowFor(variants::best());
    lone(target, source, sourceLength, targetLength, threshold);
}

bool scalePlane(unsigned char* target, const unsigned char* source, int sourceWidth, int sourceHeight, int targetWidth,
                int targetHeight, float threshold) {
    return variants::scalePlane(variants::best(), target, source, sourceWidth, sourceHeight, targetWidth, targetHeight,
                                threshold);
}

bool scaleInterleavedRows(unsigned char* target, const unsigned char* const sources[3], int sourceWidth,
                          int sourceHeight, int targetWidth, int targetHeight, float threshold, int firstRow,
                          int endRow) {
    return variants::scaleInterleavedRows(variants::best(), target, sources, sourceWidth, sourceHeight, targetWidth,
                                          targetHeight, threshold, firstRow, endRow);
}
