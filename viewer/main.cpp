// threshold-viewer: shows a photograph, its enlargement at the threshold of slider position 50, and a live
// enlargement at the threshold the slider selects, rebuilt on every pass of a one-second key loop until Escape or
// a window is closed. Both enlargement windows show the same region of their enlargement, moved and magnified
// together with the mouse and the keys; "Compared Threshold" can show the fixed enlargement in place of the live one,
// or their difference, and its title tells how much the two differ.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <future>
#include <iostream>
#include <new>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/highgui.hpp>

#include "compare.hpp"
#include "display.hpp"
#include "enlarge.hpp"
#include "keys.hpp"
#include "layout.hpp"
#include "load.hpp"
#include "memory.hpp"
#include "render.hpp"
#include "view.hpp"
#include "windows.hpp"

namespace {

const char* const noDisplay = "threshold-viewer: no display to open windows on (DISPLAY is not set or not reachable)\n";
// Sized to its image, without the backend's toolbar and status bar; drawn with OpenGL where that can be had,
// since such windows leave the wheel to the program instead of zooming on it themselves.
constexpr int plainWindow = cv::WINDOW_AUTOSIZE | cv::WINDOW_GUI_NORMAL;
constexpr int openGlWindow = plainWindow | cv::WINDOW_OPENGL;
// Mesa's software renderer (llvmpipe: Xvfb, and virtual machines and remote desktops without a GPU) compiles the
// shaders of each OpenGL window's first picture with LLVM, a third of the start-up there. Left unoptimised they
// compile in a fraction of the time, and still draw these textured rectangles as fast. Hardware drivers do not
// read the setting, and one the user has made is kept.
constexpr const char* softwareShaderSetting = "GALLIVM_PERF";
constexpr const char* unoptimisedShaders = "nopt";

// The key codes of the key wait (cv::waitKeyEx on the Qt backend) for the keys that move the slider and the views.
constexpr int leftKey = 0xff51;
constexpr int rightKey = 0xff53;
constexpr int pageUpKey = 0xff55;
constexpr int pageDownKey = 0xff56;
constexpr int zoomInKey = '+';
constexpr int zoomInKeyUnshifted = '=';
constexpr int zoomOutKey = '-';
constexpr int oneToOneKey = '0';

// Everything the windows show and the mouse callbacks change.
struct Session {
    cv::Mat source;
    std::array<cv::Mat, 3> sourcePlanes;
    cv::Size target;
    Layout layout;
    cv::Mat originalImage;  // the photograph as "Original" shows it
    cv::Mat fixed;          // the enlargement at the slider's starting position
    cv::Mat live;           // the enlargement at the slider's position of this pass
    // What "Compared Threshold" shows: the live enlargement, the fixed one or their difference.
    ComparedShows comparedShows = ComparedShows::live;
    View view;
    cv::Rect outlined;      // the region outlined on "Original" now
    bool openGl = true;     // whether the windows are OpenGL ones
    bool dragging = false;  // a left-button drag in an enlargement window is under way
    cv::Point dragAt;       // where its last move ended
};

// Makes a window, with the slider for "Original"; the slider starts at its fixed position.
void makeWindow(int index, bool openGl) {
    cv::namedWindow(windowTitles[index], openGl ? openGlWindow : plainWindow);
    if (index != originalIndex) return;
    cv::createTrackbar(sliderName, originalTitle, nullptr, sliderMaximum);
    cv::setTrackbarPos(sliderName, originalTitle, sliderStart);
}

// Shows a picture in a window. An OpenGL window that cannot get a drawing context fails the first time it shows
// anything; then every window is made again without OpenGL, before any event has been processed.
void show(Session& session, int index, const cv::Mat& picture) {
    if (session.openGl) {
        try {
            cv::imshow(windowTitles[index], picture);
            return;
        } catch (const cv::Exception& e) {
            if (e.code == cv::Error::StsNoMem) throw;
        }
        session.openGl = false;
        for (int w = 0; w < windowCount; ++w) {
            cv::destroyWindow(windowTitles[w]);
            makeWindow(w, false);
        }
        cv::imshow(originalTitle, session.originalImage);
        if (!session.fixed.empty() && index != fixedIndex)
            cv::imshow(fixedTitle, renderView(session.fixed, session.view));
    }
    cv::imshow(windowTitles[index], picture);
}

// The picture of "Compared Threshold": the region of the live enlargement, of the fixed one, or of their difference.
cv::Mat comparedPicture(const Session& session) {
    switch (session.comparedShows) {
        case ComparedShows::fixed: return renderView(session.fixed, session.view);
        case ComparedShows::difference: return renderDifference(session.live, session.fixed, session.view);
        case ComparedShows::live: break;
    }
    return renderView(session.live, session.view);
}

// Draws both views of the region, and the outline on "Original" where the region has moved.
void showViews(Session& session) {
    show(session, fixedIndex, renderView(session.fixed, session.view));
    if (!session.live.empty()) show(session, comparedIndex, comparedPicture(session));
    const cv::Rect region = shownRegion(session.view);
    if (region == session.outlined) return;
    session.outlined = region;
    show(session, originalIndex, outlineRegion(session.originalImage, session.target, region));
}

// A new view of the region: redrawn at once, since mouse events do not end the key wait.
void moveViews(Session& session, const View& view) {
    if (view.zoom == session.view.zoom && view.offset == session.view.offset) return;
    session.view = view;
    showViews(session);
}

// The mouse over either enlargement window: a left drag pans both views, the wheel magnifies both about the spot
// under the pointer (in OpenGL windows only: a plain window zooms on the wheel by itself).
void onEnlargementMouse(int event, int x, int y, int flags, void* data) {
    Session& session = *static_cast<Session*>(data);
    const cv::Point at(x, y);
    if (event == cv::EVENT_LBUTTONDOWN) {
        session.dragging = true;
        session.dragAt = at;
    } else if (event == cv::EVENT_MOUSEMOVE && session.dragging && (flags & cv::EVENT_FLAG_LBUTTON) != 0) {
        const cv::Point moved = at - session.dragAt;
        session.dragAt = at;
        moveViews(session, panBy(session.view, moved));
    } else if (event == cv::EVENT_LBUTTONUP) {
        session.dragging = false;
    } else if (event == cv::EVENT_MOUSEWHEEL && session.openGl) {
        const int delta = cv::getMouseWheelDelta(flags);
        if (delta != 0) moveViews(session, zoomAbout(session.view, delta > 0 ? +1 : -1, at));
    }
}

// The mouse over "Original": a left click or drag centres the region on the spot under the pointer.
void onOriginalMouse(int event, int x, int y, int flags, void* data) {
    Session& session = *static_cast<Session*>(data);
    const bool pressed =
        event == cv::EVENT_LBUTTONDOWN || (event == cv::EVENT_MOUSEMOVE && (flags & cv::EVENT_FLAG_LBUTTON) != 0);
    if (!pressed || x < 0 || y < 0 || x >= session.originalImage.cols || y >= session.originalImage.rows) return;
    moveViews(session, centreOn(session.view, targetSpot({x, y}, session.originalImage.size(), session.target)));
}

// What a key does besides starting the next pass: moves the slider or the views, or switches what "Compared
// Threshold" shows (drawn by that pass).
void onKey(Session& session, int key) {
    session.comparedShows = comparedAfterKey(session.comparedShows, key);
    const auto moveSlider = [](int by) {
        const int position = cv::getTrackbarPos(sliderName, originalTitle);
        cv::setTrackbarPos(sliderName, originalTitle, std::clamp(position + by, 0, sliderMaximum));
    };
    switch (key) {
        case leftKey: moveSlider(-sliderStep); break;
        case rightKey: moveSlider(+sliderStep); break;
        case pageDownKey: moveSlider(-sliderPage); break;
        case pageUpKey: moveSlider(+sliderPage); break;
        case zoomInKey:
        case zoomInKeyUnshifted: moveViews(session, zoomAboutCentre(session.view, +1)); break;
        case zoomOutKey: moveViews(session, zoomAboutCentre(session.view, -1)); break;
        case oneToOneKey: moveViews(session, resetZoom(session.view)); break;
        default: break;
    }
}

// Whether the window manager has closed one of the windows (its close button).
bool anyWindowClosed() {
    for (const char* title : windowTitles) {
        if (cv::getWindowProperty(title, cv::WND_PROP_VISIBLE) < 1) return true;
    }
    return false;
}

// Puts each window's frame at its place.
void placeWindows(const Layout& layout) {
    for (int w = 0; w < windowCount; ++w) cv::moveWindow(windowTitles[w], layout.places[w].x, layout.places[w].y);
}

// Whether a run with this photograph fits in what the machine can give; says so when not.
bool runFits(cv::Size source, const ScreenArea& screen, bool sourceLoaded) {
    const cv::Size target = targetSize(source);
    const Layout layout = layOutWindows(screen.workArea, source, target);
    const std::string shortage = runShortage(source, target, layout.originalImage, layout.view, sourceLoaded);
    if (shortage.empty()) return true;
    std::cerr << shortage << "\n";
    return false;
}

// Reads the photograph, refusing one that claims more than the machine has before decoding it; empty after a
// report. It runs while the window system starts, so what the window system takes is not yet counted.
cv::Mat loadWithinBudget(const ScreenArea& screen) {
    // A picture too large for the machine is refused before the decoder spends time on it.
    const cv::Size claimed = claimedSize(imagePath);
    if (!claimed.empty() && !runFits(claimed, screen, false)) return {};
    const Loaded loaded = loadImage(imagePath);
    if (loaded.outOfMemory) {
        std::cerr << memoryShortage("no room to decode " + std::string(imagePath)) << "\n";
        return {};
    }
    if (loaded.image.empty()) {
        std::cout << loadFailure << std::flush;
        return {};
    }
    return loaded.image;
}

// The fixed view: the enlargement at the slider's starting position, the photograph and the windows' places.
bool showFixedView(Session& session, const ScreenArea& screen) {
    session.target = targetSize(session.source.size());
    // The planes and both enlargements.
    preferHugePages(3 * session.source.total() + 2 * 3 * std::int64_t{session.target.area()});
    session.sourcePlanes = splitPlanes(session.source);
    // No window event has been processed yet, so this is the threshold of the starting position.
    session.fixed =
        enlargeColour(session.sourcePlanes, session.source.size(), session.target, thresholdFromPosition(sliderStart))
            .colour;
    if (session.fixed.empty()) return false;
    // Worked out from the image sizes: no window event may be processed before the first live pass.
    session.layout = layOutWindows(screen.workArea, session.source.size(), session.target);
    session.originalImage = scaledPhoto(session.source, session.layout.originalImage);
    session.view = startView(session.target, session.layout.view);
    showViews(session);
    placeWindows(session.layout);
    for (int w = 0; w < windowCount; ++w)
        cv::setMouseCallback(windowTitles[w], w == originalIndex ? onOriginalMouse : onEnlargementMouse, &session);
    return true;
}

// The live loop: each pass enlarges the whole photograph at the slider's threshold and counts, from the
// photograph's planes, how that differs from the fixed enlargement; it shows the region and the numbers, and waits
// for a key; Escape or a closed window ends it. Returns the exit status.
int liveLoop(Session& session) {
    const float fixedThreshold = thresholdFromPosition(sliderStart);
    for (bool firstPass = true;; firstPass = false) {
        // The slider moves only inside the key wait; each pass reads it once.
        const int position = cv::getTrackbarPos(sliderName, originalTitle);
        const float threshold = thresholdFromPosition(position);
        Difference difference;
        if (firstPass && position == sliderStart) {
            // The first pass shows the fixed view's picture: the same threshold, no difference.
            session.live = session.fixed;
        } else {
            // The window keeps its own copy of what it shows, so the last pass's enlargement can go first.
            session.live.release();
            session.live = enlargeColour(session.sourcePlanes, session.source.size(), session.target, threshold).colour;
            if (session.live.empty() || !countDifference(difference, session.sourcePlanes, session.source.size(),
                                                         session.target, threshold, fixedThreshold)) {
                std::cerr << memoryShortage("") << "\n";
                return failureStatus;
            }
        }
        show(session, comparedIndex, comparedPicture(session));
        cv::setWindowTitle(comparedTitle, comparedWindowTitle(threshold, fixedThreshold, difference,
                                                              session.target.area(), session.comparedShows));
        const int key = cv::waitKeyEx(refreshMilliseconds);
        if (isEscape(key) || anyWindowClosed()) break;
        onKey(session, key);
        // A window manager may have placed a window before the backend knew its frame; once the windows are
        // managed, the places are given again.
        if (firstPass) placeWindows(session.layout);
    }
    cv::destroyAllWindows();
    return 0;
}

// The program's story; returns the exit status.
int run(const ScreenArea& screen) {
    // Under a tight address-space limit the backend itself would fail while it starts, past any report.
    const std::string backendShortage = backendStartShortage();
    if (!backendShortage.empty()) {
        std::cerr << backendShortage << "\n";
        return failureStatus;
    }
    // The photograph is read while the window system starts: each takes a few tenths of a second for a large one.
    std::future<cv::Mat> loading = std::async(std::launch::async, loadWithinBudget, screen);
    for (int w = 0; w < windowCount; ++w) makeWindow(w, true);

    Session session;
    session.source = loading.get();
    if (session.source.empty()) return failureStatus;
    // Checked again now that the windows are made, with what the window system took counted as taken.
    if (!runFits(session.source.size(), screen, true)) return failureStatus;
    if (!showFixedView(session, screen)) {
        std::cerr << memoryShortage("") << "\n";
        return failureStatus;
    }
    return liveLoop(session);
}

}  // namespace

int main() {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    reuseImageMemory();
    shareOneHeap();
    // Before any other thread runs, and before the window system loads its OpenGL driver.
    setenv(softwareShaderSetting, unoptimisedShaders, 0);
    ScreenArea screen;
    if (!displayAvailable(screen)) {
        std::cerr << noDisplay;
        return failureStatus;
    }
    // Any allocation that fails, at start-up or in a live pass, ends the run with one line.
    try {
        return run(screen);
    } catch (const std::bad_alloc&) {
        std::cerr << memoryShortage("") << "\n";
        return failureStatus;
    } catch (const cv::Exception& e) {
        if (e.code == cv::Error::StsNoMem) {
            std::cerr << memoryShortage("") << "\n";
            return failureStatus;
        }
        std::cerr << "threshold-viewer: " << e.err << "\n";
        return failureStatus;
    }
}
