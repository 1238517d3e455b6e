#pragma once
// PNG decoding behind PngLoader, with the reason of every refusal.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "images/texture.h"

namespace images::png {

enum class Result {
    ok,
    badSignature,       // the first bytes are not the PNG signature
    noLibraryState,     // libpng could not create its structures
    badDimensions,      // width or height above kMaxImageDimension
    dataTooShort,       // the pixels cannot be inflated from the bytes left in the file
    unsupportedLayout,  // libpng's transformed rows are not the layout asked for
    truncated,          // the read routine ran out of bytes ("Read error")
    corruptData,        // any other libpng error (bad CRC, bad IHDR, bad zlib data, ...)
    outOfMemory,
};

const char* resultName(Result status);

// Deflate cannot expand more than 1032:1 (one 258-byte match per two bits).
constexpr size_t kMaxInflateRatio = 1032;

Result decode(const uint8_t* data, size_t size, std::unique_ptr<Texture>& out);

// The one-call inflater tried first on a zlib stream of `streamBytes` bytes
// that should inflate to `inflatedBytes`; whichever fails hands the stream on
// to the routes that decide every refusal.
enum class Inflater { isal, libdeflate };
Inflater inflaterFor(size_t streamBytes, size_t inflatedBytes);

}  // namespace images::png
