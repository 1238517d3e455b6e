#pragma once
// DirectDraw Surface files, registered under "dds": block-compressed images
// (DXT1/3/5 and, through the DX10 header or their legacy codes, BC1 to BC7 in
// their UNORM, SNORM and sRGB forms) kept compressed with their mipmap
// levels; uncompressed 8/16/24/32-bit images described by masks, expanded to
// 8-bit components; and DXGI pixel formats (8-, 16- and 32-bit RGBA, RG and R
// in normalised and float forms, packed 16-bit, 10:10:10:2, 11:11:10 float,
// 9:9:9:5 shared exponent) kept at their precision with the GL format and type
// that describe them. Level 0 is kept for uncompressed images. BC6H and BC7
// images stay top row first (Texture::isTopDown). Volume textures and arrays
// of more than one image are refused. Each texture names the extensions its
// upload needs (Texture::missingExtension).
// The implementation lives in images/src/dds_loader.cpp.
#include "images/texture.h"

class DdsLoader : public TextureLoader {
public:
    [[nodiscard]] Texture* load(DataBuffer* buffer) override;

    // The six faces of a cube-map file in the order +X, -X, +Y, -Y, +Z, -Z;
    // a face the file lacks is set to null. The faces belong to the caller.
    // On false every entry is null (the caller deletes any that is not).
    // False for a file that is not a DDS cube map (by its capability bits, or
    // the cube flag of its DX10 header, whose cube maps hold all six faces).
    // Compressed faces keep their chains top row first, as GL's cube faces
    // run; uncompressed faces hold level 0, bottom row first.
    [[nodiscard]] bool loadCubeFaces(DataBuffer* buffer, Texture* faces[6]);
};
