// The round trip made the long way round, for the tests of the scores: the region of the largest 151 % enlargement
// that fits in a photo, found by trying every size, and its reduction by the image library's area averaging.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "enlarge.hpp"

// The source size of the largest target that fits, found by trying every size; empty where none fits.
inline cv::Size largestFittingByTrial(cv::Size photo) {
    int width = 0, height = 0;
    for (int w = 1; w <= photo.width; ++w) {
        if (targetSize({w, 1}).width <= photo.width) width = w;
    }
    for (int h = 1; h <= photo.height; ++h) {
        if (targetSize({4, h}).height <= photo.height) height = h;
    }
    return width > 0 && height > 0 ? cv::Size(width, height) : cv::Size();
}

// The region of a photo and its reduction, made the long way round.
struct Reduced {
    cv::Mat region, reduced;
};

inline Reduced reducedByTheLibrary(const cv::Mat& photo) {
    const cv::Size source = largestFittingByTrial(photo.size());
    Reduced made{photo(cv::Rect(cv::Point(0, 0), targetSize(source))), {}};
    cv::resize(made.region, made.reduced, source, 0, 0, cv::INTER_AREA);
    return made;
}
