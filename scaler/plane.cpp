// The plane driver: each target row made from the scaled source rows each channel keeps, by the kernels passed in.
#include "plane.hpp"

#include <cstdlib>
#include <cstring>

#include "columns.hpp"
#include "stepping.hpp"

namespace plane {

namespace {

constexpr int maxChannels = 3;
constexpr int none = -1;

// One of the two scaled rows a channel keeps between target rows: the source row it holds (none) and where.
struct Slot {
    int row;
    const unsigned char* data;
};

// What one channel keeps between target rows: its source plane, two scratch rows and the rows they hold, and a
// row for its blends when the result is interleaved.
struct Channel {
    const unsigned char* source;
    unsigned char* scratch[2];
    unsigned char* blended;
    Slot slots[2];
};

// Each scratch row is an allocation of its own, so that an overrun from one into the next is caught.
bool allocate(Channel& channel, std::size_t width, bool interleaved) {
    channel.scratch[0] = static_cast<unsigned char*>(std::malloc(width));
    channel.scratch[1] = static_cast<unsigned char*>(std::malloc(width));
    channel.blended = interleaved ? static_cast<unsigned char*>(std::malloc(width)) : nullptr;
    channel.slots[0] = {none, channel.scratch[0]};
    channel.slots[1] = {none, channel.scratch[1]};
    return channel.scratch[0] != nullptr && channel.scratch[1] != nullptr && (!interleaved || channel.blended);
}

void release(Channel& channel) {
    std::free(channel.scratch[0]);
    std::free(channel.scratch[1]);
    std::free(channel.blended);
}

// The slot that may be overwritten without losing `keep`.
int victimKeeping(const Channel& channel, int keep) { return channel.slots[0].row == keep ? 1 : 0; }

// Where the channel holds the scaled source row `row`, or null.
const unsigned char* held(const Channel& channel, int row) {
    for (const Slot& slot : channel.slots) {
        if (slot.row == row) return slot.data;
    }
    return nullptr;
}

}  // namespace

bool scaleRows(const Kernels& run, unsigned char* target, const unsigned char* const* sources, int channels,
               int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, float threshold, int firstRow,
               int endRow) {
    if (sourceWidth < 1 || sourceHeight < 1 || targetWidth < 1 || targetHeight < 1) return false;
    if (firstRow < 0 || endRow < firstRow || endRow > targetHeight || (channels != 1 && channels != maxChannels))
        return false;
    const bool interleaved = channels == maxChannels;
    const std::size_t width = static_cast<std::size_t>(targetWidth);
    columns::Tables tables = columns::makeTables(sourceWidth, targetWidth, threshold, run.wideTables);
    Channel channel[maxChannels] = {};
    bool allocated = tables.memory != nullptr;
    for (int c = 0; c < channels; ++c) {
        channel[c].source = sources[c];
        allocated = allocate(channel[c], width, interleaved) && allocated;
    }
    if (!allocated) {
        for (int c = 0; c < channels; ++c) release(channel[c]);
        columns::freeTables(tables);
        return false;
    }
    const columns::Columns& columns = tables.columns;
    const kernels::RowKernel scaleRow = columns.anyGroup ? run.row : run.ungroupedRow;
    const std::size_t rowBytes = width * static_cast<std::size_t>(channels);

    const auto sourceRow = [&](const Channel& ch, int row) {
        return ch.source + static_cast<std::size_t>(row) * static_cast<std::size_t>(sourceWidth);
    };
    // The scaled source row `row` of a channel, scaled into the slot that does not hold `keep` when neither has it.
    const auto scaled = [&](Channel& ch, int row, int keep) {
        if (const unsigned char* const data = held(ch, row)) return data;
        const int victim = victimKeeping(ch, keep);
        scaleRow(ch.scratch[victim], sourceRow(ch, row), columns);
        ch.slots[victim] = {row, ch.scratch[victim]};
        return ch.slots[victim].data;
    };

    // A target row is its source row scaled, or the mean of that and the next source row scaled; the slots keep
    // the scaled rows, so each source row is scaled once while the stepping stays on it.
    stepping::Sample previous = {none, false};
    stepping::walk(sourceHeight, targetHeight, threshold, firstRow, endRow, [&](int k, stepping::Sample sample) {
        const int r = sample.index;
        unsigned char* const out = target + static_cast<std::size_t>(k) * rowBytes;
        // A row made as the one above it was (the stepping still on the same source row) is a copy of it.
        const bool same = sample.index == previous.index && sample.blend == previous.blend;
        previous = sample;
        if (same) {
            std::memcpy(out, out - rowBytes, rowBytes);
        } else if (!interleaved) {
            Channel& ch = channel[0];
            if (sample.blend) {
                const unsigned char* const line = scaled(ch, r, r + 1);
                run.blend(out, line, scaled(ch, r + 1, r), width);
            } else if (const unsigned char* const data = held(ch, r)) {
                std::memcpy(out, data, width);
            } else {
                // Scaled straight into the target row, which then stands in for the scratch row.
                const int victim = victimKeeping(ch, r + 1);
                scaleRow(out, sourceRow(ch, r), columns);
                ch.slots[victim] = {r, out};
            }
        } else {
            const unsigned char* lines[maxChannels];
            for (int c = 0; c < maxChannels; ++c) {
                Channel& ch = channel[c];
                if (sample.blend) {
                    const unsigned char* const line = scaled(ch, r, r + 1);
                    run.blend(ch.blended, line, scaled(ch, r + 1, r), width);
                    lines[c] = ch.blended;
                } else {
                    lines[c] = scaled(ch, r, r + 1);
                }
            }
            run.interleave(out, lines, width);
        }
    });

    for (int c = 0; c < channels; ++c) release(channel[c]);
    columns::freeTables(tables);
    return true;
}

}  // namespace plane
