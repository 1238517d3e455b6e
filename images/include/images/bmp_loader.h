#pragma once
// Windows bitmaps with the 40-byte information header: 1, 2, 4, 8, 24 and
// 32 bits per pixel, uncompressed, and RLE8/RLE4. Registered under "bmp".
#include "images/texture.h"

class BmpLoader : public TextureLoader {
public:
    [[nodiscard]] Texture* load(DataBuffer* buffer) override;
};
