// The public bitmaps in fixtures/images-modern/ against the decodes their
// manifest records: named pixels within the range the decoders listed there
// span, and the whole image by SHA-256 where they agree byte for byte.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "image_builders.h"
#include "images/texture_loader.h"

namespace {

using imgtest::Bytes;

// One channel range per RGBA byte, both ends included. Equal bounds demand an exact value, and a
// wider range covers decoders that widen a short field differently.
struct NamedPixel {
    int x, y;  // y = 0 is the top row
    uint8_t lo[4], hi[4];
};

// components is what the loader must report, not what the pixels list: pixels always carry four
// channels, so entries with 3 components state alpha 255, the value topDownRgba fills in.
struct ModernBmp {
    const char* file;
    int width, height, components;
    std::vector<NamedPixel> pixels;
    // An empty list skips the whole-image check and leaves only the named pixels.
    std::vector<std::string> hashes;  // a decode must give one of these
};

// An exact pixel: both bounds get the same value. Give all four channels, since a channel left out
// stays at 0 to 0 and more than four would run past the arrays.
NamedPixel at(int x, int y, std::initializer_list<uint8_t> rgba) {
    NamedPixel p{x, y, {}, {}};
    int i = 0;
    for (uint8_t v : rgba) p.lo[i] = p.hi[i] = v, ++i;
    return p;
}
// A pixel on which decoders differ. Green at (126, 0) of the 565 file is field 39 of 63: 39 * 255
// / 63 = 157.86, which is 157 rounded down and 158 rounded to nearest, so the range is 157 to 158.
// In the 4444 file a field of 9 gives 144 when shifted left by four and 153 when multiplied by 17.
NamedPixel between(int x, int y, std::initializer_list<uint8_t> lo, std::initializer_list<uint8_t> hi) {
    NamedPixel p{x, y, {}, {}};
    std::copy(lo.begin(), lo.end(), p.lo);
    std::copy(hi.begin(), hi.end(), p.hi);
    return p;
}

// Shared by the three palette files, which hold one picture and so one hash. The points are the
// top corners, the bottom left corner and the middle of a 127 x 64 image.
const std::vector<NamedPixel> kPal8Picture = {
    at(0, 0, {255, 0, 0, 255}), at(126, 0, {153, 170, 204, 255}), at(0, 63, {0, 0, 0, 255}),
    at(63, 32, {255, 255, 255, 255})};
const char* const kPal8Hash = "9f33d52c158d285928d5c27e5b59b84aaa26a53ab5d204383d72889c6f6d9051";

std::vector<ModernBmp> files() {
    return {
        {"pil_pal8os2sp.bmp", 127, 64, 3, kPal8Picture, {kPal8Hash}},
        {"pil_pal8os2v2-16.bmp", 127, 64, 3, kPal8Picture, {kPal8Hash}},
        // ImageMagick reads other colours here; the other two agree.
        {"pil_pal8os2v2.bmp", 127, 64, 3, kPal8Picture, {kPal8Hash}},
        {"pil_rgba32h56.bmp",
         127,
         64,
         4,
         {at(0, 0, {255, 0, 0, 255}), at(126, 0, {159, 159, 189, 255}), at(0, 63, {0, 0, 0, 255}),
          at(63, 32, {255, 0, 0, 0})},
         {"71ff34dcb94a17b8a7b939e98c897776799cbf55ae74d724387fbd4f32fa584c"}},
        // 5- and 6-bit fields: the decoders differ by one in places; ours
        // rounds down, as Pillow does.
        {"pil_rgb16-565.bmp",
         127,
         64,
         3,
         {at(0, 0, {255, 0, 0, 255}), between(126, 0, {156, 157, 189, 255}, {156, 158, 189, 255}),
          at(0, 63, {0, 0, 0, 255}), at(63, 32, {255, 255, 255, 255})},
         {"2a018aed0053eb0783adb970dbcb7f6c373459fdfbdb16ad855d407bf33e754e",
          "10b4b0b05f2d658d416c81c14178dc4c7961b45cf00ac5826e01916e7d9c5f51",
          "b1d06899b4d8dd63ddd754bbfc2da86fd74733c30fc889080c22b735f2812adc"}},
        {"irs_Info_X1_R5_G5_B5.bmp",
         6,
         6,
         3,
         {at(0, 0, {255, 0, 0, 255}), at(5, 0, {255, 0, 0, 255}), at(0, 5, {0, 0, 255, 255}),
          at(3, 3, {0, 255, 0, 255})},
         {"27a8111ed77c777cd9a8b8f30b6a4c36aab8ad2439c66ad3a108d383ba90687e"}},
        {"irs_V4_A8_R8_G8_B8.bmp",
         16,
         16,
         4,
         {at(0, 0, {0, 0, 0, 255}), at(15, 0, {119, 0, 239, 255}), at(0, 15, {119, 239, 0, 255}),
          at(8, 8, {127, 127, 127, 255})},
         {"9dc4d07621ee7f979a63f395933b729f28eb1408edad3fa84b068c2679edb5d3"}},
        // No two decoders agree on the whole image (1-bit alpha, widening),
        // so only the named pixels are checked; alpha is the stored bit.
        {"irs_V5_A1_R5_G5_B5.bmp",
         16,
         16,
         4,
         {at(0, 0, {0, 0, 0, 255}), between(15, 0, {238, 0, 115, 0}, {239, 0, 115, 0}),
          between(0, 15, {0, 238, 115, 0}, {0, 239, 115, 0}), at(8, 8, {123, 123, 123, 255})},
         {}},
        {"pil_rgba16-4444.bmp",
         127,
         64,
         4,
         {between(0, 0, {240, 0, 0, 240}, {255, 0, 0, 255}),
          between(126, 0, {144, 144, 176, 240}, {153, 153, 187, 255}),
          between(0, 63, {0, 0, 0, 240}, {0, 0, 0, 255}),
          between(63, 32, {240, 0, 0, 0}, {255, 0, 0, 0})},
         {"0bfefeca0e2bb8504ca129b5d6e64e3d3695d8a0b1503ef1cae401034056dd17",
          "be4d640a0ec17447541e0ff5a12bb9e9dad1c7512b5f96d843f5ede6869073bb"}},
    };
}

// Only an unset variable falls back to the path compiled in; a set one replaces the root for both
// suites.
std::string fixturePath(const std::string& relative) {
    const char* root = std::getenv("PELAGIC_FIXTURES");
    return std::string(root ? root : PELAGIC_SOURCE_FIXTURES) + "/" + relative;
}

// Keeps the loader's messages out of the test output. The capture ends before the return because
// googletest allows one stderr capture at a time, and the sibling test calls this twice. The
// result may be null, so callers assert on it before use.
std::unique_ptr<Texture> load(const std::string& path) {
    ::testing::internal::CaptureStderr();
    std::unique_ptr<Texture> t(loadTexture(path.c_str()));
    ::testing::internal::GetCapturedStderr();
    return t;
}

// The texture as RGBA8 rows from the top row down, the manifest's layout.
Bytes topDownRgba(const Texture& t) {
    const size_t w = size_t(t.getWidth()), h = size_t(t.getHeight()), c = size_t(t.getComponents());
    // The texture stores its bottom row first, so rows are taken from h - 1 down to 0. The test
    // y-- > 0 compares before it decrements, which lets the unsigned counter end after row 0. For
    // a 127 x 64 RGB image the first pixel out is read at byte 63 * 127 * 3 = 24003.
    Bytes out;
    for (size_t y = h; y-- > 0;)
        for (size_t x = 0; x < w; ++x) {
            const uint8_t* p = t.getData() + (y * w + x) * c;
            // The filled-in alpha is part of the hashed bytes, so hashes of RGB files hold only
            // for rows padded with 255.
            out.insert(out.end(), {p[0], p[1], p[2], c == 4 ? p[3] : uint8_t(255)});
        }
    return out;
}

std::string sha256(const Bytes& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    // Two digits and the terminator. The width in %02x keeps leading zeros (10 gives "0a"),
    // without which the text would not line up with the lowercase hashes listed above.
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

class ModernBitmap : public ::testing::TestWithParam<ModernBmp> {};

TEST_P(ModernBitmap, MatchesTheRecordedDecodes) {
    const ModernBmp& f = GetParam();
    std::unique_ptr<Texture> t = load(fixturePath(std::string("images-modern/") + f.file));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getWidth(), f.width);
    EXPECT_EQ(t->getHeight(), f.height);
    ASSERT_EQ(t->getComponents(), f.components);
    const Bytes rgba = topDownRgba(*t);
    for (const NamedPixel& p : f.pixels) {
        // Four bytes a pixel, top row first: (63, 32) in a 127-wide image starts at (32 * 127 +
        // 63) * 4 = 16508.
        const uint8_t* got = &rgba[(size_t(p.y) * size_t(f.width) + size_t(p.x)) * 4];
        for (int c = 0; c < 4; ++c)
            EXPECT_TRUE(got[c] >= p.lo[c] && got[c] <= p.hi[c])
                << "pixel (" << p.x << ", " << p.y << ") channel " << c << ": " << int(got[c]);
    }
    // Named pixels show where a decode went wrong; the hash catches a difference anywhere else.
    // The computed hash is printed on failure for comparison with the manifest.
    if (!f.hashes.empty()) {
        const std::string hash = sha256(rgba);
        EXPECT_NE(std::find(f.hashes.begin(), f.hashes.end(), hash), f.hashes.end()) << hash;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ModernBitmap, ::testing::ValuesIn(files()), [](const auto& p) {
    std::string n = p.param.file;
    // googletest takes only letters, digits and underscores in a parameter name, and names must be
    // unique: pil_pal8os2v2-16.bmp becomes pil_pal8os2v2_16_bmp. The cast matters because isalnum
    // is undefined for negative char values.
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

// Bitmap-suite variants the 40-byte rules refused hold the pictures of
// siblings those rules read: other headers, top-down rows and bit fields
// must give the sibling's block (RGB only where one side has no alpha).
struct Sibling {
    const char* file;
    const char* sibling;
    // Largest difference still accepted in a channel. For example, 200 cut to five bits is 25,
    // which widens to 25 * 255 / 31 = 205, 5 away.
    int tolerance;  // 5-bit fields cannot give every 8-bit value
};

class BitmapSuiteSibling : public ::testing::TestWithParam<Sibling> {};

// Both pictures go through the same loader, so this proves agreement, not correct colours; an
// error common to both files would pass.
TEST_P(BitmapSuiteSibling, GivesTheSiblingsPicture) {
    const Sibling& s = GetParam();
    std::unique_ptr<Texture> t = load(fixturePath(s.file));
    std::unique_ptr<Texture> ref = load(fixturePath(s.sibling));
    ASSERT_NE(t, nullptr);
    ASSERT_NE(ref, nullptr);
    // Equal sizes give a and b equal lengths, which the loop below relies on when it indexes both.
    ASSERT_EQ(t->getWidth(), ref->getWidth());
    ASSERT_EQ(t->getHeight(), ref->getHeight());
    const Bytes a = topDownRgba(*t), b = topDownRgba(*ref);
    // With alpha on one side only, the other side holds the filled-in 255, so every fourth byte is
    // left out.
    const bool alpha = t->getComponents() == 4 && ref->getComponents() == 4;
    // Counted rather than expected byte by byte, so a wrong picture gives one failure with its
    // extent.
    size_t bad = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if ((alpha || i % 4 != 3) && std::abs(int(a[i]) - int(b[i])) > s.tolerance) ++bad;
    EXPECT_EQ(bad, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BitmapSuiteSibling,
    ::testing::Values(Sibling{"images/bmp/g_pal8os2.bmp", "images/bmp/g_pal8.bmp", 0},
                      Sibling{"images/bmp/g_pal8v4.bmp", "images/bmp/g_pal8.bmp", 0},
                      Sibling{"images/bmp/g_pal8topdown.bmp", "images/bmp/g_pal8.bmp", 0},
                      Sibling{"images/bmp/g_rgb32bf.bmp", "images/bmp/g_rgb24.bmp", 0},
                      Sibling{"images/bmp/q_rgb32h52.bmp", "images/bmp/g_rgb24.bmp", 0},
                      Sibling{"images/bmp/g_rgb16.bmp", "images/bmp/g_rgb24.bmp", 8},
                      Sibling{"images/bmp/q_rgba32abf.bmp", "images-modern/pil_rgba32h56.bmp", 0}),
    [](const auto& p) {
        std::string n = p.param.file;
        // Drops the directories. A name without a slash stays whole, as npos + 1 wraps to 0.
        n = n.substr(n.rfind('/') + 1);
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

}  // namespace
