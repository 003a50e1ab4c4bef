// The column tables of a row, worked out once per call: source samples, blends and the groups' shuffles.
#include "columns.hpp"

#include <algorithm>
#include <cstdlib>

#include "stepping.hpp"

namespace columns {

namespace {

// The alignment of the tables' memory and of the tables in it that the widest kernel loads whole.
constexpr std::size_t tableAlignment = 64;

// Where each table starts in one block of memory, and the block's size: the only place the layout is set.
struct Layout {
    std::size_t firstShuffles;
    std::size_t secondShuffles;
    std::size_t index;
    std::size_t loadStart;
    std::size_t next;
    std::size_t loadCount;
    std::size_t widePermutes;
    std::size_t wideLoadStart;
    std::size_t wideLoadCount;
    std::size_t bytes;  // the whole block, a multiple of tableAlignment
};

Layout layoutFor(int targetLength, int wideGroupCount) {
    const std::size_t length = static_cast<std::size_t>(targetLength);
    const std::size_t groups = length / 16;
    const std::size_t pairs = (groups + 1) / 2;
    const std::size_t wideGroups = static_cast<std::size_t>(wideGroupCount);
    std::size_t end = 0;
    // Places `bytes` bytes after the previous table, starting at a multiple of `alignment`.
    const auto place = [&end](std::size_t bytes, std::size_t alignment) {
        const std::size_t start = (end + alignment - 1) / alignment * alignment;
        end = start + bytes;
        return start;
    };
    Layout layout{};
    layout.firstShuffles = place(pairs * 64, 32);
    layout.secondShuffles = place(pairs * 64, 32);
    layout.index = place(length * sizeof(std::int32_t), alignof(std::int32_t));
    layout.loadStart = place(groups * sizeof(std::int32_t), alignof(std::int32_t));
    layout.next = place(length, 1);
    layout.loadCount = place(groups, 1);
    layout.widePermutes = place(wideGroups * 128, tableAlignment);
    layout.wideLoadStart = place(wideGroups * sizeof(std::int32_t), alignof(std::int32_t));
    layout.wideLoadCount = place(wideGroups, 1);
    layout.bytes = place(0, tableAlignment);
    return layout;
}

// The loads of groups of `width` target samples (one or two of `width` bytes inside the row, else none) and, through
// `place`, each sample's byte in them and the byte it is blended with; a load past the row's end starts earlier.
template <typename Place>
void fillGroups(int width, int groups, int sourceLength, const std::int32_t* index, const std::uint8_t* next,
                std::uint8_t* loadCount, std::int32_t* loadStart, Place place) {
    for (int g = 0; g < groups; ++g) {
        const int first = width * g;
        const int lowest = index[first];
        int highest = lowest;
        for (int j = 0; j < width; ++j) highest = std::max(highest, index[first + j] + next[first + j]);
        int count = 0;
        for (const int n : {1, 2}) {
            if (count == 0 && highest - lowest < width * n && sourceLength >= width * n) count = n;
        }
        loadCount[g] = static_cast<std::uint8_t>(count);
        loadStart[g] = count == 0 ? 0 : std::min(lowest, sourceLength - width * count);
        for (int j = 0; j < width; ++j) {
            const int at = count == 0 ? 0 : index[first + j] - loadStart[g];
            place(g, j, at, at + next[first + j]);
        }
    }
}

}  // namespace

std::size_t tablesBytes(int targetLength, bool wide) {
    return layoutFor(targetLength, wide ? targetLength / 64 : 0).bytes;
}

Tables makeTables(int sourceLength, int targetLength, float threshold, bool wide) {
    const int wideGroups = wide ? targetLength / 64 : 0;
    const Layout layout = layoutFor(targetLength, wideGroups);
    // Aligned for the widest loads of the tables; layout.bytes is a multiple of the alignment.
    unsigned char* const memory = static_cast<unsigned char*>(std::aligned_alloc(tableAlignment, layout.bytes));
    if (memory == nullptr) return {nullptr, {}};
    const int groups = targetLength / 16;
    unsigned char* const firstShuffles = memory + layout.firstShuffles;
    unsigned char* const secondShuffles = memory + layout.secondShuffles;
    std::int32_t* const index = reinterpret_cast<std::int32_t*>(memory + layout.index);
    std::int32_t* const loadStart = reinterpret_cast<std::int32_t*>(memory + layout.loadStart);
    std::uint8_t* const next = memory + layout.next;
    std::uint8_t* const loadCount = memory + layout.loadCount;
    std::uint8_t* const widePermutes = memory + layout.widePermutes;
    std::int32_t* const wideLoadStart = reinterpret_cast<std::int32_t*>(memory + layout.wideLoadStart);
    std::uint8_t* const wideLoadCount = memory + layout.wideLoadCount;

    stepping::walk(sourceLength, targetLength, threshold, 0, targetLength, [&](int k, stepping::Sample sample) {
        index[k] = sample.index;
        next[k] = sample.blend ? 1 : 0;
    });

    // A group of 16 is shuffled out of its loads: lanes from the other load hold 0x80, which a shuffle makes 0.
    fillGroups(16, groups, sourceLength, index, next, loadCount, loadStart, [&](int g, int j, int at, int after) {
        unsigned char* const shuffle = firstShuffles + shuffleOffset(g);
        unsigned char* const second = secondShuffles + shuffleOffset(g);
        shuffle[j] = static_cast<unsigned char>(at < 16 ? at : 0x80);
        shuffle[32 + j] = static_cast<unsigned char>(after < 16 ? after : 0x80);
        second[j] = static_cast<unsigned char>(at >= 16 ? at - 16 : 0x80);
        second[32 + j] = static_cast<unsigned char>(after >= 16 ? after - 16 : 0x80);
    });
    // A group of 64 is permuted out of its loads by byte index.
    fillGroups(64, wideGroups, sourceLength, index, next, wideLoadCount, wideLoadStart,
               [&](int g, int j, int at, int after) {
                   std::uint8_t* const permute = widePermutes + 128 * static_cast<std::size_t>(g);
                   permute[j] = static_cast<std::uint8_t>(at);
                   permute[64 + j] = static_cast<std::uint8_t>(after);
               });
    const bool anyGroup = std::any_of(loadCount, loadCount + groups, [](std::uint8_t n) { return n > 0; });
    int singlePairs = 0;
    while (2 * singlePairs + 1 < groups && loadCount[2 * singlePairs] == 1 && loadCount[2 * singlePairs + 1] == 1)
        ++singlePairs;
    return {memory,
            {sourceLength, targetLength, anyGroup, index, next, groups, singlePairs, loadStart, loadCount,
             firstShuffles, secondShuffles, wideGroups, wideLoadStart, wideLoadCount, widePermutes}};
}

void freeTables(Tables& tables) {
    std::free(tables.memory);
    tables.memory = nullptr;
}

}  // namespace columns
