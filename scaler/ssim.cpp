// The SSIM of the enlargements at many thresholds with a reference, and of two pictures, in bands of rows cut into
// chunks of rows and tiles of columns.
#include "ssim.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "candidates.hpp"
#include "ssim_vectors.hpp"
#include "stepping.hpp"
#include "variants.hpp"

// A band of rows is worked a chunk of rows at a time, and each chunk a tile of columns at a time, each with the rows
// and columns its windows reach beyond it (the padding): the padded rows and columns are the picture's, reflected at
// its edges, so that a window over the padding is a plain window. For each tile the window sums of y, y^2 and xy
// (y the enlargement's luma, x the reference's) are made once at the lowest rank, where every column and row that
// any threshold blends is blended, and the map from them; then the ranks are walked in order. At each rank only the
// columns and rows whose blend ends there change y. A column's change in every padded row, blurred down the column,
// goes into the sums of the tile's columns within reach, weighted by their distance; a row's change along the tile,
// blurred along the row, goes into the rows within reach. The map is worked out again where the sums changed, and the
// tile's sum of the map moves by the difference, one change after another: where two changes of a rank reach the
// same pixel its map is worked out after each, and the differences add up to the rank's. A real column or row that
// the padding holds twice changes at each place it holds it. The windows of the reference alone do not change: only
// what the map needs of them is kept. A tile is small enough for its state to stay in the first-level cache.

namespace {

using candidates::Axis;
using candidates::candidate;
using candidates::candidateOf;
using candidates::mostThresholds;
// The vectors, loads, stores, window sums and rows both SSIM sums share.
using namespace ssimvectors;

constexpr int taps = 2 * ssimRadius + 1;
// The state is worked in parts of this many doubles: every loop over a tile's columns runs over whole parts, and the
// map's sum is kept in one part for each lane, so that no sum is reordered whatever the vectors.
constexpr int lanes = 8;
// The columns of a tile (whole parts) and the rows of a chunk: a tile's state stays in the first-level cache.
constexpr int tileColumns = 64;
constexpr int chunkRows = 16;
// The quantities whose window sums follow the changes (y, y^2, xy), and those made once at the start (with x, x^2).
constexpr int followed = 3;
constexpr int started = 5;

constexpr int wholeParts(int n) { return (n + lanes - 1) / lanes * lanes; }

// What the allocator adds to each block it gives (its header, and the alignment of an aligned block or the bytes
// spared to start one on a cache line), at most.
constexpr std::size_t blockOverhead = 256;

// The Gaussian window's weights along one axis, as the image library makes them: symmetric, normalised by the
// reciprocal of their sum.
struct Gaussian {
    double weight[taps];
};

Gaussian gaussian() {
    Gaussian g{};
    double half[ssimRadius];
    double sum = 0;
    for (int t = 0; t < ssimRadius; ++t) {
        const double d = t - ssimRadius;
        half[t] = std::exp(-d * d / (2 * ssimSigma * ssimSigma));
        sum += half[t];
    }
    sum = 2 * sum + 1;
    const double scale = 1 / sum;
    for (int t = 0; t < ssimRadius; ++t) g.weight[t] = g.weight[taps - 1 - t] = half[t] * scale;
    g.weight[ssimRadius] = scale;
    return g;
}

const Gaussian& window() {
    static const Gaussian made = gaussian();
    return made;
}

// A padded column or row whose blend ends at rank `blends` (it is blended at the ranks below).
struct Event {
    int blends;
    int at;
};

bool before(const Event& a, const Event& b) { return a.blends != b.blends ? a.blends < b.blends : a.at < b.at; }

// The lumas: x, the reference's, then the enlargement's by blend choice.
constexpr int lumaCount = 1 + stepping::blendChoices;

// What the tiles of a chunk of rows read: the lumas of its padded rows (the enlargement's the same for every choice
// where a picture is compared), how many ranks blend each column and each padded row, and the padded rows whose
// blend changes, in rank.
struct Band {
    std::size_t width;
    int rows, padded;
    const unsigned char* luma[lumaCount];
    const std::uint16_t* columnBlends;
    const double* rowBlends;
    const Event* rowEvents;
    int rowEventCount;
    int count;
};

constexpr std::size_t paddedStride = wholeParts(tileColumns + 2 * ssimRadius);
constexpr std::size_t paddedRows = chunkRows + 2 * ssimRadius;
constexpr std::size_t tileArea = std::size_t{chunkRows} * tileColumns;
// A tile's state, a block for each part of a row: the window sums of y, y^2 and xy, then what the map needs of x's
// (2 mx, mx^2 + C1, sx^2 + C2), then the map, each a part. (As planes of their own, a multiple of 4 KiB apart, each
// load that followed a store to another plane waited for it as if it had to.)
constexpr int statePlanes = 2 * followed + 1;
constexpr std::size_t stateBlock = statePlanes * lanes;
constexpr int referencePlane = followed, mapPlane = 2 * followed;
// The columns of a column's weights: the parts that 11 columns span.
constexpr std::size_t weightColumns = 3 * lanes;

// A tile's scratch memory, for tiles of up to tileColumns columns and chunks of up to chunkRows rows. A tile's rows
// are `stride` columns, its columns brought to whole parts; its padded rows `reach`, whole parts that hold the padded
// columns (the padded stride at most). The columns past the tile's own hold sums that never change, whose map is 1.
struct Tile {
    const unsigned char* luma[lumaCount];  // each luma's padded rows, lumaStride apart: the band's, or the copy's
    std::size_t lumaStride;
    unsigned char* lumas;         // [luma][padded row][padded column]: the copy, for tiles whose padding reflects
    unsigned char* initial;       // [padded row][padded column]: y at the lowest rank
    std::uint16_t* columnBlends;  // how many ranks blend each padded column
    double* quantity;             // [quantity][padded row][padded column]: y, y^2, xy, x, x^2, or the columns' changes
    double* down;                 // [row][padded column]: one quantity's window sums down the columns
    double* state;                // [row][part][plane][lane]
    double* columnChanges;        // [followed quantity][row][padded column]: each column's change blurred down it
    double* columnChanged;        // [padded column]: where a column's change is not 0
    double* rowChanges;           // [row change][followed quantity][column]: each row's change blurred along it
    Event* columnEvents;          // the padded columns whose blend changes, by rank
    Event* rowReach;              // the row changes: their ranks and padded rows
    int* columnReal;              // each padded column's column
};

// Where each part of a call's scratch block lies, each on a cache line of its own.
struct ScratchLayout {
    std::size_t quantity, down, state, columnChanges, columnChanged, rowChanges, rankSums, rowBlends;
    std::size_t columnEvents, rowEvents, rowReach, columnReal, ranks, rowReal, rowIndex, columnIndex;
    std::size_t columnBlends, tileBlends, walked, tileLumas, initial, lumas, candidates, bytes;
};

// The layout for chunks of rows of a target `width` wide, at `count` ranks, with `choices` lumas of the enlargement
// and room for its candidate rows where `sweeps`.
ScratchLayout scratchLayout(std::size_t width, int count, int choices, bool sweeps) {
    const std::size_t ranks = static_cast<std::size_t>(count);
    ScratchLayout layout{};
    std::size_t end = 0;
    const auto place = [&end](std::size_t bytes) {
        const std::size_t start = end;
        end += (bytes + 63) / 64 * 64;
        return start;
    };
    layout.quantity = place(started * paddedRows * paddedStride * sizeof(double));
    layout.down = place(chunkRows * paddedStride * sizeof(double));
    layout.state = place(tileArea / lanes * stateBlock * sizeof(double));
    layout.columnChanges = place(followed * chunkRows * paddedStride * sizeof(double));
    layout.columnChanged = place(paddedStride * sizeof(double));
    layout.rowChanges = place(paddedRows * followed * tileColumns * sizeof(double));
    layout.rankSums = place(ranks * sizeof(double));
    layout.rowBlends = place(paddedRows * sizeof(double));
    layout.columnEvents = place(paddedStride * sizeof(Event));
    layout.rowEvents = place(paddedRows * sizeof(Event));
    layout.rowReach = place(paddedRows * sizeof(Event));
    layout.columnReal = place(paddedStride * sizeof(int));
    layout.ranks = place(2 * ranks * sizeof(int));
    layout.rowReal = place(2 * paddedRows * sizeof(int));
    layout.rowIndex = place(sweeps ? paddedRows * sizeof(int) : 0);
    layout.columnIndex = place(sweeps ? width * sizeof(int) : 0);
    layout.columnBlends = place(width * sizeof(std::uint16_t));
    layout.tileBlends = place(paddedStride * sizeof(std::uint16_t));
    layout.walked = place(sweeps ? paddedRows * sizeof(std::uint16_t) : 0);
    layout.tileLumas = place(lumaCount * paddedRows * paddedStride);
    layout.initial = place(paddedRows * paddedStride);
    layout.lumas = place((1 + static_cast<std::size_t>(choices)) * paddedRows * width);
    layout.candidates = place(sweeps ? candidates::candidatesBytes(width) : 0);
    layout.bytes = end;
    return layout;
}

template <typename T>
T* at(unsigned char* block, std::size_t offset) {
    return reinterpret_cast<T*>(block + offset);
}

Tile carveTile(unsigned char* block, const ScratchLayout& layout) {
    Tile tile{};
    tile.lumas = at<unsigned char>(block, layout.tileLumas);
    tile.initial = at<unsigned char>(block, layout.initial);
    tile.columnBlends = at<std::uint16_t>(block, layout.tileBlends);
    tile.quantity = at<double>(block, layout.quantity);
    tile.down = at<double>(block, layout.down);
    tile.state = at<double>(block, layout.state);
    tile.columnChanges = at<double>(block, layout.columnChanges);
    tile.columnChanged = at<double>(block, layout.columnChanged);
    tile.rowChanges = at<double>(block, layout.rowChanges);
    tile.columnEvents = at<Event>(block, layout.columnEvents);
    tile.rowReach = at<Event>(block, layout.rowReach);
    tile.columnReal = at<int>(block, layout.columnReal);
    return tile;
}

// The loops below are the same in every version, written over vectors as wide as the version's registers (2
// doubles for the portable one, 4 for AVX2, 8 for AVX-512). Each pixel's operations are the same in every version,
// none is contracted into a fused multiply-add (ssim.cpp is built with -ffp-contract=off), and the map's sum is kept
// in the same lanes of a part whatever the vectors, so that every version gives the same bits.
template <int width>
using Ints = typename Vectors<width>::Ints;

// `width` bytes as doubles.
template <int width>
SSIM_INLINE Vector<width> loadBytes(const unsigned char* p) {
    typename Vectors<width>::Bytes v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, Vector<width>);
}

// `width` bytes as integers.
template <int width>
SSIM_INLINE Ints<width> loadByteInts(const unsigned char* p) {
    typename Vectors<width>::Bytes v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, Ints<width>);
}

// `width` counts as integers.
template <int width>
SSIM_INLINE Ints<width> loadCountInts(const std::uint16_t* p) {
    typename Vectors<width>::Counts v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, Ints<width>);
}

// Integers as doubles (exactly).
template <int width>
SSIM_INLINE Vector<width> doublesOf(Ints<width> v) {
    return __builtin_convertvector(v, Vector<width>);
}

// `width` counts as doubles.
template <int width>
SSIM_INLINE Vector<width> loadCounts(const std::uint16_t* p) {
    typename Vectors<width>::Counts v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, Vector<width>);
}

#if defined(__x86_64__) && !defined(__clang__)
// The same widenings in the instructions made for them, for the vectors of the AVX2 and AVX-512 versions (GCC makes
// the generic ones element by element; clang makes them well, and checks an assembly operand's size against the
// instructions of the function it stands in). In assembly, which these versions alone reach: these templates carry no
// instruction set of their own to call the intrinsics from.
template <>
SSIM_INLINE Ints<4> loadByteInts<4>(const unsigned char* p) {
    Ints<4> v;
    asm("vpmovzxbd %1, %0" : "=x"(v) : "m"(*reinterpret_cast<const std::uint32_t*>(p)));
    return v;
}

template <>
SSIM_INLINE Ints<8> loadByteInts<8>(const unsigned char* p) {
    Ints<8> v;
    asm("vpmovzxbd %1, %0" : "=x"(v) : "m"(*reinterpret_cast<const std::uint64_t*>(p)));
    return v;
}

template <>
SSIM_INLINE Ints<4> loadCountInts<4>(const std::uint16_t* p) {
    Ints<4> v;
    asm("vpmovzxwd %1, %0" : "=x"(v) : "m"(*reinterpret_cast<const std::uint64_t*>(p)));
    return v;
}

template <>
SSIM_INLINE Ints<8> loadCountInts<8>(const std::uint16_t* p) {
    typedef std::uint16_t Eight __attribute__((vector_size(16)));
    Ints<8> v;
    asm("vpmovzxwd %1, %0" : "=x"(v) : "m"(*reinterpret_cast<const Eight*>(p)));
    return v;
}

template <>
SSIM_INLINE Vector<4> doublesOf<4>(Ints<4> v) {
    Vector<4> d;
    asm("vcvtdq2pd %1, %0" : "=x"(d) : "x"(v));
    return d;
}

template <>
SSIM_INLINE Vector<8> doublesOf<8>(Ints<8> v) {
    Vector<8> d;
    asm("vcvtdq2pd %1, %0" : "=v"(d) : "v"(v));
    return d;
}

template <>
SSIM_INLINE Vector<4> loadBytes<4>(const unsigned char* p) {
    return doublesOf<4>(loadByteInts<4>(p));
}

template <>
SSIM_INLINE Vector<8> loadBytes<8>(const unsigned char* p) {
    return doublesOf<8>(loadByteInts<8>(p));
}

template <>
SSIM_INLINE Vector<4> loadCounts<4>(const std::uint16_t* p) {
    return doublesOf<4>(loadCountInts<4>(p));
}

template <>
SSIM_INLINE Vector<8> loadCounts<8>(const std::uint16_t* p) {
    return doublesOf<8>(loadCountInts<8>(p));
}
#endif

// The map of a vector of pixels from their window sums and what the map needs of the reference's.
template <int width>
SSIM_INLINE Vector<width> mapOf(Vector<width> my, Vector<width> syy, Vector<width> sxy, Vector<width> twiceMx,
                                Vector<width> mx2c1, Vector<width> sx2c2) {
    const Vector<width> my2 = my * my, amy = twiceMx * my;
    return ((amy + ssimC1) * (2 * sxy - amy + ssimC2)) / ((mx2c1 + my2) * (sx2c2 + (syy - my2)));
}

// How much a map's sum grew, in one part for each lane of a part of `lanes` doubles, whatever the vectors.
template <int width>
struct Growth {
    Vector<width> part[lanes / width] = {};

    SSIM_INLINE double total() const {
        double lane[lanes];
        std::memcpy(lane, part, sizeof lane);
        return ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
    }
};

// The map of a part of the state worked out again from its sums, and how much it grew added to `grown`. A part whose
// sums did not change gets the same map again, and adds 0.
template <int width>
SSIM_INLINE void remap(Growth<width>& grown, double* block) {
    for (int v = 0; v < lanes / width; ++v) {
        double* const p = block + v * width;
        const Vector<width> value = mapOf<width>(
            load<width>(p), load<width>(p + lanes), load<width>(p + 2 * lanes), load<width>(p + referencePlane * lanes),
            load<width>(p + (referencePlane + 1) * lanes), load<width>(p + (referencePlane + 2) * lanes));
        grown.part[v] += value - load<width>(p + mapPlane * lanes);
        store<width>(p + mapPlane * lanes, value);
    }
}

// target[o] = the window's sum of source[o .. o + 2 radius], for o < n (whole parts): along a row.
template <int width>
SSIM_INLINE void blur(double* __restrict target, const double* __restrict source, const double* weight, int n) {
    for (int o = 0; o < n; o += width) store<width>(target + o, windowSumAlong<width>(source + o, weight));
}

// target[j * stride + c] = the window's sum of source[(j + t) * stride + c], t over the taps, for rows j < rows and
// columns c < n (whole parts): down the columns.
template <int width>
SSIM_INLINE void blurDown(double* __restrict target, const double* __restrict source, std::size_t stride, int rows,
                          const double* weight, int n) {
    for (int j = 0; j < rows; ++j) {
        const std::size_t row = static_cast<std::size_t>(j) * stride;
        for (int c = 0; c < n; c += width)
            store<width>(target + row + c, windowSum<width>(source + row + c, stride, weight));
    }
}

// Luma `which` of padded row ii of the tile.
SSIM_INLINE const unsigned char* tileLuma(const Band&, const Tile& tile, int which, int ii) {
    return tile.luma[which] + static_cast<std::size_t>(ii) * tile.lumaStride;
}

// The tile's lumas: where its padding lies within the band's rows (and the columns past it that its vectors read),
// the band's own; otherwise a copy of its padded columns, 0 past them. Its padded columns' blends (0 past them), and
// y at the lowest rank.
SSIM_INLINE void copyTile(const Band& band, Tile& tile, int first, int columns) {
    const int padded = columns + 2 * ssimRadius, base = first - ssimRadius;
    const bool straight = base >= 0 && static_cast<std::size_t>(base) + paddedStride <= band.width;
    for (int i = 0; i < padded; ++i) tile.columnBlends[i] = band.columnBlends[tile.columnReal[i]];
    for (std::size_t i = static_cast<std::size_t>(padded); i < paddedStride; ++i) tile.columnBlends[i] = 0;
    for (int which = 0; which < lumaCount; ++which) {
        if (straight) {
            tile.luma[which] = band.luma[which] + base;
            continue;
        }
        unsigned char* const copy = tile.lumas + static_cast<std::size_t>(which) * band.padded * paddedStride;
        tile.luma[which] = copy;
        for (int ii = 0; ii < band.padded; ++ii) {
            const unsigned char* const luma = band.luma[which] + static_cast<std::size_t>(ii) * band.width;
            unsigned char* const row = copy + static_cast<std::size_t>(ii) * paddedStride;
            for (int i = 0; i < padded; ++i) row[i] = luma[tile.columnReal[i]];
            std::memset(row + padded, 0, paddedStride - static_cast<std::size_t>(padded));
        }
    }
    tile.lumaStride = straight ? band.width : paddedStride;
    for (int ii = 0; ii < band.padded; ++ii) {
        const bool across = band.rowBlends[ii] > 0;
        const unsigned char* const plain = tileLuma(band, tile, 1 + stepping::blendChoiceOf(false, across), ii);
        const unsigned char* const along = tileLuma(band, tile, 1 + stepping::blendChoiceOf(true, across), ii);
        unsigned char* const initial = tile.initial + static_cast<std::size_t>(ii) * paddedStride;
        for (std::size_t i = 0; i < paddedStride; ++i) initial[i] = tile.columnBlends[i] > 0 ? along[i] : plain[i];
    }
}

// The tile's window sums and map at the lowest rank; returns the sum of its map. The quantities y, y^2, xy, x, x^2
// of every padded row first, then each blurred down the columns and along the rows.
template <int width>
SSIM_INLINE double startTile(const Band& band, const Tile& tile, int columns, int stride) {
    const double* const weight = window().weight;
    const int rows = band.rows, reach = wholeParts(stride + 2 * ssimRadius), parts = stride / lanes;
    const std::size_t plane = paddedRows * paddedStride;
    for (int ii = 0; ii < band.padded; ++ii) {
        const unsigned char* const xs = tileLuma(band, tile, 0, ii);
        const unsigned char* const ys = tile.initial + static_cast<std::size_t>(ii) * paddedStride;
        double* const q = tile.quantity + static_cast<std::size_t>(ii) * reach;
        for (int i = 0; i < reach; i += width) {
            const Vector<width> x = loadBytes<width>(xs + i), y = loadBytes<width>(ys + i);
            store<width>(q + i, y);
            store<width>(q + plane + i, y * y);
            store<width>(q + 2 * plane + i, x * y);
            store<width>(q + 3 * plane + i, x);
            store<width>(q + 4 * plane + i, x * x);
        }
    }
    for (int k = 0; k < started; ++k) {
        blurDown<width>(tile.down, tile.quantity + k * plane, static_cast<std::size_t>(reach), rows, weight, reach);
        for (int j = 0; j < rows; ++j) {
            double* const row = tile.state + static_cast<std::size_t>(j) * parts * stateBlock + k * lanes;
            const double* const down = tile.down + static_cast<std::size_t>(j) * reach;
            for (int o = 0; o < stride; o += width)
                store<width>(row + o / lanes * stateBlock + o % lanes, windowSumAlong<width>(down + o, weight));
        }
    }
    // What the map needs of x's sums, in the room they were made in: its mean, then its second moment.
    Growth<width> sum;
    for (std::size_t part = 0; part < static_cast<std::size_t>(rows) * parts; ++part) {
        double* const block = tile.state + part * stateBlock;
        for (int v = 0; v < lanes / width; ++v) {
            double* const reference = block + referencePlane * lanes + v * width;
            const Vector<width> m = load<width>(reference), m2 = m * m;
            store<width>(reference, 2 * m);
            store<width>(reference + 2 * lanes, (load<width>(reference + lanes) - m2) + ssimC2);
            store<width>(reference + lanes, m2 + ssimC1);
            store<width>(block + mapPlane * lanes + v * width, Vector<width>{});
        }
        // The columns past the tile's own: sums that never change, whose map is 1.
        const int column = static_cast<int>(part % parts) * lanes;
        for (int lane = std::max(0, columns - column); lane < lanes; ++lane) {
            for (int k = 0; k < followed; ++k) block[k * lanes + lane] = 0;
            block[referencePlane * lanes + lane] = 0;
            block[(referencePlane + 1) * lanes + lane] = ssimC1;
            block[(referencePlane + 2) * lanes + lane] = ssimC2;
            block[mapPlane * lanes + lane] = 1;
        }
        remap<width>(sum, block);
    }
    return sum.total();
}

// y's change, that of y^2 and that of xy, where y goes from `before` to `after`: whole numbers, worked out exactly in
// integers (after^2 - before^2 as (after - before)(after + before)). Returns the change.
template <int width>
SSIM_INLINE Ints<width> changeOf(double* dy, double* dyy, double* dxy, Ints<width> x, Ints<width> before,
                                 Ints<width> after) {
    const Ints<width> d = after - before;
    store<width>(dy, doublesOf<width>(d));
    store<width>(dyy, doublesOf<width>(d * (after + before)));
    store<width>(dxy, doublesOf<width>(x * d));
    return d;
}

// Every padded column's change at the rank its blend ends (with the rows as they are below that rank), in every
// padded row, blurred down the columns; and where it is not 0.
template <int width>
SSIM_INLINE void changeColumns(const Band& band, const Tile& tile, int reach) {
    const double* const weight = window().weight;
    const std::size_t plane = paddedRows * paddedStride, blurred = std::size_t{chunkRows} * paddedStride;
    for (int i = 0; i < reach; i += width) store<width>(tile.columnChanged + i, Vector<width>{});
    for (int ii = 0; ii < band.padded; ++ii) {
        const Ints<width> rowBlends = Ints<width>{} + static_cast<std::int32_t>(band.rowBlends[ii]);
        const std::size_t row = static_cast<std::size_t>(ii) * reach;
        for (int i = 0; i < reach; i += width) {
            const Ints<width> blends = loadCountInts<width>(tile.columnBlends + i);
            const auto blended = rowBlends >= blends;
            const Ints<width> x = loadByteInts<width>(tileLuma(band, tile, 0, ii) + i);
            const Ints<width> plain = loadByteInts<width>(tileLuma(band, tile, 1 + stepping::sampleAlone, ii) + i);
            const Ints<width> along = loadByteInts<width>(tileLuma(band, tile, 1 + stepping::alongTheRow, ii) + i);
            const Ints<width> across = loadByteInts<width>(tileLuma(band, tile, 1 + stepping::acrossRows, ii) + i);
            const Ints<width> both = loadByteInts<width>(tileLuma(band, tile, 1 + stepping::bothWays, ii) + i);
            const Ints<width> before = blended ? both : along, after = blended ? across : plain;
            double* const dy = tile.quantity + row + i;
            const Ints<width> d = changeOf<width>(dy, dy + plane, dy + 2 * plane, x, before, after);
            store<width>(tile.columnChanged + i, load<width>(tile.columnChanged + i) + doublesOf<width>(d * d));
        }
    }
    for (int q = 0; q < followed; ++q)
        blurDown<width>(tile.columnChanges + q * blurred, tile.quantity + q * plane, static_cast<std::size_t>(reach),
                        band.rows, weight, reach);
}

// Padded row ii's change at rank k (with the columns as they are at rank k), blurred along the row, as row change n;
// 0 past the tile's own columns. False where y does not change.
template <int width>
SSIM_INLINE bool changeRow(const Band& band, const Tile& tile, int columns, int stride, int k, int ii, int n) {
    const double* const weight = window().weight;
    const int reach = wholeParts(stride + 2 * ssimRadius);
    const Ints<width> rank = Ints<width>{} + k;
    double* const dy = tile.quantity;
    double* const dyy = dy + paddedStride;
    double* const dxy = dyy + paddedStride;
    Ints<width> changes{};
    for (int i = 0; i < reach; i += width) {
        const auto along = loadCountInts<width>(tile.columnBlends + i) > rank;
        const Ints<width> x = loadByteInts<width>(tileLuma(band, tile, 0, ii) + i);
        const Ints<width> plain = loadByteInts<width>(tileLuma(band, tile, 1 + stepping::sampleAlone, ii) + i);
        const Ints<width> alongOnly = loadByteInts<width>(tileLuma(band, tile, 1 + stepping::alongTheRow, ii) + i);
        const Ints<width> across = loadByteInts<width>(tileLuma(band, tile, 1 + stepping::acrossRows, ii) + i);
        const Ints<width> both = loadByteInts<width>(tileLuma(band, tile, 1 + stepping::bothWays, ii) + i);
        const Ints<width> before = along ? both : across, after = along ? alongOnly : plain;
        changes |= changeOf<width>(dy + i, dyy + i, dxy + i, x, before, after);
    }
    std::int32_t lane[width];
    std::memcpy(lane, &changes, sizeof lane);
    bool changed = false;
    for (int l = 0; l < width; ++l) changed |= lane[l] != 0;
    if (!changed) return false;
    double* const blurred = tile.rowChanges + static_cast<std::size_t>(n) * followed * tileColumns;
    for (int q = 0; q < followed; ++q) {
        blur<width>(blurred + q * tileColumns, tile.quantity + q * paddedStride, weight, stride);
        for (int o = columns; o < stride; ++o) blurred[q * tileColumns + o] = 0;
    }
    tile.rowReach[n] = Event{k, ii};
    return true;
}

// Padded column i's change added into the sums of the parts of every row that it reaches (weight 0 where it does
// not), and the map worked out again there. Adds how much the map's sum grew to `grown`.
template <int width>
SSIM_INLINE void applyColumn(const Tile& tile, int rows, int columns, int stride, int i, Growth<width>& grown) {
    const double* const weight = window().weight;
    const int parts = stride / lanes, reach = wholeParts(stride + 2 * ssimRadius);
    // Tile column o sums padded columns o .. o + 2 radius: those within reach of i.
    const int first = std::max(0, i - 2 * ssimRadius), end = std::min(columns, i + 1);
    const int from = first / lanes * lanes, to = std::min(stride, wholeParts(end));
    alignas(64) double w[weightColumns] = {};
    for (int o = first; o < end; ++o) w[o - from] = weight[i - o];
    const std::size_t plane = std::size_t{chunkRows} * paddedStride;
    const double* const blurred = tile.columnChanges + i;
    for (int j = 0; j < rows; ++j) {
        const std::size_t row = static_cast<std::size_t>(j) * reach;
        const double by[followed] = {blurred[row], blurred[plane + row], blurred[2 * plane + row]};
        for (int o = from; o < to; o += lanes) {
            double* const block = tile.state + (static_cast<std::size_t>(j) * parts + o / lanes) * stateBlock;
            for (int v = 0; v < lanes / width; ++v) {
                const Vector<width> scale = load<width>(w + (o - from) + v * width);
                for (int q = 0; q < followed; ++q) {
                    double* const sum = block + q * lanes + v * width;
                    store<width>(sum, load<width>(sum) + scale * by[q]);
                }
            }
            remap<width>(grown, block);
        }
    }
}

// Row change n added into the sums of the rows it reaches, and the map worked out again there. Adds how much the map's
// sum grew to `grown`.
template <int width>
SSIM_INLINE void applyRow(const Tile& tile, int rows, int stride, int n, Growth<width>& grown) {
    const int parts = stride / lanes;
    const int ii = tile.rowReach[n].at;
    const double* const blurred = tile.rowChanges + static_cast<std::size_t>(n) * followed * tileColumns;
    // Row j sums padded rows j .. j + 2 radius: those within reach of ii.
    for (int j = std::max(0, ii - 2 * ssimRadius); j < std::min(rows, ii + 1); ++j) {
        const double w = window().weight[ii - j];
        for (int part = 0; part < parts; ++part) {
            double* const block = tile.state + (static_cast<std::size_t>(j) * parts + part) * stateBlock;
            for (int v = 0; v < lanes / width; ++v) {
                const int c = part * lanes + v * width;
                for (int q = 0; q < followed; ++q) {
                    double* const sum = block + q * lanes + v * width;
                    store<width>(sum, load<width>(sum) + w * load<width>(blurred + q * tileColumns + c));
                }
            }
            remap<width>(grown, block);
        }
    }
}

// Adds the sum of the tile's map at every rank to rankSums: columns [first, first + columns) of the band.
template <int width>
SSIM_INLINE void sweepTile(const Band& band, Tile tile, int first, int columns, double* rankSums) {
    const int padded = columns + 2 * ssimRadius, stride = wholeParts(columns), rows = band.rows;
    const int reach = wholeParts(stride + 2 * ssimRadius);
    for (int i = 0; i < padded; ++i) tile.columnReal[i] = reflect(first - ssimRadius + i, static_cast<int>(band.width));
    copyTile(band, tile, first, columns);
    double sum = startTile<width>(band, tile, columns, stride);
    changeColumns<width>(band, tile, reach);
    int events = 0;
    for (int i = 0; i < padded; ++i) {
        const int blends = tile.columnBlends[i];
        if (blends > 0 && blends < band.count && tile.columnChanged[i] != 0)
            tile.columnEvents[events++] = Event{blends, i};
    }
    std::sort(tile.columnEvents, tile.columnEvents + events, before);
    int changes = 0;
    for (int e = 0; e < band.rowEventCount; ++e) {
        const Event& event = band.rowEvents[e];
        if (changeRow<width>(band, tile, columns, stride, event.blends, event.at, changes)) ++changes;
    }
    int column = 0, row = 0, rank = 0;
    while (column < events || row < changes) {
        const int k = std::min(column < events ? tile.columnEvents[column].blends : band.count,
                               row < changes ? tile.rowReach[row].blends : band.count);
        for (; rank < k; ++rank) rankSums[rank] += sum;
        // The columns first, with the rows as they were; then the rows, with the columns as they are now.
        Growth<width> grown;
        for (; column < events && tile.columnEvents[column].blends == k; ++column)
            applyColumn<width>(tile, rows, columns, stride, tile.columnEvents[column].at, grown);
        for (; row < changes && tile.rowReach[row].blends == k; ++row) applyRow<width>(tile, rows, stride, row, grown);
        sum += grown.total();
    }
    for (; rank < band.count; ++rank) rankSums[rank] += sum;
}

// The chunk's tiles through one version, giving up between tiles where goOn says so.
using TileSweep = void (*)(const Band& band, const Tile& tile, int first, int columns, double* rankSums);

void sweepTilePortable(const Band& band, const Tile& tile, int first, int columns, double* rankSums) {
    sweepTile<2>(band, tile, first, columns, rankSums);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void sweepTileAvx2(const Band& band, const Tile& tile, int first, int columns,
                                                   double* rankSums) {
    sweepTile<4>(band, tile, first, columns, rankSums);
}

// GCC is told to keep to 512-bit vectors there; clang takes no such option in the attribute.
#if defined(__clang__)
#define SSIM_AVX512_TARGET "avx512f,avx512dq,avx512vl,avx512bw"
#else
#define SSIM_AVX512_TARGET "avx512f,avx512dq,avx512vl,avx512bw,prefer-vector-width=512"
#endif
__attribute__((target(SSIM_AVX512_TARGET))) void sweepTileAvx512(const Band& band, const Tile& tile, int first,
                                                                 int columns, double* rankSums) {
    sweepTile<8>(band, tile, first, columns, rankSums);
}
#endif

TileSweep tileSweepFor(variants::Isa isa) {
#if defined(__x86_64__)
    if (isa == variants::Isa::avx512 && variants::available(variants::Isa::avx512)) return sweepTileAvx512;
    if ((isa == variants::Isa::avx2 || isa == variants::Isa::avx512) && variants::available(variants::Isa::avx2))
        return sweepTileAvx2;
#endif
    (void)isa;
    return sweepTilePortable;
}

bool sweepTiles(variants::Isa isa, const Band& band, const Tile& tile, double* rankSums, GoOn goOn, void* context) {
    const TileSweep sweep = tileSweepFor(isa);
    const int width = static_cast<int>(band.width);
    for (int first = 0; first < width; first += tileColumns) {
        if (goOn != nullptr && !goOn(context)) return false;
        sweep(band, tile, first, std::min(tileColumns, width - first), rankSums);
    }
    return true;
}

// The luma of a row of three planes: a plain loop, which the compiler makes a vector loop of in each version's
// instructions (as interleavedLumaRow).
SSIM_INLINE void planarLumaRow(unsigned char* __restrict luma, const unsigned char* __restrict blue,
                               const unsigned char* __restrict green, const unsigned char* __restrict red,
                               std::size_t width) {
    for (std::size_t c = 0; c < width; ++c) luma[c] = lumaOf(blue[c], green[c], red[c]);
}

// The luma rows through one version.
struct LumaRows {
    void (*interleaved)(unsigned char* luma, const unsigned char* pixels, std::size_t width);
    void (*planar)(unsigned char* luma, const unsigned char* blue, const unsigned char* green, const unsigned char* red,
                   std::size_t width);
};

void interleavedLumaRowPortable(unsigned char* luma, const unsigned char* pixels, std::size_t width) {
    interleavedLumaRow(luma, pixels, width);
}

void planarLumaRowPortable(unsigned char* luma, const unsigned char* blue, const unsigned char* green,
                           const unsigned char* red, std::size_t width) {
    planarLumaRow(luma, blue, green, red, width);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void interleavedLumaRowAvx2(unsigned char* luma, const unsigned char* pixels,
                                                            std::size_t width) {
    interleavedLumaRow(luma, pixels, width);
}

__attribute__((target("avx2"))) void planarLumaRowAvx2(unsigned char* luma, const unsigned char* blue,
                                                       const unsigned char* green, const unsigned char* red,
                                                       std::size_t width) {
    planarLumaRow(luma, blue, green, red, width);
}
#endif

LumaRows lumaRowsFor(variants::Isa isa) {
#if defined(__x86_64__)
    if ((isa == variants::Isa::avx2 || isa == variants::Isa::avx512) && variants::available(variants::Isa::avx2))
        return LumaRows{interleavedLumaRowAvx2, planarLumaRowAvx2};
#endif
    (void)isa;
    return LumaRows{interleavedLumaRowPortable, planarLumaRowPortable};
}

// The padded rows of rows [firstRow, endRow) of `height`.
void padRows(int* rowReal, int firstRow, int endRow, int height) {
    for (int ii = 0; ii < endRow - firstRow + 2 * ssimRadius; ++ii)
        rowReal[ii] = reflect(firstRow - ssimRadius + ii, height);
}

// The padded rows whose blend changes, in rank.
int rowEventsOf(Event* events, const double* rowBlends, int padded, int count) {
    int n = 0;
    for (int ii = 0; ii < padded; ++ii) {
        const int blends = static_cast<int>(rowBlends[ii]);
        if (blends > 0 && blends < count) events[n++] = Event{blends, ii};
    }
    std::sort(events, events + n, before);
    return n;
}

// The padded rows of a chunk, their lumas made or, where the last chunk's padding held the same row, moved from
// there: each luma plane holds `padded` rows of the chunk (`planeRows` apart), the last chunk's rows in lastReal.
// make(ii, real) makes padded row ii of row `real`.
template <typename Make>
void padChunk(const int* rowReal, int padded, const int* lastReal, int lastPadded, int planes, unsigned char* lumas,
              std::size_t planeRows, std::size_t width, double* rowBlends, Make&& make) {
    for (int ii = 0; ii < padded; ++ii) {
        int from = -1;
        for (int last = ii + 1; last < lastPadded && from < 0; ++last) {
            if (lastReal[last] == rowReal[ii]) from = last;
        }
        if (from < 0) {
            make(ii, rowReal[ii]);
            continue;
        }
        for (int p = 0; p < planes; ++p) {
            unsigned char* const plane = lumas + static_cast<std::size_t>(p) * planeRows * width;
            std::memcpy(plane + static_cast<std::size_t>(ii) * width, plane + static_cast<std::size_t>(from) * width,
                        width);
        }
        rowBlends[ii] = rowBlends[from];
    }
}

bool addSsimSumsWith(variants::Isa isa, double* sums, const unsigned char* reference, std::size_t referenceStride,
                     const unsigned char* const sources[3], int sourceWidth, int sourceHeight, int targetWidth,
                     int targetHeight, const float* thresholds, int count, int firstRow, int endRow, GoOn goOn,
                     void* context) {
    if (sourceWidth < 1 || sourceHeight < 1 || targetWidth < 1 || targetHeight < 1 || count < 1 ||
        count > mostThresholds)
        return false;
    if (firstRow < 0 || endRow < firstRow || endRow > targetHeight) return false;
    if (firstRow == endRow) return true;

    const std::size_t width = static_cast<std::size_t>(targetWidth);
    const ScratchLayout layout = scratchLayout(width, count, stepping::blendChoices, true);
    const LumaRows luma = lumaRowsFor(isa);
    void* const held = std::malloc(layout.bytes + cacheLine - 1);
    if (held == nullptr) return false;
    unsigned char* const block = onCacheLine(held);
    candidates::Rows candidateRows;
    if (!candidates::makeRows(candidateRows, isa, sources, sourceWidth, sourceHeight, targetWidth)) {
        std::free(held);
        return false;
    }
    const auto release = [&] {
        candidates::freeRows(candidateRows);
        std::free(held);
    };

    int* const rank = at<int>(block, layout.ranks);
    int* const byLevel = rank + count;
    int* rowReal = at<int>(block, layout.rowReal);
    int* lastReal = rowReal + paddedRows;
    int* const rowIndex = at<int>(block, layout.rowIndex);
    std::uint16_t* const columnBlends = at<std::uint16_t>(block, layout.columnBlends);
    double* const rowBlends = at<double>(block, layout.rowBlends);
    std::uint16_t* const walked = at<std::uint16_t>(block, layout.walked);
    unsigned char* const lumas = at<unsigned char>(block, layout.lumas);
    unsigned char* const candidateBlock = at<unsigned char>(block, layout.candidates);
    double* const rankSums = at<double>(block, layout.rankSums);
    // The thresholds' levels, in the ranks' room until they are ranked.
    candidates::walkAxis(Axis{at<int>(block, layout.columnIndex), columnBlends}, sourceWidth, targetWidth, thresholds,
                         count, 0, targetWidth, rank);
    std::fill(rankSums, rankSums + count, 0.0);
    const Tile tile = carveTile(block, layout);
    const std::size_t plane = paddedRows * width;
    int lastPadded = 0;
    int scaled = -1;  // the source row the candidate rows are of
    for (int chunk = firstRow; chunk < endRow; chunk += chunkRows) {
        const int rows = std::min(chunkRows, endRow - chunk), padded = rows + 2 * ssimRadius;
        // The real rows the padding holds lie within [low, high): walked once.
        padRows(rowReal, chunk, chunk + rows, targetHeight);
        const int low = *std::min_element(rowReal, rowReal + padded);
        const int high = *std::max_element(rowReal, rowReal + padded) + 1;
        candidates::walkAxis(Axis{rowIndex, walked}, sourceHeight, targetHeight, thresholds, count, low, high, rank);
        // The lumas of the padded rows: the reference's, then the enlargement's for each blend choice.
        padChunk(rowReal, padded, lastReal, lastPadded, lumaCount, lumas, paddedRows, width, rowBlends,
                 [&](int ii, int real) {
                     rowBlends[ii] = walked[real - low];
                     const std::size_t row = static_cast<std::size_t>(ii) * width;
                     luma.interleaved(lumas + row, reference + static_cast<std::size_t>(real) * referenceStride, width);
                     const int r = rowIndex[real - low];
                     if (r != scaled) {
                         candidates::scaleCandidates(candidateRows, candidateBlock, r, scaled);
                         scaled = r;
                     }
                     for (int k = 0; k < stepping::blendChoices; ++k) {
                         luma.planar(lumas + (1 + k) * plane + row,
                                     candidate(candidateRows, candidateBlock, 0, candidateOf[k]),
                                     candidate(candidateRows, candidateBlock, 1, candidateOf[k]),
                                     candidate(candidateRows, candidateBlock, 2, candidateOf[k]), width);
                     }
                 });
        Band band{width, rows, padded, {}, columnBlends, rowBlends, at<Event>(block, layout.rowEvents), 0, count};
        for (int k = 0; k < lumaCount; ++k) band.luma[k] = lumas + k * plane;
        band.rowEventCount = rowEventsOf(at<Event>(block, layout.rowEvents), rowBlends, padded, count);
        if (!sweepTiles(isa, band, tile, rankSums, goOn, context)) {
            release();
            return false;
        }
        std::swap(rowReal, lastReal);
        lastPadded = padded;
    }
    candidates::rankThresholds(rank, byLevel, thresholds, count);
    for (int k = 0; k < count; ++k) sums[k] += rankSums[rank[k]];
    release();
    return true;
}

bool addSsimSumWith(variants::Isa isa, double* sum, const unsigned char* first, std::size_t firstStride,
                    const unsigned char* second, std::size_t secondStride, int width, int height, int firstRow,
                    int endRow, GoOn goOn, void* context) {
    if (width < 1 || height < 1 || firstRow < 0 || endRow < firstRow || endRow > height) return false;
    if (firstRow == endRow) return true;
    const std::size_t columns = static_cast<std::size_t>(width);
    const ScratchLayout layout = scratchLayout(columns, 1, 1, false);
    const LumaRows luma = lumaRowsFor(isa);
    void* const held = std::malloc(layout.bytes + cacheLine - 1);
    if (held == nullptr) return false;
    unsigned char* const block = onCacheLine(held);
    int* rowReal = at<int>(block, layout.rowReal);
    int* lastReal = rowReal + paddedRows;
    unsigned char* const lumas = at<unsigned char>(block, layout.lumas);
    double* const rankSums = at<double>(block, layout.rankSums);
    // Nothing is blended, and nothing changes.
    std::uint16_t* const columnBlends = at<std::uint16_t>(block, layout.columnBlends);
    double* const rowBlends = at<double>(block, layout.rowBlends);
    std::fill(columnBlends, columnBlends + columns, std::uint16_t{0});
    std::fill(rowBlends, rowBlends + paddedRows, 0.0);
    rankSums[0] = 0;
    const Tile tile = carveTile(block, layout);
    const std::size_t plane = paddedRows * columns;
    int lastPadded = 0;
    bool complete = true;
    for (int chunk = firstRow; complete && chunk < endRow; chunk += chunkRows) {
        const int rows = std::min(chunkRows, endRow - chunk), padded = rows + 2 * ssimRadius;
        padRows(rowReal, chunk, chunk + rows, height);
        padChunk(
            rowReal, padded, lastReal, lastPadded, 2, lumas, paddedRows, columns, rowBlends, [&](int ii, int real) {
                const std::size_t row = static_cast<std::size_t>(ii) * columns;
                luma.interleaved(lumas + row, first + static_cast<std::size_t>(real) * firstStride, columns);
                luma.interleaved(lumas + plane + row, second + static_cast<std::size_t>(real) * secondStride, columns);
            });
        const Band band{columns,
                        rows,
                        padded,
                        {lumas, lumas + plane, lumas + plane, lumas + plane, lumas + plane},
                        columnBlends,
                        rowBlends,
                        at<Event>(block, layout.rowEvents),
                        0,
                        1};
        complete = sweepTiles(isa, band, tile, rankSums, goOn, context);
        std::swap(rowReal, lastReal);
        lastPadded = padded;
    }
    if (complete) *sum += rankSums[0];
    std::free(held);
    return complete;
}

}  // namespace

namespace variants {

bool addSsimSums(Isa isa, double* sums, const unsigned char* reference, std::size_t referenceStride,
                 const unsigned char* const sources[3], int sourceWidth, int sourceHeight, int targetWidth,
                 int targetHeight, const float* thresholds, int count, int firstRow, int endRow) {
    return addSsimSumsWith(available(isa) ? isa : Isa::portable, sums, reference, referenceStride, sources, sourceWidth,
                           sourceHeight, targetWidth, targetHeight, thresholds, count, firstRow, endRow, nullptr,
                           nullptr);
}

bool addSsimSum(Isa isa, double* sum, const unsigned char* first, std::size_t firstStride, const unsigned char* second,
                std::size_t secondStride, int width, int height, int firstRow, int endRow) {
    return addSsimSumWith(available(isa) ? isa : Isa::portable, sum, first, firstStride, second, secondStride, width,
                          height, firstRow, endRow, nullptr, nullptr);
}

}  // namespace variants

bool addSsimSums(double* sums, const unsigned char* reference, std::size_t referenceStride,
                 const unsigned char* const sources[3], int sourceWidth, int sourceHeight, int targetWidth,
                 int targetHeight, const float* thresholds, int count, int firstRow, int endRow, GoOn goOn,
                 void* context) {
    return addSsimSumsWith(variants::best(), sums, reference, referenceStride, sources, sourceWidth, sourceHeight,
                           targetWidth, targetHeight, thresholds, count, firstRow, endRow, goOn, context);
}

std::size_t ssimSumsScratchBytes(int targetWidth, int count) {
    if (targetWidth < 1 || count < 1) return 0;
    // The block, the column tables (two blocks), and the buffer of the thresholds' ranking (a stable sort takes one
    // for half of them).
    return scratchLayout(static_cast<std::size_t>(targetWidth), count, stepping::blendChoices, true).bytes +
           candidates::rowsBytes(targetWidth) + static_cast<std::size_t>(count) * sizeof(int) + 4 * blockOverhead;
}

bool addSsimSum(double* sum, const unsigned char* first, std::size_t firstStride, const unsigned char* second,
                std::size_t secondStride, int width, int height, int firstRow, int endRow, GoOn goOn, void* context) {
    return addSsimSumWith(variants::best(), sum, first, firstStride, second, secondStride, width, height, firstRow,
                          endRow, goOn, context);
}

void ssimWeights(double weight[2 * ssimRadius + 1]) { std::memcpy(weight, window().weight, sizeof window().weight); }

std::size_t ssimSumScratchBytes(int width) {
    if (width < 1) return 0;
    return scratchLayout(static_cast<std::size_t>(width), 1, 1, false).bytes + blockOverhead;
}
