#pragma once
// TGA images: colour-mapped, true-colour and grey, plain or run-length
// encoded, 8/15/16/24/32 bits per pixel, bottom-up or top-down, and mirrored
// when stored right to left. The pixel depth decides how a pixel reads in
// every image type: 8 bits index the colour map (entry i of the map being
// index first-entry + i) or, outside mapped images, a grey ramp; 15/16 bits
// are 5-5-5 colour; 24 and 32 bits are B, G, R (A). 32-bit pixels, or 8-bit
// indices into 32-bit entries, give 4 components, all else 3. Registered
// under "tga"; reads back what saveScreenshot writes.
#include "images/texture.h"

class TgaLoader : public TextureLoader {
public:
    [[nodiscard]] Texture* load(DataBuffer* buffer) override;
};
