// BMP and TGA decode throughput on 2048 x 2048 images generated here.
#include "bench_support.h"
#include "images/bmp_loader.h"
#include "images/tga_loader.h"

namespace {

using imgbench::Bytes;
using imgbench::Lcg;

// Width and height of each image, and the length in pixels that the run-length encoders must fill
// exactly in every row.
constexpr uint32_t kSide = 2048;

void put16(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(Bytes& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Returns everything that precedes the pixels. The file size and image size fields need the final
// byte count, so callers build the pixel data first and append it afterwards.
Bytes bmpHeaders(uint32_t bits, uint32_t compression, uint32_t paletteEntries, size_t pixelBytes) {
    Bytes out{'B', 'M'};
    // File header (14) plus info header (40), then 4 bytes per palette entry: 256 entries put the
    // pixels at byte 1078.
    const uint32_t offset = 54 + 4 * paletteEntries;
    put32(out, uint32_t(offset + pixelBytes));
    put32(out, 0);
    put32(out, offset);
    put32(out, 40);
    put32(out, kSide);
    put32(out, kSide);
    put16(out, 1);
    put16(out, uint16_t(bits));
    put32(out, compression);
    put32(out, uint32_t(pixelBytes));
    put32(out, 2835);
    put32(out, 2835);
    put32(out, paletteEntries);
    put32(out, 0);
    // Entries are blue, green, red and a reserved zero. The casts wrap, so entry 40 is 40, 215, 24
    // (280 - 256), 0.
    for (uint32_t i = 0; i < paletteEntries; ++i)
        out.insert(out.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0});
    return out;
}

// A smooth picture with noise, as photographs and textures have.
uint8_t photoSample(uint32_t x, uint32_t y, uint32_t channel, Lcg& noise) {
    // The cast wraps modulo 256: at x = y = 2000 the ramp is 500 for every channel, and noise of
    // 12 makes 512, stored as 0.
    return uint8_t((x * (channel + 1) + y * (3 - channel)) / 16 + (noise.next() & 15));
}

const Bytes& bmp24() {
    static const Bytes file = [] {
        Lcg noise;
        const size_t stride = kSide * 3;  // already a multiple of 4
        Bytes pixels(stride * kSide);
        for (uint32_t y = 0; y < kSide; ++y)
            for (uint32_t x = 0; x < kSide; ++x)
                for (uint32_t c = 0; c < 3; ++c)
                    pixels[y * stride + x * 3 + c] = photoSample(x, y, c, noise);
        Bytes out = bmpHeaders(24, 0, 0, pixels.size());
        out.insert(out.end(), pixels.begin(), pixels.end());
        return out;
    }();
    return file;
}

// Rows of runs 1..40 pixels long, each of one palette index.
std::vector<uint8_t> runRow(Lcg& rng) {
    // The last run is clipped so that the row ends at exactly kSide pixels. Neighbouring runs may
    // draw the same index and merge, so a repeat can exceed 40.
    std::vector<uint8_t> row;
    while (row.size() < kSide) {
        const size_t len = std::min<size_t>(1 + rng.next() % 40, kSide - row.size());
        const uint8_t v = uint8_t(rng.next());
        row.insert(row.end(), len, v);
    }
    return row;
}

// RLE8: encoded runs for repeats, absolute runs for stretches of singles.
void encodeRle8Row(const std::vector<uint8_t>& row, Bytes& out) {
    // Writes one row without its end-of-line marker, which the caller adds. Each pass consumes at
    // least one pixel, so the loop ends.
    size_t i = 0;
    while (i < row.size()) {
        // A run's length is stored in one byte, hence the limit of 255.
        size_t run = 1;
        while (i + run < row.size() && run < 255 && row[i + run] == row[i]) ++run;
        if (run >= 2) {
            out.insert(out.end(), {uint8_t(run), row[i]});
            i += run;
            continue;
        }
        // No repeat starts at i, so this collects singles and stops before a pixel that equals its
        // successor, leaving that pair for an encoded run. In 1 2 3 4 4 it takes three pixels.
        size_t lit = 1;
        while (i + lit < row.size() && lit < 255 &&
               !(i + lit + 1 < row.size() && row[i + lit] == row[i + lit + 1]))
            ++lit;
        // After a zero byte, 0, 1 and 2 are escape codes (end of line, end of bitmap, delta), so
        // an absolute run needs at least 3 pixels. Shorter stretches go out as runs of length one.
        if (lit < 3) {
            for (size_t k = 0; k < lit; ++k) out.insert(out.end(), {1, row[i + k]});
        } else {
            out.insert(out.end(), {0, uint8_t(lit)});
            out.insert(out.end(), row.begin() + std::ptrdiff_t(i),
                       row.begin() + std::ptrdiff_t(i + lit));
            // Absolute runs are padded to an even number of bytes, and the pad is not counted: 1 2
            // 3 becomes 0 3 1 2 3 0.
            if (lit & 1) out.push_back(0);
        }
        i += lit;
    }
}

const Bytes& bmpRle8() {
    static const Bytes file = [] {
        Lcg rng;
        Bytes stream;
        for (uint32_t y = 0; y < kSide; ++y) {
            encodeRle8Row(runRow(rng), stream);
            // End of line; the pair 0, 1 after the loop ends the bitmap.
            stream.insert(stream.end(), {0, 0});
        }
        stream.insert(stream.end(), {0, 1});
        // 8 bits per pixel, compression 1 (RLE8) and a full palette, because the rows use any
        // index from 0 to 255.
        Bytes out = bmpHeaders(8, 1, 256, stream.size());
        out.insert(out.end(), stream.begin(), stream.end());
        return out;
    }();
    return file;
}

// TGA type 10, 24 bits: per row, stretches of one colour (run packets)
// alternate with noisy stretches (raw packets); packets stay within a row.
const Bytes& tgaRle24() {
    static const Bytes file = [] {
        Lcg rng;
        // The first 12 of the 18 header bytes: no image ID, no colour map, type 10, origin at
        // zero. Size, depth and a zero descriptor (no alpha bits, bottom-left origin) follow.
        Bytes out{0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        put16(out, kSide);
        put16(out, kSide);
        out.push_back(24);
        out.push_back(0);
        for (uint32_t y = 0; y < kSide; ++y) {
            uint32_t x = 0;
            // Reset for each row, so every row opens with a raw packet.
            bool run = false;
            while (x < kSide) {
                // A packet holds 1 to 128 pixels; clipping to the rest of the row keeps it from
                // crossing into the next.
                const uint32_t len = std::min<uint32_t>(1 + rng.next() % 128, kSide - x);
                // The top bit marks a run and the low seven hold the length minus one: 5 pixels
                // give 0x84 as a run, 0x04 as raw.
                out.push_back(uint8_t((run ? 0x80 : 0) | (len - 1)));
                // A run packet carries its colour once, a raw packet one colour per pixel.
                for (uint32_t k = 0; k < (run ? 1 : len); ++k)
                    for (uint32_t c = 0; c < 3; ++c) out.push_back(photoSample(x + k, y, c, rng));
                x += len;
                run = !run;
            }
        }
        return out;
    }();
    return file;
}

// 12,582,912 bytes, three for each pixel; widening to size_t first keeps the product out of 32-bit
// arithmetic.
constexpr size_t kRgbOut = size_t(kSide) * kSide * 3;

void BM_Bmp24_Pelagic(benchmark::State& s) {
    BmpLoader loader;
    imgbench::decodeWith(s, loader, bmp24());
}
void BM_Bmp24_Stb(benchmark::State& s) { imgbench::decodeWithStb(s, bmp24()); }
void BM_BmpRle8_Pelagic(benchmark::State& s) {
    BmpLoader loader;
    imgbench::decodeWith(s, loader, bmpRle8());
}
// stb_image does not read run-length BMPs; the case shows that it refuses.
void BM_BmpRle8_Stb(benchmark::State& s) { imgbench::decodeWithStb(s, bmpRle8()); }
void BM_TgaRle24_Pelagic(benchmark::State& s) {
    TgaLoader loader;
    imgbench::decodeWith(s, loader, tgaRle24());
}
void BM_TgaRle24_Stb(benchmark::State& s) { imgbench::decodeWithStb(s, tgaRle24()); }
void BM_MemcpyRgb2048_Reused(benchmark::State& s) { imgbench::copyReused(s, kRgbOut); }
// The gap to the reused copy is the cost of taking, first touching and releasing the block.
void BM_MemcpyRgb2048_FreshBlock(benchmark::State& s) { imgbench::copyFresh(s, kRgbOut); }

BENCHMARK(BM_Bmp24_Pelagic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bmp24_Stb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpRle8_Pelagic)->Unit(benchmark::kMillisecond);
// A refused image is reported as an error in place of a throughput, and the remaining benchmarks
// still run.
BENCHMARK(BM_BmpRle8_Stb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TgaRle24_Pelagic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TgaRle24_Stb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyRgb2048_Reused)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyRgb2048_FreshBlock)->Unit(benchmark::kMillisecond);

}  // namespace
