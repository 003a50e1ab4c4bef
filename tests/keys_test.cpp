// Tests of the Escape check of the key loop.
#include <gtest/gtest.h>

#include "keys.hpp"

namespace {

// The key wait gives full key codes: only Escape's own is Escape, not other keys whose codes end in its byte.
TEST(IsEscape, IsEscapesFullCodeAlone) {
    struct Case {
        int keyCode;
        bool escape;
    };
    const Case cases[] = {
        {27, true},         {-1, false},          {0, false},
        {26, false},        {28, false},          {0x9B, false},
        {0x11B, false},     {0x10001B, false},    {static_cast<int>(0xFFFFFF1Bu), false},
        {0x1008ff1b, false},  // XF86Search
        {0xff1b, false},      // XK_Escape as a keysym, which the wait never gives for Escape
        {'a', false},       {static_cast<int>(0x8000001Au), false},
    };
    for (const Case& c : cases) EXPECT_EQ(isEscape(c.keyCode), c.escape) << std::hex << c.keyCode;
}

}  // namespace
