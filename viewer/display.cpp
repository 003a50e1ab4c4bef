#include "display.hpp"

#include <dlfcn.h>

#include <cstdlib>

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// Connects to the X server named by DISPLAY; true when libxcb is not there to ask. A working connection is kept
// open to the end of the process: a server that resets when its last client leaves (Xvfb) would otherwise be
// resetting just when the backend connects.
bool xServerAnswers() {
    void* xcb = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (xcb == nullptr) return true;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    const auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
    if (connect == nullptr || hasError == nullptr || disconnect == nullptr) return true;
    void* connection = connect(nullptr, nullptr);
    if (hasError(connection) == 0) return true;  // kept open, and libxcb loaded with it
    disconnect(connection);
    dlclose(xcb);
    return false;
}

}  // namespace

bool displayAvailable() {
    // A platform chosen explicitly (offscreen, say) or a Wayland session is left to the backend.
    if (isSet("QT_QPA_PLATFORM") || isSet("WAYLAND_DISPLAY")) return true;
    return isSet("DISPLAY") && xServerAnswers();
}
