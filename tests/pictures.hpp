// Test pictures the tests make themselves: noise, in which no two neighbouring pixels are alike, so that any misplaced
// pixel shows; and a photo-like picture, smooth gradients with a little noise, where thresholds differ by a few levels.
#pragma once

#include <opencv2/core.hpp>

inline cv::Mat noise(cv::Size size, int seed) {
    cv::Mat image(size, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

inline cv::Mat gradient(cv::Size size, int seed) {
    cv::Mat image(size, CV_8UC3);
    cv::RNG rng(seed);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            image.at<cv::Vec3b>(y, x) = {cv::saturate_cast<uchar>(x * 255 / size.width + rng.uniform(-6, 7)),
                                         cv::saturate_cast<uchar>(y * 255 / size.height + rng.uniform(-6, 7)),
                                         cv::saturate_cast<uchar>((x + y) * 2 + rng.uniform(-6, 7))};
        }
    }
    return image;
}
