// threshold-viewer: shows a photograph, its enlargement at the threshold of slider position 50, and a live
// enlargement at the threshold the slider selects, rebuilt on every pass of a one-second key loop until Escape or
// a window is closed. Both enlargement windows show the same region of their enlargement, moved and magnified
// together with the mouse and the keys; "Compared Threshold" can show the fixed enlargement, or a reference scaler's,
// in place of the live one, or their difference, and its title tells how much the two differ and how both score.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>

#include "backend.hpp"
#include "compare.hpp"
#include "display.hpp"
#include "enlarge.hpp"
#include "keys.hpp"
#include "layout.hpp"
#include "load.hpp"
#include "memory.hpp"
#include "render.hpp"
#include "score.hpp"
#include "session.hpp"
#include "startup.hpp"
#include "view.hpp"
#include "windows.hpp"
#include "workers.hpp"

namespace {

const char* const noDisplay = "threshold-viewer: no display to open windows on (DISPLAY is not set or not reachable)\n";

// Makes a window, with the slider for "Original"; the slider starts at its fixed position.
void makeWindow(int index, bool openGl) {
    cv::namedWindow(windowTitles[index], openGl ? openGlWindow : plainWindow);
    if (index != originalIndex) return;
    cv::createTrackbar(sliderName, originalTitle, nullptr, sliderMaximum);
    cv::setTrackbarPos(sliderName, originalTitle, sliderStart);
}

// Gives each window the size of the layout: its client area, the slider row included; none where the window
// manager gives sizes of its own, to which the backend would otherwise take the size asked for.
void sizeWindows(Session& session) {
    if (session.windowManagerSizes) return;
    const std::array<cv::Size, windowCount> clients =
        windowSizes(session.layout.originalImage, session.layout.view, session.metrics);
    for (int w = 0; w < windowCount; ++w) cv::resizeWindow(windowTitles[w], clients[w].width, clients[w].height);
    session.sizedAt = std::chrono::steady_clock::now();
    session.toldServerSize.fill(cv::Size());
}

// The windows made again as plain ones, sized and drawn but `index`; before any callback is set (new ones have none).
void fallBackToPlainWindows(Session& session, int index) {
    session.openGl = false;
    session.serverIds.fill(0);
    session.comparedWindow = 0;
    for (int w = 0; w < windowCount; ++w) {
        cv::destroyWindow(windowTitles[w]);
        makeWindow(w, false);
    }
    sizeWindows(session);
    if (index != originalIndex) cv::imshow(originalTitle, originalPicture(session));
    if (!session.fixed.empty() && index != fixedIndex)
        cv::imshow(fixedTitle, viewPicture(session, fixedIndex, session.fixed));
}

// Shows a picture in a window. An OpenGL window that cannot get a drawing context fails the first picture it is
// given, which comes before any callback is set; then the windows fall back to plain ones. Any other failure to
// show ends the run.
void show(Session& session, int index, const cv::Mat& picture) {
    // Drawn by the window system after this returns: the background gives way meanwhile.
    const ForegroundWork working;
    try {
        cv::imshow(windowTitles[index], picture);
    } catch (const cv::Exception& e) {
        if (!fallsBackToPlainWindows(session, e)) throw;
        fallBackToPlainWindows(session, index);
        cv::imshow(windowTitles[index], picture);
    }
    session.pictureShown = true;
}

// Draws both views of the region, and "Original" where the region has moved or it is to be drawn anew.
void showViews(Session& session) {
    show(session, fixedIndex, viewPicture(session, fixedIndex, session.fixed));
    if (!session.live.empty()) show(session, comparedIndex, comparedPicture(session));
    const cv::Rect region = shownRegion(session.view);
    if (region == session.outlined) return;
    session.outlined = region;
    show(session, originalIndex, originalPicture(session));
}

// A new view of the region: redrawn at once, since mouse events do not end the key wait.
void moveViews(Session& session, const View& view) {
    if (view == session.view) return;
    session.view = view;
    showViews(session);
}

// The split view's divider to a column of "Compared Threshold", drawn at once.
void moveDivider(Session& session, int column) {
    if (column == session.splitAt) return;
    session.splitAt = column;
    show(session, comparedIndex, comparedPicture(session));
}

// Where the pointer is over "Compared Threshold" while the split view shows: the divider follows it there, and
// stays where it was while the pointer is elsewhere.
void followPointer(Session& session) {
    if (session.comparedWindow == 0) {
        const std::vector<ServerWindow> found = ownWindows({comparedTitle});
        if (found.empty() || !found.front().found) return;
        session.comparedWindow = found.front().id;
    }
    cv::Point at;
    if (pointerOver(session.comparedWindow, session.areas[comparedIndex], at)) moveDivider(session, at.x);
}

void followWindowSizes(Session& session);
bool anyWindowClosed();

// The key wait of a pass: up to refreshMilliseconds, ended by a key or a closed window; in slices between which the
// pictures follow the windows' sizes and, while the split view shows, the divider follows the pointer. The key's
// code, or -1.
int waitForKey(Session& session) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(refreshMilliseconds);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return -1;
        const bool split = session.comparedShows == ComparedShows::split;
        const int slice = split ? pointerMilliseconds : sizeMilliseconds;
        const int key = cv::waitKeyEx(static_cast<int>(std::min<long long>(left, slice)));
        if (key != -1 || anyWindowClosed()) return key;
        if (split) followPointer(session);
        followWindowSizes(session);
    }
}

// The mouse over either enlargement window: a left drag pans both views, the wheel magnifies both about the spot
// under the pointer (in OpenGL windows only: a plain window zooms on the wheel by itself).
void onEnlargementMouse(int event, int x, int y, int flags, void* data) {
    const ForegroundWork working;
    const WindowEvents& from = *static_cast<const WindowEvents*>(data);
    Session& session = *from.session;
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
    } else if (event == cv::EVENT_MOUSEMOVE && from.index == comparedIndex &&
               session.comparedShows == ComparedShows::split) {
        // Plain windows report moves without a button; OpenGL ones do not, and the key wait looks for the pointer.
        moveDivider(session, x);
    } else if (event == cv::EVENT_MOUSEWHEEL && session.openGl) {
        const int steps = wheelSteps(cv::getMouseWheelDelta(flags));
        if (steps == 0) return;
        // About the spot under the pointer in this window's own view, then back to the common one.
        const View zoomed = zoomedBySteps(viewOf(session, from.index), steps, at);
        moveViews(session, resized(zoomed, viewsWindow(session)));
    }
}

// The mouse over "Original": a left click or drag on the photo centres the region on the spot under the pointer;
// on the strip of scores it moves the slider to the position under the pointer.
void onOriginalMouse(int event, int x, int y, int flags, void* data) {
    const ForegroundWork working;
    Session& session = *static_cast<const WindowEvents*>(data)->session;
    const bool pressed =
        event == cv::EVENT_LBUTTONDOWN || (event == cv::EVENT_MOUSEMOVE && (flags & cv::EVENT_FLAG_LBUTTON) != 0);
    if (!pressed) return;
    const cv::Size area = photoArea(session);
    if (y >= area.height && y < session.areas[originalIndex].height && x >= 0 && x < area.width) {
        cv::setTrackbarPos(sliderName, originalTitle, stripPositionAt(area.width, x, session.metrics.zoom));
        return;
    }
    const cv::Size shown = session.photo.size();
    const cv::Point at = cv::Point(x, y) - pictureOrigin(area, shown);
    if (at.x < 0 || at.y < 0 || at.x >= shown.width || at.y >= shown.height) return;
    moveViews(session, centreOn(session.view, targetSpot(at, shown, session.target)));
}

// What a key does besides starting the next pass: moves the slider or the views, switches what "Compared Threshold"
// shows (drawn by that pass), or switches the measure of the strip (drawn at once).
void onKey(Session& session, int key) {
    const int position = cv::getTrackbarPos(sliderName, originalTitle);
    const KeyEffect effect = keyEffect(session, key, position);
    session.comparedShows = effect.comparedShows;
    session.splitAt = effect.splitAt;
    if (effect.against != session.against) {
        // Until the pass takes the new one's image, nothing to compare with.
        session.against = effect.against;
        session.referenceImage.release();
    }
    if (effect.slider != position) cv::setTrackbarPos(sliderName, originalTitle, effect.slider);
    moveViews(session, effect.view);
    const StripMeasure measure = measureAfterKey(session.stripMeasure, key);
    if (measure == session.stripMeasure) return;
    session.stripMeasure = measure;
    show(session, originalIndex, originalPicture(session));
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

// What the layout starts from: the frame the window manager said it would draw (or the guess), the slider row at
// the backend's text resolution, and the desktop's whole scale.
WindowMetrics startingMetrics(const ScreenArea& screen) {
    return metricsFor(screen.frame, screen.fontDpi, wholeScale(screen.scale));
}

// The one way a run ends for want of memory: the out-of-memory line with the detail on standard error, and the
// failure status.
int outOfMemory(const std::string& detail) {
    std::cerr << memoryShortage(detail) << "\n";
    return failureStatus;
}

// The layout the windows start with for a photograph of this size on the screen.
Layout startingLayout(const ScreenArea& screen, cv::Size source) {
    return layOutWindows(screen.workArea, source, targetSize(source), startingMetrics(screen));
}

// Why a run with this photograph and this layout does not fit in what the machine can give; empty when it fits.
std::string shortageOf(cv::Size source, const Layout& layout, bool sourceLoaded, std::int64_t fileBytes) {
    return runShortage(source, targetSize(source), layout.originalImage, layout.view, sourceLoaded, fileBytes);
}

// Reads the photograph, refusing one that claims more than the machine has before decoding it; empty after a
// report. It runs while the window system starts, so what the window system takes is not yet counted. A file for
// the library's decoders waits until the windows are made: standard error is kept from the decoders' warnings
// while they run, which would keep what the window system says as it starts from it too.
cv::Mat loadWithinBudget(const ScreenArea& screen, std::shared_future<void> windowsMade) {
    // A picture too large for the machine is refused before the decoder spends time on it.
    const cv::Size claimed = claimedSize(imagePath);
    if (!claimed.empty()) {
        const std::string shortage =
            shortageOf(claimed, startingLayout(screen, claimed), false, bytesReadWhole(imagePath));
        if (!shortage.empty()) {
            outOfMemory(shortage);
            return {};
        }
    }
    const Loaded loaded = loadImage(imagePath, [&windowsMade] { windowsMade.wait(); });
    if (loaded.outOfMemory) {
        outOfMemory("no room to decode " + std::string(imagePath));
        return {};
    }
    if (loaded.image.empty()) {
        std::cout << loadFailure << std::flush;
        return {};
    }
    return loaded.image;
}

// Takes a layout worked out with these metrics: sizes the windows and draws their pictures for those sizes; the
// views keep their centre, or start anew where they had not moved from the start.
void layOut(Session& session, const WindowMetrics& metrics, const Layout& layout) {
    const bool unmoved = session.view == startView(session.target, viewsWindow(session), session.metrics.zoom);
    session.metrics = metrics;
    session.layout = layout;
    session.areas = layoutAreas(session.layout, metrics);
    session.photo = scaledPhoto(session.source, session.layout.originalImage);
    session.view = unmoved || session.view.target.empty()
                       ? startView(session.target, viewsWindow(session), metrics.zoom)
                       : resized(session.view, viewsWindow(session));
    session.outlined = cv::Rect();
    sizeWindows(session);
    showViews(session);
}

// The fixed view: the enlargement at the slider's starting position, the photograph and the windows' places, in
// the starting layout.
bool showFixedView(Session& session, const Layout& layout) {
    session.target = targetSize(session.source.size());
    preferHugePages(imageBytes(session.source.size(), session.target));
    session.sourcePlanes = splitPlanes(session.source);
    // No window event has been processed yet, so the slider still stands at its start.
    session.fixed = enlargeColour(session.sourcePlanes, session.source.size(), session.target, fixedThreshold);
    if (session.fixed.empty()) return false;
    // Worked out from the image sizes: no window event may be processed before the first live pass.
    layOut(session, startingMetrics(session.screen), layout);
    placeWindows(session.layout);
    for (int w = 0; w < windowCount; ++w) {
        session.events[w] = {&session, w};
        cv::setMouseCallback(windowTitles[w], w == originalIndex ? onOriginalMouse : onEnlargementMouse,
                             &session.events[w]);
    }
    return true;
}

// Once the windows are mapped and framed: the frames the window manager really draws and the slider row the
// backend really made, from the X server. Where they differ from what the layout assumed, the windows are laid
// out, sized and placed again, so that every frame lies in the work area and none overlaps another.
// A window manager that gives the windows sizes of its own (a tiling one) is left to them.
void fitTheDesktop(Session& session) {
    const std::vector<ServerWindow> windows = ownWindows({windowTitles.begin(), windowTitles.end()});
    if (givesSizesOfItsOwn(windows, windowSizes(session.layout.originalImage, session.layout.view, session.metrics))) {
        session.windowManagerSizes = true;
        return;
    }
    const std::optional<WindowMetrics> measured =
        framedMetrics(session.metrics, windows, cv::getWindowImageRect(originalTitle));
    if (!measured) return;
    layOut(session, *measured,
           layOutWindows(session.screen.workArea, session.source.size(), session.target, *measured));
    placeWindows(session.layout);
}

// Where the server holds a window at another size than the backend has for it (a size the window manager refused
// without telling the window), the backend is told the server's size, once for each size the server holds.
void tellTheBackendServerSizes(Session& session) {
    if (session.screen.system != WindowSystem::x11) return;
    if (session.serverIds[originalIndex] == 0) {
        const std::vector<ServerWindow> found = ownWindows({windowTitles.begin(), windowTitles.end()});
        for (int w = 0; w < windowCount; ++w) {
            if (!found[w].found) return;
        }
        for (int w = 0; w < windowCount; ++w) session.serverIds[w] = found[w].id;
    }
    const std::vector<cv::Size> server = serverClientSizes({session.serverIds.begin(), session.serverIds.end()});
    const auto since =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - session.sizedAt);
    for (int w = 0; w < windowCount; ++w) {
        cv::Size backend = cv::getWindowImageRect(windowTitles[w]).size();
        if (w == originalIndex) backend.height += session.metrics.sliderRow;
        const std::optional<cv::Size> told = backendOutOfStep(server[w], backend, session.toldServerSize[w], since);
        if (!told) continue;
        cv::resizeWindow(windowTitles[w], told->width, told->height);
        session.toldServerSize[w] = *told;
    }
}

// Follows the sizes the windows have now (the user's, or a tiling window manager's): each picture is drawn anew
// for its window's image area, the views about the same centre and "Original" fitted to its area.
void followWindowSizes(Session& session) {
    tellTheBackendServerSizes(session);
    bool changed = false;
    for (int w = 0; w < windowCount; ++w) {
        const cv::Rect area = cv::getWindowImageRect(windowTitles[w]);
        if (area.width <= 0 || area.height <= 0 || area.size() == session.areas[w]) continue;
        session.areas[w] = area.size();
        changed = true;
        if (w != originalIndex) continue;
        session.photo =
            scaledPhoto(session.source, photoSizeIn(session.source.size(), photoArea(session), session.metrics.zoom));
        session.outlined = cv::Rect();
    }
    if (!changed) return;
    session.view = resized(session.view, viewsWindow(session));
    showViews(session);
}

// One live pass: the whole photograph enlarged at the slider's threshold and counted against what it is compared
// with: the fixed enlargement from the photograph's planes, a reference's image over the two images once it is made
// (asked for here, and made in the background); the region and the numbers shown. False when memory ran short.
bool livePass(Session& session, bool firstPass) {
    const ForegroundWork working;
    // The slider moves only inside the key wait; each pass reads it once.
    const int position = cv::getTrackbarPos(sliderName, originalTitle);
    const float threshold = thresholdFromPosition(position);
    session.liveThreshold = threshold;
    const Counted counted = takeComparison(session, session.against ? bytesAvailable() : -1);
    Difference difference;
    // The first pass shows the fixed view's picture: the same threshold, no difference.
    const bool fixedAgain = firstPass && position == sliderStart;
    if (fixedAgain) {
        session.live = session.fixed;
    } else {
        // The window keeps its own copy of what it shows, so the last pass's enlargement can go first.
        session.live.release();
        session.live = enlargeColour(session.sourcePlanes, session.source.size(), session.target, threshold);
        if (session.live.empty()) return false;
    }
    if (session.against) {
        if (counted == Counted::known && !countImageDifference(difference, session.live, session.referenceImage))
            return false;
    } else if (!fixedAgain && !countDifference(difference, session.sourcePlanes, session.source.size(), session.target,
                                               threshold, fixedThreshold)) {
        return false;
    }
    show(session, comparedIndex, comparedPicture(session));
    if (followScores(session, position)) show(session, originalIndex, originalPicture(session));
    cv::setWindowTitle(comparedTitle, comparedTitleOf(session, threshold, difference, position, counted));
    // The scores are worked out in the background once the first picture shows.
    if (firstPass && startScoring(session, bytesAvailable())) show(session, originalIndex, originalPicture(session));
    return true;
}

// What follows the key wait of pass `pass` that did not end the run: the key's own effect, and the windows fitted
// to the desktop.
void afterTheWait(Session& session, int key, int pass) {
    const ForegroundWork working;
    onKey(session, key);
    if (pass == 0) {
        // A window manager may have placed a window before the backend knew its frame, and the frames and the
        // slider row are known for certain only now: the places are given again, with a new layout where those
        // differ. The sizes asked for take effect in the next wait, so they are followed from the next pass on.
        placeWindows(session.layout);
        fitTheDesktop(session);
    } else {
        followWindowSizes(session);
    }
    if (pass < settlingPasses) {
        // What a window was given before the window system gave it its size is drawn again for it.
        session.outlined = cv::Rect();
        showViews(session);
    }
}

// The live loop: a live pass, then the key wait; Escape or a closed window ends it. The scores' sweep gives way to
// the passes and to what follows the waits. Returns the exit status.
int liveLoop(Session& session) {
    for (int pass = 0;; ++pass) {
        const bool firstPass = pass == 0;
        if (!livePass(session, firstPass)) return outOfMemory({});
        const int key = waitForKey(session);
        if (isEscape(key) || anyWindowClosed()) break;
        afterTheWait(session, key, pass);
    }
    // The scores and the references' images are no longer wanted: what the sweep still does is given up at its next
    // row, the resize under way at its next rows.
    session.sweep.reset();
    session.references.reset();
    cv::destroyAllWindows();
    return 0;
}

// The program's story; returns the exit status.
int run(const ScreenArea& screen) {
    // Under a tight address-space limit the backend itself would fail while it starts, past any report.
    const std::string backendShortage = backendStartShortage();
    if (!backendShortage.empty()) return outOfMemory(backendShortage);
    // The photograph is read while the window system starts: each takes a few tenths of a second for a large one.
    std::promise<void> windowsMade;
    std::future<cv::Mat> loading =
        std::async(std::launch::async, loadWithinBudget, screen, windowsMade.get_future().share());
    const bool openGl = startsWithOpenGlWindows(screen.system);
    for (int w = 0; w < windowCount; ++w) makeWindow(w, openGl);
    windowsMade.set_value();

    Session session;
    session.screen = screen;
    session.openGl = openGl;
    session.source = loading.get();
    if (session.source.empty()) return failureStatus;
    // The starting layout, worked out once: checked again now that the windows are made, with what the window
    // system took counted as taken, and then shown.
    const Layout layout = startingLayout(screen, session.source.size());
    const std::string shortage = shortageOf(session.source.size(), layout, true, 0);
    if (!shortage.empty()) return outOfMemory(shortage);
    if (!showFixedView(session, layout)) return outOfMemory({});
    return liveLoop(session);
}

// The run, with any allocation that fails (at start-up or in a live pass) ending it with one line, and any other
// failure of the image library with its message; returns the exit status.
int runReportingFailures(const ScreenArea& screen) {
    try {
        return run(screen);
    } catch (const std::bad_alloc&) {
        return outOfMemory({});
    } catch (const cv::Exception& e) {
        if (e.code == cv::Error::StsNoMem) return outOfMemory({});
        std::cerr << "threshold-viewer: " << e.err << "\n";
        return failureStatus;
    }
}

}  // namespace

int main() {
    // First of all, while this is the only thread: the heap's settings hold only for threads started after them.
    // The workers work out the round-trip scores in the background without taking the CPU from a pass or a gesture.
    prepareProcess(cv::getNumberOfCPUs());
    ScreenArea screen;
    if (!displayAvailable(screen)) {
        std::cerr << noDisplay;
        return failureStatus;
    }
    if (screen.system == WindowSystem::wayland) std::cerr << waylandOnlyNotice;
    // The backend reads its platform and scale settings from the environment when its first window is made.
    applySettings(backendSettings(screen));
    return runReportingFailures(screen);
}
