#include "desktop.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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

Desktop::Desktop() : runtimeDir_(makeTemporaryFolder("window-test-runtime")) {
    const std::string screen = std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + "x24";
    // Spread parallel test processes over different numbers; a race for one number is retried with the next.
    int number = 100 + static_cast<int>(getpid() % 400);
    for (int attempt = 0; attempt < 10; ++attempt, ++number) {
        number = freeDisplayNumber(number);
        display_ = ":" + std::to_string(number);
        environment_ = environmentWithoutDisplay();
        environment_.push_back("DISPLAY=" + display_);
        environment_.push_back("XDG_RUNTIME_DIR=" + runtimeDir_);
        // -noreset: a server that resets when its last client leaves drops a client that connects meanwhile, and
        // the program probes the display and disconnects just before its windows connect.
        server_ = std::make_unique<Process>(
            std::vector<std::string>{"Xvfb", display_, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
            runtimeDir_, environment_, runtimeDir_ + "/xvfb.out", runtimeDir_ + "/xvfb.err");
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (server_->running() && std::chrono::steady_clock::now() < deadline) {
            // The server is ours only if its lock file names it: another test may have taken the number first.
            if (lockOwner(number) == server_->id() && tool({"xdpyinfo"}).status == 0) return;
            std::this_thread::sleep_for(50ms);
        }
        server_.reset();
    }
    throw std::runtime_error("Xvfb did not start: " + readFile(runtimeDir_ + "/xvfb.err"));
}

Desktop::~Desktop() {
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
