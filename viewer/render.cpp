// The windows' pictures drawn: views, differences, splits, blend maps, outlines, pixel values and the strip.
#include "render.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "enlarge.hpp"
#include "score.hpp"
#include "stepping.hpp"
#include "windows.hpp"

namespace {

// The digits as 3 x 5 bitmaps, one row a value of three bits (the top bit the left column).
constexpr int glyphWidth = 3;
constexpr int glyphHeight = 5;
constexpr std::array<std::array<std::uint8_t, glyphHeight>, 10> digitGlyphs = {{
    {7, 5, 5, 5, 7},  // 0
    {2, 6, 2, 2, 7},  // 1
    {7, 1, 7, 4, 7},  // 2
    {7, 1, 3, 1, 7},  // 3
    {5, 5, 7, 1, 1},  // 4
    {7, 4, 7, 1, 7},  // 5
    {7, 4, 7, 5, 7},  // 6
    {7, 1, 2, 2, 2},  // 7
    {7, 5, 7, 5, 7},  // 8
    {7, 5, 7, 1, 7},  // 9
}};
constexpr int glyphGap = 1;
constexpr int valueLines = 3;
// Luma weights (of 256) for blue, green and red, and the luma from which text is dark.
constexpr int lumaBlue = 29, lumaGreen = 150, lumaRed = 77;
constexpr int lightLuma = 128;
const cv::Vec3b darkText(0, 0, 0);
const cv::Vec3b lightText(255, 255, 255);

// Writes the three values of target pixel (tx, ty) into its block of the picture, clipped to the picture; each
// glyph pixel is a square of the view's whole scale, so that the digits keep their size on a scaled desktop.
void writeValues(cv::Mat& picture, const View& view, int tx, int ty, const cv::Vec3b& pixel) {
    const int n = view.zoom;
    const int s = std::max(view.scale, 1);
    const int luma = (lumaBlue * pixel[0] + lumaGreen * pixel[1] + lumaRed * pixel[2]) >> 8;
    const cv::Vec3b ink = luma >= lightLuma ? darkText : lightText;
    const int textHeight = valueLines * glyphHeight * s;
    // The gap between lines as at the unscaled magnification, s times as large.
    const int lineGap = s * std::max(0, (n / s - valueLines * glyphHeight) / 4);
    const int top = (n - textHeight - (valueLines - 1) * lineGap) / 2;
    const int blockX = tx * n - view.offset.x;
    const int blockY = ty * n - view.offset.y;
    for (int line = 0; line < valueLines; ++line) {
        const std::string digits = std::to_string(pixel[line]);
        const int width = (static_cast<int>(digits.size()) * (glyphWidth + glyphGap) - glyphGap) * s;
        const int left = (n - width) / 2;
        for (std::size_t d = 0; d < digits.size(); ++d) {
            const auto& glyph = digitGlyphs[digits[d] - '0'];
            for (int gy = 0; gy < glyphHeight * s; ++gy) {
                const int y = blockY + top + line * (glyphHeight * s + lineGap) + gy;
                if (y < 0 || y >= picture.rows) continue;
                for (int gx = 0; gx < glyphWidth * s; ++gx) {
                    const int x = blockX + left + static_cast<int>(d) * (glyphWidth + glyphGap) * s + gx;
                    if (x < 0 || x >= picture.cols) continue;
                    if (glyph[gy / s] & (1 << (glyphWidth - 1 - gx / s))) picture.at<cv::Vec3b>(y, x) = ink;
                }
            }
        }
    }
}

// A colour picture with each pixel an exact k x k block.
cv::Mat magnified(const cv::Mat& picture, int k) {
    cv::Mat out(picture.rows * k, picture.cols * k, CV_8UC3);
    for (int y = 0; y < out.rows; ++y) {
        const cv::Vec3b* from = picture.ptr<cv::Vec3b>(y / k);
        cv::Vec3b* to = out.ptr<cv::Vec3b>(y);
        for (int x = 0; x < out.cols; ++x) to[x] = from[x / k];
    }
    return out;
}

// A picture worked out over the view's region alone (`region`, shownRegion(view)) as renderView shows the whole
// enlargement: the same view of it, as an enlargement of the region's size.
cv::Mat renderRegion(const cv::Mat& ofRegion, const View& view, cv::Rect region, bool withValues) {
    const View regionView{region.size(), view.window, view.zoom, view.offset - region.tl() * view.zoom, view.scale};
    return renderView(ofRegion, regionView, withValues);
}

}  // namespace

cv::Mat renderView(const cv::Mat& enlargement, const View& view, bool withValues) {
    const cv::Size picture = pictureSize(view);
    const cv::Rect region = shownRegion(view);
    if (enlargement.empty() || region.empty() || enlargement.size() != view.target) return {};
    if (view.zoom == 1) return enlargement(region).clone();

    cv::Mat out(picture, CV_8UC3);
    const int n = view.zoom;
    // The enlargement's column of each picture column.
    std::vector<int> columns(picture.width);
    for (int x = 0; x < picture.width; ++x) columns[x] = (view.offset.x + x) / n;
    for (int y = 0; y < picture.height; ++y) {
        const cv::Vec3b* from = enlargement.ptr<cv::Vec3b>((view.offset.y + y) / n);
        cv::Vec3b* to = out.ptr<cv::Vec3b>(y);
        for (int x = 0; x < picture.width; ++x) to[x] = from[columns[x]];
    }
    if (withValues && n >= valuesZoomFor(view)) {
        for (int ty = region.y; ty < region.y + region.height; ++ty) {
            for (int tx = region.x; tx < region.x + region.width; ++tx)
                writeValues(out, view, tx, ty, enlargement.at<cv::Vec3b>(ty, tx));
        }
    }
    return out;
}

cv::Mat renderDifference(const cv::Mat& live, const cv::Mat& fixed, const View& view) {
    const cv::Rect region = shownRegion(view);
    if (live.size() != view.target || fixed.size() != view.target || live.type() != CV_8UC3 ||
        fixed.type() != CV_8UC3 || region.empty())
        return {};
    // Only the region is worked out.
    cv::Mat difference;
    cv::absdiff(live(region), fixed(region), difference);
    difference.convertTo(difference, CV_8UC3, differenceGain);
    return renderRegion(difference, view, region, true);
}

int valuesZoomFor(const View& view) { return valuesZoom * std::max(view.scale, 1); }

cv::Mat inWindow(const cv::Mat& picture, cv::Size window) {
    if (picture.size() == window || window.empty()) return picture;
    cv::Mat out(window, picture.type(), cv::Scalar(marginColour));
    const cv::Point origin = pictureOrigin(window, picture.size());
    const cv::Rect shown = cv::Rect(origin, picture.size()) & cv::Rect(cv::Point(0, 0), window);
    picture(cv::Rect(cv::Point(0, 0), shown.size())).copyTo(out(shown));
    return out;
}

cv::Mat scaledPhoto(const cv::Mat& photo, cv::Size shown) {
    if (photo.empty() || shown == photo.size() || shown.empty()) return photo.clone();
    const int k = shown.width / photo.cols;
    if (k > 1 && shown == cv::Size(photo.cols * k, photo.rows * k)) return magnified(photo, k);
    cv::Mat scaled;
    cv::resize(photo, scaled, shown, 0, 0, cv::INTER_AREA);
    return scaled;
}

cv::Rect regionOnPhoto(cv::Size shown, cv::Size target, cv::Rect region) {
    if (target.empty() || shown.empty()) return {};
    const auto down = [](int v, int to, int from) { return static_cast<int>(std::int64_t{v} * to / from); };
    const auto up = [](int v, int to, int from) { return static_cast<int>((std::int64_t{v} * to + from - 1) / from); };
    const int x0 = down(region.x, shown.width, target.width);
    const int y0 = down(region.y, shown.height, target.height);
    const int x1 = std::max(up(region.x + region.width, shown.width, target.width), x0 + 1);
    const int y1 = std::max(up(region.y + region.height, shown.height, target.height), y0 + 1);
    return cv::Rect(x0, y0, x1 - x0, y1 - y0) & cv::Rect(cv::Point(0, 0), shown);
}

cv::Mat outlineRegion(const cv::Mat& shown, cv::Size target, cv::Rect region, int scale) {
    cv::Mat out = shown.clone();
    if (out.empty() || region == cv::Rect(cv::Point(0, 0), target)) return out;
    const cv::Rect r = regionOnPhoto(shown.size(), target, region);
    if (r.empty()) return out;
    // Each line is `width` pixels thick: the bright one on the region's edge and inside it, the dark one outside.
    const int width = std::max(scale, 1);
    for (int k = 0; k < width; ++k) {
        const cv::Point inner(k, k);
        const cv::Point outer(k + 1, k + 1);
        const cv::Point last = r.br() - cv::Point(1, 1);
        cv::rectangle(out, r.tl() - outer, last + outer, cv::Scalar(outlineShadow), 1);
        if (r.width > 2 * k && r.height > 2 * k)
            cv::rectangle(out, r.tl() + inner, last - inner, cv::Scalar(outlineColour), 1);
    }
    return out;
}

namespace {

// The strip's margin around its plot, the height of its line of text, the least gap between its two texts, the
// spacing of its hatching and the radius of the best position's mark, on an unscaled desktop.
constexpr int stripMargin = 4;
constexpr int stripTextLine = 16;
constexpr int stripTextGap = 8;
constexpr int stripHatchSpacing = 6;
constexpr int bestMarkRadius = 2;
// The gap between the plot and the references' names, and the least gap between two names, on an unscaled desktop.
constexpr int stripLabelGap = 4;
constexpr int stripLabelSpacing = 2;
// The length of each dash of lines that share a row, on an unscaled desktop.
constexpr int stripDash = 4;
// The references whose names stay where the strip's height cannot hold all four, from the last to go: the scalers
// people reach for most often first.
constexpr std::array<Reference, referenceCount> stripLabelsKept = {Reference::bilinear, Reference::bicubic,
                                                                   Reference::lanczos, Reference::nearest};
// The least difference of scores the strip tells apart, by measure: a step of its last decimal. Scores closer than
// one step are drawn on a scale a hundred steps high.
constexpr double psnrStep = 0.01;
constexpr double ssimStep = 0.0001;
constexpr double flatSteps = 100;

// How the strip words the best and present positions; it takes the first of stripWordings whose texts fit.
struct StripWording {
    bool present;     // the present position written at the right as well as the best at the left
    bool score;       // the score after the threshold
    const char* gap;  // between the threshold and the score
    bool named;       // the measure named with the score: " dB" after the PSNR, "SSIM " before the SSIM
};
// Both in full ("best 0.49  34.03 dB", "now 0.51  SSIM 0.9203"), both bare ("best 0.49 34.03"), then the best
// alone (the title of "Compared Threshold" gives the present score) in full, bare, and its threshold alone.
constexpr StripWording stripWordings[] = {
    {true, true, "  ", true},  {true, true, " ", false},  {false, true, "  ", true},
    {false, true, " ", false}, {false, false, "", false},
};

int stripThickness(int scale) { return std::max(1, (scale + 1) / 2); }

void writeStripText(cv::Mat& strip, const std::string& text, cv::Point at, const cv::Vec3b& colour, int scale) {
    cv::putText(strip, text, at, stripFont, stripFontScale * scale, cv::Scalar(colour), stripThickness(scale),
                cv::LINE_8);
}

// The width of a text as the strip writes it, and the height of its letters above the baseline.
cv::Size stripTextSize(const std::string& text, int scale) {
    int skip = 0;
    return cv::getTextSize(text, stripFont, stripFontScale * scale, stripThickness(scale), &skip);
}
int stripTextWidth(const std::string& text, int scale) { return stripTextSize(text, scale).width; }

// A score as the strip writes it: the PSNR as the title does, the SSIM with four decimals; named, with the unit
// after the PSNR and the measure's name before the SSIM.
std::string measureText(double score, StripMeasure measure, bool named) {
    if (measure == StripMeasure::psnr) return scoreText(score) + (named ? " dB" : "");
    char text[16];
    std::snprintf(text, sizeof text, "%.4f", score);
    return (named ? "SSIM " : "") + std::string(text);
}

// A position's label, threshold and score as the strip writes them in a wording.
std::string positionText(const char* label, int position, double score, const StripWording& wording,
                         StripMeasure measure) {
    char threshold[16];
    std::snprintf(threshold, sizeof threshold, "%.2f", static_cast<double>(thresholdFromPosition(position)));
    std::string text = std::string(label) + " " + threshold;
    if (wording.score) text += wording.gap + measureText(score, measure, wording.named);
    return text;
}

// The width the references' names take beside the plot: the widest of them and of what stands there in their
// place.
int labelsWidth(int scale) {
    int widest = 0;
    for (const Reference reference : references)
        widest = std::max(widest, stripTextWidth(referenceName(reference), scale));
    for (const char* text : stripReferencesScoring) widest = std::max(widest, stripTextWidth(text, scale));
    for (const char* text : stripNoRoom) widest = std::max(widest, stripTextWidth(text, scale));
    return widest;
}

// The width of the plot: all but the margins, less the references' names and their gap where that leaves the plot
// a column for each position at least.
int plotWidthOf(int width, int scale) {
    const int all = width - 2 * stripMargin * scale;
    const int beside = all - stripLabelGap * scale - labelsWidth(scale);
    return std::max(1, beside >= sliderMaximum + 1 ? beside : all);
}

// Where labels stand along a column: the rows of their centres, from `wanted` (ascending), moved apart to at least
// `spacing` rows within [first, last], each run of labels that would crowd each other centred on where they want to
// be; false where they cannot all fit.
bool spreadLabels(const std::vector<int>& wanted, int spacing, int first, int last, std::vector<int>& at) {
    const int n = static_cast<int>(wanted.size());
    if (n > 0 && (n - 1) * spacing > last - first) return false;
    struct Run {
        int begin, end, start;
    };
    const auto place = [&](Run& run) {
        double sum = 0;
        for (int k = run.begin; k < run.end; ++k) sum += wanted[k] - (k - run.begin) * spacing;
        const int start = static_cast<int>(std::lround(sum / (run.end - run.begin)));
        run.start = std::clamp(start, first, last - (run.end - run.begin - 1) * spacing);
    };
    std::vector<Run> runs;
    for (int k = 0; k < n; ++k) {
        runs.push_back({k, k + 1, 0});
        place(runs.back());
    }
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t r = 0; r + 1 < runs.size(); ++r) {
            if (runs[r].start + (runs[r].end - runs[r].begin) * spacing <= runs[r + 1].start) continue;
            runs[r].end = runs[r + 1].end;
            runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(r) + 1);
            place(runs[r]);
            merged = true;
            break;
        }
    }
    at.assign(wanted.size(), 0);
    for (const Run& run : runs)
        for (int k = run.begin; k < run.end; ++k) at[k] = run.start + (k - run.begin) * spacing;
    return true;
}

}  // namespace

StripMeasure measureAfterKey(StripMeasure measure, int key) {
    if (key != measureKey) return measure;
    return measure == StripMeasure::psnr ? StripMeasure::ssim : StripMeasure::psnr;
}

int stripColumn(int width, int position, int scale) {
    const int margin = stripMargin * std::max(scale, 1);
    const int plot = plotWidthOf(width, std::max(scale, 1));
    const int positions = sliderMaximum + 1;
    return margin +
           static_cast<int>(std::int64_t{std::clamp(position, 0, sliderMaximum)} * (plot - 1) / (positions - 1));
}

int stripPositionAt(int width, int column, int scale) {
    int nearest = 0;
    for (int p = 1; p <= sliderMaximum; ++p) {
        if (std::abs(stripColumn(width, p, scale) - column) < std::abs(stripColumn(width, nearest, scale) - column))
            nearest = p;
    }
    return nearest;
}

cv::Mat renderStrip(cv::Size size, const StripScores& scores, int position, int scale, StripMeasure measure) {
    using State = StripScores::State;
    scale = std::max(scale, 1);
    cv::Mat strip(size, CV_8UC3, cv::Scalar(stripBackground));
    if (size.empty()) return strip;
    const int margin = stripMargin * scale;
    const int top = stripTextLine * scale;
    const int bottom = size.height - margin;
    const int baseline = top - 4 * scale;
    const int room = size.width - 2 * margin;
    const int plotWidth = plotWidthOf(size.width, scale);
    const cv::Rect plot(margin, top, plotWidth, std::max(1, bottom - top));
    // The first form of a message that fits.
    const auto say = [&](const auto& forms) {
        for (const char* text : forms) {
            if (stripTextWidth(text, scale) > room) continue;
            writeStripText(strip, text, {margin, baseline}, stripText, scale);
            return;
        }
    };
    // The SSIM follows the PSNR: until the PSNR is known, or where it never will be, the strip says so of both.
    const bool ssim = measure == StripMeasure::ssim;
    const bool ofSsim = ssim && scores.state == State::known;
    switch (ofSsim ? scores.ssimState : scores.state) {
        case State::noRoom: ofSsim ? say(stripSsimNoRoom) : say(stripNoRoom); return strip;
        case State::tooSmall: say(stripTooSmall); return strip;
        case State::pending: {
            ofSsim ? say(stripSsimScoring) : say(stripScoring);
            // The positions still to come, hatched.
            cv::Mat hatched = strip(plot & cv::Rect(cv::Point(0, 0), size));
            for (int d = -hatched.rows; d < hatched.cols; d += stripHatchSpacing * scale)
                cv::line(hatched, {d, hatched.rows - 1}, {d + hatched.rows - 1, 0}, cv::Scalar(stripPending), scale);
            cv::line(strip, {stripColumn(size.width, position, scale), top},
                     {stripColumn(size.width, position, scale), bottom}, cv::Scalar(stripNow), scale);
            return strip;
        }
        case State::known: break;
    }
    const std::vector<double>& s = ssim ? scores.ssim : scores.scores;
    if (s.empty()) return strip;
    // The references' scores of this measure, where they are known.
    const bool referencesKnown = scores.referencesState == State::known;
    std::array<double, referenceCount> lineScores{};
    for (int r = 0; r < referenceCount; ++r)
        lineScores[r] = ssim ? scores.referenceScores[r].ssim : scores.referenceScores[r].psnr;
    // The range of the finite scores, the references' with them; an infinite one (equal images) is drawn at the top.
    double low = INFINITY, high = -INFINITY;
    const auto takeIn = [&](double score) {
        if (std::isinf(score)) return;
        low = std::min(low, score);
        high = std::max(high, score);
    };
    int best = 0;
    for (int p = 0; p < static_cast<int>(s.size()); ++p) {
        if (s[p] > s[best]) best = p;
        takeIn(s[p]);
    }
    if (referencesKnown)
        for (const double score : lineScores) takeIn(score);
    if (!(high >= low)) low = high = 0;
    const double step = ssim ? ssimStep : psnrStep;
    if (high - low < step) low = high - flatSteps * step;
    const auto row = [&](double score) {
        const double t = std::isinf(score) ? 1.0 : (score - low) / (high - low);
        return bottom - static_cast<int>(std::lround(t * (bottom - top)));
    };
    // The references' lines, `scale` rows thick, under the rest; references whose lines fall on one row share it in
    // dashes, each in its turn, so that every colour shows.
    std::array<int, referenceCount> lineRows{};
    for (int r = 0; referencesKnown && r < referenceCount; ++r) lineRows[r] = row(lineScores[r]);
    for (int r = 0; referencesKnown && r < referenceCount; ++r) {
        int sharing = 0, turn = 0;
        for (int q = 0; q < referenceCount; ++q) {
            if (lineRows[q] != lineRows[r]) continue;
            if (q < r) ++turn;
            ++sharing;
        }
        const int dash = sharing == 1 ? plot.width : stripDash * scale;
        for (int x = plot.x + turn * dash; x < plot.x + plot.width; x += sharing * dash) {
            const cv::Rect line(x, lineRows[r] - scale / 2, std::min(dash, plot.x + plot.width - x), scale);
            strip(line & cv::Rect(cv::Point(0, 0), size)).setTo(cv::Scalar(stripReferenceColours[r]));
        }
    }
    std::vector<cv::Point> curve;
    for (int p = 0; p < static_cast<int>(s.size()); ++p)
        curve.emplace_back(stripColumn(size.width, p, scale), row(s[p]));
    const int now = std::clamp(position, 0, static_cast<int>(s.size()) - 1);
    cv::line(strip, {curve[now].x, top}, {curve[now].x, bottom}, cv::Scalar(stripNow), scale);
    cv::polylines(strip, curve, false, cv::Scalar(ssim ? stripSsimCurve : stripCurve), scale, cv::LINE_8);
    cv::circle(strip, curve[best], bestMarkRadius * scale, cv::Scalar(stripBest), cv::FILLED, cv::LINE_8);
    // Beside the plot, where the width leaves room: the references' names at their lines, each line led to its
    // name where the names had to move apart; or what stands in their place.
    const int labelsLeft = plot.x + plot.width + stripLabelGap * scale;
    if (labelsLeft + labelsWidth(scale) <= size.width - margin) {
        // A name's baseline is letters / 2 rows below the row it is centred on; its ink reaches `above` rows above
        // that row and `below` rows below it (the letters, and the stroke's spread past them), and stays under the
        // plot's top and `scale` rows from the strip's lower edge, between the centres `first` and `last`.
        const int letters = stripTextSize(referenceName(Reference::lanczos), scale).height;
        const int spread = stripThickness(scale) - 1;
        const int above = letters - letters / 2 + spread, below = letters / 2 + spread;
        const int first = top + above, last = size.height - 1 - scale - below;
        if (referencesKnown) {
            // The most of them that fit, the least kept going first.
            std::vector<Reference> kept;
            std::vector<int> at;
            for (int count = referenceCount; count > 0; --count) {
                kept.assign(stripLabelsKept.begin(), stripLabelsKept.begin() + count);
                std::sort(kept.begin(), kept.end(), [&](Reference a, Reference b) {
                    const int ra = lineRows[static_cast<int>(a)], rb = lineRows[static_cast<int>(b)];
                    return ra != rb ? ra < rb : a < b;
                });
                std::vector<int> wanted;
                for (const Reference r : kept) wanted.push_back(lineRows[static_cast<int>(r)]);
                if (spreadLabels(wanted, above + below + 1 + stripLabelSpacing * scale, first, last, at)) break;
                kept.clear();
            }
            for (std::size_t k = 0; k < kept.size(); ++k) {
                const int r = static_cast<int>(kept[k]);
                const cv::Scalar colour(stripReferenceColours[r]);
                if (at[k] != lineRows[r])
                    cv::line(strip, {plot.x + plot.width + scale / 2, lineRows[r]}, {labelsLeft - 1 - scale, at[k]},
                             colour, scale, cv::LINE_8);
                writeStripText(strip, referenceName(kept[k]), {labelsLeft, at[k] + letters / 2},
                               stripReferenceColours[r], scale);
            }
        } else if (first <= last) {
            const auto& words = scores.referencesState == State::pending ? stripReferencesScoring : stripNoRoom;
            const int centre = std::clamp((top + bottom) / 2, first, last);
            writeStripText(strip, words[0], {labelsLeft, centre + letters / 2}, stripText, scale);
        }
    }
    // The wording is chosen for the widest present text of any position, so that it stays as the slider moves.
    for (const StripWording& wording : stripWordings) {
        const std::string left = positionText("best", best, s[best], wording, measure);
        int widest = 0;
        for (int p = 0; wording.present && p < static_cast<int>(s.size()); ++p)
            widest = std::max(widest, stripTextWidth(positionText("now", p, s[p], wording, measure), scale));
        const int gap = wording.present ? stripTextGap * scale : 0;
        if (stripTextWidth(left, scale) + gap + widest > room) continue;
        writeStripText(strip, left, {margin, baseline}, stripBest, scale);
        if (wording.present) {
            const std::string right = positionText("now", now, s[now], wording, measure);
            writeStripText(strip, right, {size.width - margin - stripTextWidth(right, scale), baseline}, stripNow,
                           scale);
        }
        break;
    }
    return strip;
}

cv::Mat renderSplit(const cv::Mat& left, const cv::Mat& right, int column) {
    if (left.size() != right.size() || left.type() != right.type()) return right.clone();
    cv::Mat out = right.clone();
    const int cut = std::clamp(column - dividerHalfWidth, 0, out.cols);
    if (cut > 0) left(cv::Rect(0, 0, cut, out.rows)).copyTo(out(cv::Rect(0, 0, cut, out.rows)));
    for (int x = column - dividerHalfWidth; x <= column + dividerHalfWidth; ++x) {
        if (x < 0 || x >= out.cols) continue;
        out.col(x).setTo(cv::Scalar(x == column ? dividerLight : dividerDark));
    }
    return out;
}

namespace {

// Along one axis of an enlargement from `sourceLength` to `targetLength` at a threshold: whether each target sample
// of [begin, end) is blended.
std::vector<char> blendedAlong(int sourceLength, int targetLength, float threshold, int begin, int end) {
    std::vector<char> blended(static_cast<std::size_t>(std::max(end - begin, 0)), 0);
    stepping::walk(sourceLength, targetLength, threshold, begin, end, [&](int k, stepping::Sample sample) {
        blended[static_cast<std::size_t>(k - begin)] = sample.blend;
    });
    return blended;
}

}  // namespace

BlendChoice blendChoice(cv::Size source, cv::Size target, float threshold, cv::Point pixel) {
    const bool along = blendedAlong(source.width, target.width, threshold, pixel.x, pixel.x + 1)[0] != 0;
    const bool across = blendedAlong(source.height, target.height, threshold, pixel.y, pixel.y + 1)[0] != 0;
    return stepping::blendChoiceOf(along, across);
}

cv::Mat renderBlendMap(cv::Size source, const View& view, float threshold, float fixedThreshold) {
    const cv::Rect region = shownRegion(view);
    if (region.empty() || source.width < 1 || source.height < 1) return {};
    const cv::Size target = view.target;
    const auto columns = [&](float t) {
        return blendedAlong(source.width, target.width, t, region.x, region.x + region.width);
    };
    const auto rows = [&](float t) {
        return blendedAlong(source.height, target.height, t, region.y, region.y + region.height);
    };
    const std::vector<char> liveColumns = columns(threshold), fixedColumns = columns(fixedThreshold);
    const std::vector<char> liveRows = rows(threshold), fixedRows = rows(fixedThreshold);
    cv::Mat map(region.size(), CV_8UC3);
    for (int y = 0; y < region.height; ++y) {
        cv::Vec3b* out = map.ptr<cv::Vec3b>(y);
        for (int x = 0; x < region.width; ++x) {
            const int live = stepping::blendChoiceOf(liveColumns[x], liveRows[y]);
            const int fixed = stepping::blendChoiceOf(fixedColumns[x], fixedRows[y]);
            out[x] = live == fixed ? blendMapAlike[live] : blendMapOtherwise[live];
        }
    }
    return renderRegion(map, view, region, false);
}
