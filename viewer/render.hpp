// Drawing the windows' pictures: a view of an enlargement (a region at 1:1 or each target pixel an exact n x n
// block, with each pixel's values written inside it from valuesZoom on), the same view of the difference of two
// enlargements, "Original" scaled for the screen with the region the views show outlined, and each picture in the
// middle of a window larger than it.
#pragma once

#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "keys.hpp"
#include "score.hpp"
#include "stepping.hpp"
#include "view.hpp"

// The magnification on an unscaled desktop from which each target pixel's three values (blue, green, red, top to
// bottom) are written inside its block, in black on light pixels and white on dark ones. On a desktop of whole
// scale s they are written from s times that on, each glyph pixel an s x s square, so that they keep their size.
constexpr int valuesZoom = 16;

// The magnification from which a view writes the values.
int valuesZoomFor(const View& view);

// The colour around a picture in a window larger than it.
const cv::Vec3b marginColour(48, 48, 48);

// The colours of the outline on "Original": a line on the region's edge and a dark one just outside it, each as
// thick as the desktop's whole scale.
const cv::Vec3b outlineColour(0, 255, 255);
const cv::Vec3b outlineShadow(0, 0, 0);

// The picture of a view of an enlargement (8-bit, three channels, of the view's target size): pictureSize(view)
// pixels, the picture's pixel (x, y) being the enlargement's pixel ((offset.y + y) / zoom, (offset.x + x) / zoom)
// apart from the values written (unless told not to). A fresh continuous image, which the window may keep.
cv::Mat renderView(const cv::Mat& enlargement, const View& view, bool withValues = true);

// How many times the difference view brightens each level of difference.
constexpr int differenceGain = 16;

// The picture of the difference of two enlargements of the view's target size: in the view's region, each channel
// min(255, differenceGain * |live - fixed|), magnified and written exactly as renderView shows an enlargement.
// Empty where either enlargement is not of that size.
cv::Mat renderDifference(const cv::Mat& live, const cv::Mat& fixed, const View& view);

// The photograph for "Original" at size `shown`: itself where that is its size, each pixel an exact k x k block
// where it is k times its size, otherwise scaled with area averaging. Made once; the outline goes on a copy.
cv::Mat scaledPhoto(const cv::Mat& photo, cv::Size shown);

// The scaled photograph with the part that corresponds to `region` of an enlargement of size `target` outlined,
// the lines `scale` pixels thick; the picture as it is (a copy) when the region is the whole enlargement.
cv::Mat outlineRegion(const cv::Mat& shown, cv::Size target, cv::Rect region, int scale = 1);

// A picture as a window of size `window` shows it: at pictureOrigin, with marginColour around it where the window
// is larger, cut at the window's edge where it is smaller; the picture itself where the sizes are equal.
cv::Mat inWindow(const cv::Mat& picture, cv::Size window);

// Where `region` of the enlargement lies in a picture of size `shown` of the whole: the smallest rectangle of
// its pixels that covers it.
cv::Rect regionOnPhoto(cv::Size shown, cv::Size target, cv::Rect region);

// What the strip under the photo in "Original" knows of the round-trip scores: the PSNR of the slider positions
// (`state`, which is also why there are no scores at all), the references' scores and the SSIM of the positions,
// each published on its own as the sweep finds it (tooSmall is the PSNR's alone).
struct StripScores {
    enum class State { pending, known, noRoom, tooSmall };
    State state = State::pending;
    std::vector<double> scores;  // the PSNR of each slider position, once known
    State referencesState = State::pending;
    std::array<RoundTripScore, referenceCount> referenceScores{};  // in the order of `references`, once known
    State ssimState = State::pending;
    std::vector<double> ssim;  // the SSIM of each slider position, once known
};

// Which of the two measures the strip draws, and what it draws after a key: measureKey switches it, any other key
// changes nothing.
enum class StripMeasure { psnr, ssim };
StripMeasure measureAfterKey(StripMeasure measure, int key);

// The colours of the references' lines on the strip, in the order of `references`: nearest red, bilinear orange,
// bicubic pink, Lanczos white.
const std::array<cv::Vec3b, referenceCount> stripReferenceColours = {cv::Vec3b(70, 70, 235), cv::Vec3b(40, 150, 255),
                                                                     cv::Vec3b(200, 90, 255), cv::Vec3b(250, 250, 250)};

// The strip of this size (the width of "Original", stripHeight times the whole scale) for one measure: its score of
// every slider position from left to right as a curve on a scale of its own, the slider's position now and the best
// position marked, and each reference's score as a line across the curve in its colour, the scale taking in both;
// the best threshold and score written at its left and the present ones at its right, in as many words as the width
// has room for (none on the narrowest), the references' names beside the plot at their lines' right where the width
// leaves room for them, all never overlapping. While the measure's scores are to come, the positions are hatched;
// where there are none, it says why, in the longest words that fit; while the references' scores are to come, or
// where there was no room for them, the place of their names says so. Lines and letters are `scale` times as large
// as on an unscaled desktop.
cv::Mat renderStrip(cv::Size size, const StripScores& scores, int position, int scale,
                    StripMeasure measure = StripMeasure::psnr);

// The column of the strip where a slider position is drawn, and the position drawn nearest a column; the columns
// right of the last position are where the references' names go, where the width leaves room for them.
int stripColumn(int width, int position, int scale);
int stripPositionAt(int width, int column, int scale);

// The split view: `left` left of the column and `right` right of it (two pictures of one size), with a divider
// 3 pixels wide centred on the column (a light line between two dark ones), cut at the pictures' edges.
cv::Mat renderSplit(const cv::Mat& left, const cv::Mat& right, int column);
constexpr int dividerHalfWidth = 1;
const cv::Vec3b dividerLight(255, 255, 255);
const cv::Vec3b dividerDark(0, 0, 0);

// Which of the four rounded-down means a target pixel of an enlargement takes (stepping.hpp).
using stepping::BlendChoice;
using stepping::blendChoices;
// The blend map's colours of the four choices (the sample alone grey, along the row blue, across rows green, both
// magenta): dim where the two thresholds choose alike, bright where the live one chooses otherwise than the fixed.
const std::array<cv::Vec3b, blendChoices> blendMapAlike = {cv::Vec3b(70, 70, 70), cv::Vec3b(150, 80, 0),
                                                           cv::Vec3b(0, 120, 0), cv::Vec3b(130, 0, 130)};
const std::array<cv::Vec3b, blendChoices> blendMapOtherwise = {cv::Vec3b(200, 200, 200), cv::Vec3b(255, 170, 60),
                                                               cv::Vec3b(90, 255, 90), cv::Vec3b(255, 120, 255)};

// The blend choice of every target pixel of an enlargement of `source` to the view's target at `threshold`, from
// the stepping rule: its column's blend along the row, its row's blend across rows.
BlendChoice blendChoice(cv::Size source, cv::Size target, float threshold, cv::Point pixel);

// The blend map of the view: each target pixel of the view's region in the colour of the choice the enlargement at
// `threshold` takes there, bright where the one at `fixedThreshold` takes another; magnified as renderView
// magnifies, without values written.
cv::Mat renderBlendMap(cv::Size source, const View& view, float threshold, float fixedThreshold);
