// JPEG and PNG decoding on files encoded in the test with libjpeg and libpng.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codec_builders.h"
#include "images/jpeg_loader.h"
#include "images/png_loader.h"
#include "jpeg_internal.h"
#include "png_internal.h"
#include "vfs/data_buffer.h"

namespace {

namespace jpg = images::jpeg;
namespace png = images::png;

std::unique_ptr<DataBuffer> bufferOf(const Bytes& file) {
    // At least one byte is requested because malloc(0) may return null. The buffer is still given
    // the true length, 0 for an empty file.
    void* copy = std::malloc(std::max<size_t>(file.size(), 1));
    // An empty vector's data() may be null, which memcpy may not be given.
    if (!file.empty()) std::memcpy(copy, file.data(), file.size());
    return std::make_unique<DataBuffer>(copy, int(file.size()));
}

// ---- JPEG ----

Bytes bands(int w, int h, int bandRows, const Bytes& top, const Bytes& rest) {
    // Pixels come out top row first, and each contributes as many bytes as its vector holds. With
    // bandRows equal to h, rest is never used and may be empty, which is how the single-colour
    // reference rows are made.
    Bytes s;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Bytes& px = y < bandRows ? top : rest;
            s.insert(s.end(), px.begin(), px.end());
        }
    return s;
}

// The length comes from expected alone, so the block at a must hold at least that many bytes;
// callers check the texture's dimensions or size first.
int maxDifference(const uint8_t* a, const Bytes& expected) {
    int worst = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(expected[i])));
    return worst;
}

TEST(Jpeg, ColourImageStandsUpright) {
    // 64 x 32, the top 8 rows red, the rest blue: texture row 31 is the top row.
    const Bytes file = encodeJpeg(64, 32, 3, bands(64, 32, 8, {255, 0, 0}, {0, 0, 255}), 100);
    std::unique_ptr<Texture> tex;
    jpg::Details details;
    ASSERT_EQ(jpg::decode(file.data(), file.size(), tex, &details), jpg::Result::ok);
    EXPECT_FALSE(details.endedEarly);
    ASSERT_EQ(tex->getWidth(), 64);
    ASSERT_EQ(tex->getHeight(), 32);
    ASSERT_EQ(tex->getComponents(), 3);
    const size_t row = 64 * 3;
    const Bytes red = bands(64, 1, 1, {255, 0, 0}, {});
    const Bytes blue = bands(64, 1, 1, {0, 0, 255}, {});
    // Chroma is subsampled: rows next to the edge (texture rows 22 to 25) blend.
    for (int r = 0; r < 32; ++r) {
        // Picture rows 0 to 7 land in texture rows 31 to 24, so the colour edge lies between rows
        // 23 and 24. Two rows on either side of it are left out; above 25 must be red and below 22
        // blue.
        if (r >= 22 && r <= 25) continue;
        EXPECT_LE(maxDifference(tex->getData() + size_t(r) * row, r > 25 ? red : blue), 8) << r;
    }
}

TEST(Jpeg, GreyscaleGivesThreeEqualComponents) {
    Bytes grey;
    // The largest sample is 23 * 10 + 15 = 245, so no value wraps. Every row and column differs
    // from its neighbours, which exposes a flipped or shifted image.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) grey.push_back(uint8_t(x * 10 + y));
    const Bytes file = encodeJpeg(24, 16, 1, grey, 100);
    std::unique_ptr<Texture> tex;
    ASSERT_EQ(jpg::decode(file.data(), file.size(), tex), jpg::Result::ok);
    ASSERT_EQ(tex->getComponents(), 3);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) {
            // The source is top row first and the texture bottom row first: picture row 0 is
            // texture row 15, starting at byte 15 * 24 * 3 = 1080. The channels must match
            // exactly, while the grey level may be off by 3 because the coding is lossy.
            const uint8_t* p = tex->getData() + (size_t(15 - y) * 24 + size_t(x)) * 3;
            EXPECT_EQ(p[0], p[1]);
            EXPECT_EQ(p[0], p[2]);
            EXPECT_LE(std::abs(int(p[0]) - int(grey[size_t(y) * 24 + size_t(x)])), 3) << x << "," << y;
        }
}

TEST(Jpeg, RefusalsGiveTheirReasons) {
    const Bytes cmyk = encodeJpeg(8, 8, 4, Bytes(8 * 8 * 4, 100));
    // Height and width fields of the frame header (FF C0, length, precision, height, width).
    const auto claiming = [](uint16_t width, uint16_t height) {
        // A real 8 x 8 file is encoded and only its claimed size is changed, so the tables and the
        // coded data stay valid and the refusal must come from the claim.
        Bytes file = encodeJpeg(8, 8, 3, Bytes(8 * 8 * 3, 50));
        for (size_t i = 0; i + 8 < file.size(); ++i)
            if (file[i] == 0xFF && file[i + 1] == 0xC0) {
                // Both fields are stored high byte first: a width of 16385 is written as 0x40,
                // 0x01.
                file[i + 5] = uint8_t(height >> 8);
                file[i + 6] = uint8_t(height & 0xFF);
                file[i + 7] = uint8_t(width >> 8);
                file[i + 8] = uint8_t(width & 0xFF);
                break;
            }
        return file;
    };
    // One more than 16384, a side that the heap test's progressive file claims and that is refused
    // there for its working memory rather than its dimensions.
    const Bytes tooWide = claiming(16385, 8);
    // A few hundred bytes cannot code 4096 x 4096 pixels; the rest would be fill.
    const Bytes tooShort = claiming(4096, 4096);
    const struct {
        const char* name;
        Bytes file;
        jpg::Result status;
    } cases[] = {
        {"cmyk", cmyk, jpg::Result::unsupportedColourSpace},
        {"width_above_cap", tooWide, jpg::Result::badDimensions},
        {"image_beyond_data", tooShort, jpg::Result::dataTooShort},
        {"not_jpeg", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}, jpg::Result::notJpeg},
        {"start_marker_only", Bytes{0xFF, 0xD8}, jpg::Result::corruptData},
        {"empty", Bytes{}, jpg::Result::empty},
    };
    JpegLoader loader;
    // Each file takes both routes: decode() must name the exact reason and leave the texture
    // unset, while the loader can only show the failure as a null result.
    for (const auto& c : cases) {
        std::unique_ptr<Texture> tex;
        EXPECT_EQ(jpg::decode(c.file.data(), c.file.size(), tex), c.status) << c.name;
        EXPECT_FALSE(tex) << c.name;
        auto buffer = bufferOf(c.file);
        std::unique_ptr<Texture> viaLoader(loader.load(buffer.get()));
        EXPECT_FALSE(viaLoader) << c.name;
    }
}

// A cut file ends in a supplied end-of-image marker: the rows decoded so far
// are kept. No length may hang, crash or read past the data (ASan builds).
TEST(Jpeg, TruncatedFilesEndSafely) {
    Bytes picture;
    for (int i = 0; i < 48 * 40 * 3; ++i) picture.push_back(uint8_t(i * 7));
    for (bool progressive : {false, true}) {
        const Bytes file = encodeJpeg(48, 40, 3, picture, 90, progressive);
        int decodedCut = 0;
        // Prefix lengths go up in steps of 7 from 0 and stop short of the full size, so each
        // attempt lacks at least one byte. Cuts in the headers may be refused; any that decode
        // must report endedEarly and keep the full height.
        for (size_t n = 0; n < file.size(); n += 7) {
            std::unique_ptr<Texture> tex;
            jpg::Details details;
            const jpg::Result st = jpg::decode(file.data(), n, tex, &details);
            if (st == jpg::Result::ok) {
                ASSERT_TRUE(tex);
                EXPECT_TRUE(details.endedEarly) << n;
                EXPECT_EQ(tex->getHeight(), 40);
                ++decodedCut;
            } else {
                EXPECT_FALSE(tex);
            }
        }
        // Without this the loop would also pass if every cut were refused, and the rules for
        // partly decoded pictures would go untested.
        EXPECT_GT(decodedCut, 0) << progressive;
        // Losing the last bytes (the end marker) still gives the full picture.
        std::unique_ptr<Texture> whole, cut;
        ASSERT_EQ(jpg::decode(file.data(), file.size(), whole), jpg::Result::ok);
        // The end-of-image marker is two bytes long, FF D9, so this cut removes it and no coded
        // picture data. The pixels must then be identical, not merely close.
        ASSERT_EQ(jpg::decode(file.data(), file.size() - 2, cut), jpg::Result::ok);
        EXPECT_EQ(0, std::memcmp(whole->getData(), cut->getData(), whole->getSize()));
    }
}

// ---- PNG ----

int channelsOf(int colourType) {
    // Counts the samples stored per pixel in the file, not the texture's components: a palette
    // pixel (type 3) has one index here but becomes three bytes, and grey with alpha (type 4) has
    // two samples but becomes four.
    switch (colourType) {
        case 2: return 3;
        case 4: return 2;
        case 6: return 4;
        default: return 1;
    }
}

// Samples of the given depth, varied from pixel to pixel, full range included.
std::vector<uint32_t> samplesFor(int w, int h, int channels, int depth, uint32_t limit = 0) {
    // The limit is inclusive and keeps palette indices inside a palette shorter than 2^depth
    // entries; 0 means the depth's own maximum, such as 15 for 4 bits.
    const uint32_t top = limit ? limit : (uint32_t(1) << depth) - 1;
    std::vector<uint32_t> s;
    uint32_t x = 17;
    for (int i = 0; i < w * h * channels; ++i) {
        x = x * 1103515245u + 12345u;
        // The first two samples are forced to the maximum and to 0 so that both ends of the range
        // are tested. The generator's low bits repeat quickly, so they are shifted out before the
        // remainder is taken.
        s.push_back(i == 0 ? top : i == 1 ? 0 : (x >> 8) % (top + 1));
    }
    return s;
}

uint8_t to8(uint32_t v, int depth) {
    // Adding half the divisor rounds to nearest: 32768 gives 128, where plain division would give
    // 127. The largest product, 65535 * 255, still fits in 32 bits. For depths 1, 2, 4 and 8 the
    // maximum divides 255 exactly, so nothing needs rounding: 2 at depth 2 gives 2 * 255 / 3 =
    // 170.
    if (depth == 16) return uint8_t((v * 255 + 32767) / 65535);
    return uint8_t(v * 255 / ((1u << depth) - 1));
}

// What the texture must hold: rows bottom first, grey+alpha as grey, grey,
// grey, alpha, palette entries as RGB, tRNS ignored.
Bytes expectedBlock(const PngSpec& s) {
    const int ch = channelsOf(s.colourType);
    Bytes rowsTopFirst;
    for (size_t i = 0; i < s.samples.size(); i += size_t(ch)) {
        const uint32_t* v = &s.samples[i];
        switch (s.colourType) {
            case 3:
                for (int c = 0; c < 3; ++c) rowsTopFirst.push_back(s.palette[v[0] * 3 + size_t(c)]);
                break;
            case 4:
                for (int c = 0; c < 3; ++c) rowsTopFirst.push_back(to8(v[0], s.bitDepth));
                rowsTopFirst.push_back(to8(v[1], s.bitDepth));
                break;
            default:
                for (int c = 0; c < ch; ++c) rowsTopFirst.push_back(to8(v[c], s.bitDepth));
        }
    }
    // Row length is taken from the converted bytes because a pixel can grow on the way: a 7 x 5
    // palette image has 35 indices but 105 bytes, or 21 a row.
    const size_t row = rowsTopFirst.size() / size_t(s.height);
    Bytes block;
    for (int y = s.height - 1; y >= 0; --y)
        block.insert(block.end(), rowsTopFirst.begin() + long(size_t(y) * row),
                     rowsTopFirst.begin() + long(size_t(y + 1) * row));
    return block;
}

struct PngCase {
    const char* name;
    int colourType;
    int bitDepth;
    bool interlaced;
    int transparency;  // 0 none, 1 tRNS chunk
    // Components expected in the texture. The tRNS cases keep the same count as their plain
    // counterparts, since no alpha channel is added for them.
    int components;
};

class PngLayouts : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngLayouts, DecodeToEightBitSamples) {
    const PngCase& c = GetParam();
    PngSpec s;
    // A width of 7 leaves rows of 1, 2 and 4-bit samples ending inside a byte (7, 14 and 28 bits),
    // so the unpacking of padded rows is tested as well.
    s.width = 7;
    s.height = 5;
    s.colourType = c.colourType;
    s.bitDepth = c.bitDepth;
    s.interlaced = c.interlaced;
    if (c.colourType == 3) {
        // At depth 8 this gives 200 entries rather than 256, a palette shorter than the index
        // range. The samples are therefore limited to entries - 1, or expectedBlock() would read
        // past the palette.
        const uint32_t entries = std::min(1u << c.bitDepth, 200u);
        s.palette = patternBytes(entries * 3, 9);
        s.samples = samplesFor(s.width, s.height, 1, c.bitDepth, entries - 1);
        if (c.transparency) s.paletteAlpha = {0, 128, 255};
    } else {
        s.samples = samplesFor(s.width, s.height, channelsOf(c.colourType), c.bitDepth);
        if (c.transparency) {
            // The transparent colour needs one value for grey and three for RGB. In the grey case
            // it equals the first pixel, so a decoder that applied it would have something to
            // change.
            s.transparentRgb.assign(c.colourType == 0 ? 1 : 3, uint16_t(s.samples[0]));
        }
    }
    const Bytes file = encodePng(s);
    ASSERT_FALSE(file.empty());
    std::unique_ptr<Texture> tex;
    ASSERT_EQ(png::decode(file.data(), file.size(), tex), png::Result::ok);
    EXPECT_EQ(tex->getWidth(), 7);
    EXPECT_EQ(tex->getHeight(), 5);
    ASSERT_EQ(tex->getComponents(), c.components);
    const Bytes expected = expectedBlock(s);
    ASSERT_EQ(tex->getSize(), expected.size());
    // Reducing 16 bits to 8 may round differently in the decoder, so one step is allowed there; at
    // the other depths each byte must match.
    EXPECT_LE(maxDifference(tex->getData(), expected), c.bitDepth == 16 ? 1 : 0);
}

// Each case's name becomes part of its test's name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, PngLayouts,
    ::testing::Values(
        PngCase{"grey1", 0, 1, false, 0, 1}, PngCase{"grey2", 0, 2, false, 0, 1},
        PngCase{"grey4", 0, 4, false, 0, 1}, PngCase{"grey8", 0, 8, false, 0, 1},
        PngCase{"grey16", 0, 16, false, 0, 1}, PngCase{"grey4_trns", 0, 4, false, 1, 1},
        PngCase{"grey8_interlaced", 0, 8, true, 0, 1}, PngCase{"rgb8", 2, 8, false, 0, 3},
        PngCase{"rgb16", 2, 16, false, 0, 3}, PngCase{"rgb8_trns", 2, 8, false, 1, 3},
        PngCase{"palette1", 3, 1, false, 0, 3}, PngCase{"palette2_interlaced", 3, 2, true, 0, 3},
        PngCase{"palette4", 3, 4, false, 0, 3}, PngCase{"palette8", 3, 8, false, 0, 3},
        PngCase{"palette8_trns", 3, 8, false, 1, 3}, PngCase{"grey_alpha8", 4, 8, false, 0, 4},
        PngCase{"grey_alpha16", 4, 16, false, 0, 4}, PngCase{"rgba8", 6, 8, false, 0, 4},
        PngCase{"rgba16", 6, 16, false, 0, 4}, PngCase{"rgba16_interlaced", 6, 16, true, 0, 4}),
    [](const auto& p) { return std::string(p.param.name); });

void putBe32(Bytes& out, uint32_t v) {
    // PNG integers are stored most significant byte first: 16385 becomes 00 00 40 01.
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

void appendChunk(Bytes& out, const char* type, const Bytes& data) {
    // The length counts the data alone, whereas the CRC covers the type and the data but not the
    // length. That is why both are joined in body before crc32() runs.
    putBe32(out, uint32_t(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    putBe32(out, uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

// Signature, IHDR of the given size and RGBA 8-bit, then `idat` and IEND.
Bytes pngWithHeader(uint32_t w, uint32_t h, const Bytes& idat) {
    Bytes out = {137, 80, 78, 71, 13, 10, 26, 10};
    Bytes ihdr;
    putBe32(ihdr, w);
    putBe32(ihdr, h);
    // After depth 8 and colour type 6 come the compression, filter and interlace methods, all 0,
    // which completes the 13 bytes of IHDR.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    appendChunk(out, "IHDR", ihdr);
    appendChunk(out, "IDAT", idat);
    appendChunk(out, "IEND", {});
    return out;
}

TEST(Png, RefusalsGiveTheirReasons) {
    PngSpec s;
    s.width = 4;
    s.height = 4;
    s.colourType = 2;
    s.samples = samplesFor(4, 4, 3, 8);
    const Bytes good = encodePng(s);
    const auto idat = std::search(good.begin(), good.end(), "IDAT", "IDAT" + 4);
    ASSERT_NE(idat, good.end());
    Bytes badCrc = good;
    // idat points at the chunk's type, so +4 is the first data byte and +6 the third, just after
    // the two-byte zlib header. The stored CRC is left alone and no longer matches.
    badCrc[size_t(idat - good.begin()) + 6] ^= 0x40;  // inside the compressed data
    Bytes notPng = good;
    notPng[1] = 'Q';
    const Bytes noise = patternBytes(64);
    // Twenty bytes end after the width field in IHDR. The claimed sizes have correct CRCs, so only
    // their values are at fault: 16000 x 16000 RGBA needs 1,024,000,000 bytes, while deflate
    // expands at most about 1032 to 1, or some 66,000 bytes from 64.
    const struct {
        const char* name;
        Bytes file;
        png::Result status;
    } cases[] = {
        {"signature_damaged", notPng, png::Result::badSignature},
        {"twenty_bytes", Bytes(good.begin(), good.begin() + 20), png::Result::truncated},
        {"idat_crc", badCrc, png::Result::corruptData},
        {"width_above_cap", pngWithHeader(16385, 1, noise), png::Result::badDimensions},
        {"pixels_beyond_inflate_ratio", pngWithHeader(16000, 16000, noise), png::Result::dataTooShort},
    };
    PngLoader loader;
    for (const auto& c : cases) {
        std::unique_ptr<Texture> tex;
        EXPECT_EQ(png::decode(c.file.data(), c.file.size(), tex), c.status) << c.name;
        EXPECT_FALSE(tex);
        auto buffer = bufferOf(c.file);
        std::unique_ptr<Texture> viaLoader(loader.load(buffer.get()));
        EXPECT_FALSE(viaLoader) << c.name;
    }
    std::unique_ptr<Texture> tex;
    // The unaltered file must decode, which shows that the refusals derived from it come from the
    // damage and not from the encoder's output.
    EXPECT_EQ(png::decode(good.data(), good.size(), tex), png::Result::ok);
}

// Up to IEND every byte is needed: each shorter prefix ends in a read error,
// or is refused before that as too short to hold the pixels.
TEST(Png, EveryPrefixIsTruncated) {
    PngSpec s;
    s.width = 9;
    s.height = 6;
    s.colourType = 3;
    s.bitDepth = 4;
    s.interlaced = true;
    s.palette = patternBytes(16 * 3);
    s.samples = samplesFor(9, 6, 1, 4);
    const Bytes file = encodePng(s);
    // The loop reaches the file less its final byte, so even a cut in IEND's CRC must fail. This
    // is stricter than for JPEG, where a cut file may still give a picture.
    for (size_t n = 1; n < file.size(); ++n) {
        std::unique_ptr<Texture> tex;
        const png::Result st = png::decode(file.data(), n, tex);
        ASSERT_TRUE(st == png::Result::truncated || st == png::Result::dataTooShort) << n;
        EXPECT_FALSE(tex);
    }
}

}  // namespace
