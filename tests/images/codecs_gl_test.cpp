// What the DDS textures and the derived textures leave in GL: compressed
// level sizes, cube faces, the normalisation cube map and normal-map chains.
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "codec_builders.h"
#include "dds_internal.h"
#include "gl_fixture.h"
#include "images/normal_map.h"
#include "images/texture_loader.h"
#include "toolkit/extensions.h"

namespace {

namespace fs = std::filesystem;

// Adds a scratch directory and loaded extension entry points to the GL fixture. The directory name
// holds the process id, so test processes running side by side do not overwrite each other's
// files. The helpers query whatever texture is bound to the target, so a test must have its
// texture bound before it calls them.
class CodecsGL : public gltest::GLTest {
protected:
    void SetUp() override {
        gltest::GLTest::SetUp();
        // The base may have skipped or failed the test. dir_ then stays empty, which TearDown
        // checks before it removes anything.
        if (IsSkipped() || HasFatalFailure()) return;
        initExtensions();
        dir_ = fs::temp_directory_path() / ("pelagic-codecs-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // With an error code, a failed removal does not throw out of TearDown.
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
        glDisable(GL_TEXTURE_CUBE_MAP);
        // Back to GL's default alignments, since texels() and some tests set them to 1.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
    }
    // The temporary stream closes at the end of its statement, so the file is complete before a
    // loader opens the returned path.
    std::string write(const std::string& name, const Bytes& bytes) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p.string();
    }
    // Gives -1 when GL rejects the query and 0 for the width of a level that was never specified;
    // tests use the 0 to show where a chain ends.
    static GLint level(GLenum target, GLint lvl, GLenum what) {
        GLint v = -1;
        glGetTexLevelParameteriv(target, lvl, what, &v);
        return v;
    }
    // `bytes` must cover the whole level, because glGetTexImage is not told the buffer size.
    // Alignment 1 keeps rows unpadded: five RGB texels take 15 bytes, which the default of 4 would
    // pad to 16. Bytes GL leaves unwritten stay 0xCD.
    static Bytes texels(GLenum target, GLint lvl, GLenum format, size_t bytes) {
        Bytes out(bytes, 0xCD);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(target, lvl, format, GL_UNSIGNED_BYTE, out.data());
        return out;
    }
    static bool hasS3tc() {
        return ext::glCompressedTexImage2DARB && isExtensionSupported("GL_EXT_texture_compression_s3tc");
    }
    fs::path dir_;
};

// A failed decode is recorded here but does not stop the test, so callers assert the pointer
// before using it.
std::unique_ptr<Texture> decodeDds(const Bytes& file) {
    std::unique_ptr<Texture> t;
    EXPECT_EQ(images::dds::decode(file.data(), file.size(), t), images::dds::Result::ok);
    return t;
}

TEST_F(CodecsGL, CompressedChainLevelsReachGlWithTheirSizes) {
    if (!hasS3tc()) GTEST_SKIP() << "no S3TC";
    // DXT1 5 x 3 with three levels: 16 bytes at 0, 8 at 16, 8 at 24.
    const Bytes chain = patternBytes(32, 5);
    auto tex = decodeDds(ddsFile(compressedSpec("DXT1", 5, 3, 3), chain));
    ASSERT_TRUE(tex);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    tex->upload(GL_TEXTURE_2D, true);
    // Width, height and bytes of each level. Sides halve rounding down, but not below 1. DXT1 uses
    // 8 bytes per 4 x 4 block: 5 x 3 covers two blocks, while 2 x 1 and 1 x 1 still take a whole
    // one.
    const GLint expected[3][3] = {{5, 3, 16}, {2, 1, 8}, {1, 1, 8}};
    for (GLint i = 0; i < 3; ++i) {
        EXPECT_EQ(level(GL_TEXTURE_2D, i, GL_TEXTURE_WIDTH), expected[i][0]) << i;
        EXPECT_EQ(level(GL_TEXTURE_2D, i, GL_TEXTURE_HEIGHT), expected[i][1]) << i;
        EXPECT_EQ(level(GL_TEXTURE_2D, i, GL_TEXTURE_COMPRESSED_IMAGE_SIZE), expected[i][2]) << i;
        EXPECT_EQ(level(GL_TEXTURE_2D, i, GL_TEXTURE_INTERNAL_FORMAT), GL_COMPRESSED_RGB_S3TC_DXT1_EXT);
    }
    if (ext::glGetCompressedTexImageARB) {
        // GL holds the flipped blocks as the texture does.
        Bytes level1(8);
        ext::glGetCompressedTexImageARB(GL_TEXTURE_2D, 1, level1.data());
        // Level 1 lies behind the 16 bytes of level 0. The comparison is with the decoded texture,
        // not with `chain`, whose blocks are not flipped.
        EXPECT_EQ(level1, Bytes(tex->getData() + 16, tex->getData() + 24));
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    glDeleteTextures(1, &name);
}

// An 8 x 8 DXT5 image is four blocks of 16 bytes, so the payload holds level 0 alone. With a count
// of 0 in the header, a mipmapped upload must switch on GL_GENERATE_MIPMAP.
TEST_F(CodecsGL, FileWithoutMipmapCountLetsGlDeriveTheChain) {
    if (!hasS3tc()) GTEST_SKIP() << "no S3TC";
    auto tex = decodeDds(ddsFile(compressedSpec("DXT5", 8, 8, 0), patternBytes(64)));
    ASSERT_TRUE(tex);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    tex->upload(GL_TEXTURE_2D, true);
    GLint generate = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, &generate);
    EXPECT_EQ(generate, 1);
    EXPECT_EQ(level(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE), 64);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    glDeleteTextures(1, &name);
}

// The faces that createCubeMapDds uploads are compared with a separate decode of the same bytes,
// so this checks the path into GL rather than the decoder. Reading back as GL_RGBA also requires
// the decoded faces to be in RGBA order, although the file stores BGRA.
TEST_F(CodecsGL, CubeMapFromOneDdsFile) {
    // 2 x 2 BGRA faces, all six, each its own pattern.
    DdsSpec s = asCubeMap(uncompressedSpec(2, 2, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, true), 0xFC00);
    // Each face is 2 * 2 texels of 4 bytes, 16 in all.
    const Bytes payload = patternBytes(6 * 16, 11);
    const std::string path = write("sky.dds", ddsFile(s, payload));
    const GLuint name = createCubeMapDds(false, path.c_str());
    ASSERT_NE(name, 0u);
    std::unique_ptr<Texture> faces[6];
    const Bytes file = ddsFile(s, payload);
    ASSERT_EQ(images::dds::decodeCubeFaces(file.data(), file.size(), faces), images::dds::Result::ok);
    for (GLenum i = 0; i < 6; ++i) {
        const GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X + i;
        EXPECT_EQ(level(face, 0, GL_TEXTURE_WIDTH), 2);
        EXPECT_EQ(texels(face, 0, GL_RGBA, 16), Bytes(faces[i]->getData(), faces[i]->getData() + 16))
            << "face " << i;
    }
    // The new cube map is left bound, which the level queries above rely on.
    GLuint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, reinterpret_cast<GLint*>(&bound));
    EXPECT_EQ(bound, name);
    glDeleteTextures(1, &name);
    // A 2D file is not a cube map.
    const std::string flat = write("flat.dds", ddsFile(compressedSpec("DXT1", 4, 4, 1), Bytes(8)));
    EXPECT_EQ(createCubeMapDds(false, flat.c_str()), 0u);
}

// Levels of 4 x 4, 2 x 2 and 1 x 1 take one 8-byte block each, so a face holds 24 bytes in the
// file, of which level 0 is 8.
TEST_F(CodecsGL, CompressedCubeFacesUploadTheirFirstLevel) {
    if (!hasS3tc()) GTEST_SKIP() << "no S3TC";
    DdsSpec s = asCubeMap(compressedSpec("DXT1", 4, 4, 3), 0xFC00);
    const std::string path = write("cube.dds", ddsFile(s, patternBytes(6 * 24, 4)));
    const GLuint name = createCubeMapDds(true, path.c_str());
    ASSERT_NE(name, 0u);
    for (GLenum i = 0; i < 6; ++i)
        EXPECT_EQ(level(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE), 8);
    glDeleteTextures(1, &name);
}

// The encoded unit vector towards texel (j, k) of a face, computed in double.
void expectedCubeTexel(int face, int j, int k, int n, int out[3]) {
    // Maps texel centres into -1..1: with n = 4, j = 0 gives -0.75 and j = 3 gives 0.75; with n =
    // 1 the centre is 0.
    const double s = 2.0 * (j + 0.5) / n - 1.0, t = 2.0 * (k + 0.5) / n - 1.0;
    // In GL's face order, +X, -X, +Y, -Y, +Z, -Z, each with the s and t axes GL defines for that
    // face.
    const double dirs[6][3] = {{1, -t, -s}, {-1, -t, s}, {s, 1, t},
                               {s, -1, -t}, {s, -t, 1},  {-s, -t, -1}};
    const double* d = dirs[face];
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Encodes 1 as 255, 0 as 128 and -1 as 1. The sum stays positive, so the cast rounds down.
    for (int c = 0; c < 3; ++c) out[c] = int(d[c] / len * 127.0 + 128.0);
}

TEST_F(CodecsGL, NormalisationCubeMapHoldsTheDirectionOfEveryTexel) {
    const GLuint one = createNormalizationCubeMap(1, false);
    ASSERT_NE(one, 0u);
    // A face of one texel has its centre on the axis, so the expected colours are the six axis
    // directions themselves.
    const Bytes axes[6] = {{255, 128, 128}, {1, 128, 128},   {128, 255, 128},
                           {128, 1, 128},   {128, 128, 255}, {128, 128, 1}};
    for (GLenum i = 0; i < 6; ++i)
        EXPECT_EQ(texels(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, 0, GL_RGB, 3), axes[i]) << i;
    // Creating the map must not leave cube mapping enabled for later drawing.
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_CUBE_MAP));
    glDeleteTextures(1, &one);

    // GLU rescales sides that are not powers of two, so 5 goes without mipmaps.
    for (const int n : {5, 4}) {
        const bool mipmap = n == 4;
        const GLuint name = createNormalizationCubeMap(n, mipmap);
        ASSERT_NE(name, 0u);
        for (int f = 0; f < 6; ++f) {
            const Bytes got =
                texels(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f), 0, GL_RGB, size_t(n * n * 3));
            for (int k = 0; k < n; ++k)
                for (int j = 0; j < n; ++j) {
                    int want[3];
                    expectedCubeTexel(f, j, k, n, want);
                    // One step of tolerance absorbs rounding differences from this double
                    // calculation.
                    for (int c = 0; c < 3; ++c)
                        EXPECT_NEAR(got[size_t((k * n + j) * 3 + c)], want[c], 1)
                            << "n " << n << " face " << f << " " << j << "," << k;
                }
        }
        // With mipmaps, 4 goes down to 2 and then 1, so level 2 is one texel wide. Without them
        // that level does not exist and reports 0.
        EXPECT_EQ(level(GL_TEXTURE_CUBE_MAP_POSITIVE_Z, 2, GL_TEXTURE_WIDTH), mipmap ? 1 : 0);
        glDeleteTextures(1, &name);
    }
    EXPECT_EQ(createNormalizationCubeMap(0, false), 0u);
}

// Sides halve independently and stop at 1, so 8 x 2 gives four levels: the height is already 1 at
// level 1 while the width goes on shrinking.
TEST_F(CodecsGL, NormalMapChainRenormalisesDownToOneTexel) {
    std::unique_ptr<Texture> map(new Texture(8, 2, 4, 1));
    for (size_t i = 0; i < map->getSize(); i += 4) {
        const uint8_t up[4] = {128, 128, 255, 255};
        std::copy(up, up + 4, map->getData() + i);
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    uploadNormalMap(GL_TEXTURE_2D, true, map.get());
    const GLint sizes[4][2] = {{8, 2}, {4, 1}, {2, 1}, {1, 1}};
    for (GLint i = 0; i < 4; ++i) {
        EXPECT_EQ(level(GL_TEXTURE_2D, i, GL_TEXTURE_WIDTH), sizes[i][0]) << i;
        EXPECT_EQ(level(GL_TEXTURE_2D, i, GL_TEXTURE_HEIGHT), sizes[i][1]) << i;
    }
    // The chain ends at 1 x 1, with no fifth level behind it.
    EXPECT_EQ(level(GL_TEXTURE_2D, 4, GL_TEXTURE_WIDTH), 0);
    // Plain averaging of equal texels would leave blue at 255. The 254 shows that the level went
    // through renormalisation.
    EXPECT_EQ(texels(GL_TEXTURE_2D, 1, GL_RGBA, 16),
              (Bytes{128, 128, 254, 255, 128, 128, 254, 255, 128, 128, 254, 255, 128, 128, 254, 255}));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    glDeleteTextures(1, &name);
}

// Relies on the PngSpec defaults of colour type 0 and 8 bits, so one sample per pixel is enough.
PngSpec greyPng(int w, int h, uint32_t value) {
    PngSpec s;
    s.width = w;
    s.height = h;
    s.samples.assign(size_t(w * h), value);
    return s;
}

// Equal heights have no slope, so each normal points straight out, (128, 128, 255), whatever the
// scale of 2. The create functions leave their texture bound, and the read-backs depend on that.
TEST_F(CodecsGL, NormalMapsFromImageFiles) {
    const std::string flat = write("flat.png", encodePng(greyPng(4, 4, 90)));
    GLuint name = createNormalMapFromHeight(true, flat.c_str(), 2.0f);
    ASSERT_NE(name, 0u);
    EXPECT_EQ(texels(GL_TEXTURE_2D, 0, GL_RGBA, 4 * 4 * 4), [] {
        Bytes b;
        for (int i = 0; i < 16; ++i) b.insert(b.end(), {128, 128, 255, 255});
        return b;
    }());
    EXPECT_EQ(level(GL_TEXTURE_2D, 2, GL_TEXTURE_WIDTH), 1);
    glDeleteTextures(1, &name);

    // The height kept in alpha, and the chain made by GL.
    name = createNormalHeightMapFromHeight(true, flat.c_str(), 2.0f);
    ASSERT_NE(name, 0u);
    // Byte 3 is the alpha of the first texel, which holds the source grey value of 90.
    EXPECT_EQ(texels(GL_TEXTURE_2D, 0, GL_RGBA, 64)[3], 90);
    EXPECT_EQ(level(GL_TEXTURE_2D, 2, GL_TEXTURE_WIDTH), 1);
    glDeleteTextures(1, &name);

    // A 3-component normal map with mipmaps is widened to RGBA with alpha 255.
    PngSpec rgb;
    rgb.width = 2;
    rgb.height = 2;
    rgb.colourType = 2;
    rgb.samples = {255, 128, 128, 255, 128, 128, 255, 128, 128, 255, 128, 128};
    const std::string stored = write("normals.png", encodePng(rgb));
    name = createNormalMapTexture(true, stored.c_str());
    ASSERT_NE(name, 0u);
    // The PNG stores no alpha, so this 255 comes from the widening.
    EXPECT_EQ(texels(GL_TEXTURE_2D, 0, GL_RGBA, 16)[3], 255);
    // Four of (255, 128, 128) renormalise to 254: 255 decodes to 1 + 1/127.
    EXPECT_EQ(texels(GL_TEXTURE_2D, 1, GL_RGBA, 4), (Bytes{254, 128, 128, 255}));
    glDeleteTextures(1, &name);

    // Compressed images are refused by all three.
    const std::string dxt = write("n.dds", ddsFile(compressedSpec("DXT1", 4, 4, 1), Bytes(8)));
    EXPECT_EQ(createNormalMapTexture(false, dxt.c_str()), 0u);
    EXPECT_EQ(createNormalMapFromHeight(false, dxt.c_str(), 1.0f), 0u);
    EXPECT_EQ(createNormalHeightMapFromHeight(false, dxt.c_str(), 1.0f), 0u);
    ::testing::internal::CaptureStderr();
    // A missing file also gives 0; anything printed to stderr on the way is captured and dropped.
    EXPECT_EQ(createNormalMapFromHeight(false, (dir_ / "missing.png").c_str(), 1.0f), 0u);
    ::testing::internal::GetCapturedStderr();
}

}  // namespace
