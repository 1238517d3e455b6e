// DDS decoding on files built in the test: level sizes and counts, block
// flips, uncompressed layouts, cube faces and refusals.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codec_builders.h"
#include "dds_internal.h"
#include "images/dds_loader.h"
#include "vfs/data_buffer.h"

namespace {

using images::dds::Result;

// Pairs the status with the texture so a test can check the reason first and the pixels after. The
// unique_ptr makes the struct move-only, and it frees the texture when the test ends.
struct Decoded {
    Result status;
    std::unique_ptr<Texture> tex;
};

// Hands d.tex to the decoder as an output argument. The refusal tests expect it to stay empty on
// any status but ok, so callers check the status before they dereference tex.
Decoded decode(const Bytes& file) {
    Decoded d;
    d.status = images::dds::decode(file.data(), file.size(), d.tex);
    return d;
}

// Copies the texture's whole data block, further levels included, so that one comparison covers
// both size and content. It dereferences the texture, so the decode must have succeeded.
Bytes blockOf(const Texture& t) { return Bytes(t.getData(), t.getData() + t.getSize()); }

// Copies the file into malloc memory and passes the pointer on to DataBuffer, keeping no pointer
// of its own. malloc(0) may return null, so an empty file still asks for one byte while the size
// handed over stays 0.
std::unique_ptr<DataBuffer> bufferOf(const Bytes& file) {
    void* copy = std::malloc(std::max<size_t>(file.size(), 1));
    // An empty vector's data() may be null, which memcpy may not be given.
    if (!file.empty()) std::memcpy(copy, file.data(), file.size());
    return std::make_unique<DataBuffer>(copy, int(file.size()));
}

// ---- compressed images: format, level count and block size ----

struct CompressedCase {
    const char* name;
    DdsSpec spec;
    // Bytes placed after the header. It may be more or less than the levels need, which is how the
    // table tests cut and oversized files.
    size_t payload;
    int format;
    // The count the texture must report, which can differ from the count in the file: 10 for a 4 x
    // 4 image becomes 3 (sides 4, 2, 1).
    int levels;
    // Expected size of the kept levels together, not of one 4 x 4 block.
    size_t blockBytes;
};

// Takes the spec by value, so the caller's copy is unchanged. It sets the field without touching
// the flags, unlike packedPitch further down.
DdsSpec withPitch(DdsSpec s, uint32_t pitch) {
    s.pitch = pitch;
    return s;
}

// With this bit set, the table expects a DXT1 file to report format 0x83F1 instead of 0x83F0; the
// blocks themselves have the same size.
DdsSpec withAlphaFlag(DdsSpec s) {
    s.pixelFlags |= 0x1;
    return s;
}

class DdsCompressed : public ::testing::TestWithParam<CompressedCase> {};

TEST_P(DdsCompressed, KeepsTheLevelsTheFileHolds) {
    const CompressedCase& c = GetParam();
    const Bytes payload = patternBytes(c.payload);
    Decoded d = decode(ddsFile(c.spec, payload));
    // An ASSERT, not an EXPECT: on failure it leaves the test before the lines below dereference
    // an empty d.tex.
    ASSERT_EQ(d.status, Result::ok) << images::dds::resultName(d.status);
    ASSERT_TRUE(d.tex->isCompressed());
    EXPECT_EQ(d.tex->getWidth(), int(c.spec.width));
    EXPECT_EQ(d.tex->getHeight(), int(c.spec.height));
    EXPECT_EQ(d.tex->getFormat(), c.format);
    EXPECT_EQ(d.tex->getLevels(), c.levels);
    EXPECT_EQ(d.tex->getSize(), c.blockBytes);
    // Both DXT1 formats of the table, 0x83F0 and 0x83F1, count as 3 components, even the one with
    // the alpha flag. The DXT3 and DXT5 formats 0x83F2 and 0x83F3 count as 4.
    EXPECT_EQ(d.tex->getComponents(), c.format <= 0x83F1 ? 3 : 4);
}

// Sizes count whole 4 x 4 blocks, 8 bytes each for DXT1 and 16 for DXT3 and DXT5. A 32 x 32 DXT1
// chain takes 512, 128 and 32 bytes: with 512 + 127 the second level is one byte short and is
// dropped, with 512 + 128 + 31 the third is, leaving 640. DXT3 at 5 x 3 takes 2 blocks, then 1 and
// 1, so 32 + 16 + 16. A count of 0 is reported as 0 although level 0 is kept.
INSTANTIATE_TEST_SUITE_P(
    Table, DdsCompressed,
    ::testing::Values(
        CompressedCase{"dxt1_8x8_four_levels", withPitch(compressedSpec("DXT1", 8, 8, 4), 32), 56,
                       0x83F0, 4, 32 + 8 + 8 + 8},
        CompressedCase{"dxt1_alpha_flag", withAlphaFlag(compressedSpec("DXT1", 8, 8, 4)), 56, 0x83F1, 4,
                       56},
        CompressedCase{"dxt5_4x4_linear_size_0", compressedSpec("DXT5", 4, 4, 1), 16, 0x83F3, 1, 16},
        CompressedCase{"dxt3_5x3_three_levels", compressedSpec("DXT3", 5, 3, 3), 64, 0x83F2, 3,
                       32 + 16 + 16},
        CompressedCase{"count_0_kept_for_gl_to_derive", compressedSpec("DXT1", 8, 8, 0), 32, 0x83F0, 0,
                       32},
        CompressedCase{"count_beyond_full_chain_clamped", compressedSpec("DXT1", 4, 4, 10), 64, 0x83F0,
                       3, 24},
        CompressedCase{"count_ffffffff_level_0_only", compressedSpec("DXT1", 32, 32, 0xFFFFFFFFu), 512,
                       0x83F0, 1, 512},
        CompressedCase{"missing_levels_cut", compressedSpec("DXT1", 32, 32, 3), 512 + 127, 0x83F0, 1,
                       512},
        CompressedCase{"partial_chain_kept", compressedSpec("DXT1", 32, 32, 3), 512 + 128 + 31, 0x83F0,
                       2, 640},
        CompressedCase{"linear_size_not_trusted", withPitch(compressedSpec("DXT5", 8, 8, 1), 999),
                       64 + 40, 0x83F3, 1, 64},
        CompressedCase{"largest_side", compressedSpec("DXT1", 16384, 4, 1), 4096 * 8, 0x83F0, 1,
                       4096 * 8}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- refusals ----

struct RefusalCase {
    const char* name;
    // The complete file with its header, unlike CompressedCase, because several refusals concern
    // the header itself.
    Bytes file;
    Result status;
};

// Edits a copy, so shared specs such as kRgb24 stay as they are. The parameter is a plain function
// pointer, so the lambdas given to it must not capture anything.
DdsSpec with(DdsSpec s, void (*edit)(DdsSpec&)) {
    edit(s);
    return s;
}

class DdsRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Runs the same bytes through the internal decoder, which gives a reason, and through DdsLoader,
// which reports failure just as a null texture. The unique_ptr takes over the raw pointer from
// load, so an unexpected texture is freed too.
TEST_P(DdsRefusal, GivesItsReason) {
    const RefusalCase& c = GetParam();
    Decoded d = decode(c.file);
    EXPECT_EQ(d.status, c.status) << images::dds::resultName(d.status);
    EXPECT_FALSE(d.tex);
    DdsLoader loader;
    auto buffer = bufferOf(c.file);
    std::unique_ptr<Texture> tex(loader.load(buffer.get()));
    EXPECT_FALSE(tex);
}

// The argument must not be empty, since pop_back on an empty vector is undefined. Given a file
// without payload, it yields a header one byte short.
Bytes withoutLastByte(Bytes b) {
    b.pop_back();
    return b;
}

// 3 x 2 pixels of 3 bytes: a row is 9 bytes, padded to 12 in the file. The red mask covers the
// highest byte, so in little-endian order the bytes are stored blue, green, red.
const DdsSpec kRgb24 = uncompressedSpec(3, 2, 24, 0xFF0000, 0xFF00, 0xFF, 0);
// Two 16-bit pixels fill exactly 4 bytes, so this image has no row padding.
const DdsSpec kRgb565 = uncompressedSpec(2, 1, 16, 0xF800, 0x07E0, 0x001F, 0);

// The cases also fix the order of checks. An 8-byte file with a wrong magic gives badMagic, not
// truncatedHeader, and a width of 0 without payload gives badDimensions, not truncatedData. Format
// number 0x75 is one past 0x74, the highest that LegacyCodesMatchTheirDxgiFormats accepts. The
// huge claim asks for 16384 rows of 49152 bytes, about 805 million, against 100 present. Mask
// 0xF00F has a gap between its bits, and 0x10000 lies above a 16-bit pixel.
INSTANTIATE_TEST_SUITE_P(
    Table, DdsRefusal,
    ::testing::Values(
        RefusalCase{"empty", {}, Result::badMagic},
        RefusalCase{"wrong_magic", Bytes{'D', 'D', 'S', '!', 0, 0, 0, 0}, Result::badMagic},
        RefusalCase{"header_cut", withoutLastByte(ddsFile(kRgb24, {})), Result::truncatedHeader},
        RefusalCase{"width_0", ddsFile(with(kRgb24, [](DdsSpec& s) { s.width = 0; }), {}),
                    Result::badDimensions},
        RefusalCase{"height_above_cap", ddsFile(with(kRgb24, [](DdsSpec& s) { s.height = 16385; }), {}),
                    Result::badDimensions},
        RefusalCase{"fourcc_dxt2", ddsFile(compressedSpec("DXT2", 4, 4), Bytes(16)),
                    Result::unknownFourCC},
        RefusalCase{"d3d_format_number_unknown", ddsFile(compressedSpec("\x75\0\0\0", 1, 1), Bytes(16)),
                    Result::unknownFourCC},
        RefusalCase{"dx10_header_cut", withoutLastByte(dx10File(71, 4, 4, {})), Result::truncatedHeader},
        RefusalCase{"dx10_dxgi_unknown", dx10File(1000, 4, 4, Bytes(64)), Result::unknownDxgiFormat},
        RefusalCase{"dx10_dxgi_0", dx10File(0, 4, 4, Bytes(64)), Result::unknownDxgiFormat},
        RefusalCase{"dx10_array_of_2", dx10File(DdsSpec{}, Dx10Spec{71, 3, 0, 2, 0}, Bytes(16)),
                    Result::arrayTexture},
        RefusalCase{"dx10_volume",
                    dx10File(with(DdsSpec{}, [](DdsSpec& s) { s.depth = 2; }), Dx10Spec{71, 4, 0, 1, 0},
                             Bytes(16)),
                    Result::volumeTexture},
        RefusalCase{"dx10_bc7_level_0_short", dx10File(98, 8, 4, Bytes(31)), Result::truncatedData},
        // A packed row of 5 RGBA16F pixels is 40 bytes; 3 rows need all 120.
        RefusalCase{"dx10_half_float_short", dx10File(10, 5, 3, Bytes(119)), Result::truncatedData},
        RefusalCase{"volume",
                    ddsFile(with(compressedSpec("DXT1", 4, 4),
                                 [](DdsSpec& s) {
                                     s.flags |= 0x800000;
                                     s.depth = 2;
                                 }),
                            Bytes(16)),
                    Result::volumeTexture},
        RefusalCase{"dxt1_level_0_short", ddsFile(compressedSpec("DXT1", 8, 8), Bytes(31)),
                    Result::truncatedData},
        // Rows of 9 bytes padded to 12: the last row needs only its 9.
        RefusalCase{"rgb24_last_row_short", ddsFile(kRgb24, Bytes(12 + 8)), Result::truncatedData},
        RefusalCase{"rgb24_huge_claim",
                    ddsFile(with(kRgb24, [](DdsSpec& s) { s.width = s.height = 16384; }), Bytes(100)),
                    Result::truncatedData},
        RefusalCase{"bits_0", ddsFile(with(kRgb24, [](DdsSpec& s) { s.bitCount = 0; }), Bytes(64)),
                    Result::unsupportedFormat},
        RefusalCase{"bits_12", ddsFile(with(kRgb24, [](DdsSpec& s) { s.bitCount = 12; }), Bytes(64)),
                    Result::unsupportedFormat},
        RefusalCase{"rgb16_no_masks",
                    ddsFile(with(kRgb565, [](DdsSpec& s) { s.masks[0] = s.masks[1] = s.masks[2] = 0; }),
                            Bytes(4)),
                    Result::badMasks},
        RefusalCase{"mask_split_run",
                    ddsFile(with(kRgb565, [](DdsSpec& s) { s.masks[0] = 0xF00F; }), Bytes(4)),
                    Result::badMasks},
        RefusalCase{"mask_outside_pixel",
                    ddsFile(with(kRgb565, [](DdsSpec& s) { s.masks[2] = 0x10000; }), Bytes(4)),
                    Result::badMasks}),
    [](const auto& p) { return std::string(p.param.name); });

// Counterpart of rgb24_last_row_short: with 12 + 9 bytes the second row has its 9 pixel bytes and
// lacks just the 3 of padding, which must be accepted. One byte fewer is refused.
TEST(DdsRefusal, Rgb24WholeLastRowIsEnough) {
    EXPECT_EQ(decode(ddsFile(kRgb24, Bytes(12 + 9))).status, Result::ok);
}

// ---- block flips ----

TEST(DdsFlip, Dxt1SingleBlockReversesItsIndexRows) {
    // Four bytes of colour end points, then one index byte for each pixel row. Turning the block
    // over reverses the last four bytes and leaves the first four alone.
    const Bytes block = {0x11, 0x22, 0x33, 0x44, 0x00, 0x55, 0xAA, 0xFF};
    Decoded d = decode(ddsFile(compressedSpec("DXT1", 4, 4, 1), block));
    ASSERT_EQ(d.status, Result::ok);
    EXPECT_EQ(blockOf(*d.tex), (Bytes{0x11, 0x22, 0x33, 0x44, 0xFF, 0xAA, 0x55, 0x00}));
}

// An odd number of block rows: the middle one has no partner to change places with, yet its index
// rows must still be reversed. A flip that merely swaps pairs would leave 5, 6, 7, 8 in order.
TEST(DdsFlip, Dxt1ThreeBlockRowsExchangesOuterRowsAndReversesAll) {
    const Bytes file = {1, 1, 1, 1, 0x01, 0x02, 0x03, 0x04,   // block row 0
                        2, 2, 2, 2, 0x05, 0x06, 0x07, 0x08,   // block row 1
                        3, 3, 3, 3, 0x09, 0x0A, 0x0B, 0x0C};  // block row 2
    Decoded d = decode(ddsFile(compressedSpec("DXT1", 4, 12, 1), file));
    ASSERT_EQ(d.status, Result::ok);
    EXPECT_EQ(blockOf(*d.tex), (Bytes{3, 3, 3, 3, 0x0C, 0x0B, 0x0A, 0x09,  //
                                      2, 2, 2, 2, 0x08, 0x07, 0x06, 0x05,  //
                                      1, 1, 1, 1, 0x04, 0x03, 0x02, 0x01}));
}

TEST(DdsFlip, Dxt3ReversesAlphaRowsAndColourRows) {
    // The alpha half has 4 bits a pixel, so a row is two bytes. The rows move as pairs, 0x40 0x41
    // first, and the bytes within a pair keep their order.
    const Bytes block = {0x10, 0x11, 0x20, 0x21, 0x30, 0x31, 0x40, 0x41,
                         0xC0, 0xC1, 0xC2, 0xC3, 0x01, 0x02, 0x03, 0x04};
    Decoded d = decode(ddsFile(compressedSpec("DXT3", 4, 4, 1), block));
    ASSERT_EQ(d.status, Result::ok);
    EXPECT_EQ(blockOf(*d.tex), (Bytes{0x40, 0x41, 0x30, 0x31, 0x20, 0x21, 0x10, 0x11, 0xC0, 0xC1, 0xC2,
                                      0xC3, 0x04, 0x03, 0x02, 0x01}));
}

// Alpha index of pixel (row, col) in a DXT5 block: 3 bits each, pixel 4*row+col
// at bit 3*(4*row+col) of the little-endian bytes 2..7.
int dxt5Index(const uint8_t* block, int row, int col) {
    // The six bytes are joined into one number because an index can cross a byte boundary: pixel 2
    // takes bits 6 to 8, in bytes 2 and 3 of the block. Pixel (1, 0) is number 4 and starts at bit
    // 12.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
    return int(bits >> (3 * (4 * row + col))) & 7;
}

TEST(DdsFlip, Dxt5MovesEveryAlphaIndexToTheMirroredRow) {
    Bytes block = {0xEE, 0x11, 0, 0, 0, 0, 0, 0, 0xC0, 0xC1, 0xC2, 0xC3, 0x01, 0x02, 0x03, 0x04};
    uint64_t bits = 0;
    // Gives pixels 0 to 3 the indices 3, 0, 5, 2 and pixels 4 to 7 the indices 7, 4, 1, 6, then
    // repeats. Rows 0 and 3, and rows 1 and 2, therefore differ in each column, so a block left
    // unflipped fails the test.
    for (int p = 0; p < 16; ++p) bits |= uint64_t((p * 5 + 3) % 8) << (3 * p);
    // Stores the 48 index bits lowest byte first, the order in which dxt5Index reads them back.
    for (int i = 0; i < 6; ++i) block[size_t(2 + i)] = uint8_t(bits >> (8 * i));
    Decoded d = decode(ddsFile(compressedSpec("DXT5", 4, 4, 1), block));
    ASSERT_EQ(d.status, Result::ok);
    // Bytes 0 and 1 are the alpha end points and must not move. Bytes 2 to 7 are compared by
    // index, since a 12-bit row does not fill whole bytes and byte swaps cannot reverse it.
    const uint8_t* out = d.tex->getData();
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(out[1], 0x11);
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            EXPECT_EQ(dxt5Index(out, row, col), dxt5Index(block.data(), 3 - row, col))
                << row << "," << col;
    // The colour half behaves like a DXT1 block: end points kept, index rows reversed.
    EXPECT_EQ(Bytes(out + 8, out + 16), (Bytes{0xC0, 0xC1, 0xC2, 0xC3, 0x04, 0x03, 0x02, 0x01}));
}

// Every level of a chain, odd sizes included: block (r, c) of a flipped level
// is block (rows - 1 - r, c) of the file with its colour end points unchanged,
// and flipping twice restores the file.
TEST(DdsFlip, EveryLevelOfOddSizedChains) {
    for (const char* code : {"DXT1", "DXT3", "DXT5"}) {
        const size_t blockBytes = std::strcmp(code, "DXT1") == 0 ? 8 : 16;
        // The levels are 13 x 9, 6 x 4, 3 x 2 and 1 x 1, which take 4 x 3, 2 x 1, 1 and 1 blocks.
        // That is 16 blocks, so 128 bytes for DXT1 and 256 for the other two.
        const uint32_t w = 13, h = 9, levels = 4;
        size_t total = 0;
        // Halves both sides for each level and stops at 1. The checking loop below repeats these
        // steps, and the two must agree or its offsets would miss the levels.
        for (uint32_t i = 0, lw = w, lh = h; i < levels;
             ++i, lw = std::max(lw / 2, 1u), lh = std::max(lh / 2, 1u))
            total += images::dds::compressedLevelSize(lw, lh, blockBytes);
        const Bytes file = patternBytes(total, 7);
        Decoded d = decode(ddsFile(compressedSpec(code, w, h, levels), file));
        ASSERT_EQ(d.status, Result::ok) << code;
        ASSERT_EQ(d.tex->getSize(), total);
        // Starts from the decoded data, which has been flipped once. The second flip is applied
        // level by level at the end of the loop body.
        Bytes twice = blockOf(*d.tex);
        size_t offset = 0;
        for (uint32_t i = 0, lw = w, lh = h; i < levels;
             ++i, lw = std::max(lw / 2, 1u), lh = std::max(lh / 2, 1u)) {
            // Rounds up to whole blocks: a side of 13 takes 4 and a side of 9 takes 3.
            const size_t bw = (lw + 3) / 4, bh = (lh + 3) / 4;
            for (size_t r = 0; r < bh; ++r)
                for (size_t c = 0; c < bw; ++c) {
                    // Both pointers use the same level offset and column, and only the block row
                    // is mirrored. With bh = 3, row 0 of the texture is compared with row 2 of the
                    // file.
                    const uint8_t* got = d.tex->getData() + offset + (r * bw + c) * blockBytes;
                    const uint8_t* src = file.data() + offset + ((bh - 1 - r) * bw + c) * blockBytes;
                    const size_t colour = blockBytes - 8;  // the colour half starts here
                    EXPECT_EQ(0, std::memcmp(got + colour, src + colour, 4)) << code << " level " << i;
                    // Bytes 4 to 7 of the colour half are the index rows, compared in opposite
                    // directions: 4 with 7, 5 with 6, and so on.
                    for (int k = 0; k < 4; ++k)
                        EXPECT_EQ(got[colour + 4 + size_t(k)], src[colour + 7 - size_t(k)]);
                }
            // Flips in place and needs this level's own width and height. It has to run before
            // offset moves on to the next level.
            images::dds::flipCompressedLevel(twice.data() + offset, lw, lh, d.tex->getFormat());
            offset += images::dds::compressedLevelSize(lw, lh, blockBytes);
        }
        EXPECT_EQ(twice, file) << code;
    }
}

// ---- uncompressed layouts ----

struct PixelCase {
    const char* name;
    DdsSpec spec;
    Bytes payload;  // rows top first, as stored
    // Channels left after conversion. A 32-bit file without the alpha flag gives 3, as its fourth
    // byte is dropped.
    int components;
    int format;
    Bytes block;  // rows bottom first
};

class DdsPixels : public ::testing::TestWithParam<PixelCase> {};

TEST_P(DdsPixels, ConvertsAndFlips) {
    const PixelCase& c = GetParam();
    Decoded d = decode(ddsFile(c.spec, c.payload));
    ASSERT_EQ(d.status, Result::ok) << images::dds::resultName(d.status);
    EXPECT_FALSE(d.tex->isCompressed());
    EXPECT_EQ(d.tex->getComponents(), c.components);
    EXPECT_EQ(d.tex->getFormat(), c.format);
    EXPECT_EQ(blockOf(*d.tex), c.block);
}

// Sets flag 0x8 along with the value. For kRgb24, a pitch of 9 selects unpadded rows, while 10
// matches neither 9 nor 12 and the rows are read as padded to 12.
DdsSpec packedPitch(DdsSpec s, uint32_t pitch) {
    s.flags |= 0x8;
    s.pitch = pitch;
    return s;
}

// Channels narrower than 8 bits are scaled by 255 / max and rounded down. Pixel 0x8410 holds red
// 16, green 32 and blue 16: 16 * 255 / 31 gives 131 and 32 * 255 / 63 gives 129. Four-bit channels
// scale by exactly 17, so 0x1234 with alpha in the top bits becomes 34, 51, 68, 17. An 8-bit file
// whose colour masks lie outside the pixel is not refused but read as a single channel.
INSTANTIATE_TEST_SUITE_P(
    Table, DdsPixels,
    ::testing::Values(
        // 3 x 2 BGR with rows padded to 12 bytes; the first stored row is the top.
        PixelCase{"bgr24_padded_rows",
                  kRgb24,
                  {1,  2,  3,  4,  5,  6,  7,  8,  9,  0xEE, 0xEE, 0xEE,  //
                   10, 11, 12, 13, 14, 15, 16, 17, 18, 0xEE, 0xEE, 0xEE},
                  3,
                  GL_RGB,
                  {12, 11, 10, 15, 14, 13, 18, 17, 16, 3, 2, 1, 6, 5, 4, 9, 8, 7}},
        // The same with a pitch equal to the unpadded row: byte-packed rows.
        PixelCase{"bgr24_packed_pitch",
                  packedPitch(kRgb24, 9),
                  {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
                  3,
                  GL_RGB,
                  {12, 11, 10, 15, 14, 13, 18, 17, 16, 3, 2, 1, 6, 5, 4, 9, 8, 7}},
        // A pitch that fits neither packed nor padded rows is ignored.
        PixelCase{"bgr24_odd_pitch_ignored",
                  packedPitch(kRgb24, 10),
                  {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 10, 11, 12, 13, 14, 15, 16, 17, 18},
                  3,
                  GL_RGB,
                  {12, 11, 10, 15, 14, 13, 18, 17, 16, 3, 2, 1, 6, 5, 4, 9, 8, 7}},
        PixelCase{"bgra32_alpha_flag",
                  uncompressedSpec(1, 2, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, true),
                  {1, 2, 3, 4, 5, 6, 7, 8},
                  4,
                  GL_RGBA,
                  {7, 6, 5, 8, 3, 2, 1, 4}},
        PixelCase{"bgrx32_without_alpha_flag",
                  uncompressedSpec(1, 2, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000),
                  {1, 2, 3, 4, 5, 6, 7, 8},
                  3,
                  GL_RGB,
                  {7, 6, 5, 3, 2, 1}},
        PixelCase{"rgba32_masks_honoured",
                  uncompressedSpec(2, 1, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, true),
                  {1, 2, 3, 4, 5, 6, 7, 8},
                  4,
                  GL_RGBA,
                  {1, 2, 3, 4, 5, 6, 7, 8}},
        PixelCase{"bgr24_empty_masks_default",
                  uncompressedSpec(1, 1, 24, 0, 0, 0, 0),
                  {1, 2, 3, 0},
                  3,
                  GL_RGB,
                  {3, 2, 1}},
        PixelCase{"r8_red_mask",
                  uncompressedSpec(2, 1, 8, 0xFF, 0, 0, 0),
                  {7, 9, 0, 0},
                  3,
                  GL_RGB,
                  {7, 0, 0, 9, 0, 0}},
        PixelCase{"g8_green_mask",
                  uncompressedSpec(1, 1, 8, 0, 0xFF, 0, 0),
                  {7, 0, 0, 0},
                  3,
                  GL_RGB,
                  {0, 7, 0}},
        PixelCase{"a8_alpha_mask",
                  uncompressedSpec(2, 2, 8, 0, 0, 0, 0xFF),
                  {1, 2, 0, 0, 3, 4, 0, 0},
                  1,
                  GL_ALPHA,
                  {3, 4, 1, 2}},
        PixelCase{"l8_no_channel_mask",
                  uncompressedSpec(2, 1, 8, 0xFF000000, 0xFF000000, 0xFF000000, 0),
                  {7, 9, 0, 0},
                  1,
                  GL_ALPHA,
                  {7, 9}},
        // 0xFFFF and 0x8410 through masks 0xF800, 0x07E0, 0x001F.
        PixelCase{
            "rgb565", kRgb565, {0xFF, 0xFF, 0x10, 0x84}, 3, GL_RGB, {255, 255, 255, 131, 129, 131}},
        PixelCase{"argb1555_alpha_flag",
                  uncompressedSpec(2, 1, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, true),
                  {0x00, 0xFC, 0x1F, 0x00},
                  4,
                  GL_RGBA,
                  {255, 0, 0, 255, 0, 0, 255, 0}},
        PixelCase{"argb4444_alpha_flag",
                  uncompressedSpec(1, 1, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, true),
                  {0x34, 0x12, 0, 0},
                  4,
                  GL_RGBA,
                  {2 * 17, 3 * 17, 4 * 17, 17}}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- cube faces ----

struct Faces {
    Result status;
    // Indexed by face, not by position in the file. Faces the file does not hold stay null.
    std::unique_ptr<Texture> faces[6];
};

// The decoder fills the array in place. The tests expect all six entries to be null when the
// status is not ok.
Faces decodeFaces(const Bytes& file) {
    Faces f;
    f.status = images::dds::decodeCubeFaces(file.data(), file.size(), f.faces);
    return f;
}

TEST(DdsCube, TwoDimensionalFileIsNotACubeMap) {
    Faces f = decodeFaces(ddsFile(compressedSpec("DXT1", 4, 4, 1), Bytes(8)));
    EXPECT_EQ(f.status, Result::notCubeMap);
    DdsLoader loader;
    // Not initialised, so the null checks below hold only if loadCubeFaces writes all six entries
    // even when it returns false.
    Texture* faces[6];
    auto buffer = bufferOf(ddsFile(compressedSpec("DXT1", 4, 4, 1), Bytes(8)));
    EXPECT_FALSE(loader.loadCubeFaces(buffer.get(), faces));
    for (Texture* t : faces) EXPECT_EQ(t, nullptr);
}

TEST(DdsCube, UncompressedPositiveXAndNegativeZOnly) {
    // 3 x 2 BGR, two levels per face: level 1 of 1 x 1 has one 4-byte row.
    Bytes payload;
    // Level 0 of a face is two padded rows of 12 bytes, 24 in total. The 4 bytes of level 1 follow
    // the first face, so the second starts at byte 28 and a decoder that skips just level 0 would
    // read it from the wrong place.
    const Bytes faceA = patternBytes(24, 1), faceZ = patternBytes(24, 2);
    payload.insert(payload.end(), faceA.begin(), faceA.end());
    payload.insert(payload.end(), {0xAA, 0xAA, 0xAA, 0xAA});
    payload.insert(payload.end(), faceZ.begin(), faceZ.end());
    // Bit 0x400 stands for face 0 and 0x8000 for face 5. The file stores the two present faces one
    // after the other, so the second one read must land at index 5, not 1.
    DdsSpec s = asCubeMap(kRgb24, 0x400 | 0x8000);
    s.mipmapCount = 2;
    Faces f = decodeFaces(ddsFile(s, payload));
    ASSERT_EQ(f.status, Result::ok);
    for (int i = 1; i < 5; ++i) EXPECT_FALSE(f.faces[i]) << i;
    ASSERT_TRUE(f.faces[0] && f.faces[5]);
    // Uncompressed faces are flipped like 2D images: texture row 1 is stored row 0.
    const uint8_t* top = f.faces[5]->getData() + 9;
    EXPECT_EQ(Bytes(top, top + 3), (Bytes{faceZ[2], faceZ[1], faceZ[0]}));
    // Decodes the same 24 bytes as a plain 2D image, which gives the expected conversion and flip
    // without spelling out the bytes again.
    Decoded plain = decode(ddsFile(kRgb24, faceA));
    EXPECT_EQ(blockOf(*f.faces[0]), blockOf(*plain.tex));
    // The last face's further levels may be missing.
    payload.resize(payload.size() - 3);
    EXPECT_EQ(decodeFaces(ddsFile(s, payload)).status, Result::ok);
}

TEST(DdsCube, CompressedFacesKeepTheirChainsUnflipped) {
    // 0xFC00 sets the six face bits from 0x400 to 0x8000. Two DXT1 levels of one block each make
    // 16 bytes a face, hence the steps of 16 below.
    DdsSpec s = asCubeMap(compressedSpec("DXT1", 4, 4, 2), 0xFC00);
    const Bytes payload = patternBytes(6 * 16, 3);
    Faces f = decodeFaces(ddsFile(s, payload));
    ASSERT_EQ(f.status, Result::ok);
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(f.faces[i]);
        EXPECT_EQ(f.faces[i]->getLevels(), 2);
        EXPECT_EQ(blockOf(*f.faces[i]), Bytes(payload.begin() + i * 16, payload.begin() + i * 16 + 16));
    }
    // Removes one byte from level 1 of the last face. Compressed faces need their whole chain, so
    // the call fails and even the five complete faces must not be returned.
    Bytes cut(payload.begin(), payload.end() - 1);
    Faces shortFile = decodeFaces(ddsFile(s, cut));
    EXPECT_EQ(shortFile.status, Result::truncatedData);
    for (auto& t : shortFile.faces) EXPECT_FALSE(t);
    s.fourCC = fourCC("DXT2");
    EXPECT_EQ(decodeFaces(ddsFile(s, payload)).status, Result::unknownFourCC);
}

TEST(DdsCube, PublicCallHandsOverTheFaces) {
    // Bits 0x400 and 0x2000 select faces 0 and 3. The 32 payload bytes are one 16-byte DXT5 block
    // for each.
    DdsSpec s = asCubeMap(compressedSpec("DXT5", 4, 4, 1), 0x400 | 0x2000);
    auto buffer = bufferOf(ddsFile(s, patternBytes(32)));
    DdsLoader loader;
    Texture* faces[6];
    ASSERT_TRUE(loader.loadCubeFaces(buffer.get(), faces));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(faces[i] != nullptr, i == 0 || i == 3) << i;
        // The caller owns the returned textures. Deleting a null entry does nothing, so absent
        // faces need no test.
        delete faces[i];
    }
}

// ---- DX10 files and the legacy codes of the same formats ----

// A legacy code gives the texture that the DX10 file of its format gives.
TEST(DdsDx10, LegacyCodesMatchTheirDxgiFormats) {
    struct Code {
        // Four bytes. The numeric codes contain zero bytes, so they must not be measured or
        // compared as C strings.
        const char* fourCC;
        uint32_t dxgi;
        size_t bytes;  // of the 8 x 8 payload
    };
    // Sizes follow from 8 x 8 pixels: four blocks of 8 or 16 bytes give 32 or 64, and 64 pixels of
    // 2 to 16 bytes give 128 to 1024.
    const Code codes[] = {{"ATI1", 80, 32},        {"BC4U", 80, 32},        {"BC4S", 81, 32},
                          {"ATI2", 83, 64},        {"BC5U", 83, 64},        {"BC5S", 84, 64},
                          {"\x24\0\0\0", 11, 512}, {"\x6e\0\0\0", 13, 512}, {"\x6f\0\0\0", 54, 128},
                          {"\x70\0\0\0", 34, 256}, {"\x71\0\0\0", 10, 512}, {"\x72\0\0\0", 41, 256},
                          {"\x73\0\0\0", 16, 512}, {"\x74\0\0\0", 2, 1024}};
    for (const Code& c : codes) {
        // Adds the DXGI number to failure messages, which would otherwise not say which entry of
        // the loop failed.
        SCOPED_TRACE(c.dxgi);
        const Bytes payload = patternBytes(c.bytes, c.dxgi);
        Decoded legacy = decode(ddsFile(compressedSpec(c.fourCC, 8, 8, 1), payload));
        Decoded dx10 = decode(dx10File(c.dxgi, 8, 8, payload));
        ASSERT_EQ(legacy.status, Result::ok) << images::dds::resultName(legacy.status);
        ASSERT_EQ(dx10.status, Result::ok) << images::dds::resultName(dx10.status);
        EXPECT_EQ(legacy.tex->getFormat(), dx10.tex->getFormat());
        EXPECT_EQ(legacy.tex->getType(), dx10.tex->getType());
        EXPECT_EQ(legacy.tex->getInternalFormat(), dx10.tex->getInternalFormat());
        EXPECT_EQ(blockOf(*legacy.tex), blockOf(*dx10.tex));
    }
}

// The public DX10 BC1 file holds the blocks of its DX9 twin after a longer
// header; both give the same chain, the DX10 one with 1-bit alpha.
TEST(DdsDx10, Bc1FixtureMatchesItsLegacyTwin) {
    Bytes dx9, dx10;
    // Stops the test if a fixture cannot be read, rather than going on to decode an empty file.
    // The path macro must be a string literal, as it is joined to the file name at compile time.
    ASSERT_TRUE(readWholeFile(PELAGIC_SOURCE_FIXTURES "/images/dds/ids_DX9_BC1_UNORM.dds", dx9));
    ASSERT_TRUE(readWholeFile(PELAGIC_SOURCE_FIXTURES "/images/dds/ids_DX10_BC1_UNORM.dds", dx10));
    Decoded a = decode(dx9), b = decode(dx10);
    ASSERT_EQ(a.status, Result::ok);
    ASSERT_EQ(b.status, Result::ok);
    EXPECT_EQ(a.tex->getFormat(), GL_COMPRESSED_RGB_S3TC_DXT1_EXT);
    EXPECT_EQ(b.tex->getFormat(), GL_COMPRESSED_RGBA_S3TC_DXT1_EXT);
    EXPECT_EQ(b.tex->getLevels(), a.tex->getLevels());
    EXPECT_EQ(blockOf(*a.tex), blockOf(*b.tex));
}

TEST(DdsDx10, RgtcBlocksReverseEveryIndexRow) {
    // BC5: two single-channel blocks, each like the alpha half of DXT5.
    Bytes block(16);
    // One index sequence for each half. The first starts 1, 4, 7, 2 and the second 2, 7, 4, 1, so
    // exchanged halves would be noticed, as they would by the end points 0x90, 0x10 and 0x91,
    // 0x11.
    uint64_t bits[2] = {};
    for (int p = 0; p < 16; ++p) {
        bits[0] |= uint64_t((p * 3 + 1) % 8) << (3 * p);
        bits[1] |= uint64_t((p * 5 + 2) % 8) << (3 * p);
    }
    for (int h = 0; h < 2; ++h) {
        block[size_t(8 * h)] = uint8_t(0x90 + h);
        block[size_t(8 * h + 1)] = uint8_t(0x10 + h);
        for (int i = 0; i < 6; ++i) block[size_t(8 * h + 2 + i)] = uint8_t(bits[h] >> (8 * i));
    }
    Decoded d = decode(dx10File(83, 4, 4, block));
    ASSERT_EQ(d.status, Result::ok);
    // Each half is checked on its own: its two end points stay in place and its rows are mirrored
    // within its own 8 bytes. dxt5Index can read either half because it needs just the start of an
    // 8-byte block.
    for (int h = 0; h < 2; ++h) {
        const uint8_t* out = d.tex->getData() + 8 * h;
        EXPECT_EQ(out[0], 0x90 + h);
        EXPECT_EQ(out[1], 0x10 + h);
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col)
                EXPECT_EQ(dxt5Index(out, row, col), dxt5Index(block.data() + 8 * h, 3 - row, col));
    }
}

// BC6H and BC7 blocks cannot be turned over: the chain is kept as stored and
// the texture says that row 0 is the top.
TEST(DdsDx10, BptcChainsStayTopDown) {
    // Each level must come back byte for byte, which shows that neither the blocks nor the block
    // rows were moved.
    for (uint32_t dxgi : {95u, 96u, 98u, 99u}) {
        const Bytes payload = patternBytes(64 + 16 + 16, dxgi);  // 8 x 8, three levels
        Decoded d = decode(dx10File(dxgi, 8, 8, payload, 3));
        ASSERT_EQ(d.status, Result::ok) << dxgi;
        EXPECT_TRUE(d.tex->isTopDown());
        EXPECT_EQ(d.tex->getLevels(), 3);
        EXPECT_EQ(blockOf(*d.tex), payload);
        EXPECT_NE(d.tex->getFormat(), 0);
    }
    // Control case: format 71 can be flipped, so its texture must not be marked top-down.
    Decoded dxt = decode(dx10File(71, 8, 8, Bytes(32)));
    EXPECT_FALSE(dxt.tex->isTopDown());
}

// Pixel rows are byte-packed and turned bottom first; BGRA orders become RGBA.
TEST(DdsDx10, PixelRowsArePackedAndFlipped) {
    struct Case {
        uint32_t dxgi;
        // Rows carry no padding: format 61 has rows of 3 bytes, which a legacy file would pad to
        // 4.
        Bytes file;   // 3 x 2, top row first
        Bytes block;  // bottom row first
        int components;
        int format;
    };
    const Bytes half = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // R16 rows of 3 pixels
    // Format 54 expects 2 components with GL_RED, which matches its 2 bytes a pixel. Formats 87
    // and 88 share one input: both exchange the first and third byte of a pixel, but 88 also drops
    // the fourth, so its block is 18 bytes instead of 24.
    const Case cases[] = {
        {54, half, {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}, 2, GL_RED},
        {61, {1, 2, 3, 4, 5, 6}, {4, 5, 6, 1, 2, 3}, 1, GL_RED},
        {87,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24},
         {15, 14, 13, 16, 19, 18, 17, 20, 23, 22, 21, 24, 3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12},
         4,
         GL_RGBA},
        {88,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24},
         {15, 14, 13, 19, 18, 17, 23, 22, 21, 3, 2, 1, 7, 6, 5, 11, 10, 9},
         3,
         GL_RGB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dxgi);
        Decoded d = decode(dx10File(c.dxgi, 3, 2, c.file));
        ASSERT_EQ(d.status, Result::ok) << images::dds::resultName(d.status);
        EXPECT_FALSE(d.tex->isCompressed());
        EXPECT_EQ(d.tex->getComponents(), c.components);
        EXPECT_EQ(d.tex->getFormat(), c.format);
        EXPECT_EQ(blockOf(*d.tex), c.block);
    }
}

TEST(DdsDx10, CubeMapByTheMiscFlagHasSixFaces) {
    DdsSpec s;  // 4 x 4, no cube bits in the legacy fields
    s.mipmapCount = 2;
    Dx10Spec cube;
    cube.dxgiFormat = 98;
    // This flag alone makes the file a cube map. No face bits are given, and all six faces are
    // expected.
    cube.miscFlag = 0x4;
    const Bytes payload = patternBytes(6 * 32, 9);  // two levels of one block each
    Faces f = decodeFaces(dx10File(s, cube, payload));
    ASSERT_EQ(f.status, Result::ok) << images::dds::resultName(f.status);
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(f.faces[i]) << i;
        // The same format 98 is marked top-down when decoded as a 2D image. Cube faces keep their
        // stored order without that mark.
        EXPECT_FALSE(f.faces[i]->isTopDown());
        EXPECT_EQ(blockOf(*f.faces[i]), Bytes(payload.begin() + 32 * i, payload.begin() + 32 * i + 32));
    }
    // Half-float faces, each level 0 flipped like a 2D image.
    cube.dxgiFormat = 54;  // R16_FLOAT, 2 bytes
    // A face is 4 x 4 pixels of 2 bytes, 32, plus a 2 x 2 level of 8. Face 1 therefore starts at
    // byte 40 and its level 0 ends before byte 72, the range decoded below as a flat image.
    const Bytes pixels = patternBytes(6 * (32 + 8), 10);
    Faces g = decodeFaces(dx10File(s, cube, pixels));
    ASSERT_EQ(g.status, Result::ok);
    Decoded flat = decode(dx10File(54, 4, 4, Bytes(pixels.begin() + 40, pixels.begin() + 72)));
    EXPECT_EQ(blockOf(*g.faces[1]), blockOf(*flat.tex));
    // Without the flag it is no cube map; an array of two cubes is refused.
    cube.miscFlag = 0;
    EXPECT_EQ(decodeFaces(dx10File(s, cube, pixels)).status, Result::notCubeMap);
    cube.miscFlag = 0x4;
    cube.arraySize = 2;
    EXPECT_EQ(decodeFaces(dx10File(s, cube, pixels)).status, Result::arrayTexture);
    Bytes cut = dx10File(s, cube, {});
    // The file without payload is 148 bytes: 4 of magic, 124 of header and 20 of DX10 header.
    // Cutting at 140 leaves the last part incomplete, and this is reported although arraySize is
    // still 2, so the length is checked first.
    cut.resize(140);
    EXPECT_EQ(decodeFaces(cut).status, Result::truncatedHeader);
}

// ---- truncation at every length ----

TEST(DdsTruncation, EveryPrefixIsRefusedOrWithinTheFile) {
    DdsSpec cube24 = asCubeMap(kRgb24, 0xFC00);
    cube24.mipmapCount = 2;
    DdsSpec cubeDxt = asCubeMap(compressedSpec("DXT3", 5, 5, 3), 0x400 | 0x4000);
    DdsSpec argb = uncompressedSpec(5, 3, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, true);
    // The files cover padded rows, block chains, cube maps with two and with six faces, and both
    // header kinds, so the cuts fall inside headers, levels, rows and faces.
    const Bytes files[] = {
        ddsFile(cube24, patternBytes(6 * 28)),
        ddsFile(cubeDxt, patternBytes(2 * (64 + 16 + 16))),
        ddsFile(compressedSpec("DXT5", 9, 5, 4), patternBytes(96 + 32 + 16 + 16)),
        ddsFile(argb, patternBytes(36)),
        dx10File(74, 9, 5, patternBytes(96 + 32 + 16 + 16), 4),
        dx10File(10, 3, 3, patternBytes(72 + 8)),
        dx10File(DdsSpec{}, Dx10Spec{87, 3, 0x4, 1, 0}, patternBytes(6 * 64)),
    };
    for (const Bytes& file : files) {
        // Runs from the empty file up to and including the whole one. No particular status is
        // expected: what matters is that a result agrees with the bytes given.
        for (size_t n = 0; n <= file.size(); ++n) {
            // A separate vector of n bytes, so the decoder cannot reach the rest of the file
            // through this pointer.
            const Bytes prefix(file.begin(), file.begin() + long(n));
            Decoded d = decode(prefix);
            if (d.status == Result::ok) {
                ASSERT_TRUE(d.tex && d.tex->getData());
                // Decoding may enlarge pixels, so the limit is a multiple of the prefix: 15 pixels
                // of the 16-bit file take 30 bytes without padding and become 60 bytes of RGBA. A
                // texture sized from the header's claims alone would exceed it for large claims.
                EXPECT_LE(d.tex->getSize(), std::max<size_t>(n, 128) * 4);
            }
            Faces f = decodeFaces(prefix);
            // Cube decoding is all or nothing: a cut in a later face must also discard the faces
            // already read.
            if (f.status != Result::ok) {
                for (auto& t : f.faces) EXPECT_FALSE(t);
            }
        }
    }
}

}  // namespace
