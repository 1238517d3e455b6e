// Windows and OS/2 bitmap decoder.
//
// File header (14 bytes): "BM", file size, reserved, pixel-data offset (u32
// at 10). The information header follows at 14 and starts with its own size:
//   12   OS/2 1.x core header: width, height, planes, bits as u16; palette
//        entries of 3 bytes (B, G, R).
//   16   OS/2 2.x header cut after the bit count (width and height s32).
//   40   Windows header: width (s32), height (s32, negative: top row first),
//        planes, bits, compression (0 none, 1 RLE8, 2 RLE4, 3 bit fields,
//        6 bit fields with alpha), image size, resolutions, colours used,
//        important colours. Bit-field masks (R, G, B, then A for 6) follow it.
//   52   the same with the R, G, B masks inside the header, 56 with A too.
//   64   full OS/2 2.x header: the 40-byte fields then OS/2-only ones; its
//        compressions 3 (Huffman) and 4 (RLE24) are not read.
//   108  V4 and 124 V5: the 56-byte fields, colour space, endpoints, gamma
//        (and for V5 intent and an ICC profile), all of which we ignore.
// Palette entries of 4 bytes (B, G, R, unused) follow the header and any
// masks. Uncompressed rows are padded to 4 bytes. 16-bit pixels without
// fields are 5-5-5 with the top bit unused. RLE: a count byte n > 0 repeats
// the next byte; n = 0 escapes: 0 end of line, 1 end of bitmap, 2 delta
// (dx, dy), 3..255 an absolute run padded to an even byte count.
#include "images/bmp_loader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bmp_internal.h"
#include "pixel_internal.h"
#include "support/byte_reader.h"
#include "support/checked.h"
#include "vfs/data_buffer.h"

namespace bmp {
namespace {

constexpr size_t kFileHeaderSize = 14;
// A run-length stream may describe a large blank area in a few bytes (end of
// bitmap, deltas); blocks beyond this many bytes per input byte are refused.
constexpr size_t kMaxRleExpansion = 1024;
constexpr size_t kRleFloorBytes = size_t(1) << 20;

enum Compression : uint32_t { kNone = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

struct Header {
    uint32_t pixelOffset = 0;
    uint32_t headerSize = 0;
    int32_t width = 0;
    int32_t height = 0;  // as stored: negative for top-down rows
    uint16_t bits = 0;
    uint32_t compression = kNone;
    uint32_t coloursUsed = 0;
    bool hasColoursUsed = false;
    uint32_t masks[4] = {};   // R, G, B, A for bit fields
    size_t paletteStart = 0;  // file offset of the palette
    size_t paletteEntry = 4;  // bytes per palette entry
};

// One bit-field channel: the value is (pixel & mask) >> shift, `bits` wide,
// widened to 8 bits as value * 255 / (2^bits - 1), rounded down.
constexpr unsigned kMaxTableBits = 16;
struct Channel {
    uint32_t mask = 0;
    unsigned shift = 0;
    unsigned bits = 0;
    std::vector<uint8_t> widened;  // by value, for channels of up to kMaxTableBits

    uint8_t operator()(uint32_t pixel) const {
        const uint32_t v = (pixel & mask) >> shift;
        if (bits <= kMaxTableBits) return widened[v];
        return uint8_t(uint64_t(v) * 255 / ((uint64_t(1) << bits) - 1));
    }
};

struct Image {
    size_t width = 0;
    size_t height = 0;
    bool topDown = false;
    int components = 3;
    uint8_t* data = nullptr;
    uint32_t palette[256] = {};
    Channel channels[4];  // R, G, B, A of masked 16- and 32-bit pixels
    bool masked = false;

    uint8_t* row(size_t r) const { return data + r * width * size_t(components); }
    // The texture row of the file's k-th stored row.
    uint8_t* storedRow(size_t k) const { return row(topDown ? height - 1 - k : k); }
};

bool validBitCount(uint16_t bits, bool os2v1) {
    switch (bits) {
        case 1:
        case 4:
        case 8:
        case 24: return true;
        case 2:
        case 16:
        case 32: return !os2v1;
        default: return false;
    }
}

Status readHeader(support::ByteReader& r, Header& h) {
    uint8_t b = 0, m = 0;
    uint32_t ignored = 0;
    r.readU8(b);
    r.readU8(m);
    r.readU32le(ignored);
    r.readU32le(ignored);
    r.readU32le(h.pixelOffset);
    r.readU32le(h.headerSize);
    if (!r.ok()) return Status::shortHeader;
    if (b != 'B' || m != 'M') return Status::badSignature;
    switch (h.headerSize) {
        case 12:
        case 16:
        case 40:
        case 52:
        case 56:
        case 64:
        case 108:
        case 124: break;
        default: return Status::badHeaderSize;
    }
    if (r.remaining() < h.headerSize - 4) return Status::shortHeader;
    const bool os2v1 = h.headerSize == 12;
    const bool os2v2 = h.headerSize == 16 || h.headerSize == 64;
    uint16_t planes = 0;
    if (os2v1) {
        uint16_t w = 0, ht = 0;
        r.readU16le(w);
        r.readU16le(ht);
        h.width = w;
        h.height = ht;
        h.paletteEntry = 3;
    } else {
        r.readS32le(h.width);
        r.readS32le(h.height);
    }
    r.readU16le(planes);
    r.readU16le(h.bits);
    if (h.headerSize >= 40) {
        r.readU32le(h.compression);
        r.readU32le(ignored);  // image size
        r.readU32le(ignored);  // resolutions
        r.readU32le(ignored);
        r.readU32le(h.coloursUsed);
        r.readU32le(ignored);  // important colours
        h.hasColoursUsed = true;
        if (!os2v2) {
            for (int c = 0; c < 4 && r.position() + 4 <= kFileHeaderSize + h.headerSize; ++c)
                r.readU32le(h.masks[c]);
        }
    }
    if (planes != 1) return Status::badPlanes;
    if (!validBitCount(h.bits, os2v1)) return Status::badBitCount;

    // RLE8 holds 8-bit indices and RLE4 4-bit ones; bit fields describe 16-
    // and 32-bit pixels. OS/2 gives 3 and 4 other meanings (Huffman, RLE24).
    const bool fields = h.compression == kBitFields || h.compression == kAlphaBitFields;
    if ((h.compression > kRle4 && !fields) || (fields && os2v2) ||
        (h.compression == kRle8 && h.bits != 8) || (h.compression == kRle4 && h.bits != 4) ||
        (fields && h.bits != 16 && h.bits != 32))
        return Status::badCompression;

    // Masks the header does not hold follow it.
    h.paletteStart = kFileHeaderSize + h.headerSize;
    if (fields) {
        const size_t wanted = h.compression == kAlphaBitFields ? 4 : 3;
        const size_t inHeader = h.headerSize >= 56 ? 4 : h.headerSize >= 52 ? 3 : 0;
        if (!r.seek(h.paletteStart)) return Status::shortHeader;
        for (size_t c = inHeader; c < wanted; ++c)
            if (!r.readU32le(h.masks[c])) return Status::shortHeader;
        h.paletteStart = r.position();
        // Plain bit fields in a 40- or 52-byte header have no alpha.
        if (h.compression == kBitFields && h.headerSize < 56) h.masks[3] = 0;
    }

    if (h.height < 0 && h.compression != kNone && !fields) return Status::topDown;
    const int64_t height = h.height < 0 ? -int64_t(h.height) : int64_t(h.height);
    if (h.width <= 0 || height == 0 || uint32_t(h.width) > support::kMaxImageDimension ||
        height > int64_t(support::kMaxImageDimension))
        return Status::badDimensions;
    return Status::ok;
}

// Fills in the palette. The 40-byte header: 2^bits entries when the file
// holds them; a file too short for that many but holding the colours-used
// count (smaller files often trim the palette to it) gets those. Other
// headers: the colours-used count where the header has one, else 2^bits, and
// no more than fit before the pixel data. Entries not read are opaque black.
Status readPalette(support::ByteReader& r, const Header& h, uint32_t* palette) {
    const size_t full = size_t(1) << h.bits;
    size_t count = full;
    if (!r.seek(h.paletteStart)) return Status::shortPalette;
    if (h.headerSize == 40) {
        if (r.remaining() / 4 < full) {
            if (h.coloursUsed == 0 || h.coloursUsed >= full || r.remaining() / 4 < h.coloursUsed)
                return Status::shortPalette;
            count = h.coloursUsed;
        }
    } else {
        if (h.hasColoursUsed && h.coloursUsed > 0 && h.coloursUsed < full) count = h.coloursUsed;
        if (h.pixelOffset > h.paletteStart)
            count = std::min(count, (h.pixelOffset - h.paletteStart) / h.paletteEntry);
        if (r.remaining() / h.paletteEntry < count) return Status::shortPalette;
    }
    for (size_t i = 0; i < full; ++i) palette[i] = packRgba(0, 0, 0, 255);
    const uint8_t* p = r.take(count * h.paletteEntry);
    for (size_t i = 0; i < count; ++i, p += h.paletteEntry) palette[i] = packRgba(p[2], p[1], p[0], 255);
    return Status::ok;
}

bool describeChannel(uint32_t mask, unsigned pixelBits, Channel& ch) {
    ch = {};
    ch.mask = mask;
    if (mask == 0) {
        ch.widened.assign(1, 0);
        return true;
    }
    if (pixelBits < 32 && (mask >> pixelBits) != 0) return false;
    while (((mask >> ch.shift) & 1u) == 0) ++ch.shift;
    const uint64_t run = uint64_t(mask) >> ch.shift;
    if ((run & (run + 1)) != 0) return false;  // not a single run of ones
    while ((run >> ch.bits) != 0) ++ch.bits;
    if (ch.bits <= kMaxTableBits) {
        const uint32_t top = (1u << ch.bits) - 1;
        ch.widened.resize(size_t(top) + 1);
        for (uint32_t v = 0; v <= top; ++v) ch.widened[v] = uint8_t(v * 255 / top);
    }
    return true;
}

// Channels and component count of 16- and 32-bit pixels. Without bit fields
// 16 bits are 5-5-5 and 32 bits B, G, R, A; the fourth byte is alpha as the
// 40-byte header reads it, and in headers with an alpha mask (56 bytes and
// more) only when that mask is set. With bit fields an alpha channel exists
// where a mask gives one.
Status chooseChannels(const Header& h, Image& img) {
    if (h.bits != 16 && h.bits != 32) return Status::ok;
    uint32_t masks[4] = {h.masks[0], h.masks[1], h.masks[2], h.masks[3]};
    if (h.compression == kNone) {
        const bool alphaField = h.headerSize >= 56 && h.headerSize != 64;
        if (h.bits == 32 && (!alphaField || h.masks[3] != 0))
            return Status::ok;  // the B, G, R, A row conversion
        masks[0] = h.bits == 32 ? 0xFF0000 : 0x7C00;
        masks[1] = h.bits == 32 ? 0xFF00 : 0x03E0;
        masks[2] = h.bits == 32 ? 0xFF : 0x001F;
        masks[3] = 0;
    }
    if ((masks[0] | masks[1] | masks[2]) == 0) return Status::badMasks;
    for (int c = 0; c < 4; ++c)
        if (!describeChannel(masks[c], h.bits, img.channels[c])) return Status::badMasks;
    img.masked = true;
    img.components = masks[3] ? 4 : 3;
    return Status::ok;
}

// Paletted row of 1, 2, 4 or 8 bits per index, most significant bits first.
void indexedRow(const uint8_t* src, uint8_t* dst, size_t width, unsigned bits, const uint32_t* palette) {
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

// Byte offset of a whole-byte channel, or -1.
int byteOf(const Channel& ch) { return ch.bits == 8 && ch.shift % 8 == 0 ? int(ch.shift / 8) : -1; }

template <int C>
void pickBytes(const uint8_t* src, uint8_t* dst, size_t width, const int* at) {
    for (size_t x = 0; x < width; ++x, src += 4, dst += C)
        for (int c = 0; c < C; ++c) dst[c] = src[at[c]];
}

template <int C, size_t Bytes>
void maskedRow(const uint8_t* src, uint8_t* dst, size_t width, const Channel* ch) {
    bool tables = true;
    for (int c = 0; c < C; ++c) tables = tables && ch[c].bits <= kMaxTableBits;
    if (tables) {
        // The fields' tables and masks in locals, which the stores into the
        // row cannot alias.
        const uint8_t* table[C];
        uint32_t mask[C];
        unsigned shift[C];
        for (int c = 0; c < C; ++c) {
            table[c] = ch[c].widened.data();
            mask[c] = ch[c].mask;
            shift[c] = ch[c].shift;
        }
        for (size_t x = 0; x < width; ++x, src += Bytes, dst += C) {
            uint32_t v = uint32_t(src[0]) | uint32_t(src[1]) << 8;
            if (Bytes == 4) v |= uint32_t(src[2]) << 16 | uint32_t(src[3]) << 24;
            for (int c = 0; c < C; ++c) dst[c] = table[c][(v & mask[c]) >> shift[c]];
        }
        return;
    }
    for (size_t x = 0; x < width; ++x, src += Bytes, dst += C) {
        uint32_t v = uint32_t(src[0]) | uint32_t(src[1]) << 8;
        if (Bytes == 4) v |= uint32_t(src[2]) << 16 | uint32_t(src[3]) << 24;
        for (int c = 0; c < C; ++c) dst[c] = ch[c](v);
    }
}

// Converts one row of masked pixels; whole-byte channels of 32-bit pixels
// are picked as bytes, and the B, G, R, A order is the plain swizzle.
void maskedPixels(const Image& img, unsigned bits, const uint8_t* src, uint8_t* dst) {
    const int c = img.components;
    if (bits == 32) {
        int at[4];
        bool aligned = true;
        for (int k = 0; k < c; ++k) aligned = aligned && (at[k] = byteOf(img.channels[k])) >= 0;
        if (aligned && c == 4 && at[0] == 2 && at[1] == 1 && at[2] == 0 && at[3] == 3)
            return pixels::bgraToRgba(src, dst, img.width);
        if (aligned && c == 4) return pickBytes<4>(src, dst, img.width, at);
        if (aligned) return pickBytes<3>(src, dst, img.width, at);
        if (c == 4) return maskedRow<4, 4>(src, dst, img.width, img.channels);
        return maskedRow<3, 4>(src, dst, img.width, img.channels);
    }
    if (c == 4) return maskedRow<4, 2>(src, dst, img.width, img.channels);
    maskedRow<3, 2>(src, dst, img.width, img.channels);
}

Status decodeUncompressed(support::ByteReader& r, const Header& h, Image& img) {
    // width and height are capped, so the row size cannot overflow.
    const size_t stride = (img.width * h.bits + 31) / 32 * 4;
    for (size_t k = 0; k < img.height; ++k) {
        const uint8_t* src = r.take(stride);
        if (!src) return Status::shortPixels;
        uint8_t* dst = img.storedRow(k);
        if (img.masked)
            maskedPixels(img, h.bits, src, dst);
        else if (h.bits == 24)
            pixels::bgrToRgb(src, dst, img.width);
        else if (h.bits == 32)
            pixels::bgraToRgba(src, dst, img.width);
        else
            indexedRow(src, dst, img.width, h.bits, img.palette);
    }
    return Status::ok;
}

// Run-length decoder for RLE8 (bits 8) and RLE4 (bits 4), writing into the
// block in place. Pixels the stream skips (deltas, early ends of lines and of
// the bitmap) and rows it never reaches are transparent black. Pixels that
// reach past the end of a row are dropped; rows past the top are ignored.
//
// The stream only moves right within a row and up from row to row, so the
// column splits the current row into final pixels on its left and pixels not
// yet written on its right. Skipped pixels are cleared when the column passes
// them; runs may write whole 16-pixel patterns past their end as long as
// they stay in the row, since the pixels they overwrite are not final yet.
constexpr size_t kPatternPixels = 16;
// Each palette colour as 16 pixels in a row.
using Patterns = uint8_t[256][3 * kPatternPixels];

class RleDecoder {
public:
    // The decoder reads from its own copy of `r` and keeps its position in
    // locals rather than in memory that the stores into the block could alias.
    RleDecoder(const support::ByteReader& r, Image& img, unsigned bits, Patterns& patterns)
        : r_(r), img_(img), bits_(bits), pattern_(patterns) {
        for (size_t i = 0; i < 256; ++i) {
            uint8_t rgb[3];
            pixels::storeWord(rgb, img.palette[i], 3);
            for (size_t k = 0; k < kPatternPixels; ++k) std::memcpy(patterns[i] + 3 * k, rgb, 3);
        }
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
            } else if (v == 1) {
                moveUp(img_.height);  // clears the rows never reached
                return Status::ok;
            } else if (v == 2) {
                // The column carries over into the row the delta moves to.
                uint8_t dx = 0, dy = 0;
                if (!r_.readU8(dx) || !r_.readU8(dy)) return Status::noEndOfBitmap;
                const size_t column = x_;
                moveUp(dy);
                skipTo(column + dx);
            } else if (!absolute(v)) {
                return Status::noEndOfBitmap;
            }
        }
    }

private:
    void enterRow(size_t y) {
        y_ = y;
        x_ = 0;
        row_ = y < img_.height ? img_.row(y) : nullptr;
    }
    // Clears the pixels from the column up to `column` (at most the row's
    // end) and moves the column there.
    void skipTo(size_t column) {
        column = std::min(column, img_.width);
        if (column <= x_) return;
        if (row_) std::memset(row_ + x_ * 3, 0, (column - x_) * 3);
        x_ = column;
    }
    // Leaves `rows` rows (at most up to the top), clearing what is left of
    // each; the column starts again at 0.
    void moveUp(size_t rows) {
        const size_t target = std::min(y_ + rows, img_.height);
        while (y_ < target) {
            skipTo(img_.width);
            enterRow(y_ + 1);
        }
    }
    // Pixels that fit in the row from the current column, of `count`.
    size_t room(size_t count) const { return row_ ? std::min(count, img_.width - x_) : 0; }
    size_t bytesLeftInRow() const { return (img_.width - x_) * 3; }

    void encoded(unsigned count, uint8_t v) {
        const size_t n = room(count);
        uint8_t* dst = row_ ? row_ + x_ * 3 : nullptr;
        if (n && bits_ == 8) {
            const uint8_t* pattern = pattern_[v];
            const size_t whole = (n + kPatternPixels - 1) / kPatternPixels;
            if (whole * sizeof pattern_[0] <= bytesLeftInRow()) {
                for (size_t k = 0; k < whole; ++k, dst += sizeof pattern_[0])
                    std::memcpy(dst, pattern, sizeof pattern_[0]);
            } else {
                for (size_t i = 0; i < n; i += kPatternPixels, dst += sizeof pattern_[0])
                    std::memcpy(dst, pattern, 3 * std::min(kPatternPixels, n - i));
            }
        } else if (n) {
            const uint8_t* c[2] = {pattern_[v >> 4], pattern_[v & 15u]};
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
            // All but the last pixel as a 4-byte word: its fourth byte is
            // the next pixel's first, written right after.
            if (i + 1 < n)
                pixels::storeU32(dst, img_.palette[index]);
            else
                std::memcpy(dst, pattern_[index], 3);
        }
        x_ = std::min(x_ + count, img_.width);
        return true;
    }

    support::ByteReader r_;
    Image& img_;
    unsigned bits_;
    const Patterns& pattern_;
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
    img->topDown = h.height < 0;
    img->height = img->topDown ? size_t(-int64_t(h.height)) : size_t(h.height);
    img->components = h.bits == 32 ? 4 : 3;
    if (Status s = chooseChannels(h, *img); s != Status::ok) return s;
    if (h.bits <= 8) {
        if (Status s = readPalette(r, h, img->palette); s != Status::ok) return s;
    }
    if (!r.seek(h.pixelOffset))
        return h.compression == kRle8 || h.compression == kRle4 ? Status::noEndOfBitmap
                                                                : Status::shortPixels;

    // Nothing is allocated that the pixel data cannot account for.
    const bool rle = h.compression == kRle8 || h.compression == kRle4;
    size_t block = 0;
    support::mulSize(img->width, img->height, size_t(img->components), block);
    if (!rle) {
        const size_t stride = (img->width * h.bits + 31) / 32 * 4;
        if (r.remaining() / stride < img->height) return Status::shortPixels;
    } else if (block > kRleFloorBytes && r.remaining() < block / kMaxRleExpansion) {
        return Status::tooLarge;
    }

    auto texture = std::make_unique<Texture>(h.width, int(img->height), img->components, 1);
    if (!texture->getData()) return Status::tooLarge;
    img->data = texture->getData();

    Status s = Status::ok;
    if (!rle) {
        s = decodeUncompressed(r, h, *img);
    } else {
        Patterns patterns;
        s = RleDecoder(r, *img, h.bits, patterns).run();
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
