// The enlargement's taps as the image library makes them (its offsets, its coefficient formulas in single precision,
// its fixed point), the driver over a band of rows that every version shares, the portable kernels and the choice
// of version. Built without fused multiply-adds: the coefficients and the single-precision sums across rows are
// rounded step by step, as the library rounds them.
#include "resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "kernels.hpp"
#include "resize_kernels.hpp"

namespace resizing {

namespace {

constexpr int coefficientScale = 1 << coefficientBits;
// The library's bicubic kernel: a = -0.75.
constexpr float cubicA = -0.75f;
// The constants of the library's Lanczos kernel, as it writes them: its taps before the sample's own, the angle of a
// tap in half turns (1 / a for a = 4), pi and the sine of an eighth of a turn.
constexpr int lanczosBefore = 3;
constexpr double lanczosAngle = 0.25;
constexpr double pi = 3.1415926535897932384626433832795;
constexpr double halfRoot = 0.70710678118654752440084436210485;
// Where a target sample's centre lies, from the start of its pixel.
constexpr double centre = 0.5;
// A tap nearer the sample than this takes all of the weight once the taps are normalized.
constexpr float onTheSample = 1e-6f;
constexpr float wholeWeight = 1e30f;

// The four weights of the bicubic kernel at `x` in [0, 1), in the library's order of operations.
void cubicWeights(float x, float* weights) {
    const float a = cubicA;
    weights[0] = ((a * (x + 1) - 5 * a) * (x + 1) + 8 * a) * (x + 1) - 4 * a;
    weights[1] = ((a + 2) * x - (a + 3)) * x * x + 1;
    weights[2] = ((a + 2) * (1 - x) - (a + 3)) * (1 - x) * (1 - x) + 1;
    weights[3] = 1.f - weights[0] - weights[1] - weights[2];
}

// The eight weights of the Lanczos kernel (a = 4) at `x` in [0, 1), normalized to add up to 1: sin(pi t / 4) for
// every tap from one sine and one cosine turned by whole eighths of a turn, in the library's order of operations.
void lanczosWeights(float x, float* weights) {
    static const double turned[mostTaps][2] = {{1, 0},  {-halfRoot, -halfRoot}, {0, 1},  {halfRoot, -halfRoot},
                                               {-1, 0}, {halfRoot, halfRoot},   {0, -1}, {-halfRoot, halfRoot}};
    float sum = 0;
    const double start = -(x + lanczosBefore) * pi * lanczosAngle;
    const double sine = std::sin(start), cosine = std::cos(start);
    for (int i = 0; i < mostTaps; ++i) {
        const float offset = x + lanczosBefore - i;
        if (std::fabs(offset) >= onTheSample) {
            const double y = -offset * pi * lanczosAngle;
            weights[i] = static_cast<float>((turned[i][0] * sine + turned[i][1] * cosine) / (y * y));
        } else {
            weights[i] = wholeWeight;
        }
        sum += weights[i];
    }
    sum = 1.f / sum;
    for (int i = 0; i < mostTaps; ++i) weights[i] *= sum;
}

// A weight in the library's fixed point: rounded to the nearest, halves to even, and kept within 16 bits.
std::int16_t fixedWeight(float weight) {
    const long scaled = std::lrint(weight * coefficientScale);
    return static_cast<std::int16_t>(
        std::clamp<long>(scaled, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

// The number of samples rounded up to whole blocks.
int blocked(int samples) { return (samples + block - 1) / block * block; }

// A padded source row along its length through `Count` taps, one target sample at a time.
template <int Count>
void alongRowWith(std::int32_t* into, const unsigned char* padded, const Taps& columns, int targetWidth) {
    const unsigned char* const row = padded + rowPadding;
    const std::int32_t* const first = columns.first;
    const std::int16_t* const weights = columns.weights;
    const int end = blocked(targetWidth);
    for (int x = 0; x < end; ++x) {
        const unsigned char* const samples = row + first[x];
        const std::int16_t* const w = weights + static_cast<std::size_t>(x) * Count;
        std::int32_t sum = 0;
        for (int j = 0; j < Count; ++j) sum += w[j] * samples[j];
        into[x] = sum;
    }
}

// The portable version keeps no tables of its own.
std::size_t noTableBytes(int, int) { return 0; }

void makeNoTable(void*, const Taps&, int) {}

void alongRowPortable(std::int32_t* into, const unsigned char* padded, const Taps& columns, const void*,
                      int targetWidth) {
    switch (columns.taps) {
        case bilinearTaps: alongRowWith<bilinearTaps>(into, padded, columns, targetWidth); break;
        case cubicTaps: alongRowWith<cubicTaps>(into, padded, columns, targetWidth); break;
        default: alongRowWith<mostTaps>(into, padded, columns, targetWidth); break;
    }
}

// A rounded sum kept within a byte.
inline unsigned char saturated(std::int32_t value) {
    return static_cast<unsigned char>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// Added to and taken from a single-precision number below 2^22 in magnitude, it leaves the number rounded to the
// nearest whole one, halves to even, as the library's vector conversion rounds it.
constexpr float wholeRounding = 12582912.0f;  // 1.5 * 2^23

// The loops run over a block of target samples at a time, which the compiler makes vector loops of.
void acrossRowsPortable(unsigned char* into, const std::int32_t* const* rows, const std::int16_t* weights,
                        Interpolation interpolation, int width) {
    const int end = blocked(width);
    switch (interpolation) {
        case Interpolation::bilinear: {
            // Each row's sum brought to 16 bits fits them, as do the weights: the products' high halves.
            const std::int16_t w0 = weights[0], w1 = weights[1];
            const std::int32_t* const r0 = rows[0];
            const std::int32_t* const r1 = rows[1];
            for (int x = 0; x < end; ++x) {
                const std::int16_t s0 = static_cast<std::int16_t>(r0[x] >> bilinearRowShift);
                const std::int16_t s1 = static_cast<std::int16_t>(r1[x] >> bilinearRowShift);
                const std::int32_t high = ((w0 * s0) >> bilinearProductShift) + ((w1 * s1) >> bilinearProductShift);
                into[x] = saturated((high + (1 << (bilinearRoundShift - 1))) >> bilinearRoundShift);
            }
            break;
        }
        case Interpolation::bicubic: {
            // The library's vector loop: each row's sum and weight in single precision, the products added from the
            // last row to the first.
            const float unit = 1.f / (1 << sumBits);
            float b[cubicTaps];
            for (int k = 0; k < cubicTaps; ++k) b[k] = weights[k] * unit;
            const std::int32_t *const r0 = rows[0], *const r1 = rows[1], *const r2 = rows[2], *const r3 = rows[3];
            for (int x = 0; x < end; ++x) {
                float sum = static_cast<float>(r3[x]) * b[3];
                sum = static_cast<float>(r2[x]) * b[2] + sum;
                sum = static_cast<float>(r1[x]) * b[1] + sum;
                sum = static_cast<float>(r0[x]) * b[0] + sum;
                into[x] = saturated(static_cast<std::int32_t>((sum + wholeRounding) - wholeRounding));
            }
            break;
        }
        case Interpolation::nearest: break;
        case Interpolation::lanczos:
            for (int x = 0; x < end; x += block) {
                // The library's sums in 32-bit integers, which wrap as its do.
                std::uint32_t sums[block] = {};
                for (int k = 0; k < mostTaps; ++k) {
                    const std::uint32_t w = static_cast<std::uint32_t>(static_cast<std::int32_t>(weights[k]));
                    const std::int32_t* const row = rows[k] + x;
                    for (int i = 0; i < block; ++i) sums[i] += w * static_cast<std::uint32_t>(row[i]);
                }
                for (int i = 0; i < block; ++i)
                    into[x + i] = saturated((static_cast<std::int32_t>(sums[i]) + (1 << (sumBits - 1))) >> sumBits);
            }
            break;
    }
}

// The scratch memory of one call, carved from one block: the taps of the columns, the version's tables, a source
// row padded, the sums of the last `taps` source rows of each plane (each source row in the slot of its index modulo
// `taps`), and a target row of each plane.
struct Scratch {
    void* memory = nullptr;
    Taps columns{};
    void* table = nullptr;
    unsigned char* padded = nullptr;
    std::int32_t* sums[channels][mostTaps] = {};
    unsigned char* planeRows[channels] = {};
};

// Each part of the block starts at a multiple of this many bytes.
constexpr std::size_t partAlignment = 64;
// What the heap takes beside a block it gives: its record of the block's size, and the rounding to its alignment.
constexpr std::size_t blockRecord = 2 * sizeof(std::size_t);

std::size_t aligned(std::size_t bytes) { return (bytes + partAlignment - 1) / partAlignment * partAlignment; }

// The sizes of the parts of the block, in order.
struct ScratchParts {
    std::size_t first, weights, table, padded, sums, planeRows;
    std::size_t bytes() const { return first + weights + table + padded + sums + planeRows + partAlignment; }
};

ScratchParts partsOf(const Kernels& kernels, int sourceWidth, int targetWidth, int taps) {
    const std::size_t width = static_cast<std::size_t>(blocked(targetWidth));
    ScratchParts parts;
    parts.first = aligned(width * sizeof(std::int32_t));
    parts.weights = aligned(width * static_cast<std::size_t>(taps) * sizeof(std::int16_t));
    parts.table = aligned(kernels.tableBytes(targetWidth, taps));
    parts.padded = aligned(static_cast<std::size_t>(rowPadding + sourceWidth + rowTail));
    parts.sums = channels * static_cast<std::size_t>(taps) * aligned(width * sizeof(std::int32_t));
    parts.planeRows = channels * aligned(width);
    return parts;
}

bool makeScratch(Scratch& scratch, const Kernels& kernels, Interpolation interpolation, int sourceWidth,
                 int targetWidth) {
    const int taps = tapsOf(interpolation);
    const ScratchParts parts = partsOf(kernels, sourceWidth, targetWidth, taps);
    // Zeroed, so that the samples beyond the target's width that the vector versions read are numbers.
    scratch.memory = std::calloc(parts.bytes(), 1);
    if (scratch.memory == nullptr) return false;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(scratch.memory);
    unsigned char* at = static_cast<unsigned char*>(scratch.memory) + (aligned(start) - start);
    scratch.columns.taps = taps;
    scratch.columns.first = reinterpret_cast<std::int32_t*>(at);
    at += parts.first;
    scratch.columns.weights = reinterpret_cast<std::int16_t*>(at);
    at += parts.weights;
    scratch.table = at;
    at += parts.table;
    scratch.padded = at;
    at += parts.padded;
    const std::size_t sumRow = parts.sums / (channels * static_cast<std::size_t>(taps));
    for (int c = 0; c < channels; ++c) {
        for (int k = 0; k < taps; ++k) {
            scratch.sums[c][k] = reinterpret_cast<std::int32_t*>(at);
            at += sumRow;
        }
    }
    for (int c = 0; c < channels; ++c) {
        scratch.planeRows[c] = at;
        at += parts.planeRows / channels;
    }
    return true;
}

// The taps of every column, those beyond the target's width reading its last column's samples with no weight.
void fillColumns(Taps& columns, Interpolation interpolation, int sourceWidth, int targetWidth) {
    fillTaps(columns, interpolation, sourceWidth, targetWidth, true, 0, targetWidth);
    const int taps = columns.taps;
    for (int x = targetWidth; x < blocked(targetWidth); ++x) {
        columns.first[x] = columns.first[targetWidth - 1];
        std::fill_n(columns.weights + static_cast<std::size_t>(x) * taps, taps, std::int16_t{0});
    }
}

// Source row `row` of a plane with its first and last samples replicated before and after it.
void padRow(unsigned char* padded, const unsigned char* plane, int sourceWidth, int row) {
    const unsigned char* const line = plane + static_cast<std::size_t>(row) * static_cast<std::size_t>(sourceWidth);
    std::memset(padded, line[0], rowPadding);
    std::memcpy(padded + rowPadding, line, static_cast<std::size_t>(sourceWidth));
    std::memset(padded + rowPadding + sourceWidth, line[sourceWidth - 1], rowTail);
}

// Where the rows of a band go: row y to target + y * stride, then handed to take where it is given.
struct Rows {
    unsigned char* target;
    std::size_t stride;
    TakeRow take;
    void* context;

    unsigned char* at(int y) const { return target + static_cast<std::size_t>(y) * stride; }
    bool taken(int y) const { return take == nullptr || take(at(y), y, context); }
};

// The rows of a band where the target is the source's size: the planes interleaved.
bool copyRows(const Kernels& kernels, const Rows& into, const unsigned char* const planes[channels], int width,
              int firstRow, int endRow, GoOn goOn, void* context) {
    for (int y = firstRow; y < endRow; ++y) {
        if (goOn != nullptr && !goOn(context)) return false;
        const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        const unsigned char* const rows[channels] = {planes[0] + at, planes[1] + at, planes[2] + at};
        kernels.interleave(into.at(y), rows, static_cast<std::size_t>(width));
        if (!into.taken(y)) return false;
    }
    return true;
}

// The library's nearest sample along an axis: the source sample under the start of target sample d, at most the
// last, with the library's ratio.
int nearestSample(int d, double ratio, int sourceLength) {
    return std::min(static_cast<int>(std::floor(d * ratio)), sourceLength - 1);
}

// The rows of a band by nearest: each target sample the source sample the library takes for it.
bool nearestRows(const Rows& into, const unsigned char* const planes[channels], int sourceWidth, int sourceHeight,
                 int targetWidth, int targetHeight, int firstRow, int endRow, GoOn goOn, void* context) {
    int* const columns = static_cast<int*>(std::malloc(static_cast<std::size_t>(targetWidth) * sizeof(int)));
    if (columns == nullptr) return false;
    const double across = 1.0 / (static_cast<double>(targetWidth) / sourceWidth);
    const double down = 1.0 / (static_cast<double>(targetHeight) / sourceHeight);
    for (int x = 0; x < targetWidth; ++x) columns[x] = nearestSample(x, across, sourceWidth);
    bool complete = true;
    for (int y = firstRow; y < endRow && complete; ++y) {
        if (goOn != nullptr && !goOn(context)) {
            complete = false;
            break;
        }
        const std::size_t at =
            static_cast<std::size_t>(nearestSample(y, down, sourceHeight)) * static_cast<std::size_t>(sourceWidth);
        const unsigned char *const blue = planes[0] + at, *const green = planes[1] + at, *const red = planes[2] + at;
        unsigned char* const row = into.at(y);
        for (int x = 0; x < targetWidth; ++x) {
            const int sx = columns[x];
            row[channels * x] = blue[sx];
            row[channels * x + 1] = green[sx];
            row[channels * x + 2] = red[sx];
        }
        complete = into.taken(y);
    }
    std::free(columns);
    return complete;
}

}  // namespace

int tapsOf(Interpolation interpolation) {
    switch (interpolation) {
        case Interpolation::nearest: return 1;
        case Interpolation::bilinear: return bilinearTaps;
        case Interpolation::bicubic: return cubicTaps;
        case Interpolation::lanczos: return mostTaps;
    }
    return mostTaps;
}

void fillTaps(Taps& into, Interpolation interpolation, int sourceLength, int targetLength, bool alongRows, int begin,
              int end) {
    const int taps = into.taps;
    // The library's ratio: the inverse of target / source, and each target sample's centre in the source.
    const double scale = 1.0 / (static_cast<double>(targetLength) / sourceLength);
    float weights[mostTaps];
    for (int d = begin; d < end; ++d) {
        float fraction = static_cast<float>((d + centre) * scale - centre);
        int sample = static_cast<int>(std::floor(fraction));
        fraction -= static_cast<float>(sample);
        if (interpolation == Interpolation::bilinear && alongRows) {
            if (sample < 0) {
                fraction = 0;
                sample = 0;
            }
            if (sample >= sourceLength - 1) {
                fraction = 0;
                sample = sourceLength - 1;
            }
        }
        switch (interpolation) {
            case Interpolation::bilinear:
                weights[0] = 1.f - fraction;
                weights[1] = fraction;
                break;
            case Interpolation::nearest: weights[0] = 1.f; break;
            case Interpolation::bicubic: cubicWeights(fraction, weights); break;
            case Interpolation::lanczos: lanczosWeights(fraction, weights); break;
        }
        const std::size_t k = static_cast<std::size_t>(d - begin);
        into.first[k] = sample - taps / 2 + 1;
        for (int j = 0; j < taps; ++j) into.weights[k * static_cast<std::size_t>(taps) + j] = fixedWeight(weights[j]);
    }
}

Kernels portableKernels() {
    return {noTableBytes, makeNoTable, alongRowPortable, acrossRowsPortable, kernels::interleavePortable};
}

// The kernels of a version; one this machine cannot run gets the portable ones.
Kernels kernelsOf(ResizeVersion version) {
#if defined(__x86_64__)
    if (version == ResizeVersion::avx2 && resizeVersionAvailable(version)) return avx2Kernels();
#endif
    (void)version;
    return portableKernels();
}

namespace {

bool enlargeRowsWith(const Kernels& kernels, const Rows& into, const unsigned char* const planes[channels],
                     int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, Interpolation interpolation,
                     int firstRow, int endRow, GoOn goOn, void* context) {
    if (!enlargedHere(sourceWidth, sourceHeight, targetWidth, targetHeight)) return false;
    if (firstRow < 0 || endRow < firstRow || endRow > targetHeight) return false;
    if (firstRow == endRow) return true;
    // The library copies a picture of the target's size.
    if (sourceWidth == targetWidth && sourceHeight == targetHeight)
        return copyRows(kernels, into, planes, targetWidth, firstRow, endRow, goOn, context);
    if (interpolation == Interpolation::nearest)
        return nearestRows(into, planes, sourceWidth, sourceHeight, targetWidth, targetHeight, firstRow, endRow, goOn,
                           context);
    Scratch scratch;
    if (!makeScratch(scratch, kernels, interpolation, sourceWidth, targetWidth)) return false;
    const int taps = scratch.columns.taps;
    fillColumns(scratch.columns, interpolation, sourceWidth, targetWidth);
    kernels.makeTable(scratch.table, scratch.columns, targetWidth);
    // The bicubic samples of a row past the last whole vector of the library's loop, which it rounds in integers.
    const int samples = channels * targetWidth;
    const int vectorEnd = samples / libraryVector * libraryVector;
    int held[mostTaps];
    std::fill_n(held, taps, -1);
    std::int32_t rowFirst = 0;
    std::int16_t rowWeights[mostTaps];
    Taps rowTaps{taps, &rowFirst, rowWeights};
    bool complete = true;
    for (int y = firstRow; y < endRow; ++y) {
        if (goOn != nullptr && !goOn(context)) {
            complete = false;
            break;
        }
        fillTaps(rowTaps, interpolation, sourceHeight, targetHeight, false, y, y + 1);
        const std::int32_t* rows[channels][mostTaps];
        for (int k = 0; k < taps; ++k) {
            const int row = std::clamp(rowFirst + k, 0, sourceHeight - 1);
            const int slot = row % taps;
            if (held[slot] != row) {
                for (int c = 0; c < channels; ++c) {
                    padRow(scratch.padded, planes[c], sourceWidth, row);
                    kernels.alongRow(scratch.sums[c][slot], scratch.padded, scratch.columns, scratch.table,
                                     targetWidth);
                }
                held[slot] = row;
            }
            for (int c = 0; c < channels; ++c) rows[c][k] = scratch.sums[c][slot];
        }
        for (int c = 0; c < channels; ++c)
            kernels.acrossRows(scratch.planeRows[c], rows[c], rowWeights, interpolation, targetWidth);
        if (interpolation == Interpolation::bicubic) {
            for (int i = vectorEnd; i < samples; ++i)
                scratch.planeRows[i % channels][i / channels] =
                    roundedSum(rows[i % channels], rowWeights, taps, i / channels);
        }
        kernels.interleave(into.at(y), scratch.planeRows, static_cast<std::size_t>(targetWidth));
        if (!into.taken(y)) {
            complete = false;
            break;
        }
    }
    std::free(scratch.memory);
    return complete;
}

}  // namespace

}  // namespace resizing

int libraryInterpolationOf(Interpolation interpolation) {
    switch (interpolation) {
        case Interpolation::nearest: return cv::INTER_NEAREST;
        case Interpolation::bilinear: return cv::INTER_LINEAR;
        case Interpolation::bicubic: return cv::INTER_CUBIC;
        case Interpolation::lanczos: return cv::INTER_LANCZOS4;
    }
    return cv::INTER_NEAREST;
}

bool enlargedHere(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight) {
    return sourceWidth >= 1 && sourceHeight >= 1 && targetWidth >= sourceWidth && targetHeight >= sourceHeight;
}

bool resizeVersionAvailable(ResizeVersion version) {
    switch (version) {
        case ResizeVersion::portable: return true;
        case ResizeVersion::avx2:
#if defined(__x86_64__)
            return __builtin_cpu_supports("avx2");
#else
            return false;
#endif
    }
    return false;
}

ResizeVersion bestResizeVersion() {
    static const ResizeVersion chosen = [] {
        ResizeVersion found = ResizeVersion::portable;
        for (const ResizeVersion version : resizeVersions) {
            if (resizeVersionAvailable(version)) found = version;
        }
        return found;
    }();
    return chosen;
}

std::size_t enlargeRowsScratchBytes(int sourceWidth, int targetWidth, Interpolation interpolation) {
    if (interpolation == Interpolation::nearest)
        return static_cast<std::size_t>(std::max(targetWidth, 0)) * sizeof(int) + resizing::blockRecord;
    const int taps = resizing::tapsOf(interpolation);
    std::size_t most = resizing::partsOf(resizing::portableKernels(), sourceWidth, targetWidth, taps).bytes();
#if defined(__x86_64__)
    most = std::max(most, resizing::partsOf(resizing::avx2Kernels(), sourceWidth, targetWidth, taps).bytes());
#endif
    return most + resizing::blockRecord;
}

bool enlargeRows(ResizeVersion version, unsigned char* target, std::size_t targetStride,
                 const unsigned char* const planes[3], int sourceWidth, int sourceHeight, int targetWidth,
                 int targetHeight, Interpolation interpolation, int firstRow, int endRow, GoOn goOn, void* context) {
    return resizing::enlargeRowsWith(
        resizing::kernelsOf(version), resizing::Rows{target, targetStride, nullptr, nullptr}, planes, sourceWidth,
        sourceHeight, targetWidth, targetHeight, interpolation, firstRow, endRow, goOn, context);
}

bool enlargeRows(unsigned char* target, std::size_t targetStride, const unsigned char* const planes[3], int sourceWidth,
                 int sourceHeight, int targetWidth, int targetHeight, Interpolation interpolation, int firstRow,
                 int endRow, GoOn goOn, void* context) {
    return enlargeRows(bestResizeVersion(), target, targetStride, planes, sourceWidth, sourceHeight, targetWidth,
                       targetHeight, interpolation, firstRow, endRow, goOn, context);
}

bool enlargeRowsTaken(unsigned char* row, TakeRow take, void* takeContext, const unsigned char* const planes[3],
                      int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, Interpolation interpolation,
                      int firstRow, int endRow, GoOn goOn, void* context) {
    return resizing::enlargeRowsWith(resizing::kernelsOf(bestResizeVersion()),
                                     resizing::Rows{row, 0, take, takeContext}, planes, sourceWidth, sourceHeight,
                                     targetWidth, targetHeight, interpolation, firstRow, endRow, goOn, context);
}
