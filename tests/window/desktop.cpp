#include "desktop.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <opencv2/imgcodecs.hpp>

namespace {

using namespace std::chrono_literals;

std::unique_ptr<Desktop>& sharedDesktop() {
    static std::unique_ptr<Desktop> desktop;
    return desktop;
}

bool exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// The process id written in an X server's lock file, or -1.
long lockOwner(int number) {
    std::istringstream in(readFile("/tmp/.X" + std::to_string(number) + "-lock"));
    long pid = -1;
    in >> pid;
    return in ? pid : -1;
}

// The program search path of this process, or a usual one.
std::string searchPath() {
    const char* path = std::getenv("PATH");
    return path != nullptr && path[0] != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
}

// The value of an "Name: value" line of xwininfo's report, or -1.
int reportedValue(const std::string& report, const std::string& name) {
    const std::size_t at = report.find(name + ":");
    if (at == std::string::npos) return -1;
    return std::atoi(report.c_str() + at + name.size() + 1);
}

// Every hexadecimal window id (0x...) in the text, in order, as decimal strings.
std::vector<std::string> hexIds(const std::string& text) {
    std::vector<std::string> ids;
    for (std::size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2))
        ids.push_back(std::to_string(std::strtoul(text.c_str() + at, nullptr, 16)));
    return ids;
}

}  // namespace

int freeDisplayNumber(int first) {
    for (int n = first;; ++n) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (!exists(socket) && !exists(lock)) return n;
    }
}

Desktop& Desktop::shared() {
    std::unique_ptr<Desktop>& desktop = sharedDesktop();
    if (!desktop) desktop.reset(new Desktop());
    return *desktop;
}

void Desktop::stopShared() { sharedDesktop().reset(); }

Desktop::Desktop() : Desktop(cv::Size(screenWidth, screenHeight), false) {}

Desktop::Desktop(cv::Size screen, bool windowManager)
    : runtimeDir_(makeTemporaryFolder("window-test-runtime")), screen_(screen) {
    const std::string screenSpec = std::to_string(screen.width) + "x" + std::to_string(screen.height) + "x24";
    const std::string home = runtimeDir_ + "/home";
    std::filesystem::create_directory(home);
    // Spread parallel test processes over different numbers; a race for one number is retried with the next.
    int number = 100 + static_cast<int>(getpid() % 400);
    for (int attempt = 0; attempt < 10; ++attempt, ++number) {
        number = freeDisplayNumber(number);
        display_ = ":" + std::to_string(number);
        environment_ = {"PATH=" + searchPath(), "HOME=" + home, "LANG=C.UTF-8", "DISPLAY=" + display_,
                        "XDG_RUNTIME_DIR=" + runtimeDir_};
        // -noreset: a server that resets when its last client leaves drops a client that connects meanwhile, and
        // the program probes the display and disconnects just before its windows connect.
        server_ = std::make_unique<Process>(
            std::vector<std::string>{"Xvfb", display_, "-screen", "0", screenSpec, "-nolisten", "tcp", "-noreset"},
            runtimeDir_, environment_, runtimeDir_ + "/xvfb.out", runtimeDir_ + "/xvfb.err");
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (server_->running() && std::chrono::steady_clock::now() < deadline) {
            // The server is ours only if its lock file names it: another test may have taken the number first.
            if (lockOwner(number) == server_->id() && tool({"xdpyinfo"}).status == 0) {
                if (windowManager) startWindowManager();
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
        server_.reset();
    }
    throw std::runtime_error("Xvfb did not start: " + readFile(runtimeDir_ + "/xvfb.err"));
}

Desktop::~Desktop() {
    if (windowManager_) {
        kill(windowManager_->id(), SIGTERM);
        if (!windowManager_->waitForExit(5s)) kill(windowManager_->id(), SIGKILL);
        windowManager_.reset();
    }
    if (server_) {
        kill(server_->id(), SIGTERM);
        if (!server_->waitForExit(5s)) kill(server_->id(), SIGKILL);
        server_.reset();
    }
    std::error_code ignored;
    std::filesystem::remove_all(runtimeDir_, ignored);
}

CommandResult Desktop::tool(const std::vector<std::string>& argv) {
    return runCommand(argv, environment_, runtimeDir_);
}

std::string Desktop::describe() {
    return "Xvfb " + display_ + (server_ && server_->running() ? " running" : " not running") +
           "; its stderr: " + readFile(runtimeDir_ + "/xvfb.err");
}

void Desktop::fail(const std::string& what, const CommandResult& result) {
    throw std::runtime_error(what + " failed (status " + std::to_string(result.status) + "): " + result.err);
}

std::string Desktop::findWindow(const std::string& title) {
    const CommandResult found = tool({"xdotool", "search", "--name", "^" + title + "$"});
    std::istringstream ids(found.out);
    std::string id, extra;
    ids >> id >> extra;
    // Two windows of one title would make every later check ambiguous.
    if (!extra.empty()) throw std::runtime_error("more than one window titled " + title);
    return id;
}

WindowGeometry Desktop::geometry(const std::string& window) {
    const CommandResult result = tool({"xdotool", "getwindowgeometry", "--shell", window});
    if (result.status != 0) fail("xdotool getwindowgeometry", result);
    WindowGeometry g;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = line.substr(0, equals);
        const int value = std::stoi(line.substr(equals + 1));
        if (name == "X")
            g.x = value;
        else if (name == "Y")
            g.y = value;
        else if (name == "WIDTH")
            g.width = value;
        else if (name == "HEIGHT")
            g.height = value;
    }
    return g;
}

cv::Mat Desktop::capture(const std::string& window) {
    const CommandResult raised = tool({"xdotool", "windowraise", window});
    if (raised.status != 0) fail("xdotool windowraise", raised);
    const std::string path = runtimeDir_ + "/capture.png";
    std::filesystem::remove(path);
    if (tool({"import", "-window", window, "png:" + path}).status != 0) return {};
    return cv::imread(path, cv::IMREAD_COLOR);
}

void Desktop::click(const std::string& window, int x, int y) {
    const CommandResult result =
        tool({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
    if (result.status != 0) fail("xdotool click", result);
}

void Desktop::key(const std::string& name) { keys(name, 1); }

void Desktop::keys(const std::string& name, int count) {
    const std::string times = std::to_string(count);
    const CommandResult result =
        runCommand({"xdotool", "key", "--repeat", times, "--repeat-delay", std::to_string(keyRepeatMilliseconds), name},
                   environment_, runtimeDir_, std::chrono::milliseconds(5000 + 100 * count));
    if (result.status != 0) fail("xdotool key --repeat " + times + " " + name, result);
}

void Desktop::startWindowManager() {
    windowManager_ = std::make_unique<Process>(std::vector<std::string>{"openbox"}, runtimeDir_, environment_,
                                               runtimeDir_ + "/openbox.out", runtimeDir_ + "/openbox.err");
    // The window manager announces itself on the root window once it manages the screen.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (windowManager_->running() && std::chrono::steady_clock::now() < deadline) {
        if (!hexIds(tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out).empty()) return;
        std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("openbox did not start: " + readFile(runtimeDir_ + "/openbox.err"));
}

cv::Rect Desktop::clientArea(const std::string& window) {
    const CommandResult result = tool({"xwininfo", "-id", window});
    if (result.status != 0 || result.out.find("IsViewable") == std::string::npos) return {};
    return {reportedValue(result.out, "Absolute upper-left X"), reportedValue(result.out, "Absolute upper-left Y"),
            reportedValue(result.out, "Width"), reportedValue(result.out, "Height")};
}

FrameExtents Desktop::frameExtents(const std::string& window) {
    FrameExtents extents;
    const CommandResult result = tool({"xprop", "-id", window, "_NET_FRAME_EXTENTS"});
    const std::size_t equals = result.out.find('=');
    if (result.status != 0 || equals == std::string::npos) return extents;
    std::istringstream values(result.out.substr(equals + 1));
    char comma = 0;
    values >> extents.left >> comma >> extents.right >> comma >> extents.top >> comma >> extents.bottom;
    return values ? extents : FrameExtents{};
}

std::vector<std::string> Desktop::stackingBottomFirst() {
    if (hasWindowManager()) {
        const CommandResult result = tool({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
        if (result.status != 0) fail("xprop -root _NET_CLIENT_LIST_STACKING", result);
        return hexIds(result.out.substr(std::min(result.out.find('#'), result.out.size())));
    }
    const CommandResult result = tool({"xwininfo", "-root", "-children"});
    if (result.status != 0) fail("xwininfo -root -children", result);
    // The children are listed top first, one a line after the line that counts them.
    std::vector<std::string> ids;
    std::istringstream lines(result.out.substr(std::min(result.out.find("children:"), result.out.size())));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        const std::vector<std::string> id = hexIds(line.substr(0, line.find('"')));
        if (!id.empty()) ids.push_back(id.front());
    }
    std::reverse(ids.begin(), ids.end());
    return ids;
}

void Desktop::wheelUp(const std::string& window, int x, int y, int count) {
    const CommandResult result = tool({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y),
                                       "click", "--repeat", std::to_string(count), "4"});
    if (result.status != 0) fail("xdotool click 4", result);
}

void Desktop::focus(const std::string& window) {
    const CommandResult result = tool({"xdotool", "windowfocus", window});
    if (result.status != 0) fail("xdotool windowfocus", result);
}

// Pointer gestures and window-manager requests for the views.

void Desktop::drag(const std::string& window, cv::Point from, cv::Point to, int steps) {
    std::vector<std::string> argv = {
        "xdotool", "mousemove", "--window", window, std::to_string(from.x), std::to_string(from.y), "mousedown", "1"};
    for (int k = 1; k <= steps; ++k) {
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
