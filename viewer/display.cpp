// The X server asked, with libxcb, for its monitors, work area, resources, frames and the program's own windows.
#include "display.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// The RandR version that has monitors.
constexpr std::uint32_t randrMajor = 1;
constexpr std::uint32_t randrMinor = 5;
// Most 32-bit values of a property read: four for each of far more desktops than anyone has.
constexpr std::uint32_t propertyLongs = 1024;
// Most bytes of the resource database read: desktops keep a few kilobytes there.
constexpr std::uint32_t resourceLongs = 64 * 1024;
// How long a window manager that says it tells frames before mapping is given to answer.
constexpr auto frameAnswerTimeout = std::chrono::milliseconds(500);
constexpr double millimetresPerInch = 25.4;

// The connection to the X server, kept open to the end of the process once it worked: a server that resets when
// its last client leaves (Xvfb) would otherwise be resetting just when the backend connects, and the program's
// own windows are read through it later.
xcb_connection_t* keptConnection = nullptr;
xcb_window_t keptRoot = 0;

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

// Whether the backend was told to use a platform other than X or Wayland, which is left to it.
bool otherPlatformChosen() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return platform != nullptr && platform[0] != '\0' && std::strncmp(platform, "xcb", 3) != 0 &&
           std::strncmp(platform, "wayland", 7) != 0;
}

// Whether a Wayland compositor answers on the socket that WAYLAND_DISPLAY names (a path, or a name in
// XDG_RUNTIME_DIR), as a Wayland client would connect to it.
bool waylandReachable() {
    if (!isSet("WAYLAND_DISPLAY")) return false;
    const std::string name = std::getenv("WAYLAND_DISPLAY");
    std::string path = name;
    if (name.front() != '/') {
        if (!isSet("XDG_RUNTIME_DIR")) return false;
        path = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

xcb_atom_t atomOf(xcb_connection_t* connection, const char* name) {
    const ReplyPtr<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The 32-bit values of a property of a window; none where it is not set.
std::vector<std::uint32_t> cardinals(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                     xcb_atom_t type) {
    std::vector<std::uint32_t> values;
    if (property == XCB_ATOM_NONE) return values;
    const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, propertyLongs), nullptr));
    if (!reply || reply->format != 32) return values;
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    values.assign(data, data + xcb_get_property_value_length(reply.get()) / 4);
    return values;
}

std::vector<std::uint32_t> rootCardinals(xcb_connection_t* connection, xcb_window_t root, const char* name) {
    return cardinals(connection, root, atomOf(connection, name), XCB_ATOM_CARDINAL);
}

// The text of an 8-bit property of any type; empty where it is not set.
std::string text(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, std::uint32_t longs) {
    if (property == XCB_ATOM_NONE) return {};
    const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, longs), nullptr));
    if (!reply || reply->format != 8) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::string atomName(xcb_connection_t* connection, xcb_atom_t atom) {
    const ReplyPtr<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr));
    if (!reply) return {};
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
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
        monitors.push_back({cv::Rect(m.data->x, m.data->y, m.data->width, m.data->height), m.data->primary != 0,
                            atomName(connection, m.data->name)});
    }
    return monitors;
}

// Frame extents from the four values of _NET_FRAME_EXTENTS (left, right, top, bottom), where they are sensible.
bool frameFrom(const std::vector<std::uint32_t>& values, Frame& frame) {
    constexpr std::uint32_t largestSide = 1000;
    if (values.size() != 4) return false;
    for (const std::uint32_t v : values) {
        if (v > largestSide) return false;
    }
    frame = {int(values[0]), int(values[1]), int(values[2]), int(values[3])};
    return true;
}

// The window manager's check window, where one manages the screen.
bool windowManagerRuns(xcb_connection_t* connection, xcb_window_t root) {
    const std::vector<std::uint32_t> check =
        cardinals(connection, root, atomOf(connection, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
    return !check.empty() && check.front() != XCB_WINDOW_NONE;
}

// Waits for the window manager to set a property on a window of ours; false after the timeout.
bool propertySet(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
    const auto deadline = Clock::now() + frameAnswerTimeout;
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            const bool set = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                             reinterpret_cast<xcb_property_notify_event_t*>(event)->window == window &&
                             reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == property;
            std::free(event);
            if (set) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || xcb_connection_has_error(connection) != 0) return false;
        pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
        poll(&readable, 1, static_cast<int>(left));
    }
}

// The frame the window manager will draw around a normal window, asked before any of the program's windows is
// mapped: with _NET_REQUEST_FRAME_EXTENTS for a window of this connection's that is never mapped. None without a
// window manager; the guess where it does not say.
Frame expectedFrame(xcb_connection_t* connection, const xcb_screen_t& screen) {
    if (!windowManagerRuns(connection, screen.root)) return {};
    const xcb_atom_t request = atomOf(connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = atomOf(connection, "_NET_FRAME_EXTENTS");
    const std::vector<std::uint32_t> supported =
        cardinals(connection, screen.root, atomOf(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
    if (request == XCB_ATOM_NONE || std::find(supported.begin(), supported.end(), request) == supported.end())
        return guessedFrame;

    const xcb_window_t probe = xcb_generate_id(connection);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, screen.root, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen.root_visual, XCB_CW_EVENT_MASK, &events);
    const xcb_atom_t type = atomOf(connection, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t normal = atomOf(connection, "_NET_WM_WINDOW_TYPE_NORMAL");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, probe, type, XCB_ATOM_ATOM, 32, 1, &normal);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = probe;
    message.type = request;
    xcb_send_event(connection, 0, screen.root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
    Frame frame = guessedFrame;
    // The answer may have come before the wait began: the property is read either way.
    propertySet(connection, probe, extents);
    frameFrom(cardinals(connection, probe, extents, XCB_ATOM_CARDINAL), frame);
    xcb_destroy_window(connection, probe);
    xcb_flush(connection);
    return frame;
}

// The screen's physical resolution as the server reports it, 0 where it does not.
double physicalDpi(const xcb_screen_t& screen) {
    if (screen.height_in_millimeters == 0) return 0.0;
    return millimetresPerInch * screen.height_in_pixels / screen.height_in_millimeters;
}

// Fills in what the X server and its window manager report: where the windows may go, the desktop's scale, the
// text's resolution and the frame.
void readScreen(xcb_connection_t* connection, const xcb_screen_t& root, ScreenArea& screen) {
    const cv::Rect whole(0, 0, root.width_in_pixels, root.height_in_pixels);
    const std::vector<Monitor> monitors = monitorsOf(connection, root.root);
    const cv::Rect monitor = chooseMonitor(monitors, whole);
    const std::vector<std::uint32_t> desktop = rootCardinals(connection, root.root, "_NET_CURRENT_DESKTOP");
    const cv::Rect workArea = desktopWorkArea(rootCardinals(connection, root.root, "_NET_WORKAREA"),
                                              desktop.empty() ? 0 : desktop.front(), whole);
    screen.workArea = workAreaOnMonitor(monitor, workArea);

    ScaleSettings settings;
    settings.qtScaleFactor = std::getenv("QT_SCALE_FACTOR");
    settings.qtScreenScaleFactors = std::getenv("QT_SCREEN_SCALE_FACTORS");
    settings.qtEnableHighDpiScaling = std::getenv("QT_ENABLE_HIGHDPI_SCALING");
    settings.qtAutoScreenScaleFactor = std::getenv("QT_AUTO_SCREEN_SCALE_FACTOR");
    settings.gdkScale = std::getenv("GDK_SCALE");
    settings.xftDpi = xftDpiFrom(text(connection, root.root, XCB_ATOM_RESOURCE_MANAGER, resourceLongs));
    const int chosen = chosenMonitor(monitors);
    if (chosen >= 0) settings.monitorName = monitors[chosen].name;
    settings.monitorIndex = backendScreenIndex(monitors, chosen);
    screen.scale = desktopScale(settings);
    screen.fontDpi = fontDpiFor(std::getenv("QT_FONT_DPI"), screen.scale, settings.xftDpi, physicalDpi(root));
    screen.frame = expectedFrame(connection, root);
}

// Connects to the X server that DISPLAY names and reads its screen; false when the server does not answer or has
// no such screen.
bool askXServer(ScreenArea& screen) {
    int screenNumber = 0;
    xcb_connection_t* const connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection) == 0) {
        xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int n = 0; roots.rem > 0; ++n, xcb_screen_next(&roots)) {
            if (n == screenNumber) {
                readScreen(connection, *roots.data, screen);
                keptConnection = connection;
                keptRoot = roots.data->root;
                return true;
            }
        }
    }
    xcb_disconnect(connection);
    return false;
}

// The frame around a window that a reparenting window manager put it in: the window's top-level ancestor (the child of
// the root window) around the window itself; none where the window is a top-level window.
Frame enclosingFrame(xcb_connection_t* connection, xcb_window_t window, xcb_window_t root, cv::Size client) {
    xcb_window_t topLevel = window;
    for (;;) {
        const ReplyPtr<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, topLevel), nullptr));
        if (!tree || tree->parent == XCB_WINDOW_NONE) return {};
        if (tree->parent == root) break;
        topLevel = tree->parent;
    }
    if (topLevel == window) return {};
    const ReplyPtr<xcb_get_geometry_reply_t> outer(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, topLevel), nullptr));
    const ReplyPtr<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window, topLevel, 0, 0), nullptr));
    if (!outer || !at) return {};
    const int left = at->dst_x, top = at->dst_y;
    const int right = outer->width + 2 * outer->border_width - left - client.width;
    const int bottom = outer->height + 2 * outer->border_width - top - client.height;
    if (left < 0 || top < 0 || right < 0 || bottom < 0) return {};
    return {left, right, top, bottom};
}

// Whether a title is the name, or starts with it and a space.
bool titledAs(const std::string& title, const std::string& name) {
    return title == name || title.rfind(name + " ", 0) == 0;
}

}  // namespace

bool displayAvailable(ScreenArea& screen) {
    screen.workArea = cv::Rect(0, 0, assumedScreenWidth, assumedScreenHeight);
    screen.scale = 1.0;
    screen.fontDpi = static_cast<int>(unscaledDpi);
    screen.frame = guessedFrame;
    // A platform chosen explicitly (offscreen, say) is left to the backend.
    if (otherPlatformChosen()) {
        screen.system = WindowSystem::chosen;
        return true;
    }
    screen.system = WindowSystem::x11;
    if (isSet("DISPLAY") && askXServer(screen)) return true;
    screen.system = WindowSystem::wayland;
    return waylandReachable();
}

std::vector<ServerWindow> ownWindows(const std::vector<std::string>& names) {
    std::vector<ServerWindow> found(names.size());
    if (keptConnection == nullptr) return found;
    xcb_connection_t* const c = keptConnection;
    // The managed windows where a window manager lists them, else the root window's children and theirs (the
    // windows in the frames of a window manager that lists none, weston's).
    std::vector<std::uint32_t> candidates = cardinals(c, keptRoot, atomOf(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    if (candidates.empty()) {
        const auto addChildren = [&](xcb_window_t parent) {
            const ReplyPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr));
            if (!tree) return;
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            candidates.insert(candidates.end(), children, children + xcb_query_tree_children_length(tree.get()));
        };
        addChildren(keptRoot);
        const std::size_t topLevels = candidates.size();
        for (std::size_t k = 0; k < topLevels; ++k) addChildren(candidates[k]);
    }
    const xcb_atom_t pidAtom = atomOf(c, "_NET_WM_PID");
    const xcb_atom_t nameAtom = atomOf(c, "_NET_WM_NAME");
    const xcb_atom_t extentsAtom = atomOf(c, "_NET_FRAME_EXTENTS");
    const auto pid = static_cast<std::uint32_t>(getpid());
    for (const std::uint32_t window : candidates) {
        const std::vector<std::uint32_t> owner = cardinals(c, window, pidAtom, XCB_ATOM_CARDINAL);
        if (owner.empty() || owner.front() != pid) continue;
        std::string title = text(c, window, nameAtom, propertyLongs);
        if (title.empty()) title = text(c, window, XCB_ATOM_WM_NAME, propertyLongs);
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (found[k].found || !titledAs(title, names[k])) continue;
            const ReplyPtr<xcb_get_geometry_reply_t> geometry(
                xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
            if (!geometry) continue;
            found[k].found = true;
            found[k].id = window;
            found[k].client = cv::Size(geometry->width, geometry->height);
            if (!frameFrom(cardinals(c, window, extentsAtom, XCB_ATOM_CARDINAL), found[k].frame))
                found[k].frame = enclosingFrame(c, window, keptRoot, found[k].client);
            break;
        }
    }
    return found;
}

std::vector<cv::Size> serverClientSizes(const std::vector<std::uint32_t>& windows) {
    std::vector<cv::Size> sizes(windows.size());
    if (keptConnection == nullptr) return sizes;
    std::vector<xcb_get_geometry_cookie_t> asked;
    for (const std::uint32_t window : windows) asked.push_back(xcb_get_geometry(keptConnection, window));
    for (std::size_t k = 0; k < windows.size(); ++k) {
        const ReplyPtr<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(keptConnection, asked[k], nullptr));
        if (geometry) sizes[k] = cv::Size(geometry->width, geometry->height);
    }
    return sizes;
}

bool pointerOver(std::uint32_t window, cv::Size size, cv::Point& at) {
    if (keptConnection == nullptr || window == 0) return false;
    const ReplyPtr<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(keptConnection, xcb_query_pointer(keptConnection, window), nullptr));
    if (!pointer || pointer->same_screen == 0) return false;
    const cv::Point where(pointer->win_x, pointer->win_y);
    if (!cv::Rect(cv::Point(0, 0), size).contains(where)) return false;
    at = where;
    return true;
}
