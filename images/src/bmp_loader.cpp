// Windows bitmap decoder.
//
// File header (14 bytes): "BM", file size, reserved, pixel-data offset (u32
// at 10). Information header (40 bytes at 14): size 40, width (s32), height
// (s32, positive: bottom row first), planes 1, bits per pixel, compression
// (0 none, 1 RLE8, 2 RLE4), then five fields we ignore. Palette entries are
// 4 bytes (B, G, R, unused) right after the headers at 54. Uncompressed rows
// are padded to 4 bytes. RLE: a count byte n > 0 repeats the next byte; n = 0
// escapes: 0 end of line, 1 end of bitmap, 2 delta (dx, dy), 3..255 an
// absolute run padded to an even byte count.
#include "images/bmp_loader.h"

#include <algorithm>
#include <cstring>

#include "bmp_internal.h"
#include "pixel_internal.h"
#include "support/byte_reader.h"
#include "support/checked.h"
#include "vfs/data_buffer.h"

namespace bmp {
namespace {

constexpr size_t kHeadersSize = 54;
// A run-length stream may describe a large blank area in a few bytes (end of
// bitmap, deltas); blocks beyond this many bytes per input byte are refused.
constexpr size_t kMaxRleExpansion = 1024;
constexpr size_t kRleFloorBytes = size_t(1) << 20;

struct Header {
    uint32_t pixelOffset = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bits = 0;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
};

struct Image {
    size_t width = 0;
    size_t height = 0;
    int components = 3;
    uint8_t* data = nullptr;
    uint32_t palette[256] = {};

    uint8_t* row(size_t r) const { return data + r * width * size_t(components); }
};

Status readHeader(support::ByteReader& r, Header& h) {
    if (r.size() < kHeadersSize) return Status::shortHeader;
    uint8_t b = 0, m = 0;
    uint32_t headerSize = 0, ignored = 0;
    uint16_t planes = 0;
    r.readU8(b);
    r.readU8(m);
    r.readU32le(ignored);
    r.readU32le(ignored);
    r.readU32le(h.pixelOffset);
    r.readU32le(headerSize);
    r.readS32le(h.width);
    r.readS32le(h.height);
    r.readU16le(planes);
    r.readU16le(h.bits);
    r.readU32le(h.compression);
    r.readU32le(ignored);  // image size
    r.readU32le(ignored);  // resolutions
    r.readU32le(ignored);
    r.readU32le(h.coloursUsed);
    r.readU32le(ignored);  // important colours
    if (b != 'B' || m != 'M') return Status::badSignature;
    if (headerSize != 40) return Status::badHeaderSize;
    if (planes != 1) return Status::badPlanes;
    switch (h.bits) {
        case 1: case 2: case 4: case 8: case 24: case 32: break;
        default: return Status::badBitCount;
    }
    // RLE8 holds 8-bit indices and RLE4 4-bit ones; other pairings have no
    // palette that the indices fit.
    if (h.compression > 2 || (h.compression == 1 && h.bits != 8) ||
        (h.compression == 2 && h.bits != 4))
        return Status::badCompression;
    if (h.height < 0) return Status::topDown;
    if (h.width <= 0 || h.height == 0 || uint32_t(h.width) > support::kMaxImageDimension ||
        uint32_t(h.height) > support::kMaxImageDimension)
        return Status::badDimensions;
    return Status::ok;
}

// 2^bits entries when the file holds them. A file too short for that many
// but holding the colours-used count (smaller files often trim the palette
// to it) gets those, the rest opaque black.
Status readPalette(support::ByteReader& r, const Header& h, uint32_t* palette) {
    const size_t full = size_t(1) << h.bits;
    size_t count = full;
    if (r.remaining() / 4 < full) {
        if (h.coloursUsed == 0 || h.coloursUsed >= full || r.remaining() / 4 < h.coloursUsed)
            return Status::shortPalette;
        count = h.coloursUsed;
    }
    for (size_t i = 0; i < full; ++i) palette[i] = packRgba(0, 0, 0, 255);
    const uint8_t* p = r.take(count * 4);
    for (size_t i = 0; i < count; ++i, p += 4) palette[i] = packRgba(p[2], p[1], p[0], 255);
    return Status::ok;
}

// Paletted row of 1, 2, 4 or 8 bits per index, most significant bits first.
void indexedRow(const uint8_t* src, uint8_t* dst, size_t width, unsigned bits,
                const uint32_t* palette) {
    if (bits == 8) {
        for (size_t i = 0; i < width; ++i, dst += 3) pixels::storeWord(dst, palette[src[i]], 3);
        return;
    }
    const unsigned perByte = 8 / bits, mask = (1u << bits) - 1;
    for (size_t i = 0; i < width; ++i, dst += 3) {
        const unsigned shift = 8 - bits * (unsigned(i % perByte) + 1);
        pixels::storeWord(dst, palette[src[i / perByte] >> shift & mask], 3);
    }
}

Status decodeUncompressed(support::ByteReader& r, const Header& h, Image& img) {
    // width and height are capped, so the row size cannot overflow.
    const size_t stride = (img.width * h.bits + 31) / 32 * 4;
    for (size_t y = 0; y < img.height; ++y) {
        const uint8_t* src = r.take(stride);
        if (!src) return Status::shortPixels;
        uint8_t* dst = img.row(y);
        switch (h.bits) {
            case 24: pixels::bgrToRgb(src, dst, img.width); break;
            case 32: pixels::bgraToRgba(src, dst, img.width); break;
            default: indexedRow(src, dst, img.width, h.bits, img.palette); break;
        }
    }
    return Status::ok;
}

// Run-length decoder for RLE8 (bits 8) and RLE4 (bits 4), writing into the
// block in place. A row is cleared when the stream first reaches it, so
// skipped pixels and rows the stream never reaches are transparent black.
// Pixels that reach past the end of a row are dropped; rows past the top
// are ignored.
class RleDecoder {
public:
    RleDecoder(support::ByteReader& r, Image& img, unsigned bits) : r_(r), img_(img), bits_(bits) {
        for (size_t i = 0; i < 256; ++i) pixels::storeWord(rgb_[i], img.palette[i], 3);
        enterRow(0);
    }

    Status run() {
        for (;;) {
            uint8_t n = 0, v = 0;
            if (!r_.readU8(n) || !r_.readU8(v)) return Status::noEndOfBitmap;
            if (n > 0) {
                encoded(n, v);
            } else if (v == 0) {
                moveUp(1);
                x_ = 0;
            } else if (v == 1) {
                moveUp(img_.height);  // clears the rows never reached
                return Status::ok;
            } else if (v == 2) {
                // The column carries over into the row the delta moves to.
                uint8_t dx = 0, dy = 0;
                if (!r_.readU8(dx) || !r_.readU8(dy)) return Status::noEndOfBitmap;
                moveUp(dy);
                x_ = std::min(x_ + dx, img_.width);
            } else if (!absolute(v)) {
                return Status::noEndOfBitmap;
            }
        }
    }

private:
    void enterRow(size_t y) {
        y_ = y;
        row_ = y < img_.height ? img_.row(y) : nullptr;
        if (row_) std::memset(row_, 0, img_.width * 3);
    }
    void moveUp(size_t rows) {
        const size_t target = std::min(y_ + rows, img_.height);
        while (y_ < target) enterRow(y_ + 1);
    }
    // Pixels that fit in the row from the current column, of `count`.
    size_t room(size_t count) const { return row_ ? std::min(count, img_.width - x_) : 0; }

    void encoded(unsigned count, uint8_t v) {
        const size_t n = room(count);
        uint8_t* dst = row_ ? row_ + x_ * 3 : nullptr;
        if (bits_ == 8) {
            if (n) pixels::fill(dst, rgb_[v], n, 3);
        } else {
            const uint8_t* c[2] = {rgb_[v >> 4], rgb_[v & 15u]};
            for (size_t i = 0; i < n; ++i, dst += 3) std::memcpy(dst, c[i & 1], 3);
        }
        x_ = std::min(x_ + count, img_.width);
    }

    bool absolute(unsigned count) {
        const size_t bytes = bits_ == 8 ? count : (count + 1) / 2;
        const uint8_t* p = r_.take(bytes + (bytes & 1));  // padded to 16 bits
        if (!p) return false;
        const size_t n = room(count);
        uint8_t* dst = row_ ? row_ + x_ * 3 : nullptr;
        for (size_t i = 0; i < n; ++i, dst += 3) {
            const unsigned index = bits_ == 8 ? p[i] : (i & 1 ? p[i / 2] & 15u : p[i / 2] >> 4u);
            std::memcpy(dst, rgb_[index], 3);
        }
        x_ = std::min(x_ + count, img_.width);
        return true;
    }

    support::ByteReader& r_;
    Image& img_;
    unsigned bits_;
    uint8_t rgb_[256][3] = {};
    uint8_t* row_ = nullptr;
    size_t x_ = 0;
    size_t y_ = 0;
};

}  // namespace

Status decode(DataBuffer& buffer, std::unique_ptr<Texture>& out) {
    out.reset();
    const int length = buffer.getLength();
    support::ByteReader r(length > 0 ? buffer.getPtr(0) : nullptr, length > 0 ? size_t(length) : 0);
    Header h;
    if (Status s = readHeader(r, h); s != Status::ok) return s;

    auto img = std::make_unique<Image>();
    img->width = size_t(h.width);
    img->height = size_t(h.height);
    img->components = h.bits == 32 ? 4 : 3;
    if (h.bits <= 8) {
        if (Status s = readPalette(r, h, img->palette); s != Status::ok) return s;
    }
    if (!r.seek(h.pixelOffset)) return h.compression ? Status::noEndOfBitmap : Status::shortPixels;

    // Nothing is allocated that the pixel data cannot account for.
    size_t block = 0;
    support::mulSize(img->width, img->height, size_t(img->components), block);
    if (h.compression == 0) {
        const size_t stride = (img->width * h.bits + 31) / 32 * 4;
        if (r.remaining() / stride < img->height) return Status::shortPixels;
    } else if (block > kRleFloorBytes && r.remaining() < block / kMaxRleExpansion) {
        return Status::tooLarge;
    }

    auto texture = std::make_unique<Texture>(h.width, h.height, img->components, 1);
    if (!texture->getData()) return Status::tooLarge;
    img->data = texture->getData();

    Status s = Status::ok;
    if (h.compression == 0) {
        s = decodeUncompressed(r, h, *img);
    } else {
        s = RleDecoder(r, *img, h.bits).run();
    }
    if (s == Status::ok) out = std::move(texture);
    return s;
}

}  // namespace bmp

Texture* BmpLoader::load(DataBuffer* buffer) {
    if (!buffer) return nullptr;
    std::unique_ptr<Texture> texture;
    bmp::decode(*buffer, texture);
    return texture.release();
}
