// The backend's environment worked out from the desktop's settings, and set before the backend starts.
#include "backend.hpp"

#include <cstdlib>

namespace {

constexpr const char* platformSetting = "QT_QPA_PLATFORM";
constexpr const char* x11Platform = "xcb";
constexpr const char* waylandPlatform = "wayland";
// The backend's own scaling: every screen by a factor, each screen by its own, the legacy ratio, and by the
// screen's resolution (the last two turned off rather than removed).
constexpr const char* removedScaleSettings[] = {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_DEVICE_PIXEL_RATIO"};
constexpr const char* scalingSwitches[] = {"QT_ENABLE_HIGHDPI_SCALING", "QT_AUTO_SCREEN_SCALE_FACTOR"};
constexpr const char* off = "0";
constexpr const char* fontDpiSetting = "QT_FONT_DPI";
constexpr const char* softwareShaderSetting = "GALLIVM_PERF";
constexpr const char* unoptimisedShaders = "nopt";

}  // namespace

std::vector<Setting> backendSettings(const ScreenArea& screen) {
    std::vector<Setting> settings;
    if (screen.system == WindowSystem::x11) settings.push_back({platformSetting, x11Platform});
    if (screen.system == WindowSystem::wayland) settings.push_back({platformSetting, waylandPlatform});
    for (const char* name : removedScaleSettings) settings.push_back({name, std::nullopt});
    for (const char* name : scalingSwitches) settings.push_back({name, off});
    settings.push_back({fontDpiSetting, std::to_string(screen.fontDpi)});
    return settings;
}

void applySettings(const std::vector<Setting>& settings) {
    for (const Setting& s : settings) {
        if (s.value) {
            setenv(s.name.c_str(), s.value->c_str(), 1);
        } else {
            unsetenv(s.name.c_str());
        }
    }
}

void quickSoftwareShaders() { setenv(softwareShaderSetting, unoptimisedShaders, 0); }
