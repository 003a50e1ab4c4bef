// The key that ends the key loop.
#pragma once

constexpr int escapeKey = 27;

// Whether a key code from the key wait is Escape: its low 8 bits, taken as a signed byte, are 27, whatever the
// higher bits hold; a wait that timed out (-1) never is.
// cv::waitKey keeps only the low byte unless OPENCV_LEGACY_WAITKEY is set, which keeps the higher bits: hence the mask.
constexpr bool isEscape(int keyCode) { return static_cast<signed char>(keyCode & 0xff) == escapeKey; }
