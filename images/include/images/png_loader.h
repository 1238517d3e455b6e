#pragma once
// PNG files decoded from memory through libpng. Registered under "png".
// The implementation lives in images/src/png_loader.cpp.
#include "images/texture.h"

class PngLoader : public TextureLoader {
public:
    [[nodiscard]] Texture* load(DataBuffer* buffer) override;
};
