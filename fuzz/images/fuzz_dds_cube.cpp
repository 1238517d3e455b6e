// DDS cube maps through DdsLoader::loadCubeFaces, the reader behind
// createCubeMapDds.
#include <cstdlib>
#include <memory>

#include "fuzz_support.h"
#include "image_target.h"
#include "images/dds_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<DataBuffer> buffer(fuzz::copyToBuffer(data, size));
    if (!buffer) return 0;
    Texture* faces[6] = {};
    DdsLoader loader;
    const bool ok = loader.loadCubeFaces(buffer.get(), faces);
    for (Texture*& face : faces) {
        std::unique_ptr<Texture> owned(face);
        face = nullptr;
        if (!owned) continue;
        // A refused file hands back no face.
        if (!ok) std::abort();
        fuzz::checkTexture(*owned);
    }
    return 0;
}
