// The CSV written row by row in single writes, and read back strictly, with every row checked against its photo's
// size.
#include "csv.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// The columns before the sums, and the most a sum of squared errors of 8-bit samples can be per sample.
constexpr int leadingColumns = 4;
constexpr int scoreColumns = positionCount + referenceCount;
// Each score column appears twice, once for its sum of squared errors and once for its SSIM.
constexpr int columnCount = leadingColumns + 2 * scoreColumns;
constexpr std::int64_t largestSquare = 255 * 255;

// The names of the score columns after a prefix: every threshold, then every reference.
void addScoreColumns(std::string& header, const char* prefix) {
    for (int p = 0; p < positionCount; ++p) header += std::string(",") + prefix + thresholdText(p);
    for (Reference reference : references) header += std::string(",") + prefix + referenceKey(reference);
}

// Inner quotes are doubled and the whole is wrapped in quotes, so a"b becomes "a""b"; csvRecords
// undoes this.
std::string quoted(const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string text = "\"";
    for (char c : field) {
        if (c == '"') text += '"';
        text += c;
    }
    return text + "\"";
}

bool wholeNumber(const std::string& text, std::int64_t& value) {
    // strtoll would skip leading spaces and take a plus sign, so the first character is checked
    // here.
    if (text.empty() || !(text[0] == '-' || (text[0] >= '0' && text[0] <= '9'))) return false;
    errno = 0;
    char* end = nullptr;
    const long long read = std::strtoll(text.c_str(), &end, 10);
    // errno, cleared above, shows a number out of range; a character left at end shows trailing
    // text, or no digits at all as in a lone minus sign.
    if (errno != 0 || *end != '\0') return false;
    value = read;
    return true;
}

bool decimal(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // strtod also reads "nan" and "inf", which the finite test turns away. The value may be
    // overwritten even when this returns false.
    return *end == '\0' && std::isfinite(value);
}

// Reads errno, so it must be called before anything else that could change it, such as a close or
// an unlink.
std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Writes all of `text` to fd, in one write where the system takes it whole.
bool writeAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        // A signal that interrupts the call before anything is written is no failure; the same
        // bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// The folder a path lies in, with its final slash ("" for the working folder).
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::string csvHeader() {
    std::string header = "photo,width,height,samples";
    addScoreColumns(header, "sse@");
    addScoreColumns(header, "ssim@");
    return header;
}

// The order of the loops must match csvHeader and rowOf: sums by threshold, sums by reference,
// then SSIMs by threshold and by reference. That is why the references are walked twice. Their
// PSNR is not written, as rowOf works it out again from the sum.
std::string csvRow(const PhotoScores& scores) {
    std::ostringstream row;
    row << quoted(scores.photo) << ',' << scores.size.width << ',' << scores.size.height << ',' << scores.samples;
    for (std::int64_t sum : scores.squaredErrors) row << ',' << sum;
    for (const RoundTripScore& reference : scores.referenceScores) row << ',' << reference.squaredErrors;
    for (double ssim : scores.ssim) row << ',' << ssimText(ssim);
    for (const RoundTripScore& reference : scores.referenceScores) row << ',' << ssimText(reference.ssim);
    row << '\n';
    return row.str();
}

// One pass over the characters, with a state for being inside quotes, where commas and line breaks
// belong to the field. Malformed quoting is not reported here; the result is left to the checks of
// rowOf.
std::vector<CsvRecord> csvRecords(const std::string& text) {
    std::vector<CsvRecord> records;
    int line = 1;
    std::size_t at = 0;
    while (at < text.size()) {
        CsvRecord record;
        // Kept from the record's start, because a quoted line break moves the running count on
        // before the record ends.
        record.line = line;
        std::string field;
        bool quotedField = false, inQuotes = false;
        for (; at < text.size(); ++at) {
            const char c = text[at];
            if (inQuotes) {
                // A doubled quote inside quotes stands for one quote, and both characters are
                // consumed; a single one closes the quoted part.
                if (c == '"' && at + 1 < text.size() && text[at + 1] == '"') {
                    field += '"';
                    ++at;
                } else if (c == '"') {
                    inQuotes = false;
                } else {
                    if (c == '\n') ++line;
                    field += c;
                }
            } else if (c == '"' && field.empty() && !quotedField) {
                // Quotes open only at the start of a field, and once per field: quotedField
                // remembers an opened pair even when it held nothing. Elsewhere a quote is an
                // ordinary character.
                inQuotes = quotedField = true;
            } else if (c == ',') {
                record.fields.push_back(field);
                field.clear();
                quotedField = false;
            } else if (c == '\n') {
                record.ended = true;
                ++line;
                ++at;
                break;
            } else if (c != '\r' || at + 1 >= text.size() || text[at + 1] != '\n') {
                // A carriage return directly before a newline is dropped as part of the line
                // ending; any other one is kept.
                field += c;
            }
        }
        // The last field has no comma after it, so it is added here, whether a newline or the end
        // of the text stopped the loop. A blank line thus gives a record with one empty field.
        record.fields.push_back(field);
        records.push_back(std::move(record));
    }
    return records;
}

std::string rowOf(const std::vector<std::string>& fields, PhotoScores& row) {
    // Must come first, since everything below indexes the fields without checking their number.
    if (fields.size() != static_cast<std::size_t>(columnCount))
        return "has " + std::to_string(fields.size()) + " columns instead of " + std::to_string(columnCount);
    row = PhotoScores{};
    row.photo = fields[0];
    if (row.photo.empty()) return "names no photo";
    std::int64_t width = 0, height = 0;
    if (!wholeNumber(fields[1], width) || !wholeNumber(fields[2], height) || width < 1 || height < 1 ||
        width > INT32_MAX || height > INT32_MAX)
        return "has no size";
    row.size = cv::Size(static_cast<int>(width), static_cast<int>(height));
    // The count is fixed by the size, so it serves as a check on both; a size that gives no
    // samples is refused too.
    if (!wholeNumber(fields[3], row.samples) || row.samples != roundTripSamples(row.size) || row.samples == 0)
        return "has a sample count that does not match its size";
    std::size_t column = leadingColumns;
    const auto sum = [&](std::int64_t& value) {
        // The column moves on even when the value is bad. It then equals the bad column's number
        // counted from 1: the first sum is fields[4], reported as column 5.
        return wholeNumber(fields[column++], value) && value >= 0 && value <= row.samples * largestSquare;
    };
    const auto ssim = [&](double& value) { return decimal(fields[column++], value) && value >= -1 && value <= 1; };
    row.squaredErrors.assign(positionCount, 0);
    for (std::int64_t& value : row.squaredErrors) {
        if (!sum(value)) return "has a bad sum in column " + std::to_string(column);
    }
    for (RoundTripScore& reference : row.referenceScores) {
        if (!sum(reference.squaredErrors)) return "has a bad sum in column " + std::to_string(column);
        // The sum has been checked against the sample count by now, so the PSNR comes from a value
        // in range.
        reference.psnr = psnrOf(reference.squaredErrors, row.samples);
    }
    row.ssim.assign(positionCount, 0.0);
    for (double& value : row.ssim) {
        if (!ssim(value)) return "has a bad SSIM in column " + std::to_string(column);
    }
    for (RoundTripScore& reference : row.referenceScores) {
        if (!ssim(reference.ssim)) return "has a bad SSIM in column " + std::to_string(column);
    }
    return {};
}

CsvRead readCsv(const std::string& path) {
    CsvRead read;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        read.problems.push_back(systemError("cannot read", path));
        return read;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        read.problems.push_back(systemError("cannot read", path));
        return read;
    }
    // The text was read in binary, so line endings and other bytes reach the parser unchanged.
    const std::vector<CsvRecord> records = csvRecords(text);
    if (records.empty() || records[0].fields.empty() || !records[0].ended) {
        read.problems.push_back(path + ": not a CSV of threshold-score (no header)");
        return read;
    }
    std::string header;
    // The header is joined again from its unquoted fields, so quotes around a name or a carriage
    // return at the line's end make no difference to the comparison.
    for (std::size_t k = 0; k < records[0].fields.size(); ++k) header += (k > 0 ? "," : "") + records[0].fields[k];
    if (header != csvHeader()) {
        read.problems.push_back(path + ": not a CSV of threshold-score (its header names other columns)");
        return read;
    }
    for (std::size_t r = 1; r < records.size(); ++r) {
        const CsvRecord& record = records[r];
        const std::string where = path + ": line " + std::to_string(record.line);
        // Tested before the fields, since a cut in the last number can leave a row that still
        // looks valid: 0.987654 cut to 0.98 would pass every check in rowOf.
        if (!record.ended) {
            read.problems.push_back(where + ": the row is cut short, left out");
            continue;
        }
        PhotoScores row;
        const std::string problem = rowOf(record.fields, row);
        if (!problem.empty()) {
            read.problems.push_back(where + ": the row " + problem + ", left out");
            continue;
        }
        // Only rows that passed every check get here; a damaged one adds a problem and leaves the
        // rows around it unaffected.
        read.rows.push_back(std::move(row));
    }
    return read;
}

std::string openCsv(CsvFile& file, const std::string& path) {
    file.path = path;
    const std::string header = csvHeader() + "\n";
    struct stat info {};
    // A path that cannot be looked up, as when nothing is there yet, takes the other branch and
    // gets a new file.
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        file.fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (file.fd < 0) return systemError("cannot write", path);
    } else {
        // Written whole under another name in the same folder, then put in place at once.
        std::string partial = folderOf(path) + ".threshold-score-XXXXXX";
        // The template's last six characters are replaced in place, so partial then holds the real
        // name. The same folder keeps both names on one file system, which rename needs.
        file.fd = mkostemp(partial.data(), O_CLOEXEC);
        if (file.fd < 0) return systemError("cannot write in the folder of", path);
        // The mask can only be read by setting it, so it is set to 0 and put back at once.
        const mode_t mask = umask(0);
        umask(mask);
        // mkostemp makes the file readable by its owner alone, so the usual permissions are given
        // here: a mask of 022 gives 0644. The rename comes last, once the header is written. The
        // descriptor stays open across it, so later rows go to the file now at the path.
        if (fchmod(file.fd, 0666 & ~mask) != 0 || !writeAll(file.fd, header) ||
            rename(partial.c_str(), path.c_str()) != 0) {
            // The message is made first, because unlink and close may change errno.
            const std::string error = systemError("cannot write", path);
            unlink(partial.c_str());
            closeCsv(file);
            return error;
        }
        return {};
    }
    if (!writeAll(file.fd, header)) {
        const std::string error = systemError("cannot write", path);
        closeCsv(file);
        return error;
    }
    return {};
}

std::string appendRow(CsvFile& file, const PhotoScores& scores) {
    // Covers a CSV never opened or already closed, where errno would say nothing of use.
    if (file.fd < 0) return "cannot write " + file.path;
    if (!writeAll(file.fd, csvRow(scores))) return systemError("cannot write", file.path);
    return {};
}

void closeCsv(CsvFile& file) {
    if (file.fd >= 0) close(file.fd);
    // Marks the file as closed, so that a second close does nothing and appendRow refuses further
    // rows.
    file.fd = -1;
}
