// Every path of the scaler against the closed-form oracle, byte for byte: each instruction-set variant this machine
// has, the row through the tables and without them, the plane, the interleaved image whole and in bands, and the
// public functions, over one table of size classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "columns.hpp"
#include "guarded.hpp"
#include "oracle.hpp"
#include "plane.hpp"
#include "scaler.hpp"
#include "variants.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

// Samples of every value in no useful order, so that a wrong index or a missed blend shows.
Bytes noise(std::size_t length, unsigned seed) {
    Bytes bytes(length);
    unsigned state = seed * 2654435761u + 12345u;
    for (unsigned char& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(state >> 24);
    }
    return bytes;
}

// The 100 slider thresholds, then thresholds at and past the ends of the range.
std::vector<float> thresholds() {
    std::vector<float> all;
    for (int p = 0; p < 100; ++p) all.push_back(static_cast<float>((p + 1) / 100.0));
    const float odd[] = {0.0f,
                         1e-7f,
                         0.4999f,
                         0.5f,
                         -1.0f,
                         2.0f,
                         std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity()};
    all.insert(all.end(), std::begin(odd), std::end(odd));
    return all;
}

std::vector<variants::Isa> availableVariants() {
    std::vector<variants::Isa> found;
    for (const variants::Isa isa : variants::all) {
        if (variants::available(isa)) found.push_back(isa);
    }
    return found;
}

// A way to scale one row, with its name.
struct RowPath {
    std::string name;
    std::function<void(unsigned char*, const unsigned char*, int, int, float)> scale;
};

// The public row, and each variant's row without tables (the public row's kernels) and through them (the plane's).
std::vector<RowPath> rowPaths() {
    std::vector<RowPath> paths = {{"scaleRow", scaleRow}};
    for (const variants::Isa isa : availableVariants()) {
        const std::string name = variants::name(isa);
        paths.push_back({name + " row", [isa](unsigned char* t, const unsigned char* s, int sl, int tl, float th) {
                             variants::scaleRow(isa, t, s, sl, tl, th);
                         }});
        paths.push_back({name + " tables", [isa](unsigned char* t, const unsigned char* s, int sl, int tl, float th) {
                             variants::scaleRowThroughTables(isa, t, s, sl, tl, th);
                         }});
    }
    return paths;
}

// A way to scale three planes into one interleaved image (a plane path scales each plane on its own), with its name.
struct PlanePath {
    std::string name;
    std::function<bool(unsigned char*, const std::array<const unsigned char*, 3>&, int, int, int, int, float)> scale;
};

// Rows [0, height) in bands of `rows` rows, one call each.
bool inBands(variants::Isa isa, int rows, unsigned char* target, const std::array<const unsigned char*, 3>& sources,
             int sw, int sh, int tw, int th, float threshold) {
    if (th < 1) return variants::scaleInterleavedRows(isa, target, sources.data(), sw, sh, tw, th, threshold, 0, 0);
    for (int first = 0; first < th; first += rows) {
        if (!variants::scaleInterleavedRows(isa, target, sources.data(), sw, sh, tw, th, threshold, first,
                                            std::min(first + rows, th)))
            return false;
    }
    return true;
}

std::vector<PlanePath> planePaths() {
    // Each plane through scalePlane, merged by the test.
    const auto planeByPlane = [](auto scalePlaneWith) {
        return [scalePlaneWith](unsigned char* target, const std::array<const unsigned char*, 3>& sources, int sw,
                                int sh, int tw, int th, float threshold) {
            const std::size_t size =
                static_cast<std::size_t>(std::max(tw, 0)) * static_cast<std::size_t>(std::max(th, 0));
            for (std::size_t c = 0; c < 3; ++c) {
                Bytes plane(size, 0xA5);
                if (!scalePlaneWith(plane.data(), sources[c], sw, sh, tw, th, threshold)) return false;
                for (std::size_t i = 0; i < size; ++i) target[3 * i + c] = plane[i];
            }
            return true;
        };
    };
    std::vector<PlanePath> paths = {
        {"scalePlane", planeByPlane(scalePlane)},
        {"scaleInterleavedRows",
         [](unsigned char* target, const std::array<const unsigned char*, 3>& sources, int sw, int sh, int tw, int th,
            float threshold) {
             return scaleInterleavedRows(target, sources.data(), sw, sh, tw, th, threshold, 0, th);
         }},
    };
    for (const variants::Isa isa : availableVariants()) {
        const std::string name = variants::name(isa);
        paths.push_back({name + " plane", planeByPlane([isa](unsigned char* t, const unsigned char* s, int sw, int sh,
                                                             int tw, int th, float threshold) {
                             return variants::scalePlane(isa, t, s, sw, sh, tw, th, threshold);
                         })});
        for (const int rows : {1, 3, 1 << 20}) {
            paths.push_back(
                {name + " interleaved in bands of " + std::to_string(rows),
                 [isa, rows](unsigned char* t, const std::array<const unsigned char*, 3>& s, int sw, int sh, int tw,
                             int th, float threshold) { return inBands(isa, rows, t, s, sw, sh, tw, th, threshold); }});
        }
    }
    return paths;
}

// Target lengths around a source length: tiny, reductions beyond half and less, near-copies, and enlargements up
// to four times.
std::vector<int> targetLengthsFor(int s) {
    std::vector<int> lengths = {1,         2,     s / 3, s / 2,     s * 3 / 4,
                                s - 1,     s,     s + 1, s * 5 / 4, s * 151 / 100,
                                2 * s - 1, 2 * s, 3 * s, 3 * s + 1, 4 * s};
    lengths.erase(std::remove_if(lengths.begin(), lengths.end(), [](int t) { return t < 1; }), lengths.end());
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    return lengths;
}

TEST(Variants, IncludeThePortableOneAndTheBestIsAvailable) {
    EXPECT_TRUE(variants::available(variants::Isa::portable));
    EXPECT_TRUE(variants::available(variants::best()));
    for (const variants::Isa isa : availableVariants())
        EXPECT_LE(static_cast<int>(isa), static_cast<int>(variants::best()));
}

// Source lengths below one group of 16, around one and two, and longer; each against every target length class.
TEST(Variants, RowsEqualTheOracle) {
    const int sourceLengths[] = {1, 2, 3, 5, 8, 15, 16, 17, 31, 32, 33, 47, 64, 100, 161, 643};
    const std::vector<float> all = thresholds();
    const std::vector<RowPath> paths = rowPaths();
    for (const int s : sourceLengths) {
        const Bytes source = noise(static_cast<std::size_t>(s), static_cast<unsigned>(s));
        for (const int t : targetLengthsFor(s)) {
            for (const float threshold : all) {
                const Bytes expected = oracle::row(source.data(), s, t, threshold);
                for (const RowPath& path : paths) {
                    Bytes target(static_cast<std::size_t>(t), 0xA5);
                    path.scale(target.data(), source.data(), s, t, threshold);
                    ASSERT_EQ(target, expected) << path.name << ": " << s << " -> " << t << " at " << threshold;
                }
            }
        }
    }
}

// The byte of group g's sample j (j + 32: the byte it is blended with) in the loads of a group of 16, from its two
// shuffles; -1 where neither or both point into a load.
int byteOf16(const columns::Columns& c, int g, int j) {
    const int first = c.firstShuffles[columns::shuffleOffset(g) + static_cast<std::size_t>(j)];
    const int second = c.secondShuffles[columns::shuffleOffset(g) + static_cast<std::size_t>(j)];
    if (first < 16 && second == 0x80) return first;
    if (first == 0x80 && second < 16 && c.loadCount[g] == 2) return 16 + second;
    return -1;
}

// The tables of groups of 16 and of 64 samples (built for every variant's kernels, the wide ones for AVX-512's only)
// read each grouped sample's source bytes out of loads inside the row, and every group of an enlargement of at least
// 150 % from at least one group's bytes takes a single load.
TEST(ColumnTables, GroupsOfBothWidthsReadTheOraclesSamples) {
    const int sourceLengths[] = {1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 127, 128, 129, 161, 643};
    for (const int s : sourceLengths) {
        const Bytes source = noise(static_cast<std::size_t>(s), static_cast<unsigned>(s) + 77);
        for (const int t : targetLengthsFor(s)) {
            for (const float threshold : {0.0f, 0.01f, 0.51f, 1.0f}) {
                const Bytes expected = oracle::row(source.data(), s, t, threshold);
                columns::Tables tables = columns::makeTables(s, t, threshold, true);
                ASSERT_NE(tables.memory, nullptr);
                const columns::Columns& c = tables.columns;
                ASSERT_EQ(c.groups, t / 16);
                ASSERT_EQ(c.wideGroups, t / 64);
                for (const int width : {16, 64}) {
                    const int groups = width == 16 ? c.groups : c.wideGroups;
                    const std::uint8_t* const loadCount = width == 16 ? c.loadCount : c.wideLoadCount;
                    const std::int32_t* const loadStart = width == 16 ? c.loadStart : c.wideLoadStart;
                    for (int g = 0; g < groups; ++g) {
                        const auto where = [&] {
                            return ::testing::Message() << "group " << g << " of " << width << ": " << s << " -> " << t
                                                        << " at " << threshold;
                        };
                        const int count = loadCount[g];
                        const int start = loadStart[g];
                        if (2 * t >= 3 * s && s >= width) {
                            ASSERT_EQ(count, 1) << where();
                        }
                        ASSERT_LE(count, 2) << where();
                        if (count == 0) continue;
                        ASSERT_GE(start, 0) << where();
                        ASSERT_LE(start + width * count, s) << where();
                        for (int j = 0; j < width; ++j) {
                            const std::size_t at = 128 * static_cast<std::size_t>(g) + static_cast<std::size_t>(j);
                            const int own = width == 16 ? byteOf16(c, g, j) : c.widePermutes[at];
                            const int next = width == 16 ? byteOf16(c, g, j + 32) : c.widePermutes[at + 64];
                            ASSERT_GE(own, 0) << where() << ", sample " << j;
                            ASSERT_GE(next, 0) << where() << ", sample " << j;
                            ASSERT_LT(own, width * count) << where() << ", sample " << j;
                            ASSERT_LT(next, width * count) << where() << ", sample " << j;
                            ASSERT_EQ(oracle::mean(source[start + own], source[start + next]),
                                      expected[static_cast<std::size_t>(width * g + j)])
                                << where() << ", sample " << j;
                        }
                    }
                }
                columns::freeTables(tables);
            }
        }
    }
}

TEST(Variants, PlanesEqualTheOracle) {
    struct Case {
        int sourceWidth, sourceHeight, targetWidth, targetHeight;
    };
    const Case cases[] = {
        {1, 1, 1, 1},     {1, 2, 1, 5},      {2, 1, 8, 4},       {2, 2, 3, 3},      {3, 7, 5, 16},    {17, 9, 26, 13},
        {31, 5, 47, 20},  {33, 33, 49, 49},  {40, 30, 60, 45},   {100, 3, 151, 12}, {16, 16, 64, 64}, {45, 17, 45, 17},
        {50, 40, 33, 27}, {64, 48, 16, 12},  {129, 11, 195, 16}, {200, 2, 302, 3},  {5, 60, 3, 91},   {60, 5, 91, 3},
        {23, 19, 92, 76}, {97, 13, 146, 19}, {4, 5, 9, 2},       {7, 3, 1, 10},
    };
    const std::vector<float> all = thresholds();
    const std::vector<PlanePath> paths = planePaths();
    for (const Case& c : cases) {
        const std::size_t sourceSize = static_cast<std::size_t>(c.sourceWidth * c.sourceHeight);
        std::array<Bytes, 3> planes;
        for (std::size_t k = 0; k < 3; ++k)
            planes[k] = noise(sourceSize, static_cast<unsigned>(c.sourceWidth * 31 + c.sourceHeight + 1000 * k));
        const std::array<const unsigned char*, 3> sources = {planes[0].data(), planes[1].data(), planes[2].data()};
        const std::size_t size = 3 * static_cast<std::size_t>(c.targetWidth * c.targetHeight);
        for (const float threshold : all) {
            const Bytes expected =
                oracle::interleaved(sources, c.sourceWidth, c.sourceHeight, c.targetWidth, c.targetHeight, threshold);
            for (const PlanePath& path : paths) {
                Bytes target(size, 0xA5);
                ASSERT_TRUE(path.scale(target.data(), sources, c.sourceWidth, c.sourceHeight, c.targetWidth,
                                       c.targetHeight, threshold))
                    << path.name;
                ASSERT_EQ(target, expected) << path.name << ": " << c.sourceWidth << "x" << c.sourceHeight << " -> "
                                            << c.targetWidth << "x" << c.targetHeight << " at " << threshold;
            }
        }
    }
}

// A plane of the viewer's kind of size, at the thresholds the benchmark uses.
TEST(Variants, LargerPlaneEqualsTheOracle) {
    const int sw = 643, sh = 481, tw = 972, th = 726;
    std::array<Bytes, 3> planes;
    for (std::size_t k = 0; k < 3; ++k) planes[k] = noise(static_cast<std::size_t>(sw * sh), 7 + unsigned(k));
    const std::array<const unsigned char*, 3> sources = {planes[0].data(), planes[1].data(), planes[2].data()};
    for (const float threshold : {0.01f, 0.51f, 1.0f}) {
        const Bytes expected = oracle::interleaved(sources, sw, sh, tw, th, threshold);
        for (const PlanePath& path : planePaths()) {
            Bytes target(expected.size(), 0xA5);
            ASSERT_TRUE(path.scale(target.data(), sources, sw, sh, tw, th, threshold)) << path.name;
            ASSERT_EQ(target, expected) << path.name << " at " << threshold;
        }
    }
}

// A band writes its own rows and nothing else.
TEST(Variants, InterleavedBandsTouchOnlyTheirRows) {
    const int sw = 21, sh = 9, tw = 32, th = 14;
    std::array<Bytes, 3> planes;
    for (std::size_t k = 0; k < 3; ++k) planes[k] = noise(static_cast<std::size_t>(sw * sh), 3 + unsigned(k));
    const std::array<const unsigned char*, 3> sources = {planes[0].data(), planes[1].data(), planes[2].data()};
    const Bytes whole = oracle::interleaved(sources, sw, sh, tw, th, 0.51f);
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(tw);
    const int bands[][2] = {{0, 0}, {0, 1}, {5, 9}, {13, 14}, {0, 14}, {7, 7}};
    for (const variants::Isa isa : availableVariants()) {
        for (const auto& band : bands) {
            Bytes target(whole.size(), 0xA5);
            ASSERT_TRUE(variants::scaleInterleavedRows(isa, target.data(), sources.data(), sw, sh, tw, th, 0.51f,
                                                       band[0], band[1]));
            for (int row = 0; row < th; ++row) {
                const auto from = target.begin() + static_cast<std::ptrdiff_t>(row * rowBytes);
                const bool inside = row >= band[0] && row < band[1];
                const Bytes expected =
                    inside ? Bytes(whole.begin() + (from - target.begin()),
                                   whole.begin() + (from - target.begin()) + static_cast<std::ptrdiff_t>(rowBytes))
                           : Bytes(rowBytes, 0xA5);
                ASSERT_EQ(Bytes(from, from + static_cast<std::ptrdiff_t>(rowBytes)), expected)
                    << variants::name(isa) << ": band " << band[0] << "-" << band[1] << ", row " << row;
            }
        }
    }
}

// Vector loads near the end of the source must stay inside it: the source ends where an inaccessible page begins.
TEST(Variants, ReadsNeverLeaveTheSourceBlock) {
    const float some[] = {0.0f, 0.01f, 0.49f, 0.51f, 1.0f};
    const std::vector<RowPath> rows = rowPaths();
    const std::vector<PlanePath> planes = planePaths();
    for (int s = 1; s <= 72; ++s) {
        const Bytes content = noise(static_cast<std::size_t>(3 * s), static_cast<unsigned>(s));
        GuardedBlock row(static_cast<std::size_t>(s));
        std::memcpy(row.data, content.data(), static_cast<std::size_t>(s));
        GuardedBlock plane(static_cast<std::size_t>(3 * s));
        std::memcpy(plane.data, content.data(), content.size());
        const std::array<const unsigned char*, 3> sources = {plane.data, plane.data, plane.data};
        for (const int t : targetLengthsFor(s)) {
            for (const float threshold : some) {
                const Bytes expectedRow = oracle::row(content.data(), s, t, threshold);
                for (const RowPath& path : rows) {
                    Bytes target(expectedRow.size());
                    path.scale(target.data(), row.data, s, t, threshold);
                    ASSERT_EQ(target, expectedRow) << path.name << ": " << s << " -> " << t;
                }
                const Bytes expectedPlane = oracle::interleaved(sources, s, 3, t, 2 * t, threshold);
                for (const PlanePath& path : planes) {
                    Bytes target(expectedPlane.size());
                    ASSERT_TRUE(path.scale(target.data(), sources, s, 3, t, 2 * t, threshold));
                    ASSERT_EQ(target, expectedPlane) << path.name << ": " << s << "x3 -> " << t;
                }
            }
        }
    }
}

TEST(Variants, DimensionsBelowOneOrRowsOutsideTheTargetWriteNothing) {
    const int sizes[][4] = {{0, 2, 3, 3}, {2, 0, 3, 3}, {2, 2, 0, 3}, {2, 2, 3, 0}, {2, 2, -3, 3}, {-2, 2, 3, 3}};
    const int lengths[][2] = {{0, 4}, {4, 0}, {-1, 4}, {4, -3}, {0, 0}};
    const int rowRanges[][2] = {{-1, 2}, {2, 1}, {0, 4}, {3, 5}};  // of a 3-row target
    const Bytes source(16, 9);
    const std::array<const unsigned char*, 3> sources = {source.data(), source.data(), source.data()};
    for (const PlanePath& path : planePaths()) {
        for (const auto& s : sizes) {
            Bytes target(64, 42);
            EXPECT_FALSE(path.scale(target.data(), sources, s[0], s[1], s[2], s[3], 0.51f)) << path.name;
            EXPECT_EQ(target, Bytes(64, 42))
                << path.name << ": " << s[0] << "x" << s[1] << " -> " << s[2] << "x" << s[3];
        }
    }
    for (const RowPath& path : rowPaths()) {
        for (const auto& l : lengths) {
            Bytes target(16, 42);
            path.scale(target.data(), source.data(), l[0], l[1], 0.51f);
            EXPECT_EQ(target, Bytes(16, 42)) << path.name << ": " << l[0] << " -> " << l[1];
        }
    }
    for (const variants::Isa isa : availableVariants()) {
        for (const auto& range : rowRanges) {
            Bytes target(64, 42);
            EXPECT_FALSE(variants::scaleInterleavedRows(isa, target.data(), sources.data(), 2, 2, 3, 3, 0.51f, range[0],
                                                        range[1]));
            EXPECT_EQ(target, Bytes(64, 42)) << variants::name(isa) << ": rows " << range[0] << "-" << range[1];
        }
    }
}

// What the counting row kernel records: the source plane it is given, its width, and the rows resampled in order.
struct RowTrace {
    const unsigned char* source = nullptr;
    int width = 1;
    std::vector<int> rows;
};

// A row kernel is a plain function pointer, so the counting one reports here.
RowTrace trace;

// The portable row kernel, noting which source row it resamples.
void countingRow(unsigned char* target, const unsigned char* source, const columns::Columns& columns) {
    trace.rows.push_back(static_cast<int>((source - trace.source) / trace.width));
    kernels::scaleRowPortable(target, source, columns);
}

// The source rows the stepping needs, from the exact positions: the row of each main-pass target row, the row after
// it where that row blends (none past the last), and the row the tail repeats.
std::set<int> rowsNeeded(int sourceHeight, int targetHeight, float threshold) {
    const std::int64_t s = sourceHeight, t = targetHeight;
    const std::int64_t level = oracle::level(t, threshold);
    const std::int64_t main = oracle::mainPass(s, t);
    std::set<int> rows;
    for (std::int64_t k = 0; k < main; ++k) {
        const std::int64_t row = k * s / t;
        rows.insert(static_cast<int>(row));
        if (k * s % t >= level && row + 1 < s) rows.insert(static_cast<int>(row + 1));
    }
    if (main < t) rows.insert(static_cast<int>(main * s / t));
    return rows;
}

// The plane driver's own row order: each source row the stepping needs is resampled once, in order, and a row
// resampled for a blend is reused for the next target rows rather than resampled.
TEST(PlaneDriver, ResamplesEachRowTheSteppingNeedsOnce) {
    struct Width {
        int source, target;
    };
    // Shuffled groups (the row kernel) and none (the kernel for rows without groups).
    const Width widths[] = {{20, 31}, {40, 13}};
    std::vector<std::pair<int, int>> heights = {{100, 151}, {151, 100}, {481, 726}, {643, 972}, {4, 3}};
    for (int sh = 1; sh <= 16; ++sh) {
        for (int th = 1; th <= 48; ++th) heights.push_back({sh, th});
    }
    const plane::Kernels counting = {countingRow, countingRow, kernels::blendRowsPortable, kernels::interleavePortable,
                                     false};
    for (const Width w : widths) {
        for (const auto& [sh, th] : heights) {
            const Bytes source = noise(static_cast<std::size_t>(w.source * sh), static_cast<unsigned>(sh + th));
            const unsigned char* const sources[1] = {source.data()};
            for (const float threshold : {0.01f, 0.51f, 1.0f}) {
                const Bytes expected = oracle::plane(source.data(), w.source, sh, w.target, th, threshold);
                Bytes target(expected.size(), 0xA5);
                trace = {source.data(), w.source, {}};
                ASSERT_TRUE(plane::scaleRows(counting, target.data(), sources, 1, w.source, sh, w.target, th, threshold,
                                             0, th));
                const std::vector<int>& rows = trace.rows;
                const auto where = [&] {
                    return ::testing::Message() << w.source << "x" << sh << " -> " << w.target << "x" << th << " at "
                                                << threshold << ", rows " << ::testing::PrintToString(rows);
                };
                ASSERT_EQ(target, expected) << where();
                const std::set<int> needed = rowsNeeded(sh, th, threshold);
                ASSERT_EQ(std::set<int>(rows.begin(), rows.end()), needed) << where();
                ASSERT_EQ(rows.size(), needed.size()) << where() << ": a row was resampled twice";
                ASSERT_TRUE(std::is_sorted(rows.begin(), rows.end())) << where();
            }
        }
    }
}

}  // namespace
