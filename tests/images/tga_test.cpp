/*
 * Decodes hand-built TGA files and compares the status and the pixel block with a table. The
 * builder functions fill in a TgaFile, cases() pairs each one with its expected outcome, and the
 * parameterised test turns it into bytes, runs tga::decode and then TgaLoader on the same buffer.
 * Expected rows are given bottom first in RGB, while the files hold B, G, R. A file cut inside its
 * header is tested apart from the table, because the builder produces whole headers.
 */
#include <gtest/gtest.h>

#include "image_builders.h"
#include "images/tga_loader.h"
#include "tga_internal.h"

namespace {

using namespace imgtest;
using tga::Status;

struct TgaCase {
    std::string name;
    TgaFile file;
    Status status;
    // The count and the block are compared for Status::ok alone, so entries that expect an error
    // leave both out.
    int components = 3;
    Bytes block{};
};

// The type goes into the header unchecked, so despite its name this also builds grey (3),
// run-length (10, 11) and invalid images. In the descriptor, 0x20 stores the top row first and
// 0x10 stores rows from right to left.
TgaFile truecolour(uint8_t type, uint16_t w, uint16_t h, uint8_t bits, Bytes pixels,
                   uint8_t descriptor = 0) {
    TgaFile f;
    f.imageType = type;
    f.width = w;
    f.height = h;
    f.bits = bits;
    f.pixels = std::move(pixels);
    f.descriptor = descriptor;
    return f;
}

// Works on its own copy and returns it, so a header field can be changed in the middle of an
// initialiser list.
template <class Edit>
TgaFile edited(TgaFile f, Edit edit) {
    edit(f);
    return f;
}

// In file order: for a bottom-up 2x2 image, red and green form the bottom row.
const Bytes kFour = {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255};  // red, green, blue, white (BGR)
const Rgb kC1{10, 20, 30}, kC2{40, 50, 60};

// A colour map of 24-bit entries (B, G, R).
Bytes map24(std::initializer_list<Rgb> colours) {
    Bytes out;
    for (const Rgb& c : colours) out.insert(out.end(), {c.b, c.g, c.r});
    return out;
}

// The entry count goes into the header separately from the map bytes, so a map can claim more than
// it holds. first is the index that the first stored entry answers to: with 5, pixel values 5 and
// 6 select stored entries 0 and 1.
TgaFile mapped(uint8_t type, uint16_t w, uint16_t h, Bytes map, uint16_t entries, uint8_t mapBits,
               Bytes pixels, uint16_t first = 0) {
    TgaFile f;
    f.imageType = type;
    f.mapType = 1;
    f.mapFirst = first;
    f.mapLength = entries;
    f.mapBits = mapBits;
    f.width = w;
    f.height = h;
    f.bits = 8;
    f.map = std::move(map);
    f.pixels = std::move(pixels);
    return f;
}

std::vector<TgaCase> cases() {
    Bytes bigMap;
    // Blue carries the entry number modulo 256, so pixels 255 and 3 must give blue 255 and 3. A
    // reader that stepped over 256 entries instead of 300 would take its pixels from inside the
    // map and get 0.
    for (int i = 0; i < 300; ++i) bigMap.insert(bigMap.end(), {uint8_t(i), 0, 0});
    // In run-length data the top bit of a packet byte marks a run and the low seven bits hold the
    // count less one: 0x83 repeats one pixel four times, 0x03 is followed by four separate pixels.
    // 0x82 covers three of the four pixels of a 2x2 image, so that file is short. A 16-bit pixel
    // is little-endian 5-5-5: bytes 0x10, 0x42 give 0x4210, which is 16 in each field and widens
    // to 132. The 16384x16384 claim would need 1 GiB at four bytes per pixel, with five bytes of
    // data behind it.
    return {
        {"Plain24BottomUp", truecolour(2, 2, 2, 24, kFour), Status::ok, 3,
         rows({{kRed, kGreen}, {kBlue, kWhite}})},
        {"Plain24TopDown", truecolour(2, 2, 2, 24, kFour, 0x20), Status::ok, 3,
         rows({{kBlue, kWhite}, {kRed, kGreen}})},
        {"Plain24RightToLeftMirrored", truecolour(2, 2, 2, 24, kFour, 0x10), Status::ok, 3,
         rows({{kGreen, kRed}, {kWhite, kBlue}})},
        {"Plain24IdFieldSkipped",
         edited(truecolour(2, 1, 1, 24, {30, 20, 10}),
                [](TgaFile& f) {
                    // These bytes lie between the header and the pixels. Read as pixel data, they
                    // would give a wrong colour and not an error.
                    f.id = {1, 2, 3, 4, 5};
                }),
         Status::ok, 3, rows({{kC1}})},
        {"Plain32KeepsAlpha",
         truecolour(2, 1, 1, 32, {30, 20, 10, 99}),
         Status::ok,
         4,
         {10, 20, 30, 99}},
        // 5-bit fields widen to the full 8-bit range.
        {"Plain16FullRed", truecolour(2, 2, 1, 16, {0x00, 0x7C, 0x10, 0x42}), Status::ok, 3,
         rows({{kRed, {132, 132, 132}}})},
        {"Grey8Replicated", truecolour(3, 2, 1, 8, {7, 200}), Status::ok, 3,
         rows({{{7, 7, 7}, {200, 200, 200}}})},
        {"Rle24SingleRun", truecolour(10, 2, 2, 24, {0x83, 0, 0, 255}), Status::ok, 3,
         rows({{kRed, kRed}, {kRed, kRed}})},
        {"Rle24PacketsCrossRows",
         truecolour(10, 3, 2, 24,
                    {0x03, 0, 0, 255, 0, 255, 0, 255, 0, 0, 30, 20, 10, 0x81, 255, 255, 255}),
         Status::ok, 3, rows({{kRed, kGreen, kBlue}, {kC1, kWhite, kWhite}})},
        {"Rle24TopDownRightToLeft",
         truecolour(10, 2, 2, 24, {0x03, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255}, 0x30),
         Status::ok, 3, rows({{kWhite, kBlue}, {kGreen, kRed}})},
        {"RlePixelsAfterLastRowIgnored", truecolour(10, 1, 1, 24, {0xFF, 0, 0, 255}), Status::ok, 3,
         rows({{kRed}})},
        {"Rle32Run",
         truecolour(10, 2, 1, 32, {0x81, 30, 20, 10, 5}),
         Status::ok,
         4,
         {10, 20, 30, 5, 10, 20, 30, 5}},
        {"RleGreyRun", truecolour(11, 3, 1, 8, {0x82, 9}), Status::ok, 3,
         rows({{{9, 9, 9}, {9, 9, 9}, {9, 9, 9}}})},
        {"Rle24Truncated", truecolour(10, 2, 2, 24, {0x82, 0, 0, 255}), Status::shortPixels},
        {"Rle24HeaderOnlyPacketCut", truecolour(10, 1, 1, 24, {0x80, 0, 0}), Status::shortPixels},
        {"Plain24Truncated", truecolour(2, 2, 2, 24, Bytes(kFour.begin(), kFour.end() - 1)),
         Status::shortPixels},
        {"HugeClaimRefusedBeforeAllocation", truecolour(10, 16384, 16384, 32, {0xFF, 1, 2, 3, 4}),
         Status::shortPixels},

        {"MappedRawPacket", mapped(9, 2, 1, map24({kBlue, kRed}), 2, 24, {0x01, 1, 0}), Status::ok, 3,
         rows({{kRed, kBlue}})},
        {"MappedFirstIndexHonoured", mapped(1, 2, 1, map24({kC1, kC2}), 2, 24, {5, 6}, 5), Status::ok, 3,
         rows({{kC1, kC2}})},
        {"Mapped16BitEntries", mapped(1, 1, 1, {0x00, 0x7C}, 1, 16, {0}), Status::ok, 3, rows({{kRed}})},
        {"Mapped32BitEntriesGiveAlpha",
         mapped(1, 1, 1, {30, 20, 10, 44}, 1, 32, {0}),
         Status::ok,
         4,
         {10, 20, 30, 44}},
        // A 300-entry map: the first 256 are kept, the pixels follow all 300.
        {"MappedLongMapSkipped", mapped(1, 2, 1, bigMap, 300, 24, {255, 3}), Status::ok, 3,
         rows({{{0, 0, 255}, {0, 0, 3}}})},
        {"MappedEntryBits8", mapped(1, 1, 1, {1}, 1, 8, {0}), Status::badColourMap},
        {"MappedMapCut", mapped(1, 1, 1, {1, 2}, 4, 24, {}), Status::shortColourMap},
        // A true-colour image that carries a colour map starts after it.
        {"TrueColourSkipsColourMap",
         edited(truecolour(2, 1, 1, 24, {30, 20, 10}),
                [](TgaFile& f) {
                    // Two 16-bit entries make four map bytes. If they were not stepped over, the
                    // pixel would be read from 1, 2, 3 and come out as colour 3, 2, 1.
                    f.mapType = 1;
                    f.mapLength = 2;
                    f.mapBits = 16;
                    f.map = {1, 2, 3, 4};
                }),
         Status::ok, 3, rows({{kC1}})},
        // The pixel depth alone says how a pixel reads, whatever the type:
        // 16-bit pixels of a mapped image are 5-5-5 colour, not indices...
        {"Mapped16BitPixelsAreColour",
         edited(mapped(1, 1, 1, map24({kC1}), 1, 24, {0x00, 0x7C}), [](TgaFile& f) { f.bits = 16; }),
         Status::ok, 3, rows({{kRed}})},
        // ...24- and 32-bit ones B, G, R (A), read after the colour map.
        {"Mapped24BitPixels",
         edited(mapped(1, 2, 1, map24({kC1, kC2}), 2, 24, {0, 0, 255, 0, 255, 0}),
                [](TgaFile& f) { f.bits = 24; }),
         Status::ok, 3, rows({{kRed, kGreen}})},
        {"MappedRle32BitPixels",
         edited(mapped(9, 2, 1, map24({kC1}), 1, 24, {0x81, 30, 20, 10, 99}),
                [](TgaFile& f) { f.bits = 32; }),
         Status::ok,
         4,
         {10, 20, 30, 99, 10, 20, 30, 99}},
        {"Grey16IsColourNotGreyAlpha", truecolour(3, 1, 1, 16, {0x00, 0x7C}), Status::ok, 3,
         rows({{kRed}})},
        {"Grey15IsColour", truecolour(3, 1, 1, 15, {0xE0, 0x03}), Status::ok, 3, rows({{kGreen}})},
        {"Grey24IsColour", truecolour(3, 1, 1, 24, {30, 20, 10}), Status::ok, 3, rows({{kC1}})},
        {"Grey32IsColourWithAlpha",
         truecolour(3, 1, 1, 32, {30, 20, 10, 5}),
         Status::ok,
         4,
         {10, 20, 30, 5}},
        {"RleGrey32OnePixel",
         truecolour(11, 1, 1, 32, {0x00, 30, 20, 10, 5}),
         Status::ok,
         4,
         {10, 20, 30, 5}},
        {"TrueColour8IsGrey", truecolour(2, 2, 1, 8, {7, 200}), Status::ok, 3,
         rows({{{7, 7, 7}, {200, 200, 200}}})},
        {"RleTrueColour8IsGrey", truecolour(10, 2, 1, 8, {0x81, 9}), Status::ok, 3,
         rows({{{9, 9, 9}, {9, 9, 9}}})},
        {"Type0", truecolour(0, 2, 2, 24, kFour), Status::noImageData},
        {"Type4", truecolour(4, 2, 2, 24, kFour), Status::badImageType},
        {"Bits12", truecolour(2, 2, 2, 12, kFour), Status::badBitDepth},
        {"ZeroWidth", truecolour(2, 0, 2, 24, kFour), Status::badDimensions},
        {"HeightAboveCap", truecolour(2, 1, 16385, 24, kFour), Status::badDimensions},
    };
}

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of TgaCase. It
// makes failures show the case name in place of a dump of the struct.
void PrintTo(const TgaCase& c, std::ostream* os) { *os << c.name; }

class TgaDecode : public ::testing::TestWithParam<TgaCase> {};

TEST_P(TgaDecode, GivesStatusAndBlock) {
    const TgaCase& c = GetParam();
    auto buffer = bufferOf(c.file.bytes());
    std::unique_ptr<Texture> texture;
    ASSERT_EQ(tga::decode(*buffer, texture), c.status);
    // decode has moved the read position, so the loader needs the buffer put back to the start.
    buffer->seek(0);
    std::unique_ptr<Texture> loaded(TgaLoader().load(buffer.get()));
    // The loader passes on no status, so a null result is all it can be checked for.
    EXPECT_EQ(loaded != nullptr, c.status == Status::ok);
    if (c.status != Status::ok) {
        // A refused file must leave the output pointer empty, including where the fault shows up
        // after part of the pixels were read.
        EXPECT_EQ(texture, nullptr);
        return;
    }
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->getComponents(), c.components);
    // The sizes are compared with the header fields, so runs that go past the image must not
    // enlarge it.
    EXPECT_EQ(texture->getWidth(), c.file.width);
    EXPECT_EQ(texture->getHeight(), c.file.height);
    EXPECT_EQ(blockOf(*texture), c.block);
}

// GoogleTest requires unique names made of letters, digits and underscores, which limits what a
// case may be called.
INSTANTIATE_TEST_SUITE_P(Cases, TgaDecode, ::testing::ValuesIn(cases()),
                         [](const auto& p) { return p.param.name; });

TEST(TgaDecode, HeaderCut) {
    Bytes file = truecolour(2, 1, 1, 24, {1, 2, 3}).bytes();
    // A TGA header has 18 bytes, so 17 is the longest file that still lacks part of it.
    file.resize(17);
    auto buffer = bufferOf(file);
    std::unique_ptr<Texture> texture;
    EXPECT_EQ(tga::decode(*buffer, texture), Status::shortHeader);
}

}  // namespace
