// PNG files through the loader registry (the "png" key), and the decoder held
// to libpng on the same bytes: the same pixels, or both refuse.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "image_target.h"
#include "images/texture.h"
#include "png_internal.h"
#include "png_libpng.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::loadAsImage(data, size, "png");
    namespace png = images::png;
    std::unique_ptr<Texture> ours, reference;
    const bool decoded = png::decode(data, size, ours) == png::Result::ok;
    const bool referenceDecoded = png::decodeWithLibpng(data, size, reference) == png::Result::ok;
    if (decoded != referenceDecoded) std::abort();
    if (decoded) {
        fuzz::checkTexture(*ours);
        if (ours->getWidth() != reference->getWidth() || ours->getHeight() != reference->getHeight() ||
            ours->getComponents() != reference->getComponents() ||
            ours->getSize() != reference->getSize() ||
            std::memcmp(ours->getData(), reference->getData(), ours->getSize()) != 0)
            std::abort();
    }
    return 0;
}
