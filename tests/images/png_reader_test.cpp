// The PNG reader held to libpng (decodeWithLibpng, the decoder the loader
// used to be): the same pixels and the same refusals on files built here with
// every colour type, bit depth, filter and interlacing, on damaged and
// oddly assembled streams, and on every PNG the project ships.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>

#include "codec_builders.h"
#include "png_internal.h"
#include "png_libpng.h"

namespace {

namespace png = images::png;

// ---- a small PNG writer: rows filtered as asked, chunks as given ----

void putBe32(Bytes& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

void appendChunk(Bytes& out, const char* type, const Bytes& data, bool breakCrc = false) {
    putBe32(out, uint32_t(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    putBe32(out, uint32_t(crc32(0, body.data(), uInt(body.size()))) ^ (breakCrc ? 1u : 0u));
}

Bytes header(uint32_t w, uint32_t h, int depth, int colourType, bool interlaced = false) {
    Bytes b;
    putBe32(b, w);
    putBe32(b, h);
    b.insert(b.end(), {uint8_t(depth), uint8_t(colourType), 0, 0, uint8_t(interlaced ? 1 : 0)});
    return b;
}

Bytes deflated(const Bytes& raw, int level = 6) {
    uLongf n = compressBound(uLong(raw.size()));
    Bytes out(n);
    compress2(out.data(), &n, raw.data(), uLong(raw.size()), level);
    out.resize(n);
    return out;
}

// Deflate data of `raw` flushed to a byte boundary, the stream left open.
Bytes openStream(const Bytes& raw) {
    z_stream zs{};
    deflateInit(&zs, 6);
    Bytes out(compressBound(uLong(raw.size())) + 16);
    zs.next_in = const_cast<Bytef*>(raw.data());
    zs.avail_in = uInt(raw.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_SYNC_FLUSH);
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    return out;
}

int channelsOf(int colourType) {
    switch (colourType) {
        case 2: return 3;
        case 4: return 2;
        case 6: return 4;
        default: return 1;
    }
}

int paethOf(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Filters one row; filter 5 picks 0 to 4 by row number, filter 6 makes every
// ordered pair of sub, average and Paeth from rows 2k and 2k + 1.
Bytes filterRow(int filter, int rowNumber, const Bytes& raw, const Bytes& prior, size_t bpp) {
    static const int kPairs[20] = {1, 1, 1, 3, 1, 4, 3, 1, 3, 3, 3, 4, 4, 1, 4, 3, 4, 4, 0, 2};
    const int f = filter == 5 ? rowNumber % 5 : filter == 6 ? kPairs[rowNumber % 20] : filter;
    Bytes out = {uint8_t(f)};
    for (size_t i = 0; i < raw.size(); ++i) {
        const int a = i >= bpp ? raw[i - bpp] : 0;
        const int b = prior[i];
        const int c = i >= bpp ? prior[i - bpp] : 0;
        const int pred = f == 0 ? 0 : f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : paethOf(a, b, c);
        out.push_back(uint8_t(raw[i] - pred));
    }
    return out;
}

struct Layout {
    uint32_t width, height;
    int colourType, depth;
    bool interlaced;
};

// The filtered image data of pseudo-random pixels (every index within a full
// palette), each pass's rows filtered with `filter`.
Bytes filteredImage(const Layout& l, int filter, uint32_t seed) {
    static const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static const int dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    const size_t bits = size_t(channelsOf(l.colourType)) * size_t(l.depth);
    const size_t bpp = std::max<size_t>(1, bits / 8);
    Bytes out;
    for (int p = 0; p < (l.interlaced ? 7 : 1); ++p) {
        const uint32_t sx = l.interlaced ? uint32_t(x0[p]) : 0, sy = l.interlaced ? uint32_t(y0[p]) : 0;
        const uint32_t stepX = l.interlaced ? uint32_t(dx[p]) : 1,
                       stepY = l.interlaced ? uint32_t(dy[p]) : 1;
        const uint32_t w = l.width > sx ? (l.width - sx + stepX - 1) / stepX : 0;
        const uint32_t h = l.height > sy ? (l.height - sy + stepY - 1) / stepY : 0;
        if (w == 0 || h == 0) continue;
        Bytes prior((w * bits + 7) / 8, 0);
        for (uint32_t y = 0; y < h; ++y) {
            const Bytes raw = patternBytes(prior.size(), seed++);
            const Bytes row = filterRow(filter, int(y), raw, prior, bpp);
            out.insert(out.end(), row.begin(), row.end());
            prior = raw;
        }
    }
    return out;
}

// Signature, IHDR, `before`, the stream in IDAT chunks of `idatSize` bytes,
// `after`, IEND.
struct Extra {
    const char* type;
    Bytes data;
};
Bytes assemble(const Layout& l, const Bytes& stream, const std::vector<Extra>& before = {},
               const std::vector<Extra>& after = {}, size_t idatSize = 1 << 20) {
    Bytes out = {137, 80, 78, 71, 13, 10, 26, 10};
    appendChunk(out, "IHDR", header(l.width, l.height, l.depth, l.colourType, l.interlaced));
    for (const Extra& e : before) appendChunk(out, e.type, e.data);
    for (size_t at = 0; at < stream.size() || at == 0; at += idatSize)
        appendChunk(out, "IDAT",
                    Bytes(stream.begin() + long(at),
                          stream.begin() + long(std::min(stream.size(), at + idatSize))));
    for (const Extra& e : after) appendChunk(out, e.type, e.data);
    appendChunk(out, "IEND", {});
    return out;
}

Bytes paletteFor(const Layout& l) { return patternBytes(3 * (size_t(1) << std::min(l.depth, 8)), 77); }

// ---- comparison with libpng ----

// Both decoders on `file`: the same outcome, and on success the same texture.
// Returns whether ours decoded it.
bool sameAsLibpng(const Bytes& file, const std::string& what) {
    std::unique_ptr<Texture> ours, reference;
    const png::Result st = png::decode(file.data(), file.size(), ours);
    const png::Result ref = png::decodeWithLibpng(file.data(), file.size(), reference);
    EXPECT_EQ(st == png::Result::ok, ref == png::Result::ok)
        << what << ": ours " << png::resultName(st) << ", libpng " << png::resultName(ref);
    if (!ours || !reference) return bool(ours);
    EXPECT_EQ(ours->getWidth(), reference->getWidth()) << what;
    EXPECT_EQ(ours->getHeight(), reference->getHeight()) << what;
    EXPECT_EQ(ours->getComponents(), reference->getComponents()) << what;
    EXPECT_TRUE(ours->getSize() == reference->getSize() &&
                std::memcmp(ours->getData(), reference->getData(), ours->getSize()) == 0)
        << what << ": pixels differ";
    return true;
}

const Layout kLayouts[] = {
    {0, 0, 0, 1, false},  {0, 0, 0, 2, false}, {0, 0, 0, 4, false},  {0, 0, 0, 8, false},
    {0, 0, 0, 16, false}, {0, 0, 2, 8, false}, {0, 0, 2, 16, false}, {0, 0, 3, 1, false},
    {0, 0, 3, 2, false},  {0, 0, 3, 4, false}, {0, 0, 3, 8, false},  {0, 0, 4, 8, false},
    {0, 0, 4, 16, false}, {0, 0, 6, 8, false}, {0, 0, 6, 16, false},
};

// Every colour type and depth, each filter alone and mixed, plain and Adam7,
// on sizes that leave passes empty, partial and full.
TEST(PngReader, EveryLayoutFilterAndInterlacingAsLibpng) {
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {3, 2}, {13, 11}, {33, 17}};
    uint32_t seed = 1;
    for (Layout l : kLayouts)
        for (bool interlaced : {false, true})
            for (auto [w, h] : sizes)
                for (int filter = 0; filter <= 6; ++filter) {
                    l.width = w;
                    l.height = h;
                    l.interlaced = interlaced;
                    const std::vector<Extra> plte = l.colourType == 3
                                                        ? std::vector<Extra>{{"PLTE", paletteFor(l)}}
                                                        : std::vector<Extra>{};
                    const Bytes file =
                        assemble(l, deflated(filteredImage(l, filter, seed++)), plte, {}, 97);
                    const std::string what = "type " + std::to_string(l.colourType) + " depth " +
                                             std::to_string(l.depth) + (interlaced ? " adam7 " : " ") +
                                             std::to_string(w) + "x" + std::to_string(h) + " filter " +
                                             std::to_string(filter);
                    EXPECT_TRUE(sameAsLibpng(file, what)) << what;
                }
}

// libpng's own writer (adaptive filters, its IDAT split) on larger images, and
// every 16-bit value scaled to 8 bits.
TEST(PngReader, LibpngWrittenFilesAsLibpng) {
    for (const auto& [type, depth] :
         std::vector<std::pair<int, int>>{{0, 8}, {2, 8}, {6, 8}, {4, 16}, {3, 8}}) {
        for (bool interlaced : {false, true}) {
            PngSpec s;
            s.width = 301;
            s.height = 203;
            s.colourType = type;
            s.bitDepth = depth;
            s.interlaced = interlaced;
            const int ch = channelsOf(type);
            uint32_t x = 5;
            for (int i = 0; i < s.width * s.height * ch; ++i) {
                x = x * 1103515245u + 12345u;
                // Smooth with a little noise, so that every filter gets chosen.
                s.samples.push_back(
                    (uint32_t(i / ch % s.width + i / ch / s.width * 3) + ((x >> 16) & 3)) %
                    (type == 3 ? 256u : (1u << depth)));
            }
            if (type == 3) s.palette = patternBytes(256 * 3, 3);
            EXPECT_TRUE(sameAsLibpng(encodePng(s), "libpng-written type " + std::to_string(type)));
        }
    }
    PngSpec all;
    all.width = 256;
    all.height = 256;
    all.bitDepth = 16;
    for (uint32_t v = 0; v < 65536; ++v) all.samples.push_back(v);
    EXPECT_TRUE(sameAsLibpng(encodePng(all), "every 16-bit grey value"));
}

// Large images take other paths: rows streamed past the caches, pages mapped
// ahead on a helper thread (above 16 MiB of stream and texture together).
TEST(PngReader, LargeImagesAsLibpng) {
    // RGBA 8.6 MB stream and texture; RGB 16-bit, a 4.3 MB texture; grey 4.4 MB.
    for (const auto& [type, depth, w, h] : std::vector<std::tuple<int, int, int, int>>{
             {6, 8, 1536, 1400}, {2, 16, 1200, 1200}, {0, 8, 2100, 2100}}) {
        PngSpec s;
        s.width = w;
        s.height = h;
        s.colourType = type;
        s.bitDepth = depth;
        const int ch = channelsOf(type);
        uint32_t x = 11;
        const uint32_t top = 1u << depth;
        for (int i = 0; i < s.width * s.height * ch; ++i) {
            x = x * 1103515245u + 12345u;
            const uint32_t px = uint32_t(i / ch % s.width), py = uint32_t(i / ch / s.width);
            s.samples.push_back((px * 3 + py * 5 + uint32_t(i % ch) * 40 + ((x >> 16) & 7)) * (top / 256) % top);
        }
        EXPECT_TRUE(sameAsLibpng(encodePng(s), "large type " + std::to_string(type) + " depth " +
                                                   std::to_string(depth)));
    }
}

const Layout kGrey4x4 = {4, 4, 0, 8, false};

Bytes grey4x4Rows(int rows = 4, uint8_t filter = 0) {
    Bytes raw;
    for (int y = 0; y < rows; ++y) {
        raw.push_back(filter);
        for (int x = 0; x < 4; ++x) raw.push_back(uint8_t(x * 40 + y));
    }
    return raw;
}

// Refused by libpng, and so by us.
TEST(PngReader, DamagedFilesAreRefusedAsLibpngRefusesThem) {
    const Bytes stream = deflated(grey4x4Rows());
    Bytes badAdler = stream;
    badAdler.back() ^= 1;
    Bytes badFilterLater = grey4x4Rows();
    badFilterLater[2 * 5] = 5;
    const Bytes good = assemble(kGrey4x4, stream);
    const auto withChunkCrcBroken = [&](const char* type) {
        Bytes f = good;
        const auto at = std::search(f.begin(), f.end(), type, type + 4);
        const uint32_t length =
            uint32_t(at[-4]) << 24 | uint32_t(at[-3]) << 16 | uint32_t(at[-2]) << 8 | at[-1];
        at[4 + long(length)] ^= 0x10;
        return f;
    };
    Bytes textFirst = {137, 80, 78, 71, 13, 10, 26, 10};
    appendChunk(textFirst, "tEXt", {'k', 0, 'v'});
    appendChunk(textFirst, "IHDR", header(4, 4, 8, 0));
    appendChunk(textFirst, "IDAT", stream);
    appendChunk(textFirst, "IEND", {});
    Bytes hugeLength = good;
    hugeLength[33] = 0x80;  // the IDAT length field's top byte
    const Layout pal = {4, 4, 3, 8, false};
    const Bytes palStream = deflated(grey4x4Rows());
    const Bytes split1(stream.begin(), stream.begin() + 6), split2(stream.begin() + 6, stream.end());
    Bytes splitByText = {137, 80, 78, 71, 13, 10, 26, 10};
    appendChunk(splitByText, "IHDR", header(4, 4, 8, 0));
    appendChunk(splitByText, "IDAT", split1);
    appendChunk(splitByText, "tEXt", {'k', 0, 'v'});
    appendChunk(splitByText, "IDAT", split2);
    appendChunk(splitByText, "IEND", {});
    Bytes zlibWithDictionary = stream;
    zlibWithDictionary[1] = 0xBB;  // 0x78BB: preset dictionary flag, check bits valid
    Bytes tinyWindowFarCopy;       // distance 300 into a 256-byte window, across calls
    {
        Bytes raw;
        for (int y = 0; y < 6; ++y) {
            raw.push_back(0);
            for (int x = 0; x < 99; ++x) raw.push_back(uint8_t(x * 7 + y * 3));
        }
        std::copy(raw.begin(), raw.begin() + 200, raw.begin() + 300);
        tinyWindowFarCopy = deflated(raw, 9);
        tinyWindowFarCopy[0] = 0x08;
        tinyWindowFarCopy[1] = 0x1D;
    }
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"adler32", assemble(kGrey4x4, badAdler)},
        {"idat_crc", withChunkCrcBroken("IDAT")},
        {"ihdr_crc", withChunkCrcBroken("IHDR")},
        {"iend_crc", withChunkCrcBroken("IEND")},
        {"stream_short_of_the_rows", assemble(kGrey4x4, deflated(grey4x4Rows(3)))},
        {"stream_never_ends", assemble(kGrey4x4, openStream(grey4x4Rows()))},
        {"filter_type_5", assemble(kGrey4x4, deflated(grey4x4Rows(4, 5)))},
        {"filter_type_5_third_row", assemble(kGrey4x4, deflated(badFilterLater))},
        {"no_iend", Bytes(good.begin(), good.end() - 12)},
        {"no_idat",
         [] {
             Bytes f = {137, 80, 78, 71, 13, 10, 26, 10};
             appendChunk(f, "IHDR", header(4, 4, 8, 0));
             appendChunk(f, "IEND", {});
             return f;
         }()},
        {"chunk_before_ihdr", textFirst},
        {"second_ihdr", assemble(kGrey4x4, stream, {{"IHDR", header(4, 4, 8, 0)}})},
        {"ihdr_after_data", assemble(kGrey4x4, stream, {}, {{"IHDR", header(4, 4, 8, 0)}})},
        {"unknown_critical_chunk", assemble(kGrey4x4, stream, {{"ABCD", {1}}})},
        {"unknown_critical_after_data", assemble(kGrey4x4, stream, {}, {{"ABCD", {1}}})},
        {"chunk_type_not_letters", assemble(kGrey4x4, stream, {{"ab1D", {1}}})},
        {"chunk_length_above_2_31", hugeLength},
        {"idat_split_by_text", splitByText},
        {"palette_missing", assemble(pal, palStream)},
        {"palette_after_data", assemble(pal, palStream, {}, {{"PLTE", Bytes(12, 9)}})},
        {"palette_twice", assemble(pal, palStream, {{"PLTE", Bytes(12, 9)}, {"PLTE", Bytes(12, 9)}})},
        {"palette_length_13", assemble(pal, palStream, {{"PLTE", Bytes(13, 9)}})},
        {"palette_empty", assemble(pal, palStream, {{"PLTE", {}}})},
        {"palette_257_entries", assemble(pal, palStream, {{"PLTE", Bytes(771, 9)}})},
        {"grey_palette_twice",
         assemble(kGrey4x4, stream, {{"PLTE", Bytes(12, 9)}, {"PLTE", Bytes(12, 9)}})},
        {"zlib_preset_dictionary", assemble(kGrey4x4, zlibWithDictionary)},
        {"window_too_small_for_copy", assemble({99, 6, 0, 8, false}, tinyWindowFarCopy)},
        {"depth_3", assemble({4, 4, 0, 3, false}, stream)},
        {"rgb_depth_4", assemble({4, 4, 2, 4, false}, stream)},
        {"width_0", assemble({0, 4, 0, 8, false}, stream)},
        {"width_above_2_31", assemble({0x80000000u, 1, 0, 8, false}, stream)},
        {"width_above_cap", assemble({16385, 1, 0, 8, false}, stream)},
        {"pixels_beyond_inflate_ratio", assemble({16384, 16384, 6, 16, false}, stream)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(sameAsLibpng(c.file, c.name)) << c.name;
        std::unique_ptr<Texture> tex;
        EXPECT_NE(png::decode(c.file.data(), c.file.size(), tex), png::Result::ok) << c.name;
        EXPECT_FALSE(tex) << c.name;
    }
    // The same file undamaged decodes.
    EXPECT_TRUE(sameAsLibpng(good, "good"));
}

// What libpng lets go (with a warning at most), we let go too, with the same
// pixels: data after the stream's end, more image data than the rows take (its
// Adler-32 is then never reached), palette indexes beyond the palette (black),
// a palette in a grey image, broken ancillary chunks, an ancillary chunk that
// libpng does not know ahead of IHDR.
TEST(PngReader, LeniencyAsLibpng) {
    const Bytes rows = grey4x4Rows();
    const Bytes stream = deflated(rows);
    Bytes trailing = stream;
    trailing.insert(trailing.end(), {0, 1, 2, 3});
    Bytes tooMuchBadAdler = deflated(grey4x4Rows(5));
    tooMuchBadAdler.back() ^= 1;
    const Layout pal = {4, 4, 3, 8, false};
    Bytes brokenText = {137, 80, 78, 71, 13, 10, 26, 10};
    appendChunk(brokenText, "IHDR", header(4, 4, 8, 0));
    appendChunk(brokenText, "tEXt", {'k', 0, 'v'}, true);
    appendChunk(brokenText, "IDAT", stream);
    appendChunk(brokenText, "IEND", {});
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"bytes_after_stream_end", assemble(kGrey4x4, trailing)},
        {"idat_after_stream_end", assemble(kGrey4x4, stream, {}, {{"IDAT", {1, 2, 3}}})},
        {"idat_after_text", assemble(kGrey4x4, stream, {}, {{"tEXt", {'k', 0, 'v'}}, {"IDAT", {1, 2}}})},
        {"more_rows_than_the_image", assemble(kGrey4x4, deflated(grey4x4Rows(5)))},
        {"more_rows_bad_adler", assemble(kGrey4x4, tooMuchBadAdler)},
        {"palette_index_beyond_palette", assemble(pal, stream, {{"PLTE", patternBytes(9, 4)}})},
        {"palette_longer_than_depth_indexes",
         assemble({4, 4, 3, 2, false}, deflated({0, 0x1B, 0, 0xE4, 0, 0x39, 0, 0xFF}),
                  {{"PLTE", patternBytes(15, 4)}})},
        {"grey_palette", assemble(kGrey4x4, stream, {{"PLTE", Bytes(13, 9)}})},
        {"grey_palette_after_data",
         assemble(kGrey4x4, stream, {}, {{"PLTE", Bytes(12, 9)}, {"PLTE", Bytes(12, 9)}})},
        {"rgb_palette_length_13",
         assemble({4, 4, 2, 8, false}, deflated(Bytes(4 * 13, 0)), {{"PLTE", Bytes(13, 9)}})},
        {"ancillary_crc_broken", brokenText},
        {"unknown_ancillary_before_ihdr",
         [&] {
             Bytes f = {137, 80, 78, 71, 13, 10, 26, 10};
             appendChunk(f, "prVW", {1, 2, 3}, true);
             const Bytes rest = assemble(kGrey4x4, stream);
             f.insert(f.end(), rest.begin() + 8, rest.end());
             return f;
         }()},
        {"iend_with_data",
         [&] {
             Bytes f = assemble(kGrey4x4, stream);
             f.resize(f.size() - 12);
             appendChunk(f, "IEND", {1, 2});
             return f;
         }()},
        {"bytes_after_iend",
         [&] {
             Bytes f = assemble(kGrey4x4, stream);
             f.insert(f.end(), {9, 9, 9});
             return f;
         }()},
    };
    for (const auto& c : cases) EXPECT_TRUE(sameAsLibpng(c.file, c.name)) << c.name;
}

// libpng hands the stream to zlib in pieces of 8192 bytes: after the last row
// it looks no further than the piece in hand, so a bad Adler-32 just past a
// piece's end is let go, and within it refused. The rows here end near the
// end of the first piece, and the stream's end (03 00, then a wrong Adler-32)
// straddles it.
TEST(PngReader, StreamEndBesideLibpngsReadPieces) {
    int accepted = 0, refused = 0;
    for (int end = 8180; end <= 8200; ++end) {
        const uint32_t w = uint32_t(end - 8);  // zlib header, stored block header, filter byte
        Bytes rows(size_t(w) + 1, 0);
        for (uint32_t i = 1; i <= w; ++i) rows[i] = uint8_t(i * 13);
        const uint16_t len = uint16_t(rows.size());
        Bytes stream = {
            0x78, 0x01, 0x00, uint8_t(len), uint8_t(len >> 8), uint8_t(~len), uint8_t(~len >> 8)};
        stream.insert(stream.end(), rows.begin(), rows.end());
        stream.insert(stream.end(), {0x03, 0x00, 0x12, 0x34, 0x56, 0x78});
        if (sameAsLibpng(assemble({w, 1, 0, 8, false}, stream), "end " + std::to_string(end)))
            ++accepted;
        else
            ++refused;
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

// Every PNG the project ships: fixtures, fuzz seeds and fuzz regressions.
TEST(PngReader, ProjectFilesAsLibpng) {
    namespace fs = std::filesystem;
    const std::string source = PELAGIC_SOURCE_ROOT;
    int files = 0;
    for (const char* dir :
         {"tests/fixtures/images/png", "fuzz/corpus/fuzz_png", "fuzz/regressions/fuzz_png"}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(fs::path(source) / dir, ec)) {
            const std::string name = e.path().string();
            // The fixtures' expected results sit beside them.
            if (name.find(".expected.") != std::string::npos) continue;
            Bytes file;
            ASSERT_TRUE(readWholeFile(name, file)) << name;
            sameAsLibpng(file, name);
            ++files;
        }
    }
    EXPECT_GT(files, 50);
}

// Rewrites every chunk's CRC, so that damage inside a chunk reaches the
// decoders' later checks.
void rewriteCrcs(Bytes& f) {
    size_t at = 8;
    while (at + 12 <= f.size()) {
        const uint32_t length =
            uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3];
        if (length > f.size() - at - 12) return;
        const uint32_t crc = uint32_t(crc32(0, f.data() + at + 4, uInt(length + 4)));
        for (int i = 0; i < 4; ++i) f[at + 8 + length + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
        at += 12 + length;
    }
}

// Each shorter prefix of a file is refused, and each single flipped bit, CRCs
// mended or not, gives libpng's outcome.
TEST(PngReader, PrefixesAndBitFlipsAsLibpng) {
    Layout l = {9, 7, 6, 8, true};
    const Bytes file = assemble(l, deflated(filteredImage(l, 5, 9)), {}, {}, 40);
    for (size_t n = 1; n < file.size(); ++n)
        EXPECT_FALSE(
            sameAsLibpng(Bytes(file.begin(), file.begin() + long(n)), "prefix " + std::to_string(n)));
    for (size_t i = 8; i < file.size(); ++i)
        for (int bit : {0, 3, 7}) {
            Bytes f = file;
            f[i] ^= uint8_t(1 << bit);
            sameAsLibpng(f, "flip " + std::to_string(i) + "." + std::to_string(bit));
            rewriteCrcs(f);
            sameAsLibpng(f, "flip, CRC mended " + std::to_string(i) + "." + std::to_string(bit));
        }
}

// ---- the inflater chosen by the stream's ratio ----

// Grey rows of a photograph's compression ratio (about 2 to 1 here): three
// bits of noise on a slow ramp, filter bytes 0.
Bytes photoLikeRows(uint32_t w, uint32_t h) {
    Bytes raw;
    const Bytes noise = patternBytes(size_t(w) * h, 21);
    for (uint32_t y = 0; y < h; ++y) {
        raw.push_back(0);
        for (uint32_t x = 0; x < w; ++x) raw.push_back(uint8_t(100 + x / 16 + (noise[y * w + x] & 7)));
    }
    return raw;
}

// Re-checks the zlib header's check bits after its flags were changed.
Bytes withHeader(Bytes stream, uint8_t cmf, uint8_t flags) {
    stream[0] = cmf;
    stream[1] = uint8_t(flags & 0xE0);
    stream[1] = uint8_t(stream[1] + (31 - (unsigned(cmf) << 8 | stream[1]) % 31) % 31);
    return stream;
}

TEST(PngReader, InflaterChosenByRatio) {
    const Bytes photo = photoLikeRows(64, 64);
    const Bytes photoStream = deflated(photo);
    EXPECT_EQ(png::inflaterFor(photoStream.size(), photo.size()), png::Inflater::isal);
    const Bytes flat(photo.size(), 0);
    EXPECT_EQ(png::inflaterFor(deflated(flat).size(), flat.size()), png::Inflater::libdeflate);
    const Bytes noise = patternBytes(photo.size(), 4);
    EXPECT_EQ(png::inflaterFor(deflated(noise).size(), noise.size()), png::Inflater::libdeflate);
    EXPECT_EQ(png::inflaterFor(0, 100), png::Inflater::libdeflate);
}

// A stream routed to ISA-L gives libpng's outcome on every damage to its zlib
// layer: what ISA-L does not finish cleanly with exactly the rows goes to the
// other routes, which refuse or let go as before.
TEST(PngReader, IsalRoutedStreamsAsLibpng) {
    const Layout l = {64, 64, 0, 8, false};
    const Bytes rows = photoLikeRows(64, 64);
    const Bytes stream = deflated(rows);
    ASSERT_EQ(png::inflaterFor(stream.size(), rows.size()), png::Inflater::isal);
    Bytes badAdler = stream;
    badAdler.back() ^= 0x40;
    Bytes trailing = stream;
    trailing.insert(trailing.end(), {7, 7, 7});
    Bytes extraRow = photoLikeRows(64, 65);
    Bytes extraRowBadAdler = deflated(extraRow);
    extraRowBadAdler.back() ^= 1;
    const auto cut = [&](size_t n) { return Bytes(stream.begin(), stream.end() - long(n)); };
    const struct {
        const char* name;
        Bytes stream;
        bool loads;
    } cases[] = {
        {"whole", stream, true},
        {"bytes_after_the_end", trailing, true},
        {"one_row_more", deflated(extraRow), true},
        {"one_row_more_bad_adler", extraRowBadAdler, true},
        {"adler32", badAdler, false},
        {"adler32_cut_short", cut(2), false},
        {"no_adler32", cut(4), false},
        {"deflate_cut_short", cut(40), false},
        {"one_row_fewer", deflated(photoLikeRows(64, 63)), false},
        {"check_bits", [&] { Bytes s = stream; s[1] ^= 1; return s; }(), false},
        {"window_64k", withHeader(stream, 0x88, stream[1]), false},
        {"method_9", withHeader(stream, 0x79, stream[1]), false},
        {"preset_dictionary", withHeader(stream, 0x78, uint8_t(stream[1] | 0x20)), false},
    };
    for (const auto& c : cases) {
        // One chunk and libpng's 8 KiB chunks: the joined stream is the same.
        for (size_t idat : {size_t(1) << 20, size_t(8192), size_t(333)}) {
            const Bytes file = assemble(l, c.stream, {}, {}, idat);
            EXPECT_EQ(sameAsLibpng(file, c.name), c.loads) << c.name << " in chunks of " << idat;
        }
    }
}

// Single flipped bits in the deflate data of an ISA-L-routed stream, CRCs
// mended: ISA-L must accept no stream that the other routes refuse.
TEST(PngReader, IsalRoutedBitFlipsAsLibpng) {
    const Layout l = {24, 24, 0, 8, false};
    const Bytes rows = photoLikeRows(24, 24);
    const Bytes stream = deflated(rows);
    ASSERT_EQ(png::inflaterFor(stream.size(), rows.size()), png::Inflater::isal);
    const Bytes file = assemble(l, stream);
    const size_t first = 8 + 25 + 8;  // signature, IHDR, the IDAT header
    for (size_t i = first; i < first + stream.size(); ++i)
        for (int bit = 0; bit < 8; ++bit) {
            Bytes f = file;
            f[i] ^= uint8_t(1 << bit);
            rewriteCrcs(f);
            sameAsLibpng(f, "flip " + std::to_string(i) + "." + std::to_string(bit));
        }
}
}  // namespace
