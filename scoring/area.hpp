// Reduction of a colour image by area averaging, to the same bytes as the image library's INTER_AREA reduction to a
// size that is not a whole fraction of the source's: each target pixel the mean of the source area it covers, parts
// of pixels weighed by their share. Done here, in bands of rows that can be given up between rows, and straight into
// the three planes of the result, so that the work runs on the program's workers and never holds the library's
// parallel loop.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

// One term of the reduction along an axis: target sample `target` takes source sample `source` times `weight`.
struct AreaTerm {
    int target;
    int source;
    float weight;
};

// The terms of the reduction of an axis from sourceLength to targetLength samples (1 <= targetLength <=
// sourceLength), in order of target sample, and within one in order of source sample: target sample t covers source
// positions [t s, (t + 1) s) with s = sourceLength / targetLength (formed as the library forms it), each source
// sample weighed by its share of that.
std::vector<AreaTerm> areaTerms(int sourceLength, int targetLength);

// The terms of both axes of a reduction, and where each target row's terms start (rowStart[targetHeight] is the
// end).
struct AreaReduction {
    cv::Size source, target;
    std::vector<AreaTerm> columns, rows;
    std::vector<int> rowStart;
};

// Whether a reduction from `source` to `target` is done here: both sides of the target at least 1 and no larger
// than the source's, and not the whole fraction of the source's in both directions (which the library reduces
// otherwise; a target of the source's size is a copy).
bool reducedHere(cv::Size source, cv::Size target);

// The reduction's terms; empty sizes where reducedHere is false.
AreaReduction areaReduction(cv::Size source, cv::Size target);

// The bytes of scratch memory one call of reduceRows takes for a target of this width.
std::size_t reduceRowsScratchBytes(int targetWidth);

// Rows [firstRow, endRow) of the reduction of `image` (interleaved 8-bit blue, green, red, row y at image + y *
// stride, of the reduction's source size), written to the packed target-size planes planes[0..2] (channel k in
// plane k). Bands of rows make up the whole. Before each row, on a thread of the background, gives way to the
// foreground (workers.hpp), and gives up where `stop` (where given) is set. False, having written some or none of
// the rows, where it gave up, the rows lie outside the target, or its scratch memory could not be had.
bool reduceRows(unsigned char* const planes[3], const unsigned char* image, std::size_t stride,
                const AreaReduction& reduction, int firstRow, int endRow, const std::atomic<bool>* stop = nullptr);
