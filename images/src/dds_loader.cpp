// DirectDraw Surface reader.
//
// Layout: "DDS " at 0, a 124-byte header at 4, pixel data at 128. The FourCC
// "DX10" adds a 20-byte header at 128 (DXGI format, dimension, misc flag with
// the cube-map bit, array size) and moves the data to 148. Block-compressed
// data (S3TC, RGTC, BPTC) are kept compressed, level after level; legacy
// uncompressed pixels are described by a bit count and four channel masks,
// DXGI pixels by their format, whose bytes are kept as the file has them
// (converted only where GL lacks the order: BGRA). Rows run top to bottom in
// the file, so 2D images are turned upside down while they are copied
// (Texture rows are bottom first); cube faces in compressed form are kept as
// stored, as GL's cube-map faces run top to bottom already. BC6H and BC7
// blocks cannot be turned over (their partitions and endpoint modes are not
// symmetric in rows), so 2D images in those formats stay top row first and
// the texture records it.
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
// - Volume textures (depth above 1) are refused, and so are DX10 arrays of
//   more than one image; an array size of 0 is read as 1.
// - DXGI pixel rows are byte-packed whatever the pitch field says, as every
//   DX10 writer stores them; so are the D3D float formats named by number in
//   the FourCC field. Only level 0 of an uncompressed image is kept.
// - TYPELESS variants are read as their UNORM format.
#include "images/dds_loader.h"

#include <GL/glext.h>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dds_internal.h"
#include "pixel_internal.h"
#include "support/byte_reader.h"
#include "support/checked.h"
#include "vfs/data_buffer.h"

namespace images::dds {

namespace {

constexpr char kS3tc[] = "GL_EXT_texture_compression_s3tc";
constexpr char kSrgb[] = "GL_EXT_texture_sRGB";
constexpr char kRgtc[] = "GL_ARB_texture_compression_rgtc GL_EXT_texture_compression_rgtc";
constexpr char kBptc[] = "GL_ARB_texture_compression_bptc GL_EXT_texture_compression_bptc";
constexpr char kFloat[] = "GL_ARB_texture_float";
constexpr char kHalf[] = "GL_ARB_half_float_pixel";
constexpr char kRg[] = "GL_ARB_texture_rg";
constexpr char kSnorm[] = "GL_EXT_texture_snorm";
constexpr char kPackedFloat[] = "GL_EXT_packed_float";
constexpr char kSharedExponent[] = "GL_EXT_texture_shared_exponent";
constexpr char kInteger[] = "GL_EXT_texture_integer";
constexpr char kRgb10A2Integer[] = "GL_ARB_texture_rgb10_a2ui";

constexpr GLenum kUB = GL_UNSIGNED_BYTE;

// Compressed rows: DXGI number, block bytes, flip, channels, GL format, needs.
constexpr FormatRow block(uint32_t dxgi, uint8_t bytes, Flip flip, int components, GLenum format,
                          const char* need0, const char* need1 = nullptr) {
    return {dxgi,       true,          bytes,  flip, Convert::copy,
            components, GLint(format), format, 0,    {need0, need1, nullptr}};
}

// Uncompressed rows: DXGI number, pixel bytes, channels, GL internal format,
// format and type, needs.
constexpr FormatRow pixel(uint32_t dxgi, uint8_t bytes, int components, GLint internal, GLenum format,
                          GLenum type, const char* need0 = nullptr, const char* need1 = nullptr,
                          const char* need2 = nullptr, Convert convert = Convert::copy) {
    return {dxgi,       false,    bytes,  Flip::rows, convert,
            components, internal, format, type,       {need0, need1, need2}};
}

constexpr FormatRow kFormats[] = {
    pixel(2, 16, 4, GL_RGBA32F, GL_RGBA, GL_FLOAT, kFloat),                      // R32G32B32A32_FLOAT
    pixel(3, 16, 4, GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, kInteger),    // R32G32B32A32_UINT
    pixel(4, 16, 4, GL_RGBA32I, GL_RGBA_INTEGER, GL_INT, kInteger),              // R32G32B32A32_SINT
    pixel(6, 12, 3, GL_RGB32F, GL_RGB, GL_FLOAT, kFloat),                        // R32G32B32_FLOAT
    pixel(7, 12, 3, GL_RGB32UI, GL_RGB_INTEGER, GL_UNSIGNED_INT, kInteger),      // R32G32B32_UINT
    pixel(8, 12, 3, GL_RGB32I, GL_RGB_INTEGER, GL_INT, kInteger),                // R32G32B32_SINT
    pixel(10, 8, 4, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, kFloat, kHalf),          // R16G16B16A16_FLOAT
    pixel(11, 8, 4, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT),                      // R16G16B16A16_UNORM
    pixel(12, 8, 4, GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, kInteger),  // R16G16B16A16_UINT
    pixel(13, 8, 4, GL_RGBA16_SNORM, GL_RGBA, GL_SHORT, kSnorm),                 // R16G16B16A16_SNORM
    pixel(14, 8, 4, GL_RGBA16I, GL_RGBA_INTEGER, GL_SHORT, kInteger),            // R16G16B16A16_SINT
    pixel(16, 8, 2, GL_RG32F, GL_RG, GL_FLOAT, kRg, kFloat),                     // R32G32_FLOAT
    pixel(17, 8, 2, GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT, kInteger, kRg),   // R32G32_UINT
    pixel(18, 8, 2, GL_RG32I, GL_RG_INTEGER, GL_INT, kInteger, kRg),             // R32G32_SINT
    pixel(24, 4, 4, GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV),       // R10G10B10A2_UNORM
    pixel(25, 4, 4, GL_RGB10_A2UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT_2_10_10_10_REV,
          kRgb10A2Integer),  // R10G10B10A2_UINT
    pixel(26, 4, 3, GL_R11F_G11F_B10F, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV,
          kPackedFloat),                                                          // R11G11B10_FLOAT
    pixel(27, 4, 4, GL_RGBA8, GL_RGBA, kUB),                                      // R8G8B8A8_TYPELESS
    pixel(28, 4, 4, GL_RGBA8, GL_RGBA, kUB),                                      // R8G8B8A8_UNORM
    pixel(29, 4, 4, GL_SRGB8_ALPHA8, GL_RGBA, kUB, kSrgb),                        // R8G8B8A8_UNORM_SRGB
    pixel(30, 4, 4, GL_RGBA8UI, GL_RGBA_INTEGER, kUB, kInteger),                  // R8G8B8A8_UINT
    pixel(31, 4, 4, GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, kSnorm),                    // R8G8B8A8_SNORM
    pixel(32, 4, 4, GL_RGBA8I, GL_RGBA_INTEGER, GL_BYTE, kInteger),               // R8G8B8A8_SINT
    pixel(34, 4, 2, GL_RG16F, GL_RG, GL_HALF_FLOAT, kRg, kFloat, kHalf),          // R16G16_FLOAT
    pixel(35, 4, 2, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, kRg),                      // R16G16_UNORM
    pixel(36, 4, 2, GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT, kInteger, kRg),  // R16G16_UINT
    pixel(37, 4, 2, GL_RG16_SNORM, GL_RG, GL_SHORT, kRg, kSnorm),                 // R16G16_SNORM
    pixel(38, 4, 2, GL_RG16I, GL_RG_INTEGER, GL_SHORT, kInteger, kRg),            // R16G16_SINT
    pixel(41, 4, 1, GL_R32F, GL_RED, GL_FLOAT, kRg, kFloat),                      // R32_FLOAT
    pixel(42, 4, 1, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, kInteger, kRg),    // R32_UINT
    pixel(43, 4, 1, GL_R32I, GL_RED_INTEGER, GL_INT, kInteger, kRg),              // R32_SINT
    pixel(49, 2, 2, GL_RG8, GL_RG, kUB, kRg),                                     // R8G8_UNORM
    pixel(50, 2, 2, GL_RG8UI, GL_RG_INTEGER, kUB, kInteger, kRg),                 // R8G8_UINT
    pixel(51, 2, 2, GL_RG8_SNORM, GL_RG, GL_BYTE, kRg, kSnorm),                   // R8G8_SNORM
    pixel(52, 2, 2, GL_RG8I, GL_RG_INTEGER, GL_BYTE, kInteger, kRg),              // R8G8_SINT
    pixel(54, 2, 1, GL_R16F, GL_RED, GL_HALF_FLOAT, kRg, kFloat, kHalf),          // R16_FLOAT
    pixel(56, 2, 1, GL_R16, GL_RED, GL_UNSIGNED_SHORT, kRg),                      // R16_UNORM
    pixel(57, 2, 1, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, kInteger, kRg),  // R16_UINT
    pixel(58, 2, 1, GL_R16_SNORM, GL_RED, GL_SHORT, kRg, kSnorm),                 // R16_SNORM
    pixel(59, 2, 1, GL_R16I, GL_RED_INTEGER, GL_SHORT, kInteger, kRg),            // R16_SINT
    pixel(61, 1, 1, GL_R8, GL_RED, kUB, kRg),                                     // R8_UNORM
    pixel(62, 1, 1, GL_R8UI, GL_RED_INTEGER, kUB, kInteger, kRg),                 // R8_UINT
    pixel(63, 1, 1, GL_R8_SNORM, GL_RED, GL_BYTE, kRg, kSnorm),                   // R8_SNORM
    pixel(64, 1, 1, GL_R8I, GL_RED_INTEGER, GL_BYTE, kInteger, kRg),              // R8_SINT
    pixel(65, 1, 1, GL_ALPHA8, GL_ALPHA, kUB),                                    // A8_UNORM
    pixel(67, 4, 3, GL_RGB9_E5, GL_RGB, GL_UNSIGNED_INT_5_9_9_9_REV,
          kSharedExponent),                                               // R9G9B9E5_SHAREDEXP
    block(70, 8, Flip::bc1, 3, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, kS3tc),  // BC1_TYPELESS
    block(71, 8, Flip::bc1, 3, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, kS3tc),  // BC1_UNORM
    block(72, 8, Flip::bc1, 3, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT, kS3tc, kSrgb),
    block(73, 16, Flip::bc2, 4, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, kS3tc),  // BC2_TYPELESS
    block(74, 16, Flip::bc2, 4, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, kS3tc),  // BC2_UNORM
    block(75, 16, Flip::bc2, 4, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT, kS3tc, kSrgb),
    block(76, 16, Flip::bc3, 4, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, kS3tc),  // BC3_TYPELESS
    block(77, 16, Flip::bc3, 4, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, kS3tc),  // BC3_UNORM
    block(78, 16, Flip::bc3, 4, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, kS3tc, kSrgb),
    block(79, 8, Flip::bc4, 1, GL_COMPRESSED_RED_RGTC1, kRgtc),           // BC4_TYPELESS
    block(80, 8, Flip::bc4, 1, GL_COMPRESSED_RED_RGTC1, kRgtc),           // BC4_UNORM
    block(81, 8, Flip::bc4, 1, GL_COMPRESSED_SIGNED_RED_RGTC1, kRgtc),    // BC4_SNORM
    block(82, 16, Flip::bc5, 2, GL_COMPRESSED_RG_RGTC2, kRgtc),           // BC5_TYPELESS
    block(83, 16, Flip::bc5, 2, GL_COMPRESSED_RG_RGTC2, kRgtc),           // BC5_UNORM
    block(84, 16, Flip::bc5, 2, GL_COMPRESSED_SIGNED_RG_RGTC2, kRgtc),    // BC5_SNORM
    pixel(85, 2, 3, GL_RGB8, GL_RGB, GL_UNSIGNED_SHORT_5_6_5),            // B5G6R5_UNORM
    pixel(86, 2, 4, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV),  // B5G5R5A1_UNORM
    pixel(87, 4, 4, GL_RGBA8, GL_RGBA, kUB, nullptr, nullptr, nullptr,
          Convert::bgraToRgba),  // B8G8R8A8_UNORM
    pixel(88, 4, 3, GL_RGB8, GL_RGB, kUB, nullptr, nullptr, nullptr,
          Convert::bgrxToRgb),  // B8G8R8X8_UNORM
    pixel(90, 4, 4, GL_RGBA8, GL_RGBA, kUB, nullptr, nullptr, nullptr,
          Convert::bgraToRgba),  // B8G8R8A8_TYPELESS
    pixel(91, 4, 4, GL_SRGB8_ALPHA8, GL_RGBA, kUB, kSrgb, nullptr, nullptr,
          Convert::bgraToRgba),  // B8G8R8A8_UNORM_SRGB
    pixel(92, 4, 3, GL_RGB8, GL_RGB, kUB, nullptr, nullptr, nullptr,
          Convert::bgrxToRgb),  // B8G8R8X8_TYPELESS
    pixel(93, 4, 3, GL_SRGB8, GL_RGB, kUB, kSrgb, nullptr, nullptr,
          Convert::bgrxToRgb),                                                   // B8G8R8X8_UNORM_SRGB
    block(94, 16, Flip::none, 3, GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT, kBptc),  // BC6H_TYPELESS
    block(95, 16, Flip::none, 3, GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT, kBptc),  // BC6H_UF16
    block(96, 16, Flip::none, 3, GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT, kBptc),    // BC6H_SF16
    block(97, 16, Flip::none, 4, GL_COMPRESSED_RGBA_BPTC_UNORM, kBptc),          // BC7_TYPELESS
    block(98, 16, Flip::none, 4, GL_COMPRESSED_RGBA_BPTC_UNORM, kBptc),          // BC7_UNORM
    block(99, 16, Flip::none, 4, GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM, kBptc),    // BC7_UNORM_SRGB
    pixel(115, 2, 4, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV),          // B4G4R4A4_UNORM
};

// Legacy FourCCs, and D3D format numbers stored in the FourCC field, by the
// DXGI format that holds the same data.
struct LegacyCode {
    uint32_t fourCC;
    uint32_t dxgi;
};

constexpr LegacyCode kLegacyCodes[] = {
    {makeFourCC('D', 'X', 'T', '1'), 71},
    {makeFourCC('D', 'X', 'T', '3'), 74},
    {makeFourCC('D', 'X', 'T', '5'), 77},
    {makeFourCC('A', 'T', 'I', '1'), 80},
    {makeFourCC('B', 'C', '4', 'U'), 80},
    {makeFourCC('B', 'C', '4', 'S'), 81},
    {makeFourCC('A', 'T', 'I', '2'), 83},
    {makeFourCC('B', 'C', '5', 'U'), 83},
    {makeFourCC('B', 'C', '5', 'S'), 84},
    {36, 11},   // A16B16G16R16
    {110, 13},  // Q16W16V16U16
    {111, 54},  // R16F
    {112, 34},  // G16R16F
    {113, 10},  // A16B16G16R16F
    {114, 41},  // R32F
    {115, 16},  // G32R32F
    {116, 2},   // A32B32G32R32F
};

constexpr uint32_t kFourCCDx10 = makeFourCC('D', 'X', '1', '0');
constexpr uint32_t kFourCCDxt1 = makeFourCC('D', 'X', 'T', '1');

// The pixel format of a file: a row, or the legacy bit-mask description.
struct Source {
    bool masked = false;  // no FourCC: Layout from the masks
    FormatRow row{};
    bool dx10 = false;
    Dx10Header dx;
};

Result readDx10Header(support::ByteReader& r, Dx10Header& d) {
    uint32_t field[5] = {};
    for (uint32_t& f : field) {
        if (!r.readU32le(f)) return Result::truncatedHeader;
    }
    d = {field[0], field[1], field[2], field[3], field[4]};
    return Result::ok;
}

// Reads the DX10 header when there is one and finds the file's row.
Result resolveFormat(support::ByteReader& r, const Header& h, Source& out) {
    out = {};
    if (!(h.pixelFlags & kPixelFourCC)) {
        out.masked = true;
        return Result::ok;
    }
    if (h.fourCC == kFourCCDx10) {
        out.dx10 = true;
        const Result st = readDx10Header(r, out.dx);
        if (st != Result::ok) return st;
        const FormatRow* row = findDxgiFormat(out.dx.dxgiFormat);
        if (!row) return Result::unknownDxgiFormat;
        if (out.dx.arraySize > 1) return Result::arrayTexture;
        if (out.dx.resourceDimension == kDimension3D && h.depth > 1) return Result::volumeTexture;
        out.row = *row;
        return Result::ok;
    }
    for (const LegacyCode& code : kLegacyCodes) {
        if (code.fourCC != h.fourCC) continue;
        out.row = *findDxgiFormat(code.dxgi);
        // DXT1 files say by their alpha flag whether the 1-bit alpha counts.
        if (h.fourCC == kFourCCDxt1 && !(h.pixelFlags & kPixelAlpha)) {
            out.row.format = GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
            out.row.internalFormat = GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
        }
        return Result::ok;
    }
    return Result::unknownFourCC;
}

void requireAll(Texture& tex, const FormatRow& f) {
    for (const char* need : f.needs) {
        if (need) tex.require(need);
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
            dst[c] =
                ch.mask ? uint8_t(uint64_t((v & ch.mask) >> ch.shift) * 255 / divisor[c]) : uint8_t(0);
        }
    }
}

void convertRow(const uint8_t* src, uint8_t* dst, size_t width, const Layout& l) {
    switch (l.reader) {
        case Reader::single8: std::memcpy(dst, src, width); return;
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
        convertRow(pixels + size_t(i) * stride, tex->getData() + size_t(h.height - 1 - i) * dstRow,
                   h.width, l);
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

uint64_t loadU64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

void storeU64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Block halves as little-endian 64-bit words. A colour block holds two
// colours in its low 32 bits and one byte of 2-bit indices per pixel row
// above them.
constexpr uint64_t flipColour(uint64_t v) {
    return (v & 0xFFFFFFFFu) | uint64_t(__builtin_bswap32(uint32_t(v >> 32))) << 32;
}

// Explicit alpha (DXT3): four pixel rows of 16 bits.
constexpr uint64_t flipExplicitAlpha(uint64_t v) {
    return (v << 48) | (v >> 48) | ((v << 16) & 0x0000FFFF00000000u) | ((v >> 16) & 0x00000000FFFF0000u);
}

// Interpolated alpha (DXT5, BC4, BC5): two end points in the low 16 bits,
// then sixteen 3-bit indices, 12 bits per pixel row.
constexpr uint64_t flipInterpolated(uint64_t v) {
    return (v & 0xFFFFu) | ((v >> 52) & 0xFFF) << 16 | ((v >> 40) & 0xFFF) << 28 |
           ((v >> 28) & 0xFFF) << 40 | ((v >> 16) & 0xFFF) << 52;
}

template <Flip F>
void flipBlock(const uint8_t* src, uint8_t* dst) {
    if constexpr (F == Flip::bc1) {
        storeU64(dst, flipColour(loadU64(src)));
    } else if constexpr (F == Flip::bc2) {
        storeU64(dst, flipExplicitAlpha(loadU64(src)));
        storeU64(dst + 8, flipColour(loadU64(src + 8)));
    } else if constexpr (F == Flip::bc3) {
        storeU64(dst, flipInterpolated(loadU64(src)));
        storeU64(dst + 8, flipColour(loadU64(src + 8)));
    } else if constexpr (F == Flip::bc4) {
        storeU64(dst, flipInterpolated(loadU64(src)));
    } else if constexpr (F == Flip::bc5) {
        storeU64(dst, flipInterpolated(loadU64(src)));
        storeU64(dst + 8, flipInterpolated(loadU64(src + 8)));
    }
}

template <Flip F>
constexpr size_t kBlockBytes = (F == Flip::bc1 || F == Flip::bc4) ? 8 : 16;

#if defined(__SSE2__)
// The same flips on 16 bytes at a time (two 8-byte blocks, or one 16-byte
// block): SSE2 has the 64-bit shifts and the word shuffles they need, and is
// there on every x86-64 processor.
inline __m128i flipInterpolated(__m128i v) {
    const __m128i ends = _mm_set1_epi64x(0xFFFF);
    const __m128i row1 = _mm_set1_epi64x(int64_t(0xFFFull << 28));
    const __m128i row2 = _mm_set1_epi64x(int64_t(0xFFFull << 40));
    const __m128i row3 = _mm_set1_epi64x(int64_t(0xFFFull << 52));
    __m128i out = _mm_and_si128(v, ends);
    out = _mm_or_si128(out, _mm_slli_epi64(_mm_srli_epi64(v, 52), 16));
    out = _mm_or_si128(out, _mm_and_si128(_mm_srli_epi64(v, 12), row1));
    out = _mm_or_si128(out, _mm_and_si128(_mm_slli_epi64(v, 12), row2));
    return _mm_or_si128(out, _mm_and_si128(_mm_slli_epi64(v, 36), row3));
}

inline __m128i flipColour(__m128i v) {
    const __m128i colours = _mm_set1_epi64x(0xFFFFFFFF);
    const __m128i swapped = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    __m128i rows = _mm_shufflelo_epi16(swapped, _MM_SHUFFLE(2, 3, 1, 0));
    rows = _mm_shufflehi_epi16(rows, _MM_SHUFFLE(2, 3, 1, 0));
    return _mm_or_si128(_mm_and_si128(v, colours), _mm_andnot_si128(colours, rows));
}

// Alpha half in the low 8 bytes, colour half in the high 8.
inline __m128i withColourHigh(__m128i alpha, __m128i colour) {
    const __m128i low = _mm_set_epi64x(0, -1);
    return _mm_or_si128(_mm_and_si128(low, alpha), _mm_andnot_si128(low, colour));
}

// The alpha halves of DXT3 and DXT5 blocks.
template <Flip F>
inline __m128i flipAlpha(__m128i v) {
    if constexpr (F == Flip::bc2) {
        v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
        return _mm_shufflehi_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
    }
    return flipInterpolated(v);
}

template <Flip F>
inline __m128i flip16(__m128i v) {
    if constexpr (F == Flip::bc1) return flipColour(v);
    if constexpr (F == Flip::bc4 || F == Flip::bc5) return flipInterpolated(v);
    if constexpr (F == Flip::bc3) return withColourHigh(flipInterpolated(v), flipColour(v));
    if constexpr (F == Flip::bc2)
        return withColourHigh(_mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3)), flipColour(v));
    return v;
}
#endif

template <Flip F>
void copyRowsFlipped(const uint8_t* src, uint8_t* dst, size_t blocksPerRow, size_t rows) {
    constexpr size_t blockBytes = kBlockBytes<F>;
    const size_t rowBytes = blocksPerRow * blockBytes;
    for (size_t r = 0; r < rows; ++r) {
        const uint8_t* s = src + (rows - 1 - r) * rowBytes;
        uint8_t* d = dst + r * rowBytes;
        size_t k = 0;
#if defined(__SSE2__)
        if constexpr (F == Flip::bc2 || F == Flip::bc3) {
            // Two blocks at a time, alpha halves and colour halves gathered
            // into a vector each, so every lane takes the same steps.
            for (; k + 32 <= rowBytes; k += 32) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k + 16));
                const __m128i alpha = flipAlpha<F>(_mm_unpacklo_epi64(a, b));
                const __m128i colour = flipColour(_mm_unpackhi_epi64(a, b));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k), _mm_unpacklo_epi64(alpha, colour));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k + 16),
                                 _mm_unpackhi_epi64(alpha, colour));
            }
        }
        for (; k + 16 <= rowBytes; k += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k), flip16<F>(v));
        }
#endif
        for (; k < rowBytes; k += blockBytes) flipBlock<F>(s + k, d + k);
    }
}

Flip flipOf(int format) {
    switch (format) {
        case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
        case GL_COMPRESSED_RGBA_S3TC_DXT1_EXT: return Flip::bc1;
        case GL_COMPRESSED_RGBA_S3TC_DXT3_EXT: return Flip::bc2;
        case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT: return Flip::bc3;
        default: return Flip::none;
    }
}

// Keeps the levels that the file holds in full (level 0 must fit); their
// total size in `total`.
Result countLevels(const Header& h, size_t available, size_t blockBytes, uint32_t& kept, size_t& total) {
    total = compressedLevelSize(h.width, h.height, blockBytes);
    if (total > available) return Result::truncatedData;
    kept = 1;
    uint32_t w = h.width, ht = h.height;
    for (uint32_t i = 1; i < levelsWanted(h); ++i) {
        w = std::max(w / 2, 1u);
        ht = std::max(ht / 2, 1u);
        const size_t size = compressedLevelSize(w, ht, blockBytes);
        if (size > available - total) break;
        total += size;
        ++kept;
    }
    return Result::ok;
}

// A compressed 2D image: every kept level copied bottom row first in one pass,
// or as stored (and marked so) for formats whose blocks cannot be flipped.
Result readCompressed2D(support::ByteReader& r, const Header& h, const FormatRow& f,
                        std::unique_ptr<Texture>& out) {
    uint32_t kept = 0;
    size_t total = 0;
    const Result st = countLevels(h, r.remaining(), f.bytes, kept, total);
    if (st != Result::ok) return st;
    if (total > support::kMaxImageBytes) return Result::outOfMemory;
    const int levels = h.mipmapCount == 0 ? 0 : int(kept);
    std::unique_ptr<Texture> tex(new CompressedTexture(int(h.width), int(h.height), f.components,
                                                       int(f.format), levels, int(total)));
    if (!tex->getData()) return Result::outOfMemory;
    const uint8_t* src = r.take(total);
    uint8_t* dst = tex->getData();
    if (f.flip == Flip::none) {
        std::memcpy(dst, src, total);
        tex->setTopDown(true);
    } else {
        uint32_t w = h.width, ht = h.height;
        for (uint32_t i = 0; i < kept; ++i) {
            copyLevelFlipped(src, dst, w, ht, f.flip, f.bytes);
            const size_t size = compressedLevelSize(w, ht, f.bytes);
            src += size;
            dst += size;
            w = std::max(w / 2, 1u);
            ht = std::max(ht / 2, 1u);
        }
    }
    requireAll(*tex, f);
    out = std::move(tex);
    return Result::ok;
}

// Bytes a DXGI pixel row holds in the texture.
size_t texturePixelBytes(const FormatRow& f) { return f.convert == Convert::bgrxToRgb ? 3 : f.bytes; }

void convertPixelRow(const uint8_t* src, uint8_t* dst, size_t width, const FormatRow& f) {
    switch (f.convert) {
        case Convert::copy: std::memcpy(dst, src, width * f.bytes); return;
        case Convert::bgraToRgba: pixels::bgraToRgba(src, dst, width); return;
        case Convert::bgrxToRgb:
            for (size_t x = 0; x < width; ++x, src += 4, dst += 3) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
            return;
    }
}

// Level 0 of a DXGI pixel image (rows byte-packed), turned upside down into a
// new texture as it is copied.
Result readPixels(support::ByteReader& r, const Header& h, const FormatRow& f,
                  std::unique_ptr<Texture>& out) {
    const size_t row = size_t(h.width) * f.bytes;
    size_t span = 0;
    if (!support::mulSize(row, size_t(h.height), span)) return Result::truncatedData;
    const uint8_t* src = r.take(span);
    if (!src) return Result::truncatedData;
    const int bytes = int(texturePixelBytes(f));
    std::unique_ptr<Texture> tex;
    if (f.convert == Convert::copy)
        tex.reset(new Texture(int(h.width), int(h.height), bytes, f.format, f.type, f.internalFormat));
    else
        tex.reset(new Texture(int(h.width), int(h.height), bytes, 1));
    if (!tex->getData()) return Result::outOfMemory;
    tex->setInternalFormat(f.internalFormat);
    const size_t dstRow = size_t(h.width) * size_t(bytes);
    for (uint32_t i = 0; i < h.height; ++i)
        convertPixelRow(src + size_t(i) * row, tex->getData() + size_t(h.height - 1 - i) * dstRow,
                        h.width, f);
    requireAll(*tex, f);
    out = std::move(tex);
    return Result::ok;
}

// Bytes of a DXGI pixel face: every level of the clamped chain.
size_t pixelFaceSize(const Header& h, const FormatRow& f) {
    size_t total = 0;
    uint32_t w = h.width, ht = h.height;
    for (uint32_t i = 0; i < levelsWanted(h); ++i) {
        total += size_t(ht) * size_t(w) * f.bytes;  // far below 2^63 for capped sizes
        w = std::max(w / 2, 1u);
        ht = std::max(ht / 2, 1u);
    }
    return total;
}

void clearFaces(std::unique_ptr<Texture> (&faces)[6]) {
    for (auto& face : faces) face.reset();
}

}  // namespace

const FormatRow* findDxgiFormat(uint32_t dxgi) {
    for (const FormatRow& row : kFormats) {
        if (row.dxgi == dxgi) return &row;
    }
    return nullptr;
}

const char* resultName(Result status) {
    switch (status) {
        case Result::ok: return "ok";
        case Result::badMagic: return "badMagic";
        case Result::truncatedHeader: return "truncatedHeader";
        case Result::badDimensions: return "badDimensions";
        case Result::volumeTexture: return "volumeTexture";
        case Result::unknownFourCC: return "unknownFourCC";
        case Result::unknownDxgiFormat: return "unknownDxgiFormat";
        case Result::arrayTexture: return "arrayTexture";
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

void copyLevelFlipped(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, Flip flip,
                      size_t blockBytes) {
    const size_t bw = (size_t(width) + 3) / 4;
    const size_t bh = (size_t(height) + 3) / 4;
    switch (flip) {
        case Flip::bc1: copyRowsFlipped<Flip::bc1>(src, dst, bw, bh); return;
        case Flip::bc2: copyRowsFlipped<Flip::bc2>(src, dst, bw, bh); return;
        case Flip::bc3: copyRowsFlipped<Flip::bc3>(src, dst, bw, bh); return;
        case Flip::bc4: copyRowsFlipped<Flip::bc4>(src, dst, bw, bh); return;
        case Flip::bc5: copyRowsFlipped<Flip::bc5>(src, dst, bw, bh); return;
        case Flip::rows:
        case Flip::none: std::memcpy(dst, src, bw * bh * blockBytes); return;
    }
}

void flipCompressedLevel(uint8_t* level, uint32_t width, uint32_t height, int format) {
    const size_t blockBytes = CompressedTexture::blockBytes(format);
    const size_t size = compressedLevelSize(width, height, blockBytes);
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    std::memcpy(copy.get(), level, size);
    copyLevelFlipped(copy.get(), level, width, height, flipOf(format), blockBytes);
}

Result decode(const uint8_t* data, size_t size, std::unique_ptr<Texture>& out) {
    out.reset();
    support::ByteReader r(data, size);
    Header h;
    const Result st = readHeader(r, h);
    if (st != Result::ok) return st;
    if (h.depth > 1 && ((h.flags & kFlagDepth) || (h.caps2 & kCaps2Volume)))
        return Result::volumeTexture;
    Source src;
    const Result format = resolveFormat(r, h, src);
    if (format != Result::ok) return format;
    if (!src.masked) {
        return src.row.compressed ? readCompressed2D(r, h, src.row, out)
                                  : readPixels(r, h, src.row, out);
    }
    Layout l;
    const Result layout = chooseLayout(h, l);
    if (layout != Result::ok) return layout;
    return readUncompressed(r, h, l, out);
}

Result decodeCubeFaces(const uint8_t* data, size_t size, std::unique_ptr<Texture> (&faces)[6]) {
    clearFaces(faces);
    support::ByteReader r(data, size);
    Header h;
    const Result st = readHeader(r, h);
    if (st == Result::badMagic || st == Result::truncatedHeader) return st;
    const bool legacyCube =
        (h.flags & kFlagCaps) &&
        (h.caps1 & (kCaps1Complex | kCaps1Texture)) == (kCaps1Complex | kCaps1Texture) &&
        (h.caps2 & kCaps2CubeMap);
    Source src;
    // A DX10 file says in its own header whether it is a cube map.
    const bool dx10 = (h.pixelFlags & kPixelFourCC) && h.fourCC == kFourCCDx10;
    if (dx10) {
        support::ByteReader peek(data, size);
        Dx10Header d;
        if (!peek.seek(128) || readDx10Header(peek, d) != Result::ok) return Result::truncatedHeader;
        if (!(d.miscFlag & kDx10CubeMap) && !legacyCube) return Result::notCubeMap;
    } else if (!legacyCube) {
        return Result::notCubeMap;
    }
    if (st != Result::ok) return st;
    const Result format = resolveFormat(r, h, src);
    if (format != Result::ok) return format;

    // DX10 cube maps hold all six faces.
    uint32_t faceBits = 0;
    for (int i = 0; i < 6; ++i) {
        if (src.dx10 || (h.caps2 & kCaps2Faces[i])) faceBits |= 1u << i;
    }
    size_t present = 0;
    for (int i = 0; i < 6; ++i) present += (faceBits >> i) & 1;
    const uint32_t levels = levelsWanted(h);

    if (!src.masked && src.row.compressed) {
        const FormatRow& f = src.row;
        const size_t faceSize = compressedChainSize(h.width, h.height, levels, f.bytes);
        size_t needed = 0;
        if (!support::mulSize(faceSize, present, needed) || needed > r.remaining())
            return Result::truncatedData;
        if (faceSize > support::kMaxImageBytes) return Result::outOfMemory;
        for (int i = 0; i < 6; ++i) {
            if (!((faceBits >> i) & 1)) continue;
            faces[i].reset(new CompressedTexture(int(h.width), int(h.height), f.components,
                                                 int(f.format), int(levels), int(faceSize)));
            if (!faces[i]->getData()) {
                clearFaces(faces);
                return Result::outOfMemory;
            }
            r.readBytes(faces[i]->getData(), faceSize);
            requireAll(*faces[i], f);
        }
        return Result::ok;
    }

    if (!src.masked) {
        const FormatRow& f = src.row;
        const size_t faceSize = pixelFaceSize(h, f);
        size_t needed = 0;
        if (present > 0 && (!support::mulSize(faceSize, present - 1, needed) ||
                            !support::addSize(needed, size_t(h.width) * f.bytes * h.height, needed) ||
                            needed > r.remaining()))
            return Result::truncatedData;
        for (int i = 0; i < 6; ++i) {
            if (!((faceBits >> i) & 1)) continue;
            const size_t start = r.position();
            const Result face = readPixels(r, h, f, faces[i]);
            if (face != Result::ok) {
                clearFaces(faces);
                return face;
            }
            r.seek(std::min(r.size(), start + faceSize));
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
        if (!((faceBits >> i) & 1)) continue;
        const size_t start = r.position();
        const Result face = readUncompressed(r, h, l, faces[i]);
        if (face != Result::ok) {
            clearFaces(faces);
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
