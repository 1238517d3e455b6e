// DirectDraw Surface reader.
//
// Layout: "DDS " at 0, a 124-byte header at 4, pixel data at 128. S3TC data
// are kept compressed, level after level; uncompressed pixels are described
// by a bit count and four channel masks. Rows run top to bottom in the file,
// so 2D images are turned upside down (Texture rows are bottom first); cube
// faces in compressed form are kept as stored, as GL's cube-map faces run
// top to bottom already.
//
// Choices where legacy readers disagree:
// - The linear-size field of compressed files is not trusted; every level's
//   size is computed from the dimensions, which is what the upload uses too.
// - Row pitch: rows are padded to 4 bytes unless the header's pitch flag is
//   set and its pitch equals the unpadded row, which is what writers of
//   byte-packed rows put there.
// - The mipmap count is clamped to the full chain; a 2D image keeps the
//   levels that fit in the file (level 0 must fit). A count of 0 is kept as 0,
//   so that the upload asks GL to derive the chain.
// - Every level of a 2D compressed image is flipped, so the stored chain
//   matches the flipped level 0.
// - 16-, 24- and 32-bit pixels go through their masks; alpha is kept when the
//   alpha-pixels flag is set and the alpha mask is not empty. 24- and 32-bit
//   files with empty colour masks are read as blue, green, red(, alpha).
// - 8-bit pixels whose masks name no channel as 0xFF are luminance: one
//   component, copied as stored.
// - Volume textures (depth above 1) are refused.
#include "images/dds_loader.h"

#include <GL/glext.h>

#include <algorithm>
#include <cstring>

#include "dds_internal.h"
#include "pixel_internal.h"
#include "support/byte_reader.h"
#include "support/checked.h"
#include "vfs/data_buffer.h"

namespace images::dds {

namespace {

struct CompressedFormat {
    int format = 0;
    size_t blockBytes = 0;
    int components = 0;
};

bool compressedFormatFor(const Header& h, CompressedFormat& out) {
    switch (h.fourCC) {
        case makeFourCC('D', 'X', 'T', '1'):
            out = {(h.pixelFlags & kPixelAlpha) ? GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
                                                : GL_COMPRESSED_RGB_S3TC_DXT1_EXT,
                   8, 3};
            return true;
        case makeFourCC('D', 'X', 'T', '3'):
            out = {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 16, 4};
            return true;
        case makeFourCC('D', 'X', 'T', '5'):
            out = {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 16, 4};
            return true;
        default:
            return false;
    }
}

enum class Reader {
    masked,         // 16/24/32 bits through the channel masks
    singleChannel,  // 8 bits into one of red, green, blue (3 components)
    single8,        // 8 bits copied (alpha, or luminance): 1 component
};

// One channel of a masked pixel: the value is (pixel >> shift) & ((1 << bits) - 1).
struct Channel {
    uint32_t mask = 0;
    uint32_t shift = 0;
    uint32_t bits = 0;
};

struct Layout {
    Reader reader = Reader::masked;
    size_t bytesPerPixel = 0;
    int components = 0;
    int channel = 0;
    Channel channels[4];
    bool byteAligned = false;  // every used channel is one whole byte
    bool bgr = false;          // B, G, R (, A) bytes with no others: swizzled whole rows
};

bool describeMask(uint32_t mask, uint32_t bitCount, Channel& out) {
    out = {};
    out.mask = mask;
    if (mask == 0) return true;
    if (bitCount < 32 && (mask >> bitCount) != 0) return false;
    while (((mask >> out.shift) & 1u) == 0) ++out.shift;
    const uint64_t run = uint64_t(mask) >> out.shift;
    if ((run & (run + 1)) != 0) return false;  // not a single run of ones
    while ((run >> out.bits) != 0) ++out.bits;
    return true;
}

Result chooseLayout(const Header& h, Layout& out) {
    out = {};
    if (h.bitCount == 8) {
        out.bytesPerPixel = 1;
        for (int c = 0; c < 3; ++c) {
            if (h.masks[c] == 0xFF) {
                out.reader = Reader::singleChannel;
                out.channel = c;
                out.components = 3;
                return Result::ok;
            }
        }
        out.reader = Reader::single8;
        out.components = 1;
        return Result::ok;
    }
    if (h.bitCount != 16 && h.bitCount != 24 && h.bitCount != 32) return Result::unsupportedFormat;
    out.reader = Reader::masked;
    out.bytesPerPixel = h.bitCount / 8;
    uint32_t masks[4] = {h.masks[0], h.masks[1], h.masks[2], h.masks[3]};
    const bool alphaFlag = (h.pixelFlags & kPixelAlpha) != 0;
    if ((masks[0] | masks[1] | masks[2]) == 0) {
        if (h.bitCount == 16) return Result::badMasks;
        masks[0] = 0xFF0000;
        masks[1] = 0xFF00;
        masks[2] = 0xFF;
        if (h.bitCount == 32 && alphaFlag && masks[3] == 0) masks[3] = 0xFF000000u;
    }
    if (!alphaFlag) masks[3] = 0;
    out.components = masks[3] ? 4 : 3;
    out.byteAligned = true;
    for (int c = 0; c < 4; ++c) {
        Channel& ch = out.channels[c];
        if (!describeMask(masks[c], h.bitCount, ch)) return Result::badMasks;
        if (c < out.components && !(ch.bits == 8 && ch.shift % 8 == 0)) out.byteAligned = false;
    }
    out.bgr = out.byteAligned && out.bytesPerPixel == size_t(out.components) &&
              out.channels[0].shift == 16 && out.channels[1].shift == 8 && out.channels[2].shift == 0 &&
              (out.components == 3 || out.channels[3].shift == 24);
    return Result::ok;
}

template <int C>
void convertAligned(const uint8_t* src, uint8_t* dst, size_t width, size_t bpp,
                    const Channel* channels) {
    size_t at[C];
    for (int c = 0; c < C; ++c) at[c] = channels[c].shift / 8;
    for (size_t x = 0; x < width; ++x, src += bpp, dst += C) {
        for (int c = 0; c < C; ++c) dst[c] = src[at[c]];
    }
}

void convertMasked(const uint8_t* src, uint8_t* dst, size_t width, const Layout& l) {
    const int comps = l.components;
    uint64_t divisor[4];
    for (int c = 0; c < comps; ++c) divisor[c] = (uint64_t(1) << l.channels[c].bits) - 1;
    for (size_t x = 0; x < width; ++x, src += l.bytesPerPixel, dst += comps) {
        uint32_t v = 0;
        for (size_t b = 0; b < l.bytesPerPixel; ++b) v |= uint32_t(src[b]) << (8 * b);
        for (int c = 0; c < comps; ++c) {
            const Channel& ch = l.channels[c];
            dst[c] = ch.mask ? uint8_t(uint64_t((v & ch.mask) >> ch.shift) * 255 / divisor[c]) : uint8_t(0);
        }
    }
}

void convertRow(const uint8_t* src, uint8_t* dst, size_t width, const Layout& l) {
    switch (l.reader) {
        case Reader::single8:
            std::memcpy(dst, src, width);
            return;
        case Reader::singleChannel:
            std::memset(dst, 0, width * 3);
            for (size_t x = 0; x < width; ++x) dst[x * 3 + size_t(l.channel)] = src[x];
            return;
        case Reader::masked:
            if (l.bgr && l.components == 3)
                pixels::bgrToRgb(src, dst, width);
            else if (l.bgr)
                pixels::bgraToRgba(src, dst, width);
            else if (l.byteAligned && l.components == 3)
                convertAligned<3>(src, dst, width, l.bytesPerPixel, l.channels);
            else if (l.byteAligned && l.components == 4)
                convertAligned<4>(src, dst, width, l.bytesPerPixel, l.channels);
            else
                convertMasked(src, dst, width, l);
            return;
    }
}

size_t packedRow(uint32_t width, const Layout& l) { return size_t(width) * l.bytesPerPixel; }

// File bytes between the starts of two rows of a level `width` wide.
size_t rowStride(uint32_t width, const Layout& l, bool packed) {
    const size_t row = packedRow(width, l);
    return packed ? row : (row + 3) / 4 * 4;
}

bool rowsArePacked(const Header& h, const Layout& l) {
    return (h.flags & kFlagPitch) && h.pitch == packedRow(h.width, l);
}

// Bytes from the start of a level to the end of its last row's pixels.
size_t uncompressedLevelSpan(uint32_t width, uint32_t height, const Layout& l, bool packed) {
    return size_t(height - 1) * rowStride(width, l, packed) + packedRow(width, l);
}

uint32_t levelsWanted(const Header& h) {
    const uint32_t full = fullChainLength(h.width, h.height);
    return h.mipmapCount == 0 ? 1 : std::min(h.mipmapCount, full);
}

Result readHeader(support::ByteReader& r, Header& h) {
    uint8_t magic[4] = {};
    if (!r.readBytes(magic, 4)) return Result::badMagic;
    if (std::memcmp(magic, "DDS ", 4) != 0) return Result::badMagic;
    uint32_t field[31] = {};
    for (uint32_t& f : field) {
        if (!r.readU32le(f)) return Result::truncatedHeader;
    }
    // field[i] lies at file offset 4 + 4 * i.
    h.flags = field[1];
    h.height = field[2];
    h.width = field[3];
    h.pitch = field[4];
    h.depth = field[5];
    h.mipmapCount = field[6];
    h.pixelFlags = field[19];
    h.fourCC = field[20];
    h.bitCount = field[21];
    for (int c = 0; c < 4; ++c) h.masks[c] = field[22 + c];
    h.caps1 = field[26];
    h.caps2 = field[27];
    if (h.width == 0 || h.height == 0 || h.width > support::kMaxImageDimension ||
        h.height > support::kMaxImageDimension)
        return Result::badDimensions;
    return Result::ok;
}

// Level 0 of an uncompressed image, turned upside down into a new texture.
Result readUncompressed(support::ByteReader& r, const Header& h, const Layout& l,
                        std::unique_ptr<Texture>& out) {
    const bool packed = rowsArePacked(h, l);
    const size_t stride = rowStride(h.width, l, packed);
    const uint8_t* pixels = r.take(uncompressedLevelSpan(h.width, h.height, l, packed));
    if (!pixels) return Result::truncatedData;
    std::unique_ptr<Texture> tex(new Texture(int(h.width), int(h.height), l.components, 1));
    if (!tex->getData()) return Result::outOfMemory;
    const size_t dstRow = size_t(h.width) * size_t(l.components);
    for (uint32_t i = 0; i < h.height; ++i) {
        convertRow(pixels + size_t(i) * stride,
                   tex->getData() + size_t(h.height - 1 - i) * dstRow, h.width, l);
    }
    out = std::move(tex);
    return Result::ok;
}

// Bytes of a full uncompressed face: every level of the clamped chain.
size_t uncompressedFaceSize(const Header& h, const Layout& l, bool packed) {
    size_t total = 0;
    uint32_t w = h.width, ht = h.height;
    for (uint32_t i = 0; i < levelsWanted(h); ++i) {
        total += size_t(ht) * rowStride(w, l, packed);  // below 2^31 for capped sizes
        w = std::max(w / 2, 1u);
        ht = std::max(ht / 2, 1u);
    }
    return total;
}

size_t compressedChainSize(uint32_t width, uint32_t height, uint32_t levels, size_t blockBytes) {
    size_t total = 0;
    for (uint32_t i = 0; i < levels; ++i) {
        total += compressedLevelSize(width, height, blockBytes);
        width = std::max(width / 2, 1u);
        height = std::max(height / 2, 1u);
    }
    return total;
}

void reverseBlockRows(uint8_t* b, int format) {
    switch (format) {
        case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
        case GL_COMPRESSED_RGBA_S3TC_DXT1_EXT:
            std::swap(b[4], b[7]);
            std::swap(b[5], b[6]);
            return;
        case GL_COMPRESSED_RGBA_S3TC_DXT3_EXT:
            // Four rows of 4-bit alpha, 16 bits each.
            std::swap(b[0], b[6]);
            std::swap(b[1], b[7]);
            std::swap(b[2], b[4]);
            std::swap(b[3], b[5]);
            break;
        case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT: {
            // Sixteen 3-bit alpha indices, 12 bits per pixel row, little-endian in bytes 2..7.
            uint64_t bits = 0;
            for (int i = 0; i < 6; ++i) bits |= uint64_t(b[2 + i]) << (8 * i);
            uint64_t flipped = 0;
            for (int row = 0; row < 4; ++row)
                flipped |= ((bits >> (12 * row)) & 0xFFF) << (12 * (3 - row));
            for (int i = 0; i < 6; ++i) b[2 + i] = uint8_t(flipped >> (8 * i));
            break;
        }
        default:
            return;
    }
    // The colour half of DXT3 and DXT5 blocks is laid out as a DXT1 block.
    std::swap(b[12], b[15]);
    std::swap(b[13], b[14]);
}

// The first `levels` levels of a compressed chain, flipped in place.
void flipChain(uint8_t* block, uint32_t width, uint32_t height, uint32_t levels,
               const CompressedFormat& f) {
    size_t offset = 0;
    for (uint32_t i = 0; i < levels; ++i) {
        flipCompressedLevel(block + offset, width, height, f.format);
        offset += compressedLevelSize(width, height, f.blockBytes);
        width = std::max(width / 2, 1u);
        height = std::max(height / 2, 1u);
    }
}

Result readCompressed2D(support::ByteReader& r, const Header& h, std::unique_ptr<Texture>& out) {
    CompressedFormat f;
    if (!compressedFormatFor(h, f)) return Result::unknownFourCC;
    const size_t available = r.remaining();
    size_t total = compressedLevelSize(h.width, h.height, f.blockBytes);
    if (total > available) return Result::truncatedData;
    // Keep the levels that the file holds in full.
    uint32_t kept = 1;
    uint32_t w = h.width, ht = h.height;
    for (uint32_t i = 1; i < levelsWanted(h); ++i) {
        w = std::max(w / 2, 1u);
        ht = std::max(ht / 2, 1u);
        const size_t size = compressedLevelSize(w, ht, f.blockBytes);
        if (size > available - total) break;
        total += size;
        ++kept;
    }
    const int levels = h.mipmapCount == 0 ? 0 : int(kept);
    std::unique_ptr<Texture> tex(new CompressedTexture(int(h.width), int(h.height), f.components,
                                                       f.format, levels, int(total)));
    if (!tex->getData()) return Result::outOfMemory;
    r.readBytes(tex->getData(), total);
    flipChain(tex->getData(), h.width, h.height, kept, f);
    out = std::move(tex);
    return Result::ok;
}

}  // namespace

const char* resultName(Result status) {
    switch (status) {
        case Result::ok: return "ok";
        case Result::badMagic: return "badMagic";
        case Result::truncatedHeader: return "truncatedHeader";
        case Result::badDimensions: return "badDimensions";
        case Result::volumeTexture: return "volumeTexture";
        case Result::unknownFourCC: return "unknownFourCC";
        case Result::unsupportedFormat: return "unsupportedFormat";
        case Result::badMasks: return "badMasks";
        case Result::truncatedData: return "truncatedData";
        case Result::notCubeMap: return "notCubeMap";
        case Result::outOfMemory: return "outOfMemory";
    }
    return "?";
}

uint32_t fullChainLength(uint32_t width, uint32_t height) {
    uint32_t n = 1;
    for (uint32_t side = std::max(width, height); side > 1; side /= 2) ++n;
    return n;
}

size_t compressedLevelSize(uint32_t width, uint32_t height, size_t blockBytes) {
    return (size_t(width) + 3) / 4 * ((size_t(height) + 3) / 4) * blockBytes;
}

void flipCompressedLevel(uint8_t* level, uint32_t width, uint32_t height, int format) {
    const bool dxt1 =
        format == GL_COMPRESSED_RGB_S3TC_DXT1_EXT || format == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
    const size_t blockBytes = dxt1 ? 8 : 16;
    const size_t bw = (size_t(width) + 3) / 4;
    const size_t bh = (size_t(height) + 3) / 4;
    const size_t rowBytes = bw * blockBytes;
    uint8_t tmp[16];
    for (size_t r = 0; r < bh / 2; ++r) {
        uint8_t* top = level + r * rowBytes;
        uint8_t* bottom = level + (bh - 1 - r) * rowBytes;
        for (size_t k = 0; k < rowBytes; k += blockBytes) {
            reverseBlockRows(top + k, format);
            reverseBlockRows(bottom + k, format);
            std::memcpy(tmp, top + k, blockBytes);
            std::memcpy(top + k, bottom + k, blockBytes);
            std::memcpy(bottom + k, tmp, blockBytes);
        }
    }
    if (bh % 2) {
        uint8_t* middle = level + (bh / 2) * rowBytes;
        for (size_t k = 0; k < rowBytes; k += blockBytes) reverseBlockRows(middle + k, format);
    }
}

Result decode(const uint8_t* data, size_t size, std::unique_ptr<Texture>& out) {
    out.reset();
    support::ByteReader r(data, size);
    Header h;
    const Result st = readHeader(r, h);
    if (st != Result::ok) return st;
    if (h.depth > 1 && ((h.flags & kFlagDepth) || (h.caps2 & kCaps2Volume)))
        return Result::volumeTexture;
    if (h.pixelFlags & kPixelFourCC) return readCompressed2D(r, h, out);
    Layout l;
    const Result layout = chooseLayout(h, l);
    if (layout != Result::ok) return layout;
    return readUncompressed(r, h, l, out);
}

Result decodeCubeFaces(const uint8_t* data, size_t size, std::unique_ptr<Texture> (&faces)[6]) {
    for (auto& face : faces) face.reset();
    support::ByteReader r(data, size);
    Header h;
    const Result st = readHeader(r, h);
    if (st == Result::badMagic || st == Result::truncatedHeader) return st;
    if (!(h.flags & kFlagCaps) || (h.caps1 & (kCaps1Complex | kCaps1Texture)) !=
                                      (kCaps1Complex | kCaps1Texture) ||
        !(h.caps2 & kCaps2CubeMap))
        return Result::notCubeMap;
    if (st != Result::ok) return st;

    size_t present = 0;
    for (uint32_t bit : kCaps2Faces) present += (h.caps2 & bit) ? 1 : 0;
    const uint32_t levels = levelsWanted(h);

    if (h.pixelFlags & kPixelFourCC) {
        CompressedFormat f;
        if (!compressedFormatFor(h, f)) return Result::unknownFourCC;
        const size_t faceSize = compressedChainSize(h.width, h.height, levels, f.blockBytes);
        size_t needed = 0;
        if (!support::mulSize(faceSize, present, needed) || needed > r.remaining())
            return Result::truncatedData;
        for (int i = 0; i < 6; ++i) {
            if (!(h.caps2 & kCaps2Faces[i])) continue;
            faces[i].reset(new CompressedTexture(int(h.width), int(h.height), f.components,
                                                 f.format, int(levels), int(faceSize)));
            if (!faces[i]->getData()) {
                for (auto& face : faces) face.reset();
                return Result::outOfMemory;
            }
            r.readBytes(faces[i]->getData(), faceSize);
        }
        return Result::ok;
    }

    Layout l;
    const Result layout = chooseLayout(h, l);
    if (layout != Result::ok) return layout;
    const bool packed = rowsArePacked(h, l);
    // Every present face but the last needs its whole chain, the last its level 0.
    const size_t faceSize = uncompressedFaceSize(h, l, packed);
    size_t needed = 0;
    if (present > 0 &&
        (!support::mulSize(faceSize, present - 1, needed) ||
         !support::addSize(needed, uncompressedLevelSpan(h.width, h.height, l, packed), needed) ||
         needed > r.remaining()))
        return Result::truncatedData;
    for (int i = 0; i < 6; ++i) {
        if (!(h.caps2 & kCaps2Faces[i])) continue;
        const size_t start = r.position();
        const Result face = readUncompressed(r, h, l, faces[i]);
        if (face != Result::ok) {
            for (auto& f : faces) f.reset();
            return face;
        }
        // Past the face's further levels; short only after the last face.
        r.seek(std::min(r.size(), start + faceSize));
    }
    return Result::ok;
}

}  // namespace images::dds

Texture* DdsLoader::load(DataBuffer* buffer) {
    if (!buffer || buffer->getLength() <= 0) return nullptr;
    std::unique_ptr<Texture> tex;
    images::dds::decode(buffer->getPtr(0), size_t(buffer->getLength()), tex);
    return tex.release();
}

bool DdsLoader::loadCubeFaces(DataBuffer* buffer, Texture* faces[6]) {
    for (int i = 0; i < 6; ++i) faces[i] = nullptr;
    if (!buffer || buffer->getLength() <= 0) return false;
    std::unique_ptr<Texture> decoded[6];
    if (images::dds::decodeCubeFaces(buffer->getPtr(0), size_t(buffer->getLength()), decoded) !=
        images::dds::Result::ok)
        return false;
    for (int i = 0; i < 6; ++i) faces[i] = decoded[i].release();
    return true;
}
