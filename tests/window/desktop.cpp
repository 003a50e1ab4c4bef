// The window tests' private X server and what runs beside it, read and driven through libxcb and the X tools.
#include "desktop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

using namespace std::chrono_literals;

// Upper bounds for waits that normally end much sooner. The first covers Xvfb writing its display
// number; the second covers helpers, window managers, compositors and activation.
constexpr auto serverStartTimeout = 15s;
constexpr auto clientStartTimeout = 15s;
// Counts twice in stopHelper: once for the helper itself to end after SIGTERM, then again for
// whatever else remains in its process group.
constexpr auto stopTimeout = 5s;
// A condition checked by polling is noticed up to this much after it comes true, and each check
// may cost round trips to the server or file reads.
constexpr auto pollInterval = 50ms;
// Most 32-bit values of a property read at once.
constexpr std::uint32_t propertyLongs = 4096;
// The physical size given to monitors: 96 dots per inch.
constexpr double millimetresPerPixel = 25.4 / 96;
// The Wayland compositor's socket, in the desktop's private runtime folder.
constexpr const char* waylandSocketName = "wayland-0";
// The plain user that sway, which refuses root, runs as; made on first use.
constexpr const char* swayUser = "threshold-viewer-sway";
// xfce4-panel draws a 1-pixel border along the inner side of a full-width panel, beyond its configured size.
constexpr int xfcePanelBorder = 1;
// Who sends a window-manager request (bits 12 and 13 of _NET_MOVERESIZE_WINDOW, a value of _NET_ACTIVE_WINDOW): a
// pager, which stands for the user.
constexpr std::uint32_t fromAPager = 2;
// _NET_MOVERESIZE_WINDOW's flags that say its width and height are given.
constexpr std::uint32_t moveResizeWidth = 1u << 10;
constexpr std::uint32_t moveResizeHeight = 1u << 11;
// The sender's number is shifted to bit 12, so a pager's 2 becomes 8192 and sets bit 13 alone.
constexpr int moveResizeSourceShift = 12;
// WM_NORMAL_HINTS: the flags that say a minimum and a maximum size are set, and where those sizes are.
constexpr std::uint32_t sizeHintMinimum = 1u << 4;
constexpr std::uint32_t sizeHintMaximum = 1u << 5;
// Indexes into the property's 32-bit values, where value 0 holds the flags. Width and height lie
// next to each other, so the minimum is values 5 and 6 and the maximum values 7 and 8.
constexpr std::size_t sizeHintMinimumAt = 5;
constexpr std::size_t sizeHintMaximumAt = 7;

// Holds the desktop that shared() and stopShared() work on. It is returned by reference so that
// both can fill or empty the same pointer.
std::unique_ptr<Desktop>& sharedDesktop() {
    static std::unique_ptr<Desktop> desktop;
    return desktop;
}

// Uses lstat, which does not follow links: a symbolic link whose target is gone still counts as
// existing, because the name is taken all the same.
bool exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// The program search path of this process, or a usual one.
std::string searchPath() {
    // Goes into the environment of everything the desktop starts, which is built from scratch and
    // inherits nothing else from this process. An unset and an empty PATH are treated alike.
    const char* path = std::getenv("PATH");
    return path != nullptr && path[0] != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
}

// Frees an xcb reply.
struct FreeReply {
    // xcb allocates replies with malloc and leaves them to the caller, so they have to be released
    // with free and not delete.
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

// Window ids travel through this class as decimal text, which is also what xdotool accepts. Text
// that does not start with a number gives 0, which is no window, so requests about it fail at the
// server.
std::uint32_t windowId(const std::string& window) {
    return static_cast<std::uint32_t>(std::strtoul(window.c_str(), nullptr, 10));
}

// The text of a window property, or an empty string.
std::string textProperty(xcb_connection_t* connection, xcb_get_property_cookie_t cookie) {
    // The reply is null when the window is gone, and its format is 0 when the property is not set;
    // both end as an empty string. Callers ask for at most propertyLongs values, 4096 * 4 = 16384
    // bytes, so a longer text comes back cut.
    const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
    if (!reply || reply->format != 8) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

// Whether a window's title is the name or starts with it and a space (a title that carries more, such as numbers).
bool titledAs(const std::string& shown, const std::string& name) {
    // The space matters: for the name "Photo", the titles "Photo" and "Photo 200%" match but
    // "Photos" does not.
    return shown == name || shown.rfind(name + " ", 0) == 0;
}

// Every window under root, parents before children.
std::vector<xcb_window_t> allWindows(xcb_connection_t* connection, xcb_window_t root) {
    // A breadth-first walk that uses the result as its own queue: the children of windows[next] go
    // to the end and are visited later. The loop goes by index because insert may move the
    // vector's storage.
    std::vector<xcb_window_t> windows{root};
    for (std::size_t next = 0; next < windows.size(); ++next) {
        const ReplyPtr<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, windows[next]), nullptr));
        // A window may be destroyed between being listed and being asked for its children. It
        // stays in the result, so callers must expect requests about a listed window to fail.
        if (!tree) continue;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        windows.insert(windows.end(), children, children + xcb_query_tree_children_length(tree.get()));
    }
    return windows;
}

// Polls until ready() holds, for at most timeout and while the process runs; whether it came to hold.
template <typename Ready>
bool waitWhileRunning(Process& process, std::chrono::milliseconds timeout, Ready ready) {
    // The steady clock keeps the limit right if the system time is changed meanwhile. A process
    // that has ended stops the wait at once, so a helper that fails at its start is reported
    // without the whole timeout passing.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (process.running() && std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(pollInterval);
    }
    // Reached when the process ended or time ran out, without one more call of ready(). Some
    // callers ignore this result and look at what ready() stored instead.
    return false;
}

// Whether a Unix socket at path accepts connections.
bool acceptsConnections(const std::string& path) {
    // Connecting tells more than looking for the file: a socket's file exists from the moment it
    // is bound, before the server listens, and it stays behind when the server dies.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero, so a path of exactly its size is already too
    // long. It is refused here, since the copy below takes size() + 1 bytes.
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return connected;
}

// Whether a process of this group still runs; one that has ended but is not yet reaped (a zombie) does not count.
bool groupRuns(pid_t group) {
    // Signal 0 sends nothing and only reports whether the group has a member. Zombies count as
    // members for kill, which is why a success here still needs the states from /proc below.
    if (kill(-group, 0) != 0) return false;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        // A process's folder is named by its id.
        if (entry->path().filename().string().find_first_not_of("0123456789") != std::string::npos) continue;
        // The process may end between the folder being listed and this read. A text without a
        // closing parenthesis is therefore skipped and not taken for an error.
        const std::string stat = readFile(entry->path() / "stat");
        // After the name in parentheses: the state, the parent's id and the group's.
        const std::size_t nameEnd = stat.rfind(')');
        // The search runs from the end because a program's name may itself contain parentheses and
        // spaces. In "71 (a) b) S 1 70 ..." the last ")" leaves "S 1 70 ...", giving state S,
        // parent 1 and group 70.
        if (nameEnd == std::string::npos) continue;
        std::istringstream fields(stat.substr(nameEnd + 1));
        char state = 0;
        long parent = 0, itsGroup = 0;
        if (fields >> state >> parent >> itsGroup && itsGroup == group && state != 'Z') return true;
    }
    return false;
}

// The environment less the entries of these variables.
Environment without(const Environment& environment, std::initializer_list<const char*> names) {
    Environment kept;
    for (const std::string& entry : environment) {
        // The "=" must follow directly, so removing DISPLAY keeps both DISPLAY_NAME=... and
        // WAYLAND_DISPLAY=.... An entry that equals the name without a "=" compares its
        // terminating zero and is kept too.
        const bool named = std::any_of(names.begin(), names.end(), [&](const char* name) {
            return entry.compare(0, std::strlen(name), name) == 0 && entry[std::strlen(name)] == '=';
        });
        if (!named) kept.push_back(entry);
    }
    return kept;
}

// Sends a window-manager request about a window to the root window, as EWMH asks.
void sendToRoot(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                const std::array<std::uint32_t, 5>& data) {
    // The message names the window it is about but is sent to the root window with the
    // substructure masks. The server passes it to the clients that selected those events there,
    // which is how a window manager receives requests.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    std::copy(data.begin(), data.end(), message.data.data32);
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    // No reply follows a sent event, so without a flush the request could wait in xcb's buffer
    // until some later call.
    xcb_flush(connection);
}

// The channel of xfce4-panel's settings (xfconf) for one panel of this size along the top with a separator on it:
// with the settings' version and a panel in them, the panel asks nothing at its first start.
std::string xfcePanelChannel(int size) {
    // The text is split around the one value that varies, the panel's size. Raw strings keep the
    // quotes of the XML as they are.
    const std::string before = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value=")";
    const std::string after = R"("/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator"/>
  </property>
</channel>
)";
    // The size is the configured one, without the border that the panel draws beyond it;
    // startXfcePanel subtracts that before calling.
    return before + std::to_string(size) + after;
}

// Reads Xvfb's display number from the descriptor it was given with -displayfd: it writes the number once the
// server accepts connections. Empty if the server ended or did not answer in time.
std::string readDisplayNumber(int fd) {
    // Reads byte by byte up to the newline, so "12\n" gives "12" even if the bytes arrive
    // separately. One deadline covers the whole number, not each byte.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + serverStartTimeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A poll that times out or is interrupted by a signal comes back here through continue,
        // and this check decides whether any time is left.
        if (left.count() <= 0) return {};
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char c = 0;
        // Reading nothing means that every writer has closed the pipe, so the server ended. This
        // works because startXvfb closes its own copy of the writing end first.
        if (read(fd, &c, 1) != 1) return {};
        if (c == '\n') return number;
        number += c;
    }
}

}  // namespace

// Either file marks a number as taken: a server may listen without a lock file, and a lock may
// exist before its socket. Nothing is reserved, so the number is free just at the moment of the
// check.
int freeDisplayNumber(int first) {
    for (int n = first;; ++n) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (!exists(socket) && !exists(lock)) return n;
    }
}

// Starts the desktop at the first call and returns the same one until stopShared(). If the
// constructor throws, the pointer stays empty and the next call tries again. References obtained
// earlier dangle after stopShared().
Desktop& Desktop::shared() {
    std::unique_ptr<Desktop>& desktop = sharedDesktop();
    if (!desktop) desktop.reset(new Desktop());
    return *desktop;
}

// Runs the destructor now, while the test program still works normally, and not among the static
// objects at its exit. A later shared() starts a fresh desktop.
void Desktop::stopShared() { sharedDesktop().reset(); }

Desktop::Desktop() : Desktop(cv::Size(screenWidth, screenHeight)) {}

Desktop::Desktop(cv::Size screen, bool windowManager)
    : Desktop(DesktopOptions{screen, windowManager ? WindowManager::openbox : WindowManager::none}) {}

// Starts the rest once the server runs: should a part fail, the destructor stops what started.
Desktop::Desktop(const DesktopOptions& options) : Desktop(options.screen, options.windowManager) {
    // Clients read the resources when they start.
    if (options.xftDpi > 0) {
        // xrdb may exit with success and still leave the value unset, so the property is read
        // back. xrdb writes a tab between name and value, hence "Xft.dpi:\t144\n" for 144. The
        // newline keeps 14 from matching 144.
        const std::string dpi = std::to_string(options.xftDpi);
        mergeResources("Xft.dpi: " + dpi);
        if (resources().find("Xft.dpi:\t" + dpi + "\n") == std::string::npos)
            throw std::runtime_error("xrdb did not set Xft.dpi: " + resources());
    }
    // The compositors that bring their own X server were already started by the constructor
    // delegated to, and they manage its windows. What follows on Xvfb goes in order: the window
    // manager first, as startTopPanel throws without one.
    const bool onXvfb = options.windowManager != WindowManager::weston && options.windowManager != WindowManager::sway;
    if (onXvfb && options.windowManager != WindowManager::none) startWindowManager(options.windowManager);
    if (options.topPanel > 0) startTopPanel(options.topPanel);
    if (options.wayland && onXvfb) startWayland();
}

Desktop::Desktop(cv::Size screen) : Desktop(screen, WindowManager::none) {}

Desktop::Desktop(cv::Size screen, WindowManager kind)
    : runtimeDir_(makeTemporaryFolder("window-test-runtime")), screen_(screen) {
    // Programs of the desktop get this empty folder as HOME, so the settings of whoever runs the
    // tests have no effect, and what the programs write there goes away with runtimeDir_.
    const std::string home = runtimeDir_ + "/home";
    std::filesystem::create_directory(home);
    environment_ = {"PATH=" + searchPath(), "HOME=" + home, "LANG=C.UTF-8", "XDG_RUNTIME_DIR=" + runtimeDir_};
    // Each of the three sets display_, which is not known before the server has chosen it. The
    // environment must exist by now since the servers are started with it, and DISPLAY can join it
    // only afterwards.
    switch (kind) {
        case WindowManager::weston: startWestonWithX(); break;
        case WindowManager::sway: startSway(); break;
        default: startXvfb(); break;
    }
    environment_.push_back("DISPLAY=" + display_);
    connectToServer();
}

void Desktop::startXvfb() {
    const std::string screenSpec = std::to_string(screen_.width) + "x" + std::to_string(screen_.height) + "x24";
    // The server picks a free display itself and writes its number down the pipe once it is ready.
    int ready[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile. A stray copy of the
    // writing end would keep readDisplayNumber from noticing that the server has ended.
    if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // -noreset: a server that resets when its last client leaves drops a client that connects meanwhile, and
    // the program probes the display and disconnects just before its windows connect.
    server_ = std::make_unique<Process>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(Process::passedFdNumber), "-screen", "0",
                                 screenSpec, "-nolisten", "tcp", "-noreset"},
        runtimeDir_, environment_, runtimeDir_ + "/xvfb.out", runtimeDir_ + "/xvfb.err", std::nullopt, ready[1]);
    // Must come before the read: while this process holds a writing end, a server that dies at its
    // start would look like a slow one until the timeout.
    close(ready[1]);
    const std::string number = readDisplayNumber(ready[0]);
    close(ready[0]);
    // Covers a server that ended as well as one that did not answer in time; its stderr tells
    // which.
    if (number.empty()) throw std::runtime_error("Xvfb did not start: " + readFile(runtimeDir_ + "/xvfb.err"));
    display_ = ":" + number;
}

void Desktop::connectToServer() {
    // xcb_connect does not return null on failure but a connection in an error state, which still
    // has to be released with xcb_disconnect. The pointer is cleared so that nothing disconnects
    // it twice.
    connection_ = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(connection_) != 0) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
        throw std::runtime_error("cannot connect to the X server on " + display_);
    }
    // The setup data belongs to the connection and holds the screens; the first one is used
    // throughout.
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    // At this point a window manager process exists just for weston and sway. On Xvfb one may
    // follow later, and startWindowManager does the same wait for it.
    if (!windowManager_) return;
    // A compositor's X window manager announces itself on the root window once it manages the screen.
    const std::string name = windowManagerKind_ == WindowManager::weston ? "weston" : "sway";
    // The wait needs the connection made above, as the announcement is a property of the root
    // window that property32 reads.
    if (!waitWhileRunning(*windowManager_, clientStartTimeout,
                          [&] { return !property32(root_, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW).empty(); }))
        throw std::runtime_error(name +
                                 "'s X window manager did not start: " + readFile(runtimeDir_ + "/" + name + ".err"));
}

void Desktop::startWestonWithX() {
    windowManager_ = startHelper(
        "weston", {"weston", "--backend=headless-backend.so", "--width=" + std::to_string(screen_.width),
                   "--height=" + std::to_string(screen_.height), std::string("--socket=") + waylandSocketName,
                   "--xwayland", "--use-pixman", "--debug", "--idle-time=0", "--no-config"});
    // Set together with windowManager_, because connectToServer picks the log for its error
    // message by this kind.
    windowManagerKind_ = WindowManager::weston;
    // It starts XWayland on the first X client, once it has said where that will listen.
    const std::string log = runtimeDir_ + "/weston.err";
    // The display is found by following weston's log. From "xserver listening on display :1" and a
    // line end, the extra 1 added to the position skips the colon and the digits give "1".
    const std::string said = "xserver listening on display ";
    std::string number;
    waitWhileRunning(*windowManager_, clientStartTimeout, [&] {
        const std::string text = readFile(log);
        const std::size_t at = text.find(said);
        if (at == std::string::npos) return false;
        const std::size_t from = at + said.size() + 1;
        const std::size_t end = text.find_first_not_of("0123456789", from);
        // Digits that run to the end of the text may be a number only half written, such as the
        // "1" of "12". So a character after them is required, and until it is there the next poll
        // reads the file again.
        if (end == std::string::npos || end == from) return false;
        number = text.substr(from, end - from);
        return true;
    });
    if (number.empty()) throw std::runtime_error("weston did not start XWayland: " + readFile(log));
    display_ = ":" + number;
    waylandDisplay_ = waylandSocketName;
    environment_.push_back("WAYLAND_DISPLAY=" + waylandDisplay_);
    environment_.push_back("XDG_SESSION_TYPE=wayland");
}

void Desktop::startSway() {
    // The plain user sway runs as, made once on this machine.
    if (getpwnam(swayUser) == nullptr) {
        // Root is needed for this, as it is for the chown and setpriv further down.
        const CommandResult made = runCommand({"useradd", "-m", swayUser}, environment_, runtimeDir_);
        if (made.status != 0) fail("useradd " + std::string(swayUser), made);
    }
    const passwd* user = getpwnam(swayUser);
    if (user == nullptr) throw std::runtime_error(std::string("no user ") + swayUser);
    // Sway needs a runtime folder that its own user owns, so it cannot share runtimeDir_. The
    // destructor removes both.
    swayRuntimeDir_ = makeTemporaryFolder("sway-runtime");
    const std::string config = swayRuntimeDir_ + "/config";
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before sway reads it.
    std::ofstream(config) << "xwayland enable\noutput HEADLESS-1 resolution " << screen_.width << "x" << screen_.height
                          << "\n";
    // Run by sway on its XWayland display: admits root there, then says which display that is.
    const std::string admit = swayRuntimeDir_ + "/admit";
    // The script writes the display under another name and then renames it. Renaming within a
    // folder is atomic, so the wait below finds either no file or the whole text, and it is
    // written only if xhost succeeded.
    const std::string displayFile = swayRuntimeDir_ + "/display";
    std::ofstream(admit) << "#!/bin/sh\nxhost +si:localuser:root > \"$XDG_RUNTIME_DIR/xhost.out\" 2>&1 && echo "
                            "\"$DISPLAY\" > \"$XDG_RUNTIME_DIR/display.new\" && mv \"$XDG_RUNTIME_DIR/display.new\" "
                         << displayFile << "\n";
    std::filesystem::permissions(admit, std::filesystem::perms::owner_all);
    // The files were made by root, so they are handed over, the folder included; otherwise sway
    // could neither read its configuration nor create its sockets there.
    for (const std::string& path : {swayRuntimeDir_, config, admit}) {
        if (chown(path.c_str(), user->pw_uid, user->pw_gid) != 0)
            throw std::runtime_error("cannot give " + path + " to " + swayUser);
    }
    // The prefix shared by sway and swaymsg: setpriv switches to the plain user and its groups,
    // and env then sets the variables. What follows may add more NAME=value entries before the
    // program's own name, as both uses do.
    const std::vector<std::string> asUser = {"setpriv",
                                             "--reuid=" + std::to_string(user->pw_uid),
                                             "--regid=" + std::to_string(user->pw_gid),
                                             "--init-groups",
                                             "env",
                                             "HOME=" + swayRuntimeDir_,
                                             "XDG_RUNTIME_DIR=" + swayRuntimeDir_};
    std::vector<std::string> argv = asUser;
    argv.insert(argv.end(), {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "sway", "-c", config});
    windowManager_ = startHelper("sway", argv);
    windowManagerKind_ = WindowManager::sway;
    // Sway puts its process id into the socket's name, so the folder is searched for the prefix
    // "sway-ipc.". Accepting a connection shows that sway answers and not just that the file is
    // there.
    std::string socket;
    waitWhileRunning(*windowManager_, clientStartTimeout, [&] {
        std::error_code error;
        for (std::filesystem::directory_iterator entry(swayRuntimeDir_, error), end; !error && entry != end;
             entry.increment(error)) {
            const std::string name = entry->path().filename().string();
            if (name.rfind("sway-ipc.", 0) == 0 && acceptsConnections(entry->path().string()))
                socket = entry->path().string();
        }
        return !socket.empty();
    });
    if (socket.empty()) throw std::runtime_error("sway did not start: " + readFile(runtimeDir_ + "/sway.err"));
    argv = asUser;
    // swaymsg runs outside sway and does not inherit its socket's path, so it is passed on
    // explicitly. Sway then starts the script as its own child, with the DISPLAY of its XWayland.
    argv.insert(argv.end(), {"SWAYSOCK=" + socket, "swaymsg", "exec", admit});
    const CommandResult asked = runCommand(argv, environment_, runtimeDir_);
    if (asked.status != 0) fail("swaymsg exec", asked);
    // The result is not looked at, since an empty display_ below covers both the timeout and sway
    // ending early.
    waitWhileRunning(*windowManager_, clientStartTimeout, [&] { return !readFile(displayFile).empty(); });
    display_ = readFile(displayFile);
    while (!display_.empty() && display_.back() == '\n') display_.pop_back();
    if (display_.empty())
        throw std::runtime_error("sway's XWayland did not admit root: " + readFile(swayRuntimeDir_ + "/xhost.out"));
    // A full path, because XDG_RUNTIME_DIR in this environment names runtimeDir_ while sway's
    // socket lies in its own folder. Wayland clients take an absolute path as it stands.
    environment_.push_back("WAYLAND_DISPLAY=" + swayRuntimeDir_ + "/wayland-1");
    environment_.push_back("XDG_SESSION_TYPE=wayland");
}

Desktop::~Desktop() {
    // The order follows who depends on whom: the panel goes before the window manager, and the
    // session bus last as others may use it. Helpers that were not started are skipped by
    // stopHelper.
    for (std::unique_ptr<Process>* helper : {&panel_, &windowManager_, &wayland_, &sessionBus_}) stopHelper(*helper);
    if (connection_ != nullptr) xcb_disconnect(connection_);
    // Xvfb goes after its clients, this connection included, so that they do not see their server
    // vanish. With weston or sway server_ is empty, as their X server ends along with the
    // compositor.
    if (server_) {
        kill(server_->id(), SIGTERM);
        if (!server_->waitForExit(stopTimeout)) kill(server_->id(), SIGKILL);
        server_.reset();
    }
    // The overloads that take an error code do not throw for a file that cannot be removed; an
    // exception out of a destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(runtimeDir_, ignored);
    if (!swayRuntimeDir_.empty()) std::filesystem::remove_all(swayRuntimeDir_, ignored);
}

// The name chooses the files <name>.out and <name>.err in runtimeDir_, and the callers' error
// messages read the latter, so the two must agree. The environment is copied at the call:
// variables added to environment_ later do not reach a helper that already runs.
std::unique_ptr<Process> Desktop::startHelper(const std::string& name, const std::vector<std::string>& argv) {
    // The X programs of the desktop stay on X, and start no accessibility bus.
    Environment environment = without(environment_, {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"});
    environment.push_back("NO_AT_BRIDGE=1");
    return std::make_unique<Process>(argv, runtimeDir_, environment, runtimeDir_ + "/" + name + ".out",
                                     runtimeDir_ + "/" + name + ".err", std::nullopt, -1, true);
}

// Helpers may start children of their own, so signals go to the whole process group. That requires
// each helper to lead a group whose id is its process id, which is what the negative id addresses.
void Desktop::stopHelper(std::unique_ptr<Process>& helper) {
    if (!helper) return;
    // Taken before the reset, because the group is still needed once the Process object is gone.
    const pid_t group = helper->id();
    kill(-group, SIGTERM);
    if (!helper->waitForExit(stopTimeout)) kill(-group, SIGKILL);
    helper.reset();
    // What the helper started may end a little after it.
    const auto deadline = std::chrono::steady_clock::now() + stopTimeout;
    while (groupRuns(group) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(pollInterval);
    // Ends whatever ignored SIGTERM for the whole wait. If the group has no members left, the call
    // fails and changes nothing.
    kill(-group, SIGKILL);
}

void Desktop::startSessionBus() {
    const std::string socket = runtimeDir_ + "/bus";
    sessionBus_ =
        startHelper("dbus", {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket});
    if (!waitWhileRunning(*sessionBus_, clientStartTimeout, [&] { return acceptsConnections(socket); }))
        throw std::runtime_error("dbus-daemon did not start: " + readFile(runtimeDir_ + "/dbus.err"));
    // Added once the bus accepts connections, so that what starts afterwards finds it.
    // startWindowManager therefore calls this before it starts xfwm4.
    environment_.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + socket);
}

void Desktop::startWayland() {
    const std::string socket = runtimeDir_ + "/" + waylandSocketName;
    // Runs beside Xvfb as a second, separate display. Its log is named weston like that of
    // startWestonWithX, but one desktop runs just one of the two.
    wayland_ = startHelper("weston",
                           {"weston", "--backend=headless-backend.so", "--width=" + std::to_string(screen_.width),
                            "--height=" + std::to_string(screen_.height), std::string("--socket=") + waylandSocketName,
                            "--use-pixman", "--debug", "--idle-time=0", "--no-config"});
    if (!waitWhileRunning(*wayland_, clientStartTimeout, [&] { return acceptsConnections(socket); }))
        throw std::runtime_error("weston did not start: " + readFile(runtimeDir_ + "/weston.err"));
    waylandDisplay_ = waylandSocketName;
    // From here on the desktop's tools and the programs given its environment see both displays, X
    // and Wayland. Helpers do not, as startHelper takes these two variables out.
    environment_.push_back("WAYLAND_DISPLAY=" + waylandDisplay_);
    environment_.push_back("XDG_SESSION_TYPE=wayland");
}

Environment Desktop::waylandOnlyEnvironment() const {
    if (waylandDisplay_.empty()) throw std::runtime_error("this desktop runs no Wayland compositor");
    // Without DISPLAY a program cannot fall back to the X server, so a window it shows must have
    // come through Wayland.
    return without(environment_, {"DISPLAY"});
}

CommandResult Desktop::tool(const std::vector<std::string>& argv) {
    return runCommand(argv, environment_, runtimeDir_);
}

std::string Desktop::describe() {
    return "Xvfb " + display_ + (server_ && server_->running() ? " running" : " not running") +
           "; its stderr: " + readFile(runtimeDir_ + "/xvfb.err");
}

// Does not return: callers rely on the exception and go on below the call as if the command had
// succeeded.
void Desktop::fail(const std::string& what, const CommandResult& result) {
    throw std::runtime_error(what + " failed (status " + std::to_string(result.status) + "): " + result.err);
}

// The 0 asks the server to create the atom if no one has used the name yet, so a reply carries a
// usable atom. None stands for a failed request.
std::uint32_t Desktop::atom(const char* name) {
    const ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : std::uint32_t{XCB_ATOM_NONE};
}

// The type must match the property's: on a mismatch the server sends no value, so the result is
// empty just as for a property that is not set. Callers take empty as "not there".
std::vector<std::uint32_t> Desktop::property32(std::uint32_t window, const char* name, std::uint32_t type) {
    const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, atom(name), type, 0, propertyLongs), nullptr));
    if (!reply || reply->format != 32) return {};
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes, so 16 bytes are 4 values. xcb delivers them as packed 32-bit
    // numbers, unlike Xlib, which uses longs.
    return std::vector<std::uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

std::string Desktop::findWindow(const std::string& title) {
    // Two windows of one title would make every later check ambiguous; but for a moment two may be there while a
    // program makes a window again and the server has yet to destroy the one before: that is waited out.
    constexpr auto ambiguousFor = std::chrono::seconds(10);
    // Only the ambiguous case is waited out. If no window has the title, the empty string comes
    // back at once, so a caller that expects a window to appear has to poll by itself.
    const auto until = std::chrono::steady_clock::now() + ambiguousFor;
    for (;;) {
        std::optional<std::string> found = uniqueWindow(title);
        if (found) return *found;
        if (std::chrono::steady_clock::now() >= until) throw std::runtime_error("more than one window titled " + title);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Three outcomes: the id of the one match, an empty string when there is none, and nullopt when a
// second match turns up. findWindow depends on telling the last two apart.
std::optional<std::string> Desktop::uniqueWindow(const std::string& title) {
    const xcb_atom_t netName = atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    const std::vector<xcb_window_t> windows = allWindows(connection_, root_);
    // All the requests first, then the replies: one round trip in all.
    std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> names;
    for (const xcb_window_t w : windows) {
        names.emplace_back(
            xcb_get_property(connection_, 0, w, netName, utf8, 0, propertyLongs),
            xcb_get_property(connection_, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, propertyLongs));
    }
    std::string found;
    for (std::size_t k = 0; k < windows.size(); ++k) {
        // Evaluated on its own line so that the || below cannot skip collecting a reply: both
        // requests of this window are answered whichever title matches. Either property may carry
        // the title, as not every program sets both.
        const bool named = titledAs(textProperty(connection_, names[k].first), title);
        if (!(titledAs(textProperty(connection_, names[k].second), title) || named)) continue;
        if (!found.empty()) return std::nullopt;
        found = std::to_string(windows[k]);
    }
    return found;
}

WindowGeometry Desktop::geometry(const std::string& window) {
    // The position comes from translating the window's own corner to the root window. The one in
    // the geometry reply is relative to the parent, which under a window manager is usually a
    // frame.
    const xcb_window_t id = windowId(window);
    const ReplyPtr<xcb_get_geometry_reply_t> size(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, id), nullptr));
    const ReplyPtr<xcb_translate_coordinates_reply_t> at(
        xcb_translate_coordinates_reply(connection_, xcb_translate_coordinates(connection_, id, root_, 0, 0), nullptr));
    if (!size || !at) throw std::runtime_error("no window " + window);
    return {at->dst_x, at->dst_y, size->width, size->height};
}

cv::Rect Desktop::clientArea(const std::string& window) {
    // Viewable means that the window and all its ancestors are mapped. A window that exists but
    // does not show gives an empty area, the same as one that is gone.
    const ReplyPtr<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, windowId(window)), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return {};
    try {
        const WindowGeometry g = geometry(window);
        return {g.x, g.y, g.width, g.height};
    } catch (const std::runtime_error&) {
        // The window may be destroyed between the two requests; here that is an ordinary answer
        // and not an error.
        return {};
    }
}

FrameExtents Desktop::frameExtents(const std::string& window) {
    // The values come in the order left, right, top, bottom. A window manager that does not set
    // the property leaves the extents at their defaults.
    const std::vector<std::uint32_t> values = property32(windowId(window), "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL);
    if (values.size() != 4) return {};
    return {int(values[0]), int(values[1]), int(values[2]), int(values[3])};
}

// Measures the frame from the window tree, without relying on the property that frameExtents
// reads. It climbs to the ancestor directly below the root and compares the two rectangles.
FrameExtents Desktop::enclosingFrame(const std::string& window) {
    xcb_window_t topLevel = windowId(window);
    for (;;) {
        const ReplyPtr<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, topLevel), nullptr));
        if (!tree || tree->parent == XCB_WINDOW_NONE) return {};
        if (tree->parent == root_) break;
        topLevel = tree->parent;
    }
    // A window directly below the root has no frame around it.
    if (topLevel == windowId(window)) return {};
    // For an outer window at (100, 50) of 410 x 330 and an inner one at (105, 75) of 400 x 300:
    // left 105 - 100 = 5, right 100 + 410 - 105 - 400 = 5, top 75 - 50 = 25, bottom 50 + 330 - 75
    // - 300 = 5.
    const WindowGeometry outer = geometry(std::to_string(topLevel)), inner = geometry(window);
    return {inner.x - outer.x, outer.x + outer.width - inner.x - inner.width, inner.y - outer.y,
            outer.y + outer.height - inner.y - inner.height};
}

std::vector<std::string> Desktop::stackingBottomFirst() {
    std::vector<std::string> ids;
    // With a window manager the root's children may be frames, whose ids the tests do not know.
    // Its own list names the client windows, also from the bottom up.
    if (hasWindowManager()) {
        for (const std::uint32_t w : property32(root_, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW))
            ids.push_back(std::to_string(w));
        return ids;
    }
    // The server lists a window's children bottom first.
    const ReplyPtr<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
    if (!tree) throw std::runtime_error("cannot list the root window's children");
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int k = 0; k < xcb_query_tree_children_length(tree.get()); ++k) ids.push_back(std::to_string(children[k]));
    return ids;
}

cv::Mat Desktop::captureArea(std::uint32_t drawable, const cv::Rect& area) {
    // The server refuses an image of no width or height, so an empty area gets an empty picture
    // without asking.
    if (area.empty()) return {};
    const ReplyPtr<xcb_get_image_reply_t> image(xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<std::int16_t>(area.x),
                      static_cast<std::int16_t>(area.y), static_cast<std::uint16_t>(area.width),
                      static_cast<std::uint16_t>(area.height), ~0u),
        nullptr));
    // A 24-bit screen keeps each pixel in 32 bits, blue first.
    if (!image || image->depth != 24 || xcb_get_image_data_length(image.get()) != area.width * area.height * 4)
        return {};
    // This Mat only refers to the memory of the reply. The conversion below makes a copy, and that
    // copy may outlive the reply when the function returns.
    const cv::Mat bgrx(area.height, area.width, CV_8UC4, xcb_get_image_data(image.get()));
    cv::Mat bgr;
    cv::cvtColor(bgrx, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

cv::Mat Desktop::capture(const std::string& window) {
    const xcb_window_t id = windowId(window);
    // The server does not define the content of parts that other windows cover, so the window is
    // raised first. Requests of one connection are handled in order, and waiting for the geometry
    // below also sends this one off.
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection_, id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    const ReplyPtr<xcb_get_geometry_reply_t> size(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, id), nullptr));
    if (!size) return {};
    return captureArea(id, cv::Rect(0, 0, size->width, size->height));
}

cv::Mat Desktop::captureScreen() { return captureArea(root_, cv::Rect(cv::Point(0, 0), screen_)); }

cv::Mat Desktop::captureWaylandScreen() {
    if (waylandDisplay_.empty()) throw std::runtime_error("this desktop runs no Wayland compositor");
    // It writes the shot into its working folder, under a name of its own.
    const std::string folder = makeTemporaryFolder("wayland-shot");
    const CommandResult result = runCommand({"weston-screenshooter"}, environment_, folder);
    cv::Mat shot;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        if (entry->path().extension() == ".png") shot = cv::imread(entry->path().string(), cv::IMREAD_COLOR);
    std::filesystem::remove_all(folder, error);
    if (result.status != 0) return {};
    return shot;
}

std::vector<WaylandWindow> Desktop::waylandWindows() {
    if (waylandDisplay_.empty()) throw std::runtime_error("this desktop runs no Wayland compositor");
    const CommandResult result = runCommand({"weston-debug", "scene-graph"}, environment_, runtimeDir_);
    if (result.status != 0) return {};
    // Each view a line "View N (role ROLE, ..., top-level window 'TITLE' of PROGRAM, ...):", then its lines
    // "position: (x1, y1) -> (x2, y2)" and "[opaque: (x1, y1) -> (x2, y2)]", the top view of each layer first.
    const std::string topLevel = "role xdg_toplevel,";
    const std::string titled = "top-level window '";
    std::vector<WaylandWindow> windows;
    // The state of the line parser: whether the latest "View" line began a window that is kept.
    // Lines of other views, such as cursors or backgrounds, are passed over until the next one.
    bool inTopLevel = false;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        // Indentation goes first, since the prefix checks and the sscanf patterns below match from
        // the first character.
        line.erase(0, start);
        if (line.rfind("View ", 0) == 0) {
            inTopLevel = line.find(topLevel) != std::string::npos && line.find(titled) != std::string::npos;
            if (!inTopLevel) continue;
            // The end is searched from the right, so a title that contains "' of " itself stays
            // whole. From "top-level window 'a.jpg' of viewer" this takes a.jpg.
            const std::size_t from = line.find(titled) + titled.size();
            windows.push_back({line.substr(from, line.rfind("' of ") - from), {}, {}});
            continue;
        }
        if (!inTopLevel) continue;
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        // A count of 4 means that the whole pattern up to the last number matched; other lines
        // fall through. "position: (10, 20) -> (210, 120)" gives a frame of 200 x 100 at (10, 20).
        // Without an opaque line, content stays empty.
        if (std::sscanf(line.c_str(), "position: (%d, %d) -> (%d, %d)", &x1, &y1, &x2, &y2) == 4)
            windows.back().frame = cv::Rect(cv::Point(x1, y1), cv::Point(x2, y2));
        else if (std::sscanf(line.c_str(), "[opaque: (%d, %d) -> (%d, %d)]", &x1, &y1, &x2, &y2) == 4)
            windows.back().content = cv::Rect(cv::Point(x1, y1), cv::Point(x2, y2));
    }
    return windows;
}

void Desktop::click(const std::string& window, int x, int y) {
    // Moving and clicking in one xdotool run keeps other input of the tests from getting between
    // them. The coordinates count from the window's own top-left corner.
    const CommandResult result =
        tool({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
    if (result.status != 0) fail("xdotool click", result);
}

void Desktop::clicksEachFollowedBy(const std::string& window, const std::vector<cv::Point>& points,
                                   const std::string& key, std::chrono::milliseconds apart) {
    // All gestures go into one xdotool command, so the time to start a process does not add to the
    // pauses between them. The sleep stands before every point but the first.
    std::vector<std::string> argv = {"xdotool"};
    const std::string pause = std::to_string(apart.count() / 1000.0);
    for (std::size_t k = 0; k < points.size(); ++k) {
        if (k > 0) argv.insert(argv.end(), {"sleep", pause});
        // --delay 0: xdotool would wait 100 ms after the click.
        argv.insert(argv.end(), {"mousemove", "--window", window, std::to_string(points[k].x),
                                 std::to_string(points[k].y), "click", "--delay", "0", "1", "key", key});
    }
    // The limit grows with the pauses asked for: 10 points 200 ms apart get 2 s plus the fixed 15
    // s.
    const auto took = apart * std::int64_t(points.size()) + clientStartTimeout;
    const CommandResult result =
        runCommand(argv, environment_, runtimeDir_, std::chrono::duration_cast<std::chrono::milliseconds>(took));
    if (result.status != 0) fail("xdotool click and key", result);
}

void Desktop::key(const std::string& name) { keys(name, 1); }

void Desktop::keys(const std::string& name, int count) {
    const std::string times = std::to_string(count);
    // The time limit grows with the number of presses: 20 of them get 5000 + 100 * 20 = 7000 ms.
    const CommandResult result =
        runCommand({"xdotool", "key", "--repeat", times, "--repeat-delay", std::to_string(keyRepeatMilliseconds), name},
                   environment_, runtimeDir_, std::chrono::milliseconds(5000 + 100 * count));
    if (result.status != 0) fail("xdotool key --repeat " + times + " " + name, result);
}

// Used for window managers that are separate programs on Xvfb. For the other kinds it returns
// without touching windowManager_, which a compositor may already occupy.
void Desktop::startWindowManager(WindowManager kind) {
    std::string name;
    std::vector<std::string> argv;
    switch (kind) {
        // The compositors' window managers come with their X servers.
        case WindowManager::none:
        case WindowManager::weston:
        case WindowManager::sway: return;
        // The inner assignment sets the name along with the command, and the name then selects the
        // log file quoted on failure.
        case WindowManager::openbox: argv = {name = "openbox"}; break;
        case WindowManager::xfwm4:
            // It needs a session bus; its compositor would redirect the windows that the tests capture.
            startSessionBus();
            argv = {name = "xfwm4", "--compositor=off", "--sm-client-disable"};
            break;
        case WindowManager::i3: {
            // No bar block, no bar; and i3's default config, which starts its first-start wizard, is not read.
            const std::string config = runtimeDir_ + "/i3.config";
            // The first line marks the syntax version for i3, which otherwise guesses it from the
            // content.
            std::ofstream(config) << "# i3 config file (v4)\nfont pango:monospace 8\n";
            argv = {name = "i3", "-c", config};
            break;
        }
    }
    windowManager_ = startHelper(name, argv);
    windowManagerKind_ = kind;
    // The window manager announces itself on the root window once it manages the screen.
    if (!waitWhileRunning(*windowManager_, clientStartTimeout,
                          [&] { return !property32(root_, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW).empty(); }))
        throw std::runtime_error(name + " did not start: " + readFile(runtimeDir_ + "/" + name + ".err"));
}

void Desktop::wheelUp(const std::string& window, int x, int y, int count) {
    // X reports the wheel as buttons: 4 is one step up and 5, in wheelDown, one step down. Each
    // repeat is a press and a release, thus one step.
    const CommandResult result = tool({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y),
                                       "click", "--repeat", std::to_string(count), "4"});
    if (result.status != 0) fail("xdotool click 4", result);
}

void Desktop::focus(const std::string& window) {
    // Sets the input focus directly at the server, so it also works without a window manager;
    // activate() asks the window manager instead.
    const CommandResult result = tool({"xdotool", "windowfocus", window});
    if (result.status != 0) fail("xdotool windowfocus", result);
}

// Monitors, panels and work areas.

cv::Rect Desktop::workArea() {
    const std::vector<std::uint32_t> values = property32(root_, "_NET_WORKAREA", XCB_ATOM_CARDINAL);
    const std::vector<std::uint32_t> current = property32(root_, "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL);
    // The property lists four numbers for each virtual desktop. For desktop 1 they start at 4, so
    // at least 8 values must be there. With no work area set, or too few values, the whole screen
    // counts.
    const std::size_t first = 4 * std::size_t{current.empty() ? 0 : current.front()};
    if (first + 4 > values.size()) return cv::Rect(cv::Point(0, 0), screen_);
    return {int(values[first]), int(values[first + 1]), int(values[first + 2]), int(values[first + 3])};
}

std::vector<cv::Rect> Desktop::monitors() {
    std::vector<cv::Rect> found;
    // The 1 asks for active monitors only. A failed request gives an empty list, which setMonitors
    // reports as a mismatch.
    const ReplyPtr<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(connection_, xcb_randr_get_monitors(connection_, root_, 1), nullptr));
    if (!reply) return found;
    for (xcb_randr_monitor_info_iterator_t m = xcb_randr_get_monitors_monitors_iterator(reply.get()); m.rem > 0;
         xcb_randr_monitor_info_next(&m))
        found.emplace_back(m.data->x, m.data->y, m.data->width, m.data->height);
    return found;
}

void Desktop::setMonitors(const std::vector<cv::Rect>& wanted) {
    for (std::size_t k = 0; k < wanted.size(); ++k) {
        const cv::Rect& m = wanted[k];
        // xrandr takes pixels/millimetres for each side and then the position. A 1000 x 600
        // monitor at the origin becomes "1000/264x600/158+0+0", as 264.58 and 158.75 are cut to
        // whole millimetres.
        const std::string geometry =
            std::to_string(m.width) + "/" + std::to_string(int(m.width * millimetresPerPixel)) + "x" +
            std::to_string(m.height) + "/" + std::to_string(int(m.height * millimetresPerPixel)) + "+" +
            std::to_string(m.x) + "+" + std::to_string(m.y);
        // The last one takes the server's only output, which drops the monitor that covered the whole screen.
        const std::string output = k + 1 == wanted.size() ? "screen" : "none";
        const CommandResult result = tool({"xrandr", "--setmonitor", "monitor" + std::to_string(k), geometry, output});
        if (result.status != 0) fail("xrandr --setmonitor", result);
    }
    // The comparison includes the order, so the server must list the monitors as they were given.
    // It also catches a monitor left over from an earlier call with more of them.
    if (monitors() != wanted) throw std::runtime_error("xrandr did not make the monitors asked for");
}

void Desktop::startTopPanel(int height) {
    // The panel merely states which strip it reserves; the window manager turns that into the work
    // area for which waitForTopPanel waits.
    if (!hasWindowManager()) throw std::runtime_error("a panel needs the window manager to work out the work area");
    if (panel_) throw std::runtime_error("a panel runs already");
    switch (windowManagerKind_) {
        case WindowManager::openbox: startTint2(height); break;
        case WindowManager::xfwm4: startXfcePanel(height); break;
        default: throw std::runtime_error("a panel needs openbox or xfwm4: i3 sets no work area");
    }
}

void Desktop::startTint2(int height) {
    const std::string config = runtimeDir_ + "/tint2rc";
    // strut_policy makes the reserved strip follow the panel's size, so the work area begins right
    // below its height.
    std::ofstream(config) << "panel_items = T\npanel_position = top center horizontal\npanel_size = 100% " << height
                          << "\npanel_layer = top\nstrut_policy = follow_size\nwm_menu = 0\n";
    panel_ = startHelper("tint2", {"tint2", "-c", config});
    waitForTopPanel(height, "tint2");
}

void Desktop::startXfcePanel(int height) {
    const std::filesystem::path channels = runtimeDir_ + "/home/.config/xfce4/xfconf/xfce-perchannel-xml";
    std::filesystem::create_directories(channels);
    // The border comes on top of the configured size, so a height of 30 is written as 29. The file
    // must be there before the panel starts, as its settings are read then.
    std::ofstream(channels / "xfce4-panel.xml") << xfcePanelChannel(height - xfcePanelBorder);
    panel_ = startHelper("xfce4-panel", {"xfce4-panel", "--sm-client-disable"});
    waitForTopPanel(height, "xfce4-panel");
}

void Desktop::waitForTopPanel(int height, const std::string& name) {
    // Waits for the exact rectangle: a panel of 30 on a 1920 x 1080 screen must leave (0, 30) with
    // 1920 x 1050. A strip of another height runs into the timeout, and the message shows the area
    // found.
    const cv::Rect expected(0, height, screen_.width, screen_.height - height);
    if (waitWhileRunning(*panel_, clientStartTimeout, [&] { return workArea() == expected; })) return;
    const cv::Rect area = workArea();
    throw std::runtime_error(name + " did not reserve the top of the screen (work area " + std::to_string(area.x) +
                             "," + std::to_string(area.y) + " " + std::to_string(area.width) + "x" +
                             std::to_string(area.height) + "): " + readFile(runtimeDir_ + "/" + name + ".err"));
}

void Desktop::setWorkArea(const cv::Rect& area) {
    const std::uint32_t values[4] = {std::uint32_t(area.x), std::uint32_t(area.y), std::uint32_t(area.width),
                                     std::uint32_t(area.height)};
    // Such a request reports no failure by itself. Reading the value back on the same connection
    // both sends it and waits until the server has handled it. Since a single set of four numbers
    // is written, a current desktop other than the first would read as the whole screen.
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL, 32, 4,
                        values);
    if (workArea() != area) throw std::runtime_error("the work area was not set");
}

void Desktop::activate(const std::string& window) {
    if (!hasWindowManager()) throw std::runtime_error("activating a window needs the window manager");
    sendToRoot(connection_, root_, windowId(window), atom("_NET_ACTIVE_WINDOW"),
               {fromAPager, XCB_CURRENT_TIME, 0, 0, 0});
    const auto deadline = std::chrono::steady_clock::now() + clientStartTimeout;
    // The request is only a wish, which the window manager may carry out later or refuse. So the
    // property it keeps is polled until it names exactly this window.
    while (property32(root_, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW) != std::vector<std::uint32_t>{windowId(window)}) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("window " + window + " not activated");
        std::this_thread::sleep_for(pollInterval);
    }
}

// Pointer gestures and window-manager requests for the views.

void Desktop::movePointer(const std::string& window, cv::Point to) {
    const CommandResult result =
        tool({"xdotool", "mousemove", "--window", window, std::to_string(to.x), std::to_string(to.y)});
    if (result.status != 0) fail("xdotool mousemove", result);
}

void Desktop::drag(const std::string& window, cv::Point from, cv::Point to, int steps) {
    std::vector<std::string> argv = {
        "xdotool", "mousemove", "--window", window, std::to_string(from.x), std::to_string(from.y), "mousedown", "1"};
    for (int k = 1; k <= steps; ++k) {
        // Integer steps along the line: from (0, 0) to (10, 5) in 4 steps gives (2, 1), (5, 2),
        // (7, 3) and (10, 5). Multiplying before dividing makes the last one land exactly on the
        // end. With no steps the button goes down and up at the start.
        const cv::Point at = from + (to - from) * k / steps;
        argv.insert(argv.end(), {"mousemove", "--window", window, std::to_string(at.x), std::to_string(at.y)});
    }
    argv.insert(argv.end(), {"mouseup", "1"});
    const CommandResult result = tool(argv);
    if (result.status != 0) fail("xdotool drag", result);
}

void Desktop::wheelDown(const std::string& window, int x, int y, int count) {
    const CommandResult result = tool({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y),
                                       "click", "--repeat", std::to_string(count), "5"});
    if (result.status != 0) fail("xdotool click 5", result);
}

void Desktop::closeWithWindowManager(const std::string& title) {
    const CommandResult result = tool({"wmctrl", "-c", title});
    if (result.status != 0) fail("wmctrl -c " + title, result);
}

void Desktop::keyInto(const std::string& window, const std::string& name) {
    focus(window);
    key(name);
}

std::string Desktop::title(const std::string& window) {
    const xcb_window_t id = windowId(window);
    const std::string named = textProperty(
        connection_, xcb_get_property(connection_, 0, id, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, propertyLongs));
    // _NET_WM_NAME is preferred because it is UTF-8; the older WM_NAME is requested only if the
    // first is missing or empty.
    if (!named.empty()) return named;
    return textProperty(connection_, xcb_get_property(connection_, 0, id, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY,
                                                      0, propertyLongs));
}

// Follows one window at a time. The events are selected first; then titleChanges() sends that
// request and drains the queue, and the reset discards what it counted, so changes from before
// this call do not show up in later results.
void Desktop::watchTitle(const std::string& window) {
    watchedTitle_ = windowId(window);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection_, watchedTitle_, XCB_CW_EVENT_MASK, &events);
    titleChanges();
    titleChanges_ = 0;
}

int Desktop::titleChanges() {
    // Every event the server sent before its answer to a request is in the queue once the answer is.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    const xcb_atom_t netName = atom("_NET_WM_NAME");
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        // The top bit marks events sent by another client and is masked off to compare the type.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto* changed = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            // Counts _NET_WM_NAME alone, so a program that sets both title properties adds one and
            // not two. Deleting the property does not count, and setting it again to the same text
            // does.
            if (changed->window == watchedTitle_ && changed->atom == netName &&
                changed->state == XCB_PROPERTY_NEW_VALUE)
                ++titleChanges_;
        }
        std::free(event);
    }
    // The total since watchTitle, not since the previous call.
    return titleChanges_;
}

// Sizes and X resources.

cv::Size Desktop::resizeWithWindowManager(const std::string& window, cv::Size size, std::chrono::milliseconds timeout) {
    const xcb_window_t id = windowId(window);
    const auto width = static_cast<std::uint32_t>(size.width);
    const auto height = static_cast<std::uint32_t>(size.height);
    if (hasWindowManager()) {
        // Gravity 0: the window's own.
        const std::uint32_t flags = moveResizeWidth | moveResizeHeight | (fromAPager << moveResizeSourceShift);
        // The flags for a pager are 1024 + 2048 + 8192 = 11264. The two zeros are the position,
        // whose own flags are not set, so the window manager leaves it alone.
        sendToRoot(connection_, root_, id, atom("_NET_MOVERESIZE_WINDOW"), {flags, 0, 0, width, height});
    } else {
        const std::uint32_t values[2] = {width, height};
        xcb_configure_window(connection_, id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        xcb_flush(connection_);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The size may settle at another value, for instance at a limit of the window or a tiling
        // layout. That is no error: at the deadline the last size seen is returned for the caller
        // to judge.
        const WindowGeometry now = geometry(window);
        const cv::Size reported(now.width, now.height);
        if (reported == size || std::chrono::steady_clock::now() >= deadline) return reported;
        std::this_thread::sleep_for(pollInterval);
    }
}

SizeLimits Desktop::sizeLimits(const std::string& window) {
    const std::vector<std::uint32_t> hints = property32(windowId(window), "WM_NORMAL_HINTS", XCB_ATOM_WM_SIZE_HINTS);
    SizeLimits limits;
    // Value 8, the maximum height, must be present, so at least 9 values are needed; a shorter
    // property gives no limits at all.
    if (hints.size() <= sizeHintMaximumAt + 1) return limits;
    // Sizes count only if their flag is set, as the fields are there with arbitrary content
    // otherwise.
    if ((hints[0] & sizeHintMinimum) != 0)
        limits.minimum = cv::Size(int(hints[sizeHintMinimumAt]), int(hints[sizeHintMinimumAt + 1]));
    if ((hints[0] & sizeHintMaximum) != 0)
        limits.maximum = cv::Size(int(hints[sizeHintMaximumAt]), int(hints[sizeHintMaximumAt + 1]));
    return limits;
}

void Desktop::mergeResources(const std::string& lines) {
    const std::string file = runtimeDir_ + "/resources";
    // The temporary stream closes at the end of this statement, so xrdb reads a complete file.
    std::ofstream(file) << lines << "\n";
    // -nocpp: the lines go in as they are, with no C preprocessor.
    const CommandResult result = tool({"xrdb", "-nocpp", "-merge", file});
    if (result.status != 0) fail("xrdb -merge", result);
}

// Reads the root window's property directly and not through xrdb, which makes it an independent
// check of mergeResources. The text is empty if no resources are set.
std::string Desktop::resources() {
    return textProperty(connection_, xcb_get_property(connection_, 0, root_, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING,
                                                      0, propertyLongs));
}

double Desktop::physicalDpi() {
    // These numbers date from when the connection was made; later changes of the screen do not
    // appear in them. 1080 pixels on 286 mm give 25.4 * 1080 / 286, about 95.9. A server that
    // states no height gives 0 and no division by zero.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    return screen->height_in_millimeters == 0 ? 0.0 : 25.4 * screen->height_in_pixels / screen->height_in_millimeters;
}
