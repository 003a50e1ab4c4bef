// threshold-score run as users run it, on photos the tests write with the image library: its sums against a
// straightforward round trip, shards merged against the whole run (also through GNU parallel), its exit statuses,
// damaged files among good ones, a photo too large for the machine, and the CSV of an interrupted run.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "csv.hpp"
#include "enlarge.hpp"
#include "image_files.hpp"
#include "process.hpp"
#include "round_trips.hpp"
#include "scores.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The most a run of the program may take on a loaded machine, and how long a test waits for what must happen.
constexpr std::chrono::seconds runLimit{300};
constexpr std::chrono::seconds mustHappenWithin{120};
constexpr std::chrono::milliseconds pollInterval{10};
// The statuses the program ends with.
constexpr int allScored = 0, someLeftOut = 1, wrongCommandLine = 2, interruptedByCtrlC = 128 + SIGINT;

struct Ran {
    int status = -1;
    std::string out, err;
};

// Runs the program (the build's, or a copy of it at `program`) in `folder` with the arguments; with addressSpace,
// under that address-space limit.
Ran runScorer(const std::vector<std::string>& arguments, const std::string& folder,
              std::optional<std::uint64_t> addressSpace = std::nullopt, const std::string& program = THRESHOLD_SCORE) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Ran ran;
    {
        Process scorer(argv, folder, environmentWithoutDisplay(), folder + "/run.out", folder + "/run.err",
                       addressSpace);
        const std::optional<int> status = scorer.waitForExit(runLimit);
        ran.status = status ? *status : -1;
    }
    ran.out = readFile(folder + "/run.out");
    ran.err = readFile(folder + "/run.err");
    return ran;
}

// A photo-like picture: smooth gradients, a few shapes and a little noise, where thresholds differ by a few levels.
cv::Mat photoLike(cv::Size size, int seed) {
    cv::Mat image(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            image.at<cv::Vec3b>(y, x) = {static_cast<uchar>(x * 255 / size.width),
                                         static_cast<uchar>(y * 255 / size.height),
                                         static_cast<uchar>((x * 3 + y * 5 + seed * 40) % 256)};
        }
    }
    cv::RNG rng(static_cast<std::uint64_t>(seed) + 1);
    for (int k = 0; k < 5; ++k) {
        const cv::Point centre(rng.uniform(0, size.width), rng.uniform(0, size.height));
        cv::circle(image, centre, rng.uniform(1, std::max(2, size.height / 3)),
                   cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)), cv::FILLED, cv::LINE_AA);
    }
    cv::Mat noise(size, CV_8UC3);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 12);
    image += noise;
    return image;
}

void writeBytes(const std::string& path, const files::Bytes& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writePhoto(const std::string& path, const cv::Mat& image) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(cv::imwrite(path, image)) << path;
}

// The rows of a run's CSV by photo, each read as the program reads them.
std::map<std::string, PhotoScores> rowsOf(const std::string& csvText) {
    std::map<std::string, PhotoScores> rows;
    const std::vector<CsvRecord> records = csvRecords(csvText);
    EXPECT_FALSE(records.empty());
    if (records.empty()) return rows;
    std::string header;
    for (const std::string& field : records[0].fields) header += (header.empty() ? "" : ",") + field;
    EXPECT_EQ(header, csvHeader());
    for (std::size_t r = 1; r < records.size(); ++r) {
        EXPECT_TRUE(records[r].ended) << "line " << records[r].line;
        PhotoScores row;
        EXPECT_EQ(rowOf(records[r].fields, row), "") << "line " << records[r].line;
        EXPECT_EQ(rows.count(row.photo), 0u) << row.photo;
        rows[row.photo] = row;
    }
    return rows;
}

// The CSV's rows as text, without the header, sorted.
std::vector<std::string> rowLines(const std::string& csvText) {
    std::vector<std::string> lines;
    std::istringstream in(csvText);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The lines of a text.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::int64_t squaredErrors(const cv::Mat& a, const cv::Mat& b) {
    std::int64_t sum = 0;
    for (int y = 0; y < a.rows; ++y) {
        for (int x = 0; x < a.cols * 3; ++x) {
            const int d = int(a.ptr<uchar>(y)[x]) - int(b.ptr<uchar>(y)[x]);
            sum += d * d;
        }
    }
    return sum;
}

// The straightforward round trip at the threshold: the region reduced by the library, enlarged back with the program's
// own enlargement and compared with the region sample by sample.
std::int64_t straightSum(const Reduced& trip, float threshold) {
    const cv::Mat back = enlargeColour(splitPlanes(trip.reduced), trip.reduced.size(), trip.region.size(), threshold);
    return squaredErrors(back, trip.region);
}

// The mean SSIM of two colour images on their lumas as the image library's documentation computes it, in double
// precision: Gaussian windows 11 x 11 of sigma 1.5, C1 = (0.01 * 255)^2, C2 = (0.03 * 255)^2.
double straightSsim(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat ga, gb;
    cv::cvtColor(a, ga, cv::COLOR_BGR2GRAY);
    cv::cvtColor(b, gb, cv::COLOR_BGR2GRAY);
    cv::Mat x, y;
    ga.convertTo(x, CV_64F);
    gb.convertTo(y, CV_64F);
    const auto blur = [](const cv::Mat& m) {
        cv::Mat out;
        cv::GaussianBlur(m, out, cv::Size(11, 11), 1.5);
        return out;
    };
    const cv::Mat mx = blur(x), my = blur(y);
    const cv::Mat mxx = mx.mul(mx), myy = my.mul(my), mxy = mx.mul(my);
    const cv::Mat sxx = blur(x.mul(x)) - mxx, syy = blur(y.mul(y)) - myy, sxy = blur(x.mul(y)) - mxy;
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    const cv::Mat numerator = (2 * mxy + c1).mul(2 * sxy + c2);
    const cv::Mat denominator = (mxx + myy + c1).mul(sxx + syy + c2);
    cv::Mat map;
    cv::divide(numerator, denominator, map);
    return cv::mean(map)[0];
}

// The photos every test of the set shares, in a folder of their own: PNG, JPEG, a JPEG turned by its Exif data, and
// a PGM, which the image library's own decoders read; and one run over all of them.
class ScorerSet : public ::testing::Test {
  protected:
    static std::string folder;
    static Ran whole;

    static void SetUpTestSuite() {
        folder = makeTemporaryFolder("scorer-program-test");
        writePhoto(folder + "/photos/wide.png", photoLike({451, 300}, 1));
        writePhoto(folder + "/photos/odd.png", photoLike({97, 61}, 2));
        cv::imwrite(folder + "/photos/camera.jpg", photoLike({640, 480}, 3), {cv::IMWRITE_JPEG_QUALITY, 90});
        files::JpegOptions turned;
        turned.app1 = {files::cameraExif(6)};
        writeBytes(folder + "/photos/sub/turned.jpg", files::jpegOf(photoLike({160, 120}, 4), turned));
        cv::Mat grey;
        cv::cvtColor(photoLike({90, 70}, 5), grey, cv::COLOR_BGR2GRAY);
        writePhoto(folder + "/photos/sub/GREY.PGM", grey);
        whole = runScorer({"--quiet", "--csv", "whole.csv", "photos"}, folder);
    }
    static void TearDownTestSuite() { fs::remove_all(folder); }

    static std::vector<std::string> photos() {
        return {"photos/camera.jpg", "photos/odd.png", "photos/sub/GREY.PGM", "photos/sub/turned.jpg",
                "photos/wide.png"};
    }
};

std::string ScorerSet::folder;
Ran ScorerSet::whole;

TEST_F(ScorerSet, SumsAreThoseOfAStraightforwardRoundTrip) {
    ASSERT_EQ(whole.status, allScored) << whole.err;
    EXPECT_EQ(whole.err, "");
    const std::map<std::string, PhotoScores> rows = rowsOf(readFile(folder + "/whole.csv"));
    ASSERT_EQ(rows.size(), photos().size());
    const std::vector<float> some = {0.01f, 0.29f, thresholdFromPosition(50), 0.77f, 1.00f};
    for (const std::string& photo : photos()) {
        SCOPED_TRACE(photo);
        ASSERT_EQ(rows.count(photo), 1u);
        const PhotoScores& row = rows.at(photo);
        // Loaded as the library reads it: colour, turned upright.
        const cv::Mat image = cv::imread(folder + "/" + photo, cv::IMREAD_COLOR);
        ASSERT_FALSE(image.empty());
        EXPECT_EQ(row.size, image.size());
        const Reduced trip = reducedByTheLibrary(image);
        EXPECT_EQ(row.samples, 3 * std::int64_t{trip.region.cols} * trip.region.rows);
        for (int p = 0; p < positionCount; ++p) {
            const float threshold = thresholdFromPosition(p);
            // Every position of the smallest photo, some of the others.
            if (photo != "photos/odd.png" && std::find(some.begin(), some.end(), threshold) == some.end()) continue;
            EXPECT_EQ(row.squaredErrors[p], straightSum(trip, threshold)) << thresholdText(p);
            // Written with six decimals.
            const cv::Mat back = enlargeColour(splitPlanes(trip.reduced), trip.reduced.size(), trip.region.size(), threshold);
            EXPECT_NEAR(row.ssim[p], straightSsim(back, trip.region), 1e-6) << thresholdText(p);
        }
    }
    EXPECT_EQ(rows.at("photos/sub/turned.jpg").size, cv::Size(120, 160));
}

// The references' round trips: the reduced region enlarged back by the image library's resize.
TEST_F(ScorerSet, ReferencesAreThoseOfTheLibrarysResize) {
    const std::map<std::string, PhotoScores> rows = rowsOf(readFile(folder + "/whole.csv"));
    for (const std::string& photo : photos()) {
        SCOPED_TRACE(photo);
        const Reduced trip = reducedByTheLibrary(cv::imread(folder + "/" + photo, cv::IMREAD_COLOR));
        for (int r = 0; r < referenceCount; ++r) {
            cv::Mat back;
            cv::resize(trip.reduced, back, trip.region.size(), 0, 0, referenceInterpolation(references[r]));
            EXPECT_EQ(rows.at(photo).referenceScores[r].squaredErrors, squaredErrors(back, trip.region))
                << referenceKey(references[r]);
        }
    }
}

TEST_F(ScorerSet, ShardsMergeIntoTheWholeRun) {
    ASSERT_EQ(whole.status, allScored) << whole.err;
    const std::vector<std::vector<std::string>> shards = {
        {"photos/camera.jpg"}, {"photos/wide.png"}, {"photos/odd.png", "photos/sub"}};
    std::vector<std::string> merged = {"--merge"};
    std::vector<std::string> shardLines;
    for (std::size_t k = 0; k < shards.size(); ++k) {
        const std::string csv = "shard" + std::to_string(k + 1) + ".csv";
        std::vector<std::string> arguments = {"--quiet", "--jobs", "2", "--csv", csv};
        arguments.insert(arguments.end(), shards[k].begin(), shards[k].end());
        const Ran shard = runScorer(arguments, folder);
        ASSERT_EQ(shard.status, allScored) << shard.err;
        for (const std::string& line : rowLines(readFile(folder + "/" + csv))) shardLines.push_back(line);
        merged.insert(merged.begin() + 1, csv);
    }
    std::sort(shardLines.begin(), shardLines.end());
    EXPECT_EQ(shardLines, rowLines(readFile(folder + "/whole.csv")));

    Ran merge = runScorer(merged, folder);
    EXPECT_EQ(merge.status, allScored) << merge.err;
    EXPECT_EQ(merge.err, "");
    EXPECT_EQ(merge.out, whole.out);

    // A photo in two of the files with the same scores counts once.
    merge = runScorer({"--merge", "whole.csv", "shard2.csv"}, folder);
    EXPECT_EQ(merge.status, allScored) << merge.err;
    EXPECT_EQ(merge.out, whole.out);

    // With other scores it is named, its first row kept, and the run says it left something out.
    std::string other = readFile(folder + "/shard2.csv");
    const std::string wide = "photos/wide.png,451,300,403200,";
    other.replace(other.find(wide) + wide.size(), 0, "1");
    std::ofstream(folder + "/other.csv") << other;
    merge = runScorer({"--merge", "whole.csv", "other.csv"}, folder);
    EXPECT_EQ(merge.status, someLeftOut);
    EXPECT_TRUE(contains(merge.err, "photos/wide.png: found more than once with other scores")) << merge.err;
}

TEST_F(ScorerSet, ThreeShardsThroughGnuParallelMergeIntoTheWholeRun) {
    ASSERT_EQ(whole.status, allScored) << whole.err;
    std::vector<std::string> command = {"parallel", "--will-cite",     "-N", "2",  THRESHOLD_SCORE, "--quiet",
                                        "--csv",    "parallel{#}.csv", "{}", ":::"};
    for (const std::string& photo : photos()) command.push_back(photo);
    const CommandResult shards = runCommand(command, environmentWithoutDisplay(), folder,
                                            std::chrono::duration_cast<std::chrono::milliseconds>(runLimit));
    ASSERT_EQ(shards.status, 0) << "GNU parallel (scripts/install-deps installs it): " << shards.err;
    std::vector<std::string> merged = {"--merge"};
    for (int k = 1; k <= 3; ++k) {
        const std::string csv = "parallel" + std::to_string(k) + ".csv";
        EXPECT_EQ(rowLines(readFile(folder + "/" + csv)).size(), k < 3 ? 2u : 1u) << csv;
        merged.push_back(csv);
    }
    EXPECT_FALSE(fs::exists(folder + "/parallel4.csv"));
    const Ran merge = runScorer(merged, folder);
    EXPECT_EQ(merge.status, allScored) << merge.err;
    EXPECT_EQ(merge.out, whole.out);
}

TEST_F(ScorerSet, ExitStatuses) {
    fs::create_directories(folder + "/empty/sub");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out;  // a part of standard output
        std::string err;  // a part of standard error
    };
    const std::vector<Case> cases = {
        {{"--help"}, allScored, "--jobs N", ""},
        {{"--version"}, allScored, "threshold-score ", ""},
        {{"photos/odd.png"}, allScored, "\n1 photo, ", ""},
        {{"--quiet", "photos"}, allScored, "\n5 photos, ", ""},
        {{"photos/odd.png", "photos/missing.jpg"},
         someLeftOut,
         "\n1 photo, ",
         "threshold-score: photos/missing.jpg: cannot be read (No such file or directory)\n"},
        {{"empty"}, someLeftOut, "", "threshold-score: no photos found\n"},
        {{"--csv", "no/such/folder/run.csv", "photos/odd.png"}, someLeftOut, "", "cannot write"},
        {{"--merge", "missing.csv"}, someLeftOut, "\n0 photos\n", "missing.csv"},
        {{}, wrongCommandLine, "", "usage: threshold-score"},
        {{"--jobs", "0", "photos"}, wrongCommandLine, "", "usage: threshold-score"},
        {{"--frobnicate", "photos"}, wrongCommandLine, "", "unknown option --frobnicate\nusage: threshold-score"},
        {{"--merge"}, wrongCommandLine, "", "usage: threshold-score"},
        {{"--merge", "--csv", "out.csv", "whole.csv"}, wrongCommandLine, "", "usage: threshold-score"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const Ran ran = runScorer(c.arguments, folder);
        EXPECT_EQ(ran.status, c.status) << ran.err;
        EXPECT_TRUE(contains(ran.out, c.out)) << ran.out;
        EXPECT_TRUE(contains(ran.err, c.err)) << ran.err;
        if (c.err.empty()) {
            EXPECT_EQ(ran.err, "");
        }
        if (c.status == wrongCommandLine) {
            EXPECT_EQ(ran.out, "");
        }
    }
}

TEST_F(ScorerSet, DamagedFilesAmongGoodOnesAreNamedAndLeftOut) {
    const std::string mixed = folder + "/mixed";
    writePhoto(mixed + "/good1.png", photoLike({200, 150}, 6));
    writePhoto(mixed + "/good2.png", photoLike({150, 200}, 7));
    cv::imwrite(mixed + "/good3.jpg", photoLike({320, 240}, 8));
    // A PNG whose header's width no longer matches its checksum.
    std::vector<uchar> png;
    cv::imencode(".png", photoLike({64, 48}, 9), png);
    png[18] ^= 0x01;
    writeBytes(mixed + "/damaged.png", png);
    writeBytes(mixed + "/text.jpg", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e', '\n'});
    // Too narrow for any 151 % enlargement to fit in it.
    writePhoto(mixed + "/narrow.png", photoLike({2, 40}, 10));

    const Ran ran = runScorer({"--csv", "mixed.csv", "mixed"}, folder);
    EXPECT_EQ(ran.status, someLeftOut);
    const std::vector<std::string> expected = {
        "threshold-score: mixed/damaged.png: cannot be decoded: damaged, or not a picture the image library reads",
        "threshold-score: mixed/narrow.png: too small for a round trip (2 x 40)",
        "threshold-score: mixed/text.jpg: cannot be decoded: damaged, or not a picture the image library reads"};
    std::vector<std::string> errors = linesOf(ran.err);
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(errors, expected);
    const std::map<std::string, PhotoScores> rows = rowsOf(readFile(folder + "/mixed.csv"));
    std::vector<std::string> scored;
    for (const auto& [photo, row] : rows) scored.push_back(photo);
    EXPECT_EQ(scored, (std::vector<std::string>{"mixed/good1.png", "mixed/good2.png", "mixed/good3.jpg"}));
    EXPECT_TRUE(contains(ran.out, "\n3 photos, ")) << ran.out;
    for (const std::string& photo : scored) EXPECT_TRUE(contains(ran.out, "\n" + photo + " ")) << photo;
}

// Without the module of the library's decoders beside it, the program says so under its own name, leaves out the
// photos only those decoders read and scores the others.
TEST_F(ScorerSet, WithoutTheLibrarysDecodersOnlyTheirPhotosAreLeftOut) {
    const std::string alone = folder + "/alone/threshold-score";
    fs::create_directories(fs::path(alone).parent_path());
    fs::copy_file(THRESHOLD_SCORE, alone, fs::copy_options::overwrite_existing);
    const Ran ran = runScorer({"--quiet", "photos/odd.png", "photos/sub/GREY.PGM"}, folder, std::nullopt, alone);
    EXPECT_EQ(ran.status, someLeftOut);
    const std::vector<std::string> errors = linesOf(ran.err);
    ASSERT_EQ(errors.size(), 2u) << ran.err;
    EXPECT_EQ(errors[0].rfind("threshold-score: cannot load the image library's decoders: ", 0), 0u) << errors[0];
    EXPECT_TRUE(contains(errors[0], "cannot open shared object file")) << errors[0];
    EXPECT_EQ(errors[1].rfind("threshold-score: photos/sub/GREY.PGM: ", 0), 0u) << errors[1];
    EXPECT_TRUE(contains(ran.out, "\n1 photo, ")) << ran.out;
    EXPECT_TRUE(contains(ran.out, "\nphotos/odd.png ")) << ran.out;
}

TEST_F(ScorerSet, APhotoTooLargeForTheMachineIsNamedAndTheOthersScored) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit under an address-space limit";
#endif
    // A JPEG whose header claims 30000 x 30000 pixels (2.5 GiB decoded, twice that while it is loaded), with data
    // enough for that claim; under an address-space limit of 4 GiB there is never room for it.
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", photoLike({64, 64}, 11), jpeg);
    const std::size_t frame = [&jpeg] {
        for (std::size_t k = 0; k + 1 < jpeg.size(); ++k) {
            if (jpeg[k] == 0xFF && jpeg[k + 1] == 0xC0) return k;
        }
        return jpeg.size();
    }();
    ASSERT_LT(frame + 9, jpeg.size());
    constexpr int claimed = 30000;
    for (std::size_t at : {frame + 5, frame + 7}) {
        jpeg[at] = static_cast<uchar>(claimed >> 8);
        jpeg[at + 1] = static_cast<uchar>(claimed & 0xFF);
    }
    jpeg.resize(jpeg.size() + (std::size_t{2} << 20), 0);
    writeBytes(folder + "/large/huge.jpg", jpeg);
    writePhoto(folder + "/large/small.png", photoLike({200, 150}, 12));

    constexpr std::uint64_t addressSpace = std::uint64_t{4} << 30;
    const Ran ran = runScorer({"large"}, folder, addressSpace);
    EXPECT_EQ(ran.status, someLeftOut);
    const std::vector<std::string> errors = linesOf(ran.err);
    ASSERT_EQ(errors.size(), 1u) << ran.err;
    const std::string named =
        "threshold-score: large/huge.jpg: too large for this machine: a 30000 x 30000 picture needs ";
    EXPECT_EQ(errors[0].compare(0, named.size(), named), 0) << errors[0];
    EXPECT_TRUE(contains(ran.out, "\nlarge/small.png ")) << ran.out;
    EXPECT_TRUE(contains(ran.out, "\n1 photo, ")) << ran.out;
}

// Waits until the condition holds or the program has ended; whether it holds.
template <typename Condition>
bool whileRunning(Process& scorer, Condition condition) {
    const Clock::time_point end = Clock::now() + mustHappenWithin;
    while (!condition()) {
        if (!scorer.running() || Clock::now() > end) return condition();
        std::this_thread::sleep_for(pollInterval);
    }
    return true;
}

TEST_F(ScorerSet, AnInterruptedRunKeepsEveryPhotoItFinished) {
    const std::string slow = folder + "/slow";
    for (int k = 0; k < 3; ++k)
        writePhoto(slow + "/" + std::string(1, char('a' + k)) + ".png", photoLike({300, 200}, k));
    // The last photo comes from a pipe the test holds open: the run is at work on it when Ctrl-C comes.
    const std::string pipe = slow + "/zz-pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::vector<std::string> finished = {"slow/a.png", "slow/b.png", "slow/c.png"};
    std::vector<std::string> argv = {THRESHOLD_SCORE, "--jobs", "1", "--csv", "interrupted.csv"};
    argv.insert(argv.end(), finished.begin(), finished.end());
    argv.push_back("slow/zz-pipe");
    int writer = -1;
    std::optional<int> status;
    {
        Process scorer(argv, folder, environmentWithoutDisplay(), folder + "/run.out", folder + "/run.err");
        // The pipe is opened once the three before it are done, one at a time, and their rows follow at once.
        ASSERT_TRUE(whileRunning(scorer, [&] {
            writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return writer >= 0;
        })) << readFile(folder + "/run.err");
        ASSERT_TRUE(whileRunning(scorer, [&] { return rowLines(readFile(folder + "/interrupted.csv")).size() == 3; }));
        ASSERT_EQ(write(writer, "\x89", 1), 1);
        ASSERT_EQ(kill(scorer.id(), SIGINT), 0);
        close(writer);
        status = scorer.waitForExit(runLimit);
    }
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, interruptedByCtrlC);
    EXPECT_EQ(readFile(folder + "/run.out"), "");
    EXPECT_EQ(readFile(folder + "/run.err"),
              "threshold-score: interrupted: 3 of 4 photos scored, kept in interrupted.csv\n");
    const std::string csv = readFile(folder + "/interrupted.csv");
    EXPECT_EQ(rowsOf(csv).size(), 3u);
    // The same rows as a run of the three that is not interrupted.
    std::vector<std::string> again = {"--quiet", "--csv", "again.csv"};
    again.insert(again.end(), finished.begin(), finished.end());
    ASSERT_EQ(runScorer(again, folder).status, allScored);
    EXPECT_EQ(rowLines(csv), rowLines(readFile(folder + "/again.csv")));
}

TEST_F(ScorerSet, ARunInterruptedAtWorkLeavesAWholeCsv) {
    const std::string many = folder + "/many";
    constexpr int count = 24;
    for (int k = 0; k < count; ++k) writePhoto(many + "/" + std::to_string(100 + k) + ".png", photoLike({800, 600}, k));
    std::optional<int> status;
    {
        Process scorer({THRESHOLD_SCORE, "--jobs", "2", "--csv", "many.csv", "many"}, folder,
                       environmentWithoutDisplay(), folder + "/run.out", folder + "/run.err");
        ASSERT_TRUE(whileRunning(scorer, [&] { return rowLines(readFile(folder + "/many.csv")).size() >= 1; }));
        ASSERT_EQ(kill(scorer.id(), SIGINT), 0);
        status = scorer.waitForExit(runLimit);
    }
    ASSERT_TRUE(status.has_value());
    const std::map<std::string, PhotoScores> kept = rowsOf(readFile(folder + "/many.csv"));
    ASSERT_GE(kept.size(), 1u);
    if (*status == allScored) {
        // Every photo was done before Ctrl-C came.
        EXPECT_EQ(kept.size(), std::size_t{count});
        return;
    }
    EXPECT_EQ(*status, interruptedByCtrlC);
    EXPECT_EQ(readFile(folder + "/run.err"), "threshold-score: interrupted: " + std::to_string(kept.size()) + " of " +
                                                 std::to_string(count) + " photos scored, kept in many.csv\n");
    // Each row kept is the whole run's.
    ASSERT_EQ(runScorer({"--quiet", "--csv", "all.csv", "many"}, folder).status, allScored);
    const std::map<std::string, PhotoScores> all = rowsOf(readFile(folder + "/all.csv"));
    for (const auto& [photo, row] : kept) {
        ASSERT_EQ(all.count(photo), 1u) << photo;
        EXPECT_EQ(row.squaredErrors, all.at(photo).squaredErrors) << photo;
        EXPECT_EQ(row.size, all.at(photo).size) << photo;
    }
}

}  // namespace
