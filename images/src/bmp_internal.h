#pragma once
// The BMP decoder behind BmpLoader, with the reason for a refusal.
#include <memory>

#include "images/texture.h"

class DataBuffer;

namespace bmp {

enum class Status {
    ok,
    shortHeader,      // fewer than the 54 bytes of both headers
    badSignature,     // not "BM"
    badHeaderSize,    // information header other than the 40-byte one
    badPlanes,        // planes other than 1
    badBitCount,      // not 1, 2, 4, 8, 24 or 32
    badCompression,   // not none, RLE8 or RLE4, or RLE with a depth it does not fit
    topDown,          // negative height
    badDimensions,    // zero width or height, negative width, or a side above the cap
    shortPalette,     // the palette does not fit in the file
    shortPixels,      // pixel data ends before the last row (uncompressed)
    noEndOfBitmap,    // run-length data ends before the end-of-bitmap escape
    tooLarge,         // the block would exceed what the data can justify or the heap gives
};

Status decode(DataBuffer& buffer, std::unique_ptr<Texture>& out);

}  // namespace bmp
