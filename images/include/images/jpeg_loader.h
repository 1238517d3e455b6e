#pragma once
// JPEG files decoded from memory through libjpeg; always 3 components.
// Registered under "jpg" and "jpeg". The implementation lives in
// images/src/jpeg_loader.cpp.
#include "images/texture.h"

class JpegLoader : public TextureLoader {
public:
    [[nodiscard]] Texture* load(DataBuffer* buffer) override;
};
