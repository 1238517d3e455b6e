#pragma once
#include <string>

#include "image.h"

namespace maketex {

// Uncompressed 24-bit Windows bitmap with the 40-byte information header,
// rows bottom first as the format stores them.
[[nodiscard]] bool writeBmp(const std::string& path, const Image& image);

// Baseline JPEG at the given quality with every component at full resolution
// (4:4:4): chroma subsampling would smear the orange into its neighbours and
// move hues out of the narrow band the hue programs keep.
[[nodiscard]] bool writeJpeg(const std::string& path, const Image& image, int quality);

}  // namespace maketex
