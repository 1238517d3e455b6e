#pragma once
// Windows and OS/2 bitmaps: the OS/2 1.x and 2.x headers and the Windows
// headers of 40, 52, 56, 108 and 124 bytes (colour profiles ignored); 1, 2,
// 4, 8, 16, 24 and 32 bits per pixel, uncompressed (bottom-up or top-down),
// bit fields for 16 and 32 bits, and RLE8/RLE4 (bottom-up only). Embedded
// JPEG and PNG data, OS/2 Huffman and RLE24 are refused. Registered under
// "bmp".
#include "images/texture.h"

class BmpLoader : public TextureLoader {
public:
    [[nodiscard]] Texture* load(DataBuffer* buffer) override;
};
