// BMP files with the V5 header and bit fields, 2048 x 2048, generated here:
// decode throughput of BmpLoader beside stb_image on the same bytes.
#include "bench_support.h"
#include "images/bmp_loader.h"

namespace {

using imgbench::Bytes;
using imgbench::Lcg;

// Width and height of each bitmap here. At 16 or 32 bits a row is 4096 or 8192 bytes, already a
// multiple of 4.
constexpr uint32_t kSide = 2048;

// Low byte first, as BMP stores its numbers; bits above the sixteenth are dropped.
void put16(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(Bytes& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A V5 bitmap (124-byte header, BI_BITFIELDS) whose pixels come from
// `pixel(x, y)`, rows bottom first.
template <class Pixel>
Bytes v5Bitmap(uint16_t bits, const uint32_t (&masks)[4], Pixel pixel) {
    // Rounds up to whole 4-byte units, as BMP rows require: 6 bytes of pixels would become 8.
    const size_t stride = (size_t(kSide) * bits / 8 + 3) / 4 * 4;
    // The masks lie inside the V5 header, so the pixels start at byte 138 with no mask table in
    // between.
    const uint32_t offset = 14 + 124;
    Bytes out{'B', 'M'};
    put32(out, uint32_t(offset + stride * kSide));
    put32(out, 0);
    put32(out, offset);
    put32(out, 124);
    put32(out, kSide);
    // A positive height marks the rows as stored bottom first.
    put32(out, kSide);
    put16(out, 1);
    put16(out, bits);
    put32(out, 3);
    put32(out, uint32_t(stride * kSide));
    put32(out, 2835);
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    // Order matters: red, green, blue, alpha. A zero alpha mask declares that there is no alpha
    // channel.
    for (uint32_t m : masks) put32(out, m);
    put32(out, 0x73524742);  // 'sRGB' colour space
    // 74 bytes are written by now, so this adds 64 zeros; the pixels must start exactly at the
    // declared offset.
    out.resize(offset, 0);   // endpoints, gamma, intent, profile fields
    for (uint32_t y = 0; y < kSide; ++y) {
        const size_t start = out.size();
        for (uint32_t x = 0; x < kSide; ++x) {
            const uint32_t v = pixel(x, y);
            // Any depth other than 32 is written as 16 bits.
            if (bits == 32)
                put32(out, v);
            else
                put16(out, v);
        }
        out.resize(start + stride, 0);
    }
    return out;
}

// A smooth picture with noise, as photographs and textures have.
uint32_t photo(uint32_t x, uint32_t y, uint32_t channel, Lcg& noise) {
    // The channel (0 to 2) shifts weight from y to x. For x = 100, y = 40, channel 0 the ramp
    // gives (100 + 120) / 16 = 13, plus noise of 0 to 15. The mask wraps large sums and keeps a
    // sample out of its neighbours' bits.
    return ((x * (channel + 1) + y * (3 - channel)) / 16 + (noise.next() & 15)) & 0xFF;
}

const Bytes& argb8888() {
    // Built on the first call and shared afterwards; the benchmarks make that call before their
    // timed loop starts.
    static const Bytes file = [] {
        Lcg noise;
        return v5Bitmap(32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000u}, [&](uint32_t x, uint32_t y) {
            // Alpha is a diagonal ramp that repeats every 256 pixels: x = 200, y = 100 gives 300 %
            // 256 = 44.
            return photo(x, y, 0, noise) << 16 | photo(x, y, 1, noise) << 8 | photo(x, y, 2, noise) |
                   (x + y) % 256 << 24;
        });
    }();
    return file;
}

const Bytes& xrgb8888() {
    static const Bytes file = [] {
        Lcg noise;
        return v5Bitmap(32, {0xFF0000, 0xFF00, 0xFF, 0}, [&](uint32_t x, uint32_t y) {
            return photo(x, y, 0, noise) << 16 | photo(x, y, 1, noise) << 8 | photo(x, y, 2, noise);
        });
    }();
    return file;
}

const Bytes& rgb565() {
    static const Bytes file = [] {
        Lcg noise;
        return v5Bitmap(16, {0xF800, 0x07E0, 0x001F, 0}, [&](uint32_t x, uint32_t y) {
            // Each sample keeps its top 5, 6 or 5 bits: a green of 200 becomes 50 before it moves
            // to bit 5.
            return (photo(x, y, 0, noise) >> 3) << 11 | (photo(x, y, 1, noise) >> 2) << 5 |
                   photo(x, y, 2, noise) >> 3;
        });
    }();
    return file;
}

const Bytes& argb1555() {
    static const Bytes file = [] {
        Lcg noise;
        return v5Bitmap(16, {0x7C00, 0x03E0, 0x001F, 0x8000}, [&](uint32_t x, uint32_t y) {
            // The single alpha bit forms a checkerboard, set where x + y is odd.
            return (photo(x, y, 0, noise) >> 3) << 10 | (photo(x, y, 1, noise) >> 3) << 5 |
                   photo(x, y, 2, noise) >> 3 | ((x ^ y) & 1) << 15;
        });
    }();
    return file;
}

const Bytes& a2b10g10r10() {
    static const Bytes file = [] {
        Lcg noise;
        return v5Bitmap(32, {0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000u}, [&](uint32_t x, uint32_t y) {
            // Red sits in the low bits here. The extra shift by 2 widens 8-bit samples to 10 bits,
            // so 255 becomes 1020; alpha cycles through 0 to 3 along a row.
            return photo(x, y, 0, noise) << 2 | photo(x, y, 1, noise) << 12 |
                   photo(x, y, 2, noise) << 22 | (x & 3) << 30;
        });
    }();
    return file;
}

// Defines and registers two benchmarks over one cached file, so both decoders get identical input.
#define PELAGIC_BMP_PAIR(name, file)                                                            \
    void BM_V5##name##_Pelagic(benchmark::State& state) {                                       \
        BmpLoader loader;                                                                       \
        imgbench::decodeWith(state, loader, file());                                            \
    }                                                                                           \
    void BM_V5##name##_Stb(benchmark::State& state) { imgbench::decodeWithStb(state, file()); } \
    BENCHMARK(BM_V5##name##_Pelagic)->Unit(benchmark::kMillisecond);                            \
    BENCHMARK(BM_V5##name##_Stb)->Unit(benchmark::kMillisecond);

PELAGIC_BMP_PAIR(Argb8888, argb8888)
PELAGIC_BMP_PAIR(Xrgb8888, xrgb8888)
PELAGIC_BMP_PAIR(Rgb565, rgb565)
PELAGIC_BMP_PAIR(Argb1555, argb1555)
// stb_image refuses these masks ("bad masks").
void BM_V5A2Bgr10_Pelagic(benchmark::State& state) {
    BmpLoader loader;
    imgbench::decodeWith(state, loader, a2b10g10r10());
}
// Registered by hand, since the pair macro would add an stb_image case as well.
BENCHMARK(BM_V5A2Bgr10_Pelagic)->Unit(benchmark::kMillisecond);

}  // namespace
