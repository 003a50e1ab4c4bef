#include "display.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// Whether the Qt backend was told to use a platform other than X.
bool otherPlatformChosen() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return platform != nullptr && platform[0] != '\0' && std::strncmp(platform, "xcb", 3) != 0;
}

// Connects to the X server that DISPLAY names and reads the size of its screen; false when the server does not
// answer or has no such screen. A working connection is kept open to the end of the process: a server that
// resets when its last client leaves (Xvfb) would otherwise be resetting just when the backend connects.
bool askXServer(ScreenSize& screen) {
    int screenNumber = 0;
    xcb_connection_t* const connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection) == 0) {
        xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int n = 0; roots.rem > 0; ++n, xcb_screen_next(&roots)) {
            if (n == screenNumber) {
                screen = {roots.data->width_in_pixels, roots.data->height_in_pixels};
                return true;
            }
        }
    }
    xcb_disconnect(connection);
    return false;
}

}  // namespace

bool displayAvailable(ScreenSize& screen) {
    screen = assumedScreen;
    // A platform chosen explicitly (offscreen, say) or a Wayland session without X is left to the backend.
    if (otherPlatformChosen()) return true;
    if (!isSet("DISPLAY")) return isSet("WAYLAND_DISPLAY");
    return askXServer(screen);
}
