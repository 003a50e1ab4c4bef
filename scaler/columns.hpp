// Internal: the column geometry of a row, worked out once per call and shared by every row of a plane.
#pragma once

#include <cstddef>
#include <cstdint>

namespace columns {

// Where each target sample of a row comes from; the same for every row of one call.
struct Columns {
    int sourceLength;
    int targetLength;
    bool anyGroup;                       // whether any group is shuffled rather than done sample by sample
    const std::int32_t* index;           // source sample of each target sample
    const std::uint8_t* next;            // 1 where the sample is blended with the one after it, else 0
    int groups;                          // whole groups of 16 target samples
    int singlePairs;                     // leading pairs of groups that are each shuffled out of one load
    const std::int32_t* loadStart;       // per group: first source sample of its loads
    const std::uint8_t* loadCount;       // per group: 16-byte loads it is shuffled from (1 or 2), or 0: one by one
    const std::uint8_t* firstShuffles;   // per pair of groups, 64 bytes: out of the first load, as shuffleOffset says
    const std::uint8_t* secondShuffles;  // the same out of the second load, for groups of two loads
    int wideGroups;                      // whole groups of 64 target samples, or 0 when the wide tables were not made
    const std::int32_t* wideLoadStart;   // per wide group: first source sample of its loads
    const std::uint8_t* wideLoadCount;   // per wide group: 64-byte loads it is permuted from (1 or 2), or 0: not
    const std::uint8_t* widePermutes;    // per wide group, 128 bytes: each sample's byte in its loads (0-127), then
                                         // the byte it is blended with
};

// Byte offset in Columns::firstShuffles (and ::secondShuffles) of group g's shuffle of its own samples; 32 bytes on,
// of its next samples. Lanes that come from the other load hold 0x80, which a shuffle turns into 0.
inline std::size_t shuffleOffset(int g) {
    return static_cast<std::size_t>(g / 2) * 64 + static_cast<std::size_t>(g % 2) * 16;
}

// The tables of one call and the memory they live in (one allocation of their own).
struct Tables {
    void* memory;
    Columns columns;
};

// Allocates and fills the tables of rows of sourceLength to targetLength samples (both at least 1), with the tables
// of groups of 64 samples only when `wide` (only the AVX-512 kernel reads them); memory is null when the allocation
// failed.
Tables makeTables(int sourceLength, int targetLength, float threshold, bool wide);

void freeTables(Tables& tables);

// The bytes that makeTables allocates for rows of targetLength samples, with or without the wide tables.
std::size_t tablesBytes(int targetLength, bool wide);

}  // namespace columns
