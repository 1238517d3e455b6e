/*
 * Runs the texture creation and upload functions in a live GL context and reads the result back
 * with GL queries. Tests write small BMP files into a scratch folder, or fill a texture object in
 * memory, then compare pixels, sampler state and level sizes with what was put in. The queries act
 * on whatever is bound to the target, so they rely on the tested function leaving its new texture
 * bound. Names passed through keep are deleted in TearDown, which also resets bindings and pixel
 * alignment. CompressedGL builds on the same fixture and adds a driver check and a bound texture
 * for raw DXT uploads.
 */
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>
#include <string>
#include <vector>

#include "../vfs/temp_dir.h"
#include "gl_fixture.h"
#include "image_builders.h"
#include "images/texture_loader.h"
#include "toolkit/extensions.h"

namespace {

using namespace imgtest;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Writes BMP files into a scratch folder and puts the GL state the texture
// functions change back afterwards.
class TextureGL : public gltest::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        // A skip or fatal failure in the base SetUp leaves only that function, so it has to be
        // checked here before the first GL call.
        if (IsSkipped() || HasFatalFailure()) return;
        initExtensions();
        // Makes glGetTexImage write rows without gaps. Under the default of 4, a row of three RGB
        // pixels (9 bytes) would take 12, and two rows would run past the 18-byte buffer that
        // image() allocates.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after SetUp has skipped the test, so without a context
        // this must leave before touching GL.
        if (!gltest::noContextReason().empty()) return;
        glBindTexture(GL_TEXTURE_1D, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
        glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
        // createCubeMap leaves cube mapping enabled, as CubeMapFacesInOrder checks, so it is
        // switched off here for whatever runs next.
        glDisable(GL_TEXTURE_CUBE_MAP);
        // 4 is GL's default for both alignments.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // GL ignores a name of 0 here, so the result of a failed creation may sit in the list.
        for (GLuint name : names_) glDeleteTextures(1, &name);
    }

    // A 24-bit BMP whose rows are given bottom first.
    std::string bmp(const std::string& name, const std::vector<std::vector<Rgb>>& rowsBottomUp) {
        // The width comes from the first row, so the list must not be empty and the rows must be
        // equally long.
        BmpFile f;
        f.width = int32_t(rowsBottomUp[0].size());
        f.height = int32_t(rowsBottomUp.size());
        // Pixels go in as B, G, R, and a row is filled up to a multiple of 4 bytes, as BMP
        // demands: three pixels give 9 bytes and 3 of padding. Testing the total size is enough
        // because the rows before it already end on such a multiple.
        for (const auto& row : rowsBottomUp) {
            for (const Rgb& p : row) f.pixels.insert(f.pixels.end(), {p.b, p.g, p.r});
            while (f.pixels.size() % 4) f.pixels.push_back(0);
        }
        // The string is built from a range, so zero bytes in the file do not end it early.
        const Bytes b = f.bytes();
        return dir_.file(name, std::string(b.begin(), b.end()));
    }
    // Registers a name for deletion and hands it back, so a creation call can be wrapped in place
    // and is recorded before an assertion can end the test.
    GLuint keep(GLuint name) {
        names_.push_back(name);
        return name;
    }
    // A query that fails leaves v alone, so 0 can also mean that GL rejected the call.
    static GLint param(GLenum target, GLenum which) {
        GLint v = 0;
        glGetTexParameteriv(target, which, &v);
        return v;
    }
    // GL reports width 0 for a level that was not specified. The tests use this to show that no
    // mipmap exists.
    static GLint level(GLenum target, GLint lod, GLenum which) {
        GLint v = 0;
        glGetTexLevelParameteriv(target, lod, which, &v);
        return v;
    }
    // GL is not told how big the buffer is, so bytes must cover the whole level in the given
    // format. The 0xCC filling keeps unwritten bytes from passing as black.
    static Bytes image(GLenum target, GLint lod, GLenum format, size_t bytes) {
        Bytes out(bytes, 0xCC);
        glGetTexImage(target, lod, format, GL_UNSIGNED_BYTE, out.data());
        return out;
    }

    TempDir dir_;
    std::vector<GLuint> names_;
};

// The three channels differ in both colours, so swapped red and blue would show.
const Rgb kC1{10, 20, 30}, kC2{40, 50, 60};

// Three RGB pixels make a 9-byte row. Uploaded with an unpack alignment of 4, the second row would
// be read from byte 12 instead of 9 and come out shifted.
TEST_F(TextureGL, Texture2DOddWidthUploadsRowsAsStored) {
    const std::string path = bmp("odd.bmp", {{kRed, kGreen, kBlue}, {kWhite, kC1, kC2}});
    const GLuint name = keep(createTexture2D(false, path.c_str()));
    ASSERT_NE(name, 0u);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(GLuint(bound), name);
    EXPECT_EQ(image(GL_TEXTURE_2D, 0, GL_RGB, 18), rows({{kRed, kGreen, kBlue}, {kWhite, kC1, kC2}}));
    EXPECT_EQ(param(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(param(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T), GL_REPEAT);
    EXPECT_EQ(param(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(param(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    EXPECT_EQ(level(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH), 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The 4x2 image shrinks to 2x1 and then 1x1. Each 2x2 block has a single colour, so averaging
// gives exactly red and blue at level 1, with no rounding to allow for.
TEST_F(TextureGL, Texture2DWithMipmapsBuildsTheChain) {
    const std::string path = bmp("mip.bmp", {{kRed, kRed, kBlue, kBlue}, {kRed, kRed, kBlue, kBlue}});
    const GLuint name = keep(createTexture2D(true, path.c_str()));
    ASSERT_NE(name, 0u);
    EXPECT_EQ(param(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(param(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    EXPECT_EQ(level(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH), 2);
    EXPECT_EQ(level(GL_TEXTURE_2D, 1, GL_TEXTURE_HEIGHT), 1);
    EXPECT_EQ(level(GL_TEXTURE_2D, 2, GL_TEXTURE_WIDTH), 1);
    EXPECT_EQ(image(GL_TEXTURE_2D, 1, GL_RGB, 6), rows({{kRed, kBlue}}));
}

TEST_F(TextureGL, AlphaOfA32BitImageReachesGL) {
    BmpFile f;
    f.width = 1;
    f.height = 1;
    f.bits = 32;
    // One pixel as B, G, R, A. It has to come back from GL as 10, 20, 30, 77.
    f.pixels = {30, 20, 10, 77};
    const Bytes b = f.bytes();
    const std::string path = dir_.file("alpha.bmp", std::string(b.begin(), b.end()));
    ASSERT_NE(keep(createTexture2D(false, path.c_str())), 0u);
    EXPECT_EQ(image(GL_TEXTURE_2D, 0, GL_RGBA, 4), (Bytes{10, 20, 30, 77}));
}

TEST_F(TextureGL, OneComponentTextureUploadsAsAlpha) {
    Texture t(3, 1, 1, 1);
    t.getData()[0] = 5;
    t.getData()[1] = 128;
    t.getData()[2] = 250;
    GLuint name = 0;
    // upload works on the texture bound to the target, so the name is generated and bound by hand.
    glGenTextures(1, &name);
    keep(name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    EXPECT_TRUE(t.upload(GL_TEXTURE_2D, false));
    EXPECT_EQ(level(GL_TEXTURE_2D, 0, GL_TEXTURE_ALPHA_SIZE) > 0, true);
    EXPECT_EQ(image(GL_TEXTURE_2D, 0, GL_ALPHA, 3), (Bytes{5, 128, 250}));
}

// The file holds two rows and the texture one. The first stored row, which is the bottom one, must
// be taken.
TEST_F(TextureGL, Texture1DTakesTheBottomRow) {
    const std::string path = bmp("line.bmp", {{kRed, kGreen, kBlue}, {kWhite, kWhite, kWhite}});
    const GLuint name = keep(createTexture1D(false, path.c_str()));
    ASSERT_NE(name, 0u);
    EXPECT_EQ(level(GL_TEXTURE_1D, 0, GL_TEXTURE_WIDTH), 3);
    EXPECT_EQ(image(GL_TEXTURE_1D, 0, GL_RGB, 9), rows({{kRed, kGreen, kBlue}}));
    EXPECT_EQ(param(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(param(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER), GL_LINEAR);

    const GLuint mipmapped = keep(createTexture1D(true, path.c_str()));
    ASSERT_NE(mipmapped, 0u);
    EXPECT_EQ(param(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    // A width of 3 does not halve evenly, so the test asks just for a level 1 and leaves its size
    // open.
    EXPECT_GT(level(GL_TEXTURE_1D, 1, GL_TEXTURE_WIDTH), 0);
}

// Rectangle textures allow neither mipmaps nor repeat wrapping, hence a plain minification filter
// and clamping on both axes.
TEST_F(TextureGL, RectangleTextureHasNoMipmapsAndNearestMagnification) {
    const std::string path = bmp("rect.bmp", {{kRed, kGreen, kBlue}, {kWhite, kC1, kC2}});
    const GLuint name = keep(createTextureRect(path.c_str()));
    ASSERT_NE(name, 0u);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE_ARB, &bound);
    EXPECT_EQ(GLuint(bound), name);
    EXPECT_EQ(image(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGB, 18),
              rows({{kRed, kGreen, kBlue}, {kWhite, kC1, kC2}}));
    EXPECT_EQ(param(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(param(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
    EXPECT_EQ(param(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S), GL_CLAMP);
    EXPECT_EQ(param(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T), GL_CLAMP);
}

TEST_F(TextureGL, CubeMapFacesInOrder) {
    const Rgb colours[6] = {kRed, kGreen, kBlue, kWhite, kC1, kC2};
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i)
        files.push_back(bmp("face" + std::to_string(i) + ".bmp",
                            {{colours[i], colours[i]}, {colours[i], colours[i]}}));
    const char* paths[6];
    // The pointers are taken in a second loop, once files has stopped growing. A reallocation
    // during push_back could move the strings and leave earlier pointers dangling.
    for (int i = 0; i < 6; ++i) paths[i] = files[size_t(i)].c_str();

    for (bool mipmap : {false, true}) {
        SCOPED_TRACE(mipmap ? "mipmap" : "no mipmap");
        const GLuint name = keep(createCubeMap(mipmap, paths));
        ASSERT_NE(name, 0u);
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_CUBE_MAP));
        // The six face targets are consecutive values starting at POSITIVE_X, so adding i walks
        // them in the order of paths.
        for (GLenum i = 0; i < 6; ++i)
            EXPECT_EQ(image(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, 0, GL_RGB, 12),
                      rows({{colours[i], colours[i]}, {colours[i], colours[i]}}))
                << "face " << i;
        EXPECT_EQ(param(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
        EXPECT_EQ(param(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
        EXPECT_EQ(param(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R), GL_CLAMP_TO_EDGE);
        EXPECT_EQ(param(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER),
                  mipmap ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
        EXPECT_EQ(param(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
        // NEGATIVE_Z is the last face, so finding its 1-wide level shows that the mipmaps reach
        // the end of the list.
        EXPECT_EQ(level(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 1, GL_TEXTURE_WIDTH), mipmap ? 1 : 0);
        // Switched off so that the glIsEnabled check of the next round tests the new call and not
        // a leftover.
        glDisable(GL_TEXTURE_CUBE_MAP);
    }
}

TEST_F(TextureGL, CubeMapStopsAtTheFirstMissingFace) {
    const std::string face = bmp("face.bmp", {{kRed}});
    const std::string missing = (dir_.path() / "nothere.bmp").string();
    const char* paths[6] = {face.c_str(),    face.c_str(),    missing.c_str(),
                            missing.c_str(), missing.c_str(), missing.c_str()};
    CaptureStderr();
    EXPECT_EQ(createCubeMap(false, paths), 0u);
    // Four of the paths are missing, yet one message is expected, which shows that loading ended
    // at the third face.
    EXPECT_EQ(GetCapturedStderr(), "Cannot load \"" + missing + "\"\n");
    // The name made for the failed texture is released again.
    GLint bound = -1;
    // Deleting a bound texture sets its binding back to 0. Starting from -1 keeps a failed query
    // from looking like success.
    glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &bound);
    EXPECT_EQ(bound, 0);
}

TEST_F(TextureGL, FailedCreationsReturnZero) {
    const std::string missing = (dir_.path() / "none.bmp").string();
    // The messages are captured just to keep them out of the test output; their text is not
    // compared.
    CaptureStderr();
    EXPECT_EQ(createTexture2D(true, missing.c_str()), 0u);
    EXPECT_EQ(createTexture1D(false, missing.c_str()), 0u);
    EXPECT_EQ(createTextureRect(missing.c_str()), 0u);
    EXPECT_EQ(createCubeMapDds(false, missing.c_str()), 0u);
    GetCapturedStderr();
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    EXPECT_FALSE(loadTextureInto(GL_TEXTURE_2D, false, nullptr));
}

// DXT data needs the compressed entry point and S3TC in the driver.
class CompressedGL : public TextureGL {
protected:
    void SetUp() override {
        TextureGL::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The skip leaves SetUp before a name exists. TearDown still runs and copes with an empty
        // names_.
        if (!ext::glCompressedTexImage2DARB || !isExtensionSupported("GL_EXT_texture_compression_s3tc"))
            GTEST_SKIP() << "no S3TC upload in this context";
        glGenTextures(1, &name_);
        keep(name_);
        glBindTexture(GL_TEXTURE_2D, name_);
    }
    GLuint name_ = 0;
};

TEST_F(CompressedGL, MipmapUploadWalksTheLevels) {
    // DXT1 stores 8 bytes per 4x4 block, and a part block counts as a whole one. 5x3 needs 2x1
    // blocks or 16 bytes, 2x1 and 1x1 need 8 each, which adds up to 32.
    CompressedTexture t(5, 3, 3, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 3, 32);
    std::memset(t.getData(), 0x55, t.getSize());
    EXPECT_TRUE(t.upload(GL_TEXTURE_2D, true));
    const struct { GLint w, h, bytes; } want[] = {{5, 3, 16}, {2, 1, 8}, {1, 1, 8}};
    for (GLint i = 0; i < 3; ++i) {
        EXPECT_EQ(level(GL_TEXTURE_2D, i, GL_TEXTURE_WIDTH), want[i].w) << i;
        EXPECT_EQ(level(GL_TEXTURE_2D, i, GL_TEXTURE_HEIGHT), want[i].h) << i;
        EXPECT_EQ(level(GL_TEXTURE_2D, i, GL_TEXTURE_COMPRESSED_IMAGE_SIZE), want[i].bytes) << i;
    }
    EXPECT_EQ(level(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_COMPRESSED_RGB_S3TC_DXT1_EXT);
    EXPECT_EQ(param(GL_TEXTURE_2D, GL_GENERATE_MIPMAP), GL_FALSE);
}

TEST_F(CompressedGL, WithoutMipmapOnlyLevelZero) {
    // DXT5 takes 16 bytes per block: 64 for the four blocks of 8x8, then 16 each for 4x4, 2x2 and
    // 1x1. The stored levels must stay unused when no mipmap is asked for.
    CompressedTexture t(8, 8, 4, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 4, 64 + 16 + 16 + 16);
    std::memset(t.getData(), 0, t.getSize());
    t.upload(GL_TEXTURE_2D, false);
    EXPECT_EQ(level(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE), 64);
    EXPECT_EQ(level(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH), 0);
    EXPECT_EQ(param(GL_TEXTURE_2D, GL_GENERATE_MIPMAP), GL_FALSE);
}

TEST_F(CompressedGL, NoStoredLevelsAsksGLToGenerateThem) {
    // With a level count of 0 there is nothing stored to walk, so the upload has to turn on
    // GL_GENERATE_MIPMAP. A 2x2 image still fills one 16-byte block.
    CompressedTexture t(2, 2, 4, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 16);
    std::memset(t.getData(), 0, t.getSize());
    t.upload(GL_TEXTURE_2D, true);
    EXPECT_EQ(param(GL_TEXTURE_2D, GL_GENERATE_MIPMAP), GL_TRUE);
    EXPECT_EQ(level(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE), 16);
}

TEST_F(CompressedGL, ShortBlockStopsTheChain) {
    // Room for levels 0 and 1 only, although the file claimed four.
    CompressedTexture t(8, 8, 3, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 4, 32 + 8);
    std::memset(t.getData(), 0, t.getSize());
    t.upload(GL_TEXTURE_2D, true);
    // The 8x8 level uses 32 bytes and the 4x4 level the remaining 8. Level 2 would start at the
    // end of the data, so it must not be uploaded.
    EXPECT_EQ(level(GL_TEXTURE_2D, 1, GL_TEXTURE_COMPRESSED_IMAGE_SIZE), 8);
    EXPECT_EQ(level(GL_TEXTURE_2D, 2, GL_TEXTURE_WIDTH), 0);
}

}  // namespace
