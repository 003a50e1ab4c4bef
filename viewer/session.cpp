// The run's pictures and decisions, worked out from its state.
#include "session.hpp"

#include <algorithm>
#include <cstdlib>

#include <opencv2/core.hpp>

#include "enlarge.hpp"
#include "keys.hpp"
#include "workers.hpp"

// Works out, from a run's state, the pictures of the windows, the effect of keys and wheel, the
// titles and the corrections to window sizes. Only followScores, takeComparison and startScoring
// write to the session; the other functions return values for the caller to apply. startScoring
// creates the sweep, followScores copies its results into the strip that originalPicture draws,
// and the title functions may also read the sweep directly. takeComparison has to run before
// comparedPicture in a pass, because it fills the reference image drawn there. Both enlargement
// windows share one view, which viewOf cuts to each window's size.
cv::Size viewsWindow(const Session& session) {
    const cv::Size a = session.areas[fixedIndex], b = session.areas[comparedIndex];
    return {std::max(a.width, b.width), std::max(a.height, b.height)};
}

// Resizing moves the offset by half the change in picture size, which keeps the centre: an
// enlargement 2000 wide, seen 1000 wide in the common view and 800 wide in this window, starts 100
// pixels further right here.
View viewOf(const Session& session, int index) { return resized(session.view, session.areas[index]); }

std::array<cv::Size, windowCount> layoutAreas(const Layout& layout, const WindowMetrics& metrics) {
    std::array<cv::Size, windowCount> areas = windowSizes(layout.originalImage, layout.view, metrics);
    areas[originalIndex].height -= metrics.sliderRow;
    return areas;
}

cv::Size photoArea(const Session& session) {
    const cv::Size area = session.areas[originalIndex];
    // At least one row is left for the photo, so an area 40 high with a strip of 60 gives height
    // 1, not -20.
    return {area.width, std::max(1, area.height - session.metrics.strip)};
}

cv::Mat originalPicture(const Session& session) {
    // The outline follows the common view, not one window's own, so it covers what the larger
    // window shows.
    const cv::Mat outlined =
        outlineRegion(session.photo, session.target, shownRegion(session.view), session.metrics.zoom);
    const cv::Mat photo = inWindow(outlined, photoArea(session));
    // The strip takes the rows the photo left rather than metrics.strip, so the two stacked always
    // fill the area's height, even when photoArea had to fall back to one row.
    const int strip = session.areas[originalIndex].height - photo.rows;
    if (strip <= 0) return photo;
    cv::Mat picture;
    cv::vconcat(photo,
                renderStrip(cv::Size(photo.cols, strip), session.strip, session.stripPosition, session.metrics.zoom,
                            session.stripMeasure),
                picture);
    return picture;
}

cv::Mat viewPicture(const Session& session, int index, const cv::Mat& enlargement) {
    return inWindow(renderView(enlargement, viewOf(session, index)), session.areas[index]);
}

cv::Mat comparedPicture(const Session& session) {
    const View view = viewOf(session, comparedIndex);
    const cv::Size area = session.areas[comparedIndex];
    // takeComparison empties the reference image before asking for a new one, so an empty matrix
    // here means there is nothing to compare with yet. The cases that need it then break out to
    // the live enlargement at the end.
    const cv::Mat& compared = session.against ? session.referenceImage : session.fixed;
    const bool comparable = !compared.empty();
    switch (session.comparedShows) {
        case ComparedShows::fixed:
            if (comparable) return inWindow(renderView(compared, view), area);
            break;
        case ComparedShows::difference:
            if (comparable) return inWindow(renderDifference(session.live, compared, view), area);
            break;
        case ComparedShows::split:
            // Both sides are fitted to the whole window before they are joined, so splitAt counts
            // columns of the window and not of the enlargement.
            if (comparable)
                return renderSplit(inWindow(renderView(compared, view), area),
                                   inWindow(renderView(session.live, view), area), session.splitAt);
            break;
        case ComparedShows::blendMap:
            // Needs no enlargement, only the source's size and the two thresholds, so it is drawn
            // whether or not there is an image to compare with.
            return inWindow(renderBlendMap(session.source.size(), view, session.liveThreshold, fixedThreshold), area);
        case ComparedShows::live: break;
    }
    return inWindow(renderView(session.live, view), area);
}

bool fallsBackToPlainWindows(const Session& session, const cv::Exception& failure) {
    return session.openGl && !session.pictureShown && failure.code != cv::Error::StsNoMem;
}

KeyEffect keyEffect(const Session& session, int key, int sliderPosition) {
    // Starts from the present state, so a key that matches no case below leaves the slider and the
    // view as they were.
    KeyEffect effect{sliderPosition, session.view, comparedAfterKey(session.comparedShows, key), session.splitAt,
                     againstAfterKey(session.against, key)};
    // The divider starts in the middle, until the pointer moves it.
    if (effect.comparedShows == ComparedShows::split && session.comparedShows != ComparedShows::split)
        effect.splitAt = session.areas[comparedIndex].width / 2;
    // A step past either end stops at the end: -10 from position 4 gives 0.
    const auto slide = [&](int by) { effect.slider = std::clamp(sliderPosition + by, 0, sliderMaximum); };
    switch (key) {
        case leftKey: slide(-sliderStep); break;
        case rightKey: slide(+sliderStep); break;
        case pageDownKey: slide(-sliderPage); break;
        case pageUpKey: slide(+sliderPage); break;
        case zoomInKey:
        case zoomInKeyUnshifted: effect.view = zoomAboutCentre(session.view, +1); break;
        case zoomOutKey: effect.view = zoomAboutCentre(session.view, -1); break;
        case oneToOneKey: effect.view = resetZoom(session.view); break;
        default: break;
    }
    return effect;
}

int wheelSteps(int delta) {
    constexpr int notch = 120;
    if (delta == 0) return 0;
    // Division drops what is left over: 360 gives 3 steps and 300 gives 2. A delta of 40 gives 0
    // here, which the next line turns into one step in its direction.
    const int steps = delta / notch;
    return steps != 0 ? steps : (delta > 0 ? 1 : -1);
}

View zoomedBySteps(const View& view, int steps, cv::Point at) {
    View zoomed = view;
    // Single steps, because zoomAbout returns the view unchanged when the whole jump would pass
    // the last magnification: asked for 5 steps with 2 left, one call would do nothing, while this
    // loop makes the 2.
    for (int k = 0; k < std::abs(steps); ++k) {
        const View next = zoomAbout(zoomed, steps > 0 ? +1 : -1, at);
        if (next == zoomed) break;
        zoomed = next;
    }
    return zoomed;
}

bool followScores(Session& session, int position) {
    // A moved slider alone calls for a new drawing, since the strip marks its position, with or
    // without a sweep.
    bool changed = position != session.stripPosition;
    session.stripPosition = position;
    if (!session.sweep) return changed;
    const Sweep& sweep = *session.sweep;
    StripScores& strip = session.strip;
    // Each kind once it is published, or "no room" once the sweep says it will not be: it ends without those still
    // to come when it fails. What it ended with is read first, so that a kind published before it failed is seen.
    const bool failed = sweep.failed;
    // A state leaves pending once, so each kind's scores are copied a single time, and only after
    // the sweep has flagged them as published. Later calls return at the first check.
    const auto follow = [&](StripScores::State& state, bool published, bool failedWithout, const auto& take) {
        if (state != StripScores::State::pending) return;
        if (published) {
            take();
            state = StripScores::State::known;
        } else if (failedWithout) {
            state = StripScores::State::noRoom;
        } else {
            return;
        }
        changed = true;
    };
    follow(strip.state, sweep.done, failed, [&] { strip.scores = sweep.scores; });
    follow(strip.referencesState, sweep.referencesDone, sweep.referencesFailed,
           [&] { strip.referenceScores = sweep.referenceScores; });
    follow(strip.ssimState, sweep.ssimDone, sweep.ssimFailed, [&] { strip.ssim = sweep.ssim; });
    return changed;
}

std::string liveScore(const Session& session, int position) {
    // The scores are indexed only once they are known; the position must then lie within them, as
    // it is not checked here.
    if (session.strip.state != StripScores::State::known) return {};
    return scoreText(session.strip.scores[static_cast<std::size_t>(position)]);
}

Counted takeComparison(Session& session, std::int64_t available) {
    // Dropped first, so that the image of an earlier reference is never shown for a new one.
    // Against the fixed enlargement it stays empty, as comparedPicture uses session.fixed then.
    session.referenceImage.release();
    if (!session.against) return Counted::known;
    // Made at the first comparison against a reference and kept, so later passes ask the same
    // object again.
    if (!session.references) session.references = referenceImagesOf(session.source, session.target);
    switch (askForReference(*session.references, *session.against, available)) {
        case ReferenceState::making: return Counted::toCome;
        case ReferenceState::notAsked:
        case ReferenceState::noRoom: return Counted::noRoom;
        case ReferenceState::made: break;
    }
    session.referenceImage = referenceImage(*session.references, *session.against);
    // An image that is still empty counts as to come, so against a reference "known" always comes
    // with an image to draw.
    return session.referenceImage.empty() ? Counted::toCome : Counted::known;
}

namespace {

TitleScore knownScore(double value) { return {TitleScore::State::known, value}; }

// Whether the sweep has ended with some of its scores missing, or never ran: what it has not published never comes.
bool scoresEnded(const Session& session) {
    // Without a sweep, a strip still pending means that startScoring has not decided yet; any
    // other state means that it refused to start one.
    if (session.sweep) return session.sweep->failed;
    return session.strip.state != StripScores::State::pending;
}

}  // namespace

TitleScores liveScoresOf(const Session& session, int position) {
    TitleScores scores;
    const Sweep* const sweep = session.sweep.get();
    const auto at = static_cast<std::size_t>(position);
    // The strip's copy comes first, then the sweep itself, which may have published before
    // followScores took the scores over. The bounds checks leave a position without a score
    // unknown.
    if (session.strip.state == StripScores::State::known && at < session.strip.scores.size())
        scores.psnr = knownScore(session.strip.scores[at]);
    else if (sweep && sweep->done && at < sweep->scores.size())
        scores.psnr = knownScore(sweep->scores[at]);
    else if (scoresEnded(session))
        scores.psnr.state = TitleScore::State::none;
    // SSIM has flags of its own, so it can be missing while the PSNR is known.
    if (sweep && sweep->ssimDone && at < sweep->ssim.size())
        scores.ssim = knownScore(sweep->ssim[at]);
    else if (scoresEnded(session) || (sweep && sweep->ssimFailed))
        scores.ssim.state = TitleScore::State::none;
    return scores;
}

TitleScores referenceScoresOf(const Session& session, Reference reference) {
    TitleScores scores;
    const Sweep* const sweep = session.sweep.get();
    if (sweep && sweep->referencesDone) {
        // Reference's value is the index here, so its order must match that of the sweep's
        // reference scores.
        const RoundTripScore& score = sweep->referenceScores[static_cast<std::size_t>(reference)];
        scores.psnr = knownScore(score.psnr);
        scores.ssim = knownScore(score.ssim);
    } else if (scoresEnded(session) || (sweep && sweep->referencesFailed)) {
        scores.psnr.state = scores.ssim.state = TitleScore::State::none;
    }
    return scores;
}

std::string comparedTitleOf(const Session& session, float threshold, const Difference& difference, int position,
                            Counted counted) {
    ComparedTitle title;
    title.threshold = threshold;
    title.fixedThreshold = fixedThreshold;
    title.against = session.against;
    title.counted = counted;
    title.difference = difference;
    // Widened before multiplying: 50000 by 50000 is 2,500,000,000, more than a 32-bit int holds.
    title.pixels = std::int64_t{session.target.width} * session.target.height;
    title.live = liveScoresOf(session, position);
    if (session.against) title.reference = referenceScoresOf(session, *session.against);
    title.shows = session.comparedShows;
    return comparedWindowTitle(title);
}

bool startScoring(Session& session, std::int64_t available) {
    const std::vector<float> thresholds = everyThreshold();
    const int bands = workerCount();
    // The room is judged for the same number of bands and thresholds that startSweep is given
    // below; change them together.
    switch (sweepRoom(session.source.size(), available, bands, static_cast<int>(thresholds.size()))) {
        case SweepRoom::tooSmall: session.strip.state = StripScores::State::tooSmall; return true;
        case SweepRoom::noRoom: session.strip.state = StripScores::State::noRoom; return true;
        case SweepRoom::runs: break;
    }
    session.sweep = startSweep(session.source, thresholds, bands);
    // The strip stays pending, so nothing needs drawing until followScores reports a change.
    return false;
}

std::optional<WindowMetrics> framedMetrics(const WindowMetrics& assumed, const std::vector<ServerWindow>& windows,
                                           cv::Rect originalImageArea) {
    if (windows.size() != windowCount ||
        std::any_of(windows.begin(), windows.end(), [](const ServerWindow& w) { return !w.found; }))
        return std::nullopt;
    WindowMetrics measured = assumed;
    // Cleared so that the maxima come from the measured frames alone. Starting from the assumed
    // frame, a top of 37 would survive even if all three windows measured 28.
    measured.frame = Frame{};
    for (const ServerWindow& w : windows) {
        measured.frame.left = std::max(measured.frame.left, w.frame.left);
        measured.frame.right = std::max(measured.frame.right, w.frame.right);
        measured.frame.top = std::max(measured.frame.top, w.frame.top);
        measured.frame.bottom = std::max(measured.frame.bottom, w.frame.bottom);
    }
    // A backend out of step with the server (a size the window manager refused) says nothing of the row.
    const int sliderRow = windows[originalIndex].client.height - originalImageArea.height;
    // A client 650 high over an image area 600 high gives a row of 50. Otherwise the assumed row
    // is kept.
    if (originalImageArea.height > 0 && sliderRow > 0 && windows[originalIndex].client.width == originalImageArea.width)
        measured.sliderRow = sliderRow;
    if (measured.frame == assumed.frame && measured.sliderRow == assumed.sliderRow) return std::nullopt;
    return measured;
}

std::optional<cv::Size> backendOutOfStep(cv::Size server, cv::Size backend, cv::Size told,
                                         std::chrono::milliseconds sinceAsked) {
    // With the server at 800x600, the backend at 1000x700 and 700 ms gone, this returns 800x600;
    // once that is recorded as told, the next call returns null. At exactly 500 ms the wait is
    // over.
    if (server.empty() || server == backend || server == told || sinceAsked < refusedAfter) return std::nullopt;
    return server;
}

bool startsWithOpenGlWindows(WindowSystem system) { return system != WindowSystem::wayland; }

bool givesSizesOfItsOwn(const std::vector<ServerWindow>& windows, const std::array<cv::Size, windowCount>& asked) {
    if (windows.size() != windowCount) return false;
    for (int w = 0; w < windowCount; ++w) {
        // One window granted its size is enough to answer no, even if the other two were changed.
        if (!windows[w].found || windows[w].client == asked[w]) return false;
    }
    return true;
}
