// A private X server (Xvfb) for the window tests: what it has (windows, their places, frames and stacking, the
// monitors and the work area, read with libxcb), and the X tools that click and type into windows. Beside it, if
// asked: a window manager, a panel, X resources and a Wayland compositor, its screen and its windows.
#pragma once

#include <chrono>
#include <optional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "process.hpp"

struct xcb_connection_t;

// Where a top-level window lies on the screen.
struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// What a window manager's frame adds on each side of a client area; all 0 without one.
struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
};

// The limits a window sets on its size (WM_NORMAL_HINTS); 0 by 0 where it sets none.
struct SizeLimits {
    cv::Size minimum, maximum;
    // Whether the window allows only one size: its minimum and its maximum are set and the same.
    bool fixed() const { return !minimum.empty() && minimum == maximum; }
};

// A top-level window of a Wayland client as the Wayland compositor shows it, on its screen.
struct WaylandWindow {
    std::string title;
    cv::Rect frame;    // all of it, with the frame the client draws around its content
    cv::Rect content;  // the part the client says is opaque: its content, without that frame; empty where none
};

// The window manager on a desktop: none, openbox (stacking), xfwm4 (Xfce's, under a D-Bus session of the desktop's
// own) or i3 (tiling, floating fixed-size windows; it sets neither frame extents nor a work area) on Xvfb; or the X
// window manager of a Wayland compositor on the compositor's XWayland, with no Xvfb: weston's (headless, drawing
// with pixman; it places the windows itself, draws its frames with their shadows in frame windows, and sets neither
// frame extents nor a work area) or sway's (tiling; run as a plain user, since sway refuses root, whose XWayland
// admits root once told so; it has no _NET_CLOSE_WINDOW).
enum class WindowManager { none, openbox, xfwm4, i3, weston, sway };

// What a desktop has, all started before the constructor returns.
struct DesktopOptions {
    cv::Size screen;
    WindowManager windowManager = WindowManager::none;
    // The height of a panel along the top of the screen (tint2 under openbox, xfce4-panel under xfwm4), 0 for none.
    int topPanel = 0;
    // The X resource Xft.dpi, set before any client starts (192 is what desktops set for a 2x screen), 0 for none.
    int xftDpi = 0;
    // Whether a Wayland compositor (weston, headless, drawing with pixman and letting weston-screenshooter shoot its
    // screen) runs beside the X server, as in a Wayland session.
    bool wayland = false;
};

class Desktop {
  public:
    static constexpr int screenWidth = 4800;
    static constexpr int screenHeight = 2400;
    static constexpr int keyRepeatMilliseconds = 10;

    // The desktop shared by the tests of this process, started on first use.
    static Desktop& shared();
    // Stops the shared desktop if it was started.
    static void stopShared();

    // A desktop of its own: an X server with a screen of this size, with Debian's openbox on it if asked.
    Desktop(cv::Size screen, bool windowManager);
    // A desktop of its own with what the options ask for.
    explicit Desktop(const DesktopOptions& options);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // ":N"
    const std::string& display() const { return display_; }
    cv::Size screen() const { return screen_; }
    bool hasWindowManager() const { return windowManager_ != nullptr; }
    // Which window manager runs, if any.
    WindowManager windowManager() const { return windowManagerKind_; }
    // The environment for a program on this desktop, and nothing from the test's own: PATH, a private HOME and
    // XDG_RUNTIME_DIR, LANG=C.UTF-8 and DISPLAY; with a D-Bus session (xfwm4), DBUS_SESSION_BUS_ADDRESS; with the
    // Wayland compositor, WAYLAND_DISPLAY and XDG_SESSION_TYPE=wayland too, as in a Wayland session with XWayland.
    const Environment& environment() const { return environment_; }
    // The environment of a Wayland session without X: environment() less DISPLAY. Needs the Wayland compositor.
    Environment waylandOnlyEnvironment() const;
    // The Wayland compositor's socket name (WAYLAND_DISPLAY), or an empty string without one.
    const std::string& waylandDisplay() const { return waylandDisplay_; }

    // The id of the one window whose title is `title`, or starts with it and a space, or an empty string; throws where
    // more than one has it for longer than a moment.
    std::string findWindow(const std::string& title);
    // The window of this title, "" where none, or nothing where more than one has it.
    std::optional<std::string> uniqueWindow(const std::string& title);
    WindowGeometry geometry(const std::string& window);
    // The client area in screen coordinates, or an empty rectangle if the window is not viewable.
    cv::Rect clientArea(const std::string& window);
    // The window manager's frame extents of the window (_NET_FRAME_EXTENTS); all 0 when it has none.
    FrameExtents frameExtents(const std::string& window);
    // The frame the window manager put the window in: its top-level ancestor (the child of the root window) around
    // it, all 0 for a top-level window; what a window manager that sets no frame extents (weston) draws.
    FrameExtents enclosingFrame(const std::string& window);
    // The top-level windows bottom first, as decimal ids: the window manager's stacking list, or the server's
    // order of the root's children without one.
    std::vector<std::string> stackingBottomFirst();
    // Moves the pointer to (x, y) inside the window and turns the wheel up count steps.
    void wheelUp(const std::string& window, int x, int y, int count);
    // Gives the window the keyboard focus.
    void focus(const std::string& window);
    // Raises the window and captures what it shows (BGR); an empty image if the capture failed.
    cv::Mat capture(const std::string& window);
    // Moves the pointer to (x, y) inside the window and clicks the left button.
    void click(const std::string& window, int x, int y);
    // Clicks each point inside the window in turn and types the key (an X key name) right after each click, with
    // `apart` between one pair and the next: one xdotool command, so that the pairs come as close as asked.
    void clicksEachFollowedBy(const std::string& window, const std::vector<cv::Point>& points, const std::string& key,
                              std::chrono::milliseconds apart);
    // The state of the server and what it printed, for failure messages.
    std::string describe();
    // Types one key (an X key name such as Escape, End or a) into the focused window.
    void key(const std::string& name);
    // Types the same key count times, a few milliseconds apart.
    void keys(const std::string& name, int count);

    // Pointer gestures and window-manager requests for the views.
    // Moves the pointer to (x, y) inside the window, no button pressed.
    void movePointer(const std::string& window, cv::Point to);
    // Drags with the left button from `from` to `to` inside the window, in `steps` moves.
    void drag(const std::string& window, cv::Point from, cv::Point to, int steps);
    // Moves the pointer to (x, y) inside the window and turns the wheel down count steps.
    void wheelDown(const std::string& window, int x, int y, int count);
    // Asks the window manager to close the window titled title, as its close button does (wmctrl -c).
    void closeWithWindowManager(const std::string& title);
    // Gives the window the keyboard focus and types one key into it.
    void keyInto(const std::string& window, const std::string& name);

  private:
    Desktop();
    // The X server alone, connected to.
    explicit Desktop(cv::Size screen);
    // The X server of this kind, connected to: Xvfb, or the XWayland of weston or sway with it as its window manager.
    Desktop(cv::Size screen, WindowManager kind);
    void startXvfb();
    // Starts weston with XWayland, its X window manager managing the screen, and takes its X display.
    void startWestonWithX();
    // Starts sway as the plain user swayUser in a runtime folder of that user's, admits root to its XWayland and
    // takes its X display.
    void startSway();
    // Connects to display_ and waits until a window manager of this kind (none: nothing) manages the screen.
    void connectToServer();
    void startWindowManager(WindowManager kind);
    CommandResult tool(const std::vector<std::string>& argv);
    [[noreturn]] void fail(const std::string& what, const CommandResult& result);
    // Starts a process of the desktop (a window manager, a panel, a bus) in a process group of its own, its output
    // going to NAME.out and NAME.err in the runtime folder.
    std::unique_ptr<Process> startHelper(const std::string& name, const std::vector<std::string>& argv);
    // Ends a helper and every process of its group (what it started, such as services a bus started), if it runs.
    static void stopHelper(std::unique_ptr<Process>& helper);
    // Starts a D-Bus session bus of the desktop's own and puts its address in the environment.
    void startSessionBus();
    // Starts the Wayland compositor and puts its socket in the environment.
    void startWayland();

    std::string runtimeDir_;
    std::string swayRuntimeDir_;
    std::string display_;
    Environment environment_;
    cv::Size screen_;
    WindowManager windowManagerKind_ = WindowManager::none;
    std::string waylandDisplay_;
    std::unique_ptr<Process> server_;
    std::unique_ptr<Process> sessionBus_;
    std::unique_ptr<Process> wayland_;
    std::unique_ptr<Process> windowManager_;

    // Monitors, panels and work areas.
  public:
    // The current desktop's work area (_NET_WORKAREA), or the whole screen where none is set.
    cv::Rect workArea();
    // The monitors the server reports (RandR), in its order.
    std::vector<cv::Rect> monitors();
    // Makes these the screen's monitors (xrandr --setmonitor), dropping the one that covered the whole screen.
    void setMonitors(const std::vector<cv::Rect>& monitors);
    // Starts a panel of this height along the top of the screen (tint2 under openbox, xfce4-panel under xfwm4) and
    // waits until the window manager's work area leaves room for it. Needs one of those two: without a window
    // manager nothing works out a work area, and i3 sets none.
    void startTopPanel(int height);
    // Sets the root window's _NET_WORKAREA for every desktop, as a desktop environment without a window manager
    // might.
    void setWorkArea(const cv::Rect& area);
    // Captures the whole screen (BGR); an empty image if the capture failed.
    cv::Mat captureScreen();
    // Shoots the Wayland compositor's screen with weston-screenshooter (BGR): what it shows of the Wayland clients
    // too, which no X server has; an empty image if that failed. Needs the Wayland compositor.
    cv::Mat captureWaylandScreen();
    // The Wayland compositor's top-level windows, the top one first, as its scene graph gives them (weston-debug);
    // none where that failed. Needs the Wayland compositor.
    std::vector<WaylandWindow> waylandWindows();
    // Makes the window the active one through the window manager (_NET_ACTIVE_WINDOW), raised and focused, and
    // waits until the window manager says so.
    void activate(const std::string& window);

  private:
    void startTint2(int height);
    void startXfcePanel(int height);
    // Waits until the work area leaves the top strip of this height to the panel just started.
    void waitForTopPanel(int height, const std::string& name);
    // A property of a window as 32-bit values, or nothing where it is not set.
    std::vector<std::uint32_t> property32(std::uint32_t window, const char* name, std::uint32_t type);
    std::uint32_t atom(const char* name);
    // Captures a rectangle of a drawable; an empty image if the capture failed.
    cv::Mat captureArea(std::uint32_t drawable, const cv::Rect& area);

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::unique_ptr<Process> panel_;

    // Window titles.
  public:
    // The window's title as the window manager reads it: _NET_WM_NAME, else WM_NAME; empty when neither is set.
    std::string title(const std::string& window);
    // From now on counts the times the window's owner sets its title (_NET_WM_NAME), from the server's events: each
    // one is seen, however quickly the next follows. One window at a time.
    void watchTitle(const std::string& window);
    // How many times the watched window's title has been set between watchTitle and the server's answer to this call.
    int titleChanges();

  private:
    std::uint32_t watchedTitle_ = 0;
    int titleChanges_ = 0;

    // Sizes and X resources.
  public:
    // How long resizeWithWindowManager waits for the new size unless told: generous for a loaded machine.
    static constexpr std::chrono::milliseconds resizeTimeout{10000};
    // Asks for a new client size of a top-level window as a user's drag of its border would: through the window
    // manager (_NET_MOVERESIZE_WINDOW, from a pager), which may keep to the window's size limits (openbox and xfwm4
    // do; i3 resizes a floating window anyway and a tiled one not at all), or with a ConfigureWindow request without
    // one. Waits until the server reports that size or timeout has passed; the size it then reports.
    cv::Size resizeWithWindowManager(const std::string& window, cv::Size size,
                                     std::chrono::milliseconds timeout = resizeTimeout);
    // The size limits the window sets (WM_NORMAL_HINTS).
    SizeLimits sizeLimits(const std::string& window);
    // Merges resource lines ("Xft.dpi: 192", one a line) into the server's resource database, as xrdb -merge does.
    void mergeResources(const std::string& lines);
    // The server's resource database (RESOURCE_MANAGER on the root window), as xrdb -query prints it.
    std::string resources();
    // The screen's physical resolution in dots per inch, from its height in pixels and in millimetres.
    double physicalDpi();
};

// A display number with neither a socket nor a lock file, at or above first.
int freeDisplayNumber(int first);
