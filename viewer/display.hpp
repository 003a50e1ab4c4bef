// Whether the window system can be reached, asked before the first window is made (the library's Qt backend
// aborts the process when it finds none), and the part of the screen the windows may use.
#pragma once

#include "screen.hpp"

// True when the backend will find a display; `screen` then describes where the windows go: the work area of one
// monitor of the X screen that DISPLAY names, or the assumed screen where the display is not an X server.
bool displayAvailable(ScreenArea& screen);
