// Whether a window of the program comes to show a picture, pixel for pixel: the check the window tests share.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <opencv2/core.hpp>

#include "desktop.hpp"
#include "fixtures.hpp"

// Whether the window's capture comes to be the picture within the timeout: the whole capture, or its top where the
// window is as wide and taller ("Original", whose slider row lies under its picture).
inline testing::AssertionResult showsPicture(Desktop& desktop, const std::string& window, const cv::Mat& picture,
                                             const std::string& what, std::chrono::milliseconds timeout) {
    constexpr auto pollInterval = std::chrono::milliseconds(50);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string last = "no capture";
    for (;;) {
        cv::Mat capture = desktop.capture(window);
        if (capture.cols == picture.cols && capture.rows > picture.rows)
            capture = capture(cv::Rect(cv::Point(0, 0), picture.size()));
        if (capture.size() == picture.size()) {
            if (sameImage(capture, picture)) return testing::AssertionSuccess();
            cv::Mat difference;
            cv::absdiff(capture, picture, difference);
            last = std::to_string(cv::countNonZero(difference.reshape(1))) + " of " +
                   std::to_string(picture.total() * 3) + " samples differ";
        } else if (!capture.empty()) {
            last = "the capture is " + std::to_string(capture.cols) + " x " + std::to_string(capture.rows) +
                   ", the picture " + std::to_string(picture.cols) + " x " + std::to_string(picture.rows);
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return testing::AssertionFailure() << "does not show " << what << ": " << last;
        std::this_thread::sleep_for(pollInterval);
    }
}
