// The count of differing pixels and the largest difference, through each version, against a count made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "difference.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

Difference counted(const Bytes& a, const Bytes& b) {
    Difference d;
    for (std::size_t p = 0; p + 3 <= a.size(); p += 3) {
        bool differs = false;
        for (std::size_t c = p; c < p + 3; ++c) {
            differs = differs || a[c] != b[c];
            d.largest = std::max(d.largest, std::abs(int(a[c]) - int(b[c])));
        }
        d.pixels += differs;
    }
    return d;
}

std::vector<DifferenceIsa> versions() {
    std::vector<DifferenceIsa> found;
    for (const DifferenceIsa isa : {DifferenceIsa::portable, DifferenceIsa::avx2, DifferenceIsa::avx512}) {
        if (differenceAvailable(isa)) found.push_back(isa);
    }
    return found;
}

Bytes noise(std::size_t length, unsigned seed) {
    Bytes bytes(length);
    unsigned state = seed * 2654435761u + 1u;
    for (unsigned char& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(state >> 24);
    }
    return bytes;
}

TEST(Difference, CountsPixelsAndTheLargestChannelDifference) {
    // A byte of the second image set to a value; the first image is all 0.
    struct Change {
        std::size_t byte;
        int by;
    };
    struct Case {
        std::string name;
        std::size_t pixels;
        std::vector<Change> changes;
        std::int64_t differing;
        int largest;
    };
    const Case cases[] = {
        {"equal", 100, {}, 0, 0},
        {"one channel by one", 100, {{4, 1}}, 1, 1},
        {"two channels of one pixel", 100, {{3, 5}, {5, 7}}, 1, 7},
        // Byte 32 is channel 2 of pixel 10: the first byte of the second vector of a block of 32 pixels.
        {"a pixel split between vectors", 64, {{32, 2}}, 1, 2},
        {"the last pixel of a block and the first of the next", 64, {{95, 1}, {96, 1}}, 2, 1},
        // Bytes 64 and 128 are channels 1 and 2 of pixels 21 and 42, split between the vectors of 64 pixels.
        {"pixels split between wide vectors", 128, {{64, 2}, {128, 3}}, 2, 3},
        {"the last pixel of a wide block and the first of the next", 128, {{191, 1}, {192, 1}}, 2, 1},
        {"the largest possible", 40, {{0, 255}}, 1, 255},
        {"in the tail after whole blocks", 35, {{102, 3}, {104, 9}}, 1, 9},
        {"fewer pixels than a block", 5, {{1, 4}, {14, 1}}, 2, 4},
        {"no pixels", 0, {}, 0, 0},
    };
    for (const DifferenceIsa isa : versions()) {
        for (const Case& c : cases) {
            const Bytes a(3 * c.pixels, 0);
            Bytes b = a;
            for (const Change& change : c.changes) b[change.byte] = static_cast<unsigned char>(change.by);
            Difference d;
            addDifference(isa, d, a.data(), b.data(), c.pixels);
            EXPECT_EQ(d.pixels, c.differing) << c.name << ", version " << int(isa);
            EXPECT_EQ(d.largest, c.largest) << c.name << ", version " << int(isa);
            // And with the images the other way round.
            Difference reversed;
            addDifference(isa, reversed, b.data(), a.data(), c.pixels);
            EXPECT_EQ(reversed.pixels, c.differing) << c.name << ", version " << int(isa);
            EXPECT_EQ(reversed.largest, c.largest) << c.name << ", version " << int(isa);
        }
    }
}

// Scattered small differences over rows of many lengths, added up row by row as the enlargement does.
TEST(Difference, AddsUpRowsOfAnyLength) {
    for (const DifferenceIsa isa : versions()) {
        for (std::size_t pixels = 1; pixels <= 200; pixels += 7) {
            const Bytes a = noise(3 * pixels, unsigned(pixels));
            Bytes b = a;
            const Bytes where = noise(b.size(), unsigned(pixels) + 99);
            for (std::size_t i = 0; i < b.size(); ++i) {
                if (where[i] < 40) b[i] = static_cast<unsigned char>(b[i] ^ (where[i] % 5 + 1));
            }
            Difference d{10, 3};
            addDifference(isa, d, a.data(), b.data(), pixels);
            const Difference expected = counted(a, b);
            EXPECT_EQ(d.pixels, 10 + expected.pixels) << pixels << " pixels, version " << int(isa);
            EXPECT_EQ(d.largest, std::max(3, expected.largest)) << pixels << " pixels, version " << int(isa);
        }
    }
}

}  // namespace
