// Whether the window system can be reached, asked before the first window is made (the library's Qt backend
// aborts the process when it finds none); what the X server reports about its monitors, work area, resources and
// window manager; and the program's own windows as the server has them once they are mapped.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "layout.hpp"
#include "screen.hpp"

// True when the backend will find a display; `screen` then describes it: an X server that DISPLAY names (in a
// Wayland session too), else a Wayland compositor alone, else a platform the user chose for the backend. On X,
// where the windows go (the work area of one monitor of the X screen), the desktop's scale and text resolution,
// and the frame the window manager says it will draw; elsewhere the assumed screen.
bool displayAvailable(ScreenArea& screen);

// One of the program's windows as the X server has it.
struct ServerWindow {
    bool found = false;
    std::uint32_t id = 0;  // the X window
    cv::Size client;       // the client area's size
    // The window manager's frame around it: _NET_FRAME_EXTENTS where it sets them, else the frame window it put the
    // client in (weston's, with its shadow; i3's); none without either.
    Frame frame;
};

// The program's own top-level windows whose titles are these names (or start with one and a space), from the X
// server that displayAvailable reached; none found where that was not an X server.
std::vector<ServerWindow> ownWindows(const std::vector<std::string>& names);

// The client sizes of these X windows as the server has them now, in one round trip; empty where a window is gone or
// the display is not an X server.
std::vector<cv::Size> serverClientSizes(const std::vector<std::uint32_t>& windows);

// Where the pointer is over an X window, in its pixels; false where it is elsewhere (or on another screen), or where
// the display is not an X server.
bool pointerOver(std::uint32_t window, cv::Size size, cv::Point& at);
