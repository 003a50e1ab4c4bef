// A run of the viewer: what its windows show and what the keys, the scores, the desktop's frames and the title make
// of it, worked out from the run's state alone. What the window system is told (pictures shown, windows sized and
// placed, the slider moved) is the program's own (main.cpp); everything here can be reached without a display.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "compare.hpp"
#include "display.hpp"
#include "layout.hpp"
#include "references.hpp"
#include "render.hpp"
#include "score.hpp"
#include "view.hpp"
#include "windows.hpp"

struct Session;

// What a mouse callback is given: the session and the window the event came from.
struct WindowEvents {
    Session* session = nullptr;
    int index = 0;
};

// Everything the windows show and the mouse callbacks change.
struct Session {
    cv::Mat source;
    std::array<cv::Mat, 3> sourcePlanes;
    cv::Size target;
    ScreenArea screen;
    WindowMetrics metrics;  // the frames and the slider row the layout was worked out with
    Layout layout;
    std::array<cv::Size, windowCount> areas;  // each window's image area, where its picture is drawn
    cv::Mat photo;                            // the photograph as "Original" shows it
    cv::Mat fixed;                            // the enlargement at the slider's starting position
    cv::Mat live;                             // the enlargement at the slider's position of this pass
    // What "Compared Threshold" shows: the live enlargement, the fixed one, their difference, the split or the
    // blend map.
    ComparedShows comparedShows = ComparedShows::live;
    // What the live enlargement is compared against, and the references' images, made as they are asked for; the
    // image of the one compared against as the last pass found it (empty while it is to come, or has no room).
    Against against;
    std::unique_ptr<ReferenceImages> references;
    cv::Mat referenceImage;
    // The view of both enlargement windows, for a window as large as the larger of the two: each shows the part of
    // it of its own size about the same centre.
    View view;
    cv::Rect outlined;             // the region outlined on "Original" now; empty when "Original" is to be drawn anew
    std::unique_ptr<Sweep> sweep;  // the round-trip scores of every slider position, computed in the background
    StripScores strip;             // what the strip under the photo shows of them
    // The measure the strip draws.
    StripMeasure stripMeasure = StripMeasure::psnr;
    int stripPosition = sliderStart;   // the slider position the strip marks
    float liveThreshold = 0;           // the threshold of the live enlargement
    int splitAt = 0;                   // the column of "Compared Threshold" where the split view's divider stands
    std::uint32_t comparedWindow = 0;  // the X window of "Compared Threshold", where the pointer is looked for
    std::array<std::uint32_t, windowCount> serverIds{};  // the three X windows once found, 0 before
    // When the windows were last asked for sizes, and the size each was told since then to match the server.
    std::chrono::steady_clock::time_point sizedAt;
    std::array<cv::Size, windowCount> toldServerSize;
    bool windowManagerSizes = false;  // the window manager gives the windows sizes of its own (it tiles them)
    bool openGl = true;               // whether the windows are OpenGL ones
    bool pictureShown = false;        // whether any window has shown a picture yet
    bool dragging = false;            // a left-button drag in an enlargement window is under way
    cv::Point dragAt;                 // where its last move ended
    std::array<WindowEvents, windowCount> events;
};

// The room both views' common view is worked out for: as large as the larger enlargement window either way.
cv::Size viewsWindow(const Session& session);

// The view that one enlargement window shows.
View viewOf(const Session& session, int index);

// The image areas of a layout's windows: their client areas, less the slider row of "Original".
std::array<cv::Size, windowCount> layoutAreas(const Layout& layout, const WindowMetrics& metrics);

// The part of "Original"'s image area that the photo stands in the middle of: all but the strip under it.
cv::Size photoArea(const Session& session);

// "Original": the photograph with the region of the views outlined, in the middle of its part of the image area,
// and the strip of scores under it.
cv::Mat originalPicture(const Session& session);

// The picture of an enlargement window for the view it shows.
cv::Mat viewPicture(const Session& session, int index, const cv::Mat& enlargement);

// The picture of "Compared Threshold": the region of what it shows now, against the fixed enlargement or the
// reference's image. While that image is to come, or has no room, the live enlargement in place of each view but the
// blend map.
cv::Mat comparedPicture(const Session& session);

// Whether a picture that a window failed to show is taken for OpenGL windows that cannot draw: only the first
// picture of OpenGL windows, and not for want of memory. After that, a failure to show is a failure of the run.
bool fallsBackToPlainWindows(const Session& session, const cv::Exception& failure);

// What a key does besides starting the next pass: the slider's new position, the views' new view and what
// "Compared Threshold" shows, with the split view's divider (in the middle when the split view starts), and what it
// is compared against.
struct KeyEffect {
    int slider;
    View view;
    ComparedShows comparedShows;
    int splitAt;
    Against against;
};
KeyEffect keyEffect(const Session& session, int key, int sliderPosition);

// The steps of magnification that a wheel event of this delta (cv::getMouseWheelDelta) stands for: a notch is 120,
// and the backend sums the notches that arrive while the program is busy into one event; a smaller delta (a
// wheel of finer steps) is one step too. Positive: larger.
int wheelSteps(int delta);

// The view magnified `steps` steps about a pixel of the window, one after another, as far as the magnifications
// go.
View zoomedBySteps(const View& view, int steps, cv::Point at);

// Takes what the sweep has found and the slider's position for the strip: each kind of score once the sweep has
// published it, and "no room" for those it ended without; true where "Original" is to be drawn anew.
bool followScores(Session& session, int position);

// The live threshold's round-trip score as the title writes it, empty while it is not known.
std::string liveScore(const Session& session, int position);

// The image of what the live enlargement is compared against for a pass, where `available` bytes can still be had
// (-1: not known): against a reference, its image is asked for (askForReference) and taken into
// session.referenceImage once made. How the difference can be known then: counted (always against the fixed
// enlargement), to come while the image is made, or not where it has no room.
Counted takeComparison(Session& session, std::int64_t available);

// The scores of the live threshold's round trip at this slider position, and of a reference's round trip, as the
// sweep has them now: each known once published, to come while the sweep works, none where it ended without them or
// never ran.
TitleScores liveScoresOf(const Session& session, int position);
TitleScores referenceScoresOf(const Session& session, Reference reference);

// The title of "Compared Threshold" for this pass: the live threshold, how it differs from what it is compared
// against over the whole target (as `counted` says it is known), the scores and what the window shows.
std::string comparedTitleOf(const Session& session, float threshold, const Difference& difference, int position,
                            Counted counted = Counted::known);

// Starts the sweep of the round-trip scores where the photo allows a round trip and `available` bytes (-1: not
// known) hold what it takes; otherwise the strip says why there are none. True where "Original" is to be drawn anew.
bool startScoring(Session& session, std::int64_t available);

// How long a window manager is given to grant a size asked for before a window whose size the server holds otherwise
// is taken for one whose size it refused.
constexpr std::chrono::milliseconds refusedAfter{500};

// The client size to tell the backend a window has: the server's, where the server has held the window at another
// size than the backend's for longer than refusedAfter since the sizes were asked, and the backend was not told it
// already. A window manager that refuses a size without telling the window (sway's) leaves the backend drawing the
// window at the size it asked for, in part of the window. Null where there is nothing to tell.
std::optional<cv::Size> backendOutOfStep(cv::Size server, cv::Size backend, cv::Size told,
                                         std::chrono::milliseconds sinceAsked);

// Whether the window manager gives the windows sizes of its own (a tiling one): the server has all three, and none
// at the client size asked for.
bool givesSizesOfItsOwn(const std::vector<ServerWindow>& windows, const std::array<cv::Size, windowCount>& asked);

// The passes after whose key wait every picture is drawn again: the window system may give a window its size after
// its first picture was shown (mutter) without the backend telling, and then an OpenGL window keeps that picture as
// it was drawn for its first size.
constexpr int settlingPasses = 3;

// Whether the windows start as OpenGL ones: everywhere but on a Wayland compositor alone. There the backend draws an
// OpenGL window in a surface of its own inside the window, which may keep the size it was made with until the
// compositor has shown the window, however late, and in some runs is never drawn at all (the backend's Wayland
// plugin keeps taking it for hidden); nothing the backend tells says which. A plain window keeps its picture and is
// drawn from it whenever the compositor shows it.
bool startsWithOpenGlWindows(WindowSystem system);

// The metrics the windows were really framed with, from the server's view of the three and the image area of
// "Original" (whose client area beyond it is the slider row, where the backend has the width the server has): the
// largest frame of the three on each side. Null
// where a window was not found, or where they are the metrics the layout assumed.
std::optional<WindowMetrics> framedMetrics(const WindowMetrics& assumed, const std::vector<ServerWindow>& windows,
                                           cv::Rect originalImageArea);
