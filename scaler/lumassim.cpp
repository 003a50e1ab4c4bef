// The SSIM of two lumas (or of the pictures they are of), worked a strip of columns at a time: each row of the strip's
// padded columns turned into its four quantities (x, y, x^2 + y^2, xy) once, kept in a ring of the rows the windows of
// a few rows reach, blurred down the columns into a row of sums for each of those rows and along each into the map. The
// map needs x^2 and y^2 only in the sum of the two variances, so their sum is blurred as one.
#include "ssim.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ssim_vectors.hpp"
#include "variants.hpp"

namespace {

// The vectors, loads, stores, window sums and rows both SSIM sums share.
using namespace ssimvectors;

constexpr int taps = 2 * ssimRadius + 1;
// The map's sum is kept in one part of this many doubles for each lane, whatever the vectors, so that every version
// adds the same numbers in the same order.
constexpr int lanes = 8;
// The columns of a strip: its ring of rows (slots x quantities x padded columns of doubles, 459 KiB) stays in the
// second-level cache. (Strips of 512 columns, with twice the strips' edges, took 10 to 15 % longer.)
constexpr int stripColumns = 1024;
constexpr int quantities = 4;
// The rows summed down the columns at once, from the taps + blockRows - 1 rows their windows reach, each loaded once
// for all of them; the ring holds those rows.
constexpr int blockRows = 4;
constexpr int slots = taps + blockRows - 1;
constexpr int wholeParts(int n) { return (n + lanes - 1) / lanes * lanes; }
// A strip's padded columns, whole parts, with room for the whole vectors read past them.
constexpr std::size_t paddedColumns = wholeParts(stripColumns + 2 * ssimRadius) + lanes;
// What the allocator adds to the block it gives, with the bytes spared to start it on a cache line, at most.
constexpr std::size_t blockOverhead = 256;

// Where each part of the scratch block lies.
struct Layout {
    std::size_t ring, sums, firstBytes, secondBytes, real, total;
};

constexpr Layout layout() {
    Layout l{};
    l.ring = 0;
    l.sums = l.ring + std::size_t{slots} * quantities * paddedColumns * sizeof(double);
    l.firstBytes = l.sums + std::size_t{blockRows} * quantities * paddedColumns * sizeof(double);
    l.secondBytes = l.firstBytes + paddedColumns;
    l.real = l.secondBytes + paddedColumns;
    l.total = l.real + paddedColumns * sizeof(int);
    return l;
}

// Every version runs the same operations on each pixel in the same order (none fused: this file is built with
// -ffp-contract=off), on vectors as wide as its registers: 2 doubles portable, 4 AVX2, 8 AVX-512.

// What a strip works on: its ring of quantity rows, the rows of sums down the columns, and a padded row of each luma
// made where the luma's own row cannot be read in place (the strip's padding reflects, or the picture is in colour).
struct Strip {
    double* ring;  // [slot][quantity][padded column]
    double* sums;  // [row of the block][quantity][padded column]
    unsigned char* first;
    unsigned char* second;
    const double* weight;
};

// The quantities of a padded row of the two lumas (paddedColumns bytes of each), into ring slot `slot`: the bytes
// widened in plain loops (which the compiler turns into vector widenings, as it does not a vector's conversion),
// then the products.
template <int width>
SSIM_INLINE void quantitiesOf(const Strip& strip, const unsigned char* __restrict xs,
                              const unsigned char* __restrict ys, int slot) {
    double* __restrict const q = strip.ring + static_cast<std::size_t>(slot) * quantities * paddedColumns;
    for (std::size_t i = 0; i < paddedColumns; ++i) q[i] = xs[i];
    for (std::size_t i = 0; i < paddedColumns; ++i) q[paddedColumns + i] = ys[i];
    for (std::size_t i = 0; i < paddedColumns; i += width) {
        const Vector<width> x = load<width>(q + i), y = load<width>(q + paddedColumns + i);
        store<width>(q + 2 * paddedColumns + i, x * x + y * y);
        store<width>(q + 3 * paddedColumns + i, x * y);
    }
}

// The quantities' window sums down the columns for `rows` rows, the first of whose windows starts at ring slot `top`,
// over `reach` padded columns (whole vectors): the rows their windows reach loaded once, then each row's sums.
template <int width, int rows>
SSIM_INLINE void sumDown(const Strip& strip, int top, int reach) {
    constexpr int reached = taps + rows - 1;
    const double* row[reached];
    for (int t = 0; t < reached; ++t)
        row[t] = strip.ring + static_cast<std::size_t>((top + t) % slots) * quantities * paddedColumns;
    const double* const weight = strip.weight;
    for (int k = 0; k < quantities; ++k) {
        const std::size_t offset = static_cast<std::size_t>(k) * paddedColumns;
        for (int i = 0; i < reach; i += width) {
            const std::size_t at = offset + static_cast<std::size_t>(i);
            Vector<width> in[reached];
            for (int t = 0; t < reached; ++t) in[t] = load<width>(row[t] + at);
            for (int j = 0; j < rows; ++j) {
                Vector<width> sum = weight[ssimRadius] * in[j + ssimRadius];
                for (int t = 0; t < ssimRadius; ++t) sum += weight[t] * (in[j + t] + in[j + 2 * ssimRadius - t]);
                store<width>(strip.sums + static_cast<std::size_t>(j) * quantities * paddedColumns + at, sum);
            }
        }
    }
}

// The sum of the map over the strip's `columns` columns of row j of the block, whose sums down the columns are made.
template <int width>
SSIM_INLINE double mapSum(const Strip& strip, int j, int columns) {
    const double* const weight = strip.weight;
    const double* const s = strip.sums + static_cast<std::size_t>(j) * quantities * paddedColumns;
    Vector<width> part[lanes / width] = {};
    Vector<width> column{};
    for (int l = 0; l < width; ++l) column[l] = l;
    for (int o = 0; o < columns; o += width) {
        const Vector<width> mx = windowSumAlong<width>(s + o, weight);
        const Vector<width> my = windowSumAlong<width>(s + paddedColumns + o, weight);
        const Vector<width> squares = windowSumAlong<width>(s + 2 * paddedColumns + o, weight);
        const Vector<width> xy = windowSumAlong<width>(s + 3 * paddedColumns + o, weight);
        const Vector<width> mxy = mx * my, means = mx * mx + my * my;
        const Vector<width> map =
            ((2 * mxy + ssimC1) * (2 * (xy - mxy) + ssimC2)) / ((means + ssimC1) * ((squares - means) + ssimC2));
        const Vector<width> at = column + o;
        const Vector<width> inside = at < (Vector<width>{} + columns) ? map : Vector<width>{};
        part[(o % lanes) / width] += inside;
    }
    double lane[lanes];
    std::memcpy(lane, part, sizeof lane);
    return ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}

// Where a strip's padded columns lie along an axis of `width` samples: from `base` (first - radius), `padded` of
// them, each standing for column real[i]; those from `inside` to `outside` lie in the row itself.
struct Columns {
    const int* real;
    int base, padded, inside, outside;
    bool straight;  // the padded columns, and the vectors read past them, lie within the row
};

// A padded row of the strip's luma from a row of a picture of one channel (a luma) or three: the luma row itself
// where it holds every column read, otherwise `copy` (0 past the padded columns), the reflected columns at the edges
// taken one by one.
SSIM_INLINE const unsigned char* paddedRow(unsigned char* copy, const unsigned char* row, int channels,
                                           const Columns& c) {
    if (channels == 1) {
        if (c.straight) return row + c.base;
        for (int i = 0; i < c.inside; ++i) copy[i] = row[c.real[i]];
        std::memcpy(copy + c.inside, row + c.base + c.inside, static_cast<std::size_t>(c.outside - c.inside));
        for (int i = c.outside; i < c.padded; ++i) copy[i] = row[c.real[i]];
        return copy;
    }
    const auto pixel = [row](int at) {
        const unsigned char* const p = row + 3 * static_cast<std::size_t>(at);
        return lumaOf(p[0], p[1], p[2]);
    };
    for (int i = 0; i < c.inside; ++i) copy[i] = pixel(c.real[i]);
    interleavedLumaRow(copy + c.inside, row + 3 * static_cast<std::size_t>(c.base + c.inside),
                       static_cast<std::size_t>(c.outside - c.inside));
    for (int i = c.outside; i < c.padded; ++i) copy[i] = pixel(c.real[i]);
    return copy;
}

struct Pictures {
    const unsigned char* first;
    std::size_t firstStride;
    int firstChannels;
    const unsigned char* second;
    std::size_t secondStride;
    int secondChannels;
    int width, height, firstRow, endRow;
};

// Adds the map's sum over the rows of every strip to `sum`, strip after strip, row after row; gives up, before each
// block of a strip's rows, where goOn says so.
template <int width>
SSIM_INLINE bool sumStrips(double* sum, const Pictures& p, unsigned char* block, const double* weight, GoOn goOn,
                           void* context) {
    constexpr Layout l = layout();
    const Strip strip{reinterpret_cast<double*>(block + l.ring), reinterpret_cast<double*>(block + l.sums),
                      block + l.firstBytes, block + l.secondBytes, weight};
    int* const real = reinterpret_cast<int*>(block + l.real);
    double total = 0;
    for (int first = 0; first < p.width; first += stripColumns) {
        const int columns = std::min(stripColumns, p.width - first), padded = columns + 2 * ssimRadius;
        const int base = first - ssimRadius, reach = wholeParts(columns) + wholeParts(2 * ssimRadius);
        for (int i = 0; i < padded; ++i) real[i] = reflect(base + i, p.width);
        Columns c{real,
                  base,
                  padded,
                  std::min(padded, std::max(0, -base)),
                  std::min(padded, p.width - base),
                  base >= 0 && static_cast<std::size_t>(base) + paddedColumns <= static_cast<std::size_t>(p.width)};
        c.outside = std::max(c.inside, c.outside);
        std::memset(strip.first, 0, paddedColumns);
        std::memset(strip.second, 0, paddedColumns);
        // Position `made` is the next padded row to turn into quantities; rows from firstRow - radius.
        int made = 0;
        for (int y = p.firstRow; y < p.endRow;) {
            if (goOn != nullptr && !goOn(context)) return false;
            const int top = y - p.firstRow, rows = std::min(blockRows, p.endRow - y);
            for (; made < top + rows + 2 * ssimRadius; ++made) {
                const int row = reflect(p.firstRow - ssimRadius + made, p.height);
                const unsigned char* const xs =
                    paddedRow(strip.first, p.first + static_cast<std::size_t>(row) * p.firstStride, p.firstChannels, c);
                const unsigned char* const ys = paddedRow(
                    strip.second, p.second + static_cast<std::size_t>(row) * p.secondStride, p.secondChannels, c);
                quantitiesOf<width>(strip, xs, ys, made % slots);
            }
            if (rows == blockRows) {
                sumDown<width, blockRows>(strip, top % slots, reach);
                for (int j = 0; j < rows; ++j) total += mapSum<width>(strip, j, columns);
            } else {
                // The last rows of the band, one at a time.
                for (int j = 0; j < rows; ++j) {
                    sumDown<width, 1>(strip, (top + j) % slots, reach);
                    total += mapSum<width>(strip, 0, columns);
                }
            }
            y += rows;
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

// The rows' lumas and squared errors. Integers only: every version gives the same numbers; the vectors are the
// compiler's, as wide as the version's registers.

// The samples whose squared errors a 32-bit sum holds: 255^2 x 32768 is below 2^31.
constexpr std::size_t samplesPerSum = 32768;

// The exact sum of squared differences of a row of `samples` samples.
SSIM_INLINE std::int64_t squaredErrorsOfRow(const unsigned char* __restrict a, const unsigned char* __restrict b,
                                            std::size_t samples) {
    std::int64_t row = 0;
    for (std::size_t start = 0; start < samples; start += samplesPerSum) {
        const std::size_t end = std::min(samples, start + samplesPerSum);
        std::int32_t part = 0;
        for (std::size_t x = start; x < end; ++x) {
            const std::int32_t d = std::int32_t{a[x]} - std::int32_t{b[x]};
            part += d * d;
        }
        row += part;
    }
    return row;
}

// Rows [firstRow, endRow) of two pictures: their squared errors added to `sum` where it is given, the first's lumas
// made where `luma` is given; gives up between rows where goOn says so.
struct Rows {
    std::int64_t* sum;
    unsigned char* luma;
    std::size_t lumaStride;
    const unsigned char* first;
    std::size_t firstStride;
    const unsigned char* second;
    std::size_t secondStride;
    int width, firstRow, endRow;
};

SSIM_INLINE bool rowsOf(const Rows& r, GoOn goOn, void* context) {
    std::int64_t sum = 0;
    const std::size_t samples = static_cast<std::size_t>(r.width) * 3;
    for (int y = r.firstRow; y < r.endRow; ++y) {
        if (goOn != nullptr && !goOn(context)) return false;
        const unsigned char* const row = r.first + static_cast<std::size_t>(y) * r.firstStride;
        if (r.sum != nullptr)
            sum += squaredErrorsOfRow(row, r.second + static_cast<std::size_t>(y) * r.secondStride, samples);
        // The row is still in the cache.
        if (r.luma != nullptr)
            interleavedLumaRow(r.luma + static_cast<std::size_t>(y) * r.lumaStride, row,
                               static_cast<std::size_t>(r.width));
    }
    if (r.sum != nullptr) *r.sum += sum;
    return true;
}

using RowsOf = bool (*)(const Rows& r, GoOn goOn, void* context);

bool rowsOfPortable(const Rows& r, GoOn goOn, void* context) { return rowsOf(r, goOn, context); }

#if defined(__x86_64__)
__attribute__((target("avx2"))) bool rowsOfAvx2(const Rows& r, GoOn goOn, void* context) {
    return rowsOf(r, goOn, context);
}

__attribute__((target(LUMA_SSIM_AVX512_TARGET))) bool rowsOfAvx512(const Rows& r, GoOn goOn, void* context) {
    return rowsOf(r, goOn, context);
}
#endif

RowsOf rowsOfFor(variants::Isa isa) {
#if defined(__x86_64__)
    if (isa == variants::Isa::avx512 && variants::available(variants::Isa::avx512)) return rowsOfAvx512;
    if ((isa == variants::Isa::avx2 || isa == variants::Isa::avx512) && variants::available(variants::Isa::avx2))
        return rowsOfAvx2;
#endif
    (void)isa;
    return rowsOfPortable;
}

bool rowsWith(variants::Isa isa, const Rows& rows, GoOn goOn, void* context) {
    if (rows.width < 1 || rows.firstRow < 0 || rows.endRow < rows.firstRow) return false;
    return rowsOfFor(isa)(rows, goOn, context);
}

bool addLumaSsimSumWith(variants::Isa isa, double* sum, const unsigned char* first, std::size_t firstStride,
                        int firstChannels, const unsigned char* second, std::size_t secondStride, int secondChannels,
                        int width, int height, int firstRow, int endRow, GoOn goOn, void* context) {
    if (width < 1 || height < 1 || firstRow < 0 || endRow < firstRow || endRow > height) return false;
    if ((firstChannels != 1 && firstChannels != 3) || (secondChannels != 1 && secondChannels != 3)) return false;
    if (firstRow == endRow) return true;
    // Zeroed, so that the columns past a strip's own hold finite numbers.
    void* const held = std::calloc(1, layout().total + cacheLine - 1);
    if (held == nullptr) return false;
    unsigned char* const block = onCacheLine(held);
    double weight[taps];
    ssimWeights(weight);
    const Pictures pictures{first,          firstStride, firstChannels, second,   secondStride,
                            secondChannels, width,       height,        firstRow, endRow};
    const bool complete = stripSumFor(isa)(sum, pictures, block, weight, goOn, context);
    std::free(held);
    return complete;
}

}  // namespace

namespace variants {

bool addLumaSsimSum(Isa isa, double* sum, const unsigned char* first, std::size_t firstStride, int firstChannels,
                    const unsigned char* second, std::size_t secondStride, int secondChannels, int width, int height,
                    int firstRow, int endRow) {
    return addLumaSsimSumWith(available(isa) ? isa : Isa::portable, sum, first, firstStride, firstChannels, second,
                              secondStride, secondChannels, width, height, firstRow, endRow, nullptr, nullptr);
}

bool addSquaredErrorsAndLuma(Isa isa, std::int64_t* sum, unsigned char* luma, std::size_t lumaStride,
                             const unsigned char* first, std::size_t firstStride, const unsigned char* second,
                             std::size_t secondStride, int width, int firstRow, int endRow) {
    return rowsWith(available(isa) ? isa : Isa::portable,
                    Rows{sum, luma, lumaStride, first, firstStride, second, secondStride, width, firstRow, endRow},
                    nullptr, nullptr);
}

}  // namespace variants

bool addLumaSsimSum(double* sum, const unsigned char* first, std::size_t firstStride, int firstChannels,
                    const unsigned char* second, std::size_t secondStride, int secondChannels, int width, int height,
                    int firstRow, int endRow, GoOn goOn, void* context) {
    return addLumaSsimSumWith(variants::best(), sum, first, firstStride, firstChannels, second, secondStride,
                              secondChannels, width, height, firstRow, endRow, goOn, context);
}

std::size_t lumaSsimSumScratchBytes() { return layout().total + blockOverhead; }

bool addSquaredErrorsAndLuma(std::int64_t* sum, unsigned char* luma, std::size_t lumaStride, const unsigned char* first,
                             std::size_t firstStride, const unsigned char* second, std::size_t secondStride, int width,
                             int firstRow, int endRow, GoOn goOn, void* context) {
    return rowsWith(variants::best(),
                    Rows{sum, luma, lumaStride, first, firstStride, second, secondStride, width, firstRow, endRow},
                    goOn, context);
}
