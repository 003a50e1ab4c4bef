// Whether the window system can be reached, asked before the first window is made (the library's Qt backend
// aborts the process when it finds none), and the size of the screen the windows will open on.
#pragma once

// A screen's size in pixels.
struct ScreenSize {
    int width = 0;
    int height = 0;
};

// The size assumed where the screen cannot be asked (a platform other than X chosen for the backend).
constexpr ScreenSize assumedScreen{1920, 1080};

// True when the backend will find a display; `screen` is then the size of the X screen that DISPLAY names, or
// assumedScreen where the display is not an X server.
bool displayAvailable(ScreenSize& screen);
