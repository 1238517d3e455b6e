// DDS loading beside a memcpy of the file's size, in the same run: 2048 x 2048
// files made here, DXT1 and DXT5 with their full chains, a DX10 BC7 chain,
// and uncompressed 24-, 32-bit and DX10 half-float images. The loader turns
// every image bottom row first as it copies it; the memcpy row allocates a
// block of the file's size and fills it, the floor for any loader.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "heap_counters.h"
#include "images/dds_loader.h"
#include "vfs/data_buffer.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kSide = 2048;

void put32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Each char passes through uint8_t first, so a negative one cannot spread its sign into the higher
// bytes. D, X, T, 1 gives 0x31545844, which put32 writes back in reading order.
constexpr uint32_t fourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

// Always 128 bytes: 4 + 28 + 44 + 32 + 4 + 16. The DX10 inputs append five more values, so their
// data begins at byte 148.
Bytes header(uint32_t pixelFlags, uint32_t code, uint32_t bits, const uint32_t masks[4],
             uint32_t mipmaps) {
    Bytes h = {'D', 'D', 'S', ' '};
    const uint32_t fields[7] = {124, 0x2100F, kSide, kSide, 0, 0, mipmaps};
    for (uint32_t f : fields) put32(h, f);
    for (int i = 0; i < 11; ++i) put32(h, 0);
    put32(h, 32);
    put32(h, pixelFlags);
    put32(h, code);
    put32(h, bits);
    for (int i = 0; i < 4; ++i) put32(h, masks[i]);
    put32(h, 0x401008);
    for (int i = 0; i < 4; ++i) put32(h, 0);
    return h;
}

void appendFiller(Bytes& out, size_t n) {
    // Restarting from the same seed gives each input the same byte sequence on every run, cut to
    // its own length.
    uint32_t x = 7;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        out.push_back(uint8_t(x >> 16));
    }
}

// Sums a full chain from 2048 down to 1, with partial blocks rounded up: 349527 blocks, so 2796216
// bytes at 8 per block and 5592432 at 16. The twelve levels added here must agree with the 12 that
// make() puts in the header.
size_t chainBytes(size_t blockBytes) {
    size_t total = 0;
    for (uint32_t side = kSide; side >= 1; side /= 2)
        total += size_t((side + 3) / 4) * size_t((side + 3) / 4) * blockBytes;
    return total;
}

enum Input { dxt1, dxt5, bc7, rgb24, bgra32, rgba16f, inputCount };

Bytes make(Input which) {
    const uint32_t none[4] = {};
    Bytes f;
    switch (which) {
        case dxt1:
        case dxt5:
            f = header(0x4, which == dxt1 ? fourCC('D', 'X', 'T', '1') : fourCC('D', 'X', 'T', '5'), 0,
                       none, 12);
            appendFiller(f, chainBytes(which == dxt1 ? 8 : 16));
            break;
        case bc7:
            f = header(0x4, fourCC('D', 'X', '1', '0'), 0, none, 12);
            // The 20-byte DX10 extension sits between header and blocks. Its first value selects
            // the pixel format and is the only one that differs from the rgba16f case.
            for (uint32_t v : {98u, 3u, 0u, 1u, 0u}) put32(f, v);
            appendFiller(f, chainBytes(16));
            break;
        case rgb24: {
            const uint32_t masks[4] = {0xFF0000, 0xFF00, 0xFF, 0};
            f = header(0x40, 0, 24, masks, 1);
            // A row takes 2048 * 3 = 6144 bytes, a multiple of 4, so packed rows and rows padded
            // to 4 bytes are the same here.
            appendFiller(f, size_t(kSide) * kSide * 3);
            break;
        }
        case bgra32: {
            const uint32_t masks[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
            f = header(0x41, 0, 32, masks, 1);
            appendFiller(f, size_t(kSide) * kSide * 4);
            break;
        }
        case rgba16f:
            f = header(0x4, fourCC('D', 'X', '1', '0'), 0, none, 1);
            for (uint32_t v : {10u, 3u, 0u, 1u, 0u}) put32(f, v);
            // Four channels of 2 bytes each make 8 bytes a pixel, 33554432 in all, the largest
            // input.
            appendFiller(f, size_t(kSide) * kSide * 8);
            break;
        // Not an input; listed so that the switch names every enumerator. It would return an empty
        // file.
        case inputCount: break;
    }
    return f;
}

const Bytes& input(Input which) {
    // The first call makes all six files, about 77 MB, and keeps them until the process ends, even
    // when a filter selects a single row.
    static const std::vector<Bytes> files = [] {
        std::vector<Bytes> all;
        // Pushed in enumerator order, because the lookup below uses the enumerator as the index.
        for (int i = 0; i < inputCount; ++i) all.push_back(make(Input(i)));
        return all;
    }();
    return files[size_t(which)];
}

// Gives the loader a private malloc copy, so the shared input stays untouched. DataBuffer takes
// the size as an int, which limits a file to under 2 GiB.
std::unique_ptr<DataBuffer> bufferOf(const Bytes& file) {
    void* copy = std::malloc(file.size());
    std::memcpy(copy, file.data(), file.size());
    return std::make_unique<DataBuffer>(copy, int(file.size()));
}

DdsLoader gDds;

// Bytes per second count the file's bytes on both sides, so that the ratio of
// the two rows is the ratio of their times.
void BM_DdsLoad(benchmark::State& state, Input which) {
    auto buffer = bufferOf(input(which));
    size_t produced = 0;
    for (auto _ : state) {
        buffer->seek(0);
        // The texture is owned by this scope, so releasing it is part of each timed iteration.
        std::unique_ptr<Texture> tex(gDds.load(buffer.get()));
        if (!tex) {
            state.SkipWithError("load failed");
            return;
        }
        produced = tex->getSize();
        benchmark::DoNotOptimize(tex->getData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input(which).size()));
    // The heap counters compare with the texture's size, not the file's. When no iteration ran,
    // produced is 0 and reportHeap adds nothing.
    imgbench::reportHeap(state, produced, [&] {
        buffer->seek(0);
        delete gDds.load(buffer.get());
    });
}

void BM_Memcpy(benchmark::State& state, Input which) {
    // Copies the whole file, header included, to match the byte count that BM_DdsLoad reports.
    const Bytes& src = input(which);
    const size_t n = src.size();
    for (auto _ : state) {
        uint8_t* dst = static_cast<uint8_t*>(std::malloc(n));
        std::memcpy(dst, src.data(), n);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
        std::free(dst);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

// Each input has two rows under the same case name, one per function, so that they can be paired
// in the output.
BENCHMARK_CAPTURE(BM_DdsLoad, dxt1, dxt1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Memcpy, dxt1, dxt1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DdsLoad, dxt5, dxt5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Memcpy, dxt5, dxt5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DdsLoad, bc7, bc7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Memcpy, bc7, bc7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DdsLoad, rgb24, rgb24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Memcpy, rgb24, rgb24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DdsLoad, bgra32, bgra32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Memcpy, bgra32, bgra32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DdsLoad, rgba16f, rgba16f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Memcpy, rgba16f, rgba16f)->Unit(benchmark::kMillisecond);

}  // namespace
