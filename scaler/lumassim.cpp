// The SSIM of two lumas, worked a strip of columns at a time: each row of the strip's padded columns turned into its
// five quantities (x, y, x^2, y^2, xy) once, kept in a ring of the window's rows, blurred down the columns into one
// row of sums and along it into the map.
#include "ssim.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "variants.hpp"

namespace {

constexpr int taps = 2 * ssimRadius + 1;
// The map's sum is kept in one part of this many doubles for each lane, whatever the vectors, so that every version
// adds the same numbers in the same order.
constexpr int lanes = 8;
// The columns of a strip: its ring of rows (taps x quantities x padded columns of doubles) stays in the second-level
// cache.
constexpr int stripColumns = 512;
constexpr int quantities = 5;
constexpr int wholeParts(int n) { return (n + lanes - 1) / lanes * lanes; }
// A strip's padded columns, whole parts, with room for the widest vector read past them.
constexpr std::size_t paddedColumns = wholeParts(stripColumns + 2 * ssimRadius) + lanes;
// What the allocator adds to the block it gives, at most.
constexpr std::size_t blockOverhead = 256;

// Where each part of the scratch block lies.
struct Layout {
    std::size_t ring, sums, bytes, firstBytes, secondBytes, real, total;
};

constexpr Layout layout() {
    Layout l{};
    l.ring = 0;
    l.sums = l.ring + std::size_t{taps} * quantities * paddedColumns * sizeof(double);
    l.bytes = l.sums + quantities * paddedColumns * sizeof(double);
    l.firstBytes = l.bytes;
    l.secondBytes = l.firstBytes + paddedColumns;
    l.real = l.secondBytes + paddedColumns;
    l.total = l.real + paddedColumns * sizeof(int);
    return l;
}

// The sample that position p of an axis of `length` samples stands for, reflected at the edges without repeating the
// edge sample, as often as it takes.
int reflect(int p, int length) {
    if (length == 1) return 0;
    while (p < 0 || p >= length) p = p < 0 ? -p : 2 * (length - 1) - p;
    return p;
}

// Every version runs the same operations on each pixel in the same order (none fused: this file is built with
// -ffp-contract=off), on vectors as wide as its registers: 2 doubles portable, 4 AVX2, 8 AVX-512.
#define LUMA_SSIM_INLINE __attribute__((always_inline)) inline

template <int width>
struct Vectors {
    typedef double Doubles __attribute__((vector_size(width * sizeof(double))));
    typedef unsigned char Bytes __attribute__((vector_size(width)));
};

template <int width>
using Vector = typename Vectors<width>::Doubles;

template <int width>
LUMA_SSIM_INLINE Vector<width> load(const double* p) {
    Vector<width> v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <int width>
LUMA_SSIM_INLINE void store(double* p, Vector<width> v) {
    std::memcpy(p, &v, sizeof v);
}

template <int width>
LUMA_SSIM_INLINE Vector<width> loadBytes(const unsigned char* p) {
    typename Vectors<width>::Bytes v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, Vector<width>);
}

// The window's sum over source[t * step], t over the taps: the middle tap, then the others in pairs of equal weight.
template <int width>
LUMA_SSIM_INLINE Vector<width> windowSum(const double* source, std::size_t step, const double* weight) {
    Vector<width> sum = weight[ssimRadius] * load<width>(source + ssimRadius * step);
    for (int t = 0; t < ssimRadius; ++t)
        sum += weight[t] * (load<width>(source + t * step) + load<width>(source + (2 * ssimRadius - t) * step));
    return sum;
}

// What a strip works on: its padded row of each luma, its ring of quantity rows, and the row of sums down the
// columns.
struct Strip {
    double* ring;  // [slot][quantity][padded column]
    double* sums;  // [quantity][padded column]
    unsigned char* first;
    unsigned char* second;
    const double* weight;
};

// The five quantities of a padded row of the two lumas, into ring slot `slot`.
template <int width>
LUMA_SSIM_INLINE void quantitiesOf(const Strip& strip, int slot) {
    double* const q = strip.ring + static_cast<std::size_t>(slot) * quantities * paddedColumns;
    for (std::size_t i = 0; i < paddedColumns; i += width) {
        const Vector<width> x = loadBytes<width>(strip.first + i), y = loadBytes<width>(strip.second + i);
        store<width>(q + i, x);
        store<width>(q + paddedColumns + i, y);
        store<width>(q + 2 * paddedColumns + i, x * x);
        store<width>(q + 3 * paddedColumns + i, y * y);
        store<width>(q + 4 * paddedColumns + i, x * y);
    }
}

// The quantities' window sums down the columns for the row whose window starts at ring slot `top`, over `reach`
// padded columns (whole vectors).
template <int width>
LUMA_SSIM_INLINE void sumDown(const Strip& strip, int top, int reach) {
    const double* row[taps];
    for (int t = 0; t < taps; ++t)
        row[t] = strip.ring + static_cast<std::size_t>((top + t) % taps) * quantities * paddedColumns;
    const double* const weight = strip.weight;
    for (int k = 0; k < quantities; ++k) {
        const std::size_t offset = static_cast<std::size_t>(k) * paddedColumns;
        for (int i = 0; i < reach; i += width) {
            const std::size_t at = offset + static_cast<std::size_t>(i);
            Vector<width> sum = weight[ssimRadius] * load<width>(row[ssimRadius] + at);
            for (int t = 0; t < ssimRadius; ++t)
                sum += weight[t] * (load<width>(row[t] + at) + load<width>(row[2 * ssimRadius - t] + at));
            store<width>(strip.sums + at, sum);
        }
    }
}

// The sum of the map over the strip's `columns` columns of the row whose sums down the columns are made.
template <int width>
LUMA_SSIM_INLINE double mapSum(const Strip& strip, int columns) {
    const double* const weight = strip.weight;
    const double* const s = strip.sums;
    Vector<width> part[lanes / width] = {};
    Vector<width> column{};
    for (int l = 0; l < width; ++l) column[l] = l;
    for (int o = 0; o < columns; o += width) {
        const Vector<width> mx = windowSum<width>(s + o, 1, weight);
        const Vector<width> my = windowSum<width>(s + paddedColumns + o, 1, weight);
        const Vector<width> xx = windowSum<width>(s + 2 * paddedColumns + o, 1, weight);
        const Vector<width> yy = windowSum<width>(s + 3 * paddedColumns + o, 1, weight);
        const Vector<width> xy = windowSum<width>(s + 4 * paddedColumns + o, 1, weight);
        const Vector<width> mx2 = mx * mx, my2 = my * my, mxy = mx * my;
        const Vector<width> map = ((2 * mxy + ssimC1) * (2 * (xy - mxy) + ssimC2)) /
                                  ((mx2 + my2 + ssimC1) * ((xx - mx2) + (yy - my2) + ssimC2));
        const Vector<width> at = column + o;
        const Vector<width> inside = at < (Vector<width>{} + columns) ? map : Vector<width>{};
        part[(o % lanes) / width] += inside;
    }
    double lane[lanes];
    std::memcpy(lane, part, sizeof lane);
    return ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}

// A padded row of luma `from` (row y at from + y * stride) into `into`: the strip's padded columns, 0 past them.
LUMA_SSIM_INLINE void padRow(unsigned char* into, const unsigned char* row, const int* real, int base, int padded,
                             bool straight) {
    if (straight) {
        std::memcpy(into, row + base, static_cast<std::size_t>(padded));
    } else {
        for (int i = 0; i < padded; ++i) into[i] = row[real[i]];
    }
}

struct Pictures {
    const unsigned char* first;
    std::size_t firstStride;
    const unsigned char* second;
    std::size_t secondStride;
    int width, height, firstRow, endRow;
};

// Adds the map's sum over the rows of every strip to `sum`, strip after strip, row after row; gives up between rows
// where goOn says so.
template <int width>
LUMA_SSIM_INLINE bool sumStrips(double* sum, const Pictures& p, unsigned char* block, const double* weight, GoOn goOn,
                                void* context) {
    constexpr Layout l = layout();
    const Strip strip{reinterpret_cast<double*>(block + l.ring), reinterpret_cast<double*>(block + l.sums),
                      block + l.firstBytes, block + l.secondBytes, weight};
    int* const real = reinterpret_cast<int*>(block + l.real);
    double total = 0;
    for (int first = 0; first < p.width; first += stripColumns) {
        const int columns = std::min(stripColumns, p.width - first), padded = columns + 2 * ssimRadius;
        const int base = first - ssimRadius, reach = wholeParts(columns) + wholeParts(2 * ssimRadius);
        const bool straight = base >= 0 && base + padded <= p.width;
        for (int i = 0; i < padded; ++i) real[i] = reflect(base + i, p.width);
        std::memset(strip.first, 0, paddedColumns);
        std::memset(strip.second, 0, paddedColumns);
        // Position `made` is the next padded row to turn into quantities; rows from firstRow - radius.
        int made = 0;
        for (int y = p.firstRow; y < p.endRow; ++y) {
            if (goOn != nullptr && !goOn(context)) return false;
            const int top = y - p.firstRow;
            for (; made <= top + 2 * ssimRadius; ++made) {
                const int row = reflect(p.firstRow - ssimRadius + made, p.height);
                padRow(strip.first, p.first + static_cast<std::size_t>(row) * p.firstStride, real, base, padded,
                       straight);
                padRow(strip.second, p.second + static_cast<std::size_t>(row) * p.secondStride, real, base, padded,
                       straight);
                quantitiesOf<width>(strip, made % taps);
            }
            sumDown<width>(strip, top % taps, reach);
            total += mapSum<width>(strip, columns);
        }
    }
    *sum += total;
    return true;
}

using StripSum = bool (*)(double* sum, const Pictures& p, unsigned char* block, const double* weight, GoOn goOn,
                          void* context);

bool sumStripsPortable(double* sum, const Pictures& p, unsigned char* block, const double* weight, GoOn goOn,
                       void* context) {
    return sumStrips<2>(sum, p, block, weight, goOn, context);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) bool sumStripsAvx2(double* sum, const Pictures& p, unsigned char* block,
                                                   const double* weight, GoOn goOn, void* context) {
    return sumStrips<4>(sum, p, block, weight, goOn, context);
}

#if defined(__clang__)
#define LUMA_SSIM_AVX512_TARGET "avx512f,avx512dq,avx512vl,avx512bw"
#else
#define LUMA_SSIM_AVX512_TARGET "avx512f,avx512dq,avx512vl,avx512bw,prefer-vector-width=512"
#endif
__attribute__((target(LUMA_SSIM_AVX512_TARGET))) bool sumStripsAvx512(double* sum, const Pictures& p,
                                                                      unsigned char* block, const double* weight,
                                                                      GoOn goOn, void* context) {
    return sumStrips<8>(sum, p, block, weight, goOn, context);
}
#endif

StripSum stripSumFor(variants::Isa isa) {
#if defined(__x86_64__)
    if (isa == variants::Isa::avx512 && variants::available(variants::Isa::avx512)) return sumStripsAvx512;
    if ((isa == variants::Isa::avx2 || isa == variants::Isa::avx512) && variants::available(variants::Isa::avx2))
        return sumStripsAvx2;
#endif
    (void)isa;
    return sumStripsPortable;
}

bool addLumaSsimSumWith(variants::Isa isa, double* sum, const unsigned char* first, std::size_t firstStride,
                        const unsigned char* second, std::size_t secondStride, int width, int height, int firstRow,
                        int endRow, GoOn goOn, void* context) {
    if (width < 1 || height < 1 || firstRow < 0 || endRow < firstRow || endRow > height) return false;
    if (firstRow == endRow) return true;
    // Zeroed, so that the columns past a strip's own hold finite numbers.
    unsigned char* const block = static_cast<unsigned char*>(std::calloc(1, layout().total));
    if (block == nullptr) return false;
    double weight[taps];
    ssimWeights(weight);
    const Pictures pictures{first, firstStride, second, secondStride, width, height, firstRow, endRow};
    const bool complete = stripSumFor(isa)(sum, pictures, block, weight, goOn, context);
    std::free(block);
    return complete;
}

}  // namespace

namespace variants {

bool addLumaSsimSum(Isa isa, double* sum, const unsigned char* first, std::size_t firstStride,
                    const unsigned char* second, std::size_t secondStride, int width, int height, int firstRow,
                    int endRow) {
    return addLumaSsimSumWith(available(isa) ? isa : Isa::portable, sum, first, firstStride, second, secondStride,
                              width, height, firstRow, endRow, nullptr, nullptr);
}

}  // namespace variants

bool addLumaSsimSum(double* sum, const unsigned char* first, std::size_t firstStride, const unsigned char* second,
                    std::size_t secondStride, int width, int height, int firstRow, int endRow, GoOn goOn,
                    void* context) {
    return addLumaSsimSumWith(variants::best(), sum, first, firstStride, second, secondStride, width, height, firstRow,
                              endRow, goOn, context);
}

std::size_t lumaSsimSumScratchBytes() { return layout().total + blockOverhead; }
