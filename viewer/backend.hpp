// What the image library's Qt backend is told through its environment before it starts: the platform to take,
// that it scales nothing itself (the program magnifies by whole factors, exactly), and the text's resolution.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "screen.hpp"

// One environment variable to set, or to remove where it has no value.
struct Setting {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const Setting& other) const { return name == other.name && value == other.value; }
};

// The settings for the backend on this screen:
// - on X, the X platform, whatever a Wayland session says, so that the windows can be placed; on a Wayland
//   compositor alone, the Wayland one; a platform the user chose otherwise is kept;
// - no scaling of its own: its scale settings removed, its scaling from the screen's resolution turned off;
// - text at the screen's font resolution, so that the slider's label stays legible at the desktop's scale.
std::vector<Setting> backendSettings(const ScreenArea& screen);

// Sets them in this process's environment; before the backend starts, and before any other thread runs.
void applySettings(const std::vector<Setting>& settings);

// Has Mesa's software renderer (llvmpipe: Xvfb, and virtual machines and remote desktops without a GPU) compile
// its shaders unoptimised. It compiles those of each OpenGL window's first picture with LLVM, a third of the
// start-up there; left unoptimised they compile in a fraction of the time, and still draw these textured
// rectangles as fast. Hardware drivers do not read the setting, and one the user has made is kept. Before any other
// thread runs, and before the window system loads its OpenGL driver.
void quickSoftwareShaders();
