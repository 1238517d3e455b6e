#pragma once
// JPEG decoding behind JpegLoader, with the reason of every refusal.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "images/texture.h"

namespace images::jpeg {

enum class Result {
    ok,
    empty,                   // no bytes at all
    notJpeg,                 // no start-of-image marker
    badDimensions,           // width or height 0 or above kMaxImageDimension
    unsupportedColourSpace,  // CMYK, YCCK or a component layout with no RGB conversion
    unsupportedPrecision,    // 12- or 16-bit samples
    dataTooShort,            // far fewer bytes than the claimed image could be coded in
    corruptData,             // any other fatal libjpeg error
    outOfMemory,             // our block, or libjpeg's working memory above its cap
};

// Largest decoded block (3 bytes a pixel) per byte of file. Huffman coding
// spends at least one bit on every 8x8 block of every component, so a whole
// file never comes near: one component gives 192 bytes of block per bit, 1536
// per byte, and more components only lower that. A file above it can only be
// a cut one (the rest would be the decoder's fill) or an arithmetic-coded
// near-uniform picture; both are refused before the block is allocated.
constexpr size_t kMaxDecodeRatio = 2048;

const char* resultName(Result status);

struct Details {
    // The data ended before the image did; the rest was decoded from an
    // end-of-image marker that the source supplied in its place.
    bool endedEarly = false;
    int warnings = 0;
};

Result decode(const uint8_t* data, size_t size, std::unique_ptr<Texture>& out,
              Details* details = nullptr);

}  // namespace images::jpeg
