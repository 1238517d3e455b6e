// Bitmaps beyond the 40-byte header: OS/2 headers, the V2 to V5 headers,
// bit fields, 16-bit pixels and palettes sized by their header.
#include <gtest/gtest.h>

#include <cstdint>

#include "bmp_internal.h"
#include "image_builders.h"
#include "images/bmp_loader.h"

namespace {

using namespace imgtest;
using bmp::Status;

// A bitmap with any information header. Fields the header size has no room
// for are left out; `extraMasks` follow the header, then the palette
// (`paletteEntry` bytes an entry), then the pixels at `pixelOffset`.
struct AnyBmp {
    uint32_t headerSize = 40;
    int32_t width = 2;
    int32_t height = 1;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
    uint32_t masks[4] = {};  // inside headers of 52 bytes and more (not the 64-byte OS/2 one)
    std::vector<uint32_t> extraMasks;
    std::vector<Rgb> palette;
    int64_t pixelOffset = -1;
    Bytes pixels;
    size_t cutAt = SIZE_MAX;  // the file ends here

    Bytes bytes() const {
        Bytes info;
        if (headerSize == 12) {
            put16(info, uint32_t(width));
            put16(info, uint32_t(height));
        } else {
            put32(info, uint32_t(width));
            put32(info, uint32_t(height));
        }
        put16(info, 1);
        put16(info, bits);
        if (headerSize >= 40) {
            put32(info, compression);
            put32(info, uint32_t(pixels.size()));
            put32(info, 2835);
            put32(info, 2835);
            put32(info, coloursUsed);
            put32(info, 0);
            if (headerSize != 64)
                for (int c = 0; c < 4 && info.size() + 4 <= headerSize - 4; ++c) put32(info, masks[c]);
        }
        info.resize(headerSize - 4, 0);
        for (uint32_t m : extraMasks) put32(info, m);
        for (const Rgb& c : palette) {
            info.insert(info.end(), {c.b, c.g, c.r});
            if (headerSize != 12) info.push_back(0);
        }
        const size_t offset = pixelOffset >= 0 ? size_t(pixelOffset) : 18 + info.size();
        Bytes out{'B', 'M'};
        put32(out, uint32_t(offset + pixels.size()));
        put32(out, 0);
        put32(out, uint32_t(offset));
        put32(out, headerSize);
        append(out, info);
        out.resize(std::max(out.size(), offset), 0);
        append(out, pixels);
        if (out.size() > cutAt) out.resize(cutAt);
        return out;
    }
};

template <class Edit>
AnyBmp with(AnyBmp f, Edit edit) {
    edit(f);
    return f;
}

// An n-bit field widened to 8 bits, rounded down.
uint8_t widen(uint32_t v, unsigned bits) {
    return uint8_t(uint64_t(v) * 255 / ((uint64_t(1) << bits) - 1));
}

Bytes le16(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (uint32_t v : values) put16(out, v);
    return out;
}
Bytes le32(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (uint32_t v : values) put32(out, v);
    return out;
}

const Rgb kC1{10, 20, 30}, kC2{40, 50, 60}, kC3{70, 80, 90};
// Red, green in the stored order B, G, R; one row, padded to 8 bytes.
const Bytes kRedGreen24 = {0, 0, 255, 0, 255, 0, 0, 0};

AnyBmp rgb24(uint32_t headerSize) {
    AnyBmp f;
    f.headerSize = headerSize;
    f.pixels = kRedGreen24;
    return f;
}

AnyBmp pal8(uint32_t headerSize, std::vector<Rgb> palette, Bytes pixels) {
    AnyBmp f;
    f.headerSize = headerSize;
    f.bits = 8;
    f.palette = std::move(palette);
    f.pixels = std::move(pixels);
    return f;
}

AnyBmp fields(uint32_t headerSize, uint16_t bits, std::initializer_list<uint32_t> masks, Bytes pixels,
              uint32_t compression = 3) {
    AnyBmp f;
    f.headerSize = headerSize;
    f.bits = bits;
    f.compression = compression;
    size_t c = 0;
    for (uint32_t m : masks) {
        if (headerSize == 40)
            f.extraMasks.push_back(m);
        else
            f.masks[c++] = m;
    }
    f.pixels = std::move(pixels);
    return f;
}

struct VariantCase {
    std::string name;
    AnyBmp file;
    Status status;
    int components = 3;
    Bytes block{};  // rows bottom first
};

std::vector<VariantCase> cases() {
    // Two top-down rows of one pixel each: red on top, green below.
    AnyBmp topDownV4 =
        fields(108, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, le32({0x80FF0000, 0x4000FF00}));
    topDownV4.width = 1;
    topDownV4.height = -2;
    return {
        // Each header carries the same 24-bit red, green row.
        {"Os2CoreHeader24", rgb24(12), Status::ok, 3, rows({{kRed, kGreen}})},
        {"Os2v2Header16Bytes24", rgb24(16), Status::ok, 3, rows({{kRed, kGreen}})},
        {"Os2v2Header64Bytes24", rgb24(64), Status::ok, 3, rows({{kRed, kGreen}})},
        {"V2Header24", rgb24(52), Status::ok, 3, rows({{kRed, kGreen}})},
        {"V3Header24", rgb24(56), Status::ok, 3, rows({{kRed, kGreen}})},
        {"V4Header24", rgb24(108), Status::ok, 3, rows({{kRed, kGreen}})},
        {"V5Header24", rgb24(124), Status::ok, 3, rows({{kRed, kGreen}})},

        // Palettes: 3-byte entries in the OS/2 core header; without a
        // colours-used field the pixel-data offset bounds the palette, so
        // index 2 (which would read the pixel bytes) stays black.
        {"Os2CorePaletteOfThreeByteEntriesBoundedByOffset", pal8(12, {kC1, kC2}, {1, 2, 0, 0}),
         Status::ok, 3, rows({{kC2, kBlack}})},
        {"Os2v2Header16PaletteBoundedByOffset", pal8(16, {kC1, kC2}, {1, 2, 0, 0}), Status::ok, 3,
         rows({{kC2, kBlack}})},
        // Colours-used of 2 leaves the third stored entry unread.
        {"V5PaletteSizedByColoursUsed",
         with(pal8(124, {kC1, kC2, kC3}, {1, 2, 0, 0}), [](AnyBmp& f) { f.coloursUsed = 2; }),
         Status::ok, 3, rows({{kC2, kBlack}})},
        {"Os2v2Header64PaletteSizedByColoursUsed",
         with(pal8(64, {kC1, kC2, kC3}, {2, 1, 0, 0}), [](AnyBmp& f) { f.coloursUsed = 2; }), Status::ok,
         3, rows({{kBlack, kC2}})},
        {"V4PaletteFullWithoutColoursUsed", pal8(108, {kC1, kC2, kC3}, {2, 0, 0, 0}), Status::ok, 3,
         rows({{kC3, kC1}})},
        {"V4PaletteCut",
         with(pal8(108, {kC1}, {}),
              [](AnyBmp& f) {
                  f.coloursUsed = 4;
                  f.pixelOffset = 0;
              }),
         Status::shortPalette},

        // 16 bits without fields: 5-5-5, the top bit unused.
        {"Rgb16Default555",
         with(rgb24(40),
              [](AnyBmp& f) {
                  f.bits = 16;
                  f.pixels = le16({0xFC00, 0x03E0 | 0x0011});
              }),
         Status::ok, 3, rows({{kRed, {0, 255, widen(0x11, 5)}}})},
        // A V5 header's masks are not used without bit-field compression.
        {"V5Rgb16IgnoresHeaderMasks",
         with(fields(124, 16, {0xF800, 0x07E0, 0x1F}, le16({0x7C00, 0x0421}), 0), [](AnyBmp&) {}),
         Status::ok, 3, rows({{kRed, {widen(1, 5), widen(1, 5), widen(1, 5)}}})},
        // 32 bits without fields: the fourth byte is alpha where the V3 and
        // later headers' alpha mask is set, and is dropped where it is not.
        {"V5Rgb32AlphaByAlphaMask",
         with(rgb24(124),
              [](AnyBmp& f) {
                  f.bits = 32;
                  f.width = 1;
                  f.masks[3] = 0xFF000000;
                  f.pixels = {30, 20, 10, 77};
              }),
         Status::ok,
         4,
         {10, 20, 30, 77}},
        {"V5Rgb32NoAlphaMaskNoAlpha",
         with(rgb24(124),
              [](AnyBmp& f) {
                  f.bits = 32;
                  f.width = 1;
                  f.pixels = {30, 20, 10, 77};
              }),
         Status::ok,
         3,
         {10, 20, 30}},
        {"V2Rgb32KeepsFourthByte",
         with(rgb24(52),
              [](AnyBmp& f) {
                  f.bits = 32;
                  f.width = 1;
                  f.pixels = {30, 20, 10, 77};
              }),
         Status::ok,
         4,
         {10, 20, 30, 77}},

        // Bit fields after a 40-byte header: three masks, no alpha...
        {"Info40BitFields565", fields(40, 16, {0xF800, 0x07E0, 0x001F}, le16({0xF800, 0x9CF7})),
         Status::ok, 3, rows({{kRed, {widen(19, 5), widen(39, 6), widen(23, 5)}}})},
        {"Info40BitFields32NoAlpha",
         fields(40, 32, {0xFF0000, 0xFF00, 0xFF}, le32({0xAA0000FF, 0x55FF0000})), Status::ok, 3,
         rows({{kBlue, kRed}})},
        // ...or four with alpha bit fields.
        {"Info40AlphaBitFields32",
         fields(40, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, le32({0x11332211, 0x00000000}), 6),
         Status::ok,
         4,
         {0x11, 0x22, 0x33, 0x11, 0, 0, 0, 0}},
        // The V2 header holds three masks, the V3 header a fourth for alpha.
        {"V2BitFieldsUnusualOrder",
         fields(52, 32, {0xFF000000, 0xFF00, 0xFF}, le32({0xFF0000AA, 0x0000FFBB})), Status::ok, 3,
         rows({{{255, 0, 0xAA}, {0, 255, 0xBB}}})},
        {"V3BitFieldsAlphaMask",
         fields(56, 32, {0xFF000000, 0xFF00, 0xFF, 0xFF0000}, le32({0xFFFF0000, 0x9F409FBD})),
         Status::ok,
         4,
         {255, 0, 0, 255, 0x9F, 0x9F, 0xBD, 0x40}},
        {"V4BitFieldsTopDownRows", topDownV4, Status::ok, 4, {0, 255, 0, 0x40, 255, 0, 0, 0x80}},
        {"V5BitFields1555Alpha",
         fields(124, 16, {0x7C00, 0x03E0, 0x001F, 0x8000}, le16({0x8000 | 0x740E, 0x03AE})),
         Status::ok,
         4,
         {widen(29, 5), 0, widen(14, 5), 255, 0, widen(29, 5), widen(14, 5), 0}},
        {"V5BitFields4444",
         fields(124, 16, {0x0F00, 0x00F0, 0x000F, 0xF000}, le16({0xF99B, 0x0F00})),
         Status::ok,
         4,
         {widen(9, 4), widen(9, 4), widen(11, 4), 255, 255, 0, 0, 0}},
        // Fields wider than 8 bits: 2-10-10-10 with R in the low bits.
        {"V5BitFields1010102",
         fields(124, 32, {0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},
                le32({0xC0000000u | 626u << 20 | 630u << 10 | 4u, 1u << 30 | 1023u})),
         Status::ok,
         4,
         {widen(4, 10), widen(630, 10), widen(626, 10), 255, 255, 0, 0, widen(1, 2)}},
        // A single 1-bit channel and an empty one.
        {"V5BitFieldsOneBitChannels", fields(124, 16, {0x1, 0x0, 0x2}, le16({0x3, 0x1})), Status::ok, 3,
         rows({{{255, 0, 255}, {255, 0, 0}}})},

        // Refusals.
        {"MaskWithGap", fields(124, 32, {0xF0F000, 0xFF00, 0xFF}, le32({0, 0})), Status::badMasks},
        {"MaskPastSixteenBits", fields(40, 16, {0x1F0000, 0x07E0, 0x001F}, le16({0, 0})),
         Status::badMasks},
        {"NoColourMask", fields(124, 32, {0, 0, 0, 0xFF000000}, le32({0, 0})), Status::badMasks},
        {"BitFields24", fields(124, 24, {0xFF0000, 0xFF00, 0xFF}, kRedGreen24), Status::badCompression},
        {"BitFields8", fields(124, 8, {0xE0, 0x1C, 0x03}, {0, 0, 0, 0}), Status::badCompression},
        {"Info40MasksCut",
         with(fields(40, 16, {0xF800, 0x07E0, 0x001F}, {}), [](AnyBmp& f) { f.cutAt = 14 + 40 + 8; }),
         Status::shortHeader},
        {"V5HeaderCut", with(rgb24(124), [](AnyBmp& f) { f.cutAt = 100; }), Status::shortHeader},
        {"Os2HuffmanRefused",
         with(rgb24(64),
              [](AnyBmp& f) {
                  f.bits = 1;
                  f.compression = 3;
              }),
         Status::badCompression},
        {"Os2Rle24Refused", with(rgb24(64), [](AnyBmp& f) { f.compression = 4; }),
         Status::badCompression},
        {"EmbeddedJpegRefused", with(rgb24(124), [](AnyBmp& f) { f.compression = 4; }),
         Status::badCompression},
        {"EmbeddedPngRefused", with(rgb24(124), [](AnyBmp& f) { f.compression = 5; }),
         Status::badCompression},
        {"Os2Core32BitsRefused", with(rgb24(12), [](AnyBmp& f) { f.bits = 32; }), Status::badBitCount},
        {"HeaderSize20", rgb24(20), Status::badHeaderSize},
        {"V5TopDownPixelsCut", with(rgb24(124), [](AnyBmp& f) { f.height = -2; }), Status::shortPixels},
        // Refused before the 1 GiB block is allocated.
        {"V5FieldsHugeTopDownClaim",
         with(fields(124, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, le32({0, 0})),
              [](AnyBmp& f) {
                  f.width = 16384;
                  f.height = -16384;
              }),
         Status::shortPixels},
    };
}

void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.name; }

class BmpVariant : public ::testing::TestWithParam<VariantCase> {};

TEST_P(BmpVariant, GivesStatusAndBlock) {
    const VariantCase& c = GetParam();
    auto buffer = bufferOf(c.file.bytes());
    std::unique_ptr<Texture> texture;
    ASSERT_EQ(bmp::decode(*buffer, texture), c.status);
    buffer->seek(0);
    std::unique_ptr<Texture> loaded(BmpLoader().load(buffer.get()));
    EXPECT_EQ(loaded != nullptr, c.status == Status::ok);
    if (c.status != Status::ok) {
        EXPECT_EQ(texture, nullptr);
        return;
    }
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->getComponents(), c.components);
    EXPECT_EQ(texture->getWidth(), c.file.width);
    EXPECT_EQ(texture->getHeight(), c.file.height < 0 ? -c.file.height : c.file.height);
    EXPECT_EQ(blockOf(*texture), c.block);
}

INSTANTIATE_TEST_SUITE_P(Cases, BmpVariant, ::testing::ValuesIn(cases()),
                         [](const auto& p) { return p.param.name; });

// Masked rows take a byte-picking path for whole-byte channels and a
// general one otherwise; wide rows of both give every pixel its own value.
TEST(BmpVariantRows, MaskedPathsAgreeOverWideTopDownRows) {
    const uint32_t layouts[][4] = {
        {0xFF0000, 0xFF00, 0xFF, 0xFF000000},  // B, G, R, A bytes
        {0xFF, 0xFF00, 0xFF0000, 0},           // R, G, B bytes, no alpha
        {0xFF00, 0xFF0000, 0xFF000000, 0xFF},  // A, R, G, B bytes
        {0x7FE, 0x1FF800, 0xFFE00000, 0x1},    // 1-11-10-10 bits
    };
    const int w = 37, h = 3;
    for (const auto& m : layouts) {
        AnyBmp f = fields(124, 32, {m[0], m[1], m[2], m[3]}, {});
        f.width = w;
        f.height = -h;
        Bytes expected(size_t(w) * h * (m[3] ? 4 : 3));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t v = uint32_t(x * 2654435761u) ^ uint32_t(y * 40503u);
                put32(f.pixels, v);
                uint8_t* e = &expected[(size_t(h - 1 - y) * w + size_t(x)) * (m[3] ? 4 : 3)];
                for (int c = 0; c < (m[3] ? 4 : 3); ++c) {
                    unsigned shift = 0, bits = 0;
                    while (!(m[c] >> shift & 1)) ++shift;
                    while (shift + bits < 32 && (m[c] >> (shift + bits) & 1)) ++bits;
                    e[c] = widen((v & m[c]) >> shift, bits);
                }
            }
        auto buffer = bufferOf(f.bytes());
        std::unique_ptr<Texture> texture;
        ASSERT_EQ(bmp::decode(*buffer, texture), Status::ok);
        EXPECT_EQ(blockOf(*texture), expected) << std::hex << m[0] << " " << m[1] << " " << m[2];
    }
}

}  // namespace
