// The program's windows as the user and the tests see them: their titles, the slider, the key wait and the keys.
#pragma once

#include <array>

#include "layout.hpp"

// The window titles, in order of creation (the window indices of layout.hpp).
constexpr const char* originalTitle = "Original";
constexpr const char* fixedTitle = "Threshold 50%";
constexpr const char* comparedTitle = "Compared Threshold";
constexpr std::array<const char*, windowCount> windowTitles = {originalTitle, fixedTitle, comparedTitle};

// The slider under the photograph in "Original": its name, starting position (the fixed view's) and range.
constexpr const char* sliderName = "Threshold (%)";
constexpr int sliderStart = 50;
constexpr int sliderMaximum = 99;
// Slider steps of the arrow keys and of Page Up / Page Down.
constexpr int sliderStep = 1;
constexpr int sliderPage = 10;

// The longest the key loop waits for a key before it rebuilds the live view.
constexpr int refreshMilliseconds = 1000;

// The photograph the program shows, from its working directory, and what it prints when that cannot be read.
constexpr const char* imagePath = "mexico.jpg";
constexpr const char* loadFailure = "Could not load image\n";

// What the program says on standard error where it finds a Wayland compositor and no X server, which it needs to
// place its windows.
constexpr const char* waylandOnlyNotice =
    "threshold-viewer: no X server, only a Wayland compositor: the compositor places the windows\n";

// Exit status of every failure (255 as the shell sees it).
constexpr int failureStatus = -1;
