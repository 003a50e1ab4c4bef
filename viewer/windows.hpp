// The program's windows as the user and the tests see them: their indices, titles and kinds, the slider and its
// fixed threshold, the key wait, the strip, and the photograph's name (the key codes are in keys.hpp).
#pragma once

#include <array>

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "enlarge.hpp"

// The windows, in order of creation.
enum WindowIndex { originalIndex, fixedIndex, comparedIndex, windowCount };

// The window titles, by window index.
constexpr const char* originalTitle = "Original";
constexpr const char* fixedTitle = "Threshold 50%";
constexpr const char* comparedTitle = "Compared Threshold";
constexpr std::array<const char*, windowCount> windowTitles = {originalTitle, fixedTitle, comparedTitle};

// The windows' kinds: resizable, without the backend's toolbar and status bar; drawn with OpenGL where that can be had,
// since such windows leave the wheel to the program instead of zooming on it themselves. Each picture is drawn at the
// size of its window's image area, so that the backend never scales it (a plain window fills its area at any shape).
constexpr int plainWindow = cv::WINDOW_NORMAL | cv::WINDOW_FREERATIO | cv::WINDOW_GUI_NORMAL;
constexpr int openGlWindow = cv::WINDOW_NORMAL | cv::WINDOW_GUI_NORMAL | cv::WINDOW_OPENGL;

// The slider under the photograph in "Original": its name, starting position (the fixed view's) and range.
constexpr const char* sliderName = "Threshold (%)";
constexpr int sliderStart = 50;
constexpr int sliderMaximum = positionCount - 1;
// The threshold of the slider's starting position, which "Threshold 50%" shows: 0.51.
constexpr float fixedThreshold = thresholdFromPosition(sliderStart);
// Slider steps of the arrow keys and of Page Up / Page Down.
constexpr int sliderStep = 1;
constexpr int sliderPage = 10;

// The longest the key loop waits for a key before it rebuilds the live view.
constexpr int refreshMilliseconds = 1000;
// In the split view the wait is cut into slices this long, between which the divider follows the pointer.
constexpr int pointerMilliseconds = 30;
// Otherwise into slices this long, between which the pictures follow the windows' sizes.
constexpr int sizeMilliseconds = 50;

// The strip in "Original" between the photo and the slider that draws the round-trip scores of every slider
// position (the colours of the references' lines are in render.hpp): its height on an unscaled desktop (times the whole
// scale elsewhere), its colours (blue, green, red) and its font (the image library's, at this scale on an unscaled
// desktop).
constexpr int stripHeight = 72;
const cv::Vec3b stripBackground(34, 34, 34);
const cv::Vec3b stripPending(90, 90, 90);       // the hatching over the positions whose scores are still to come
const cv::Vec3b stripCurve(235, 200, 120);      // the curve of the PSNR
const cv::Vec3b stripSsimCurve(255, 150, 185);  // the curve of the SSIM
const cv::Vec3b stripNow(0, 255, 255);          // the slider's position now, as the outline on the photo
const cv::Vec3b stripBest(90, 230, 90);         // the best position
const cv::Vec3b stripText(225, 225, 225);       // what the strip says where it has no curve or no references
constexpr int stripFont = cv::FONT_HERSHEY_SIMPLEX;
constexpr double stripFontScale = 0.4;
// What the strip says where the run has no room for the sweep, where the photo is too small for a round trip, and
// while the scores are still to come: each from its fullest form to its shortest, of which it writes the first that
// fits its width (none where none does).
constexpr std::array<const char*, 1> stripNoRoom = {"no room"};
constexpr std::array<const char*, 4> stripTooSmall = {"no round trip: the photo is too small",
                                                      "no round trip: photo too small", "photo too small", "too small"};
constexpr std::array<const char*, 2> stripScoring = {"scoring every position...", "scoring..."};
// The same of the SSIM, once the PSNR of every position is known; and what stands beside the plot, where the
// references' names go, while their scores are to come.
constexpr std::array<const char*, 3> stripSsimNoRoom = {"no room for the SSIM", "SSIM: no room", "no room"};
constexpr std::array<const char*, 3> stripSsimScoring = {"scoring the SSIM of every position...", "scoring the SSIM...",
                                                         "scoring..."};
constexpr std::array<const char*, 1> stripReferencesScoring = {"scoring..."};

// The photograph the program shows, from its working directory, and what it prints when that cannot be read.
constexpr const char* imagePath = "mexico.jpg";
constexpr const char* loadFailure = "Could not load image\n";

// What the program says on standard error where it finds a Wayland compositor and no X server, which it needs to
// place its windows.
constexpr const char* waylandOnlyNotice =
    "threshold-viewer: no X server, only a Wayland compositor: the compositor places the windows\n";

// Exit status of every failure (255 as the shell sees it).
constexpr int failureStatus = -1;
