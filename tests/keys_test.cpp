// Tests of the Escape check of the key loop.
#include <gtest/gtest.h>

#include "keys.hpp"

namespace {

// Codes with higher bits are what cv::waitKey can return when OPENCV_LEGACY_WAITKEY is set.
TEST(IsEscape, LooksAtTheLowEightBitsOnly) {
    struct Case {
        int keyCode;
        bool escape;
    };
    const Case cases[] = {
        {27, true},       {0x11B, true},
        {0x10001B, true}, {static_cast<int>(0xFFFFFF1Bu), true},
        {-1, false},      {0, false},
        {26, false},      {28, false},
        {0x9B, false},    {27 + 256 + 1, false},
        {'a', false},     {static_cast<int>(0x8000001Au), false},
    };
    for (const Case& c : cases) EXPECT_EQ(isEscape(c.keyCode), c.escape) << std::hex << c.keyCode;
}

}  // namespace
