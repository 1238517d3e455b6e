// The programs' shader files, compiled from the source tree with the raw GL
// 2.0 entry points and run on small offscreen targets.
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "toolkit/extensions.h"

namespace {

using gltest::GLTest;

// A file that cannot be opened gives an empty string, not an error, so callers test for emptiness.
// Binary mode keeps line endings as they are on disk.
std::string readSource(const std::string& rel) {
    std::ifstream in(std::string(PELAGIC_DEMOS_DIR) + "/" + rel, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string shaderLog(GLuint shader) {
    GLint length = 0;
    ext::glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // GL counts the terminating null in the length and reports 0 when there is no log; the minimum
    // of 1 keeps a real buffer behind data() in that case.
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    ext::glGetShaderInfoLog(shader, length, nullptr, log.data());
    return log;
}

std::string programLog(GLuint program) {
    GLint length = 0;
    ext::glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    ext::glGetProgramInfoLog(program, length, nullptr, log.data());
    return log;
}

// One linked program made from two files under demos/; 0 with `log` set on failure.
class Program {
public:
    Program(const std::string& vertexFile, const std::string& fragmentFile) {
        // Both stages are compiled before either result is looked at, so the log can report errors
        // in both files at once.
        const GLuint vs = compile(GL_VERTEX_SHADER, vertexFile);
        const GLuint fs = compile(GL_FRAGMENT_SHADER, fragmentFile);
        if (vs && fs) {
            id_ = ext::glCreateProgram();
            ext::glAttachShader(id_, vs);
            ext::glAttachShader(id_, fs);
            ext::glLinkProgram(id_);
            GLint linked = 0;
            ext::glGetProgramiv(id_, GL_LINK_STATUS, &linked);
            if (!linked) {
                log_ += "link: " + programLog(id_);
                ext::glDeleteProgram(id_);
                // An id of 0 is the sign of failure that the tests check and that lets the
                // destructor skip the delete.
                id_ = 0;
            }
        }
        // Attached shaders live on with the program.
        if (vs) ext::glDeleteShader(vs);
        if (fs) ext::glDeleteShader(fs);
    }
    ~Program() {
        if (id_) ext::glDeleteProgram(id_);
    }
    // The object owns the GL program, so a copy would delete the same name twice.
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    GLuint id() const { return id_; }
    const std::string& log() const { return log_; }
    // Gives -1 for a name that is not an active uniform. GL silently ignores a glUniform call on
    // location -1, so a misspelt name shows up only if the result is checked.
    GLint uniform(const char* name) const { return ext::glGetUniformLocation(id_, name); }

private:
    // Returns a shader the caller must delete, or 0 after adding the reason to log_. An empty
    // source is reported here under its file name, apart from compile errors.
    GLuint compile(GLenum type, const std::string& file) {
        const std::string source = readSource(file);
        if (source.empty()) {
            log_ += file + ": missing or empty\n";
            return 0;
        }
        const GLuint shader = ext::glCreateShader(type);
        const char* text = source.c_str();
        const auto length = static_cast<GLint>(source.size());
        ext::glShaderSource(shader, 1, &text, &length);
        ext::glCompileShader(shader);
        GLint compiled = 0;
        ext::glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
        if (!compiled) {
            log_ += file + ": " + shaderLog(shader);
            // The caller sees only 0 from here on, so the failed shader has to be deleted before
            // returning.
            ext::glDeleteShader(shader);
            return 0;
        }
        return shader;
    }

    GLuint id_ = 0;
    std::string log_;
};

struct Pair {
    const char* vertex;
    const char* fragment;
    // Names that must still be active after linking; a uniform the shaders declare but do not use
    // may be dropped by the linker.
    std::vector<const char*> uniforms;
};

const Pair kPairs[] = {
    {"huekeep/draw.vsh", "huekeep/draw.fsh", {"texImage"}},
    {"huecopy/draw.vsh", "huecopy/draw-uint.fsh", {"texImage"}},
    {"huecopy/draw.vsh", "huecopy/draw-color.fsh", {"texImage"}},
    {"wavemesh/water-draw.vsh", "wavemesh/water-draw.fsh", {"reflectionMap", "eye"}},
};

// A colour texture of `size` x `size` as the only attachment of a framebuffer,
// bound with its viewport while the object lives.
class Target {
public:
    // The framebuffer stays bound when the constructor returns, so all drawing and reading goes to
    // this texture until the object is destroyed. The old viewport is saved first because the last
    // step replaces it.
    Target(int size, GLint internalFormat, GLenum format) : size_(size) {
        glGetIntegerv(GL_VIEWPORT, viewport_);
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        // The default minifying filter expects mipmaps, which this texture does not have, and
        // integer formats allow no linear filtering; nearest suits both.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, size, size, 0, format, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        ext::glGenFramebuffersEXT(1, &framebuffer_);
        ext::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer_);
        ext::glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
                                       texture_, 0);
        // The result is only recorded; callers have to check complete() before relying on what
        // they draw.
        complete_ = ext::glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
        glViewport(0, 0, size, size);
    }
    // Binds framebuffer 0, not whichever was bound before, so two Targets must not be nested: the
    // end of the inner one would leave the outer one unbound.
    ~Target() {
        ext::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        ext::glDeleteFramebuffersEXT(1, &framebuffer_);
        glDeleteTextures(1, &texture_);
        glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
    }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    bool complete() const { return complete_; }
    // RGBA bytes of every pixel, bottom row first.
    std::vector<GLubyte> read(GLenum format) const {
        // Four bytes per pixel, 256 for a side of 8, so `format` must be a four-channel one:
        // GL_RGBA, or GL_RGBA_INTEGER_EXT for an integer target.
        std::vector<GLubyte> pixels(static_cast<size_t>(size_ * size_ * 4));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, size_, size_, format, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

private:
    int size_;
    GLuint texture_ = 0;
    GLuint framebuffer_ = 0;
    GLint viewport_[4] = {};
    bool complete_ = false;
};

// Identity modelview, an orthographic projection from -1 to 1 across and -10 to 10 in depth.
class FlatView {
public:
    // Every push here has its pop in the destructor, so the caller's matrices and enables come
    // back. The matrix mode is left at modelview, which lets a caller add its own transform
    // straight away.
    FlatView() {
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glOrtho(-1, 1, -1, 1, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        // Has to come before the two disables, so that the pop brings back the old depth test and
        // culling; the current-state bit also restores the colour, normal and texture coordinate
        // that drawing changes.
        glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
    }
    ~FlatView() {
        glPopAttrib();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
    }
    FlatView(const FlatView&) = delete;
    FlatView& operator=(const FlatView&) = delete;
};

// Expects size * size * 4 bytes in `rgba`. The new texture is left bound to GL_TEXTURE_2D, and the
// caller deletes it. Nearest filtering keeps each texel's exact value and is required for the
// integer formats.
GLuint makeTexture2D(GLint internalFormat, GLenum format, int size, const std::vector<GLubyte>& rgba) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, size, size, 0, format, GL_UNSIGNED_BYTE, rgba.data());
    return name;
}

// A quad over the whole view facing +z, with texture coordinates 0 to 1.
void drawFacingQuad() {
    // glVertex takes the normal and texture coordinate current at that moment, so each coordinate
    // is set before its vertex and the one normal serves all four. The corners run
    // counterclockwise as seen from +z.
    glBegin(GL_QUADS);
    glNormal3f(0, 0, 1);
    glTexCoord2f(0, 0);
    glVertex3f(-1, -1, 0);
    glTexCoord2f(1, 0);
    glVertex3f(1, -1, 0);
    glTexCoord2f(1, 1);
    glVertex3f(1, 1, 0);
    glTexCoord2f(0, 1);
    glVertex3f(-1, 1, 0);
    glEnd();
}

// Hue does not change when all three channels are scaled alike, so a lit colour can be compared
// with its texel. For (230, 120, 20) the spread is 210 and the result (120 - 20) / 210 * 60, about
// 28.6. Greys have no hue and give -1.
double hueDegrees(double r, double g, double b) {
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
    if (d <= 0) return -1;
    double h = mx == r ? (g - b) / d : mx == g ? (b - r) / d + 2 : (r - g) / d + 4;
    h *= 60;
    // Only the red sector can go below zero: magenta (255, 0, 255) gives -60, which becomes 300.
    return h < 0 ? h + 360 : h;
}

class ShaderFiles : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        // A skip or fatal failure in the base set-up does not end this override by itself, so it
        // is asked for before any GL work.
        if (IsSkipped() || HasFatalFailure()) return;
        initExtensions();
        // The entry points are pointers; one that is still null after initExtensions is a fatal
        // failure here, and googletest then does not run the test body.
        ASSERT_NE(ext::glCreateShader, nullptr);
        ASSERT_NE(ext::glGenFramebuffersEXT, nullptr);
    }
    void TearDown() override {
        // The pointer can still be null when the set-up stopped early, and TearDown runs even
        // then.
        if (ext::glUseProgram) ext::glUseProgram(0);
        glBindTexture(GL_TEXTURE_2D, 0);
        // GL keeps an error until it is queried, so a bad call anywhere in the test body can be
        // caught here.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // Draws the facing quad with `program` and `texture` on unit 0 into an 8-bit target.
    std::vector<GLubyte> drawScene(const Program& program, GLuint texture, GLint internalFormat,
                                   GLenum format, GLenum readFormat) {
        // Declared before the view, so it is destroyed after it: matrices are restored first, then
        // the framebuffer is released. The pixels are read before either destructor runs. Nothing
        // is cleared, since the quad covers the whole target.
        Target target(8, internalFormat, format);
        EXPECT_TRUE(target.complete());
        FlatView view;
        glTranslatef(0, 0, -3);  // in front of the viewer, as the scene is
        ext::glUseProgram(program.id());
        // glUniform acts on the program in use, so this must follow glUseProgram.
        ext::glUniform1i(program.uniform("texImage"), 0);
        glBindTexture(GL_TEXTURE_2D, texture);
        drawFacingQuad();
        ext::glUseProgram(0);
        glBindTexture(GL_TEXTURE_2D, 0);
        return target.read(readFormat);
    }
};

TEST_F(ShaderFiles, EveryPairCompilesLinksAndServesItsUniforms) {
    for (const Pair& pair : kPairs) {
        SCOPED_TRACE(std::string(pair.vertex) + " + " + pair.fragment);
        Program program(pair.vertex, pair.fragment);
        // An assertion, so the first pair that fails to build ends the test; the uniform checks
        // below are expectations and report each missing name.
        ASSERT_NE(program.id(), 0u) << program.log();
        for (const char* name : pair.uniforms)
            EXPECT_GE(program.uniform(name), 0) << name << " is not active";
    }
}

TEST_F(ShaderFiles, BothProgramFoldersCarryTheSameSceneVertexShader) {
    // Two missing files would both read as empty and compare equal, so the comparison needs this
    // check first.
    EXPECT_FALSE(readSource("huekeep/draw.vsh").empty());
    EXPECT_EQ(readSource("huekeep/draw.vsh"), readSource("huecopy/draw.vsh"));
}

TEST_F(ShaderFiles, SceneLightingKeepsTheTexelHueAndUntexturedSurfacesVisible) {
    Program program("huekeep/draw.vsh", "huekeep/draw.fsh");
    ASSERT_NE(program.id(), 0u) << program.log();
    const std::array<GLubyte, 3> orange = {230, 120, 20};
    // Four RGBA texels of a 2 x 2 texture. Filling with 255 first sets the alpha, as the loop
    // overwrites only the three colour bytes of each texel.
    std::vector<GLubyte> texels(16, 255);
    for (size_t i = 0; i < texels.size(); i += 4)
        std::copy(orange.begin(), orange.end(), texels.begin() + static_cast<long>(i));
    const GLuint texture = makeTexture2D(GL_RGBA8, GL_RGBA, 2, texels);

    const auto lit = drawScene(program, texture, GL_RGBA8, GL_RGBA, GL_RGBA);
    // The same scene with texture name 0, that is, with no image to sample.
    const auto bare = drawScene(program, 0, GL_RGBA8, GL_RGBA, GL_RGBA);
    glDeleteTextures(1, &texture);

    const double want = hueDegrees(orange[0], orange[1], orange[2]);
    for (size_t p = 0; p < lit.size(); p += 4) {
        // One degree leaves room for rounding to 8 bits. A grey pixel would give -1 and fail.
        EXPECT_NEAR(hueDegrees(lit[p], lit[p + 1], lit[p + 2]), want, 1.0) << "pixel " << p / 4;
        EXPECT_GT(lit[p], 100);
        // No texture: opaque black from the sampler, replaced by the white vertex colour, lit.
        EXPECT_EQ(bare[p], bare[p + 1]);
        // Equal channels mean a neutral grey: the light may dim the white surface but not tint it.
        EXPECT_EQ(bare[p], bare[p + 2]);
        EXPECT_GT(bare[p], 100);
    }
}

// Draws one texture with both fragment shaders, one into a normalised target and one into an
// unsigned integer target, and compares the bytes read back.
TEST_F(ShaderFiles, IntegerSceneMatchesTheNormalisedSceneInBytes) {
    Program normalised("huekeep/draw.vsh", "huekeep/draw.fsh");
    Program integer("huecopy/draw.vsh", "huecopy/draw-uint.fsh");
    ASSERT_NE(normalised.id(), 0u) << normalised.log();
    ASSERT_NE(integer.id(), 0u) << integer.log();
    std::vector<GLubyte> texels = {250, 110, 0,   255, 20,  200, 90,  255,
                                   128, 128, 128, 255, 255, 255, 255, 255};
    const GLuint texture = makeTexture2D(GL_RGBA8, GL_RGBA, 2, texels);

    const auto want = drawScene(normalised, texture, GL_RGBA8, GL_RGBA, GL_RGBA);
    // An integer target has to be created and read with the integer pixel format; GL rejects a
    // plain GL_RGBA read from it.
    const auto got =
        drawScene(integer, texture, GL_RGBA8UI_EXT, GL_RGBA_INTEGER_EXT, GL_RGBA_INTEGER_EXT);
    glDeleteTextures(1, &texture);

    ASSERT_EQ(got.size(), want.size());
    int brightest = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        // One step of tolerance, because converting a fraction to a byte and to an integer may
        // round differently.
        EXPECT_NEAR(got[i], want[i], 1) << "byte " << i;
        brightest = std::max(brightest, static_cast<int>(got[i]));
    }
    // Two black images would also agree within one step; this makes sure something was drawn.
    EXPECT_GT(brightest, 200);  // the integers run up to 255, not 0 to 1
}

TEST_F(ShaderFiles, IntegerTextureIsShownWith255AsFullIntensity) {
    Program program("huecopy/draw.vsh", "huecopy/draw-color.fsh");
    ASSERT_NE(program.id(), 0u) << program.log();
    // Texel rows bottom first: (0,0) (1,0) / (0,1) (1,1).
    const std::vector<GLubyte> texels = {255, 110, 0, 200, 76,  76,  76,  255,
                                         0,   0,   0, 255, 255, 255, 255, 255};
    const GLuint texture = makeTexture2D(GL_RGBA8UI_EXT, GL_RGBA_INTEGER_EXT, 2, texels);
    // The target is normalised this time: a stored 255 must come out as full intensity, and every
    // k as k / 255, which an 8-bit channel reads back as k.
    const auto got = drawScene(program, texture, GL_RGBA8, GL_RGBA, GL_RGBA);
    glDeleteTextures(1, &texture);

    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Each texel covers a block of 4 x 4 pixels. Pixel (5, 2) falls in texel (0 * 2 + 1),
            // byte offset 4, and its own bytes start at (2 * 8 + 5) * 4 = 84. Upload and readback
            // both start at the bottom row, so no flip is needed.
            const size_t texel = static_cast<size_t>((y / 4) * 2 + x / 4) * 4;
            const size_t pixel = static_cast<size_t>(y * 8 + x) * 4;
            // Alpha is compared too: the first texel's 200 must arrive unchanged, so the shader
            // may not force it to opaque.
            for (size_t c = 0; c < 4; ++c)
                EXPECT_EQ(got[pixel + c], texels[texel + c])
                    << "pixel " << x << "," << y << " channel " << c;
        }
    }
}

// Each cube face one flat colour, so the face a reflected ray hits can be read off the result.
GLuint makeCodedCubeMap() {
    // The order is that of GL's face constants, which are consecutive from
    // GL_TEXTURE_CUBE_MAP_POSITIVE_X, so the loop can add the index to the first one.
    const GLubyte colours[6][3] = {
        {0, 255, 0},    // +X green
        {0, 0, 255},    // -X blue
        {255, 255, 0},  // +Y yellow
        {0, 255, 255},  // -Y cyan
        {255, 0, 0},    // +Z red
        {255, 0, 255},  // -Z magenta
    };
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_CUBE_MAP, name);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (GLenum f = 0; f < 6; ++f)
        glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, GL_RGB8, 1, 1, 0, GL_RGB, GL_UNSIGNED_BYTE,
                     colours[f]);
    // The map is still bound here, and the caller has to delete it.
    return name;
}

TEST_F(ShaderFiles, WaterReflectsTheSkyAboutTheSlopeNormal) {
    Program program("wavemesh/water-draw.vsh", "wavemesh/water-draw.fsh");
    ASSERT_NE(program.id(), 0u) << program.log();
    const GLuint cube = makeCodedCubeMap();

    struct Case {
        const char* name;
        float gx, gy;
        // Index into the RGB bytes: 0 for red, 1 for green.
        int dominant;  // channel of the face the reflection must hit
    };
    // The viewer looks along +x, slightly down. A level surface sends the ray
    // to the horizon ahead (+X, green); a surface rising towards +x (dz/dx = 1)
    // tilts its normal back towards the viewer and sends the ray up (+Z, red).
    // Taking the slope with the wrong sign would send it down (-Z, magenta).
    const Case cases[] = {{"level", 0, 0, 1}, {"rising along x", 1, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Target target(8, GL_RGBA8, GL_RGBA);
        ASSERT_TRUE(target.complete());
        FlatView view;
        ext::glUseProgram(program.id());
        ext::glUniform1i(program.uniform("reflectionMap"), 0);
        // The ray from here to the origin is (10, 0, -1). About the level normal (0, 0, 1) it
        // reflects to (10, 0, 1), mainly +X. About the normal (-1, 0, 1) of the rising surface it
        // becomes (-1, 0, 10), mainly +Z. With the slope's sign reversed it would be (1, 0, -10),
        // mainly -Z.
        const GLfloat eye[3] = {-10, 0, 1};
        ext::glUniform3fv(program.uniform("eye"), 1, eye);
        glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
        // A level surface has slope length 0, so its inverse is passed as infinity without
        // dividing; the rising case gives 1 / 1 = 1.
        const float inverseLength = (c.gx == 0 && c.gy == 0) ? INFINITY : 1.0f / std::hypot(c.gx, c.gy);
        glBegin(GL_QUADS);
        // Set once before the first vertex, so the whole quad has the same slope.
        glTexCoord4f(c.gx, c.gy, inverseLength, 0);
        glVertex4f(-1, -1, 0, 1);
        glVertex4f(1, -1, 0, 1);
        glVertex4f(1, 1, 0, 1);
        glVertex4f(-1, 1, 0, 1);
        glEnd();
        ext::glUseProgram(0);
        glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
        const auto pixels = target.read(GL_RGBA);
        // Row 4, column 4 of the 8 x 8 target, four bytes per pixel: byte 144. Its centre lies
        // close to the origin, where the ray above ends.
        const size_t centre = (4 * 8 + 4) * 4;
        for (int ch = 0; ch < 3; ++ch) {
            if (ch == c.dominant) continue;
            // The expected channel must beat both others, which also rules out the two-channel
            // faces: magenta has as much blue as red and fails the red case.
            EXPECT_GT(pixels[centre + static_cast<size_t>(c.dominant)],
                      pixels[centre + static_cast<size_t>(ch)] + 15)
                << "rgb " << int(pixels[centre]) << "," << int(pixels[centre + 1]) << ","
                << int(pixels[centre + 2]);
        }
    }
    glDeleteTextures(1, &cube);
}

}  // namespace
