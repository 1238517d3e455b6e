// First frame of a texture: from loadTexture on a path to a GL texture made
// from it (upload finished), for a 2048 x 2048 file of each format, beside
// stb_image reading and decoding the same file followed by the same upload.
// Needs a display: run under scripts/with-xvfb.sh. The files are written
// once into a temporary folder, which is removed at the end.
#include <benchmark/benchmark.h>

#include <GL/freeglut.h>
#include <X11/Xlib.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include "images/texture.h"
#include "images/texture_loader.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Divisible by 4, which ddsOf needs for whole blocks, and 2048 * 3 is too, which bmpOf needs for
// rows without padding.
constexpr int kSide = 2048;

// RGB rows top first: smooth shapes with some grain, like a photograph.
Bytes picture() {
    Bytes p(size_t(kSide) * kSide * 3);
    uint32_t noise = 2463534242u;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            for (int c = 0; c < 3; ++c) {
                // An xorshift step. The state must not be 0, which would stay 0 for ever. It runs
                // once per channel, so each channel has its own grain.
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                const double u = double(x) / kSide, v = double(y) / kSide;
                // Stays between 0.2 and 0.84: 0.5 plus or minus 0.3, and grain below 0.04. The
                // clamp below acts only if these factors are raised.
                const double s = 0.5 + 0.3 * std::sin(6.0 * u + 2.0 * c) * std::cos(5.0 * v - c) +
                                 double(noise % 1000) / 1000.0 * 0.04;
                p[(size_t(y) * kSide + size_t(x)) * 3 + size_t(c)] =
                    uint8_t(std::min(255.0, std::max(0.0, s * 255.0)));
            }
    return p;
}

void put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// The header is 14 + 40 = 54 bytes, which is also the offset of the pixels. The info part adds up
// as 4 + 4 + 4 + 2 + 2, then six zeros of 4 bytes. The file has 54 + 12582912 = 12582966 bytes.
Bytes bmpOf(const Bytes& rgb) {
    const uint32_t data = uint32_t(kSide) * kSide * 3;  // rows of 6144 bytes need no padding
    Bytes f = {'B', 'M'};
    put32(f, 54 + data);
    put32(f, 0);
    put32(f, 54);
    put32(f, 40);
    put32(f, kSide);
    put32(f, kSide);
    put16(f, 1);
    put16(f, 24);
    for (int i = 0; i < 6; ++i) put32(f, 0);
    // A positive height in a BMP means that the bottom row is stored first, while the source is
    // top first, so the rows are walked backwards. Pixels are stored blue, green, red.
    for (int y = kSide - 1; y >= 0; --y)
        for (int x = 0; x < kSide; ++x) {
            const uint8_t* p = &rgb[(size_t(y) * kSide + size_t(x)) * 3];
            f.insert(f.end(), {p[2], p[1], p[0]});
        }
    return f;
}

Bytes tgaOf(const Bytes& rgb) {
    // Twelve bytes here and six from the next four calls make the 18-byte TGA header. The 2 in the
    // third byte marks uncompressed true colour, with no palette and no id text before the pixels.
    Bytes f = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    put16(f, kSide);
    put16(f, kSide);
    f.push_back(24);
    f.push_back(0);  // bottom-up
    for (int y = kSide - 1; y >= 0; --y)
        for (int x = 0; x < kSide; ++x) {
            const uint8_t* p = &rgb[(size_t(y) * kSide + size_t(x)) * 3];
            f.insert(f.end(), {p[2], p[1], p[0]});
        }
    return f;
}

// DXT1 without mipmaps; each 4x4 block keeps the block's two extreme colours.
Bytes ddsOf(const Bytes& rgb) {
    Bytes f = {'D', 'D', 'S', ' '};
    // The fifth value is the size of the blocks: 8 bytes for 16 pixels is half a byte each,
    // 2097152 in all.
    const uint32_t head[7] = {124, 0x81007, kSide, kSide, uint32_t(kSide) * kSide / 2, 0, 0};
    for (uint32_t v : head) put32(f, v);
    for (int i = 0; i < 11; ++i) put32(f, 0);
    put32(f, 32);
    put32(f, 0x4);
    put32(f, 0x31545844);
    for (int i = 0; i < 5; ++i) put32(f, 0);
    put32(f, 0x1000);
    for (int i = 0; i < 4; ++i) put32(f, 0);
    // Packs 5 bits of red, 6 of green and 5 of blue by dropping the low bits; white becomes
    // 0xFFFF.
    const auto to565 = [](const uint8_t* p) {
        return uint32_t((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | (p[2] >> 3));
    };
    for (int by = 0; by < kSide; by += 4)
        for (int bx = 0; bx < kSide; bx += 4) {
            // The two endpoints are the top left and bottom right pixels of the block; the other
            // fourteen are not looked at.
            const uint8_t* first = &rgb[(size_t(by) * kSide + size_t(bx)) * 3];
            const uint8_t* last = &rgb[(size_t(by + 3) * kSide + size_t(bx + 3)) * 3];
            // The order of the endpoints selects the DXT1 mode: with the larger value first and
            // the two different, a block has four opaque colours.
            put16(f, std::max(to565(first), to565(last)));
            put16(f, std::min(to565(first), to565(last)));
            // Two bits per pixel, lowest first. Each byte 0x1B is one row and reads as indices 3,
            // 2, 1, 0, so every row runs through all four colours.
            put32(f, 0x1B1B1B1Bu);
        }
    return f;
}

void appendBytes(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

Bytes pngOf(const Bytes& rgb) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Errors inside libpng land here by longjmp, so the jump target is set before any output call;
    // the result is then empty.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendBytes, nullptr);
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kSide; ++y) png_write_row(png, &rgb[size_t(y) * kSide * 3]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes jpegOf(const Bytes& rgb) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates this buffer with malloc and may replace it while it grows. The pointer and
    // size are read after jpeg_finish_compress, and std::free releases it once copied.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = kSide;
    cinfo.image_height = kSide;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPLE*>(&rgb[size_t(cinfo.next_scanline) * kSide * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

// Set by main before writeFiles and before any benchmark runs, since pathOf builds each path from
// it.
std::string gFolder;

std::string pathOf(const char* extension) { return gFolder + "/picture." + extension; }

void writeFiles() {
    const Bytes rgb = picture();
    // One picture goes into all five formats, so the rows differ in format and not in content. The
    // extensions here are the ones the registrations below pass.
    const std::pair<const char*, Bytes> files[] = {{"bmp", bmpOf(rgb)},
                                                   {"tga", tgaOf(rgb)},
                                                   {"dds", ddsOf(rgb)},
                                                   {"jpg", jpegOf(rgb)},
                                                   {"png", pngOf(rgb)}};
    for (const auto& [extension, bytes] : files) {
        FILE* f = std::fopen(pathOf(extension).c_str(), "wb");
        // A missing or short file would spoil the measurements, so the process stops at once. The
        // temporary folder is then left behind.
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
        std::fclose(f);
    }
}

void BM_LoadTexture(benchmark::State& state, const char* extension) {
    const std::string path = pathOf(extension);
    for (auto _ : state) {
        // Opening and reading the file are inside the timed loop, as they are in BM_StbThenUpload.
        std::unique_ptr<Texture> tex(loadTexture(path.c_str()));
        if (!tex) {
            state.SkipWithError("load failed");
            return;
        }
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        tex->upload(GL_TEXTURE_2D, false);
        // GL may queue the upload and return early. glFinish waits until it is done; without it
        // part of the work would go untimed.
        glFinish();
        // Deleted in each iteration, so textures do not pile up over a long run.
        glDeleteTextures(1, &name);
    }
}

void BM_StbThenUpload(benchmark::State& state, const char* extension) {
    const std::string path = pathOf(extension);
    stbi_set_flip_vertically_on_load(1);
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) {
            state.SkipWithError("cannot open");
            return;
        }
        std::fseek(f, 0, SEEK_END);
        const long size = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
        // ftell gives -1 on failure; the clamp turns that into an empty buffer, which stb_image
        // then rejects.
        Bytes file(size_t(std::max(size, 0L)));
        const size_t got = std::fread(file.data(), 1, file.size(), f);
        std::fclose(f);
        int w = 0, h = 0, n = 0;
        stbi_uc* px = stbi_load_from_memory(file.data(), int(got), &w, &h, &n, 3);
        if (!px) {
            state.SkipWithError(stbi_failure_reason());
            return;
        }
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        // stb_image packs rows without padding, whereas GL assumes 4-byte alignment by default.
        // Rows of 6144 bytes fit both, but other widths would come out skewed.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, w, h, 0, GL_RGB, GL_UNSIGNED_BYTE, px);
        // The default minifying filter expects mipmaps; with level 0 alone the texture would be
        // incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glFinish();
        glDeleteTextures(1, &name);
        stbi_image_free(px);
    }
}

BENCHMARK_CAPTURE(BM_LoadTexture, bmp, "bmp")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StbThenUpload, bmp, "bmp")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadTexture, tga, "tga")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StbThenUpload, tga, "tga")->Unit(benchmark::kMillisecond);
// stb_image reads no DDS.
BENCHMARK_CAPTURE(BM_LoadTexture, dds_dxt1, "dds")->Unit(benchmark::kMillisecond);
// The last argument is the file extension, which has to match an entry in writeFiles; the middle
// one is just the row's name.
BENCHMARK_CAPTURE(BM_LoadTexture, jpeg, "jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StbThenUpload, jpeg, "jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadTexture, png, "png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StbThenUpload, png, "png")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Takes the benchmark flags out of argv. GLUT gets an argument list of its own further down
    // and sees none of them.
    benchmark::Initialize(&argc, argv);
    // freeglut ends the process when it cannot open the display: look first.
    Display* probe = XOpenDisplay(nullptr);
    if (!probe) {
        std::fprintf(stderr, "first_frame_bench: no X display (run under scripts/with-xvfb.sh)\n");
        return 1;
    }
    XCloseDisplay(probe);
    int glutArgc = 1;
    char arg0[] = "first_frame_bench";
    char* glutArgv[] = {arg0, nullptr};
    glutInit(&glutArgc, glutArgv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE);
    glutInitWindowSize(64, 64);
    // Creating the window also makes its GL context current, which the gl calls in the benchmarks
    // depend on.
    glutCreateWindow("first_frame_bench");  // never shown: no event loop runs
    // A writable array, because mkdtemp replaces the six X characters in place.
    char folder[] = "/tmp/pelagic-first-frame-XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    gFolder = folder;
    writeFiles();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Comes after the last benchmark, because every iteration opens its file again.
    std::filesystem::remove_all(gFolder);
    return 0;
}
