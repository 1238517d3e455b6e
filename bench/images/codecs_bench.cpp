// Decode throughput of the DDS, PNG and JPEG loaders on 2048 x 2048 images
// made here, beside stb_image on the same bytes and a memcpy of the decoded
// size. Bytes per second count decoded (output) bytes.
//
// stb_image is asked to flip vertically, so both sides hand over rows bottom
// first. It reads no DDS; those rows compare with memcpy only.
#include <benchmark/benchmark.h>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "heap_counters.h"
#include "images/dds_loader.h"
#include "images/jpeg_loader.h"
#include "images/png_loader.h"
#include "vfs/data_buffer.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Tied to the literal 12 that makeDxt1 passes as its mipmap count: halving 2048 down to 1 gives
// twelve levels, so another side needs another count.
constexpr int kSide = 2048;

// Shifts instead of copying memory, so the bytes are little-endian on any host: 0x31545844 comes
// out as 44 58 54 31, the letters DXT1.
void put32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Builds the 128 bytes that precede the pixels: 4 of magic, 7 fields (28), 11 zeros (44), the
// pixel format (32), then one value and 4 zeros (20). outputBytes subtracts the same 128, so the
// two must change together. The 124 is this length without the magic, and the 32 is the pixel
// format's own length.
Bytes ddsHeader(uint32_t pixelFlags, uint32_t fourCC, uint32_t bits, const uint32_t masks[4],
                uint32_t mipmaps) {
    Bytes h = {'D', 'D', 'S', ' '};
    const uint32_t fields[7] = {124, 0x2100F, kSide, kSide, 0, 0, mipmaps};
    for (uint32_t f : fields) put32(h, f);
    for (int i = 0; i < 11; ++i) put32(h, 0);
    put32(h, 32);
    put32(h, pixelFlags);
    put32(h, fourCC);
    put32(h, bits);
    for (int i = 0; i < 4; ++i) put32(h, masks[i]);
    put32(h, 0x401008);
    for (int i = 0; i < 4; ++i) put32(h, 0);
    return h;
}

// A picture with gradients and a little noise: compressible, not trivially.
Bytes picture(int channels) {
    Bytes p(size_t(kSide) * kSide * size_t(channels));
    uint32_t x = 1;
    for (int y = 0; y < kSide; ++y)
        for (int i = 0; i < kSide; ++i) {
            // The seed is fixed, so each run encodes the same picture. Noise comes from bits 16 to
            // 18 because the lowest bits of such a generator repeat after a few steps.
            x = x * 1103515245u + 12345u;
            uint8_t* px = &p[(size_t(y) * kSide + size_t(i)) * size_t(channels)];
            const int noise = int((x >> 16) & 7);
            // The mask lets the sum wrap: at i = 2047, 255 + 7 is 262 and is stored as 6. The
            // third channel cannot wrap, since (2047 + 2047) / 16 is 255.
            px[0] = uint8_t((i / 8 + noise) & 0xFF);
            if (channels > 1) px[1] = uint8_t((y / 8 + noise) & 0xFF);
            if (channels > 2) px[2] = uint8_t(((i + y) / 16) & 0xFF);
            if (channels > 3) px[3] = uint8_t(255 - (y / 8));
        }
    return p;
}

// Pseudo-random bytes serve as DXT1 data because every 8-byte pattern is a decodable block.
Bytes filler(size_t n) {
    Bytes b(n);
    uint32_t x = 7;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        v = uint8_t(x >> 16);
    }
    return b;
}

Bytes makeDxt1() {
    const uint32_t none[4] = {};
    Bytes f = ddsHeader(0x4, 0x31545844, 0, none, 12);
    size_t total = 0;
    // Adding 3 rounds up to whole 4x4 blocks, so sides 2 and 1 still take one block of 8 bytes
    // each. The twelve levels come to 349527 blocks, or 2796216 bytes. The loop ends because 1 / 2
    // is 0.
    for (int side = kSide; side >= 1; side /= 2)
        total += size_t((side + 3) / 4) * size_t((side + 3) / 4) * 8;
    const Bytes blocks = filler(total);
    f.insert(f.end(), blocks.begin(), blocks.end());
    return f;
}

Bytes makeBgra32() {
    // The masks put red in bits 16 to 23 of a little-endian pixel, so the bytes in the file run
    // blue, green, red, alpha.
    const uint32_t masks[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    Bytes f = ddsHeader(0x41, 0, 32, masks, 1);
    const Bytes px = picture(4);
    f.insert(f.end(), px.begin(), px.end());
    return f;
}

// libpng calls this repeatedly with pieces of the file; the io pointer is the Bytes object given
// to png_set_write_fn.
void appendBytes(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

Bytes makePng(int channels) {
    Bytes out;
    Bytes px = picture(channels);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so this must stand before the first call that
    // writes. A failed encode gives an empty file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendBytes, nullptr);
    png_set_IHDR(png, info, kSide, kSide, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kSide; ++y) png_write_row(png, &px[size_t(y) * kSide * size_t(channels)]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes makeJpeg() {
    const Bytes px = picture(3);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The standard handler ends the process on a fatal error, which is why no failure path
    // follows.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0, libjpeg allocates the output itself and enlarges it as
    // needed; the caller has to free it.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = kSide;
    cinfo.image_height = kSide;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first; they also set a quality, so
    // jpeg_set_quality has to come after.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPLE*>(&px[size_t(cinfo.next_scanline) * kSide * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // Buffer and size are final only once jpeg_finish_compress has returned.
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

// The values index the table in input(), and inputCount is its size, so it stays last.
enum Input { dxt1, bgra32, pngRgb, pngRgba, jpeg, inputCount };

const Bytes& input(Input which) {
    // All five files are made together on the first call. The benchmarks that read them call this
    // ahead of their timed loops, so encoding is not measured, and the references stay valid
    // because the table is not changed afterwards.
    static std::vector<Bytes> files = [] {
        std::vector<Bytes> f(inputCount);
        f[dxt1] = makeDxt1();
        f[bgra32] = makeBgra32();
        f[pngRgb] = makePng(3);
        f[pngRgba] = makePng(4);
        f[jpeg] = makeJpeg();
        return f;
    }();
    return files[size_t(which)];
}

std::unique_ptr<DataBuffer> bufferOf(const Bytes& file) {
    void* copy = std::malloc(file.size());
    std::memcpy(copy, file.data(), file.size());
    return std::make_unique<DataBuffer>(copy, int(file.size()));
}

// The block size a decode of `which` produces.
size_t outputBytes(Input which) {
    switch (which) {
        // The compressed blocks count as the decoded form here: the file without its header,
        // 2796216 bytes with all levels.
        case dxt1: return input(dxt1).size() - 128;
        case bgra32:
        case pngRgba: return size_t(kSide) * kSide * 4;
        default: return size_t(kSide) * kSide * 3;
    }
}

void BM_Pelagic(benchmark::State& state, Input which, TextureLoader* loader) {
    auto buffer = bufferOf(input(which));
    size_t produced = 0;
    for (auto _ : state) {
        // The same buffer serves each iteration, so it is rewound to let every load start at the
        // first byte.
        buffer->seek(0);
        std::unique_ptr<Texture> tex(loader->load(buffer.get()));
        if (!tex) {
            state.SkipWithError("decode failed");
            return;
        }
        produced = tex->getSize();
        benchmark::DoNotOptimize(tex->getData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(produced));
    state.counters["file_bytes"] = double(input(which).size());
    // One more decode after the loop, so that heap tracking does not affect the timing. Deleting a
    // null result does nothing.
    imgbench::reportHeap(state, produced, [&] {
        buffer->seek(0);
        delete loader->load(buffer.get());
    });
}

void BM_Stb(benchmark::State& state, Input which, int channels) {
    const Bytes& file = input(which);
    // This flag is global to stb_image and not an argument of the load, so it is set before the
    // loop.
    stbi_set_flip_vertically_on_load(1);
    for (auto _ : state) {
        int w = 0, h = 0, n = 0;
        stbi_uc* px = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, channels);
        if (!px) {
            state.SkipWithError(stbi_failure_reason());
            return;
        }
        benchmark::DoNotOptimize(px);
        stbi_image_free(px);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(outputBytes(which)));
    imgbench::reportHeap(state, outputBytes(which), [&] {
        int w = 0, h = 0, n = 0;
        stbi_image_free(stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, channels));
    });
}

// Allocating and filling a block of the decoded size: the floor for any decoder.
void BM_Memcpy(benchmark::State& state, Input which) {
    const size_t n = outputBytes(which);
    const Bytes src(n, 0x5A);
    for (auto _ : state) {
        // Allocation and release are inside the timed loop, as they are for the decoders in the
        // other rows.
        uint8_t* dst = static_cast<uint8_t*>(std::malloc(n));
        std::memcpy(dst, src.data(), n);
        benchmark::DoNotOptimize(dst);
        // Makes the compiler assume that the block is read; without it the copy could be dropped
        // as a dead store.
        benchmark::ClobberMemory();
        std::free(dst);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

DdsLoader gDds;
PngLoader gPng;
JpegLoader gJpeg;

BENCHMARK_CAPTURE(BM_Pelagic, dds_dxt1_mips, dxt1, &gDds)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Memcpy, dds_dxt1_mips, dxt1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pelagic, dds_bgra32, bgra32, &gDds)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Memcpy, dds_bgra32, bgra32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pelagic, png_rgb, pngRgb, &gPng)->Unit(benchmark::kMillisecond);
// The channel count must match the one outputBytes assumes for this input, or the reported
// throughput would be off.
BENCHMARK_CAPTURE(BM_Stb, png_rgb, pngRgb, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Memcpy, png_rgb, pngRgb)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pelagic, png_rgba, pngRgba, &gPng)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stb, png_rgba, pngRgba, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Memcpy, png_rgba, pngRgba)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pelagic, jpeg_rgb, jpeg, &gJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stb, jpeg_rgb, jpeg, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Memcpy, jpeg_rgb, jpeg)->Unit(benchmark::kMillisecond);

}  // namespace
