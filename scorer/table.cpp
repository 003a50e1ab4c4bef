// The table and the summary, laid out in columns of plain text.
#include "table.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

namespace {

// The positions the table gives the PSNR of besides the best: the fixed threshold's and both ends.
constexpr int fixedPosition = 50;
// Positions count from 0 while thresholds start at 0.01, so position 0 prints as 0.01 and position
// 50 as 0.51.
constexpr int firstPosition = 0;
constexpr int lastPosition = positionCount - 1;
// The ranges of best thresholds the summary counts photos in, and the longest bar it draws for a count.
constexpr int positionsPerRange = 10;
constexpr int longestBar = 40;
// The text curve's rows, and its marks for a position and for the best.
constexpr int curveRows = 10;
constexpr char curveMark = '*';
constexpr char bestMark = 'o';
// Decimals of an SSIM in the table and the summary.
constexpr int shownSsimDecimals = 4;

// The pattern must take exactly one double. Text longer than 63 characters would be cut by
// snprintf, not overrun the buffer.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// The four decimals stand in the pattern itself, so a change to shownSsimDecimals, which sets the
// decimals of the differences, has to be made here too.
std::string ssimShown(double ssim) { return format("%.4f", ssim); }

// A difference of two scores with its sign: "+0.68", "-3.19"; "inf" where either is infinite.
std::string signedDifference(double difference, int decimals) {
    // Infinity less infinity is NaN, so both tests are needed. The sign of an infinite difference
    // is dropped.
    if (std::isinf(difference) || std::isnan(difference)) return "inf";
    char text[64];
    // The plus flag gives a sign to zero as well: 0.0 with two decimals becomes "+0.00".
    std::snprintf(text, sizeof text, "%+.*f", decimals, difference);
    return text;
}

bool sameScores(const PhotoScores& a, const PhotoScores& b) {
    // Exact comparison of doubles works here because scorePhoto passes each SSIM through
    // asWritten: the same six-decimal text parses to the same value again.
    if (a.photo != b.photo || a.size != b.size || a.samples != b.samples || a.squaredErrors != b.squaredErrors ||
        a.ssim != b.ssim)
        return false;
    for (int r = 0; r < referenceCount; ++r) {
        // The reference's psnr is left out of the comparison, since scorePhoto derives it from the
        // squared errors and the samples, both compared already.
        if (a.referenceScores[r].squaredErrors != b.referenceScores[r].squaredErrors ||
            a.referenceScores[r].ssim != b.referenceScores[r].ssim)
            return false;
    }
    return true;
}

// The reference with the least sum (the best PSNR), the first of equal ones.
int bestReference(const PhotoScores& row) {
    int best = 0;
    for (int r = 1; r < referenceCount; ++r) {
        if (row.referenceScores[r].squaredErrors < row.referenceScores[best].squaredErrors) best = r;
    }
    return best;
}

// Lines of cells in columns two spaces apart, each column as wide as its widest cell; the first column aligned
// left, the others right.
std::string columns(const std::vector<std::vector<std::string>>& lines) {
    std::vector<std::size_t> widths;
    for (const std::vector<std::string>& line : lines) {
        // The widths only ever grow, so lines may have different numbers of cells; a column first
        // met here starts at width 0.
        widths.resize(std::max(widths.size(), line.size()), 0);
        for (std::size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], line[c].size());
    }
    std::string text;
    for (const std::vector<std::string>& line : lines) {
        std::string out;
        for (std::size_t c = 0; c < line.size(); ++c) {
            // The subtraction cannot wrap below zero, since the first pass made widths[c] at least
            // as large as every cell in the column.
            const std::string pad(widths[c] - line[c].size(), ' ');
            out += c == 0 ? line[c] + pad : "  " + pad + line[c];
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        text += out + "\n";
    }
    return text;
}

// The set's sums: the squared errors at each position and of each reference, and the samples.
struct SetSums {
    // Sized and zeroed at once, so that setSums can add by position without checking.
    std::vector<std::int64_t> squaredErrors = std::vector<std::int64_t>(positionCount, 0);
    std::array<std::int64_t, referenceCount> referenceErrors{};
    std::int64_t samples = 0;
};

SetSums setSums(const std::vector<PhotoScores>& rows) {
    SetSums sums;
    for (const PhotoScores& row : rows) {
        // Each row must hold positionCount sums; the index is not checked.
        for (int p = 0; p < positionCount; ++p) sums.squaredErrors[p] += row.squaredErrors[p];
        for (int r = 0; r < referenceCount; ++r) sums.referenceErrors[r] += row.referenceScores[r].squaredErrors;
        sums.samples += row.samples;
    }
    return sums;
}

// The mean over the photos of a value of each.
template <typename Value>
double meanOf(const std::vector<PhotoScores>& rows, Value value) {
    // The rows must not be empty, or this divides zero by zero; summary returns before calling it
    // in that case. One infinite value makes the whole mean infinite.
    double sum = 0;
    for (const PhotoScores& row : rows) sum += value(row);
    return sum / static_cast<double>(rows.size());
}

// The position of the highest of the values, the lowest of equal ones.
int highest(const std::vector<double>& values) {
    int best = 0;
    for (int p = 1; p < static_cast<int>(values.size()); ++p) {
        // The strict comparison keeps the earlier position on a tie: 30.1, 31.2, 31.2 gives 1.
        // Several infinite values likewise give the first of them.
        if (values[p] > values[best]) best = p;
    }
    return best;
}

// How many photos have their best threshold in each tenth of the range, each with a bar.
std::string rangeCounts(const std::vector<PhotoScores>& rows) {
    // positionCount has to be a multiple of positionsPerRange, or the last positions would index
    // past the end. Position 57 falls in range 57 / 10 = 5, labelled 0.51-0.60.
    std::vector<int> counts(positionCount / positionsPerRange, 0);
    for (const PhotoScores& row : rows) ++counts[bestPosition(row.squaredErrors) / positionsPerRange];
    const int most = *std::max_element(counts.begin(), counts.end());
    std::vector<std::vector<std::string>> lines;
    for (std::size_t k = 0; k < counts.size(); ++k) {
        const int first = static_cast<int>(k) * positionsPerRange;
        lines.push_back({"  " + thresholdText(first) + "-" + thresholdText(first + positionsPerRange - 1),
                         std::to_string(counts[k])});
    }
    // The bars after the counts, each from the same column.
    std::istringstream laidOut(columns(lines));
    std::string text, line;
    // columns ends each line with a newline and keeps their order, so line k belongs to counts[k].
    // The counts are aligned right, so the lines are equally long and the bars start together.
    for (std::size_t k = 0; k < counts.size() && std::getline(laidOut, line); ++k) {
        // Rounded up, so that a range with even one photo shows a mark: 1 of a most of 100 gives
        // (40 + 99) / 100 = 1, while the fullest range gets exactly 40.
        const int bar = most == 0 ? 0 : (counts[k] * longestBar + most - 1) / most;
        text += line + (bar > 0 ? "  " + std::string(static_cast<std::size_t>(bar), '#') : "") + "\n";
    }
    return text;
}

// The text curve of the set's PSNR at every position: a column a position, 0.01 at the left, the best marked.
std::string curve(const std::vector<double>& psnr, int best) {
    // Starting with low above high lets the test after the loop tell whether any finite value was
    // met.
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (double value : psnr) {
        // An infinite value would leave no finite scale for the others.
        if (std::isinf(value)) continue;
        low = std::min(low, value);
        high = std::max(high, value);
    }
    const bool anyFinite = low <= high;
    std::vector<std::string> grid(curveRows, std::string(positionCount, ' '));
    for (int p = 0; p < positionCount; ++p) {
        // Row 0 is the top. Infinite values stay there, and so does a flat curve, for which the
        // division below would be zero by zero.
        int row = 0;
        if (anyFinite && !std::isinf(psnr[p]) && high > low)
            row = static_cast<int>(std::lround((high - psnr[p]) / (high - low) * (curveRows - 1)));
        grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(p)] = p == best ? bestMark : curveMark;
    }
    // When the best is infinite its mark stands on the top row, so that row is labelled "inf"
    // rather than with the highest finite value.
    const std::string top = anyFinite && !std::isinf(psnr[best]) ? scoreText(high) : "inf";
    const std::string bottom = anyFinite ? scoreText(low) : "inf";
    const std::size_t labelWidth = std::max(top.size(), bottom.size());
    std::string text;
    for (int r = 0; r < curveRows; ++r) {
        std::string label = r == 0 ? top : r == curveRows - 1 ? bottom : "";
        label = std::string(labelWidth - label.size(), ' ') + label;
        std::string line = "  " + label + " |" + grid[static_cast<std::size_t>(r)];
        while (line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    // Two spaces, the label and one space, as in the rows above, which puts the "+" right under
    // their "|".
    const std::string margin(2 + labelWidth + 1, ' ');
    text += margin + "+" + std::string(positionCount, '-') + "\n";
    std::string axis(positionCount, ' ');
    // Overwrites as many characters as the label has, so the axis keeps its length; the label must
    // fit between `at` and the end.
    const auto tick = [&axis](int position, int at) {
        const std::string label = thresholdText(position);
        axis.replace(static_cast<std::size_t>(at), label.size(), label);
    };
    tick(firstPosition, 0);
    tick(fixedPosition, fixedPosition);
    // Moved left by its own width, so that the label ends under the last column instead of running
    // past it.
    tick(lastPosition, positionCount - static_cast<int>(thresholdText(lastPosition).size()));
    text += margin + " " + axis + "\n";
    return text;
}

}  // namespace

void orderByPath(std::vector<PhotoScores>& rows, std::vector<std::string>& problems) {
    // A stable sort keeps copies of one path in the order they came in, so the one kept below is
    // the first given.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const PhotoScores& a, const PhotoScores& b) { return a.photo < b.photo; });
    std::vector<PhotoScores> once;
    for (PhotoScores& row : rows) {
        // Equal paths are neighbours after the sort, so comparing with the last row kept finds
        // every duplicate.
        if (!once.empty() && once.back().photo == row.photo) {
            if (!sameScores(once.back(), row))
                problems.push_back(row.photo + ": found more than once with other scores; the first kept");
            continue;
        }
        once.push_back(std::move(row));
    }
    rows = std::move(once);
}

// Every position of one photo compares the same number of samples, so the least sum is also the
// best PSNR, and whole numbers compare without rounding. An empty vector gives 0.
int bestPosition(const std::vector<std::int64_t>& squaredErrors) {
    int best = 0;
    for (int p = 1; p < static_cast<int>(squaredErrors.size()); ++p) {
        if (squaredErrors[p] < squaredErrors[best]) best = p;
    }
    return best;
}

int bestSsimPosition(const std::vector<double>& ssim) { return highest(ssim); }

std::string photoTable(const std::vector<PhotoScores>& rows) {
    // The header's cells and those of each row below must match in number and order. Without rows,
    // the header alone is returned.
    std::vector<std::vector<std::string>> lines = {
        {"photo", "size", "best", "PSNR", "@" + thresholdText(fixedPosition), "@" + thresholdText(firstPosition),
         "@" + thresholdText(lastPosition), "SSIM best", "SSIM", "reference", "PSNR"}};
    for (const PhotoScores& row : rows) {
        const auto psnrAt = [&row](int p) { return scoreText(psnrOf(row.squaredErrors[p], row.samples)); };
        const int best = bestPosition(row.squaredErrors);
        const int bestSsim = bestSsimPosition(row.ssim);
        const int reference = bestReference(row);
        lines.push_back({row.photo, std::to_string(row.size.width) + " x " + std::to_string(row.size.height),
                         thresholdText(best), psnrAt(best), psnrAt(fixedPosition), psnrAt(firstPosition),
                         psnrAt(lastPosition), thresholdText(bestSsim), ssimShown(row.ssim[bestSsim]),
                         referenceName(references[reference]),
                         scoreText(psnrOf(row.referenceScores[reference].squaredErrors, row.samples))});
    }
    return columns(lines);
}

std::string summary(const std::vector<PhotoScores>& rows) {
    std::string text = std::to_string(rows.size()) + (rows.size() == 1 ? " photo" : " photos");
    // Returning here keeps the means below from dividing by zero photos.
    if (rows.empty()) return text + "\n";
    const SetSums sums = setSums(rows);
    text += ", " + std::to_string(sums.samples) + " samples\n";

    std::vector<double> setPsnr(positionCount), meanPsnr(positionCount), meanSsim(positionCount);
    for (int p = 0; p < positionCount; ++p) {
        // Pooling the errors weighs photos by their samples, whereas the mean below counts each
        // photo once. The two can differ even for photos of equal size: PSNRs of 30 and 40 dB
        // average 35 dB, but pool to about 32.6 dB.
        setPsnr[p] = psnrOf(sums.squaredErrors[p], sums.samples);
        meanPsnr[p] = meanOf(rows, [p](const PhotoScores& row) { return psnrOf(row.squaredErrors[p], row.samples); });
        meanSsim[p] = meanOf(rows, [p](const PhotoScores& row) { return row.ssim[p]; });
    }
    const int best = bestPosition(sums.squaredErrors);
    const int bestMean = highest(meanPsnr);
    const int bestSsim = highest(meanSsim);
    text += "best threshold " + thresholdText(best) + ": " + scoreText(setPsnr[best]) + " dB over all samples\n";
    text += "best threshold by the mean of the photos' PSNR: " + thresholdText(bestMean) + ", " +
            scoreText(meanPsnr[bestMean]) + " dB\n";
    text += "best threshold by the mean of the photos' SSIM: " + thresholdText(bestSsim) + ", " +
            ssimShown(meanSsim[bestSsim]) + "\n";

    // The SSIM here is the mean at the threshold with the best pooled PSNR, not the highest mean
    // SSIM reported above; the references' differences are taken from it.
    text += "the references over all samples, against the best threshold " + thresholdText(best) + " (" +
            scoreText(setPsnr[best]) + " dB, SSIM " + ssimShown(meanSsim[best]) + "):\n";
    std::vector<std::vector<std::string>> lines;
    for (int r = 0; r < referenceCount; ++r) {
        const double psnr = psnrOf(sums.referenceErrors[r], sums.samples);
        const double ssim = meanOf(rows, [r](const PhotoScores& row) { return row.referenceScores[r].ssim; });
        // A positive difference means the reference scores higher than the best threshold.
        lines.push_back({"  " + std::string(referenceName(references[r])), scoreText(psnr) + " dB",
                         "(" + signedDifference(psnr - setPsnr[best], 2) + ")", "SSIM " + ssimShown(ssim),
                         "(" + signedDifference(ssim - meanSsim[best], shownSsimDecimals) + ")"});
    }
    text += columns(lines);

    text += "photos by the range of their best threshold:\n" + rangeCounts(rows);
    text += "PSNR over all samples at every position, in dB (" + std::string(1, bestMark) + ": the best):\n" +
            curve(setPsnr, best);
    return text;
}
