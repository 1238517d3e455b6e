#pragma once
// DirectDraw Surface files: S3TC (DXT1/3/5) kept compressed with their
// mipmap levels, and uncompressed 8/16/24/32-bit images. Registered under "dds".
// The implementation lives in images/src/dds_loader.cpp.
#include "images/texture.h"

class DdsLoader : public TextureLoader {
public:
    [[nodiscard]] Texture* load(DataBuffer* buffer) override;

    // The six faces of a cube-map file in the order +X, -X, +Y, -Y, +Z, -Z;
    // a face the file lacks is set to null. The faces belong to the caller.
    // On false every entry is null (the caller deletes any that is not).
    // False for a file that is not a DDS cube map.
    [[nodiscard]] bool loadCubeFaces(DataBuffer* buffer, Texture* faces[6]);
};
