#pragma once
// DDS decoding behind DdsLoader, with the reason of every refusal, so tests can
// tell the causes apart while the loader itself only returns null or false.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <GL/gl.h>

#include "images/texture.h"

namespace images::dds {

enum class Result {
    ok,
    badMagic,           // the file does not start with "DDS "
    truncatedHeader,    // fewer than 128 bytes, or 148 with a DX10 header
    badDimensions,      // width or height 0 or above kMaxImageDimension
    volumeTexture,      // depth above 1: refused, a 2D texture would show one slice only
    unknownFourCC,      // a FourCC (or D3D format number) that no row describes (DXT2, ...)
    unknownDxgiFormat,  // a DX10 header whose DXGI format no row describes
    arrayTexture,       // a DX10 array size above 1: one 2D texture would show one slice only
    unsupportedFormat,  // uncompressed with a bit count other than 8, 16, 24, 32
    badMasks,           // a channel mask that is not one run of bits inside the pixel
    truncatedData,      // level 0 (or a cube face) does not fit in the file
    notCubeMap,         // loadCubeFaces on a file without the cube-map flags
    outOfMemory,
};

const char* resultName(Result status);

// Header fields at their file offsets; all little-endian.
struct Header {
    uint32_t flags = 0;        // 8
    uint32_t height = 0;       // 12
    uint32_t width = 0;        // 16
    uint32_t pitch = 0;        // 20: row pitch, or linear size of level 0 when compressed
    uint32_t depth = 0;        // 24
    uint32_t mipmapCount = 0;  // 28
    uint32_t pixelFlags = 0;   // 80
    uint32_t fourCC = 0;       // 84
    uint32_t bitCount = 0;     // 88
    uint32_t masks[4] = {};    // 92..104: red, green, blue, alpha
    uint32_t caps1 = 0;        // 108
    uint32_t caps2 = 0;        // 112
};

constexpr uint32_t kFlagCaps = 0x1;
constexpr uint32_t kFlagPitch = 0x8;
constexpr uint32_t kFlagDepth = 0x800000;
constexpr uint32_t kPixelAlpha = 0x1;
constexpr uint32_t kPixelFourCC = 0x4;
constexpr uint32_t kCaps1Complex = 0x8;
constexpr uint32_t kCaps1Texture = 0x1000;
constexpr uint32_t kCaps2CubeMap = 0x200;
constexpr uint32_t kCaps2Volume = 0x200000;
// Face bits of capabilities 2 in the order +X, -X, +Y, -Y, +Z, -Z.
constexpr uint32_t kCaps2Faces[6] = {0x400, 0x800, 0x1000, 0x2000, 0x4000, 0x8000};

// The DX10 header extension (FourCC "DX10"), 20 bytes at offset 128.
struct Dx10Header {
    uint32_t dxgiFormat = 0;         // 128
    uint32_t resourceDimension = 0;  // 132: 2 1D, 3 2D, 4 3D
    uint32_t miscFlag = 0;           // 136: 0x4 cube map
    uint32_t arraySize = 0;          // 140
    uint32_t miscFlags2 = 0;         // 144: alpha mode, not used
};

constexpr uint32_t kDx10CubeMap = 0x4;
constexpr uint32_t kDimension3D = 4;

// How the rows of a format are turned bottom first.
enum class Flip {
    rows,  // uncompressed: whole rows exchanged
    bc1,   // colour block (DXT1)
    bc2,   // 4-bit alpha rows, then a colour block (DXT3)
    bc3,   // interpolated alpha block, then a colour block (DXT5)
    bc4,   // one interpolated single-channel block
    bc5,   // two of them
    none,  // BC6H, BC7: partitions and modes forbid reordering; kept top row first
};

// What an uncompressed row becomes in the texture.
enum class Convert {
    copy,        // the file's pixels as they are
    bgraToRgba,  // B, G, R, A bytes to R, G, B, A
    bgrxToRgb,   // B, G, R, unused to R, G, B
};

// One DXGI format: the bytes of a 4 x 4 block (compressed) or of a pixel, and
// how GL takes it. Legacy FourCCs and D3D format numbers map onto rows.
struct FormatRow {
    uint32_t dxgi;
    bool compressed;
    uint8_t bytes;
    Flip flip;
    Convert convert;
    int components;  // channels (informational for compressed formats)
    GLint internalFormat;
    GLenum format;         // the compressed format, or the pixel format of the texture
    GLenum type;           // pixel type of the texture (uncompressed)
    const char* needs[3];  // extensions, each a list of alternatives
};

// The row of a DXGI format, or null.
const FormatRow* findDxgiFormat(uint32_t dxgi);

constexpr uint32_t makeFourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

// Levels of a full chain down to 1 x 1.
uint32_t fullChainLength(uint32_t width, uint32_t height);
// Bytes of one compressed level of width x height pixels.
size_t compressedLevelSize(uint32_t width, uint32_t height, size_t blockBytes);

// Copies one compressed level of `width` x `height` pixels from `src` to
// `dst` upside down: block rows exchanged, the four pixel rows inside every
// block reversed. Neither side may overlap the other.
void copyLevelFlipped(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, Flip flip,
                      size_t blockBytes);

// Turns one compressed level upside down in place. `format` is one of the
// S3TC formats.
void flipCompressedLevel(uint8_t* level, uint32_t width, uint32_t height, int format);

Result decode(const uint8_t* data, size_t size, std::unique_ptr<Texture>& out);
Result decodeCubeFaces(const uint8_t* data, size_t size, std::unique_ptr<Texture> (&faces)[6]);

}  // namespace images::dds
