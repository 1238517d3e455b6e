// TGA decoder.
//
// Header (18 bytes): id length, colour-map type, image type (1 mapped, 2 true
// colour, 3 grey; +8 run-length encoded; 0 no image), colour-map first index
// (u16), length (u16) and entry size in bits, x and y origin, width, height
// (u16), bits per pixel, descriptor (bit 4 right-to-left, bit 5 top-down).
// The id field, then the colour map, then the pixels, B G R (A), 16-bit
// pixels as 5-5-5 with the top bit unused. Run-length packets: a header
// byte, top bit set for a run of one pixel repeated, else a raw packet;
// (header & 0x7F) + 1 pixels either way, crossing row ends freely.
#include "images/tga_loader.h"

#include <algorithm>
#include <cstring>

#include "pixel_internal.h"
#include "support/byte_reader.h"
#include "support/checked.h"
#include "tga_internal.h"
#include "vfs/data_buffer.h"

namespace tga {
namespace {

constexpr size_t kHeaderSize = 18;
constexpr size_t kMaxPacket = 128;

enum class Pixel { indexed8, rgb555, bgr24, bgra32 };

struct Header {
    uint8_t idLength = 0, mapType = 0, imageType = 0, mapBits = 0, bits = 0, descriptor = 0;
    uint16_t mapFirst = 0, mapLength = 0, width = 0, height = 0;
};

struct Image {
    size_t width = 0, height = 0;
    int components = 3;
    size_t inBytes = 0;
    Pixel kind = Pixel::bgr24;
    bool topDown = false, rightToLeft = false;
    uint8_t* data = nullptr;
    uint32_t palette[256] = {};

    uint8_t* row(size_t stored) const {
        const size_t r = topDown ? height - 1 - stored : stored;
        return data + r * width * size_t(components);
    }
};

size_t entryBytes(unsigned bits) { return (bits + 7) / 8; }

uint32_t mapEntry(const uint8_t* p, unsigned bits) {
    switch (bits) {
        case 15:
        case 16: return pixels::rgb555(uint32_t(p[0]) | uint32_t(p[1]) << 8);
        case 24: return packRgba(p[2], p[1], p[0], 255);
        default: return packRgba(p[2], p[1], p[0], p[3]);
    }
}

Status readHeader(support::ByteReader& r, Header& h) {
    if (r.size() < kHeaderSize) return Status::shortHeader;
    uint16_t ignored = 0;
    r.readU8(h.idLength);
    r.readU8(h.mapType);
    r.readU8(h.imageType);
    r.readU16le(h.mapFirst);
    r.readU16le(h.mapLength);
    r.readU8(h.mapBits);
    r.readU16le(ignored);
    r.readU16le(ignored);
    r.readU16le(h.width);
    r.readU16le(h.height);
    r.readU8(h.bits);
    r.readU8(h.descriptor);
    switch (h.imageType) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 9:
        case 10:
        case 11: break;
        default: return Status::badImageType;
    }
    switch (h.bits) {
        case 8:
        case 15:
        case 16:
        case 24:
        case 32: break;
        default: return Status::badBitDepth;
    }
    if (h.imageType == 0) return Status::noImageData;
    if (h.width == 0 || h.height == 0 || h.width > support::kMaxImageDimension ||
        h.height > support::kMaxImageDimension)
        return Status::badDimensions;
    return Status::ok;
}

// Picks the pixel kind and component count, and reads or skips the colour
// map. The pixel depth alone says how a pixel is read, whatever the image
// type: 8 bits are an index (into the colour map, or a grey ramp for true
// colour and grey images), 15 and 16 bits 5-5-5 colour, 24 bits B, G, R and
// 32 bits B, G, R, A.
Status prepare(support::ByteReader& r, const Header& h, Image& img) {
    const unsigned type = h.imageType & 7u;
    const bool mapEntries = h.mapBits == 15 || h.mapBits == 16 || h.mapBits == 24 || h.mapBits == 32;
    img.components = h.bits == 32 ? 4 : 3;
    if (type == 1 && h.bits == 8) {
        if (!mapEntries) return Status::badColourMap;
        const size_t size = entryBytes(h.mapBits);
        const uint8_t* map = r.take(size * h.mapLength);
        if (!map) return Status::shortColourMap;
        std::fill(std::begin(img.palette), std::end(img.palette), packRgba(0, 0, 0, 255));
        // Entry i is the colour of index first + i, the first-entry index
        // being the index of the first entry stored; an 8-bit index reaches
        // no further than 255, so later entries are skipped.
        for (size_t i = 0; i < h.mapLength && h.mapFirst + i < 256; ++i)
            img.palette[h.mapFirst + i] = mapEntry(map + i * size, h.mapBits);
        img.kind = Pixel::indexed8;
        img.components = h.mapBits == 32 ? 4 : 3;
        return Status::ok;
    }
    // Pixels that are not indices skip any colour map the file carries (one
    // of entries that are not 15, 16, 24 or 32 bits wide takes no bytes).
    if ((type == 1 || h.mapType == 1) && mapEntries && !r.skip(entryBytes(h.mapBits) * h.mapLength))
        return Status::shortColourMap;
    switch (h.bits) {
        case 8:
            for (uint32_t i = 0; i < 256; ++i) img.palette[i] = packRgba(i, i, i, i);
            img.kind = Pixel::indexed8;
            break;
        case 15:
        case 16: img.kind = Pixel::rgb555; break;
        case 24: img.kind = Pixel::bgr24; break;
        default: img.kind = Pixel::bgra32; break;
    }
    return Status::ok;
}

// n pixels of the image's kind from src to dst.
void convert(const Image& img, const uint8_t* src, uint8_t* dst, size_t n) {
    const int c = img.components;
    switch (img.kind) {
        case Pixel::bgr24: pixels::bgrToRgb(src, dst, n); break;
        case Pixel::bgra32: pixels::bgraToRgba(src, dst, n); break;
        case Pixel::indexed8:
            for (size_t i = 0; i < n; ++i, dst += c) pixels::storeWord(dst, img.palette[src[i]], c);
            break;
        case Pixel::rgb555:
            for (size_t i = 0; i < n; ++i, src += 2, dst += 3)
                pixels::storeWord(dst, pixels::rgb555(uint32_t(src[0]) | uint32_t(src[1]) << 8), 3);
            break;
    }
}

void mirror(const Image& img, uint8_t* row) {
    const size_t c = size_t(img.components);
    for (size_t a = 0, b = img.width - 1; a < b; ++a, --b) {
        uint8_t t[4];
        std::memcpy(t, row + a * c, c);
        std::memcpy(row + a * c, row + b * c, c);
        std::memcpy(row + b * c, t, c);
    }
}

Status decodePlain(support::ByteReader& r, Image& img) {
    const size_t rowBytes = img.width * img.inBytes;
    for (size_t k = 0; k < img.height; ++k) {
        const uint8_t* src = r.take(rowBytes);
        if (!src) return Status::shortPixels;
        uint8_t* dst = img.row(k);
        convert(img, src, dst, img.width);
        if (img.rightToLeft) mirror(img, dst);
    }
    return Status::ok;
}

Status decodeRle(support::ByteReader& r, Image& img) {
    const size_t c = size_t(img.components);
    size_t k = 0, x = 0;
    uint8_t* dst = img.row(0);
    for (;;) {
        uint8_t h = 0;
        if (!r.readU8(h)) return Status::shortPixels;
        size_t count = (h & 0x7Fu) + 1;
        const bool isRun = h & 0x80u;
        const uint8_t* src = r.take(isRun ? img.inBytes : count * img.inBytes);
        if (!src) return Status::shortPixels;
        uint8_t value[4] = {};
        if (isRun) convert(img, src, value, 1);
        while (count > 0) {
            const size_t m = std::min(count, img.width - x);
            uint8_t* out = dst + x * c;
            if (isRun) {
                pixels::fill(out, value, m, img.components);
            } else {
                convert(img, src, out, m);
                src += m * img.inBytes;
            }
            x += m;
            count -= m;
            if (x == img.width) {
                if (img.rightToLeft) mirror(img, dst);
                // Pixels left in the packet after the last row are ignored.
                if (++k == img.height) return Status::ok;
                dst = img.row(k);
                x = 0;
            }
        }
    }
}

}  // namespace

Status decode(DataBuffer& buffer, std::unique_ptr<Texture>& out) {
    out.reset();
    const int length = buffer.getLength();
    support::ByteReader r(length > 0 ? buffer.getPtr(0) : nullptr, length > 0 ? size_t(length) : 0);
    Header h;
    if (Status s = readHeader(r, h); s != Status::ok) return s;
    if (!r.seek(kHeaderSize + h.idLength)) return Status::shortPixels;

    auto img = std::make_unique<Image>();
    if (Status s = prepare(r, h, *img); s != Status::ok) return s;
    img->width = h.width;
    img->height = h.height;
    img->inBytes = entryBytes(h.bits);
    img->topDown = h.descriptor & 0x20u;
    img->rightToLeft = h.descriptor & 0x10u;

    // Refuse before allocating when the data cannot cover every pixel: a raw
    // row needs its bytes, a packet covers at most 128 pixels.
    const size_t count = img->width * img->height;
    const bool rle = h.imageType >= 9;
    const size_t needed =
        rle ? (count + kMaxPacket - 1) / kMaxPacket * (1 + img->inBytes) : count * img->inBytes;
    if (r.remaining() < needed) return Status::shortPixels;

    auto texture = std::make_unique<Texture>(h.width, h.height, img->components, 1);
    if (!texture->getData()) return Status::tooLarge;
    img->data = texture->getData();
    const Status s = rle ? decodeRle(r, *img) : decodePlain(r, *img);
    if (s == Status::ok) out = std::move(texture);
    return s;
}

}  // namespace tga

Texture* TgaLoader::load(DataBuffer* buffer) {
    if (!buffer) return nullptr;
    std::unique_ptr<Texture> texture;
    tga::decode(*buffer, texture);
    return texture.release();
}
