// A private X server (Xvfb) for the window tests: what it has (windows, their places, frames and stacking, the
// monitors and the work area, read with libxcb), and the X tools that click and type into windows.
#pragma once

#include <chrono>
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
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // ":N"
    const std::string& display() const { return display_; }
    cv::Size screen() const { return screen_; }
    bool hasWindowManager() const { return windowManager_ != nullptr; }
    // The environment for a program on this desktop, and nothing from the test's own: PATH, a private HOME and
    // XDG_RUNTIME_DIR, LANG=C.UTF-8 and DISPLAY.
    const Environment& environment() const { return environment_; }

    // The id of the one window whose title is `title`, or starts with it and a space, or an empty string.
    std::string findWindow(const std::string& title);
    WindowGeometry geometry(const std::string& window);
    // The client area in screen coordinates, or an empty rectangle if the window is not viewable.
    cv::Rect clientArea(const std::string& window);
    // The window manager's frame extents of the window (_NET_FRAME_EXTENTS); all 0 when it has none.
    FrameExtents frameExtents(const std::string& window);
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
    // The state of the server and what it printed, for failure messages.
    std::string describe();
    // Types one key (an X key name such as Escape, End or a) into the focused window.
    void key(const std::string& name);
    // Types the same key count times, a few milliseconds apart.
    void keys(const std::string& name, int count);

    // Pointer gestures and window-manager requests for the views.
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
    void startWindowManager();
    CommandResult tool(const std::vector<std::string>& argv);
    [[noreturn]] void fail(const std::string& what, const CommandResult& result);

    std::string runtimeDir_;
    std::string display_;
    Environment environment_;
    cv::Size screen_;
    std::unique_ptr<Process> server_;
    std::unique_ptr<Process> windowManager_;

    // Monitors, panels and work areas.
  public:
    // The current desktop's work area (_NET_WORKAREA), or the whole screen where none is set.
    cv::Rect workArea();
    // The monitors the server reports (RandR), in its order.
    std::vector<cv::Rect> monitors();
    // Makes these the screen's monitors (xrandr --setmonitor), dropping the one that covered the whole screen.
    void setMonitors(const std::vector<cv::Rect>& monitors);
    // Starts a panel (tint2) of this height along the top of the screen and waits until the window manager's work
    // area leaves room for it. Needs the window manager: without one nothing works out a work area.
    void startTopPanel(int height);
    // Sets the root window's _NET_WORKAREA for every desktop, as a desktop environment without a window manager
    // might.
    void setWorkArea(const cv::Rect& area);
    // Captures the whole screen (BGR); an empty image if the capture failed.
    cv::Mat captureScreen();
    // Makes the window the active one through the window manager (_NET_ACTIVE_WINDOW), raised and focused, and
    // waits until the window manager says so.
    void activate(const std::string& window);

  private:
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
};

// A display number with neither a socket nor a lock file, at or above first.
int freeDisplayNumber(int first);
