#pragma once
// The TGA decoder behind TgaLoader, with the reason for a refusal.
#include <memory>

#include "images/texture.h"

class DataBuffer;

namespace tga {

enum class Status {
    ok,
    shortHeader,     // fewer than 18 bytes
    badImageType,    // not 0, 1, 2, 3, 9, 10 or 11
    badBitDepth,     // not 8, 15, 16, 24 or 32 bits per pixel
    noImageData,     // image type 0
    badDimensions,   // zero width or height, or a side above the cap
    badColourMap,    // 8-bit indices into a colour map whose entries are not 15, 16, 24 or 32 bits
    shortColourMap,  // the colour map does not fit in the file
    shortPixels,     // pixel data ends before the last row is complete
    tooLarge,        // the heap refused the block
};

Status decode(DataBuffer& buffer, std::unique_ptr<Texture>& out);

}  // namespace tga
