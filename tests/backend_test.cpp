// What the backend is told before it starts, on each kind of window system.
#include "backend.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// The value a setting gets, "(removed)" where it is removed, "(kept)" where it is not named.
std::string valueOf(const std::vector<Setting>& settings, const std::string& name) {
    // The search stops at the first entry of that name, so a second entry for the same name would
    // go unseen here.
    const auto found = std::find_if(settings.begin(), settings.end(), [&](const Setting& s) { return s.name == name; });
    if (found == settings.end()) return "(kept)";
    // An entry without a value asks for the variable to be removed, which differs from having no
    // entry at all; a setting given the value "0" comes back as "0".
    return found->value.value_or("(removed)");
}

TEST(BackendSettings, ThePlatformNoScalingOfItsOwnAndTheTextsResolution) {
    struct Case {
        WindowSystem system;
        std::string platform;
    };
    // For a platform that is already chosen, the list must not name QT_QPA_PLATFORM at all: an
    // entry without a value would read "(removed)" and fail, just as a wrong name would.
    const Case cases[] = {
        {WindowSystem::x11, "xcb"}, {WindowSystem::wayland, "wayland"}, {WindowSystem::chosen, "(kept)"}};
    for (const Case& c : cases) {
        ScreenArea screen;
        screen.system = c.system;
        screen.fontDpi = 192;
        const std::vector<Setting> settings = backendSettings(screen);
        SCOPED_TRACE(c.platform);
        EXPECT_EQ(valueOf(settings, "QT_QPA_PLATFORM"), c.platform);
        // These must be named in the list without a value. Leaving them out would give "(kept)",
        // and whatever the user's environment holds would stay in force.
        for (const char* removed : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_DEVICE_PIXEL_RATIO"})
            EXPECT_EQ(valueOf(settings, removed), "(removed)") << removed;
        EXPECT_EQ(valueOf(settings, "QT_ENABLE_HIGHDPI_SCALING"), "0");
        EXPECT_EQ(valueOf(settings, "QT_AUTO_SCREEN_SCALE_FACTOR"), "0");
        EXPECT_EQ(valueOf(settings, "QT_FONT_DPI"), "192");
    }
}

TEST(ApplySettings, SetsAndRemovesVariables) {
    // The variable is set first, overwriting any earlier value, so that finding it gone afterwards
    // shows that an entry without a value removes it.
    setenv("THRESHOLD_VIEWER_TEST_GONE", "1", 1);
    applySettings({{"THRESHOLD_VIEWER_TEST_SET", "two"}, {"THRESHOLD_VIEWER_TEST_GONE", std::nullopt}});
    ASSERT_NE(std::getenv("THRESHOLD_VIEWER_TEST_SET"), nullptr);
    EXPECT_STREQ(std::getenv("THRESHOLD_VIEWER_TEST_SET"), "two");
    EXPECT_EQ(std::getenv("THRESHOLD_VIEWER_TEST_GONE"), nullptr);
}

}  // namespace
