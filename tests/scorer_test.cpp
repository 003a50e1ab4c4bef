// threshold-score's pieces: its command line, the folders walked, the CSV written and read back, the table and the
// summary against sums worked out here, the memory budget's waits, and the progress line's text.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "budget.hpp"
#include "csv.hpp"
#include "options.hpp"
#include "photos.hpp"
#include "progress.hpp"
#include "scores.hpp"
#include "table.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long a test waits for something that must happen, on a loaded machine; and how long it watches something that
// must not happen before it is let.
constexpr std::chrono::seconds mustHappenWithin{60};
// The checks after such a watch can pass for the wrong reason if it is too short, because a thread
// that has not started yet looks the same as one that waits. Lengthening it adds to the running
// time of each test that watches.
constexpr std::chrono::milliseconds watchedFor{300};

// mkdtemp replaces the six X's in place and creates the folder, so it needs a string it can write
// to and not a literal. The caller owns the folder and removes it with remove_all at its end.
std::string freshFolder() {
    std::string pattern = (fs::temp_directory_path() / "scorer-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    return pattern;
}

// An ofstream does not create folders, so the parents are made first. The stream is a temporary
// that closes at the end of its statement, so the text can be read back as soon as this returns.
void writeText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives empty text, so a missing file shows up as a failed comparison
// and not as an exception.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits until the condition holds; whether it did within mustHappenWithin.
template <typename Condition>
bool eventually(Condition condition) {
    // The steady clock does not jump when the system's time is set, so the limit is one of real
    // waiting.
    const Clock::time_point end = Clock::now() + mustHappenWithin;
    // The condition is tested before the clock, so it is looked at once more after the last sleep,
    // and one that already holds costs no sleep at all.
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A photo's scores made up: every sum and SSIM distinct, from the seed.
PhotoScores madeUp(const std::string& photo, cv::Size size, int seed) {
    PhotoScores scores;
    scores.photo = photo;
    scores.size = size;
    // The count is not simply width times height times three: for 451x300 the row test below
    // expects 403200, where 451 * 300 * 3 is 405900. rowOf refuses a row whose count does not
    // match its size, so it has to come from this function.
    scores.samples = roundTripSamples(size);
    for (int p = 0; p < positionCount; ++p) {
        // The sums rise with the position, so position 0 has the best PSNR until a test overwrites
        // some of them. At about 3 a sample they also stay far below the 255 * 255 a sample that
        // rowOf still accepts.
        scores.squaredErrors.push_back(scores.samples * 3 + 7 * p + seed);
        // The CSV keeps six decimals and expectSame compares doubles exactly, so the value is
        // rounded the same way beforehand. With seed 17 and position 0 it is 0.5000221, which
        // would not come back equal from a row otherwise.
        scores.ssim.push_back(asWritten(0.5 + 0.001 * p + 0.0000013 * seed));
    }
    for (int r = 0; r < referenceCount; ++r) {
        // About 2 a sample against the positions' 3, so here the references beat the positions in
        // PSNR.
        scores.referenceScores[r].squaredErrors = scores.samples * 2 + r + seed;
        // The PSNR follows from the sum and the sample count. The CSV has no column for it, and
        // expectSame does not compare it.
        scores.referenceScores[r].psnr = psnrOf(scores.referenceScores[r].squaredErrors, scores.samples);
        scores.referenceScores[r].ssim = asWritten(0.8 + 0.01 * r);
    }
    return scores;
}

// Doubles are compared for exact equality, which holds for a row read back because madeUp rounds
// its SSIM to what the CSV can hold.
void expectSame(const PhotoScores& a, const PhotoScores& b) {
    EXPECT_EQ(a.photo, b.photo);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_EQ(a.squaredErrors, b.squaredErrors);
    EXPECT_EQ(a.ssim, b.ssim);
    for (int r = 0; r < referenceCount; ++r) {
        EXPECT_EQ(a.referenceScores[r].squaredErrors, b.referenceScores[r].squaredErrors) << r;
        EXPECT_EQ(a.referenceScores[r].ssim, b.referenceScores[r].ssim) << r;
    }
}

// ---- the command line

struct CommandCase {
    std::vector<std::string> arguments;
    Asked asked;
    std::string csv;
    // 0 stands for no --jobs given. It cannot be mistaken for a number asked for, since a 0 on the
    // command line is refused.
    int jobs;
    bool quiet;
    std::vector<std::string> paths;
};

TEST(CommandLine, ReadsWhatItIsGiven) {
    // An option's value may follow as the next argument or after an equals sign, and options may
    // come after paths. After "--" everything is a path, even "--csv" and "-q", and a lone "-" is
    // a path too. Asking for help keeps the paths already read but does not need one.
    const std::vector<CommandCase> cases = {
        {{"a.jpg"}, Asked::score, "", 0, false, {"a.jpg"}},
        {{"--csv", "out.csv", "--jobs", "3", "--quiet", "photos", "b.png"},
         Asked::score,
         "out.csv",
         3,
         true,
         {"photos", "b.png"}},
        {{"photos", "--csv=o.csv", "--jobs=12"}, Asked::score, "o.csv", 12, false, {"photos"}},
        {{"--", "--csv", "-q"}, Asked::score, "", 0, false, {"--csv", "-q"}},
        {{"-"}, Asked::score, "", 0, false, {"-"}},
        {{"--merge", "a.csv", "b.csv"}, Asked::merge, "", 0, false, {"a.csv", "b.csv"}},
        {{"--help"}, Asked::help, "", 0, false, {}},
        {{"photos", "-h"}, Asked::help, "", 0, false, {"photos"}},
        {{"--version"}, Asked::version, "", 0, false, {}},
    };
    for (const CommandCase& c : cases) {
        const Command command = commandOf(c.arguments);
        // The trace lasts until the end of this pass of the loop, so whichever of the checks below
        // fails also prints the arguments.
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(command.asked, c.asked);
        EXPECT_EQ(command.csv, c.csv);
        EXPECT_EQ(command.jobs, c.jobs);
        EXPECT_EQ(command.quiet, c.quiet);
        EXPECT_EQ(command.paths, c.paths);
        EXPECT_EQ(command.error, "");
    }
}

TEST(CommandLine, RefusesWhatIsWrongWithAReason) {
    // The reasons for refusal, in groups: no path at all, a job count outside 1 to 4096 or not a
    // number, an option at the end without its value, an empty CSV name, an unknown option, and a
    // merge without files or together with --csv or --jobs.
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"--quiet"},
        {"--jobs", "0", "a.jpg"},
        {"--jobs", "-2", "a.jpg"},
        {"--jobs", "two", "a.jpg"},
        {"--jobs", "4097", "a.jpg"},
        {"a.jpg", "--jobs"},
        {"a.jpg", "--csv"},
        {"--csv=", "a.jpg"},
        {"--frobnicate", "a.jpg"},
        {"--merge"},
        {"--merge", "--csv", "o.csv", "a.csv"},
        {"--merge", "--jobs", "2", "a.csv"},
    };
    for (const std::vector<std::string>& arguments : wrong) {
        const Command command = commandOf(arguments);
        EXPECT_EQ(command.asked, Asked::wrong) << ::testing::PrintToString(arguments);
        EXPECT_NE(command.error, "") << ::testing::PrintToString(arguments);
    }
}

TEST(CommandLine, HelpNamesEveryOption) {
    const std::string text = help();
    for (const char* option : {"--csv FILE", "--jobs N", "--quiet", "--merge", "--help", "--version"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
    // The help has to begin with the usage text word for word: the comparison covers just as many
    // characters as the usage has, and 0 means equal.
    EXPECT_EQ(text.compare(0, usage().size(), usage()), 0);
    // The 16 characters are the program's name and the space after it, so the test holds for
    // whatever version number follows.
    EXPECT_EQ(version().compare(0, 16, "threshold-score "), 0);
}

// ---- the folders walked

TEST(Photos, ExtensionsAreTheLibrarysWhateverTheirCase) {
    // The last extension decides, so "a.jpg.bak" is no photo. The name ".jpg" counts as a dot file
    // without an extension, and "jpg" has no dot at all. The comparison covers the whole
    // extension, which keeps "a.jpgx" out.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a.jpg", true},  {"a.JPG", true}, {"a.Jpeg", true}, {"a.png", true},      {"a.tif", true},
        {"a.TIFF", true}, {"a.bmp", true}, {"a.webp", true}, {"a.pbm", true},      {"a.pgm", true},
        {"a.ppm", true},  {"a.jp2", true}, {"a.txt", false}, {"a.jpg.bak", false}, {"jpg", false},
        {".jpg", false},  {"a.", false},   {"a.gif", false}, {"a.jpgx", false},    {"a.csv", false},
    };
    for (const auto& [name, photo] : cases) EXPECT_EQ(hasPhotoExtension(name), photo) << name;
}

TEST(Photos, FoldersAreWalkedAndTheFilesNamedAreKeptInPathOrder) {
    const std::string root = freshFolder();
    // The files hold a single letter and no picture, so the walk has to choose by name alone
    // without opening them.
    for (const char* file : {"set/b.png", "set/A.JPG", "set/notes.txt", "set/sub/c.jpeg", "set/sub/deeper/d.TiFf",
                             "set/sub/e.webp", "set/.hidden.jpg", "set/noextension", "set/z.jpg.bak"})
        writeText(root + "/" + file, "x");
    // writeText makes only folders that get a file, so the empty one is made here. It must add
    // neither a photo nor a problem.
    fs::create_directories(root + "/set/empty");
    const std::string set = root + "/set";
    // The order is that of the path's bytes: the dot comes before capitals and capitals before
    // small letters, so ".hidden.jpg" precedes "A.JPG" and that precedes "b.png". The three names
    // missing here are the ones without a photo's extension.
    const std::vector<std::string> walked = {
        set + "/.hidden.jpg",       set + "/A.JPG",     set + "/b.png", set + "/sub/c.jpeg",
        set + "/sub/deeper/d.TiFf", set + "/sub/e.webp"};
    FoundPhotos found = findPhotos({set});
    EXPECT_EQ(found.photos, walked);
    EXPECT_TRUE(found.problems.empty());

    // With a slash after the folder, the same paths.
    EXPECT_EQ(findPhotos({set + "/"}).photos, walked);

    // A file named directly is kept whatever its name, or whether it is there at all; each path once.
    found = findPhotos({set + "/notes.txt", set, root + "/missing.jpg", set + "/b.png"});
    // b.png is both named directly and found in the folder, so it adds nothing to what was walked.
    // Only the text file and the missing photo are new.
    std::vector<std::string> expected = walked;
    expected.push_back(set + "/notes.txt");
    expected.push_back(root + "/missing.jpg");
    // Named files are not put at the end but sorted in among the walked ones: missing.jpg comes
    // first, as "m" precedes the "s" of "set", and notes.txt falls between b.png and the
    // subfolder.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found.photos, expected);
    fs::remove_all(root);
}

// ---- the CSV

TEST(Csv, HeaderNamesTheColumnsInOrder) {
    // csvHeader gives the line without its line break, which is why callers add one, while csvRow
    // ends its row itself.
    const std::vector<CsvRecord> records = csvRecords(csvHeader() + "\n");
    ASSERT_EQ(records.size(), 1u);
    const std::vector<std::string>& names = records[0].fields;
    ASSERT_EQ(names.size(), 4u + 2 * (100 + 4));
    const std::vector<std::pair<std::size_t, std::string>> at = {
        {0, "photo"},         {1, "width"},          {2, "height"},         {3, "samples"},
        {4, "sse@0.01"},      {53, "sse@0.50"},      {54, "sse@0.51"},      {103, "sse@1.00"},
        {104, "sse@nearest"}, {105, "sse@bilinear"}, {106, "sse@bicubic"},  {107, "sse@lanczos"},
        {108, "ssim@0.01"},   {207, "ssim@1.00"},    {208, "ssim@nearest"}, {211, "ssim@lanczos"},
    };
    for (const auto& [column, name] : at) EXPECT_EQ(names[column], name) << column;
}

TEST(Csv, RowsReadBackAsWritten) {
    // The odd paths hold what a CSV must quote or may lose: a comma, quotes, line breaks of both
    // kinds, and spaces at the ends of the name.
    for (const std::string& path : {std::string("photos/plain.jpg"), std::string("odd, \"quoted\"\nname.png"),
                                    std::string("with\r\nbreak.png"), std::string(" spaced .png")}) {
        const PhotoScores written = madeUp(path, {451, 300}, 17);
        const std::string row = csvRow(written);
        EXPECT_EQ(row.back(), '\n');
        const std::vector<CsvRecord> records = csvRecords(csvHeader() + "\n" + row);
        ASSERT_EQ(records.size(), 2u) << path;
        // A record counts as ended only if its line break was there, which is how a row cut short
        // by an interrupted run can be told from a whole one.
        EXPECT_TRUE(records[1].ended);
        PhotoScores read;
        // rowOf returns an empty text when the fields make a valid row and the reason when they do
        // not.
        EXPECT_EQ(rowOf(records[1].fields, read), "") << path;
        expectSame(read, written);
    }
    // A path without anything to quote is written as it is, and the SSIM with six decimals.
    const std::string row = csvRow(madeUp("photos/plain.jpg", {451, 300}, 0));
    const std::string start = "photos/plain.jpg,451,300,403200,";
    EXPECT_EQ(row.compare(0, start.size(), start), 0) << row.substr(0, 40);
    // With seed 0 the first two positions have an SSIM of 0.5 and 0.501, written here with their
    // trailing zeros.
    EXPECT_NE(row.find(",0.500000,0.501000,"), std::string::npos);
}

TEST(Csv, DamagedRowsAreRefused) {
    const std::vector<std::string> good = csvRecords(csvRow(madeUp("a.png", {640, 480}, 3)))[0].fields;
    PhotoScores row;
    // The undamaged row has to pass first. Otherwise the refusals below could come from something
    // other than the damage.
    ASSERT_EQ(rowOf(good, row), "");
    const std::int64_t samples = roundTripSamples({640, 480});
    // Each case: a column and what it holds instead.
    const std::vector<std::pair<std::size_t, std::string>> damage = {
        {0, ""},
        {1, "0"},
        {2, "-480"},
        {1, "64o"},
        {3, std::to_string(samples + 3)},
        {3, "0"},
        {4, "-1"},
        {50, "1.5"},
        {103, std::to_string(samples * 255 * 255 + 1)},
        {105, ""},
        {108, "1.5"},
        {150, "nan"},
        {211, "zero"},
    };
    // Each case changes one column of a fresh copy, so a refusal is due to that column. The
    // largest sum accepted is 255 * 255 for each sample, and the case for column 103 goes over it
    // by one.
    for (const auto& [column, text] : damage) {
        std::vector<std::string> fields = good;
        fields[column] = text;
        EXPECT_NE(rowOf(fields, row), "") << column << " " << text;
    }
    // One field fewer and one more than the 212 are refused as well, even though the fields
    // present are all good.
    std::vector<std::string> fewer = good;
    fewer.pop_back();
    EXPECT_NE(rowOf(fewer, row), "");
    std::vector<std::string> more = good;
    more.push_back("0");
    EXPECT_NE(rowOf(more, row), "");
}

TEST(Csv, FilesAreReadWithEachProblemNamed) {
    const std::string folder = freshFolder();
    const PhotoScores a = madeUp("a.png", {640, 480}, 1), b = madeUp("b.png", {97, 61}, 2);
    const std::string cutShort = csvRow(madeUp("c.png", {640, 480}, 3));
    std::vector<std::string> damagedRow = csvRecords(csvRow(b))[0].fields;
    // A sample count of 1 contradicts the size 97x61, so the row is a whole line that rowOf
    // refuses.
    damagedRow[3] = "1";
    std::string damaged;
    // Joining with plain commas is enough, as neither the name nor the numbers of this row need
    // quotes.
    for (const std::string& field : damagedRow) damaged += (damaged.empty() ? "" : ",") + field;
    writeText(folder + "/run.csv",
              csvHeader() + "\n" + csvRow(a) + damaged + "\n" + csvRow(b) + cutShort.substr(0, cutShort.size() / 2));
    CsvRead read = readCsv(folder + "/run.csv");
    ASSERT_EQ(read.rows.size(), 2u);
    expectSame(read.rows[0], a);
    expectSame(read.rows[1], b);
    ASSERT_EQ(read.problems.size(), 2u);
    EXPECT_NE(read.problems[0].find("run.csv: line 3: "), std::string::npos) << read.problems[0];
    EXPECT_NE(read.problems[1].find("run.csv: line 5: the row is cut short"), std::string::npos) << read.problems[1];

    // A file with another header is refused as a whole with a single problem, and its row is not
    // looked at as a photo.
    writeText(folder + "/other.csv", "photo,width,height\na.png,1,2\n");
    read = readCsv(folder + "/other.csv");
    EXPECT_TRUE(read.rows.empty());
    ASSERT_EQ(read.problems.size(), 1u);
    EXPECT_NE(read.problems[0].find("not a CSV of threshold-score"), std::string::npos);

    // A file that is not there is also reported as a problem that names it, so a merge of several
    // files can tell which one failed.
    read = readCsv(folder + "/missing.csv");
    ASSERT_EQ(read.problems.size(), 1u);
    EXPECT_NE(read.problems[0].find("missing.csv"), std::string::npos);
    fs::remove_all(folder);
}

TEST(Csv, TheFileHoldsItsHeaderFromTheStartAndEachRowOnceWritten) {
    const std::string folder = freshFolder();
    const std::string path = folder + "/run.csv";
    writeText(path, "what was here before\n");
    CsvFile file;
    ASSERT_EQ(openCsv(file, path), "");
    // The file is still open here and before each of the reads below, so the header and the rows
    // must have reached it by the time openCsv and appendRow return. A run that is stopped then
    // keeps the rows it has finished.
    EXPECT_EQ(readText(path), csvHeader() + "\n");
    const PhotoScores a = madeUp("a.png", {640, 480}, 1), b = madeUp("b.png", {97, 61}, 2);
    ASSERT_EQ(appendRow(file, a), "");
    EXPECT_EQ(readText(path), csvHeader() + "\n" + csvRow(a));
    ASSERT_EQ(appendRow(file, b), "");
    EXPECT_EQ(readText(path), csvHeader() + "\n" + csvRow(a) + csvRow(b));
    closeCsv(file);
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // Where the folder cannot be written, why.
    EXPECT_NE(openCsv(file, folder + "/no/such/folder/run.csv"), "");
    // Not a regular file: written to as it is.
    ASSERT_EQ(openCsv(file, "/dev/null"), "");
    EXPECT_EQ(appendRow(file, a), "");
    closeCsv(file);
    fs::remove_all(folder);
}

// ---- the table and the summary

TEST(Table, BestPositionsAreTheLowestOfEqualOnes) {
    std::vector<std::int64_t> sums(positionCount, 100);
    EXPECT_EQ(bestPosition(sums), 0);
    // The higher position is set first, and the lower one still has to win the tie. Position 99
    // then wins with 39 against 40, which shows that the last position is looked at too.
    sums[70] = 40;
    sums[30] = 40;
    EXPECT_EQ(bestPosition(sums), 30);
    sums[99] = 39;
    EXPECT_EQ(bestPosition(sums), 99);
    std::vector<double> ssim(positionCount, 0.5);
    EXPECT_EQ(bestSsimPosition(ssim), 0);
    // For SSIM the highest value is the best, but among equal ones the lower position wins here as
    // well.
    ssim[80] = ssim[60] = 0.7;
    EXPECT_EQ(bestSsimPosition(ssim), 60);
}

TEST(Table, RowsAreInPathOrderEachOnce) {
    // The two rows of a.png are the same and become one without a word. Those of b/x.png come from
    // seeds 3 and 4 and contradict each other, so the first given is kept and a problem names the
    // photo.
    std::vector<PhotoScores> rows = {madeUp("c.png", {64, 48}, 1),   madeUp("a.png", {64, 48}, 2),
                                     madeUp("b/x.png", {64, 48}, 3), madeUp("a.png", {64, 48}, 2),
                                     madeUp("b/x.png", {64, 48}, 4), madeUp("B.png", {64, 48}, 5)};
    std::vector<std::string> problems;
    orderByPath(rows, problems);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].photo, "B.png");
    EXPECT_EQ(rows[1].photo, "a.png");
    EXPECT_EQ(rows[2].photo, "b/x.png");
    // The sums of seeds 3 and 4 differ by one, so this tells which of the two rows was kept.
    EXPECT_EQ(rows[2].squaredErrors[0], madeUp("b/x.png", {64, 48}, 3).squaredErrors[0]);
    EXPECT_EQ(rows[3].photo, "c.png");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].compare(0, 8, "b/x.png:"), 0) << problems[0];
}

// Two photos whose bests differ: a small one best at 0.21 in PSNR, a large one at 0.61; both best at 0.31 in SSIM.
std::vector<PhotoScores> twoPhotos() {
    PhotoScores small = madeUp("small.png", {100, 100}, 0), large = madeUp("large.png", {1000, 1000}, 0);
    for (int p = 0; p < positionCount; ++p) {
        // The small photo has a mean squared error of 1 at position 20, rising by 1 a position, so
        // at position 60 it is 41.
        small.squaredErrors[p] = small.samples * (1 + std::abs(p - 20));
        // The large photo rises by a quarter a position from 1 at position 60, so at position 20
        // it is 11. The product is formed before the division: dividing 4 + the distance first
        // would drop the quarters and make neighbouring positions equal.
        large.squaredErrors[p] = large.samples * (4 + std::abs(p - 60)) / 4;
        small.ssim[p] = asWritten(0.9 - 0.002 * std::abs(p - 30));
        large.ssim[p] = asWritten(0.8 - 0.001 * std::abs(p - 30));
    }
    // bicubic the best reference of both; nearest the worst.
    for (PhotoScores* photo : {&small, &large}) {
        const std::int64_t s = photo->samples;
        // The order is that of the CSV's columns: nearest, bilinear, bicubic, lanczos. Half an
        // error a sample puts bicubic ahead even of each photo's best position, which has 1.
        const std::int64_t sums[referenceCount] = {9 * s, 3 * s / 2, s / 2, s};
        // The references' psnr keeps its value from madeUp and no longer fits these sums. The
        // tests expect PSNR worked out from the sums, about 51.14 dB for bicubic, so a table that
        // used the stored value would fail.
        for (int r = 0; r < referenceCount; ++r) photo->referenceScores[r].squaredErrors = sums[r];
    }
    return {large, small};
}

std::string twoDecimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// PSNR for samples of 8 bits, written out here so that the expected values do not come from the
// code under test. A sum equal to the number of samples gives about 48.13 dB; the sum must not be
// 0.
double decibels(double squaredErrors, double samples) {
    return 10 * std::log10(255.0 * 255.0 * samples / squaredErrors);
}

// The line break put before the text lets its first line match too. The line has to match from end
// to end, so trailing spaces or a longer number count as a difference.
bool holdsLine(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(Table, SummaryOfTheSetAgainstSumsWorkedOutHere) {
    std::vector<PhotoScores> rows = twoPhotos();
    std::vector<std::string> problems;
    orderByPath(rows, problems);
    const std::string text = summary(rows);
    const double samples = static_cast<double>(rows[0].samples + rows[1].samples);
    // Over all samples: the large photo's many samples decide.
    int best = 0;
    double bestSum = 1e300;
    double meanBest = -1;
    int meanBestAt = 0;
    for (int p = 0; p < positionCount; ++p) {
        const double sum = double(rows[0].squaredErrors[p]) + double(rows[1].squaredErrors[p]);
        // The strict comparison keeps the lowest of equal positions, the same rule as bestPosition
        // has.
        if (sum < bestSum) bestSum = sum, best = p;
        // Here each photo counts the same whatever its size. Position 20 costs the large photo a
        // factor of 11 but position 60 costs the small one a factor of 41, so the mean prefers 20.
        const double mean = (decibels(double(rows[0].squaredErrors[p]), double(rows[0].samples)) +
                             decibels(double(rows[1].squaredErrors[p]), double(rows[1].samples))) /
                            2;
        if (mean > meanBest) meanBest = mean, meanBestAt = p;
    }
    // These two guard the made-up photos: the test can tell the two ways of choosing apart only
    // while they give different thresholds, 0.61 and 0.21.
    ASSERT_EQ(best, 60);
    ASSERT_EQ(meanBestAt, 20);
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "2 photos, " + std::to_string(rows[0].samples + rows[1].samples) + " samples");
    EXPECT_TRUE(
        holdsLine(text, "best threshold 0.61: " + twoDecimals(decibels(bestSum, samples)) + " dB over all samples"))
        << text;
    EXPECT_TRUE(
        holdsLine(text, "best threshold by the mean of the photos' PSNR: 0.21, " + twoDecimals(meanBest) + " dB"))
        << text;
    const double ssimAt30 = (rows[0].ssim[30] + rows[1].ssim[30]) / 2;
    char ssimLine[128];
    std::snprintf(ssimLine, sizeof ssimLine, "best threshold by the mean of the photos' SSIM: 0.31, %.4f", ssimAt30);
    EXPECT_TRUE(holdsLine(text, ssimLine)) << text;
    // bicubic: half a level's squared error a sample on both, against the best threshold.
    const std::size_t bicubicAt = text.find("\n  bicubic ");
    ASSERT_NE(bicubicAt, std::string::npos) << text;
    // The rest of the line is split into words, so the test does not depend on how the columns are
    // padded.
    std::istringstream bicubicLine(text.substr(bicubicAt + 1, text.find('\n', bicubicAt + 1) - bicubicAt - 1));
    std::vector<std::string> words;
    for (std::string word; bicubicLine >> word;) words.push_back(word);
    // Both photos have half as much error as samples, so the same ratio holds over the two
    // together.
    const double bicubic = decibels(samples / 2, samples);
    const double bicubicSsim = (rows[0].referenceScores[2].ssim + rows[1].referenceScores[2].ssim) / 2;
    char ssimWords[2][32];
    // The mean of the two is 0.82. At the best threshold, position 60, the photos have 0.77 and
    // 0.84, a mean of 0.805, so the difference is written as (+0.0150).
    std::snprintf(ssimWords[0], sizeof ssimWords[0], "%.4f", bicubicSsim);
    std::snprintf(ssimWords[1], sizeof ssimWords[1], "(%+.4f)",
                  bicubicSsim - (rows[0].ssim[best] + rows[1].ssim[best]) / 2);
    const std::vector<std::string> expectedWords = {
        "bicubic", twoDecimals(bicubic), "dB",        "(+" + twoDecimals(bicubic - decibels(bestSum, samples)) + ")",
        "SSIM",    ssimWords[0],         ssimWords[1]};
    EXPECT_EQ(words, expectedWords);
    // One photo in each of the two ranges, each with the longest bar.
    EXPECT_TRUE(holdsLine(text, "  0.21-0.30  1  " + std::string(40, '#'))) << text;
    EXPECT_TRUE(holdsLine(text, "  0.61-0.70  1  " + std::string(40, '#'))) << text;
    EXPECT_TRUE(holdsLine(text, "  0.01-0.10  0")) << text;
    // The curve: one mark a position, the best at the top.
    const std::size_t curve = text.find("PSNR over all samples at every position");
    ASSERT_NE(curve, std::string::npos);
    std::istringstream lines(text.substr(curve));
    std::string line;
    // This takes the curve's title line, so that the loop starts at its top row.
    std::getline(lines, line);
    int marks = 0;
    // If the text ends before ten rows, the loop stops early and the count of marks below comes
    // out too small.
    for (int r = 0; r < 10 && std::getline(lines, line); ++r) {
        const std::size_t bar = line.find('|');
        ASSERT_NE(bar, std::string::npos) << line;
        marks +=
            static_cast<int>(std::count(line.begin(), line.end(), '*') + std::count(line.begin(), line.end(), 'o'));
        if (r == 0) {
            // The column right after the bar is position 0, so the best position 60 stands 60
            // columns further. It is marked with an "o" where the others have a "*".
            EXPECT_EQ(line.find('o'), bar + 1 + 60) << line;
        }
    }
    EXPECT_EQ(marks, positionCount);
}

TEST(Table, PhotosAreCountedByTheRangeOfTheirBest) {
    std::vector<PhotoScores> rows;
    // The first range holds positions 0 to 9, that is 0.01 to 0.10, so 9 tests its upper edge.
    for (const int best : {5, 7, 95, 9}) {
        PhotoScores row = madeUp("photo" + std::to_string(best) + ".png", {64, 48}, 0);
        // A sum of 1 is below anything madeUp gives, which makes this the best position of the
        // row.
        row.squaredErrors[best] = 1;
        rows.push_back(row);
    }
    const std::string text = summary(rows);
    EXPECT_TRUE(holdsLine(text, "  0.01-0.10  3  " + std::string(40, '#'))) << text;
    // The longest bar has 40 marks for 3 photos, so one photo gets 40 / 3 = 13.3, rounded up to
    // 14.
    EXPECT_TRUE(holdsLine(text, "  0.91-1.00  1  " + std::string(14, '#'))) << text;
    for (const char* range : {"0.11-0.20", "0.21-0.30", "0.51-0.60", "0.81-0.90"})
        EXPECT_TRUE(holdsLine(text, "  " + std::string(range) + "  0")) << range;
}

TEST(Table, ARowForEachPhoto) {
    std::vector<PhotoScores> rows = twoPhotos();
    std::vector<std::string> problems;
    orderByPath(rows, problems);
    const std::string table = photoTable(rows);
    std::istringstream lines(table);
    std::string header, large, small;
    std::getline(lines, header);
    std::getline(lines, large);
    std::getline(lines, small);
    EXPECT_EQ(header.compare(0, 5, "photo"), 0);
    // Comparing words leaves the widths of the columns free, but a size such as "1000 x 1000" then
    // counts as three.
    const auto words = [](const std::string& line) {
        std::istringstream in(line);
        std::vector<std::string> all;
        for (std::string word; in >> word;) all.push_back(word);
        return all;
    };
    const auto at = [](const PhotoScores& row, int p) {
        return twoDecimals(decibels(double(row.squaredErrors[p]), double(row.samples)));
    };
    const PhotoScores& l = rows[0];
    const PhotoScores& s = rows[1];
    // photo, size (three words), best, its PSNR, at 0.51, 0.01 and 1.00, best SSIM and its SSIM, reference and PSNR.
    const std::vector<std::string> expectedLarge = {"large.png",
                                                    "1000",
                                                    "x",
                                                    "1000",
                                                    "0.61",
                                                    at(l, 60),
                                                    at(l, 50),
                                                    at(l, 0),
                                                    at(l, 99),
                                                    "0.31",
                                                    "0.8000",
                                                    "bicubic",
                                                    twoDecimals(decibels(1, 2))};
    EXPECT_EQ(words(large), expectedLarge);
    const std::vector<std::string> expectedSmall = {"small.png",
                                                    "100",
                                                    "x",
                                                    "100",
                                                    "0.21",
                                                    at(s, 20),
                                                    at(s, 50),
                                                    at(s, 0),
                                                    at(s, 99),
                                                    "0.31",
                                                    "0.9000",
                                                    "bicubic",
                                                    twoDecimals(decibels(1, 2))};
    EXPECT_EQ(words(small), expectedSmall);
}

// ---- the memory budget

// Each test's waiting threads also end once `stop` is set, which the test does before it joins them, so that a wait
// that never ends fails the test instead of holding it.
TEST(Budget, APhotoWaitsUntilItFitsBesideTheOthers) {
    Budget budget;
    budget.capacity = 100;
    std::atomic<bool> stop{false};
    // A request above the capacity could never be met, so it is refused at once and must leave
    // nothing reserved.
    EXPECT_EQ(reserve(budget, 101, &stop), Granted::tooLarge);
    EXPECT_EQ(budget.reserved, 0);
    ASSERT_EQ(reserve(budget, 60, &stop), Granted::yes);
    std::atomic<bool> granted{false};
    // 60 + 50 is over 100, so this has to wait. Until the join the test uses EXPECT and not
    // ASSERT: an ASSERT would leave the function, and destroying a thread that is not joined ends
    // the whole program.
    std::thread second([&] { granted = reserve(budget, 50, &stop) == Granted::yes; });
    std::this_thread::sleep_for(watchedFor);
    EXPECT_FALSE(granted);
    // One that fits starts meanwhile.
    EXPECT_EQ(reserve(budget, 40, &stop), Granted::yes);
    release(budget, 60);
    EXPECT_TRUE(eventually([&] { return granted.load(); }));
    stop = true;
    second.join();
    // The 40 that started meanwhile and the 50 that waited; the 60 was given back.
    EXPECT_EQ(budget.reserved, 90);
    EXPECT_EQ(budget.holders, 2);
}

TEST(Budget, APhotoThatRunsAloneWaitsForAllAndGoesFirst) {
    Budget budget;
    budget.capacity = 100;
    std::atomic<bool> stop{false};
    ASSERT_EQ(reserve(budget, 10, &stop), Granted::yes);
    std::atomic<bool> alone{false}, after{false};
    // 10 + 30 would fit, so the wait comes only from asking to run alone.
    std::thread first([&] { alone = reserveAlone(budget, 30, &stop) == Granted::yes; });
    // The next thread must not start before this one is in line, or it would rightly be granted at
    // once. The count is read under the mutex because the waiting thread changes it.
    const bool waiting = eventually([&] {
        const std::lock_guard<std::mutex> lock(budget.mutex);
        return budget.waitingFirst == 1;
    });
    EXPECT_TRUE(waiting);
    // A photo that would fit waits too, behind the one that waits to run alone.
    std::thread next([&] { after = reserve(budget, 5, &stop) == Granted::yes; });
    std::this_thread::sleep_for(watchedFor);
    EXPECT_FALSE(alone);
    EXPECT_FALSE(after);
    release(budget, 10);
    EXPECT_TRUE(eventually([&] { return alone.load(); }));
    // The 30 is never released, yet the 5 is granted: running alone means that nobody else holds
    // anything at the start, and later photos may join if they fit.
    EXPECT_TRUE(eventually([&] { return after.load(); }));
    stop = true;
    first.join();
    next.join();
    EXPECT_EQ(budget.reserved, 35);
}

TEST(Budget, AReservationShrinksAtOnceAndGrowsOnceThereIsRoom) {
    Budget budget;
    budget.capacity = 100;
    std::atomic<bool> stop{false};
    ASSERT_EQ(reserve(budget, 50, &stop), Granted::yes);
    ASSERT_EQ(reserve(budget, 40, &stop), Granted::yes);
    // The caller passes what it holds now and what it wants: 90 - 40 + 20 = 70.
    EXPECT_EQ(resize(budget, 40, 20, &stop), Granted::yes);
    EXPECT_EQ(budget.reserved, 70);
    // A size above the capacity is refused without a wait, and the caller keeps the 20 it had.
    EXPECT_EQ(resize(budget, 20, 101, &stop), Granted::tooLarge);
    EXPECT_EQ(budget.reserved, 70);
    std::atomic<bool> grown{false};
    // Growing from 20 to 80 beside the other 50 would make 130, so it waits until those are
    // released.
    std::thread growing([&] { grown = resize(budget, 20, 80, &stop) == Granted::yes; });
    std::this_thread::sleep_for(watchedFor);
    EXPECT_FALSE(grown);
    release(budget, 50);
    EXPECT_TRUE(eventually([&] { return grown.load(); }));
    stop = true;
    growing.join();
    EXPECT_EQ(budget.reserved, 80);
    // A resize does not add a holder, so after the release only the one that grew is left.
    EXPECT_EQ(budget.holders, 1);
}

TEST(Budget, AWaitEndsOnceTheRunIsStopped) {
    Budget budget;
    budget.capacity = 100;
    // The flag may be null for a call that needs no stopping; here there is room, so it does not
    // wait.
    ASSERT_EQ(reserve(budget, 100, nullptr), Granted::yes);
    std::atomic<bool> stop{false};
    std::atomic<int> outcomes{0};
    std::vector<std::thread> waiting;
    waiting.emplace_back([&] { outcomes += reserve(budget, 1, &stop) == Granted::stopped; });
    waiting.emplace_back([&] { outcomes += reserveAlone(budget, 1, &stop) == Granted::stopped; });
    std::this_thread::sleep_for(watchedFor);
    EXPECT_EQ(outcomes, 0);
    // Setting the flag wakes nobody by itself and nothing is released here, so the waits have to
    // look at it on their own.
    stop = true;
    const bool ended = eventually([&] { return outcomes.load() == 2; });
    EXPECT_TRUE(ended);
    EXPECT_EQ(budget.reserved, 100);
    // The wait to run alone must also take itself out of line when it is stopped. A count left at
    // 1 would keep later photos waiting behind one that never comes.
    EXPECT_EQ(budget.waitingFirst, 0);
    // Waits that do not look at the flag end once there is room.
    if (!ended) release(budget, 100);
    for (std::thread& thread : waiting) thread.join();
}

TEST(Budget, APhotosBytesAreTheLargerOfLoadingAndScoring) {
    const cv::Size size(4000, 3000);
    // Three bytes a pixel: 36,000,000 for this size.
    const std::int64_t colour = 3 * std::int64_t{4000} * 3000;
    EXPECT_EQ(scoringBytes(size, 8), colour + scoresBytes(size, 8));
    EXPECT_GE(scoresBytes(size, 8), sweepBytes(size, 8, positionCount));
    // Loading holds the file, the picture and its copy turned upright.
    EXPECT_EQ(photoBytes(size, 5000000, 8), std::max(5000000 + 2 * colour, scoringBytes(size, 8)));
    // With a file this large, loading takes 572,000,000 bytes and outweighs scoring, so both sides
    // of the maximum are covered.
    EXPECT_EQ(photoBytes(size, 500000000, 8), 500000000 + 2 * colour);
    // Before the picture's size is known, its pixels are guessed from the bytes of the file; the
    // factors 2 and 3 are again the two copies and the bytes a pixel.
    EXPECT_EQ(guessedLoadingBytes(1000), 1000 + 2 * 3 * guessedPixelsPerByte * 1000);
}

// ---- the progress line

TEST(Progress, SaysThePhotosDoneTheirRateAndTheTimeLeft) {
    // With no photo done there is no rate to divide by, so neither it nor a time left is shown.
    EXPECT_EQ(progressText(0, 40, 2.0), "0/40 photos");
    // 12 photos in 4 s are 3.0 a second; the 28 left take 9.33 s, which is rounded up to 10.
    EXPECT_EQ(progressText(12, 40, 4.0), "12/40 photos, 3.0 photos/s, 10 s left");
    EXPECT_EQ(progressText(40, 40, 8.0), "40/40 photos, 5.0 photos/s, 0 s left");
}

}  // namespace
