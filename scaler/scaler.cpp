#include "scaler.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fastpath.hpp"
#include "kernels.hpp"
#include "reference.hpp"
#include "stepping.hpp"
#include "variants.hpp"

namespace {

using kernels::Columns;

// Where each column table starts in one block of memory, and the block's size: the only place the layout is set.
struct ColumnLayout {
    std::size_t firstShuffles;
    std::size_t secondShuffles;
    std::size_t index;
    std::size_t loadStart;
    std::size_t next;
    std::size_t loadCount;
    std::size_t bytes;  // the whole block, a multiple of 32
};

// The layout of the column tables of a row of targetLength samples.
ColumnLayout columnLayout(int targetLength) {
    const std::size_t length = static_cast<std::size_t>(targetLength);
    const std::size_t groups = length / 16;
    const std::size_t pairs = (groups + 1) / 2;
    std::size_t end = 0;
    // Places `bytes` bytes after the previous table, starting at a multiple of `alignment`.
    const auto place = [&end](std::size_t bytes, std::size_t alignment) {
        const std::size_t start = (end + alignment - 1) / alignment * alignment;
        end = start + bytes;
        return start;
    };
    ColumnLayout layout{};
    layout.firstShuffles = place(pairs * 64, 32);
    layout.secondShuffles = place(pairs * 64, 32);
    layout.index = place(length * sizeof(std::int32_t), alignof(std::int32_t));
    layout.loadStart = place(groups * sizeof(std::int32_t), alignof(std::int32_t));
    layout.next = place(length, 1);
    layout.loadCount = place(groups, 1);
    layout.bytes = place(0, 32);
    return layout;
}

// Lays the column tables out in `memory` (columnLayout(targetLength).bytes bytes) and fills them.
Columns makeColumns(unsigned char* memory, int sourceLength, int targetLength, float threshold) {
    const ColumnLayout layout = columnLayout(targetLength);
    const int groups = targetLength / 16;
    unsigned char* const firstShuffles = memory + layout.firstShuffles;
    unsigned char* const secondShuffles = memory + layout.secondShuffles;
    std::int32_t* const index = reinterpret_cast<std::int32_t*>(memory + layout.index);
    std::int32_t* const loadStart = reinterpret_cast<std::int32_t*>(memory + layout.loadStart);
    std::uint8_t* const next = memory + layout.next;
    std::uint8_t* const loadCount = memory + layout.loadCount;

    const int mid = stepping::midpoint(targetLength, threshold);
    const int tail = stepping::tailLength(sourceLength, targetLength);
    const int last = sourceLength - 1;
    stepping::Stepper samples(sourceLength, targetLength);
    int k = 0;
    for (; k < targetLength - tail; ++k) {
        index[k] = samples.index;
        next[k] = samples.error >= mid && samples.index < last ? 1 : 0;
        samples.advance();
    }
    for (; k < targetLength; ++k) {
        index[k] = samples.index;
        next[k] = 0;
    }

    // A group is shuffled out of one or two 16-byte loads inside the row when the samples it reads span at most
    // 16 or 32; a load that would pass the end of the row starts earlier instead.
    for (int g = 0; g < groups; ++g) {
        loadCount[g] = 0;
        loadStart[g] = 0;
        const int first = 16 * g;
        const int lowest = index[first];
        int highest = lowest;
        for (int j = 0; j < 16; ++j) highest = std::max(highest, index[first + j] + next[first + j]);
        int count = 0;
        for (const int n : {1, 2}) {
            if (count == 0 && highest - lowest < 16 * n && sourceLength >= 16 * n) count = n;
        }
        if (count == 0) continue;
        const int start = std::min(lowest, sourceLength - 16 * count);
        unsigned char* const shuffle = firstShuffles + kernels::shuffleOffset(g);
        unsigned char* const second = secondShuffles + kernels::shuffleOffset(g);
        for (int j = 0; j < 16; ++j) {
            const int at = index[first + j] - start;
            const int after = at + next[first + j];
            shuffle[j] = static_cast<unsigned char>(at < 16 ? at : 0x80);
            shuffle[32 + j] = static_cast<unsigned char>(after < 16 ? after : 0x80);
            second[j] = static_cast<unsigned char>(at >= 16 ? at - 16 : 0x80);
            second[32 + j] = static_cast<unsigned char>(after >= 16 ? after - 16 : 0x80);
        }
        loadCount[g] = static_cast<std::uint8_t>(count);
        loadStart[g] = start;
    }
    const bool anyGroup = std::any_of(loadCount, loadCount + groups, [](std::uint8_t n) { return n > 0; });
    return {sourceLength, targetLength, threshold, anyGroup,      index,         next,
            groups,       loadStart,    loadCount, firstShuffles, secondShuffles};
}

// Rows of which no group is shuffled (reductions beyond half size): stepping is quicker than the tables there.
void scaleRowStepping(unsigned char* target, const unsigned char* source, const Columns& columns) {
    scaleRowReference(target, source, columns.sourceLength, columns.targetLength, columns.threshold);
}

// One of the two scaled rows kept between target rows: the source row it holds (-1 for none) and where.
struct Slot {
    int row;
    const unsigned char* data;
};

}  // namespace

namespace fastpath {

Kernels kernelsFor(variants::Isa isa) {
#if defined(__x86_64__)
    if (variants::available(isa)) {
        if (isa == variants::Isa::avx2) return {kernels::scaleRowAvx2, scaleRowStepping, kernels::blendRowsAvx2};
        if (isa == variants::Isa::ssse3) return {kernels::scaleRowSsse3, scaleRowStepping, kernels::blendRowsSse2};
    }
#else
    (void)isa;
#endif
    return {kernels::scaleRowPortable, scaleRowStepping, kernels::blendRowsPortable};
}

// Each target row is a copy of a scaled row or the blend of two, which two slots keep between rows.
bool scalePlane(const Kernels& run, unsigned char* target, const unsigned char* source, int sourceWidth,
                int sourceHeight, int targetWidth, int targetHeight, float threshold) {
    if (sourceWidth < 1 || sourceHeight < 1 || targetWidth < 1 || targetHeight < 1) return false;
    const std::size_t width = static_cast<std::size_t>(targetWidth);
    const std::size_t tables = columnLayout(targetWidth).bytes;
    unsigned char* const memory = static_cast<unsigned char*>(std::malloc(tables + 2 * width));
    if (memory == nullptr) return false;
    const Columns columns = makeColumns(memory, sourceWidth, targetWidth, threshold);
    const kernels::RowKernel scaleRow = columns.anyGroup ? run.row : run.ungroupedRow;
    unsigned char* const scratch[2] = {memory + tables, memory + tables + width};
    Slot slots[2] = {{-1, scratch[0]}, {-1, scratch[1]}};

    const auto sourceRow = [&](int row) {
        return source + static_cast<std::size_t>(row) * static_cast<std::size_t>(sourceWidth);
    };
    const auto targetRow = [&](int row) { return target + static_cast<std::size_t>(row) * width; };
    // The scaled source row `row`, scaling it into the slot that does not hold `keep` when neither has it.
    const auto scaled = [&](int row, int keep) {
        for (const Slot& slot : slots) {
            if (slot.row == row) return slot.data;
        }
        const int victim = slots[0].row == keep ? 1 : 0;
        scaleRow(scratch[victim], sourceRow(row), columns);
        slots[victim] = {row, scratch[victim]};
        return slots[victim].data;
    };

    const int mid = stepping::midpoint(targetHeight, threshold);
    const int tail = stepping::tailLength(sourceHeight, targetHeight);
    const int lastRow = sourceHeight - 1;
    stepping::Stepper rows(sourceHeight, targetHeight);
    int lineFrom = -1;
    int written = 0;
    // The slots hold unblended rows; while the row stays the same its error only grows, so they stand for the line row.
    for (; written < targetHeight - tail; ++written) {
        const int r = rows.index;
        unsigned char* const out = targetRow(written);
        if (rows.error >= mid && r < lastRow) {
            // Every later step on this row blends too, so blending the slots anew equals copying the blended line.
            const unsigned char* const line = scaled(r, r + 1);
            run.blend(out, line, scaled(r + 1, r), width);
        } else if (slots[0].row == r || slots[1].row == r) {
            // No earlier step on this row blended, since its error was lower still: the line is the unblended slot.
            std::memcpy(out, scaled(r, r + 1), width);
        } else {
            // Scaled straight into the target row, which then stands in for the scratch row.
            const int victim = slots[0].row == r + 1 ? 1 : 0;
            scaleRow(out, sourceRow(r), columns);
            slots[victim] = {r, out};
        }
        lineFrom = r;
        rows.advance();
    }
    if (written < targetHeight) {
        // The tail repeats the last line when the stepping ended on its row, else the newly scaled row.
        const unsigned char* const line = lineFrom == rows.index ? targetRow(written - 1) : scaled(rows.index, -1);
        for (; written < targetHeight; ++written) std::memcpy(targetRow(written), line, width);
    }
    std::free(memory);
    return true;
}

}  // namespace fastpath

namespace variants {

bool available(Isa isa) {
    switch (isa) {
        case Isa::portable: return true;
#if defined(__x86_64__)
        case Isa::ssse3: return __builtin_cpu_supports("ssse3");
        case Isa::avx2: return __builtin_cpu_supports("avx2");
#else
        default: return false;
#endif
    }
    return false;
}

Isa best() {
    static const Isa chosen = [] {
        Isa found = Isa::portable;
        for (const Isa isa : all) {
            if (available(isa)) found = isa;
        }
        return found;
    }();
    return chosen;
}

const char* name(Isa isa) {
    switch (isa) {
        case Isa::portable: return "portable";
        case Isa::ssse3: return "ssse3";
        case Isa::avx2: return "avx2";
    }
    return "?";
}

void scaleRow(Isa isa, unsigned char* target, const unsigned char* source, int sourceLength, int targetLength,
              float threshold) {
    if (sourceLength < 1 || targetLength < 1) return;
    unsigned char* const memory = static_cast<unsigned char*>(std::malloc(columnLayout(targetLength).bytes));
    if (memory == nullptr) {
        scaleRowReference(target, source, sourceLength, targetLength, threshold);
        return;
    }
    const Columns columns = makeColumns(memory, sourceLength, targetLength, threshold);
    fastpath::kernelsFor(isa).row(target, source, columns);
    std::free(memory);
}

bool scalePlane(Isa isa, unsigned char* target, const unsigned char* source, int sourceWidth, int sourceHeight,
                int targetWidth, int targetHeight, float threshold) {
    return fastpath::scalePlane(fastpath::kernelsFor(isa), target, source, sourceWidth, sourceHeight, targetWidth,
                                targetHeight, threshold);
}

}  // namespace variants

unsigned char averagePixels(unsigned char a, unsigned char b) { return stepping::mean(a, b); }

// Making column tables costs a stepping pass, more than one row repays: a lone row steps its positions directly.
void scaleRow(unsigned char* target, const unsigned char* source, int sourceLength, int targetLength, float threshold) {
#if defined(__x86_64__)
    static const kernels::LoneRowKernel lone =
        variants::best() == variants::Isa::avx2 ? kernels::scaleLoneRowAvx2 : kernels::scaleLoneRowPortable;
#else
    const kernels::LoneRowKernel lone = kernels::scaleLoneRowPortable;
#endif
    lone(target, source, sourceLength, targetLength, threshold);
}

bool scalePlane(unsigned char* target, const unsigned char* source, int sourceWidth, int sourceHeight, int targetWidth,
                int targetHeight, float threshold) {
    return variants::scalePlane(variants::best(), target, source, sourceWidth, sourceHeight, targetWidth, targetHeight,
                                threshold);
}
