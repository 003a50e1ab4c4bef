// The live passes of the program as a window test tells them apart, by the live window's title: the threshold of a
// slider moved with its own key, which leaves the key wait running, from the pass that follows that wait (where the
// X server gives the program the keys: not weston's XWayland); the round trip's score, from a pass after the first.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "desktop.hpp"
#include "windows.hpp"

// The start of the live window's title while it shows the threshold of this slider position: its name, a space and
// the threshold.
inline std::string titleStartAt(int position) {
    char threshold[16];
    std::snprintf(threshold, sizeof threshold, "%.2f", double(thresholdFromPosition(position)));
    return std::string(comparedTitle) + " \u2014 " + threshold + ":";
}

// Whether the live window's title gives the threshold of this slider position now.
inline bool titleGives(Desktop& desktop, const std::string& compared, int position) {
    const std::string start = titleStartAt(position);
    return desktop.title(compared).compare(0, start.size(), start) == 0;
}

// Whether the live window's title comes to give the threshold of this slider position within the timeout.
inline testing::AssertionResult titleComesToGive(Desktop& desktop, const std::string& compared, int position,
                                                 std::chrono::milliseconds timeout) {
    constexpr auto pollInterval = std::chrono::milliseconds(50);
    for (const auto deadline = std::chrono::steady_clock::now() + timeout;;) {
        if (titleGives(desktop, compared, position)) return testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(pollInterval);
    }
    return testing::AssertionFailure() << "the title is \"" << desktop.title(compared) << "\", not one starting \""
                                       << titleStartAt(position) << "\"";
}

// Whether the live window's title comes to give the live threshold's round-trip score within the timeout.
inline testing::AssertionResult titleComesToGiveTheScore(Desktop& desktop, const std::string& compared,
                                                         std::chrono::milliseconds timeout) {
    constexpr auto pollInterval = std::chrono::milliseconds(200);
    constexpr const char* score = ", round trip ";
    for (const auto deadline = std::chrono::steady_clock::now() + timeout;;) {
        if (desktop.title(compared).find(score) != std::string::npos) return testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(pollInterval);
    }
    return testing::AssertionFailure() << "the title is \"" << desktop.title(compared) << "\", with no round trip";
}

// Gives the keyboard focus to the slider of "Original": two Tabs from the window itself, past the slider's label.
// Tab only moves the focus, and leaves the key wait running.
inline void focusTheSlider(Desktop& desktop, const std::string& original) {
    desktop.keyInto(original, "Tab");
    desktop.key("Tab");
}

// Moves the slider of "Original", once focused, one step right with its own key: the live window shows the new
// position from the end of the key wait under way, or of the next one where the program is not waiting. Control is
// held, with which no key ends the wait wherever the focus is.
inline void stepTheSlider(Desktop& desktop, const std::string& original) { desktop.keyInto(original, "ctrl+Right"); }
