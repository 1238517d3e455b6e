#pragma once
// Small in-test builders for BMP and TGA files, and helpers to look at the
// textures the loaders make.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "images/texture.h"
#include "vfs/data_buffer.h"

namespace imgtest {

using Bytes = std::vector<uint8_t>;

struct Rgb {
    uint8_t r, g, b;
};

inline void put16(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// A BMP with the 40-byte information header. The palette is padded with
// black to 2^bits entries unless `trimPalette`; the pixel data follow it
// unless `pixelOffset` says otherwise.
struct BmpFile {
    std::string signature = "BM";
    uint32_t headerSize = 40;
    int32_t width = 2;
    int32_t height = 2;
    uint16_t planes = 1;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
    std::vector<Rgb> palette;
    bool trimPalette = false;
    int64_t pixelOffset = -1;
    Bytes pixels;

    Bytes bytes() const {
        Bytes pal;
        size_t entries = palette.size();
        if (bits <= 8 && !trimPalette && entries < (size_t(1) << bits)) entries = size_t(1) << bits;
        for (size_t i = 0; i < entries; ++i) {
            const Rgb c = i < palette.size() ? palette[i] : Rgb{0, 0, 0};
            pal.insert(pal.end(), {c.b, c.g, c.r, 0});
        }
        const uint32_t offset = pixelOffset >= 0 ? uint32_t(pixelOffset) : uint32_t(54 + pal.size());
        Bytes out(signature.begin(), signature.end());
        put32(out, uint32_t(54 + pal.size() + pixels.size()));
        put32(out, 0);
        put32(out, offset);
        put32(out, headerSize);
        put32(out, uint32_t(width));
        put32(out, uint32_t(height));
        put16(out, planes);
        put16(out, bits);
        put32(out, compression);
        put32(out, uint32_t(pixels.size()));
        put32(out, 2835);
        put32(out, 2835);
        put32(out, coloursUsed);
        put32(out, 0);
        append(out, pal);
        append(out, pixels);
        return out;
    }
};

// A TGA file: header, id field, colour map bytes, pixel bytes as given.
struct TgaFile {
    uint8_t imageType = 2;
    uint8_t mapType = 0;
    uint16_t mapFirst = 0;
    uint16_t mapLength = 0;
    uint8_t mapBits = 0;
    uint16_t width = 2;
    uint16_t height = 2;
    uint8_t bits = 24;
    uint8_t descriptor = 0;
    Bytes id;
    Bytes map;
    Bytes pixels;

    Bytes bytes() const {
        Bytes out{uint8_t(id.size()), mapType, imageType};
        put16(out, mapFirst);
        put16(out, mapLength);
        out.push_back(mapBits);
        put16(out, 0);
        put16(out, 0);
        put16(out, width);
        put16(out, height);
        out.push_back(bits);
        out.push_back(descriptor);
        append(out, id);
        append(out, map);
        append(out, pixels);
        return out;
    }
};

// A DataBuffer holding a copy of `bytes`, as getFile would hand it over.
inline std::unique_ptr<DataBuffer> bufferOf(const Bytes& bytes) {
    void* block = std::malloc(bytes.size() + 1);
    if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
    return std::make_unique<DataBuffer>(block, int(bytes.size()));
}

inline Bytes blockOf(const Texture& t) {
    return t.getData() ? Bytes(t.getData(), t.getData() + t.getSize()) : Bytes{};
}

// The expected block from rows of pixels given bottom row first.
inline Bytes rows(std::initializer_list<std::initializer_list<Rgb>> rowsBottomUp) {
    Bytes out;
    for (const auto& row : rowsBottomUp)
        for (const Rgb& p : row) out.insert(out.end(), {p.r, p.g, p.b});
    return out;
}

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255},
    kBlack{0, 0, 0};

}  // namespace imgtest
