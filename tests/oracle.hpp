// The scaler's results in closed form, written apart from the scaler's own code: the only oracle of the tests and of
// the fuzz target. Target sample k of a row's main pass reads source sample floor(k * S / T) and is blended with the
// next one where (k * S) mod T has reached the blend level trunc(T * threshold); the tail repeats the sample the
// stepping ends on. A plane applies the same rule to its rows, each row first scaled along its length.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace oracle {

using Bytes = std::vector<unsigned char>;

// trunc(length * threshold) in double precision, held within [0, length]; NaN: length.
inline std::int64_t level(std::int64_t length, float threshold) {
    const double product = static_cast<double>(length) * static_cast<double>(threshold);
    if (!(product < static_cast<double>(length))) return length;
    if (product <= 0.0) return 0;
    return static_cast<std::int64_t>(std::trunc(product));
}

// The samples of the main pass: all of a reduction, all but T / (2 S) + 1 of an enlargement.
inline std::int64_t mainPass(std::int64_t s, std::int64_t t) { return t < s ? t : t - (t / (2 * s) + 1); }

inline unsigned char mean(unsigned a, unsigned b) { return static_cast<unsigned char>((a + b) / 2); }

// One row of s samples to t; past the last sample, the last one stands in for the next.
inline Bytes row(const unsigned char* source, int sourceLength, int targetLength, float threshold) {
    const std::int64_t s = sourceLength, t = targetLength, blendFrom = level(t, threshold), main = mainPass(s, t);
    Bytes out(static_cast<std::size_t>(t));
    for (std::int64_t k = 0; k < t; ++k) {
        if (k < main) {
            const std::int64_t i = k * s / t;
            const bool blend = k * s % t >= blendFrom && i + 1 < s;
            out[k] = blend ? mean(source[i], source[i + 1]) : source[i];
        } else {
            out[k] = source[main * s / t];
        }
    }
    return out;
}

// A packed plane. A main-pass target row is its source row scaled, or the mean of that and the next source row
// scaled where the row error has reached the level; the tail rows repeat the last main-pass row where that came
// from the same source row, and otherwise that source row scaled.
inline Bytes plane(const unsigned char* source, int sourceWidth, int sourceHeight, int targetWidth, int targetHeight,
                   float threshold) {
    const std::int64_t s = sourceHeight, t = targetHeight, blendFrom = level(t, threshold), main = mainPass(s, t);
    const std::size_t width = static_cast<std::size_t>(targetWidth);
    std::vector<Bytes> rows;
    for (std::int64_t r = 0; r < s; ++r) {
        rows.push_back(row(source + static_cast<std::size_t>(r) * static_cast<std::size_t>(sourceWidth), sourceWidth,
                           targetWidth, threshold));
    }
    const auto scaled = [&](std::int64_t r) { return rows[static_cast<std::size_t>(r)]; };
    Bytes out(width * static_cast<std::size_t>(t));
    for (std::int64_t k = 0; k < t; ++k) {
        unsigned char* const to = out.data() + static_cast<std::size_t>(k) * width;
        if (k < main) {
            const std::int64_t r = k * s / t;
            const Bytes line = scaled(r);
            const bool blend = k * s % t >= blendFrom && r + 1 < s;
            const Bytes below = blend ? scaled(r + 1) : line;
            for (std::size_t x = 0; x < width; ++x) to[x] = mean(line[x], below[x]);
        } else {
            const std::int64_t r = main * s / t;
            const bool repeat = main > 0 && (main - 1) * s / t == r;
            const Bytes line = repeat ? Bytes(to - width, to) : scaled(r);
            std::copy(line.begin(), line.end(), to);
        }
    }
    return out;
}

// Three planes scaled one after the other, then merged into pixels of three samples, channel c from plane c: the
// colour enlargement's data flow as it is defined, which the scaler itself fuses into one pass.
inline Bytes interleaved(const std::array<const unsigned char*, 3>& sources, int sourceWidth, int sourceHeight,
                         int targetWidth, int targetHeight, float threshold) {
    std::array<Bytes, 3> planes;
    for (std::size_t c = 0; c < 3; ++c)
        planes[c] = plane(sources[c], sourceWidth, sourceHeight, targetWidth, targetHeight, threshold);
    Bytes out(3 * planes[0].size());
    for (std::size_t i = 0; i < planes[0].size(); ++i) {
        for (std::size_t c = 0; c < 3; ++c) out[3 * i + c] = planes[c][i];
    }
    return out;
}

}  // namespace oracle
