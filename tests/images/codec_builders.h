#pragma once
// Small encoders for the codec tests: a DDS header builder, and PNG and JPEG
// files written in memory with libpng and libjpeg.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline void putU32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Header fields as the file stores them; defaults describe a plain 2D image.
struct DdsSpec {
    uint32_t width = 4;
    uint32_t height = 4;
    uint32_t flags = 0x1007;  // caps, height, width, pixel format
    uint32_t pitch = 0;
    uint32_t depth = 0;
    uint32_t mipmapCount = 0;
    uint32_t pixelFlags = 0;
    uint32_t fourCC = 0;
    uint32_t bitCount = 0;
    uint32_t masks[4] = {};
    uint32_t caps1 = 0x1000;
    uint32_t caps2 = 0;
};

inline uint32_t fourCC(const char* s) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

inline DdsSpec compressedSpec(const char* code, uint32_t w, uint32_t h, uint32_t mips = 0) {
    DdsSpec s;
    s.width = w;
    s.height = h;
    s.mipmapCount = mips;
    s.pixelFlags = 0x4;
    s.fourCC = fourCC(code);
    return s;
}

inline DdsSpec uncompressedSpec(uint32_t w, uint32_t h, uint32_t bits, uint32_t r, uint32_t g,
                                uint32_t b, uint32_t a, bool alphaFlag = false) {
    DdsSpec s;
    s.width = w;
    s.height = h;
    s.bitCount = bits;
    s.masks[0] = r;
    s.masks[1] = g;
    s.masks[2] = b;
    s.masks[3] = a;
    s.pixelFlags = 0x40 | (alphaFlag ? 0x1u : 0u);
    return s;
}

inline DdsSpec asCubeMap(DdsSpec s, uint32_t faceBits) {
    s.caps1 |= 0x8;
    s.caps2 = 0x200 | faceBits;
    return s;
}

inline Bytes ddsFile(const DdsSpec& s, const Bytes& payload) {
    Bytes out = {'D', 'D', 'S', ' '};
    putU32(out, 124);
    putU32(out, s.flags);
    putU32(out, s.height);
    putU32(out, s.width);
    putU32(out, s.pitch);
    putU32(out, s.depth);
    putU32(out, s.mipmapCount);
    for (int i = 0; i < 11; ++i) putU32(out, 0);
    putU32(out, 32);
    putU32(out, s.pixelFlags);
    putU32(out, s.fourCC);
    putU32(out, s.bitCount);
    for (uint32_t m : s.masks) putU32(out, m);
    putU32(out, s.caps1);
    putU32(out, s.caps2);
    for (int i = 0; i < 3; ++i) putU32(out, 0);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The 20 bytes that follow the header of a file with the FourCC "DX10".
struct Dx10Spec {
    uint32_t dxgiFormat = 0;
    uint32_t dimension = 3;  // 2D
    uint32_t miscFlag = 0;   // 0x4: cube map
    uint32_t arraySize = 1;
    uint32_t miscFlags2 = 0;
};

inline Bytes dx10File(DdsSpec s, const Dx10Spec& d, const Bytes& payload) {
    s.pixelFlags |= 0x4;
    s.fourCC = fourCC("DX10");
    Bytes extension;
    for (uint32_t v : {d.dxgiFormat, d.dimension, d.miscFlag, d.arraySize, d.miscFlags2})
        putU32(extension, v);
    extension.insert(extension.end(), payload.begin(), payload.end());
    return ddsFile(s, extension);
}

// A DX10 2D image of one DXGI format.
inline Bytes dx10File(uint32_t dxgi, uint32_t w, uint32_t h, const Bytes& payload, uint32_t mips = 1) {
    DdsSpec s;
    s.width = w;
    s.height = h;
    s.mipmapCount = mips;
    Dx10Spec d;
    d.dxgiFormat = dxgi;
    return dx10File(s, d, payload);
}

// Deterministic filler that differs from byte to byte.
inline Bytes patternBytes(size_t n, uint32_t seed = 1) {
    Bytes out(n);
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : out) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return out;
}

// PNG: `samples` holds the rows top first, each sample as stored at the bit
// depth (one value per array entry, 16-bit values allowed).
struct PngSpec {
    int width = 1;
    int height = 1;
    int colourType = 0;
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<uint32_t> samples;         // width * height * channels
    std::vector<uint8_t> palette;          // RGB triples, for colour type 3
    std::vector<uint8_t> paletteAlpha;     // tRNS for palettes
    std::vector<uint16_t> transparentRgb;  // tRNS for grey (1 value) or RGB (3)
};

Bytes encodePng(const PngSpec& spec);

// JPEG of `components` 1 (grey), 3 (RGB) or 4 (CMYK) from samples top row first.
Bytes encodeJpeg(int width, int height, int components, const Bytes& samples, int quality = 95,
                 bool progressive = false);

// The fixtures copied into the source tree (tests/fixtures).
inline std::string fixturePath(const std::string& relative) {
    const char* root = std::getenv("PELAGIC_FIXTURES");
    return std::string(root ? root : "tests/fixtures") + "/" + relative;
}

inline bool readWholeFile(const std::string& path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}
