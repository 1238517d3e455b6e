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
    corruptData,             // any other fatal libjpeg error
    outOfMemory,             // our block, or libjpeg's working memory above its cap
};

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
