#pragma once
// TGA images: colour-mapped, true-colour and grey, plain or run-length
// encoded, 8/15/16/24/32 bits per pixel, bottom-up or top-down. Registered
// under "tga"; reads back what saveScreenshot writes.
#include "images/texture.h"

class TgaLoader : public TextureLoader {
public:
    [[nodiscard]] Texture* load(DataBuffer* buffer) override;
};
