#include "display.hpp"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The RandR version that has monitors.
constexpr std::uint32_t randrMajor = 1;
constexpr std::uint32_t randrMinor = 5;
// Most 32-bit values of a root window property read: four for each of far more desktops than anyone has.
constexpr std::uint32_t propertyLongs = 1024;

// Frees an xcb reply.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// Whether the Qt backend was told to use a platform other than X.
bool otherPlatformChosen() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return platform != nullptr && platform[0] != '\0' && std::strncmp(platform, "xcb", 3) != 0;
}

// The RandR monitors of the root window; none where the server lacks RandR 1.5.
std::vector<Monitor> monitorsOf(xcb_connection_t* connection, xcb_window_t root) {
    std::vector<Monitor> monitors;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    if (randr == nullptr || randr->present == 0) return monitors;
    const ReplyPtr<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
        connection, xcb_randr_query_version(connection, randrMajor, randrMinor), nullptr));
    if (!version || (version->major_version == randrMajor && version->minor_version < randrMinor)) return monitors;
    const ReplyPtr<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(connection, xcb_randr_get_monitors(connection, root, 1), nullptr));
    if (!reply) return monitors;
    for (xcb_randr_monitor_info_iterator_t m = xcb_randr_get_monitors_monitors_iterator(reply.get()); m.rem > 0;
         xcb_randr_monitor_info_next(&m)) {
        monitors.push_back({cv::Rect(m.data->x, m.data->y, m.data->width, m.data->height), m.data->primary != 0});
    }
    return monitors;
}

// The 32-bit values of a CARDINAL property of the root window; none where it is not set.
std::vector<std::uint32_t> rootCardinals(xcb_connection_t* connection, xcb_window_t root, const char* name) {
    std::vector<std::uint32_t> values;
    const ReplyPtr<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE) return values;
    const ReplyPtr<xcb_get_property_reply_t> property(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_CARDINAL, 0, propertyLongs), nullptr));
    if (!property || property->format != 32) return values;
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(property.get()));
    values.assign(data, data + xcb_get_property_value_length(property.get()) / 4);
    return values;
}

// Where the windows may go on this screen, in the server's pixels, and the chosen monitor's top-left corner.
cv::Rect usableArea(xcb_connection_t* connection, const xcb_screen_t& screen, cv::Point& monitorOrigin) {
    const cv::Rect whole(0, 0, screen.width_in_pixels, screen.height_in_pixels);
    const cv::Rect monitor = chooseMonitor(monitorsOf(connection, screen.root), whole);
    monitorOrigin = monitor.tl();
    const std::vector<std::uint32_t> desktop = rootCardinals(connection, screen.root, "_NET_CURRENT_DESKTOP");
    const cv::Rect workArea = desktopWorkArea(rootCardinals(connection, screen.root, "_NET_WORKAREA"),
                                              desktop.empty() ? 0 : desktop.front(), whole);
    return workAreaOnMonitor(monitor, workArea);
}

// Connects to the X server that DISPLAY names and reads where the windows may go on its screen; false when the
// server does not answer or has no such screen. A working connection is kept open to the end of the process: a
// server that resets when its last client leaves (Xvfb) would otherwise be resetting just when the backend
// connects.
bool askXServer(ScreenArea& screen) {
    int screenNumber = 0;
    xcb_connection_t* const connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection) == 0) {
        xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int n = 0; roots.rem > 0; ++n, xcb_screen_next(&roots)) {
            if (n == screenNumber) {
                cv::Point monitorOrigin;
                const cv::Rect area = usableArea(connection, *roots.data, monitorOrigin);
                screen.workArea = deviceIndependentArea(area, monitorOrigin, screen.scale);
                return true;
            }
        }
    }
    xcb_disconnect(connection);
    return false;
}

}  // namespace

bool displayAvailable(ScreenArea& screen) {
    screen.scale = scaleFromSetting(std::getenv("QT_SCALE_FACTOR"));
    screen.workArea =
        deviceIndependentArea(cv::Rect(0, 0, assumedScreenWidth, assumedScreenHeight), cv::Point(0, 0), screen.scale);
    // A platform chosen explicitly (offscreen, say) or a Wayland session without X is left to the backend.
    if (otherPlatformChosen()) return true;
    if (!isSet("DISPLAY")) return isSet("WAYLAND_DISPLAY");
    return askXServer(screen);
}
