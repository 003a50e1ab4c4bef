// The straightforward scalar scalers, sample by sample and row by row: the reference the fast path must match.
#pragma once

// scaleRow, as the stepping rules state it.
void scaleRowReference(unsigned char* target, const unsigned char* source, int sourceLength, int targetLength,
                       float threshold);

// scalePlane through reference::scalePlaneRows (reference_rows.hpp) with scaleRowReference as its row function;
// returns what scalePlane returns.
bool scalePlaneReference(unsigned char* target, const unsigned char* source, int sourceWidth, int sourceHeight,
                         int targetWidth, int targetHeight, float threshold);
