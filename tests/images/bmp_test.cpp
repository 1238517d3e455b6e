/*
 * Runs small hand-built bitmap files through the decoder and the loader and checks what comes
 * back. A table of cases gives each file the status it must produce and, for a successful decode,
 * the exact texture bytes with the bottom row first. One parameterised test takes each case
 * through bmp::decode, rewinds the same buffer and goes through BmpLoader, so the two entry points
 * are held to the same answer. The cases run from plain and palette rows through run-length
 * streams to malformed headers, and a separate loop sweeps the row widths of 24-bit images.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "bmp_internal.h"
#include "image_builders.h"
#include "images/bmp_loader.h"

namespace {

using namespace imgtest;
using bmp::Status;

struct BmpCase {
    // Becomes the last part of the test's name, and GoogleTest accepts only letters, digits and
    // underscores there, with no two cases alike.
    std::string name;
    Bytes file;
    Status status;
    // Bytes per pixel in the expected block: 3 for R, G, B and 4 when alpha is kept. It also
    // divides the block size into a pixel count, so it must match the way the block was written.
    int components = 3;
    Bytes block{};  // checked when the decode succeeds
};

// The caller supplies the pixel bytes exactly as stored: B, G, R per pixel, bottom row first, with
// each row's padding to a multiple of 4 bytes written out. Nothing here adds or checks padding,
// which lets a case leave some out on purpose.
BmpFile rgb24(int w, int h, Bytes pixels) {
    BmpFile f;
    f.width = w;
    f.height = h;
    f.pixels = std::move(pixels);
    return f;
}

// Pixels are packed palette indices or, when compression is set, the run-length stream itself: the
// cases pass 1 for 8-bit runs and 2 for 4-bit runs. The colours-used field is not set here; a case
// that needs it goes through edited().
BmpFile paletted(uint16_t bits, int w, int h, std::vector<Rgb> palette, Bytes pixels,
                 uint32_t compression = 0) {
    BmpFile f;
    f.bits = bits;
    f.width = w;
    f.height = h;
    f.palette = std::move(palette);
    f.pixels = std::move(pixels);
    f.compression = compression;
    return f;
}

// Takes the file by value, so an edit changes a private copy and a base shared by many cases, such
// as twoByTwo, stays as it was. The edit runs before the file is turned into bytes.
template <class Edit>
Bytes edited(BmpFile f, Edit edit) {
    edit(f);
    return f.bytes();
}

// Each entry's index is its 2-bit pixel value, so the byte 0x1B, binary 00 01 10 11, spells all
// four colours in order.
const std::vector<Rgb> kGrey4 = {{0, 0, 0}, {85, 85, 85}, {170, 170, 170}, {255, 255, 255}};
const Rgb kC1{10, 20, 30}, kC2{40, 50, 60}, kC3{70, 80, 90}, kC4{100, 110, 120}, kC5{130, 140, 150};
// Indices 1 to 5 are kC1 to kC5 and index 9 is {200, 201, 202}. Index 0 is black, the same as a
// pixel that no run has written, so the run-length streams draw with other indices to make painted
// pixels stand out. Reordering the entries changes what many cases expect.
const std::vector<Rgb> kColours = {kBlack, kC1,       kC2,       kC3,       kC4,
                                   kC5,    {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {200, 201, 202}};

// To follow a run-length case, read its stream in pairs. In Rle8DeltaKeepsColumn, 02 01 paints
// columns 0 and 1 with index 1, 00 02 03 01 moves three columns right and one row up, from column
// 2 to column 5, 01 09 paints one pixel there and 00 01 ends the bitmap.
std::vector<BmpCase> cases() {
    // Each row holds 2 * 3 = 6 pixel bytes and 2 of padding, 8 in all. The first stored row is
    // red, green and the second blue, white; a negative height makes the first one the top row
    // instead.
    const BmpFile twoByTwo = rgb24(2, 2, {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0});
    return {
        {"Rgb24RowsBottomFirstWithPadding", twoByTwo.bytes(), Status::ok, 3,
         rows({{kRed, kGreen}, {kBlue, kWhite}})},
        {"Rgb24FinalPaddingMissing",
         rgb24(2, 2, {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255}).bytes(),
         Status::shortPixels},
        // Width 5 takes the four-at-a-time swizzle and its tail.
        {"Rgb24WideRow",
         rgb24(5, 1, {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 30, 20, 10, 0}).bytes(),
         Status::ok, 3, rows({{kRed, kGreen, kBlue, kWhite, kC1}})},
        {"Rgb32KeepsAlpha",
         edited(rgb24(1, 1, {30, 20, 10, 77}), [](BmpFile& f) { f.bits = 32; }),
         Status::ok,
         4,
         {10, 20, 30, 77}},
        {"Pal1MostSignificantBitFirst", paletted(1, 3, 1, {kBlack, kWhite}, {0x80, 0, 0, 0}).bytes(),
         Status::ok, 3, rows({{kWhite, kBlack, kBlack}})},
        {"Pal2FourPixelsPerByte", paletted(2, 5, 1, kGrey4, {0x1B, 0xC0, 0, 0}).bytes(), Status::ok, 3,
         rows({{kGrey4[0], kGrey4[1], kGrey4[2], kGrey4[3], kGrey4[3]}})},
        {"Pal4HighNibbleFirstTwoPaddingBytes",
         paletted(4, 3, 2, kColours, {0x12, 0x30, 0, 0, 0x45, 0x10, 0, 0}).bytes(), Status::ok, 3,
         rows({{kC1, kC2, kC3}, {kC4, kC5, kC1}})},
        {"Pal8OddWidthPadded", paletted(8, 3, 2, kColours, {1, 2, 3, 0, 4, 5, 9, 0}).bytes(), Status::ok,
         3, rows({{kC1, kC2, kC3}, {kC4, kC5, {200, 201, 202}}})},
        // A palette trimmed to the colours-used count is read when the full
        // one cannot be; the other entries are black.
        {"Pal8TrimmedPaletteByColoursUsed",
         edited(paletted(8, 2, 1, {kC1, kC2}, {1, 7, 0, 0}),
                [](BmpFile& f) {
                    // The pixels are indices 1 and 7: the first is the last stored entry, the
                    // second lies past the count of 2 and must come out black. The next case drops
                    // the count and is refused instead.
                    f.trimPalette = true;
                    f.coloursUsed = 2;
                }),
         Status::ok, 3, rows({{kC2, kBlack}})},
        {"Pal8TrimmedPaletteWithoutCount",
         edited(paletted(8, 2, 1, {kC1, kC2}, {1, 0, 0, 0}), [](BmpFile& f) { f.trimPalette = true; }),
         Status::shortPalette},
        {"PixelOffsetHonoured",
         edited(rgb24(1, 1, {9, 9, 9, 9, 30, 20, 10, 0}), [](BmpFile& f) { f.pixelOffset = 58; }),
         Status::ok, 3, rows({{kC1}})},
        {"PixelOffsetPastEnd", edited(twoByTwo, [](BmpFile& f) { f.pixelOffset = 1000; }),
         Status::shortPixels},

        // Run-length streams.
        {"Rle8RunThenEndOfBitmap",
         paletted(8, 4, 2, kColours, {0x03, 0x05, 0x00, 0x00, 0x00, 0x01}, 1).bytes(), Status::ok, 3,
         rows({{kC5, kC5, kC5, kBlack}, {kBlack, kBlack, kBlack, kBlack}})},
        {"Rle8DeltaKeepsColumn",
         paletted(8, 6, 2, kColours, {0x02, 0x01, 0x00, 0x02, 0x03, 0x01, 0x01, 0x09, 0x00, 0x01}, 1)
             .bytes(),
         Status::ok, 3,
         rows({{kC1, kC1, kBlack, kBlack, kBlack, kBlack},
               {kBlack, kBlack, kBlack, kBlack, kBlack, {200, 201, 202}}})},
        {"Rle8AbsoluteRunOddPadded",
         paletted(8, 4, 1, kColours, {0x00, 0x03, 1, 2, 3, 0xEE, 0x01, 0x04, 0x00, 0x01}, 1).bytes(),
         Status::ok, 3, rows({{kC1, kC2, kC3, kC4}})},
        {"Rle4RunAlternatesNibbles", paletted(4, 5, 1, kColours, {0x05, 0x12, 0x00, 0x01}, 2).bytes(),
         Status::ok, 3, rows({{kC1, kC2, kC1, kC2, kC1}})},
        // 3 pixels: 2 data bytes, even, so no padding before the end escape.
        {"Rle4AbsoluteThreeNoPadding",
         paletted(4, 4, 1, kColours, {0x00, 0x03, 0x12, 0x30, 0x00, 0x01}, 2).bytes(), Status::ok, 3,
         rows({{kC1, kC2, kC3, kBlack}})},
        // 5 pixels: 3 data bytes and one padding byte.
        {"Rle4AbsoluteFivePadded",
         paletted(4, 5, 1, kColours, {0x00, 0x05, 0x12, 0x34, 0x50, 0xEE, 0x00, 0x01}, 2).bytes(),
         Status::ok, 3, rows({{kC1, kC2, kC3, kC4, kC5}})},
        {"Rle8EndOfLineMovesUp",
         paletted(8, 2, 3, kColours,
                  {0x02, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x02, 0x03, 0x00, 0x01}, 1)
             .bytes(),
         Status::ok, 3, rows({{kC1, kC1}, {kC2, kBlack}, {kC3, kC3}})},
        {"Rle8RunPastRowIsClipped",
         paletted(8, 3, 2, kColours, {0x05, 0x02, 0x00, 0x00, 0x01, 0x04, 0x00, 0x01}, 1).bytes(),
         Status::ok, 3, rows({{kC2, kC2, kC2}, {kC4, kBlack, kBlack}})},
        {"Rle8AbsolutePastRowIsClipped",
         paletted(8, 2, 1, kColours, {0x00, 0x04, 1, 2, 3, 4, 0x00, 0x01}, 1).bytes(), Status::ok, 3,
         rows({{kC1, kC2}})},
        {"Rle8DeltaPastRowDropsLaterPixels",
         paletted(8, 3, 1, kColours, {0x00, 0x02, 0x09, 0x00, 0x01, 0x01, 0x00, 0x01}, 1).bytes(),
         Status::ok, 3, rows({{kBlack, kBlack, kBlack}})},
        {"Rle8DeltaPastTopIgnoresRows",
         paletted(8, 1, 2, kColours,
                  {0x00, 0x02, 0x00, 0xFF, 0x01, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x01}, 1)
             .bytes(),
         Status::ok, 3, rows({{kBlack}, {kBlack}})},
        // Rows wide enough for runs to be painted 16 pixels at a time: what a
        // run paints beyond its end is overwritten by the next run or cleared.
        {"Rle8WideRowsRunsDeltasAndAbsolutes",
         paletted(8, 40, 3, kColours, {0x05, 0x01, 0x00, 0x02, 0x03, 0x00, 0x02, 0x02, 0x00,
                                       0x06, 3,    4,    5,    1,    2,    3,    0x00, 0x00,  // row 0
                                       0x14, 0x04, 0x04, 0x05, 0x00, 0x00,                    // row 1
                                       0x28, 0x03, 0x00, 0x01},                               // row 2
                  1)
             .bytes(),
         Status::ok, 3,
         [] {
             // Starts all black because the stream leaves gaps: columns 5 to 7 and 16 to 39 of row
             // 0, and columns 24 to 39 of row 1.
             std::vector<std::vector<Rgb>> r(3, std::vector<Rgb>(40, kBlack));
             std::fill_n(r[0].begin(), 5, kC1);
             // The first run ends at column 5 and the delta skips 3 more, so the run of two starts
             // at column 8.
             std::fill_n(r[0].begin() + 8, 2, kC2);
             // The six literal indices 3, 4, 5, 1, 2, 3 looked up in kColours, landing on columns
             // 10 to 15. Six bytes is an even count, so the stream has no padding byte after them.
             const Rgb absolute[6] = {kC3, kC4, kC5, kC1, kC2, kC3};
             std::copy(absolute, absolute + 6, r[0].begin() + 10);
             // 0x14 is 20 pixels, so the run of four that follows begins at column 20, which is
             // not a multiple of 16.
             std::fill_n(r[1].begin(), 20, kC4);
             std::fill_n(r[1].begin() + 20, 4, kC5);
             // 0x28 is 40 pixels, exactly the row width.
             std::fill(r[2].begin(), r[2].end(), kC3);
             Bytes block;
             for (const auto& row : r)
                 for (const Rgb& p : row) block.insert(block.end(), {p.r, p.g, p.b});
             return block;
         }()},
        {"Rle8WithoutEndOfBitmap", paletted(8, 4, 2, kColours, {0x03, 0x05, 0x00, 0x00}, 1).bytes(),
         Status::noEndOfBitmap},
        {"Rle8RunValueMissing", paletted(8, 4, 2, kColours, {0x03}, 1).bytes(), Status::noEndOfBitmap},
        {"Rle8AbsoluteRunCut", paletted(8, 4, 1, kColours, {0x00, 0x04, 1, 2}, 1).bytes(),
         Status::noEndOfBitmap},
        {"Rle8WithFourBitIndices", paletted(4, 2, 1, kColours, {0x00, 0x01}, 1).bytes(),
         Status::badCompression},
        {"Rle8WithTrueColour", edited(twoByTwo, [](BmpFile& f) { f.compression = 1; }),
         Status::badCompression},
        // 16384^2 pixels from a two-byte stream would be a 768 MiB block.
        {"Rle8HugeClaimTinyStream",
         edited(paletted(8, 16384, 16384, kColours, {0x00, 0x01}, 1), [](BmpFile&) {}),
         Status::tooLarge},

        // Header checks.
        {"SignatureBA", edited(twoByTwo, [](BmpFile& f) { f.signature = "BA"; }), Status::badSignature},
        {"HeaderSize66", edited(twoByTwo, [](BmpFile& f) { f.headerSize = 66; }), Status::badHeaderSize},
        {"Planes2", edited(twoByTwo, [](BmpFile& f) { f.planes = 2; }), Status::badPlanes},
        {"Bits12", edited(twoByTwo, [](BmpFile& f) { f.bits = 12; }), Status::badBitCount},
        {"Compression3", edited(twoByTwo, [](BmpFile& f) { f.compression = 3; }),
         Status::badCompression},
        {"TopDownRowsFlipped", edited(twoByTwo, [](BmpFile& f) { f.height = -2; }), Status::ok, 3,
         rows({{kBlue, kWhite}, {kRed, kGreen}})},
        {"TopDownRle",
         edited(paletted(8, 4, 2, kColours, {0x00, 0x01}, 1), [](BmpFile& f) { f.height = -2; }),
         Status::topDown},
        {"TopDownMostNegativeHeight", edited(twoByTwo, [](BmpFile& f) { f.height = INT32_MIN; }),
         Status::badDimensions},
        {"ZeroWidth", edited(twoByTwo, [](BmpFile& f) { f.width = 0; }), Status::badDimensions},
        {"NegativeWidth", edited(twoByTwo, [](BmpFile& f) { f.width = -2; }), Status::badDimensions},
        {"ZeroHeight", edited(twoByTwo, [](BmpFile& f) { f.height = 0; }), Status::badDimensions},
        {"WidthAboveCap", edited(twoByTwo, [](BmpFile& f) { f.width = 16385; }), Status::badDimensions},
        {"HugeUncompressedClaim", edited(twoByTwo, [](BmpFile& f) { f.width = f.height = 16384; }),
         Status::shortPixels},
        {"HeadersCut",
         [&] {
             Bytes b = twoByTwo.bytes();
             // The file header takes 14 bytes and the information header 40, so 53 is one byte
             // short of both.
             b.resize(53);
             return b;
         }(),
         Status::shortHeader},
        {"Empty", Bytes{}, Status::shortHeader},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// BmpCase. Without it a failure would dump the raw bytes of the case instead of its name.
void PrintTo(const BmpCase& c, std::ostream* os) { *os << c.name; }

class BmpDecode : public ::testing::TestWithParam<BmpCase> {};

TEST_P(BmpDecode, GivesStatusAndBlock) {
    const BmpCase& c = GetParam();
    auto buffer = bufferOf(c.file);
    std::unique_ptr<Texture> texture;
    // An assertion rather than an expectation: with the wrong status there may be no texture for
    // the checks below to look at.
    ASSERT_EQ(bmp::decode(*buffer, texture), c.status);
    // The loader's answer agrees with the decoder's.
    buffer->seek(0);
    std::unique_ptr<Texture> loaded(BmpLoader().load(buffer.get()));
    EXPECT_EQ(loaded != nullptr, c.status == Status::ok);
    if (c.status != Status::ok) {
        // The pointer started out null, so this checks that a failed decode hands back no partial
        // image.
        EXPECT_EQ(texture, nullptr);
        return;
    }
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->getComponents(), c.components);
    // For example, 12 bytes at 3 components are 4 pixels, to match a 2 by 2 texture. A case stores
    // no expected sides, so their product is what gets compared.
    const size_t pixels = c.block.size() / size_t(c.components);
    EXPECT_EQ(size_t(texture->getWidth()) * size_t(texture->getHeight()), pixels);
    EXPECT_EQ(blockOf(*texture), c.block);
    EXPECT_EQ(blockOf(*loaded), c.block);
}

// cases() runs when the tests are registered, and each element becomes a test of its own.
INSTANTIATE_TEST_SUITE_P(Cases, BmpDecode, ::testing::ValuesIn(cases()),
                         [](const auto& p) { return p.param.name; });

// Rows are converted in wide steps where the processor allows, with a tail
// for the last pixels: every width up to a few steps, two rows each, gives
// each pixel's bytes reversed and nothing else.
TEST(BmpDecodeWidths, Rgb24RowsOfEveryWidthKeepEachPixel) {
    for (int w = 1; w <= 70; ++w) {
        // Rounds the row up to a multiple of 4 bytes: width 1 gives 3 and so 4, width 4 gives 12
        // unchanged, width 5 gives 15 and so 16.
        const size_t stride = (size_t(w) * 3 + 3) / 4 * 4;
        // The padding stays zero in pixels and is never copied to expected, so a decoder that let
        // it through would produce a different block.
        Bytes pixels(stride * 2), expected;
        for (size_t y = 0; y < 2; ++y)
            for (size_t x = 0; x < size_t(w); ++x) {
                uint8_t* p = &pixels[y * stride + x * 3];
                // Within a row the values do not repeat, even at width 70, where they span 210
                // steps; a byte taken from the wrong place therefore shows. Row 0 runs from 1 to
                // 210 and so never looks like padding, while row 1 starts at 212 and wraps past
                // 255.
                for (size_t c = 0; c < 3; ++c) p[c] = uint8_t(y * 211 + x * 3 + c + 1);
                expected.insert(expected.end(), {p[2], p[1], p[0]});
            }
        auto buffer = bufferOf(rgb24(w, 2, pixels).bytes());
        std::unique_ptr<Texture> texture;
        // Stops the whole sweep at the first width that fails, since the next line dereferences
        // the texture; the message says which width it was.
        ASSERT_EQ(bmp::decode(*buffer, texture), Status::ok) << "width " << w;
        EXPECT_EQ(blockOf(*texture), expected) << "width " << w;
    }
}

}  // namespace
