// The fast scalers against the reference, byte for byte, through every instruction-set variant this machine has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "fastpath.hpp"
#include "guarded.hpp"
#include "kernels.hpp"
#include "reference.hpp"
#include "reference_trace.hpp"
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

// The single-row kernels without column tables that this machine can run, with their names.
std::vector<std::pair<const char*, kernels::LoneRowKernel>> loneRowKernels() {
    std::vector<std::pair<const char*, kernels::LoneRowKernel>> found = {{"portable", kernels::scaleLoneRowPortable}};
#if defined(__x86_64__)
    if (variants::available(variants::Isa::avx2)) found.push_back({"avx2", kernels::scaleLoneRowAvx2});
#endif
    return found;
}

// Target lengths around a source length: tiny, reductions, near-copies, and enlargements up to four times.
std::vector<int> targetLengthsFor(int s) {
    std::vector<int> lengths = {1,         2,     s / 3, s / 2,     s * 3 / 4,
                                s - 1,     s,     s + 1, s * 5 / 4, s * 151 / 100,
                                2 * s - 1, 2 * s, 3 * s, 3 * s + 1, 4 * s};
    lengths.erase(std::remove_if(lengths.begin(), lengths.end(), [](int t) { return t < 1; }), lengths.end());
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    return lengths;
}

TEST(FastPath, VariantsIncludeThePortableOneAndTheBestIsAvailable) {
    EXPECT_TRUE(variants::available(variants::Isa::portable));
    EXPECT_TRUE(variants::available(variants::best()));
    for (const variants::Isa isa : availableVariants())
        EXPECT_LE(static_cast<int>(isa), static_cast<int>(variants::best()));
}

TEST(FastPath, RowsEqualTheReference) {
    const int sourceLengths[] = {1, 2, 3, 5, 8, 15, 16, 17, 31, 32, 33, 47, 64, 100, 161};
    const std::vector<float> all = thresholds();
    for (const int s : sourceLengths) {
        const Bytes source = noise(static_cast<std::size_t>(s), static_cast<unsigned>(s));
        for (const int t : targetLengthsFor(s)) {
            for (const float threshold : all) {
                Bytes expected(static_cast<std::size_t>(t));
                scaleRowReference(expected.data(), source.data(), s, t, threshold);
                Bytes viaPublic(static_cast<std::size_t>(t), 0xA5);
                scaleRow(viaPublic.data(), source.data(), s, t, threshold);
                ASSERT_EQ(viaPublic, expected) << s << " -> " << t << " at " << threshold;
                for (const variants::Isa isa : availableVariants()) {
                    Bytes target(static_cast<std::size_t>(t), 0xA5);
                    variants::scaleRow(isa, target.data(), source.data(), s, t, threshold);
                    ASSERT_EQ(target, expected)
                        << variants::name(isa) << ": " << s << " -> " << t << " at " << threshold;
                }
                for (const auto& [name, lone] : loneRowKernels()) {
                    Bytes target(static_cast<std::size_t>(t), 0xA5);
                    lone(target.data(), source.data(), s, t, threshold);
                    ASSERT_EQ(target, expected) << "lone " << name << ": " << s << " -> " << t << " at " << threshold;
                }
            }
        }
    }
}

TEST(FastPath, PlanesEqualTheReference) {
    struct Case {
        int sourceWidth, sourceHeight, targetWidth, targetHeight;
    };
    const Case cases[] = {
        {1, 1, 1, 1},     {1, 2, 1, 5},     {2, 1, 8, 4},     {2, 2, 3, 3},     {3, 7, 5, 16},
        {17, 9, 26, 13},  {31, 5, 47, 20},  {33, 33, 49, 49}, {40, 30, 60, 45}, {100, 3, 151, 12},
        {16, 16, 64, 64}, {45, 17, 45, 17}, {50, 40, 33, 27}, {64, 48, 16, 12}, {129, 11, 195, 16},
        {200, 2, 302, 3}, {5, 60, 3, 91},   {60, 5, 91, 3},   {23, 19, 92, 76}, {97, 13, 146, 19},
    };
    const std::vector<float> all = thresholds();
    for (const Case& c : cases) {
        const Bytes source = noise(static_cast<std::size_t>(c.sourceWidth * c.sourceHeight),
                                   static_cast<unsigned>(c.sourceWidth * 31 + c.sourceHeight));
        const std::size_t size = static_cast<std::size_t>(c.targetWidth * c.targetHeight);
        for (const float threshold : all) {
            Bytes expected(size);
            ASSERT_TRUE(scalePlaneReference(expected.data(), source.data(), c.sourceWidth, c.sourceHeight,
                                            c.targetWidth, c.targetHeight, threshold));
            Bytes viaPublic(size, 0xA5);
            ASSERT_TRUE(scalePlane(viaPublic.data(), source.data(), c.sourceWidth, c.sourceHeight, c.targetWidth,
                                   c.targetHeight, threshold));
            ASSERT_EQ(viaPublic, expected) << c.sourceWidth << "x" << c.sourceHeight << " -> " << c.targetWidth << "x"
                                           << c.targetHeight << " at " << threshold;
            for (const variants::Isa isa : availableVariants()) {
                Bytes target(size, 0xA5);
                ASSERT_TRUE(variants::scalePlane(isa, target.data(), source.data(), c.sourceWidth, c.sourceHeight,
                                                 c.targetWidth, c.targetHeight, threshold));
                ASSERT_EQ(target, expected) << variants::name(isa) << ": " << c.sourceWidth << "x" << c.sourceHeight
                                            << " -> " << c.targetWidth << "x" << c.targetHeight << " at " << threshold;
            }
        }
    }
}

// A plane of the viewer's kind of size, at the thresholds the benchmarks use.
TEST(FastPath, LargerPlaneEqualsTheReference) {
    const int sw = 643, sh = 481, tw = 972, th = 726;
    const Bytes source = noise(static_cast<std::size_t>(sw * sh), 7);
    for (const float threshold : {0.01f, 0.51f, 1.0f}) {
        Bytes expected(static_cast<std::size_t>(tw * th));
        scalePlaneReference(expected.data(), source.data(), sw, sh, tw, th, threshold);
        for (const variants::Isa isa : availableVariants()) {
            Bytes target(expected.size(), 0xA5);
            variants::scalePlane(isa, target.data(), source.data(), sw, sh, tw, th, threshold);
            ASSERT_EQ(target, expected) << variants::name(isa) << " at " << threshold;
        }
    }
}

// Vector loads near the end of the source must stay inside it: the source ends where an inaccessible page begins.
TEST(FastPath, ReadsNeverLeaveTheSourceBlockInAnyVariant) {
    const float some[] = {0.0f, 0.01f, 0.49f, 0.51f, 1.0f};
    for (int s = 1; s <= 72; ++s) {
        const Bytes content = noise(static_cast<std::size_t>(3 * s), static_cast<unsigned>(s));
        GuardedBlock row(static_cast<std::size_t>(s));
        std::memcpy(row.data, content.data(), static_cast<std::size_t>(s));
        GuardedBlock plane(static_cast<std::size_t>(3 * s));
        std::memcpy(plane.data, content.data(), content.size());
        for (const int t : targetLengthsFor(s)) {
            for (const float threshold : some) {
                Bytes expectedRow(static_cast<std::size_t>(t));
                scaleRowReference(expectedRow.data(), content.data(), s, t, threshold);
                Bytes expectedPlane(static_cast<std::size_t>(t * 2 * t));
                scalePlaneReference(expectedPlane.data(), content.data(), s, 3, t, 2 * t, threshold);
                for (const variants::Isa isa : availableVariants()) {
                    Bytes target(expectedRow.size());
                    variants::scaleRow(isa, target.data(), row.data, s, t, threshold);
                    ASSERT_EQ(target, expectedRow) << variants::name(isa) << ": " << s << " -> " << t;
                    Bytes targetPlane(expectedPlane.size());
                    variants::scalePlane(isa, targetPlane.data(), plane.data, s, 3, t, 2 * t, threshold);
                    ASSERT_EQ(targetPlane, expectedPlane) << variants::name(isa) << ": " << s << "x3 -> " << t;
                }
                for (const auto& [name, lone] : loneRowKernels()) {
                    Bytes target(expectedRow.size());
                    lone(target.data(), row.data, s, t, threshold);
                    ASSERT_EQ(target, expectedRow) << "lone " << name << ": " << s << " -> " << t;
                }
            }
        }
    }
}

TEST(FastPath, DimensionsBelowOneWriteNothingInAnyVariant) {
    const int sizes[][4] = {{0, 2, 3, 3}, {2, 0, 3, 3}, {2, 2, 0, 3}, {2, 2, 3, 0}, {2, 2, -3, 3}, {-2, 2, 3, 3}};
    const int lengths[][2] = {{0, 4}, {4, 0}, {-1, 4}, {4, -3}, {0, 0}};
    const Bytes source(16, 9);
    for (const auto& s : sizes) {
        Bytes target(16, 42);
        EXPECT_FALSE(scalePlaneReference(target.data(), source.data(), s[0], s[1], s[2], s[3], 0.51f));
        EXPECT_EQ(target, Bytes(16, 42)) << "reference: " << s[0] << "x" << s[1] << " -> " << s[2] << "x" << s[3];
    }
    for (const variants::Isa isa : availableVariants()) {
        for (const auto& s : sizes) {
            Bytes target(16, 42);
            EXPECT_FALSE(variants::scalePlane(isa, target.data(), source.data(), s[0], s[1], s[2], s[3], 0.51f));
            EXPECT_EQ(target, Bytes(16, 42))
                << variants::name(isa) << ": " << s[0] << "x" << s[1] << " -> " << s[2] << "x" << s[3];
        }
        for (const auto& l : lengths) {
            Bytes target(16, 42);
            variants::scaleRow(isa, target.data(), source.data(), l[0], l[1], 0.51f);
            EXPECT_EQ(target, Bytes(16, 42)) << variants::name(isa) << ": " << l[0] << " -> " << l[1];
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
void countingRow(unsigned char* target, const unsigned char* source, const kernels::Columns& columns) {
    trace.rows.push_back(static_cast<int>((source - trace.source) / trace.width));
    kernels::scaleRowPortable(target, source, columns);
}

// The source rows the stepping rules need, from the exact positions: the row of each main-pass target row, the row
// after it where that row blends (the last row standing in past the end), and the row the tail repeats.
std::set<int> rowsNeeded(int sourceHeight, int targetHeight, float threshold) {
    const std::int64_t s = sourceHeight, t = targetHeight;
    const std::int64_t mid = static_cast<std::int64_t>(std::trunc(double(t) * double(threshold)));
    const std::int64_t tail = t < s ? 0 : t / (2 * s) + 1;
    std::set<int> rows;
    for (std::int64_t k = 0; k < t - tail; ++k) {
        const std::int64_t row = k * s / t;
        rows.insert(static_cast<int>(row));
        if (k * s % t >= mid) rows.insert(static_cast<int>(row + 1 < s ? row + 1 : s - 1));
    }
    if (tail > 0) rows.insert(static_cast<int>((t - tail) * s / t));
    return rows;
}

// Each source row the main pass visits is resampled once while the stepping stays on it, a look-ahead row is reused
// rather than rescaled, and only the tail may rescale a row: never more calls than the reference makes.
TEST(FastPath, PlaneResamplesEachRowTheSteppingNeedsOnce) {
    struct Width {
        int source, target;
    };
    // Shuffled groups (the row kernel) and none (the kernel for rows without groups).
    const Width widths[] = {{20, 31}, {40, 13}};
    std::vector<std::pair<int, int>> heights = {{100, 151}, {151, 100}, {481, 726}, {643, 972}, {4, 3}};
    for (int sh = 1; sh <= 16; ++sh) {
        for (int th = 1; th <= 48; ++th) heights.push_back({sh, th});
    }
    const fastpath::Kernels counting = {countingRow, countingRow, kernels::blendRowsPortable};
    for (const Width w : widths) {
        for (const auto& [sh, th] : heights) {
            const Bytes source = noise(static_cast<std::size_t>(w.source * sh), static_cast<unsigned>(sh + th));
            for (const float threshold : {0.01f, 0.51f, 1.0f}) {
                const std::size_t size = static_cast<std::size_t>(w.target * th);
                Bytes expected(size);
                scalePlaneReference(expected.data(), source.data(), w.source, sh, w.target, th, threshold);
                Bytes target(size, 0xA5);
                trace = {source.data(), w.source, {}};
                ASSERT_TRUE(fastpath::scalePlane(counting, target.data(), source.data(), w.source, sh, w.target, th,
                                                 threshold));
                const std::vector<int>& rows = trace.rows;
                const auto where = [&] {
                    return ::testing::Message() << w.source << "x" << sh << " -> " << w.target << "x" << th << " at "
                                                << threshold << ", rows " << ::testing::PrintToString(rows);
                };
                ASSERT_EQ(target, expected) << where();
                ASSERT_EQ(std::set<int>(rows.begin(), rows.end()), rowsNeeded(sh, th, threshold)) << where();
                for (std::size_t i = 1; i < rows.size(); ++i) {
                    ASSERT_LE(rows[i - 1], rows[i]) << where();
                    if (rows[i - 1] == rows[i]) {
                        ASSERT_EQ(i + 1, rows.size()) << where() << ": row " << rows[i] << " rescaled before the tail";
                        ASSERT_GE(th, sh) << where() << ": a reduction has no tail";
                    }
                }
                ASSERT_LE(rows.size(), rowsScaled(w.source, sh, w.target, th, threshold).size()) << where();
            }
        }
    }
}

}  // namespace
