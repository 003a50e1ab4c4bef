// Drawing the windows' pictures: a view of an enlargement (a region at 1:1 or each target pixel an exact n x n
// block, with each pixel's values written inside it from valuesZoom on), the same view of the difference of two
// enlargements, "Original" scaled for the screen with the region the views show outlined, and each picture in the
// middle of a window larger than it.
#pragma once

#include <opencv2/core.hpp>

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
// apart from the written values. A fresh continuous image, which the window may keep.
cv::Mat renderView(const cv::Mat& enlargement, const View& view);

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
