#pragma once
// JPEG files decoded from memory through libjpeg; always 3 components (grey
// files give three equal bytes). CMYK, YCCK and 12-bit files are refused, and
// so are files whose image is over 2048 times their size (3 bytes a pixel)
// or whose multi-scan coefficients need more than 512 MiB. A cut file decodes
// as far as its data go. Registered under "jpg" and "jpeg".
#include "images/texture.h"

class JpegLoader : public TextureLoader {
public:
    [[nodiscard]] Texture* load(DataBuffer* buffer) override;
};
