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
    workingMemory,           // libjpeg would need more working memory than kMaxWorkingBytes
    outOfMemory,             // the heap refused our block or libjpeg's memory
};

// Largest decoded block (3 bytes a pixel) per byte of file: a ratio, checked
// before the block is allocated. Huffman coding spends at least one bit on
// every 8x8 block of every component, so a whole Huffman-coded file never
// comes near it (one component gives 192 bytes of block per bit, 1536 per
// byte). Cut files are refused by it, and so are complete arithmetic-coded
// files of near-uniform pictures, which can be far smaller.
constexpr size_t kMaxDecodeRatio = 2048;

// Most memory libjpeg may hold besides our texture. A progressive or other
// multi-scan image keeps the coefficients of the whole image, 128 bytes per
// 8x8 block of every component (3 bytes a pixel at 4:2:0, 6 at 4:4:4);
// sequential single-scan images need a few rows of blocks.
constexpr size_t kMaxWorkingBytes = size_t(512) << 20;

const char* resultName(Result status);

struct Details {
    // The data ended before the image did; the rest was decoded from an
    // end-of-image marker that the source supplied in its place.
    bool endedEarly = false;
    int warnings = 0;
};

// `workingLimit` replaces kMaxWorkingBytes (tests use small ones).
Result decode(const uint8_t* data, size_t size, std::unique_ptr<Texture>& out,
              Details* details = nullptr, size_t workingLimit = kMaxWorkingBytes);

}  // namespace images::jpeg
