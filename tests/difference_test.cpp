// How two enlargements at two thresholds differ, counted from the source planes by each version of the count, against
// a count made here: both enlargements made with the public scalePlane, plane by plane, and compared pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "difference.hpp"
#include "guarded.hpp"
#include "scaler.hpp"
#include "variants.hpp"

namespace {

using Bytes = std::vector<unsigned char>;
using Planes = std::array<Bytes, 3>;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

unsigned hashOf(unsigned seed, unsigned x) {
    unsigned h = seed * 2654435761u ^ (x + 0x9e3779b9u);
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return h;
}

// Samples of every value in no useful order.
Bytes noise(int width, int height, unsigned seed) {
    Bytes bytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(hashOf(seed, unsigned(i)) >> 7);
    return bytes;
}

// Neighbours differ by 0 or 1: where the greater is the second, the rounded-down mean equals the first and hides the
// blend, so pixels that read different blends often agree.
Bytes nearlyFlat(int width, int height, unsigned seed) {
    Bytes bytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(120 + (hashOf(seed, unsigned(i)) >> 9) % 2);
    return bytes;
}

// Three planes of one kind, each of its own.
Planes planesOf(const std::function<Bytes(int, int, unsigned)>& kind, int width, int height) {
    Planes planes;
    for (unsigned c = 0; c < 3; ++c) planes[c] = kind(width, height, unsigned(width * 131 + height) + 7919 * c);
    return planes;
}

std::array<const unsigned char*, 3> pointers(const Planes& planes) {
    return {planes[0].data(), planes[1].data(), planes[2].data()};
}

struct Size {
    int sourceWidth, sourceHeight, targetWidth, targetHeight;
};

std::string describe(const Size& s, float threshold, float other) {
    return std::to_string(s.sourceWidth) + "x" + std::to_string(s.sourceHeight) + " -> " +
           std::to_string(s.targetWidth) + "x" + std::to_string(s.targetHeight) + " at " + std::to_string(threshold) +
           " against " + std::to_string(other);
}

// The count made here, one per target row: the two enlargements compared pixel by pixel.
std::vector<Difference> countedByRow(const Planes& planes, const Size& s, float threshold, float other) {
    const std::size_t width = static_cast<std::size_t>(s.targetWidth);
    const std::size_t size = width * static_cast<std::size_t>(s.targetHeight);
    std::array<Bytes, 3> first, second;
    for (std::size_t c = 0; c < 3; ++c) {
        first[c].assign(size, 0);
        second[c].assign(size, 0);
        EXPECT_TRUE(scalePlane(first[c].data(), planes[c].data(), s.sourceWidth, s.sourceHeight, s.targetWidth,
                               s.targetHeight, threshold));
        EXPECT_TRUE(scalePlane(second[c].data(), planes[c].data(), s.sourceWidth, s.sourceHeight, s.targetWidth,
                               s.targetHeight, other));
    }
    std::vector<Difference> rows(static_cast<std::size_t>(s.targetHeight));
    for (std::size_t y = 0; y < rows.size(); ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            bool differs = false;
            for (std::size_t c = 0; c < 3; ++c) {
                const int d = std::abs(int(first[c][y * width + x]) - int(second[c][y * width + x]));
                rows[y].largest = std::max(rows[y].largest, d);
                differs = differs || d != 0;
            }
            rows[y].pixels += differs ? 1 : 0;
        }
    }
    return rows;
}

Difference over(const std::vector<Difference>& rows, int first, int end) {
    Difference total;
    for (int y = first; y < end; ++y) {
        total.pixels += rows[static_cast<std::size_t>(y)].pixels;
        total.largest = std::max(total.largest, rows[static_cast<std::size_t>(y)].largest);
    }
    return total;
}

// A way to count, with its name: each version this machine has, and the public function.
struct Path {
    std::string name;
    std::function<bool(Difference&, const unsigned char* const*, int, int, int, int, float, float, int, int)> add;
};

std::vector<Path> paths() {
    std::vector<Path> found = {{"addDifference", addDifference}};
    for (const variants::Isa isa : variants::differenceVersions) {
        if (!variants::available(isa)) continue;
        found.push_back({variants::name(isa), [isa](Difference& into, const unsigned char* const* sources, int sw,
                                                    int sh, int tw, int th, float t, float o, int first, int end) {
                             return variants::addDifference(isa, into, sources, sw, sh, tw, th, t, o, first, end);
                         }});
    }
    return found;
}

const float thresholdPairs[][2] = {
    {0.01f, 0.51f}, {0.51f, 0.51f}, {1.0f, 0.51f},  {0.51f, 0.01f}, {0.3f, 0.7f}, {0.7f, 0.3f},
    {nan, 0.51f},   {0.51f, nan},   {-1.0f, 0.51f}, {2.0f, 0.01f},  {0.0f, 1.0f}, {infinity, -infinity},
};

// Every path, on the whole target and in bands of 1 and of 3 rows, against the count made here: each band on its
// own, and added up into one count that started at other numbers.
void expectEveryPathCounts(const Planes& planes, const Size& s, const std::vector<Path>& all) {
    const std::array<const unsigned char*, 3> sources = pointers(planes);
    for (const auto& pair : thresholdPairs) {
        const std::vector<Difference> rows = countedByRow(planes, s, pair[0], pair[1]);
        const Difference whole = over(rows, 0, s.targetHeight);
        if (std::memcmp(&pair[0], &pair[1], sizeof(float)) == 0) {
            ASSERT_EQ(whole.pixels, 0) << describe(s, pair[0], pair[1]);
        }
        for (const Path& path : all) {
            for (const int bandRows : {s.targetHeight, 1, 3}) {
                const std::string what =
                    path.name + ": " + describe(s, pair[0], pair[1]) + " in bands of " + std::to_string(bandRows);
                Difference total{7, 2};
                for (int first = 0; first < s.targetHeight; first += bandRows) {
                    const int end = std::min(first + bandRows, s.targetHeight);
                    Difference band;
                    ASSERT_TRUE(path.add(band, sources.data(), s.sourceWidth, s.sourceHeight, s.targetWidth,
                                         s.targetHeight, pair[0], pair[1], first, end))
                        << what;
                    const Difference expected = over(rows, first, end);
                    ASSERT_EQ(band.pixels, expected.pixels) << what << ", rows " << first << "-" << end;
                    ASSERT_EQ(band.largest, expected.largest) << what << ", rows " << first << "-" << end;
                    ASSERT_TRUE(path.add(total, sources.data(), s.sourceWidth, s.sourceHeight, s.targetWidth,
                                         s.targetHeight, pair[0], pair[1], first, end))
                        << what;
                }
                EXPECT_EQ(total.pixels, 7 + whole.pixels) << what;
                EXPECT_EQ(total.largest, std::max(2, whole.largest)) << what;
            }
        }
    }
}

// Sizes from a single pixel up: one row or column, reductions, copies, enlargements of 151 % and of 3 and 4 times;
// rows shorter than one block of 32 source columns and longer, with and without a partial block before the last
// column.
const Size sizes[] = {
    {1, 1, 1, 1},     {1, 1, 4, 1},      {1, 7, 4, 10},     {7, 1, 10, 1},    {2, 2, 3, 3},      {2, 2, 8, 8},
    {5, 3, 7, 4},     {31, 4, 46, 6},    {33, 5, 49, 7},    {34, 4, 51, 6},   {63, 3, 95, 4},    {65, 5, 98, 7},
    {66, 4, 99, 6},   {97, 61, 146, 92}, {129, 9, 194, 13}, {130, 6, 196, 9}, {200, 7, 302, 10}, {100, 40, 60, 25},
    {130, 20, 40, 7}, {65, 9, 64, 8},    {80, 12, 80, 12},  {70, 5, 210, 15}, {67, 6, 268, 24},  {40, 30, 160, 120},
};

// The public count uses the last version of the list that this machine runs.
TEST(AddDifference, UsesTheLastAvailableVersion) {
    const variants::Isa chosen = variants::bestDifference();
    EXPECT_TRUE(variants::available(chosen));
    bool listed = false;
    for (const variants::Isa isa : variants::differenceVersions) {
        if (listed) {
            EXPECT_FALSE(variants::available(isa)) << variants::name(isa) << " is later and available";
        }
        listed = listed || isa == chosen;
    }
    EXPECT_TRUE(listed) << variants::name(chosen);
}

TEST(AddDifference, EveryVersionCountsNoiseAsTheEnlargementsCompared) {
    const std::vector<Path> all = paths();
    for (const Size& s : sizes) expectEveryPathCounts(planesOf(noise, s.sourceWidth, s.sourceHeight), s, all);
}

TEST(AddDifference, EveryVersionCountsNearlyFlatPlanesAsTheEnlargementsCompared) {
    const std::vector<Path> all = paths();
    for (const Size& s : sizes) expectEveryPathCounts(planesOf(nearlyFlat, s.sourceWidth, s.sourceHeight), s, all);
}

// Enlargements so large that a source column is read by 100 target columns, by 255, the most a byte holds, or by
// more.
TEST(AddDifference, EveryVersionCountsEnlargementsOfHundredsOfTimes) {
    const Size large[] = {
        {300, 2, 300 * 100, 3}, {66, 2, 66 * 255, 3}, {66, 2, 66 * 256, 3}, {70, 1, 70 * 260, 2}, {3, 2, 900, 600}};
    const std::vector<Path> all = paths();
    for (const Size& s : large) expectEveryPathCounts(planesOf(noise, s.sourceWidth, s.sourceHeight), s, all);
}

// Every mix of column and row classes the vector version has a kernel for, with one target column of a class per
// source column and with more: thresholds close together, far apart and below one target sample's share of an axis.
TEST(AddDifference, EveryVersionCountsEveryMixOfClasses) {
    const int widths[][2] = {{40, 40}, {40, 60}, {40, 80}, {40, 160}, {70, 40}};
    const int heights[][2] = {{4, 5}, {4, 6}, {4, 8}, {4, 16}, {2, 300}, {150, 300}};
    const float pairs[][2] = {{0.3f, 0.7f},   {0.8f, 0.9f},   {0.1f, 0.9f},   {0.6f, 0.7f},
                              {0.2f, 0.3f},   {0.0f, 0.01f},  {0.01f, 0.51f}, {0.005f, 0.4f},
                              {0.005f, 0.6f}, {0.005f, 0.8f}, {0.005f, 1.0f}};
    const std::vector<Path> all = paths();
    for (const auto& w : widths) {
        for (const auto& h : heights) {
            const Size s{w[0], h[0], w[1], h[1]};
            const Planes planes = planesOf(noise, s.sourceWidth, s.sourceHeight);
            const std::array<const unsigned char*, 3> sources = pointers(planes);
            for (const auto& pair : pairs) {
                const Difference expected = over(countedByRow(planes, s, pair[0], pair[1]), 0, s.targetHeight);
                for (const Path& path : all) {
                    Difference counted;
                    ASSERT_TRUE(path.add(counted, sources.data(), s.sourceWidth, s.sourceHeight, s.targetWidth,
                                         s.targetHeight, pair[0], pair[1], 0, s.targetHeight));
                    ASSERT_EQ(counted.pixels, expected.pixels) << path.name << ": " << describe(s, pair[0], pair[1]);
                    ASSERT_EQ(counted.largest, expected.largest) << path.name << ": " << describe(s, pair[0], pair[1]);
                }
            }
        }
    }
}

// A plane of the viewer's kind of size, at the thresholds the benchmark uses against the fixed one.
TEST(AddDifference, EveryVersionCountsALargerPlane) {
    const Size s{643, 481, 972, 726};
    const Planes planes = planesOf(noise, s.sourceWidth, s.sourceHeight);
    const std::array<const unsigned char*, 3> sources = pointers(planes);
    for (const float threshold : {0.01f, 0.51f, 1.0f}) {
        const Difference expected = over(countedByRow(planes, s, threshold, 0.51f), 0, s.targetHeight);
        for (const Path& path : paths()) {
            Difference counted;
            ASSERT_TRUE(path.add(counted, sources.data(), s.sourceWidth, s.sourceHeight, s.targetWidth, s.targetHeight,
                                 threshold, 0.51f, 0, s.targetHeight));
            EXPECT_EQ(counted.pixels, expected.pixels) << path.name << ": " << describe(s, threshold, 0.51f);
            EXPECT_EQ(counted.largest, expected.largest) << path.name << ": " << describe(s, threshold, 0.51f);
        }
    }
}

// Vector loads near the end of each plane must stay inside it: each plane ends where an inaccessible page begins.
TEST(AddDifference, ReadsNeverLeaveTheSourcePlanes) {
    const std::vector<Path> all = paths();
    const float pairs[][2] = {{0.01f, 0.51f}, {1.0f, 0.51f}, {0.0f, 1.0f}};
    for (int width = 1; width <= 140; width += (width < 70 ? 1 : 7)) {
        for (const int height : {1, 2, 3}) {
            const Planes planes = planesOf(noise, width, height);
            std::array<GuardedBlock, 3> guarded = {GuardedBlock(planes[0].size()), GuardedBlock(planes[1].size()),
                                                   GuardedBlock(planes[2].size())};
            for (std::size_t c = 0; c < 3; ++c) std::memcpy(guarded[c].data, planes[c].data(), planes[c].size());
            const unsigned char* const sources[3] = {guarded[0].data, guarded[1].data, guarded[2].data};
            for (const int targetWidth : {width, width * 151 / 100 + 1, 3 * width + 1}) {
                const Size s{width, height, targetWidth, 4 * height};
                for (const auto& pair : pairs) {
                    const Difference expected = over(countedByRow(planes, s, pair[0], pair[1]), 0, s.targetHeight);
                    for (const Path& path : all) {
                        Difference counted;
                        ASSERT_TRUE(path.add(counted, sources, width, height, targetWidth, s.targetHeight, pair[0],
                                             pair[1], 0, s.targetHeight));
                        ASSERT_EQ(counted.pixels, expected.pixels)
                            << path.name << ": " << describe(s, pair[0], pair[1]);
                        ASSERT_EQ(counted.largest, expected.largest)
                            << path.name << ": " << describe(s, pair[0], pair[1]);
                    }
                }
            }
        }
    }
}

TEST(AddDifference, DimensionsBelowOneOrRowsOutsideTheTargetAddNothing) {
    const int sizes[][4] = {{0, 2, 3, 3}, {2, 0, 3, 3}, {2, 2, 0, 3}, {2, 2, 3, 0}, {2, 2, -3, 3}, {-2, 2, 3, 3}};
    const int rowRanges[][2] = {{-1, 2}, {2, 1}, {0, 4}, {3, 5}};  // of a 3-row target
    const Bytes plane(16, 9);
    const unsigned char* const sources[3] = {plane.data(), plane.data(), plane.data()};
    for (const Path& path : paths()) {
        for (const auto& s : sizes) {
            Difference counted{5, 6};
            EXPECT_FALSE(path.add(counted, sources, s[0], s[1], s[2], s[3], 0.01f, 0.51f, 0, 1))
                << path.name << ": " << s[0] << "x" << s[1] << " -> " << s[2] << "x" << s[3];
            EXPECT_EQ(counted.pixels, 5) << path.name;
            EXPECT_EQ(counted.largest, 6) << path.name;
        }
        for (const auto& rows : rowRanges) {
            Difference counted{5, 6};
            EXPECT_FALSE(path.add(counted, sources, 2, 2, 3, 3, 0.01f, 0.51f, rows[0], rows[1]))
                << path.name << ": rows " << rows[0] << "-" << rows[1];
            EXPECT_EQ(counted.pixels, 5) << path.name;
            EXPECT_EQ(counted.largest, 6) << path.name;
        }
        // An empty band is accepted and adds nothing.
        Difference counted{5, 6};
        EXPECT_TRUE(path.add(counted, sources, 2, 2, 3, 3, 0.01f, 0.51f, 2, 2)) << path.name;
        EXPECT_EQ(counted.pixels, 5) << path.name;
        EXPECT_EQ(counted.largest, 6) << path.name;
    }
}

}  // namespace
