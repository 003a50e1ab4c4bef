// The key codes of the key wait (cv::waitKeyEx on the Qt backend): Escape, which ends the key loop, and the keys that
// move the slider, magnify the views and switch what "Compared Threshold" shows.
#pragma once

constexpr int escapeKey = 27;

// Whether a key code from the key wait is Escape. The wait (cv::waitKeyEx) gives each key's full code, in which
// Escape is 27 exactly: other keys' codes may end in the same byte (XF86Search is 0x1008ff1b), so no bits are
// dropped. A wait that timed out (-1) never is.
constexpr bool isEscape(int keyCode) { return keyCode == escapeKey; }

// The keys that move the slider: Left / Right by one step, Page Down / Page Up by one page.
constexpr int leftKey = 0xff51;
constexpr int rightKey = 0xff53;
constexpr int pageUpKey = 0xff55;
constexpr int pageDownKey = 0xff56;

// The keys that magnify both views one step up (with or without Shift) or down about their centre, and back to 1:1.
constexpr int zoomInKey = '+';
constexpr int zoomInKeyUnshifted = '=';
constexpr int zoomOutKey = '-';
constexpr int oneToOneKey = '0';

// The keys that flip "Compared Threshold" to the fixed enlargement, to the difference view, to the split view and
// to the blend map.
constexpr int flipKey = 'f';
constexpr int differenceKey = 'd';
constexpr int splitKey = 's';
constexpr int blendMapKey = 'b';
// The key that cycles what "Compared Threshold" is compared against: the fixed enlargement, then each reference
// scaler in turn, and back.
constexpr int comparisonKey = 'r';

// The key that switches the strip of scores in "Original" between the PSNR and the SSIM.
constexpr int measureKey = 'm';
