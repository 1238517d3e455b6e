#include "image_target.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "images/texture.h"
#include "images/texture_loader.h"
#include "support/checked.h"

namespace fuzz {

void checkTexture(const Texture& texture) {
    const int w = texture.getWidth(), h = texture.getHeight();
    if (w < 1 || h < 1 || uint32_t(w) > support::kMaxImageDimension ||
        uint32_t(h) > support::kMaxImageDimension)
        std::abort();
    const uint8_t* block = texture.getData();
    const size_t size = texture.getSize();
    if (!block || size == 0 || size > support::kMaxImageBytes) std::abort();
    if (!texture.isCompressed()) {
        // Bytes per pixel: 1, 3 or 4 for 8-bit images, up to 16 for the
        // wider DDS formats, which name their own GL type.
        const int c = texture.getComponents();
        const int f = texture.getFormat();
        const bool eightBit =
            texture.getType() == GL_UNSIGNED_BYTE && (f == GL_ALPHA || f == GL_RGB || f == GL_RGBA);
        if (eightBit ? (c != 1 && c != 3 && c != 4) : (c < 1 || c > 16)) std::abort();
        size_t expected = 0;
        if (!support::mulSize(size_t(w), size_t(h), size_t(c), expected) || expected != size)
            std::abort();
    } else {
        // DXT blocks: 8 bytes (DXT1) or 16 per 4x4 block, level 0 at least.
        const size_t blocks = size_t((w + 3) / 4) * size_t((h + 3) / 4);
        if (texture.getLevels() < 0 || size < blocks * 8) std::abort();
    }
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < size; i += 4096) sink = uint8_t(sink ^ block[i]);
    sink = uint8_t(sink ^ block[size - 1]);
    (void)sink;
}

void loadAsImage(const uint8_t* data, size_t size, const char* extension) {
    // A directory that does not exist, so the disk never answers first.
    const std::string path = std::string("pelagic-fuzz-input/input.") + extension;
    serveFromChain(path, data, size);
    std::unique_ptr<Texture> texture(loadTexture(path.c_str()));
    if (texture) checkTexture(*texture);
}

}  // namespace fuzz
