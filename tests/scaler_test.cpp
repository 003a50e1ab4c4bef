// Tests of the public row and plane scalers against known results, and of their reads staying inside the source.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "guarded.hpp"
#include "oracle.hpp"
#include "scaler.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes rowOf(const Bytes& source, int targetLength, float threshold) {
    Bytes target(static_cast<std::size_t>(targetLength));
    scaleRow(target.data(), source.data(), static_cast<int>(source.size()), targetLength, threshold);
    return target;
}

Bytes oracleRowOf(const Bytes& source, int targetLength, float threshold) {
    return oracle::row(source.data(), static_cast<int>(source.size()), targetLength, threshold);
}

// The public row scaler and the oracle, which the cases of known results hold to alike.
using RowScaler = Bytes (*)(const Bytes&, int, float);
const std::pair<const char*, RowScaler> rowScalers[] = {{"scaleRow", rowOf}, {"oracle", oracleRowOf}};

Bytes planeOf(const Bytes& source, int sourceWidth, int sourceHeight, int targetWidth, int targetHeight,
              float threshold) {
    Bytes target(static_cast<std::size_t>(targetWidth) * static_cast<std::size_t>(targetHeight));
    EXPECT_TRUE(
        scalePlane(target.data(), source.data(), sourceWidth, sourceHeight, targetWidth, targetHeight, threshold));
    return target;
}

// A source whose samples are all even and distinct, so that every blend (an odd mean) is told apart.
Bytes evenRamp(int length) {
    Bytes ramp(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) ramp[static_cast<std::size_t>(i)] = static_cast<unsigned char>(2 * i);
    return ramp;
}

TEST(AveragePixels, RoundsTheMeanDown) {
    struct Case {
        unsigned char a, b, mean;
    };
    const Case cases[] = {{200, 101, 150}, {255, 255, 255}, {0, 1, 0}, {254, 255, 254}, {0, 255, 127}, {7, 7, 7}};
    for (const Case& c : cases) {
        EXPECT_EQ(averagePixels(c.a, c.b), c.mean) << int(c.a) << "," << int(c.b);
        EXPECT_EQ(averagePixels(c.b, c.a), c.mean) << int(c.b) << "," << int(c.a);
    }
}

TEST(ScaleRow, WorkedExamples) {
    struct Case {
        Bytes source;
        int targetLength;
        float threshold;
        Bytes expected;
    };
    const Case cases[] = {
        {{10, 20, 30, 40}, 6, 0.51f, {10, 15, 20, 30, 35, 40}},
        {{10, 20, 30, 40}, 6, 1.00f, {10, 10, 20, 30, 30, 40}},
        {{10, 20, 30, 40}, 6, 0.01f, {15, 15, 25, 35, 35, 40}},
        {{10, 20, 30, 40, 50, 60}, 4, 0.51f, {10, 25, 40, 55}},
        {{10, 20, 30, 40, 50, 60}, 4, 1.00f, {10, 20, 40, 50}},
        // One sample to one: the main pass is empty and the tail copies the sample.
        {{77}, 1, 0.01f, {77}},
        {{77}, 1, 1.00f, {77}},
        // Four times, blend level 0: the last blend would need a sample past the end; the last sample stands in.
        {{10, 20}, 8, 0.01f, {15, 15, 15, 15, 20, 20, 20, 20}},
    };
    for (const auto& [name, scaler] : rowScalers) {
        for (const Case& c : cases) {
            EXPECT_EQ(scaler(c.source, c.targetLength, c.threshold), c.expected)
                << name << ": " << c.source.size() << " -> " << c.targetLength << " at " << c.threshold;
        }
    }
}

// 0.51 in single precision lies just below 0.51 and the blend level is formed in double precision: over 100
// samples it is 50 (not 51), over 300 it is 152 (not 153). Each case puts the error exactly on the blend level.
TEST(ScaleRow, BlendLevelIsTruncatedInDoublePrecision) {
    struct Case {
        int sourceLength, targetLength, sample;  // the sample whose error equals the double-precision blend level
        unsigned char blended;
    };
    const Case cases[] = {
        {50, 100, 1, 1},   // error 50 at sample 1: source 0 blended with source 2 -> 1
        {152, 300, 1, 1},  // error 152 at sample 1
        {152, 300, 0, 0},  // error 0 below the blend level: no blend
    };
    for (const auto& [name, scaler] : rowScalers) {
        for (const Case& c : cases) {
            const Bytes target = scaler(evenRamp(c.sourceLength), c.targetLength, 0.51f);
            EXPECT_EQ(target[static_cast<std::size_t>(c.sample)], c.blended)
                << name << ": " << c.sourceLength << " -> " << c.targetLength;
        }
    }
}

// Threshold 1.00 replicates the sample below the sampling position; a blend level of 0 blends the whole main pass.
TEST(ScaleRow, ThresholdExtremes) {
    const Bytes source = evenRamp(30);
    for (const auto& [name, scaler] : rowScalers) {
        for (int t = 31; t <= 89; ++t) {
            const int tail = t / 60 + 1;
            const Bytes unblended = scaler(source, t, 1.0f);
            const Bytes allBlended = scaler(source, t, 1.0f / (2.0f * t));  // blend level 0
            for (int k = 0; k < t; ++k) {
                EXPECT_EQ(unblended[k], source[std::int64_t(k) * 30 / t]) << name << ": " << t << ", sample " << k;
                if (k < t - tail) {
                    EXPECT_EQ(allBlended[k] % 2, 1) << name << ": " << t << ", sample " << k << " was not blended";
                }
            }
        }
    }
}

TEST(ScaleRow, ThresholdsOutsideTheRangeActAsTheNearerEnd) {
    const Bytes source = evenRamp(20);
    const Bytes none = rowOf(source, 45, 1.0f);
    const Bytes all = rowOf(source, 45, 0.0f);
    ASSERT_NE(none, all);
    EXPECT_EQ(rowOf(source, 45, 2.0f), none);
    EXPECT_EQ(rowOf(source, 45, 1e30f), none);
    EXPECT_EQ(rowOf(source, 45, std::numeric_limits<float>::infinity()), none);
    EXPECT_EQ(rowOf(source, 45, std::numeric_limits<float>::quiet_NaN()), none);
    EXPECT_EQ(rowOf(source, 45, -0.5f), all);
    EXPECT_EQ(rowOf(source, 45, -std::numeric_limits<float>::infinity()), all);
}

TEST(ScaleRow, EqualLengthsCopyTheSource) {
    for (int length = 1; length <= 100; ++length) {
        const Bytes source = evenRamp(length);
        EXPECT_EQ(rowOf(source, length, 1.0f), source) << length;
        if (length >= 2) {
            EXPECT_EQ(rowOf(source, length, 0.51f), source) << length;
        }
    }
}

TEST(ScaleRow, LengthsBelowOneWriteNothing) {
    const int lengths[][2] = {{0, 4}, {4, 0}, {-1, 4}, {4, -3}, {0, 0}};
    for (const auto& l : lengths) {
        Bytes source(8, 9);
        Bytes target(8, 42);
        scaleRow(target.data(), source.data(), l[0], l[1], 0.51f);
        EXPECT_EQ(target, Bytes(8, 42)) << l[0] << " -> " << l[1];
    }
}

TEST(ScalePlane, WorkedExamples) {
    struct Case {
        Bytes source;
        int sourceWidth, sourceHeight, targetWidth, targetHeight;
        float threshold;
        Bytes expected;
    };
    const Case cases[] = {
        {{0, 100, 200, 50}, 2, 2, 3, 3, 0.51f, {0, 50, 100, 100, 87, 75, 200, 125, 50}},
        {{0, 100, 200, 50}, 2, 2, 3, 3, 1.00f, {0, 0, 100, 0, 0, 100, 200, 200, 50}},
        {{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}, 4, 3, 6, 4, 0.51f, {10, 15,  20, 30, 35,  40,  30,  35,
                                                                                  40, 50,  55, 60, 70,  75,  80,  90,
                                                                                  95, 100, 90, 95, 100, 110, 115, 120}},
        // Row 0 blended with row 1 once: the next target row from row 0 copies the blended line, neither
        // blended again (150) nor restored (0); the tail then repeats the newly scaled row 1.
        {{0, 200}, 1, 2, 1, 5, 0.51f, {0, 100, 100, 200, 200}},
        // Four times at blend level 0: the row after the last row is asked for; the last row stands in.
        {{10, 20}, 1, 2, 1, 8, 0.01f, {15, 15, 15, 15, 20, 20, 20, 20}},
        {{5}, 1, 1, 1, 1, 0.01f, {5}},
        // A reduction on both axes: the second sample and the second row are blends (error 1, blend level 1).
        {{0, 10, 20, 30, 40, 50, 60, 70, 80}, 3, 3, 2, 2, 0.51f, {0, 15, 45, 60}},
    };
    for (const Case& c : cases) {
        const auto where = [&] {
            return ::testing::Message() << c.sourceWidth << "x" << c.sourceHeight << " -> " << c.targetWidth << "x"
                                        << c.targetHeight << " at " << c.threshold;
        };
        EXPECT_EQ(planeOf(c.source, c.sourceWidth, c.sourceHeight, c.targetWidth, c.targetHeight, c.threshold),
                  c.expected)
            << where();
        EXPECT_EQ(
            oracle::plane(c.source.data(), c.sourceWidth, c.sourceHeight, c.targetWidth, c.targetHeight, c.threshold),
            c.expected)
            << "oracle: " << where();
    }
}

TEST(ScalePlane, EqualSizesCopyTheSource) {
    for (int w = 1; w <= 9; ++w) {
        for (int h = 2; h <= 9; ++h) {
            Bytes source(static_cast<std::size_t>(w * h));
            for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 37 + 11);
            EXPECT_EQ(planeOf(source, w, h, w, h, 0.51f), source) << w << "x" << h;
        }
    }
}

TEST(ScalePlane, DimensionsBelowOneWriteNothing) {
    const int sizes[][4] = {{0, 2, 3, 3}, {2, 0, 3, 3}, {2, 2, 0, 3}, {2, 2, 3, 0}, {2, 2, -3, 3}, {-2, 2, 3, 3}};
    for (const auto& s : sizes) {
        Bytes source(16, 9);
        Bytes target(16, 42);
        EXPECT_FALSE(scalePlane(target.data(), source.data(), s[0], s[1], s[2], s[3], 0.51f));
        EXPECT_EQ(target, Bytes(16, 42)) << s[0] << "x" << s[1] << " -> " << s[2] << "x" << s[3];
    }
}

// At three times and more with thresholds below 0.5 blending asks for the sample (row) past the end; the source
// sits right before an inaccessible page, so any such read faults.
TEST(Reads, NeverLeaveTheSourceBlock) {
    const float thresholds[] = {0.0f, 0.01f, 0.2f, 0.49f, 0.51f, 1.0f};
    for (int s = 1; s <= 9; ++s) {
        for (int t = 1; t <= 6 * s; ++t) {
            for (const float threshold : thresholds) {
                GuardedBlock row(static_cast<std::size_t>(s));
                std::memset(row.data, 200, static_cast<std::size_t>(s));
                Bytes target(static_cast<std::size_t>(t));
                scaleRow(target.data(), row.data, s, t, threshold);

                GuardedBlock plane(static_cast<std::size_t>(s * s));
                std::memset(plane.data, 100, static_cast<std::size_t>(s * s));
                Bytes targetPlane(static_cast<std::size_t>(t * t));
                scalePlane(targetPlane.data(), plane.data, s, s, t, t, threshold);
                ASSERT_EQ(targetPlane, Bytes(targetPlane.size(), 100)) << s << " -> " << t;
            }
        }
    }
}

}  // namespace
