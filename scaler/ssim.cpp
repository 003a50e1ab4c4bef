// The SSIM of the enlargements at many thresholds with a reference, and of two pictures, in bands of rows cut into
// tiles of columns.
#include "ssim.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "candidates.hpp"
#include "stepping.hpp"
#include "variants.hpp"

// A band of rows is worked in tiles of columns, each with the rows and columns its windows reach beyond it (the
// padding): the padded rows and columns are the picture's, reflected at its edges, so that a window over the padding
// is a plain window. For each tile the window sums of y, y^2 and xy (y the enlargement's luma, x the reference's)
// are made once at the lowest rank, where every column and row that any threshold blends is blended; then the ranks
// are walked in order. At each rank only the columns and rows whose blend ends there change y: a column's change in
// every padded row is blurred down the column and added to the sums of the tile's columns within reach, weighted by
// their distance; a row's change along the tile is blurred along the row and added to the rows within reach. The
// map is worked out again where the sums changed, and the tile's sum of the map moves by the difference. A real
// column or row that the padding holds twice is a change at each place it holds it. The windows of the reference
// alone do not change: only what the map needs of them is kept.

namespace {

using candidates::Axis;
using candidates::candidate;
using candidates::candidateOf;
using candidates::mostThresholds;

constexpr int taps = 2 * ssimRadius + 1;
// The columns of a tile: its sums, made of doubles, stay in the second-level cache with the band's rows.
constexpr int tileColumns = 128;
// The quantities whose window sums follow the changes (y, y^2, xy), and those made once at the start (with x, x^2).
constexpr int followed = 3;
constexpr int started = 5;
// The map's sum is kept in this many parts, one per lane of a vector, so that it needs no reordering to vectorise.
constexpr int lanes = 8;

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

// The sample that position p of an axis of `length` samples stands for, reflected at the edges without repeating
// the edge sample, as often as it takes.
int reflect(int p, int length) {
    if (length == 1) return 0;
    while (p < 0 || p >= length) p = p < 0 ? -p : 2 * (length - 1) - p;
    return p;
}

// A column or padded row whose blend ends at rank `blends` (it is blended at the ranks below).
struct Event {
    int blends;
    int at;
};

bool before(const Event& a, const Event& b) { return a.blends != b.blends ? a.blends < b.blends : a.at < b.at; }

// What the tiles of a band read: the lumas of the padded rows, the reference's and the enlargement's by blend
// choice (the same for every choice where a picture is compared), how many ranks blend each column and each padded
// row, and the padded rows whose blend changes, in rank.
struct Band {
    std::size_t width;
    int rows, padded;
    const unsigned char* x;
    const unsigned char* y[stepping::blendChoices];
    const std::uint16_t* columnBlends;
    const std::uint16_t* rowBlends;
    const Event* rowEvents;
    int rowEventCount;
    int count;
};

// A tile's scratch memory, for tiles of up to tileColumns columns.
struct Tile {
    double* start;        // [quantity][row][padded column]: the window sums down the columns, at the start
    double* line;         // [quantity][padded column]: one padded row's quantities
    double* sums;         // [followed quantity][row][column]: the window sums of y, y^2 and xy
    double* reference;    // [3][row][column]: 2 mx, mx^2 + C1 and sx^2 + C2
    double* map;          // [row][column]
    double* change;       // [followed quantity][padded row or column]: one column's or row's change of y
    double* blurred;      // [followed quantity][row or column]: that change blurred along its length
    int* columnReal;      // each padded column's column
    Event* columnEvents;  // the padded columns whose blend changes, in rank
    int* runs;            // [2][column]: where each run of changed columns starts and ends
    unsigned char* changedColumns;
    unsigned char* changedRows;
};

// Where each part of a call's scratch block lies: the widest elements first, so that each is aligned for its type.
struct ScratchLayout {
    std::size_t start, line, sums, reference, map, change, blurred, rankSums;
    std::size_t columnEvents, rowEvents, columnReal, runs, ranks, rowReal, rowIndex, columnIndex;
    std::size_t columnBlends, rowBlends, walked, changedColumns, changedRows, lumas, candidates, bytes;
};

// The layout for `rows` rows of a target `width` wide, at `count` ranks, with `choices` lumas of the enlargement and
// room for its candidate rows where `sweeps`.
ScratchLayout scratchLayout(std::size_t width, std::size_t rows, int count, int choices, bool sweeps) {
    const std::size_t padded = rows + 2 * ssimRadius;
    const std::size_t paddedColumns = tileColumns + 2 * ssimRadius;
    const std::size_t tile = rows * tileColumns;
    const std::size_t ranks = static_cast<std::size_t>(count);
    ScratchLayout layout{};
    std::size_t end = 0;
    const auto place = [&end](std::size_t bytes) {
        const std::size_t start = end;
        end += (bytes + 63) / 64 * 64;
        return start;
    };
    layout.start = place(started * rows * paddedColumns * sizeof(double));
    layout.line = place(started * paddedColumns * sizeof(double));
    layout.sums = place(followed * tile * sizeof(double));
    layout.reference = place(3 * tile * sizeof(double));
    layout.map = place(tile * sizeof(double));
    layout.change = place(followed * std::max(padded, paddedColumns) * sizeof(double));
    layout.blurred = place(followed * std::max(rows, std::size_t{tileColumns}) * sizeof(double));
    layout.rankSums = place(ranks * sizeof(double));
    layout.columnEvents = place(paddedColumns * sizeof(Event));
    layout.rowEvents = place(padded * sizeof(Event));
    layout.columnReal = place(paddedColumns * sizeof(int));
    layout.runs = place(2 * tileColumns * sizeof(int));
    layout.ranks = place(2 * ranks * sizeof(int));
    layout.rowReal = place(padded * sizeof(int));
    layout.rowIndex = place(sweeps ? padded * sizeof(int) : 0);
    layout.columnIndex = place(sweeps ? width * sizeof(int) : 0);
    layout.columnBlends = place(width * sizeof(std::uint16_t));
    layout.rowBlends = place(padded * sizeof(std::uint16_t));
    layout.walked = place(sweeps ? padded * sizeof(std::uint16_t) : 0);
    layout.changedColumns = place(tileColumns);
    layout.changedRows = place(rows);
    layout.lumas = place((1 + static_cast<std::size_t>(choices)) * padded * width);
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
    tile.start = at<double>(block, layout.start);
    tile.line = at<double>(block, layout.line);
    tile.sums = at<double>(block, layout.sums);
    tile.reference = at<double>(block, layout.reference);
    tile.map = at<double>(block, layout.map);
    tile.change = at<double>(block, layout.change);
    tile.blurred = at<double>(block, layout.blurred);
    tile.columnReal = at<int>(block, layout.columnReal);
    tile.columnEvents = at<Event>(block, layout.columnEvents);
    tile.runs = at<int>(block, layout.runs);
    tile.changedColumns = at<unsigned char>(block, layout.changedColumns);
    tile.changedRows = at<unsigned char>(block, layout.changedRows);
    return tile;
}

// The loops below are the same in every version; the compiler vectorises them for the version's instruction set.
// None reorders a sum of doubles, and none is contracted into fused multiply-adds (ssim.cpp is built with
// -ffp-contract=off), so that every version gives the same bits.
#define SSIM_INLINE __attribute__((always_inline)) inline

// The map at one pixel from its window sums and what the map needs of the reference's.
SSIM_INLINE double mapOf(double my, double syy, double sxy, double twiceMx, double mx2c1, double sx2c2) {
    const double my2 = my * my, amy = twiceMx * my;
    return ((amy + ssimC1) * (2 * sxy - amy + ssimC2)) / ((mx2c1 + my2) * (sx2c2 + (syy - my2)));
}

// Writes the map of n pixels and returns how much their sum grew: the new values less those they replace.
SSIM_INLINE double remap(double* __restrict map, const double* __restrict sy, const double* __restrict syy,
                         const double* __restrict sxy, const double* __restrict twiceMx, const double* __restrict mx2c1,
                         const double* __restrict sx2c2, int n) {
    double part[lanes] = {};
    int o = 0;
    for (; o + lanes <= n; o += lanes) {
        for (int lane = 0; lane < lanes; ++lane) {
            const int p = o + lane;
            const double value = mapOf(sy[p], syy[p], sxy[p], twiceMx[p], mx2c1[p], sx2c2[p]);
            part[lane] += value - map[p];
            map[p] = value;
        }
    }
    for (int lane = 0; o < n; ++o, ++lane) {
        const double value = mapOf(sy[o], syy[o], sxy[o], twiceMx[o], mx2c1[o], sx2c2[o]);
        part[lane] += value - map[o];
        map[o] = value;
    }
    return ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
}

// target[o] = the window's sum of source[o .. o + 2 radius], for o < n.
SSIM_INLINE void blur(double* __restrict target, const double* __restrict source, const double* weight, int n) {
    for (int o = 0; o < n; ++o) target[o] = 0;
    for (int t = 0; t < taps; ++t) {
        const double w = weight[t];
        for (int o = 0; o < n; ++o) target[o] += w * source[o + t];
    }
}

// target[o] += w * source[o], for o < n.
SSIM_INLINE void addWeighted(double* __restrict target, const double* __restrict source, double w, int n) {
    for (int o = 0; o < n; ++o) target[o] += w * source[o];
}

// The tile's window sums and map at the lowest rank; returns the sum of its map.
SSIM_INLINE double startTile(const Band& band, const Tile& tile, int columns) {
    const double* const weight = window().weight;
    const int rows = band.rows, padded = columns + 2 * ssimRadius;
    const std::size_t plane = static_cast<std::size_t>(rows) * padded;
    for (std::size_t k = 0; k < started * plane; ++k) tile.start[k] = 0;
    for (int ii = 0; ii < band.padded; ++ii) {
        const bool across = band.rowBlends[ii] > 0;
        const std::size_t offset = static_cast<std::size_t>(ii) * band.width;
        const unsigned char* const x = band.x + offset;
        const unsigned char* const plain = band.y[stepping::blendChoiceOf(false, across)] + offset;
        const unsigned char* const along = band.y[stepping::blendChoiceOf(true, across)] + offset;
        double* const line = tile.line;
        for (int i = 0; i < padded; ++i) {
            const int s = tile.columnReal[i];
            const int xs = x[s], ys = band.columnBlends[s] > 0 ? along[s] : plain[s];
            line[i] = ys;
            line[padded + i] = ys * ys;
            line[2 * padded + i] = xs * ys;
            line[3 * padded + i] = xs;
            line[4 * padded + i] = xs * xs;
        }
        for (int t = 0; t < taps; ++t) {
            const int j = ii - t;
            if (j < 0 || j >= rows) continue;
            for (int q = 0; q < started; ++q)
                addWeighted(tile.start + q * plane + static_cast<std::size_t>(j) * padded, line + q * padded, weight[t],
                            padded);
        }
    }
    const std::size_t area = static_cast<std::size_t>(rows) * columns;
    double* const mx = tile.line;
    double* const mxx = tile.line + columns;
    double sum = 0;
    for (int j = 0; j < rows; ++j) {
        const std::size_t row = static_cast<std::size_t>(j) * columns;
        for (int q = 0; q < followed; ++q)
            blur(tile.sums + q * area + row, tile.start + q * plane + static_cast<std::size_t>(j) * padded, weight,
                 columns);
        blur(mx, tile.start + 3 * plane + static_cast<std::size_t>(j) * padded, weight, columns);
        blur(mxx, tile.start + 4 * plane + static_cast<std::size_t>(j) * padded, weight, columns);
        double* const twiceMx = tile.reference + row;
        double* const mx2c1 = tile.reference + area + row;
        double* const sx2c2 = tile.reference + 2 * area + row;
        double* const map = tile.map + row;
        for (int o = 0; o < columns; ++o) {
            const double m = mx[o], m2 = m * m;
            twiceMx[o] = 2 * m;
            mx2c1[o] = m2 + ssimC1;
            sx2c2[o] = (mxx[o] - m2) + ssimC2;
            map[o] = 0;
        }
        sum += remap(map, tile.sums + row, tile.sums + area + row, tile.sums + 2 * area + row, twiceMx, mx2c1, sx2c2,
                     columns);
    }
    return sum;
}

// Padded column i's blend ends at rank k: its change in every padded row (with the rows as they are below rank k)
// goes into the sums of the tile's columns within reach. False where y does not change.
SSIM_INLINE bool changeColumn(const Band& band, const Tile& tile, int columns, int k, int i) {
    const double* const weight = window().weight;
    const int rows = band.rows, s = tile.columnReal[i];
    double* const dy = tile.change;
    double* const dyy = dy + band.padded;
    double* const dxy = dyy + band.padded;
    bool changed = false;
    for (int ii = 0; ii < band.padded; ++ii) {
        const bool across = band.rowBlends[ii] >= k;
        const std::size_t offset = static_cast<std::size_t>(ii) * band.width + s;
        const int before = band.y[stepping::blendChoiceOf(true, across)][offset];
        const int after = band.y[stepping::blendChoiceOf(false, across)][offset];
        const int d = after - before;
        dy[ii] = d;
        dyy[ii] = after * after - before * before;
        dxy[ii] = band.x[offset] * d;
        changed |= d != 0;
    }
    if (!changed) return false;
    for (int q = 0; q < followed; ++q) blur(tile.blurred + q * rows, tile.change + q * band.padded, weight, rows);
    // Tile column o sums padded columns o .. o + 2 radius: those within reach of i.
    const int first = std::max(0, i - 2 * ssimRadius), end = std::min(columns, i + 1);
    const double* const w = weight + (first - i + 2 * ssimRadius);
    const int n = end - first;
    const std::size_t area = static_cast<std::size_t>(rows) * columns;
    for (int o = first; o < end; ++o) tile.changedColumns[o] = 1;
    for (int q = 0; q < followed; ++q) {
        const double* const blurred = tile.blurred + q * rows;
        for (int j = 0; j < rows; ++j) {
            double* const sums = tile.sums + q * area + static_cast<std::size_t>(j) * columns + first;
            const double b = blurred[j];
            for (int m = 0; m < n; ++m) sums[m] += w[m] * b;
        }
    }
    return true;
}

// Padded row ii's blend ends at rank k: its change along the tile (with the columns as they are at rank k) goes into
// the sums of the rows within reach. False where y does not change.
SSIM_INLINE bool changeRow(const Band& band, const Tile& tile, int columns, int k, int ii) {
    const double* const weight = window().weight;
    const int rows = band.rows, padded = columns + 2 * ssimRadius;
    const std::size_t offset = static_cast<std::size_t>(ii) * band.width;
    const unsigned char* const x = band.x + offset;
    const unsigned char* const plainBefore = band.y[stepping::blendChoiceOf(false, true)] + offset;
    const unsigned char* const plainAfter = band.y[stepping::blendChoiceOf(false, false)] + offset;
    const unsigned char* const alongBefore = band.y[stepping::blendChoiceOf(true, true)] + offset;
    const unsigned char* const alongAfter = band.y[stepping::blendChoiceOf(true, false)] + offset;
    double* const dy = tile.change;
    double* const dyy = dy + padded;
    double* const dxy = dyy + padded;
    bool changed = false;
    for (int i = 0; i < padded; ++i) {
        const int s = tile.columnReal[i];
        const bool along = band.columnBlends[s] > k;
        const int before = along ? alongBefore[s] : plainBefore[s];
        const int after = along ? alongAfter[s] : plainAfter[s];
        const int d = after - before;
        dy[i] = d;
        dyy[i] = after * after - before * before;
        dxy[i] = x[s] * d;
        changed |= d != 0;
    }
    if (!changed) return false;
    for (int q = 0; q < followed; ++q) blur(tile.blurred + q * columns, tile.change + q * padded, weight, columns);
    // Row j sums padded rows j .. j + 2 radius: those within reach of ii.
    const int first = std::max(0, ii - 2 * ssimRadius), end = std::min(rows, ii + 1);
    const std::size_t area = static_cast<std::size_t>(rows) * columns;
    for (int j = first; j < end; ++j) {
        tile.changedRows[j] = 1;
        for (int q = 0; q < followed; ++q)
            addWeighted(tile.sums + q * area + static_cast<std::size_t>(j) * columns, tile.blurred + q * columns,
                        weight[ii - j], columns);
    }
    return true;
}

// The map worked out again wherever the sums changed: whole rows that a row reached, elsewhere the runs of columns
// that a column reached. Returns how much the tile's sum grew, and clears the marks.
SSIM_INLINE double remapChanged(const Band& band, const Tile& tile, int columns) {
    const int rows = band.rows;
    const std::size_t area = static_cast<std::size_t>(rows) * columns;
    int runs = 0;
    for (int o = 0; o < columns;) {
        if (!tile.changedColumns[o]) {
            ++o;
            continue;
        }
        const int first = o;
        while (o < columns && tile.changedColumns[o]) tile.changedColumns[o++] = 0;
        tile.runs[2 * runs] = first;
        tile.runs[2 * runs + 1] = o;
        ++runs;
    }
    double grown = 0;
    for (int j = 0; j < rows; ++j) {
        const bool whole = tile.changedRows[j] != 0;
        tile.changedRows[j] = 0;
        for (int r = 0; r < (whole ? 1 : runs); ++r) {
            const int first = whole ? 0 : tile.runs[2 * r], end = whole ? columns : tile.runs[2 * r + 1];
            const std::size_t o = static_cast<std::size_t>(j) * columns + first;
            grown += remap(tile.map + o, tile.sums + o, tile.sums + area + o, tile.sums + 2 * area + o,
                           tile.reference + o, tile.reference + area + o, tile.reference + 2 * area + o, end - first);
        }
    }
    return grown;
}

// Adds the sum of the tile's map at every rank to rankSums: columns [first, first + columns) of the band.
SSIM_INLINE void sweepTile(const Band& band, const Tile& tile, int first, int columns, double* rankSums) {
    const int padded = columns + 2 * ssimRadius;
    for (int i = 0; i < padded; ++i) tile.columnReal[i] = reflect(first - ssimRadius + i, static_cast<int>(band.width));
    for (int o = 0; o < columns; ++o) tile.changedColumns[o] = 0;
    for (int j = 0; j < band.rows; ++j) tile.changedRows[j] = 0;
    double sum = startTile(band, tile, columns);
    int events = 0;
    for (int i = 0; i < padded; ++i) {
        const int blends = band.columnBlends[tile.columnReal[i]];
        if (blends > 0 && blends < band.count) tile.columnEvents[events++] = Event{blends, i};
    }
    std::sort(tile.columnEvents, tile.columnEvents + events, before);
    int column = 0, row = 0, rank = 0;
    while (column < events || row < band.rowEventCount) {
        const int k = std::min(column < events ? tile.columnEvents[column].blends : band.count,
                               row < band.rowEventCount ? band.rowEvents[row].blends : band.count);
        for (; rank < k; ++rank) rankSums[rank] += sum;
        bool changed = false;
        // The columns first, with the rows as they were; then the rows, with the columns as they are now.
        for (; column < events && tile.columnEvents[column].blends == k; ++column)
            changed |= changeColumn(band, tile, columns, k, tile.columnEvents[column].at);
        for (; row < band.rowEventCount && band.rowEvents[row].blends == k; ++row)
            changed |= changeRow(band, tile, columns, k, band.rowEvents[row].at);
        if (changed) sum += remapChanged(band, tile, columns);
    }
    for (; rank < band.count; ++rank) rankSums[rank] += sum;
}

// The band's tiles through one version, giving up between tiles where goOn says so.
using TileSweep = void (*)(const Band& band, const Tile& tile, int first, int columns, double* rankSums);

void sweepTilePortable(const Band& band, const Tile& tile, int first, int columns, double* rankSums) {
    sweepTile(band, tile, first, columns, rankSums);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void sweepTileAvx2(const Band& band, const Tile& tile, int first, int columns,
                                                   double* rankSums) {
    sweepTile(band, tile, first, columns, rankSums);
}

__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,prefer-vector-width=512"))) void sweepTileAvx512(
    const Band& band, const Tile& tile, int first, int columns, double* rankSums) {
    sweepTile(band, tile, first, columns, rankSums);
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

bool sweepTiles(variants::Isa isa, const Band& band, unsigned char* block, const ScratchLayout& layout,
                double* rankSums, GoOn goOn, void* context) {
    const TileSweep sweep = tileSweepFor(isa);
    const Tile tile = carveTile(block, layout);
    const int width = static_cast<int>(band.width);
    for (int first = 0; first < width; first += tileColumns) {
        if (goOn != nullptr && !goOn(context)) return false;
        sweep(band, tile, first, std::min(tileColumns, width - first), rankSums);
    }
    return true;
}

// The luma of a row of three interleaved channels.
void lumaRow(unsigned char* luma, const unsigned char* pixels, std::size_t width) {
    for (std::size_t c = 0; c < width; ++c) luma[c] = lumaOf(pixels[3 * c], pixels[3 * c + 1], pixels[3 * c + 2]);
}

// The luma of a row of three planes.
void lumaRow(unsigned char* luma, const unsigned char* blue, const unsigned char* green, const unsigned char* red,
             std::size_t width) {
    for (std::size_t c = 0; c < width; ++c) luma[c] = lumaOf(blue[c], green[c], red[c]);
}

// The padded rows of rows [firstRow, endRow) of `height`, and the band's rows of events among them.
void padRows(int* rowReal, int firstRow, int endRow, int height) {
    for (int ii = 0; ii < endRow - firstRow + 2 * ssimRadius; ++ii)
        rowReal[ii] = reflect(firstRow - ssimRadius + ii, height);
}

int rowEventsOf(Event* events, const std::uint16_t* rowBlends, int padded, int count) {
    int n = 0;
    for (int ii = 0; ii < padded; ++ii) {
        if (rowBlends[ii] > 0 && rowBlends[ii] < count) events[n++] = Event{rowBlends[ii], ii};
    }
    std::sort(events, events + n, before);
    return n;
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
    const int rows = endRow - firstRow, padded = rows + 2 * ssimRadius;
    const ScratchLayout layout =
        scratchLayout(width, static_cast<std::size_t>(rows), count, stepping::blendChoices, true);
    unsigned char* const block = static_cast<unsigned char*>(std::calloc(layout.bytes, 1));
    if (block == nullptr) return false;
    candidates::Rows candidateRows;
    if (!candidates::makeRows(candidateRows, isa, sources, sourceWidth, sourceHeight, targetWidth)) {
        std::free(block);
        return false;
    }
    const auto release = [&] {
        candidates::freeRows(candidateRows);
        std::free(block);
    };
    if (goOn != nullptr && !goOn(context)) {
        release();
        return false;
    }

    int* const rank = at<int>(block, layout.ranks);
    int* const byLevel = rank + count;
    int* const rowReal = at<int>(block, layout.rowReal);
    std::uint16_t* const columnBlends = at<std::uint16_t>(block, layout.columnBlends);
    std::uint16_t* const rowBlends = at<std::uint16_t>(block, layout.rowBlends);
    // The thresholds' levels, in the ranks' room until they are ranked.
    candidates::walkAxis(Axis{at<int>(block, layout.columnIndex), columnBlends}, sourceWidth, targetWidth, thresholds,
                         count, 0, targetWidth, rank);
    // The real rows the padding holds lie within [low, high): walked once.
    padRows(rowReal, firstRow, endRow, targetHeight);
    const int low = *std::min_element(rowReal, rowReal + padded);
    const int high = *std::max_element(rowReal, rowReal + padded) + 1;
    int* const rowIndex = at<int>(block, layout.rowIndex);
    std::uint16_t* const walked = at<std::uint16_t>(block, layout.walked);
    candidates::walkAxis(Axis{rowIndex, walked}, sourceHeight, targetHeight, thresholds, count, low, high, rank);
    candidates::rankThresholds(rank, byLevel, thresholds, count);

    // The lumas of the padded rows: the reference's, then the enlargement's for each blend choice.
    unsigned char* const lumas = at<unsigned char>(block, layout.lumas);
    const std::size_t plane = static_cast<std::size_t>(padded) * width;
    unsigned char* const candidateBlock = at<unsigned char>(block, layout.candidates);
    int scaled = -1;
    for (int ii = 0; ii < padded; ++ii) {
        const int real = rowReal[ii];
        rowBlends[ii] = walked[real - low];
        const std::size_t row = static_cast<std::size_t>(ii) * width;
        lumaRow(lumas + row, reference + static_cast<std::size_t>(real) * referenceStride, width);
        const int r = rowIndex[real - low];
        if (r != scaled) {
            candidates::scaleCandidates(candidateRows, candidateBlock, r, scaled);
            scaled = r;
        }
        for (int k = 0; k < stepping::blendChoices; ++k) {
            lumaRow(lumas + (1 + k) * plane + row, candidate(candidateRows, candidateBlock, 0, candidateOf[k]),
                    candidate(candidateRows, candidateBlock, 1, candidateOf[k]),
                    candidate(candidateRows, candidateBlock, 2, candidateOf[k]), width);
        }
    }
    Band band{width, rows, padded, lumas, {}, columnBlends, rowBlends, at<Event>(block, layout.rowEvents), 0, count};
    for (int k = 0; k < stepping::blendChoices; ++k) band.y[k] = lumas + (1 + k) * plane;
    band.rowEventCount = rowEventsOf(at<Event>(block, layout.rowEvents), rowBlends, padded, count);

    double* const rankSums = at<double>(block, layout.rankSums);
    if (!sweepTiles(isa, band, block, layout, rankSums, goOn, context)) {
        release();
        return false;
    }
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
    const int rows = endRow - firstRow, padded = rows + 2 * ssimRadius;
    const ScratchLayout layout = scratchLayout(columns, static_cast<std::size_t>(rows), 1, 1, false);
    unsigned char* const block = static_cast<unsigned char*>(std::calloc(layout.bytes, 1));
    if (block == nullptr) return false;
    int* const rowReal = at<int>(block, layout.rowReal);
    padRows(rowReal, firstRow, endRow, height);
    unsigned char* const lumas = at<unsigned char>(block, layout.lumas);
    const std::size_t plane = static_cast<std::size_t>(padded) * columns;
    for (int ii = 0; ii < padded; ++ii) {
        const std::size_t row = static_cast<std::size_t>(ii) * columns;
        const std::size_t real = static_cast<std::size_t>(rowReal[ii]);
        lumaRow(lumas + row, first + real * firstStride, columns);
        lumaRow(lumas + plane + row, second + real * secondStride, columns);
    }
    // Nothing is blended, and nothing changes.
    const Band band{columns,
                    rows,
                    padded,
                    lumas,
                    {lumas + plane, lumas + plane, lumas + plane, lumas + plane},
                    at<std::uint16_t>(block, layout.columnBlends),
                    at<std::uint16_t>(block, layout.rowBlends),
                    at<Event>(block, layout.rowEvents),
                    0,
                    1};
    double* const rankSums = at<double>(block, layout.rankSums);
    const bool complete = sweepTiles(isa, band, block, layout, rankSums, goOn, context);
    if (complete) *sum += rankSums[0];
    std::free(block);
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

std::size_t ssimSumsScratchBytes(int targetWidth, int count, int rows) {
    if (targetWidth < 1 || count < 1 || rows < 1) return 0;
    return scratchLayout(static_cast<std::size_t>(targetWidth), static_cast<std::size_t>(rows), count,
                         stepping::blendChoices, true)
               .bytes +
           candidates::rowsBytes(targetWidth);
}

bool addSsimSum(double* sum, const unsigned char* first, std::size_t firstStride, const unsigned char* second,
                std::size_t secondStride, int width, int height, int firstRow, int endRow, GoOn goOn, void* context) {
    return addSsimSumWith(variants::best(), sum, first, firstStride, second, secondStride, width, height, firstRow,
                          endRow, goOn, context);
}

std::size_t ssimSumScratchBytes(int width, int rows) {
    if (width < 1 || rows < 1) return 0;
    return scratchLayout(static_cast<std::size_t>(width), static_cast<std::size_t>(rows), 1, 1, false).bytes;
}
