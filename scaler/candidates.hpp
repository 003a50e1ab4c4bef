// Internal: what the sums over many thresholds share. Every enlargement reads the same source samples for a target
// pixel and differs only in its blends, so each target pixel is one of four means of the source samples around it,
// and which one a threshold takes follows from how many thresholds blend its column and its row. Here: each target
// sample's source sample and count of blends along an axis, the thresholds ranked by blend level, and the rows of
// the four means of a source row in target order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "columns.hpp"
#include "plane.hpp"
#include "stepping.hpp"
#include "variants.hpp"

namespace candidates {

constexpr int channels = 3;
// The candidate rows of a source row, for each channel: [0] row r unblended, [1] row r with every blend the stepping
// allows, [2] and [3] the same of row r + 1, [4] the mean of [0] and [2], [5] the mean of [1] and [3].
constexpr int candidateRows = 6;
// The candidate row that each blend choice of a pixel reads.
constexpr int candidateOf[stepping::blendChoices] = {0, 1, 4, 5};
// The most thresholds a call counts: the counts of blends are 16-bit.
constexpr int mostThresholds = 0xffff;

// Per target sample of an axis, over [begin, end): the source sample it reads and how many thresholds blend it. A
// sample blended at one threshold is blended at every threshold of lower blend level, so it is blended at exactly
// the first `blended` thresholds in rank.
struct Axis {
    int* index;
    std::uint16_t* blended;
};

// Walks the axis once: each sample's source sample, and how many thresholds blend it. `levels` has room for
// `count`.
void walkAxis(Axis axis, int sourceLength, int targetLength, const float* thresholds, int count, int begin, int end,
              int* levels);

// Ranks the thresholds by blend level: ascending, NaN (which blends nothing) last. rank[k] is threshold k's rank,
// byLevel[r] the threshold of rank r. The blend levels of both axes rise with the threshold, so a column or row
// blended at one rank is blended at every rank before it.
void rankThresholds(int* rank, int* byLevel, const float* thresholds, int count);

// What the candidate rows are made with: the sources, the variant's kernels, and the column tables of rows scaled
// with no blend and with every blend the stepping allows.
struct Rows {
    const unsigned char* const* sources;
    int sourceWidth, sourceHeight;
    std::size_t width;
    plane::Kernels run;
    columns::Tables plain, blended;
};

// The rows of a call through the variant's kernels; false (with nothing to free) where the tables could not be had.
bool makeRows(Rows& rows, variants::Isa isa, const unsigned char* const* sources, int sourceWidth, int sourceHeight,
              int targetWidth);
void freeRows(Rows& rows);

// The bytes of the column tables that makeRows allocates for rows targetWidth wide, for the best variant.
std::size_t rowsBytes(int targetWidth);

// The bytes of one set of candidate rows (every channel's) of rows `width` wide.
inline std::size_t candidatesBytes(std::size_t width) { return channels * candidateRows * width; }

// Candidate row k of a channel in a set of candidate rows.
inline unsigned char* candidate(const Rows& rows, unsigned char* candidates, int channel, int k) {
    return candidates + (static_cast<std::size_t>(channel) * candidateRows + k) * rows.width;
}

// The candidate rows of source row r, in every channel; `scaled` is the source row they were of (-1: none), whose
// row below becomes this row's own where r follows it.
void scaleCandidates(const Rows& rows, unsigned char* candidates, int r, int scaled);

}  // namespace candidates
