// PNG decode time of the loader beside libpng (the reference decoder, asked
// for the same texture layout), stb_image (flipping to bottom row first, as
// the loader stores rows) and, when built with it, libspng (rows top first:
// it has no flip), on
// images written here by libpng at its default settings: photographs (smooth
// shapes, texture and sensor noise) and flat synthetic images (bands and
// boxes of one colour) in every colour type, 16-bit, Adam7; 2048^2 and 256^2.
//
// Compare the medians of one run: e.g.
//   png_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <png.h>
#if PELAGIC_BENCH_SPNG
#include <spng.h>
#endif

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include "images/texture.h"
#include "png_internal.h"
#include "png_libpng.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One row of the test matrix. The flat field chooses flatSample over photoSample, and depth is in
// bits per sample, 8 or 16.
struct Image {
    const char* name;
    int colourType;
    int depth;
    bool flat;
    bool interlaced;
};

// Benchmarks refer to an image by its position here, and fileFor fills its sets in the same order.
const Image kImages[] = {
    {"rgb_photo", PNG_COLOR_TYPE_RGB, 8, false, false},
    {"rgba_photo", PNG_COLOR_TYPE_RGBA, 8, false, false},
    {"rgb_flat", PNG_COLOR_TYPE_RGB, 8, true, false},
    {"rgba_flat", PNG_COLOR_TYPE_RGBA, 8, true, false},
    {"palette_photo", PNG_COLOR_TYPE_PALETTE, 8, false, false},
    {"palette_flat", PNG_COLOR_TYPE_PALETTE, 8, true, false},
    {"grey_photo", PNG_COLOR_TYPE_GRAY, 8, false, false},
    {"grey_alpha_photo", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
    {"rgb16_photo", PNG_COLOR_TYPE_RGB, 16, false, false},
    {"rgba_photo_adam7", PNG_COLOR_TYPE_RGBA, 8, false, true},
    {"rgb_flat_adam7", PNG_COLOR_TYPE_RGB, 8, true, true},
};

// Samples stored per pixel in the file, unlike componentsOf: a palette image stores one index but
// decodes to 3 components, and grey with alpha stores 2 but decodes to 4.
int channelsOf(int colourType) {
    switch (colourType) {
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGBA: return 4;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        default: return 1;
    }
}

// Texture components the loader gives for a colour type.
int componentsOf(int colourType) {
    switch (colourType) {
        case PNG_COLOR_TYPE_GRAY: return 1;
        case PNG_COLOR_TYPE_RGB:
        case PNG_COLOR_TYPE_PALETTE: return 3;
        default: return 4;
    }
}

// An xorshift generator with a fixed seed, so the files are the same on each run. A state of 0
// would never change again.
struct Noise {
    uint32_t state = 2463534242u;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

// Channel c of pixel (x, y) in 0..1.
double photoSample(int x, int y, int c, int side, Noise& n) {
    const double u = double(x) / side, v = double(y) / side;
    const double shapes = 0.5 + 0.25 * std::sin(6.0 * u + 2.0 * c) * std::cos(5.0 * v - c) +
                          0.15 * std::sin(23.0 * (u + v) + c);
    const double texture = 0.05 * std::sin(180.0 * u * (1 + c)) * std::sin(150.0 * v);
    // Draws one number per call, so the image depends on the order in which makeFile asks for
    // samples. The grain stays within 0.015 of zero, and the whole sum between 0.035 and 0.965, so
    // the clamp is only a guard.
    const double grain = (double(n.next() % 1000) / 1000.0 - 0.5) * 0.03;
    return std::min(1.0, std::max(0.0, shapes + texture + grain));
}

double flatSample(int x, int y, int c, int side) {
    const int band = (y * 8) / side;
    // Cells are side / 8 wide and high, so side must be at least 8, or this divides by zero. Every
    // third diagonal of cells is a box.
    const bool box = (x / (side / 8) + y / (side / 8)) % 3 == 0;
    const double base = box ? 0.9 : 0.1 + 0.1 * band;
    // Wraps into 0..1, which gives the channels different values: a box at 0.9 becomes 0.9, 0.2
    // and 0.5.
    return std::fmod(base + 0.3 * c, 1.0);
}

void appendBytes(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

Bytes makeFile(const Image& im, int side) {
    const int ch = channelsOf(im.colourType);
    const size_t bytesPerSample = im.depth == 16 ? 2 : 1;
    std::vector<Bytes> rows(size_t(side), Bytes(size_t(side) * size_t(ch) * bytesPerSample));
    Noise noise;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            for (int c = 0; c < ch; ++c) {
                // Runs for the alpha channel too, whose value is then replaced, so the noise
                // sequence advances there as well.
                double s = im.flat ? flatSample(x, y, c, side) : photoSample(x, y, c, side, noise);
                if (c == 3 || (c == 1 && im.colourType == PNG_COLOR_TYPE_GRAY_ALPHA))
                    s = im.flat ? 1.0 : 0.6 + 0.4 * double(x) / side;  // alpha: a soft ramp
                uint8_t* p = &rows[size_t(y)][(size_t(x) * size_t(ch) + size_t(c)) * bytesPerSample];
                if (im.depth == 16) {
                    // PNG stores 16-bit samples high byte first: 0.5 gives 32767, written as 7F
                    // FF.
                    const unsigned v = unsigned(s * 65535.0);
                    p[0] = uint8_t(v >> 8);
                    p[1] = uint8_t(v);
                } else {
                    p[0] = uint8_t(s * 255.0);
                }
            }
    std::vector<png_color> palette;
    // The loop above filled these rows with plain samples; they are overwritten here with palette
    // indices.
    if (im.colourType == PNG_COLOR_TYPE_PALETTE) {
        // 6 x 7 x 6 colour cube.
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 7; ++g)
                for (int b = 0; b < 6; ++b)
                    palette.push_back({uint8_t(r * 51), uint8_t(g * 42), uint8_t(b * 51)});
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const double r = im.flat ? flatSample(x, y, 0, side) : photoSample(x, y, 0, side, noise);
                const double g = im.flat ? flatSample(x, y, 1, side) : photoSample(x, y, 1, side, noise);
                const double b = im.flat ? flatSample(x, y, 2, side) : photoSample(x, y, 2, side, noise);
                // The index follows the order in which the cube was pushed: 7 * 6 = 42 entries per
                // red step, 6 per green step. Factors just under 6 and 7 keep a sample of 1.0 in
                // range, so the highest index is 5 * 42 + 6 * 6 + 5 = 251, the last of 252
                // entries. A sample of 0.5 in all three gives 2 * 42 + 3 * 6 + 2 = 104.
                rows[size_t(y)][size_t(x)] =
                    uint8_t(int(r * 5.99) * 42 + int(g * 6.99) * 6 + int(b * 5.99));
            }
    }
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The return point for libpng errors; an image that fails to encode becomes an empty file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendBytes, nullptr);
    png_set_IHDR(png, info, png_uint_32(side), png_uint_32(side), im.depth, im.colourType,
                 im.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette has to be set before png_write_info, which writes it out ahead of the image
    // data.
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
    png_write_info(png, info);
    std::vector<png_bytep> pointers;
    for (Bytes& r : rows) pointers.push_back(r.data());
    // Takes all rows at once because Adam7 goes over the image in several passes; png_write_image
    // runs them itself. The pointers lead into rows, which must not be resized before this.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

const Bytes& fileFor(size_t image, int side) {
    static std::vector<Bytes> files[2];
    // Set 0 is for 2048 and set 1 for any other side. Since a set is filled once, only one other
    // size can be in use; registerAll asks for 256.
    std::vector<Bytes>& set = files[side == 2048 ? 0 : 1];
    // The first request for a size encodes all eleven images of that size. It comes before the
    // timed loop, and the references returned stay valid because a full set is not changed again.
    if (set.empty())
        for (const Image& im : kImages) set.push_back(makeFile(im, side));
    return set[image];
}

// Shared by the benchmarks so that their throughput counts decoded bytes, whatever the file's
// size.
void label(benchmark::State& state, const Bytes& file, size_t out) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out));
    state.counters["file_KiB"] = double(file.size()) / 1024.0;
}

void BM_Pelagic(benchmark::State& state, size_t image, int side) {
    const Bytes& file = fileFor(image, side);
    size_t out = 0;
    for (auto _ : state) {
        std::unique_ptr<Texture> tex;
        // Starts from an empty pointer in each iteration, so the texture is allocated and released
        // within the timed loop.
        if (images::png::decode(file.data(), file.size(), tex) != images::png::Result::ok) {
            state.SkipWithError("decode failed");
            return;
        }
        out = tex->getSize();
        benchmark::DoNotOptimize(tex->getData());
    }
    label(state, file, out);
}

void BM_Libpng(benchmark::State& state, size_t image, int side) {
    const Bytes& file = fileFor(image, side);
    size_t out = 0;
    for (auto _ : state) {
        std::unique_ptr<Texture> tex;
        // The same loop as BM_Pelagic with the other decoder, so that the two rows differ in the
        // decode call alone.
        if (images::png::decodeWithLibpng(file.data(), file.size(), tex) != images::png::Result::ok) {
            state.SkipWithError("decode failed");
            return;
        }
        out = tex->getSize();
        benchmark::DoNotOptimize(tex->getData());
    }
    label(state, file, out);
}

void BM_Stb(benchmark::State& state, size_t image, int side) {
    const Bytes& file = fileFor(image, side);
    // Asking for the loader's component count makes stb_image convert to the same layout, such as
    // palette to RGB.
    const int components = componentsOf(kImages[image].colourType);
    stbi_set_flip_vertically_on_load(1);
    for (auto _ : state) {
        int w = 0, h = 0, n = 0;
        stbi_uc* px = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, components);
        if (!px) {
            state.SkipWithError(stbi_failure_reason());
            return;
        }
        benchmark::DoNotOptimize(px);
        stbi_image_free(px);
    }
    // This load call returns 8 bits per sample even for a 16-bit file, so one byte per component
    // is right.
    label(state, file, size_t(side) * size_t(side) * size_t(components));
}

#if PELAGIC_BENCH_SPNG
void BM_Spng(benchmark::State& state, size_t image, int side) {
    const Bytes& file = fileFor(image, side);
    const int components = componentsOf(kImages[image].colourType);
    const int fmt = components == 4 ? SPNG_FMT_RGBA8 : components == 3 ? SPNG_FMT_RGB8 : SPNG_FMT_G8;
    size_t out = 0;
    for (auto _ : state) {
        // A context decodes one image, so each iteration needs a new one, and its setup is part of
        // the time.
        spng_ctx* ctx = spng_ctx_new(0);
        spng_set_png_buffer(ctx, file.data(), file.size());
        spng_decoded_image_size(ctx, fmt, &out);
        void* px = std::malloc(out);
        const int err = spng_decode_image(ctx, px, out, fmt, 0);
        spng_ctx_free(ctx);
        benchmark::DoNotOptimize(px);
        std::free(px);
        // Checked after the context and pixels are released, so that leaving on an error leaks
        // neither.
        if (err) {
            state.SkipWithError(spng_strerror(err));
            return;
        }
    }
    label(state, file, out);
}
#endif

void registerAll() {
    for (int side : {2048, 256})
        for (size_t i = 0; i < std::size(kImages); ++i) {
            // Gives names such as pelagic/rgb_photo/2048, which group the decoders' rows by image
            // and size and let a filter pick one of them.
            const std::string name = std::string(kImages[i].name) + "/" + std::to_string(side);
            benchmark::RegisterBenchmark(("pelagic/" + name).c_str(), BM_Pelagic, i, side)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("libpng/" + name).c_str(), BM_Libpng, i, side)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("stb/" + name).c_str(), BM_Stb, i, side)
                ->Unit(benchmark::kMillisecond);
#if PELAGIC_BENCH_SPNG
            benchmark::RegisterBenchmark(("spng/" + name).c_str(), BM_Spng, i, side)
                ->Unit(benchmark::kMillisecond);
#endif
        }
}

// The comma expression runs registerAll while globals are initialised, so the rows exist before
// main starts; the value 0 is not used.
const int kRegistered = (registerAll(), 0);

}  // namespace
