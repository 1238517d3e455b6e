#pragma once
// The BMP decoder behind BmpLoader, with the reason for a refusal.
#include <memory>

#include "images/texture.h"

class DataBuffer;

namespace bmp {

enum class Status {
    ok,
    shortHeader,     // the file ends inside its headers or bit-field masks
    badSignature,    // not "BM"
    badHeaderSize,   // information header not of 12, 16, 40, 52, 56, 64, 108 or 124 bytes
    badPlanes,       // planes other than 1
    badBitCount,     // not 1, 2, 4, 8, 16, 24 or 32 (OS/2 1.x: not 1, 4, 8 or 24)
    badCompression,  // not none, RLE8, RLE4 or bit fields, or one with a depth it does not fit
    badMasks,        // a bit-field mask that is not one run of bits inside the pixel, or no colour mask
    topDown,         // negative height on a run-length image
    badDimensions,   // zero width or height, negative width, or a side above the cap
    shortPalette,    // the palette does not fit in the file
    shortPixels,     // pixel data ends before the last row (uncompressed)
    noEndOfBitmap,   // run-length data ends before the end-of-bitmap escape
    tooLarge,        // the block would exceed what the data can justify or the heap gives
};

Status decode(DataBuffer& buffer, std::unique_ptr<Texture>& out);

}  // namespace bmp
