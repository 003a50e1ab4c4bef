// The run's decisions worked out from its state, without a display: what a key does, what the strip takes from the
// sweep, the reference's image a pass compares with and the picture against it, the scores the title gives as the
// sweep publishes them, the title's share over the whole target and its form against a reference, the frames measured
// once the windows are framed, when the backend is told the size the server holds a window at and when the window
// manager gives sizes of its own, which windows the run starts with and when a failure to show a picture means plain
// windows, and where the sweep starts.
#include "session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "enlarge.hpp"
#include "keys.hpp"
#include "render.hpp"

#include <opencv2/imgproc.hpp>

namespace {

// A session of a 400 x 300 photo whose views show the top-left part of its enlargement in 300 x 200 windows.
Session sessionOf(cv::Size source = {400, 300}) {
    Session session;
    session.source = cv::Mat(source, CV_8UC3, cv::Scalar(10, 20, 30));
    session.target = targetSize(source);
    session.areas = {cv::Size(400, 372), cv::Size(300, 200), cv::Size(300, 200)};
    session.view = startView(session.target, {300, 200});
    return session;
}

TEST(KeyEffect, MovesTheSliderOrTheViewsOrSwitchesTheComparedView) {
    const Session session = sessionOf();
    const View view = session.view;
    const View magnified = zoomAboutCentre(view, +1);
    struct Case {
        const char* name;
        int key, position;
        int slider;
        View view;
        ComparedShows shows;
    };
    const Case cases[] = {
        {"Left", leftKey, 50, 49, view, ComparedShows::live},
        {"Left at 0", leftKey, 0, 0, view, ComparedShows::live},
        {"Right", rightKey, 50, 51, view, ComparedShows::live},
        {"Right at 99", rightKey, 99, 99, view, ComparedShows::live},
        {"Page Down", pageDownKey, 5, 0, view, ComparedShows::live},
        {"Page Up", pageUpKey, 50, 60, view, ComparedShows::live},
        {"Page Up near the end", pageUpKey, 95, 99, view, ComparedShows::live},
        {"+", zoomInKey, 50, 50, magnified, ComparedShows::live},
        {"=", zoomInKeyUnshifted, 50, 50, magnified, ComparedShows::live},
        {"- at 1:1", zoomOutKey, 50, 50, view, ComparedShows::live},
        {"f", flipKey, 50, 50, view, ComparedShows::fixed},
        {"d", differenceKey, 50, 50, view, ComparedShows::difference},
        {"b", blendMapKey, 50, 50, view, ComparedShows::blendMap},
        {"a", 'a', 50, 50, view, ComparedShows::live},
        {"Escape's byte in another key", 0x1008ff1b, 50, 50, view, ComparedShows::live},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KeyEffect effect = keyEffect(session, c.key, c.position);
        EXPECT_EQ(effect.slider, c.position == c.slider ? c.position : c.slider);
        EXPECT_TRUE(effect.view == c.view);
        EXPECT_EQ(effect.comparedShows, c.shows);
        EXPECT_EQ(effect.splitAt, session.splitAt);
    }
    // 0 goes back to 1:1 from a magnified view.
    Session zoomed = sessionOf();
    zoomed.view = zoomAboutCentre(zoomAboutCentre(view, +1), +1);
    EXPECT_EQ(keyEffect(zoomed, oneToOneKey, 50).view.zoom, 1);
    EXPECT_EQ(keyEffect(zoomed, zoomOutKey, 50).view.zoom, 2);
}

// The split view's divider starts in the middle of "Compared Threshold", and stays where it is while it shows.
TEST(KeyEffect, TheSplitViewStartsWithTheDividerInTheMiddle) {
    Session session = sessionOf();
    session.splitAt = 17;
    EXPECT_EQ(keyEffect(session, splitKey, 50).splitAt, 150);
    session.comparedShows = ComparedShows::split;
    EXPECT_EQ(keyEffect(session, 'a', 50).splitAt, 17);
    EXPECT_EQ(keyEffect(session, splitKey, 50).comparedShows, ComparedShows::live);
}

// r cycles what the live view is compared against, whatever it shows; other keys keep it.
TEST(KeyEffect, TheComparisonKeyCyclesWhatTheLiveViewIsComparedAgainst) {
    Session session = sessionOf();
    session.comparedShows = ComparedShows::split;
    const Against cycle[] = {Reference::nearest, Reference::bilinear, Reference::bicubic, Reference::lanczos,
                             std::nullopt};
    for (const Against& next : cycle) {
        const KeyEffect effect = keyEffect(session, comparisonKey, 50);
        EXPECT_EQ(effect.against, next);
        EXPECT_EQ(effect.comparedShows, ComparedShows::split);
        EXPECT_EQ(effect.slider, 50);
        EXPECT_TRUE(effect.view == session.view);
        session.against = effect.against;
    }
    session.against = Reference::bicubic;
    for (const int key : {flipKey, differenceKey, splitKey, blendMapKey, leftKey, zoomInKey, -1})
        EXPECT_EQ(keyEffect(session, key, 50).against, Against(Reference::bicubic)) << key;
}

// The wheel's notches, also where the backend has summed several into one event, step through the magnifications
// as far as they go.
TEST(WheelSteps, EveryNotchOfAnEventIsAStep) {
    struct Case {
        int delta, steps;
    };
    const Case cases[] = {{0, 0}, {120, 1}, {-120, -1}, {360, 3}, {-240, -2}, {15, 1}, {-15, -1}, {250, 2}};
    for (const Case& c : cases) EXPECT_EQ(wheelSteps(c.delta), c.steps) << c.delta;
    const View start = startView({6040, 4530}, {700, 1000});
    const cv::Point at(350, 500);
    EXPECT_EQ(zoomedBySteps(start, 3, at).zoom, 4);
    EXPECT_EQ(zoomedBySteps(start, 1, at).zoom, 2);
    EXPECT_EQ(zoomedBySteps(start, -2, at).zoom, 1);
    EXPECT_EQ(zoomedBySteps(zoomedBySteps(start, 3, at), -2, at).zoom, 2);
    // Past the largest magnification, as far as it goes.
    EXPECT_EQ(zoomedBySteps(start, 40, at).zoom, largestZoom(1));
    EXPECT_TRUE(zoomedBySteps(start, 0, at) == start);
}

// A sweep made by hand, as the thread of a real one leaves it.
std::unique_ptr<Sweep> finishedSweep(bool done) {
    auto sweep = std::make_unique<Sweep>();
    if (done) {
        sweep->scores.assign(100, 30.0);
        sweep->scores[48] = 34.5;
        sweep->done = true;
    } else {
        sweep->failed = true;
    }
    return sweep;
}

TEST(FollowScores, TakesTheScoresOrTheFailureOnceAndTheSlidersPosition) {
    Session session = sessionOf();
    // Nothing new: no sweep, the slider where the strip marks it.
    EXPECT_FALSE(followScores(session, sliderStart));
    EXPECT_EQ(session.strip.state, StripScores::State::pending);
    EXPECT_TRUE(followScores(session, 7));
    EXPECT_EQ(session.stripPosition, 7);
    EXPECT_EQ(liveScore(session, 7), "");
    // A sweep still at work changes nothing.
    session.sweep = std::make_unique<Sweep>();
    EXPECT_FALSE(followScores(session, 7));
    EXPECT_EQ(session.strip.state, StripScores::State::pending);
    session.sweep = finishedSweep(true);
    EXPECT_TRUE(followScores(session, 7));
    EXPECT_EQ(session.strip.state, StripScores::State::known);
    EXPECT_EQ(session.strip.scores.size(), 100u);
    EXPECT_EQ(liveScore(session, 48), "34.50");
    EXPECT_FALSE(followScores(session, 7));
    Session failing = sessionOf();
    failing.sweep = finishedSweep(false);
    EXPECT_TRUE(followScores(failing, sliderStart));
    EXPECT_EQ(failing.strip.state, StripScores::State::noRoom);
    EXPECT_FALSE(followScores(failing, sliderStart));
}

// The sweep publishes each kind of score on its own: the strip takes each once it is published, whatever came
// before it, and "no room" for those the sweep ended without; each change once.
TEST(FollowScores, TakesEachKindOfScoreAsItIsPublished) {
    using State = StripScores::State;
    struct Case {
        const char* name;
        bool done, referencesDone, ssimDone, failed, referencesFailed, ssimFailed;
        State psnr, references, ssim;
    };
    const Case cases[] = {
        {"still at work", false, false, false, false, false, false, State::pending, State::pending, State::pending},
        {"the PSNR", true, false, false, false, false, false, State::known, State::pending, State::pending},
        {"the PSNR and the references", true, true, false, false, false, false, State::known, State::known,
         State::pending},
        {"everything", true, true, true, false, false, false, State::known, State::known, State::known},
        {"the SSIM before the references", true, false, true, false, false, false, State::known, State::pending,
         State::known},
        {"failed after the PSNR", true, false, false, false, true, true, State::known, State::noRoom, State::noRoom},
        {"failed after the references", true, true, false, false, false, true, State::known, State::known,
         State::noRoom},
        {"failed at once", false, false, false, true, true, true, State::noRoom, State::noRoom, State::noRoom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session = sessionOf();
        session.sweep = std::make_unique<Sweep>();
        Sweep& sweep = *session.sweep;
        sweep.scores.assign(100, 30.0);
        sweep.ssim.assign(100, 0.9);
        sweep.ssim[52] = 0.95;
        for (int r = 0; r < referenceCount; ++r) sweep.referenceScores[r] = {1000 + r, 31.0 + r, 0.8 + 0.01 * r};
        sweep.done = c.done;
        sweep.referencesDone = c.referencesDone;
        sweep.ssimDone = c.ssimDone;
        sweep.failed = c.failed;
        sweep.referencesFailed = c.referencesFailed;
        sweep.ssimFailed = c.ssimFailed;
        const bool any = c.done || c.referencesDone || c.ssimDone || c.failed || c.referencesFailed || c.ssimFailed;
        EXPECT_EQ(followScores(session, sliderStart), any);
        EXPECT_EQ(session.strip.state, c.psnr);
        EXPECT_EQ(session.strip.referencesState, c.references);
        EXPECT_EQ(session.strip.ssimState, c.ssim);
        EXPECT_EQ(session.strip.scores.size(), c.psnr == State::known ? 100u : 0u);
        if (c.ssim == State::known) {
            ASSERT_EQ(session.strip.ssim.size(), 100u);
            EXPECT_EQ(session.strip.ssim[52], 0.95);
        } else {
            EXPECT_TRUE(session.strip.ssim.empty());
        }
        for (int r = 0; c.references == State::known && r < referenceCount; ++r) {
            EXPECT_EQ(session.strip.referenceScores[r].squaredErrors, 1000 + r);
            EXPECT_EQ(session.strip.referenceScores[r].psnr, 31.0 + r);
            EXPECT_EQ(session.strip.referenceScores[r].ssim, 0.8 + 0.01 * r);
        }
        EXPECT_FALSE(followScores(session, sliderStart));
    }
    // One kind after another, each taken as it comes.
    Session session = sessionOf();
    session.sweep = std::make_unique<Sweep>();
    Sweep& sweep = *session.sweep;
    sweep.scores.assign(100, 30.0);
    sweep.done = true;
    EXPECT_TRUE(followScores(session, sliderStart));
    EXPECT_EQ(session.strip.referencesState, State::pending);
    EXPECT_FALSE(followScores(session, sliderStart));
    sweep.referenceScores[0].psnr = 40;
    sweep.referencesDone = true;
    EXPECT_TRUE(followScores(session, sliderStart));
    EXPECT_EQ(session.strip.referencesState, State::known);
    EXPECT_EQ(session.strip.referenceScores[0].psnr, 40);
    EXPECT_EQ(session.strip.ssimState, State::pending);
    sweep.ssim.assign(100, 0.5);
    sweep.ssimDone = true;
    EXPECT_TRUE(followScores(session, sliderStart));
    EXPECT_EQ(session.strip.ssimState, State::known);
    EXPECT_EQ(session.strip.ssim.size(), 100u);
    // What the sweep ends with later changes nothing.
    sweep.failed = true;
    EXPECT_FALSE(followScores(session, sliderStart));
    EXPECT_EQ(session.strip.ssimState, State::known);
}

// "Original" draws the strip of the measure the session's strip shows.
TEST(OriginalPicture, DrawsTheStripOfTheMeasureShown) {
    Session session = sessionOf();
    session.metrics.strip = stripHeight;
    session.photo = session.source.clone();
    session.strip.state = session.strip.ssimState = StripScores::State::known;
    for (int p = 0; p <= sliderMaximum; ++p) {
        session.strip.scores.push_back(30 + 0.01 * p);
        session.strip.ssim.push_back(0.9 - 0.001 * p);
    }
    const cv::Size size(session.areas[originalIndex].width, stripHeight);
    for (const StripMeasure measure : {StripMeasure::psnr, StripMeasure::ssim}) {
        session.stripMeasure = measure;
        const cv::Mat picture = originalPicture(session);
        ASSERT_EQ(picture.size(), session.areas[originalIndex]);
        const cv::Mat strip = picture.rowRange(picture.rows - stripHeight, picture.rows);
        EXPECT_EQ(cv::norm(strip, renderStrip(size, session.strip, session.stripPosition, 1, measure), cv::NORM_INF), 0)
            << static_cast<int>(measure);
    }
}

// The share of differing pixels is of the whole target, counted in 64 bits: a target of nearly a gigapixel and more.
TEST(ComparedTitleOf, CountsTheSharesOfTargetsOfAnySize) {
    struct Case {
        cv::Size target;
        std::int64_t differing;
        const char* share;
    };
    const Case cases[] = {
        {{6040, 4530}, 6040 * 4530 / 2, ": 50.0 % of pixels differ"},
        {{32768, 30000}, std::int64_t{32768} * 30000 / 2, ": 50.0 % of pixels differ"},
        {{32768, 30000}, std::int64_t{32768} * 30000 - 1, ": 99.9 % of pixels differ"},
        {{65536, 65536}, 1, ": 0.1 % of pixels differ"},
    };
    for (const Case& c : cases) {
        Session session = sessionOf();
        session.target = c.target;
        Difference difference;
        difference.pixels = c.differing;
        difference.largest = 9;
        const std::string title = comparedTitleOf(session, 0.01f, difference, 0);
        EXPECT_NE(title.find(c.share), std::string::npos) << c.target << ": " << title;
    }
}

// A session of a small noise photo with its two enlargements, the live one at 0.01, and a view magnified twice.
Session comparingSession() {
    const cv::Size source(60, 40);
    Session session = sessionOf(source);
    cv::RNG(3).fill(session.source, cv::RNG::UNIFORM, 0, 256);
    session.sourcePlanes = splitPlanes(session.source);
    session.fixed = enlargeColour(session.sourcePlanes, source, session.target, fixedThreshold);
    session.live = enlargeColour(session.sourcePlanes, source, session.target, 0.01f);
    session.liveThreshold = 0.01f;
    session.areas[comparedIndex] = cv::Size(70, 50);
    session.view = zoomAboutCentre(startView(session.target, {70, 50}), +1);
    session.splitAt = 23;
    return session;
}

// The image of what the live view is compared against, taken for a pass: none against the fixed enlargement; against
// a reference, its image once made (the library's resize of the whole photo), to come before, none without room.
TEST(TakeComparison, TheReferencesImageOnceMade) {
    Session session = comparingSession();
    session.referenceImage = session.fixed;
    EXPECT_EQ(takeComparison(session, 0), Counted::known);
    EXPECT_TRUE(session.referenceImage.empty());
    EXPECT_EQ(session.references, nullptr);
    session.against = Reference::bicubic;
    EXPECT_EQ(takeComparison(session, -1), Counted::toCome);
    EXPECT_TRUE(session.referenceImage.empty());
    ASSERT_NE(session.references, nullptr);
    ASSERT_EQ(awaitReference(*session.references, Reference::bicubic), ReferenceState::made);
    EXPECT_EQ(takeComparison(session, 0), Counted::known);
    cv::Mat expected;
    cv::resize(session.source, expected, session.target, 0, 0, cv::INTER_CUBIC);
    ASSERT_EQ(session.referenceImage.size(), session.target);
    EXPECT_EQ(cv::norm(session.referenceImage, expected, cv::NORM_INF), 0);
    session.against = Reference::lanczos;
    EXPECT_EQ(takeComparison(session, 0), Counted::noRoom);
    EXPECT_TRUE(session.referenceImage.empty());
}

// Against a reference, "Compared Threshold" shows its image, the difference against it and the split with it; the
// blend map stays the thresholds' own; while the image is to come, the live enlargement.
TEST(ComparedPicture, AgainstAReferenceOnceItsImageIsMade) {
    Session session = comparingSession();
    session.against = Reference::nearest;
    const View view = viewOf(session, comparedIndex);
    const cv::Size area = session.areas[comparedIndex];
    const cv::Mat live = inWindow(renderView(session.live, view), area);
    const auto same = [](const cv::Mat& a, const cv::Mat& b) {
        return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
    };
    const ComparedShows every[] = {ComparedShows::live, ComparedShows::fixed, ComparedShows::difference,
                                   ComparedShows::split, ComparedShows::blendMap};
    const cv::Mat blendMap = inWindow(renderBlendMap(session.source.size(), view, 0.01f, fixedThreshold), area);
    for (const ComparedShows shows : every) {
        session.comparedShows = shows;
        EXPECT_TRUE(same(comparedPicture(session), shows == ComparedShows::blendMap ? blendMap : live))
            << "to come, showing " << static_cast<int>(shows);
    }
    cv::resize(session.source, session.referenceImage, session.target, 0, 0, cv::INTER_NEAREST);
    const cv::Mat reference = inWindow(renderView(session.referenceImage, view), area);
    struct Case {
        ComparedShows shows;
        cv::Mat picture;
    };
    const Case cases[] = {
        {ComparedShows::live, live},
        {ComparedShows::fixed, reference},
        {ComparedShows::difference, inWindow(renderDifference(session.live, session.referenceImage, view), area)},
        {ComparedShows::split, renderSplit(reference, live, 23)},
        {ComparedShows::blendMap, blendMap},
    };
    for (const Case& c : cases) {
        session.comparedShows = c.shows;
        EXPECT_TRUE(same(comparedPicture(session), c.picture)) << "showing " << static_cast<int>(c.shows);
    }
    // Against the fixed enlargement again, its own.
    session.against = std::nullopt;
    session.comparedShows = ComparedShows::fixed;
    EXPECT_TRUE(same(comparedPicture(session), inWindow(renderView(session.fixed, view), area)));
}

// The scores the title gives as the sweep publishes them: the live PSNR, then the references', then the live SSIM;
// none of what a sweep that ended has not published, nor where none ran.
TEST(TitleScores, AsTheSweepPublishesThem) {
    using St = TitleScore::State;
    struct Case {
        const char* name;
        bool sweep, done, referencesDone, ssimDone, failed, referencesFailed, ssimFailed;
        StripScores::State strip;
        St psnr, ssim, reference;
    };
    using Strip = StripScores::State;
    const Case cases[] = {
        {"before the sweep", false, false, false, false, false, false, false, Strip::pending, St::toCome, St::toCome,
         St::toCome},
        {"no room for it", false, false, false, false, false, false, false, Strip::noRoom, St::none, St::none,
         St::none},
        {"a photo too small", false, false, false, false, false, false, false, Strip::tooSmall, St::none, St::none,
         St::none},
        {"at work", true, false, false, false, false, false, false, Strip::pending, St::toCome, St::toCome, St::toCome},
        {"the PSNR", true, true, false, false, false, false, false, Strip::pending, St::known, St::toCome, St::toCome},
        {"the references", true, true, true, false, false, false, false, Strip::known, St::known, St::toCome,
         St::known},
        {"everything", true, true, true, true, false, false, false, Strip::known, St::known, St::known, St::known},
        {"ended after the PSNR", true, true, false, false, false, true, true, Strip::known, St::known, St::none,
         St::none},
        {"no room for the references, the SSIM after them", true, true, false, true, false, true, false, Strip::known,
         St::known, St::known, St::none},
        {"no room for the SSIM", true, true, true, false, false, false, true, Strip::known, St::known, St::none,
         St::known},
        {"ended before anything", true, false, false, false, true, true, true, Strip::noRoom, St::none, St::none,
         St::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session = sessionOf();
        session.strip.state = c.strip;
        if (c.strip == Strip::known) {
            session.strip.scores.assign(100, 29.0);
            session.strip.scores[7] = 31.5;
        }
        if (c.sweep) {
            session.sweep = std::make_unique<Sweep>();
            session.sweep->scores.assign(100, 29.0);
            session.sweep->ssim.assign(100, 0.5);
            session.sweep->scores[7] = 31.5;
            session.sweep->ssim[7] = 0.875;
            session.sweep->referenceScores[static_cast<int>(Reference::bilinear)] = {12, 34.5, 0.9375};
            session.sweep->done = c.done;
            session.sweep->referencesDone = c.referencesDone;
            session.sweep->ssimDone = c.ssimDone;
            session.sweep->failed = c.failed;
            session.sweep->referencesFailed = c.referencesFailed;
            session.sweep->ssimFailed = c.ssimFailed;
        }
        const TitleScores live = liveScoresOf(session, 7);
        const TitleScores reference = referenceScoresOf(session, Reference::bilinear);
        EXPECT_EQ(live.psnr.state, c.psnr);
        EXPECT_EQ(live.ssim.state, c.ssim);
        EXPECT_EQ(reference.psnr.state, c.reference);
        EXPECT_EQ(reference.ssim.state, c.reference);
        if (c.psnr == St::known) {
            EXPECT_EQ(live.psnr.value, 31.5);
        }
        if (c.ssim == St::known) {
            EXPECT_EQ(live.ssim.value, 0.875);
        }
        if (c.reference == St::known) {
            EXPECT_EQ(reference.psnr.value, 34.5);
            EXPECT_EQ(reference.ssim.value, 0.9375);
        }
    }
}

// The title against a reference, with the sweep's scores set as it publishes them.
TEST(ComparedTitleOf, AgainstAReferenceWithEveryScore) {
    Session session = sessionOf();
    session.target = {40, 25};
    session.against = Reference::bicubic;
    session.comparedShows = ComparedShows::split;
    session.sweep = std::make_unique<Sweep>();
    session.sweep->scores.assign(100, 30.0);
    session.sweep->scores[0] = 31.7049;
    session.sweep->ssim.assign(100, 0.8);
    session.sweep->ssim[0] = 0.86474;
    session.sweep->referenceScores[static_cast<int>(Reference::bicubic)] = {1, 36.1249, 0.94851};
    const Difference difference{852, 90};
    const std::string start = "Compared Threshold \u2014 0.01 against bicubic: ";
    EXPECT_EQ(comparedTitleOf(session, 0.01f, difference, 0, Counted::toCome),
              start + "bicubic image to come, scores to come; bicubic to come (split)");
    session.sweep->done = true;
    session.sweep->referencesDone = true;
    EXPECT_EQ(comparedTitleOf(session, 0.01f, difference, 0),
              start +
                  "85.2 % of pixels differ, at most 90, round trip 31.70 dB, SSIM to come; bicubic 36.12 dB, SSIM "
                  "0.9485 (split)");
    session.sweep->ssimDone = true;
    EXPECT_EQ(comparedTitleOf(session, 0.01f, difference, 0),
              start +
                  "85.2 % of pixels differ, at most 90, round trip 31.70 dB, SSIM 0.8647; bicubic 36.12 dB, SSIM "
                  "0.9485 (split)");
}

// What the window manager's frames and the backend's slider row turn out to be once the windows are framed.
TEST(FramedMetrics, TheLargestFrameAndTheSliderRowWhereTheyDiffer) {
    WindowMetrics assumed;
    assumed.frame = Frame{4, 4, 36, 4};
    assumed.sliderRow = 25;
    const auto framed = [](Frame frame, int clientHeight) {
        ServerWindow w;
        w.found = true;
        w.frame = frame;
        w.client = {400, clientHeight};
        return w;
    };
    const Frame openbox{1, 1, 20, 1};
    // The same frames and slider row as assumed: nothing to lay out again.
    EXPECT_FALSE(framedMetrics(assumed, {framed({4, 4, 36, 4}, 397), framed({}, 200), framed({}, 200)},
                               cv::Rect(0, 0, 400, 372)));
    // A window not found yet: nothing is known.
    ServerWindow missing;
    EXPECT_FALSE(
        framedMetrics(assumed, {framed(openbox, 397), missing, framed(openbox, 200)}, cv::Rect(0, 0, 400, 372)));
    EXPECT_FALSE(framedMetrics(assumed, {framed(openbox, 397)}, cv::Rect(0, 0, 400, 372)));
    // The largest frame on each side, and the slider row below the image area of "Original".
    const std::optional<WindowMetrics> measured =
        framedMetrics(assumed, {framed({1, 2, 20, 1}, 402), framed({5, 1, 29, 5}, 200), framed({0, 0, 0, 0}, 200)},
                      cv::Rect(0, 0, 400, 372));
    ASSERT_TRUE(measured);
    EXPECT_EQ(measured->frame, (Frame{5, 2, 29, 5}));
    EXPECT_EQ(measured->sliderRow, 30);
    // No frames at all (no window manager): the frames differ, the slider row as assumed where none can be read.
    const std::optional<WindowMetrics> bare =
        framedMetrics(assumed, {framed({}, 397), framed({}, 200), framed({}, 200)}, cv::Rect());
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->frame, Frame{});
    EXPECT_EQ(bare->sliderRow, 25);
    // A backend out of step with the server (a 636-pixel tile that the backend still draws 400 wide): the row below
    // its image area is no slider row; only the frame is taken.
    ServerWindow tiled = framed(openbox, 1053);
    tiled.client.width = 636;
    const std::optional<WindowMetrics> outOfStep =
        framedMetrics(assumed, {tiled, framed(openbox, 200), framed(openbox, 200)}, cv::Rect(0, 0, 400, 372));
    ASSERT_TRUE(outOfStep);
    EXPECT_EQ(outOfStep->frame, openbox);
    EXPECT_EQ(outOfStep->sliderRow, 25);
}

// The backend is told the size the server holds a window at only where the two differ for longer than a window
// manager takes to grant a size, and once for each size the server holds.
TEST(BackendOutOfStep, TheServersSizeOnceAWindowManagerHasRefusedTheSizeAsked) {
    using std::chrono::milliseconds;
    const cv::Size tile(636, 1053), asked(680, 453);
    struct Case {
        cv::Size server, backend, told;
        milliseconds since;
        std::optional<cv::Size> tell;
    };
    const Case cases[] = {
        {tile, asked, {}, refusedAfter, tile},                            // refused: the backend draws in part of it
        {tile, asked, {}, refusedAfter * 10, tile},                       // long since
        {tile, asked, {}, refusedAfter - milliseconds(1), std::nullopt},  // the window manager may still grant it
        {tile, asked, tile, refusedAfter * 2, std::nullopt},              // told already
        {{700, 500}, asked, tile, refusedAfter * 2, cv::Size(700, 500)},  // a new size on the server
        {tile, tile, {}, refusedAfter * 2, std::nullopt},                 // in step
        {{}, asked, {}, refusedAfter * 2, std::nullopt},                  // the window is gone
    };
    for (const Case& c : cases) {
        EXPECT_EQ(backendOutOfStep(c.server, c.backend, c.told, c.since), c.tell)
            << c.server << " " << c.backend << " " << c.told << " " << c.since.count();
    }
}

// A window manager gives sizes of its own where the server has all three windows and none at the size asked for.
TEST(GivesSizesOfItsOwn, WhereNoWindowHasTheSizeAsked) {
    const std::array<cv::Size, windowCount> asked = {cv::Size(451, 397), cv::Size(680, 453), cv::Size(680, 453)};
    const auto at = [](std::array<cv::Size, windowCount> sizes) {
        std::vector<ServerWindow> windows(windowCount);
        for (int w = 0; w < windowCount; ++w) {
            windows[w].found = true;
            windows[w].client = sizes[w];
        }
        return windows;
    };
    const cv::Size tile(636, 1053);
    EXPECT_TRUE(givesSizesOfItsOwn(at({tile, tile, tile}), asked));
    EXPECT_FALSE(givesSizesOfItsOwn(at(asked), asked));
    // One granted (the user may have resized another in the meantime): a window manager that grants sizes.
    EXPECT_FALSE(givesSizesOfItsOwn(at({tile, asked[fixedIndex], tile}), asked));
    std::vector<ServerWindow> missing = at({tile, tile, tile});
    missing[comparedIndex].found = false;
    EXPECT_FALSE(givesSizesOfItsOwn(missing, asked));
    EXPECT_FALSE(givesSizesOfItsOwn({}, asked));
}

// The windows start as OpenGL ones but on a Wayland compositor alone.
TEST(StartsWithOpenGlWindows, ButOnAWaylandCompositorAlone) {
    EXPECT_TRUE(startsWithOpenGlWindows(WindowSystem::x11));
    EXPECT_TRUE(startsWithOpenGlWindows(WindowSystem::chosen));
    EXPECT_FALSE(startsWithOpenGlWindows(WindowSystem::wayland));
}

// Only the first picture of OpenGL windows, failing for another reason than memory, means plain windows.
TEST(FallsBackToPlainWindows, OnlyOnTheFirstPictureOfOpenGlWindows) {
    struct Case {
        bool openGl, shown;
        int code;
        bool fallsBack;
    };
    const Case cases[] = {
        {true, false, cv::Error::OpenGlApiCallError, true}, {true, false, cv::Error::StsError, true},
        {true, false, cv::Error::StsNoMem, false},          {true, true, cv::Error::OpenGlApiCallError, false},
        {true, true, cv::Error::StsError, false},           {false, false, cv::Error::StsError, false},
        {false, true, cv::Error::StsError, false},
    };
    for (const Case& c : cases) {
        Session session = sessionOf();
        session.openGl = c.openGl;
        session.pictureShown = c.shown;
        EXPECT_EQ(fallsBackToPlainWindows(session, cv::Exception(c.code, "", "", "", 0)), c.fallsBack)
            << c.openGl << c.shown << " " << c.code;
    }
}

// The sweep starts where the photo has a round trip and the machine the room; otherwise the strip says why at once.
TEST(StartScoring, StartsTheSweepOrSaysWhyNot) {
    Session tiny = sessionOf({3, 40});
    EXPECT_TRUE(startScoring(tiny, -1));
    EXPECT_EQ(tiny.strip.state, StripScores::State::tooSmall);
    EXPECT_EQ(tiny.sweep, nullptr);
    Session cramped = sessionOf();
    EXPECT_TRUE(startScoring(cramped, 1000));
    EXPECT_EQ(cramped.strip.state, StripScores::State::noRoom);
    EXPECT_EQ(cramped.sweep, nullptr);
    Session roomy = sessionOf();
    EXPECT_FALSE(startScoring(roomy, -1));
    ASSERT_NE(roomy.sweep, nullptr);
    awaitSweep(*roomy.sweep);
    EXPECT_TRUE(followScores(roomy, sliderStart));
    EXPECT_EQ(roomy.strip.state, StripScores::State::known);
    // A flat photo comes back exactly.
    EXPECT_EQ(liveScore(roomy, sliderStart), "inf");
}

}  // namespace
