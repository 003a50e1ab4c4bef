// The fast scalers against the reference, byte for byte, through every instruction-set variant this machine has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "guarded.hpp"
#include "reference.hpp"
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
    for (int s = 1; s <= 40; ++s) {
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

}  // namespace
