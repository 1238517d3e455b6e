// A file of a few hundred bytes that claims a huge image or archive member
// must be refused before anything of the claimed size is allocated. Every
// allocation of the process is watched (allocation_watch.h), and the largest
// single request made while a parser runs is compared with a bound far below
// the claims.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "allocation_watch.h"
#include "fuzz_support.h"
#include "images/dds_loader.h"
#include "images/texture.h"
#include "images/texture_loader.h"
#include "rar/rar.h"
#include "vfs/zip_file_system.h"

namespace {

// Far above what the parsers need for these inputs (libjpeg's and zlib's
// working memory, the RAR window of 1 MiB), far below any claim made here.
constexpr size_t kBound = size_t(8) << 20;

using Bytes = std::vector<uint8_t>;

void put16le(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32le(Bytes& b, uint32_t v) {
    put16le(b, v & 0xFFFF);
    put16le(b, v >> 16);
}
void put16be(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void put32be(Bytes& b, uint32_t v) {
    put16be(b, v >> 16);
    put16be(b, v & 0xFFFF);
}
void add(Bytes& b, std::initializer_list<uint8_t> more) { b.insert(b.end(), more); }
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

Bytes bmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression, const Bytes& pixels) {
    Bytes b = {'B', 'M'};
    const uint32_t palette = bits <= 8 ? 4u << bits : 0;
    put32le(b, 54 + palette + uint32_t(pixels.size()));
    put32le(b, 0);
    put32le(b, 54 + palette);
    put32le(b, 40);
    put32le(b, uint32_t(width));
    put32le(b, uint32_t(height));
    put16le(b, 1);
    put16le(b, bits);
    put32le(b, compression);
    for (int i = 0; i < 5; ++i) put32le(b, 0);
    b.resize(b.size() + palette, 0x40);
    append(b, pixels);
    return b;
}

Bytes tga(uint8_t type, uint16_t width, uint16_t height, uint8_t depth, const Bytes& pixels) {
    Bytes b = {0, 0, type, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    put16le(b, width);
    put16le(b, height);
    b.push_back(depth);
    b.push_back(0x20);
    append(b, pixels);
    return b;
}

Bytes dds(uint32_t width, uint32_t height, uint32_t pixelFlags, const char* fourCC, uint32_t bits,
          uint32_t mipmaps, uint32_t caps2, size_t dataBytes) {
    Bytes b = {'D', 'D', 'S', ' '};
    put32le(b, 124);
    put32le(b, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000);
    put32le(b, height);
    put32le(b, width);
    put32le(b, 0);
    put32le(b, 0);
    put32le(b, mipmaps);
    b.resize(b.size() + 44, 0);
    put32le(b, 32);
    put32le(b, pixelFlags);
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(fourCC[i]));
    put32le(b, bits);
    put32le(b, 0xFF0000);
    put32le(b, 0xFF00);
    put32le(b, 0xFF);
    put32le(b, 0xFF000000);
    put32le(b, 0x1000 | 0x8 | 0x400000);
    put32le(b, caps2);
    b.resize(128, 0);
    b.resize(128 + dataBytes, 0x5A);
    return b;
}

// The same with the DX10 extension (DXGI format, 2D, misc flag, one image) and
// `dataBytes` after it.
Bytes ddsDx10(uint32_t dxgi, uint32_t mipmaps, uint32_t miscFlag, size_t dataBytes) {
    Bytes b = dds(16384, 16384, 0x4, "DX10", 0, mipmaps, 0, 0);
    for (uint32_t v : {dxgi, 3u, miscFlag, 1u, 0u}) put32le(b, v);
    b.resize(b.size() + dataBytes, 0x5A);
    return b;
}

void pngChunk(Bytes& b, const char* type, const Bytes& body) {
    put32be(b, uint32_t(body.size()));
    Bytes typed(type, type + 4);
    append(typed, body);
    append(b, typed);
    put32be(b, uint32_t(crc32(0L, typed.data(), uInt(typed.size()))));
}

Bytes png(uint32_t width, uint32_t height, uint8_t colourType) {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    put32be(ihdr, width);
    put32be(ihdr, height);
    for (uint8_t v : {uint8_t(8), colourType, uint8_t(0), uint8_t(0), uint8_t(0)}) ihdr.push_back(v);
    pngChunk(b, "IHDR", ihdr);
    // A zlib stream of a few rows of zeros, far short of the image.
    Bytes raw(4096, 0);
    Bytes packed(compressBound(uLong(raw.size())));
    uLongf packedSize = uLongf(packed.size());
    compress(packed.data(), &packedSize, raw.data(), uLong(raw.size()));
    packed.resize(packedSize);
    pngChunk(b, "IDAT", packed);
    pngChunk(b, "IEND", {});
    return b;
}

// A small image whose first ancillary chunk claims a gigabyte of text; the
// file ends a few bytes into it.
Bytes pngHugeText() {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    put32be(ihdr, 32);
    put32be(ihdr, 32);
    add(ihdr, {8, 2, 0, 0, 0});
    pngChunk(b, "IHDR", ihdr);
    put32be(b, 0x40000000);
    add(b, {'t', 'E', 'X', 't', 'K', 'e', 'y', 0, 'v', 'a', 'l'});
    return b;
}

// Baseline JPEG, one grey component, one Huffman code per table (DC category
// 0, AC end of block), so each 8x8 block costs two bits: the scan given here
// covers a few thousand blocks of the millions the frame claims.
Bytes jpeg(uint16_t width, uint16_t height) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xDB};
    put16be(b, 67);
    b.push_back(0);
    b.resize(b.size() + 64, 1);
    add(b, {0xFF, 0xC0});
    put16be(b, 11);
    b.push_back(8);
    put16be(b, height);
    put16be(b, width);
    add(b, {1, 1, 0x11, 0});
    for (uint8_t tableClass : {uint8_t(0x00), uint8_t(0x10)}) {
        add(b, {0xFF, 0xC4});
        put16be(b, 3 + 16 + 1);
        add(b, {tableClass, 1});
        b.resize(b.size() + 15, 0);
        b.push_back(0);
    }
    add(b, {0xFF, 0xDA});
    put16be(b, 8);
    add(b, {1, 1, 0x00, 0, 63, 0});
    b.resize(b.size() + 1024, 0x00);
    add(b, {0xFF, 0xD9});
    return b;
}

Bytes zip(uint16_t method, uint32_t compressedSize, uint32_t uncompressedSize, size_t dataBytes) {
    const std::string name = "big.bin";
    Bytes b;
    put32le(b, 0x04034b50);
    for (uint32_t v : {20u, 0u, uint32_t(method), 0u, 0u}) put16le(b, v);
    put32le(b, 0);
    put32le(b, compressedSize);
    put32le(b, uncompressedSize);
    put16le(b, uint32_t(name.size()));
    put16le(b, 0);
    b.insert(b.end(), name.begin(), name.end());
    b.resize(b.size() + dataBytes, 0x03);
    const uint32_t central = uint32_t(b.size());
    put32le(b, 0x02014b50);
    for (uint32_t v : {20u, 20u, 0u, uint32_t(method), 0u, 0u}) put16le(b, v);
    put32le(b, 0);
    put32le(b, compressedSize);
    put32le(b, uncompressedSize);
    for (uint32_t v : {uint32_t(name.size()), 0u, 0u, 0u, 0u}) put16le(b, v);
    put32le(b, 0);
    put32le(b, 0);
    b.insert(b.end(), name.begin(), name.end());
    const uint32_t centralSize = uint32_t(b.size()) - central;
    put32le(b, 0x06054b50);
    for (uint32_t v : {0u, 0u, 1u, 1u}) put16le(b, v);
    put32le(b, centralSize);
    put32le(b, central);
    put16le(b, 0);
    return b;
}

uint16_t rarCrc(const Bytes& b, size_t from, size_t count) {
    return uint16_t(crc32(0L, b.data() + from, uInt(count)) & 0xFFFF);
}

// RAR 2.0 archive with one member whose header claims `unpacked` bytes.
Bytes rar(uint8_t method, uint32_t packed, uint32_t unpacked, size_t dataBytes) {
    Bytes b = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    const size_t main = b.size();
    put16le(b, 0);
    b.push_back(0x73);
    put16le(b, 0);
    put16le(b, 13);
    put16le(b, 0);
    put32le(b, 0);
    const uint16_t mainCrc = rarCrc(b, main + 2, 11);
    b[main] = uint8_t(mainCrc);
    b[main + 1] = uint8_t(mainCrc >> 8);
    const std::string name = "BIG.BIN";
    const size_t file = b.size();
    put16le(b, 0);
    b.push_back(0x74);
    put16le(b, 0x8000);
    put16le(b, uint32_t(32 + name.size()));
    put32le(b, packed);
    put32le(b, unpacked);
    b.push_back(2);
    put32le(b, 0);
    put32le(b, 0);
    b.push_back(20);
    b.push_back(method);
    put16le(b, uint32_t(name.size()));
    put32le(b, 0x20);
    b.insert(b.end(), name.begin(), name.end());
    const uint16_t fileCrc = rarCrc(b, file + 2, b.size() - file - 2);
    b[file] = uint8_t(fileCrc);
    b[file + 1] = uint8_t(fileCrc >> 8);
    b.resize(b.size() + dataBytes, 0x11);
    return b;
}

void putVint(Bytes& b, uint64_t v) {
    do {
        uint8_t x = v & 0x7F;
        v >>= 7;
        b.push_back(uint8_t(x | (v ? 0x80 : 0)));
    } while (v);
}

// RAR 5 header: CRC-32, size, type, flags, data size, body; then the data.
void rar5Header(Bytes& b, uint64_t type, const Bytes& body, size_t dataBytes) {
    Bytes rest;
    putVint(rest, type);
    putVint(rest, dataBytes ? 2 : 0);
    if (dataBytes) putVint(rest, dataBytes);
    rest.insert(rest.end(), body.begin(), body.end());
    Bytes h;
    putVint(h, rest.size());
    h.insert(h.end(), rest.begin(), rest.end());
    put32le(b, uint32_t(crc32(0L, h.data(), uInt(h.size()))));
    b.insert(b.end(), h.begin(), h.end());
    b.resize(b.size() + dataBytes, 0x11);
}

// RAR 5 archive of `members` copies of one member claiming `unpacked` bytes,
// the later ones solid when `compression` has the solid bit.
Bytes rar5(uint64_t compression, uint64_t unpacked, size_t dataBytes, int members = 1) {
    Bytes b = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
    rar5Header(b, 1, {0}, 0);
    for (int i = 0; i < members; ++i) {
        Bytes body;
        putVint(body, 0);  // no CRC
        putVint(body, unpacked);
        putVint(body, 0x81A4);
        putVint(body, i == 0 ? compression & ~uint64_t(0x40) : compression);
        putVint(body, 1);
        const std::string name = i + 1 == members ? "big.bin" : "first.bin";
        putVint(body, name.size());
        body.insert(body.end(), name.begin(), name.end());
        rar5Header(b, 2, body, dataBytes);
    }
    rar5Header(b, 5, {0}, 0);
    return b;
}

// Each parser road returns whether it produced anything.
bool viaRegistry(const Bytes& file, const char* extension) {
    const std::string path = std::string("pelagic-bounds-input/input.") + extension;
    fuzz::serveFromChain(path, file.data(), file.size());
    std::unique_ptr<Texture> texture(loadTexture(path.c_str()));
    return texture != nullptr;
}

bool viaCubeFaces(const Bytes& file) {
    std::unique_ptr<DataBuffer> buffer(fuzz::copyToBuffer(file.data(), file.size()));
    Texture* faces[6] = {};
    DdsLoader loader;
    const bool ok = loader.loadCubeFaces(buffer.get(), faces);
    bool any = false;
    for (Texture* face : faces) {
        any = any || face;
        delete face;
    }
    return ok && any;
}

bool viaZip(const Bytes& file) {
    fuzz::ScratchFile archive(".zip");
    if (!archive.write(file.data(), file.size())) return true;
    ZipFileSystem source(archive.path());
    std::unique_ptr<DataBuffer> member(source.getFile("big.bin"));
    return member != nullptr;
}

bool viaRar(const Bytes& file) {
    uint8_t* member = nullptr;
    uint32_t size = 0;
    const int ok = rarGetFileMem(&member, &size, "big.bin", file.data(), file.size(), "");
    std::free(member);
    return ok != 0;
}

struct Claim {
    const char* name;
    std::function<Bytes()> build;
    std::function<bool(const Bytes&)> parse;
};

std::function<bool(const Bytes&)> registry(const char* extension) {
    return [extension](const Bytes& b) { return viaRegistry(b, extension); };
}

const Claim kClaims[] = {
    {"bmp_24bit", [] { return bmp(16384, 16384, 24, 0, Bytes(64, 1)); }, registry("bmp")},
    {"bmp_32bit_top_down", [] { return bmp(16384, -16384, 32, 0, Bytes(64, 1)); }, registry("bmp")},
    // End of bitmap at once: legal, and blank beyond its first byte.
    {"bmp_rle8_end_of_bitmap",
     [] {
         return bmp(16384, 16384, 8, 1, Bytes{0, 1});
     },
     registry("bmp")},
    {"bmp_rle4_deltas",
     [] {
         return bmp(16384, 16384, 4, 2, Bytes{0, 2, 255, 255, 0, 1});
     },
     registry("bmp")},
    {"tga_true_colour", [] { return tga(2, 16384, 16384, 32, Bytes(64, 1)); }, registry("tga")},
    {"tga_rle_runs", [] { return tga(10, 16384, 16384, 24, Bytes(400, 0xFF)); }, registry("tga")},
    {"tga_mapped_grey", [] { return tga(3, 16384, 16384, 8, Bytes(64, 1)); }, registry("tga")},
    {"dds_dxt1", [] { return dds(16384, 16384, 0x4, "DXT1", 0, 15, 0, 256); }, registry("dds")},
    {"dds_dxt5", [] { return dds(16384, 16384, 0x4, "DXT5", 0, 1, 0, 256); }, registry("dds")},
    {"dds_rgba32", [] { return dds(16384, 16384, 0x41, "\0\0\0\0", 32, 1, 0, 256); }, registry("dds")},
    {"dds_cube_rgb24", [] { return dds(16384, 16384, 0x40, "\0\0\0\0", 24, 1, 0xFE00, 256); },
     viaCubeFaces},
    {"dds_cube_dxt1", [] { return dds(16384, 16384, 0x4, "DXT1", 0, 15, 0xFE00, 256); }, viaCubeFaces},
    {"dds_dx10_bc7", [] { return ddsDx10(98, 15, 0, 256); }, registry("dds")},
    {"dds_dx10_rgba32f", [] { return ddsDx10(2, 1, 0, 256); }, registry("dds")},
    {"dds_dx10_cube_rgba16f", [] { return ddsDx10(10, 1, 0x4, 256); }, viaCubeFaces},
    {"dds_dx10_cube_bc6h", [] { return ddsDx10(95, 15, 0x4, 256); }, viaCubeFaces},
    {"png_rgba", [] { return png(16384, 16384, 6); }, registry("png")},
    {"png_grey", [] { return png(16384, 16384, 0); }, registry("png")},
    {"png_text_chunk", pngHugeText, registry("png")},
    {"jpeg_baseline_grey", [] { return jpeg(16384, 16384); }, registry("jpg")},
    {"zip_stored_lying_size", [] { return zip(0, 16, 0x3FFFFFFF, 16); }, viaZip},
    {"zip_deflated_beyond_ratio", [] { return zip(8, 16, 0x3FFFFFFF, 16); }, viaZip},
    {"zip_member_over_cap", [] { return zip(8, 16, 0xFFFFFFFF, 16); }, viaZip},
    {"rar_stored_lying_size", [] { return rar(0x30, 16, 0x3FFFFFFF, 16); }, viaRar},
    {"rar_packed_beyond_ratio", [] { return rar(0x33, 16, 0x3FFFFFFF, 16); }, viaRar},
    {"rar_member_over_cap", [] { return rar(0x35, 16, 0xFFFFFFF0, 16); }, viaRar},
    {"rar5_stored_lying_size", [] { return rar5(0, 0x3FFFFFFF, 16); }, viaRar},
    {"rar5_packed_beyond_ratio", [] { return rar5(3u << 7, 0xFFFFFFF0, 1024); }, viaRar},
    // Within the ratio, with a 1 GiB dictionary: memory follows what is decoded.
    {"rar5_garbage_within_ratio", [] { return rar5((3u << 7) | (13u << 10), 0x7000000, 4096); }, viaRar},
    {"rar5_solid_huge_window", [] { return rar5((3u << 7) | (13u << 10) | 0x40, 0x4000000, 2048, 2); },
     viaRar},
};

// Names the case in test listings instead of dumping the struct's bytes.
void PrintTo(const Claim& claim, std::ostream* os) { *os << claim.name; }

class HugeClaim : public ::testing::TestWithParam<Claim> {};

TEST_P(HugeClaim, IsRefusedWithoutLargeAllocation) {
    const Claim& claim = GetParam();
    const Bytes file = claim.build();
    ASSERT_LT(file.size(), size_t(8192));
    fuzz::resetLargestAllocation();
    const bool produced = claim.parse(file);
    const size_t largest = fuzz::largestAllocation();
    EXPECT_FALSE(produced);
    EXPECT_LT(largest, kBound) << "largest single allocation " << largest << " bytes from a "
                               << file.size() << "-byte file";
}

INSTANTIATE_TEST_SUITE_P(Parsers, HugeClaim, ::testing::ValuesIn(kClaims),
                         [](const ::testing::TestParamInfo<Claim>& param) {
                             return std::string(param.param.name);
                         });

// Without this the bound above could pass with a counter that sees nothing.
TEST(AllocationCounter, SeesLargeBlocks) {
    fuzz::resetLargestAllocation();
    void* raw = std::malloc(kBound * 3);
    // Keeps the compiler from pairing away the malloc and free.
    asm volatile("" : : "g"(raw) : "memory");
    const size_t largest = fuzz::largestAllocation();
    std::free(raw);
    EXPECT_GE(largest, kBound * 3);
}

}  // namespace
