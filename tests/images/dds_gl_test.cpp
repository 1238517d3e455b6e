// DDS files of every block format and of the float, 16-bit and packed pixel
// formats, built here and from the public fixtures, uploaded and read back
// from GL level 0 (glGetTexImage decompresses); a context without an
// extension refuses the file; uploads say when GL took nothing.
#include <GL/gl.h>
#include <GL/glext.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec_builders.h"
#include "dds_internal.h"
#include "extensions_internal.h"
#include "gl_fixture.h"
#include "images/texture_loader.h"
#include "toolkit/extensions.h"

namespace {

using Rgba = std::array<double, 4>;

class DdsGL : public gltest::GLTest {
protected:
    void SetUp() override {
        gltest::GLTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        initExtensions();
        glGenTextures(1, &name_);
        glBindTexture(GL_TEXTURE_2D, name_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
    }
    void TearDown() override {
        if (name_) glDeleteTextures(1, &name_);
        glBindTexture(GL_TEXTURE_2D, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
    }
    GLuint name_ = 0;
};

std::unique_ptr<Texture> decodeOk(const Bytes& file) {
    std::unique_ptr<Texture> t;
    const images::dds::Result st = images::dds::decode(file.data(), file.size(), t);
    EXPECT_EQ(st, images::dds::Result::ok) << images::dds::resultName(st);
    return t;
}

// Level 0 of `target` as R, G, B, A floats, rows in GL order (row 0 first).
std::vector<float> readBack(GLenum target, int width, int height) {
    std::vector<float> out(size_t(width) * size_t(height) * 4, -99.0f);
    glGetTexImage(target, 0, GL_RGBA, GL_FLOAT, out.data());
    return out;
}

// The GL row that holds row y of the picture (y = 0 the top row). Turning
// blocks over moves a height that is not a multiple of 4 by the rows of
// padding in the last block row: the top rows of the picture then fall into
// the padding above the texture (a row of -1 or more than the height).
int glRow(const Texture& t, int y) {
    if (t.isTopDown()) return y;
    const int span = t.isCompressed() ? (t.getHeight() + 3) / 4 * 4 : t.getHeight();
    return span - 1 - y;
}

Rgba pixelAt(const std::vector<float>& texels, const Texture& t, int x, int y) {
    const int row = glRow(t, y);
    const float* p = texels.data() + (size_t(row) * size_t(t.getWidth()) + size_t(x)) * 4;
    return {p[0], p[1], p[2], p[3]};
}

std::string show(const Rgba& c) {
    char s[96];
    std::snprintf(s, sizeof s, "(%.5f, %.5f, %.5f, %.5f)", c[0], c[1], c[2], c[3]);
    return s;
}

bool near(const Rgba& a, const Rgba& b, double tolerance) {
    for (int i = 0; i < 4; ++i)
        if (!(std::fabs(a[size_t(i)] - b[size_t(i)]) <= tolerance)) return false;
    return true;
}

// ---- block formats built here ----

// 128-bit little-endian bit writer, lowest bit first, as BC6H and BC7 pack.
struct Bits128 {
    uint8_t b[16] = {};
    int at = 0;
    void put(uint32_t value, int count) {
        for (int i = 0; i < count; ++i, ++at)
            if ((value >> i) & 1) b[at / 8] |= uint8_t(1u << (at % 8));
    }
};

void putU16(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// Pixel i (row-major in the 4 x 4 block) takes endpoint 1 where bit i is set.
// Rows differ, so a block whose rows were not reversed shows it; pixel 0 is
// always endpoint 0 (the BC6H and BC7 anchor index has no top bit).
constexpr uint16_t kMask = 0x8 | 0xC << 4 | 0xE << 8 | 0xFu << 12;

bool second(uint16_t mask, int i) { return (mask >> i) & 1; }

// Interpolated single-channel block: end points a and b; index 0 is a, 1 is b
// in either mode.
void interpolated(Bytes& out, uint8_t a, uint8_t b, uint16_t mask) {
    out.push_back(a);
    out.push_back(b);
    uint64_t idx = 0;
    for (int i = 0; i < 16; ++i) idx |= uint64_t(second(mask, i)) << (3 * i);
    for (int i = 0; i < 6; ++i) out.push_back(uint8_t(idx >> (8 * i)));
}

// Colour block: two RGB565 colours, index 0 and 1 select them in either mode.
void colour(Bytes& out, uint16_t c0, uint16_t c1, uint16_t mask) {
    putU16(out, c0);
    putU16(out, c1);
    uint32_t idx = 0;
    for (int i = 0; i < 16; ++i) idx |= uint32_t(second(mask, i)) << (2 * i);
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(idx >> (8 * i)));
}

struct BlockCase {
    const char* name;
    uint32_t dxgi;
    GLenum glFormat;
    bool topDown;
    Rgba e0, e1;  // the colours of the two end points, as GL reads them back
    double tolerance;
    // One block whose pixels take e0, or e1 where the mask says; `swap`
    // exchanges the end points.
    std::function<void(Bytes&, bool swap)> encode;
};

constexpr double k8 = 1.0 / 255, kS8 = 1.0 / 127;

const BlockCase kBlockCases[] = {
    {"bc1",
     71,
     GL_COMPRESSED_RGBA_S3TC_DXT1_EXT,
     false,
     {1, 0, 0, 1},
     {0, 0, 1, 1},
     1e-6,
     [](Bytes& o, bool s) { colour(o, s ? 0x001F : 0xF800, s ? 0xF800 : 0x001F, kMask); }},
    {"bc2",
     74,
     GL_COMPRESSED_RGBA_S3TC_DXT3_EXT,
     false,
     {1, 0, 0, 1},
     {0, 0, 1, 0},
     1e-6,
     [](Bytes& o, bool s) {
         uint64_t alpha = 0;
         for (int i = 0; i < 16; ++i) alpha |= uint64_t(second(kMask, i) != s ? 0 : 15) << (4 * i);
         for (int i = 0; i < 8; ++i) o.push_back(uint8_t(alpha >> (8 * i)));
         colour(o, s ? 0x001F : 0xF800, s ? 0xF800 : 0x001F, kMask);
     }},
    {"bc3",
     77,
     GL_COMPRESSED_RGBA_S3TC_DXT5_EXT,
     false,
     {1, 0, 0, 1},
     {0, 0, 1, 0},
     1e-6,
     [](Bytes& o, bool s) {
         interpolated(o, s ? 0 : 255, s ? 255 : 0, kMask);
         colour(o, s ? 0x001F : 0xF800, s ? 0xF800 : 0x001F, kMask);
     }},
    {"bc4_unorm",
     80,
     GL_COMPRESSED_RED_RGTC1,
     false,
     {200 * k8, 0, 0, 1},
     {40 * k8, 0, 0, 1},
     1e-6,
     [](Bytes& o, bool s) { interpolated(o, s ? 40 : 200, s ? 200 : 40, kMask); }},
    {"bc4_snorm",
     81,
     GL_COMPRESSED_SIGNED_RED_RGTC1,
     false,
     {100 * kS8, 0, 0, 1},
     {-60 * kS8, 0, 0, 1},
     1e-2,
     [](Bytes& o, bool s) { interpolated(o, uint8_t(s ? -60 : 100), uint8_t(s ? 100 : -60), kMask); }},
    {"bc5_unorm",
     83,
     GL_COMPRESSED_RG_RGTC2,
     false,
     {200 * k8, 30 * k8, 0, 1},
     {40 * k8, 220 * k8, 0, 1},
     1e-6,
     [](Bytes& o, bool s) {
         interpolated(o, s ? 40 : 200, s ? 200 : 40, kMask);
         interpolated(o, s ? 220 : 30, s ? 30 : 220, kMask);
     }},
    {"bc5_snorm",
     84,
     GL_COMPRESSED_SIGNED_RG_RGTC2,
     false,
     {100 * kS8, 90 * kS8, 0, 1},
     {-60 * kS8, -100 * kS8, 0, 1},
     1e-2,
     [](Bytes& o, bool s) {
         interpolated(o, uint8_t(s ? -60 : 100), uint8_t(s ? 100 : -60), kMask);
         interpolated(o, uint8_t(s ? -100 : 90), uint8_t(s ? 90 : -100), kMask);
     }},
    // Mode 11: one region, 10-bit end points stored whole. An unsigned value
    // v unquantises to v * 64 + 32, scaled by 31/64 into half-float bits:
    // 495 gives 0x3C00 (1.0), 0 gives 0.
    {"bc6h_uf16",
     95,
     GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT,
     true,
     {1, 0, 0, 1},
     {0, 0, 1, 1},
     1e-3,
     [](Bytes& o, bool s) {
         Bits128 b;
         b.put(0x03, 5);
         const uint32_t e0[3] = {495, 0, 0}, e1[3] = {0, 0, 495};
         for (uint32_t v : s ? e1 : e0) b.put(v, 10);
         for (uint32_t v : s ? e0 : e1) b.put(v, 10);
         for (int i = 0; i < 16; ++i) b.put(second(kMask, i) ? 15 : 0, i == 0 ? 3 : 4);
         o.insert(o.end(), b.b, b.b + 16);
     }},
    // Mode 6: one subset, 7-bit RGBA end points with a p-bit each (0 here),
    // 4-bit indices; index 0 and 15 give the end points exactly.
    {"bc7",
     98,
     GL_COMPRESSED_RGBA_BPTC_UNORM,
     true,
     {254 * k8, 0, 0, 254 * k8},
     {0, 254 * k8, 254 * k8, 254 * k8},
     1e-6,
     [](Bytes& o, bool s) {
         Bits128 b;
         b.put(1u << 6, 7);
         const uint32_t e0[4] = {127, 0, 0, 127}, e1[4] = {0, 127, 127, 127};
         for (int c = 0; c < 4; ++c) {
             b.put(s ? e1[c] : e0[c], 7);
             b.put(s ? e0[c] : e1[c], 7);
         }
         b.put(0, 2);
         for (int i = 0; i < 16; ++i) b.put(second(kMask, i) ? 15 : 0, i == 0 ? 3 : 4);
         o.insert(o.end(), b.b, b.b + 16);
     }},
};

class DdsBlockGL : public DdsGL, public ::testing::WithParamInterface<BlockCase> {};

// An 8 x 8 image of two block rows; the lower one has its end points
// exchanged, so that block rows that were not exchanged show it too.
TEST_P(DdsBlockGL, LevelZeroReadsBackAsDrawn) {
    const BlockCase& c = GetParam();
    Bytes payload;
    for (int blockRow = 0; blockRow < 2; ++blockRow)
        for (int k = 0; k < 2; ++k) c.encode(payload, blockRow == 1);
    auto tex = decodeOk(dx10File(c.dxgi, 8, 8, payload));
    ASSERT_TRUE(tex);
    EXPECT_EQ(tex->getFormat(), int(c.glFormat));
    EXPECT_EQ(tex->isTopDown(), c.topDown);
    if (tex->missingExtension()) GTEST_SKIP() << "context lacks " << tex->missingExtension();
    ASSERT_TRUE(tex->upload(GL_TEXTURE_2D, false));
    const auto texels = readBack(GL_TEXTURE_2D, 8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool e1 = second(kMask, (y % 4) * 4 + x % 4) != (y >= 4);
            const Rgba want = e1 ? c.e1 : c.e0;
            const Rgba got = pixelAt(texels, *tex, x, y);
            EXPECT_TRUE(near(got, want, c.tolerance))
                << "(" << x << ", " << y << ") got " << show(got) << " want " << show(want);
        }
}

INSTANTIATE_TEST_SUITE_P(Formats, DdsBlockGL, ::testing::ValuesIn(kBlockCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- pixel formats built here ----

uint16_t half(double v) {
    // Exact for the values used here: normal numbers with few mantissa bits.
    if (v == 0) return 0;
    const uint16_t sign = v < 0 ? 0x8000 : 0;
    int e = 0;
    const double m = std::frexp(std::fabs(v), &e);  // m in [0.5, 1)
    return uint16_t(sign | uint16_t((e - 1 + 15) << 10) | uint16_t(std::lround((m * 2 - 1) * 1024)));
}

// Unsigned small floats of R11G11B10: `mantissa` bits below a 5-bit exponent.
uint32_t smallFloat(double v, int mantissa) {
    if (v == 0) return 0;
    int e = 0;
    const double m = std::frexp(v, &e);
    return uint32_t((e - 1 + 15) << mantissa) | uint32_t(std::lround((m * 2 - 1) * (1 << mantissa)));
}

void putLe(Bytes& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t unorm(double v, int bits) { return uint32_t(std::lround(v * double((1u << bits) - 1))); }
uint32_t snorm(double v, int bits) {
    return uint32_t(std::lround(v * double((1 << (bits - 1)) - 1))) & ((1u << bits) - 1);
}

using Encode = void (*)(Bytes&, const Rgba&);

struct PixelCase {
    const char* name;
    uint32_t dxgi;
    int channels;  // of R, G, B, A that the format stores (A alone for A8)
    int kind;      // 0 unsigned, 1 signed, 2 float
    double tolerance;
    Encode encode;
};

// Four pixels per kind, top row first, in the ranges the formats hold.
const Rgba kUnsigned[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 0}, {0.5, 0.25, 0.75, 1}};
const Rgba kSigned[4] = {{1, -1, -1, 1}, {-1, 1, -1, 1}, {-1, -1, 1, -1}, {0, -0.5, 0.5, 1}};
const Rgba kFloats[4] = {{2, -1, 0, 1}, {0.5, 0.25, -4, 1}, {0, 0, 1, 0}, {0.75, 1.5, 3, 1}};

void fl32(Bytes& o, double v) {
    const float f = float(v);
    uint32_t u;
    std::memcpy(&u, &f, 4);
    putLe(o, u, 4);
}

const PixelCase kPixelCases[] = {
    {"rgba32f", 2, 4, 2, 0,
     [](Bytes& o, const Rgba& p) {
         for (double v : p) fl32(o, v);
     }},
    {"rgb32f", 6, 3, 2, 0,
     [](Bytes& o, const Rgba& p) {
         for (int i = 0; i < 3; ++i) fl32(o, p[size_t(i)]);
     }},
    {"rgba16f", 10, 4, 2, 0,
     [](Bytes& o, const Rgba& p) {
         for (double v : p) putLe(o, half(v), 2);
     }},
    {"rgba16_unorm", 11, 4, 0, 1e-4,
     [](Bytes& o, const Rgba& p) {
         for (double v : p) putLe(o, unorm(v, 16), 2);
     }},
    {"rgba16_snorm", 13, 4, 1, 1e-4,
     [](Bytes& o, const Rgba& p) {
         for (double v : p) putLe(o, snorm(v, 16), 2);
     }},
    {"rg32f", 16, 2, 2, 0,
     [](Bytes& o, const Rgba& p) {
         fl32(o, p[0]);
         fl32(o, p[1]);
     }},
    {"rgb10a2", 24, 4, 0, 1e-3,
     [](Bytes& o, const Rgba& p) {
         putLe(o, unorm(p[0], 10) | unorm(p[1], 10) << 10 | unorm(p[2], 10) << 20 | unorm(p[3], 2) << 30,
               4);
     }},
    {"r11g11b10f", 26, 3, 0, 0,
     [](Bytes& o, const Rgba& p) {
         putLe(o, smallFloat(p[0], 6) | smallFloat(p[1], 6) << 11 | smallFloat(p[2], 5) << 22, 4);
     }},
    {"rgba8_unorm", 28, 4, 0, 3e-3,
     [](Bytes& o, const Rgba& p) {
         for (double v : p) putLe(o, unorm(v, 8), 1);
     }},
    {"rgba8_snorm", 31, 4, 1, 5e-3,
     [](Bytes& o, const Rgba& p) {
         for (double v : p) putLe(o, snorm(v, 8), 1);
     }},
    {"rg16f", 34, 2, 2, 0,
     [](Bytes& o, const Rgba& p) {
         putLe(o, half(p[0]), 2);
         putLe(o, half(p[1]), 2);
     }},
    {"rg16_unorm", 35, 2, 0, 1e-4,
     [](Bytes& o, const Rgba& p) {
         putLe(o, unorm(p[0], 16), 2);
         putLe(o, unorm(p[1], 16), 2);
     }},
    {"rg16_snorm", 37, 2, 1, 1e-4,
     [](Bytes& o, const Rgba& p) {
         putLe(o, snorm(p[0], 16), 2);
         putLe(o, snorm(p[1], 16), 2);
     }},
    {"r32f", 41, 1, 2, 0, [](Bytes& o, const Rgba& p) { fl32(o, p[0]); }},
    {"rg8_unorm", 49, 2, 0, 3e-3,
     [](Bytes& o, const Rgba& p) {
         putLe(o, unorm(p[0], 8), 1);
         putLe(o, unorm(p[1], 8), 1);
     }},
    {"rg8_snorm", 51, 2, 1, 5e-3,
     [](Bytes& o, const Rgba& p) {
         putLe(o, snorm(p[0], 8), 1);
         putLe(o, snorm(p[1], 8), 1);
     }},
    {"r16f", 54, 1, 2, 0, [](Bytes& o, const Rgba& p) { putLe(o, half(p[0]), 2); }},
    {"r16_unorm", 56, 1, 0, 1e-4, [](Bytes& o, const Rgba& p) { putLe(o, unorm(p[0], 16), 2); }},
    {"r16_snorm", 58, 1, 1, 1e-4, [](Bytes& o, const Rgba& p) { putLe(o, snorm(p[0], 16), 2); }},
    {"r8_unorm", 61, 1, 0, 3e-3, [](Bytes& o, const Rgba& p) { putLe(o, unorm(p[0], 8), 1); }},
    {"r8_snorm", 63, 1, 1, 5e-3, [](Bytes& o, const Rgba& p) { putLe(o, snorm(p[0], 8), 1); }},
    {"a8", 65, 0, 0, 3e-3, [](Bytes& o, const Rgba& p) { putLe(o, unorm(p[3], 8), 1); }},
    // Nine-bit mantissas under one exponent: 16 makes a mantissa of 256 one.
    {"rgb9e5", 67, 3, 0, 0,
     [](Bytes& o, const Rgba& p) {
         putLe(o,
               unorm(p[0] * 256 / 511, 9) | unorm(p[1] * 256 / 511, 9) << 9 |
                   unorm(p[2] * 256 / 511, 9) << 18 | 16u << 27,
               4);
     }},
    {"b5g6r5", 85, 3, 0, 1.0 / 31,
     [](Bytes& o, const Rgba& p) {
         putLe(o, unorm(p[2], 5) | unorm(p[1], 6) << 5 | unorm(p[0], 5) << 11, 2);
     }},
    {"b5g5r5a1", 86, 4, 0, 1.0 / 31,
     [](Bytes& o, const Rgba& p) {
         putLe(o, unorm(p[2], 5) | unorm(p[1], 5) << 5 | unorm(p[0], 5) << 10 | unorm(p[3], 1) << 15, 2);
     }},
    {"bgra8", 87, 4, 0, 3e-3,
     [](Bytes& o, const Rgba& p) {
         for (int i : {2, 1, 0, 3}) putLe(o, unorm(p[size_t(i)], 8), 1);
     }},
    {"bgrx8", 88, 3, 0, 3e-3,
     [](Bytes& o, const Rgba& p) {
         for (int i : {2, 1, 0}) putLe(o, unorm(p[size_t(i)], 8), 1);
         o.push_back(0x5A);
     }},
    {"bgra4", 115, 4, 0, 1.0 / 15,
     [](Bytes& o, const Rgba& p) {
         putLe(o, unorm(p[2], 4) | unorm(p[1], 4) << 4 | unorm(p[0], 4) << 8 | unorm(p[3], 4) << 12, 2);
     }},
};

class DdsPixelGL : public DdsGL, public ::testing::WithParamInterface<PixelCase> {};

// A 2 x 2 image: the upload keeps the file's precision (float values outside
// 0..1, signed values, 16-bit steps) and turns the rows bottom first.
TEST_P(DdsPixelGL, LevelZeroReadsBackAsStored) {
    const PixelCase& c = GetParam();
    const Rgba* pixels = c.kind == 1 ? kSigned : c.kind == 2 ? kFloats : kUnsigned;
    Bytes payload;
    for (int i = 0; i < 4; ++i) c.encode(payload, pixels[i]);
    auto tex = decodeOk(dx10File(c.dxgi, 2, 2, payload));
    ASSERT_TRUE(tex);
    if (tex->missingExtension()) GTEST_SKIP() << "context lacks " << tex->missingExtension();
    ASSERT_TRUE(tex->upload(GL_TEXTURE_2D, false));
    const auto texels = readBack(GL_TEXTURE_2D, 2, 2);
    for (int i = 0; i < 4; ++i) {
        Rgba want = {0, 0, 0, 1};
        if (c.channels == 0) want[3] = pixels[i][3];
        for (int k = 0; k < c.channels; ++k) want[size_t(k)] = pixels[i][size_t(k)];
        const Rgba got = pixelAt(texels, *tex, i % 2, i / 2);
        EXPECT_TRUE(near(got, want, c.tolerance + 1e-6))
            << "pixel " << i << " got " << show(got) << " want " << show(want);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DdsPixelGL, ::testing::ValuesIn(kPixelCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Integer formats read back as integers, signed ones below zero.
TEST_F(DdsGL, IntegerFormatsKeepTheirValues) {
    Bytes rgba16ui, r32i;
    for (uint32_t v : {1u, 2u, 65535u, 300u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u})
        putLe(rgba16ui, v, 2);
    for (uint32_t v : {uint32_t(-70000), 1u, 2u, 3u}) putLe(r32i, v, 4);
    struct Case {
        uint32_t dxgi;
        Bytes payload;
        GLint top[4];  // the first pixel of the file's top row
    };
    const Case cases[] = {{12, rgba16ui, {1, 2, 65535, 300}}, {43, r32i, {-70000, 0, 0, 1}}};
    for (const Case& c : cases) {
        auto tex = decodeOk(dx10File(c.dxgi, 2, 2, c.payload));
        ASSERT_TRUE(tex);
        if (tex->missingExtension()) GTEST_SKIP() << "context lacks " << tex->missingExtension();
        ASSERT_TRUE(tex->upload(GL_TEXTURE_2D, true)) << c.dxgi;
        GLint texels[16] = {};
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA_INTEGER, GL_INT, texels);
        const GLint* top = texels + 8;  // GL row 1
        EXPECT_EQ(std::vector<GLint>(top, top + 4), std::vector<GLint>(c.top, c.top + 4)) << c.dxgi;
    }
}

// ---- the public files ----

struct NamedPixel {
    int x, y;
    Rgba rgba;
};

struct FixtureCase {
    const char* file;
    double tolerance;  // the spread between the decoders the manifest lists
    NamedPixel pixels[4];
};

// Level 0 named pixels from the manifest (Mesa's decode where it lists one),
// floats, or 8-bit values over 255.
const FixtureCase kFixtures[] = {
    {"ids_BC1_Pretoria_Gardens_DX10.dds",
     1.01 * k8,
     {{0, 0, {198 * k8, 207 * k8, 214 * k8, 1}},
      {127, 0, {57 * k8, 99 * k8, 140 * k8, 1}},
      {0, 127, {112 * k8, 97 * k8, 62 * k8, 1}},
      {64, 64, {8 * k8, 8 * k8, 8 * k8, 1}}}},
    {"ids_DX10_BC4_UNORM.dds",
     0.00627,
     {{0, 0, {0, 0, 0, 1}},
      {128, 0, {0.00392157, 0, 0, 1}},
      {0, 65, {0.619608, 0, 0, 1}},
      {64, 33, {0.505882, 0, 0, 1}}}},
    {"ids_DX10_BC4_SNORM.dds",
     0.0126,
     {{0, 0, {-1, 0, 0, 1}},
      {128, 0, {-0.992126, 0, 0, 1}},
      {0, 65, {0.244094, 0, 0, 1}},
      {64, 33, {0.015748, 0, 0, 1}}}},
    {"ids_DX10_BC5_UNORM.dds",
     0.00627,
     {{0, 0, {0, 0, 0, 1}},
      {128, 0, {0.00392157, 0.00392157, 0, 1}},
      {0, 65, {0.619608, 0.623529, 0, 1}},
      {64, 33, {0.505882, 0.262745, 0, 1}}}},
    {"ids_DX10_BC5_SNORM.dds",
     0.0126,
     {{0, 0, {-1, -1, 0, 1}},
      {128, 0, {-0.992126, -0.992126, 0, 1}},
      {0, 65, {0.244094, 0.251969, 0, 1}},
      {64, 33, {0.015748, -0.480315, 0, 1}}}},
    {"ids_DX10_BC6H_UF16.dds",
     1e-4,
     {{0, 0, {0.00393677, 0.00393677, 0.00393677, 1}},
      {128, 0, {0.00371552, 0.00371552, 0.00371552, 1}},
      {0, 65, {0.644531, 0.644531, 0.644531, 1}},
      {64, 33, {0.506348, 0.262451, 0.762695, 1}}}},
    {"ids_DX10_BC6H_SF16.dds",
     1e-4,
     {{0, 0, {0.0038929, 0.0038929, 0.0038929, 1}},
      {128, 0, {0.0039978, 0.0039978, 0.0039978, 1}},
      {0, 65, {0.644531, 0.644531, 0.644531, 1}},
      {64, 33, {0.508789, 0.260254, 0.766113, 1}}}},
    {"ids_DX10_BC7_UNORM.dds",
     1e-5,
     {{0, 0, {0.0156863, 0.0156863, 0.0156863, 1}},
      {128, 0, {0, 0.00392157, 0.00392157, 0}},
      {0, 65, {0.611765, 0.611765, 0.611765, 1}},
      {64, 33, {0.517647, 0.270588, 0.764706, 0}}}},
    {"pil_DXGI_FORMAT_BC7_UNORM_SRGB.dds",
     1e-5,
     {{0, 0, {1, 1, 1, 0}}, {15, 0, {0, 0, 0, 1}}, {0, 15, {0, 0, 0, 1}}, {8, 8, {1, 1, 1, 0}}}},
    {"ids_DX10_R16G16B16A16_FLOAT.dds",
     1e-6,
     {{0, 0, {0.00392151, 0.00392151, 0.00392151, 1}},
      {128, 0, {0.00392151, 0.00392151, 0.00392151, 0}},
      {0, 65, {0.611816, 0.615723, 0.615723, 1}},
      {64, 33, {0.505859, 0.262695, 0.764648, 0}}}},
    {"ids_DX10_R32G32B32A32_FLOAT.dds",
     1e-6,
     {{0, 0, {0.00392157, 0.00392157, 0.00392157, 1}},
      {128, 0, {0.00392157, 0.00392157, 0.00392157, 0}},
      {0, 65, {0.611765, 0.615686, 0.615686, 1}},
      {64, 33, {0.505882, 0.262745, 0.764706, 0}}}},
    {"pil_DXGI_FORMAT_R8G8B8A8_UNORM_SRGB.dds",
     1e-6,
     {{0, 0, {1, 1, 1, 0}}, {15, 0, {0, 0, 0, 1}}, {0, 15, {0, 0, 0, 1}}, {8, 8, {1, 1, 1, 0}}}},
    {"ids_DX10_R10G10B10A2_UNORM.dds",
     1e-6,
     {{0, 0, {0.00391007, 0.00391007, 0.00391007, 1}},
      {128, 0, {0.00391007, 0.00391007, 0.00391007, 0}},
      {0, 65, {0.611926, 0.615836, 0.615836, 1}},
      {64, 33, {0.506354, 0.262952, 0.765396, 0}}}},
    {"ids_DX10_R11G11B10_FLOAT.dds",
     1e-6,
     {{0, 0, {0.00390625, 0.00390625, 0.00390625, 1}},
      {128, 0, {0.00390625, 0.00390625, 0.00390625, 1}},
      {0, 65, {0.609375, 0.617188, 0.609375, 1}},
      {64, 33, {0.507812, 0.261719, 0.765625, 1}}}},
    {"ids_DX10_R9G9B9E5_SHAREDEXP.dds",
     1e-6,
     {{0, 0, {0.00392151, 0.00392151, 0.00392151, 1}},
      {128, 0, {0.00392151, 0.00392151, 0.00392151, 1}},
      {0, 65, {0.611328, 0.615234, 0.615234, 1}},
      {64, 33, {0.505859, 0.263672, 0.765625, 1}}}},
    {"ids_DX10_B5G6R5_UNORM.dds",
     1.01 * k8,
     {{0, 0, {0, 0, 0, 1}},
      {128, 0, {0, 0, 0, 1}},
      {0, 65, {156 * k8, 158 * k8, 156 * k8, 1}},
      {64, 33, {132 * k8, 65 * k8, 198 * k8, 1}}}},
    {"pil_ati1.dds",
     0.00627,
     {{0, 0, {0, 0, 0, 1}},
      {63, 0, {0.0705882, 0, 0, 1}},
      {0, 63, {0.501961, 0, 0, 1}},
      {32, 32, {0, 0, 0, 1}}}},
    {"pil_ati2.dds",
     0.00504,
     {{0, 0, {0.27451, 0.407843, 0, 1}},
      {255, 0, {0.239216, 0.176471, 0, 1}},
      {0, 255, {0.133333, 0.321569, 0, 1}},
      {128, 128, {0.313726, 0.223529, 0, 1}}}},
};

class DdsFixtureGL : public DdsGL, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(DdsFixtureGL, NamedPixelsMatchTheManifest) {
    const FixtureCase& c = GetParam();
    const std::string path = std::string(PELAGIC_SOURCE_FIXTURES) + "/images-modern/" + c.file;
    std::unique_ptr<Texture> tex(loadTexture(path.c_str()));
    ASSERT_TRUE(tex) << path;
    if (tex->missingExtension()) GTEST_SKIP() << "context lacks " << tex->missingExtension();
    ASSERT_TRUE(tex->upload(GL_TEXTURE_2D, false));
    const auto texels = readBack(GL_TEXTURE_2D, tex->getWidth(), tex->getHeight());
    for (const NamedPixel& p : c.pixels) {
        if (glRow(*tex, p.y) >= tex->getHeight()) continue;  // lost to the block flip
        const Rgba got = pixelAt(texels, *tex, p.x, p.y);
        EXPECT_TRUE(near(got, p.rgba, c.tolerance))
            << "(" << p.x << ", " << p.y << ") got " << show(got) << " want " << show(p.rgba);
    }
}

INSTANTIATE_TEST_SUITE_P(ImagesModern, DdsFixtureGL, ::testing::ValuesIn(kFixtures), [](const auto& p) {
    std::string n = p.param.file;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// The DX10 cube map: each face's top-left pixel, with faces kept top row
// first as GL's cube faces run.
TEST_F(DdsGL, Dx10CubeMapFacesReachGl) {
    const std::string path =
        std::string(PELAGIC_SOURCE_FIXTURES) + "/images-modern/ids_BC1_Pretoria_Gardens_DX10.dds";
    const GLuint cube = createCubeMapDds(false, path.c_str());
    ASSERT_NE(cube, 0u);
    const Rgba topLeft[6] = {{198, 207, 214, 255}, {93, 123, 148, 255}, {115, 135, 153, 255},
                             {99, 97, 49, 255},    {93, 128, 153, 255}, {57, 101, 140, 255}};
    for (GLenum i = 0; i < 6; ++i) {
        const auto texels = readBack(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, 128, 128);
        const Rgba got = {texels[0], texels[1], texels[2], texels[3]};
        Rgba want = topLeft[i];
        for (double& v : want) v *= k8;
        EXPECT_TRUE(near(got, want, 1.01 * k8)) << "face " << i << " got " << show(got);
    }
    glDeleteTextures(1, &cube);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    glDisable(GL_TEXTURE_CUBE_MAP);
}

// ---- a context without an extension ----

namespace ei = extensions_internal;

std::string gHiddenExtensions;

// The real context with the BPTC extensions taken out of its string.
const char* extensionsWithoutBptc() {
    std::string all = ei::glxPlatform().glExtensions();
    for (const char* name : {"GL_ARB_texture_compression_bptc", "GL_EXT_texture_compression_bptc"}) {
        for (size_t at = all.find(name); at != std::string::npos; at = all.find(name))
            all.erase(at, std::strlen(name));
    }
    gHiddenExtensions = all;
    return gHiddenExtensions.c_str();
}

const ei::Platform kWithoutBptc = {
    [](const char* n) { return ei::glxPlatform().getProcAddress(n); },
    extensionsWithoutBptc,
    [] { return ei::glxPlatform().glVersion(); },
    [] { return ei::glxPlatform().platformExtensions(); },
};

class DdsWithoutBptc : public DdsGL {
protected:
    void SetUp() override {
        DdsGL::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ei::setPlatformForTesting(&kWithoutBptc);
        initExtensions();
    }
    void TearDown() override {
        ei::setPlatformForTesting(nullptr);
        initExtensions();
        DdsGL::TearDown();
    }
};

TEST_F(DdsWithoutBptc, RefusesBc6hAndBc7WithAMessage) {
    ASSERT_FALSE(isExtensionSupported("GL_ARB_texture_compression_bptc"));
    for (const char* file : {"ids_DX10_BC6H_UF16.dds", "ids_DX10_BC6H_SF16.dds",
                             "ids_DX10_BC7_UNORM.dds", "pil_DXGI_FORMAT_BC7_UNORM_SRGB.dds"}) {
        const std::string path = std::string(PELAGIC_SOURCE_FIXTURES) + "/images-modern/" + file;
        std::unique_ptr<Texture> tex(loadTexture(path.c_str()));
        ASSERT_TRUE(tex) << file;
        EXPECT_NE(tex->missingExtension(), nullptr) << file;
        EXPECT_FALSE(tex->upload(GL_TEXTURE_2D, false)) << file;
        ::testing::internal::CaptureStderr();
        const GLuint name = createTexture2D(false, path.c_str());
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(name, 0u) << file;
        EXPECT_NE(said.find("GL_ARB_texture_compression_bptc"), std::string::npos) << said;
    }
    // Formats that need other extensions still load.
    const std::string bc4 =
        std::string(PELAGIC_SOURCE_FIXTURES) + "/images-modern/ids_DX10_BC4_UNORM.dds";
    const GLuint name = createTexture2D(false, bc4.c_str());
    EXPECT_NE(name, 0u);
    glDeleteTextures(1, &name);
}

// ---- uploads that GL does not take ----

TEST_F(DdsGL, UploadSaysFalseWhenNothingWasUploaded) {
    GLint max = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
    Texture wide(max + 1, 1, 4, 1);
    ASSERT_TRUE(wide.getData());
    EXPECT_FALSE(wide.upload(GL_TEXTURE_2D, false));
    EXPECT_FALSE(wide.upload(GL_TEXTURE_2D, true));  // GLU would scale it down silently
    EXPECT_FALSE(wide.upload(GL_TEXTURE_1D, false));

    // A compressed texture whose format is no compressed format.
    CompressedTexture bogus(4, 4, 4, GL_RGBA, 1, 16);
    ASSERT_TRUE(bogus.getData());
    EXPECT_FALSE(bogus.upload(GL_TEXTURE_2D, false));

    // Without the compressed-image entry point nothing reaches GL.
    CompressedTexture dxt1(4, 4, 3, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 1, 8);
    std::memset(dxt1.getData(), 0, 8);
    const auto saved = ext::glCompressedTexImage2DARB;
    ext::glCompressedTexImage2DARB = nullptr;
    EXPECT_FALSE(dxt1.upload(GL_TEXTURE_2D, false));
    ext::glCompressedTexImage2DARB = saved;
    EXPECT_TRUE(dxt1.upload(GL_TEXTURE_2D, false));

    // A block shorter than level 0.
    CompressedTexture shortBlock(8, 8, 4, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 1, 32);
    EXPECT_FALSE(shortBlock.upload(GL_TEXTURE_2D, false));

    // The same holds for a float texture that GL refuses (a format that is not
    // a pixel format) and is true for one it takes.
    Texture odd(2, 2, 8, GL_RGBA16F, GL_HALF_FLOAT, GL_RGBA16F);
    std::memset(odd.getData(), 0, odd.getSize());
    EXPECT_FALSE(odd.upload(GL_TEXTURE_2D, false));
    Texture fine(2, 2, 8, GL_RGBA, GL_HALF_FLOAT, GL_RGBA16F);
    std::memset(fine.getData(), 0, fine.getSize());
    EXPECT_TRUE(fine.upload(GL_TEXTURE_2D, false));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Mipmapped uploads of the wider formats: GL derives the chain from level 0.
TEST_F(DdsGL, FloatImageWithMipmapsGetsAChain) {
    Bytes payload;
    for (int i = 0; i < 16; ++i)
        for (double v : {2.0, 0.5, 0.0, 1.0}) putLe(payload, half(v), 2);
    auto tex = decodeOk(dx10File(10, 4, 4, payload));
    ASSERT_TRUE(tex);
    ASSERT_TRUE(tex->upload(GL_TEXTURE_2D, true));
    GLint w = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 2, GL_TEXTURE_WIDTH, &w);
    EXPECT_EQ(w, 1);
    GLint internal = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
    EXPECT_EQ(internal, GL_RGBA16F);
    float texel[4] = {};
    glGetTexImage(GL_TEXTURE_2D, 2, GL_RGBA, GL_FLOAT, texel);
    EXPECT_FLOAT_EQ(texel[0], 2.0f);
}

}  // namespace
