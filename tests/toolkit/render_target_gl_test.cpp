// RenderTarget against the framebuffer objects of the test context.
#include <array>
#include <vector>

#include "toolkit_gl_fixture.h"

namespace {

using toolkit_test::ToolkitGL;

// Checks RenderTarget by asking GL itself what each call did: which attachments exist, what is
// bound, how textures were set up and which texels were written. The usual path is to make a
// texture, create the target, bind it, attach the texture, draw, and unbind before reading the
// texture back. The helpers here wrap the GL queries, and some depend on what is currently bound.
// Other tests cover refused calls, the saved viewport, and the deletes the destructor issues,
// counted by swapping the extension function pointers.
class RenderTargets : public ToolkitGL {
protected:
    // Asks about the framebuffer bound at the moment, so the target has to be bound before this is
    // called.
    static GLint attachment(GLenum point, GLenum what) {
        GLint v = 0;
        ext::glGetFramebufferAttachmentParameterivEXT(GL_FRAMEBUFFER_EXT, point, what, &v);
        return v;
    }
    // The query works on the bound renderbuffer, so this binds the name and leaves it bound.
    static GLint renderbufferFormat(GLuint name) {
        GLint v = 0;
        ext::glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, name);
        ext::glGetRenderbufferParameterivEXT(GL_RENDERBUFFER_EXT, GL_RENDERBUFFER_INTERNAL_FORMAT_EXT,
                                             &v);
        return v;
    }
    static std::array<GLint, 4> viewport() {
        std::array<GLint, 4> v{};
        glGetIntegerv(GL_VIEWPORT, v.data());
        return v;
    }
    // For cube maps the target has to be a single face, not the cube map itself. A level that was
    // never defined reports width 0, which the tests use to show that a level is missing.
    static GLint level(GLenum target, int lvl, GLenum what) {
        GLint v = 0;
        glGetTexLevelParameteriv(target, lvl, what, &v);
        return v;
    }
};

// A zero format stands for an absent buffer, so one test body covers both outcomes by comparing
// `!= 0` on the format and on the buffer name.
struct FlagCase {
    int flags;
    GLenum depth;    // 0: no depth renderbuffer
    GLenum stencil;  // 0: no stencil renderbuffer
};

TEST_F(RenderTargets, FlagsChooseTheRenderbuffers) {
    // The combined flags pin down the precedence: where two depth or two stencil sizes are given,
    // the smaller one wins, so depth16 with depth24 yields a 16-bit buffer. Depth and stencil are
    // chosen independently of each other.
    const FlagCase cases[] = {
        {RenderTarget::depth32, GL_DEPTH_COMPONENT32, 0},
        {RenderTarget::depth16 | RenderTarget::depth24, GL_DEPTH_COMPONENT16, 0},
        {RenderTarget::depth24 | RenderTarget::depth32, GL_DEPTH_COMPONENT24, 0},
        {0, 0, 0},
        {RenderTarget::stencil8, 0, GL_STENCIL_INDEX8_EXT},
        {RenderTarget::stencil8 | RenderTarget::stencil16, 0, GL_STENCIL_INDEX8_EXT},
        {RenderTarget::stencil1 | RenderTarget::stencil4, 0, GL_STENCIL_INDEX1_EXT},
        {RenderTarget::depth24 | RenderTarget::stencil8, GL_DEPTH_COMPONENT24, GL_STENCIL_INDEX8_EXT},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.flags);
        RenderTarget rt(640, 480, c.flags);
        (void)rt.create();  // incomplete without a colour attachment; that is fine here
        EXPECT_EQ(getInt(GL_FRAMEBUFFER_BINDING_EXT), 0) << "create leaves the window bound";
        ASSERT_NE(rt.getFrameBuffer(), 0u);
        EXPECT_EQ(rt.getDepthBuffer() != 0, c.depth != 0);
        EXPECT_EQ(rt.getStencilBuffer() != 0, c.stencil != 0);
        // Binding has to succeed even though the target has no colour texture yet, since attaching
        // one comes after binding.
        ASSERT_TRUE(rt.bind());
        const GLenum points[2] = {GL_DEPTH_ATTACHMENT_EXT, GL_STENCIL_ATTACHMENT_EXT};
        const GLenum formats[2] = {c.depth, c.stencil};
        const GLuint names[2] = {rt.getDepthBuffer(), rt.getStencilBuffer()};
        for (int i = 0; i < 2; ++i) {
            const GLint type = attachment(points[i], GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE_EXT);
            if (formats[i] == 0) {
                EXPECT_EQ(type, GL_NONE);
                // With nothing attached there is no object whose name or format could be compared.
                continue;
            }
            EXPECT_EQ(type, GL_RENDERBUFFER_EXT);
            EXPECT_EQ(attachment(points[i], GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME_EXT), GLint(names[i]));
            EXPECT_EQ(renderbufferFormat(names[i]), GLint(formats[i]));
        }
        rt.unbind(false, GL_TEXTURE_2D);
    }
}

// The replacements are called through plain C function pointers and cannot carry state of their
// own, so the counters and the real entry points live at namespace scope.
int gFramebufferDeletes = 0, gRenderbufferDeletes = 0;
PFNGLDELETEFRAMEBUFFERSEXTPROC gRealDeleteFramebuffers = nullptr;
PFNGLDELETERENDERBUFFERSEXTPROC gRealDeleteRenderbuffers = nullptr;
void APIENTRY countFramebufferDeletes(GLsizei n, const GLuint* names) {
    // Adds the number of names, not of calls, so two renderbuffers count as 2 whether they are
    // deleted together or one by one. The call is then passed on, so the objects really disappear.
    gFramebufferDeletes += n;
    gRealDeleteFramebuffers(n, names);
}
void APIENTRY countRenderbufferDeletes(GLsizei n, const GLuint* names) {
    gRenderbufferDeletes += n;
    gRealDeleteRenderbuffers(n, names);
}

TEST_F(RenderTargets, DestructorDeletesOnlyWhatCreateMade) {
    // The real pointers must be saved before they are replaced, or the counting functions would
    // have nothing to forward to. Only non-fatal EXPECT checks follow, so a failed check cannot
    // return early and leave the replacements in place for other tests.
    gRealDeleteFramebuffers = ext::glDeleteFramebuffersEXT;
    gRealDeleteRenderbuffers = ext::glDeleteRenderbuffersEXT;
    ext::glDeleteFramebuffersEXT = countFramebufferDeletes;
    ext::glDeleteRenderbuffersEXT = countRenderbufferDeletes;
    gFramebufferDeletes = gRenderbufferDeletes = 0;
    { RenderTarget never(64, 64, RenderTarget::depth24 | RenderTarget::stencil8); }
    // The target above went out of scope without create(), so its destructor had no objects to
    // delete.
    EXPECT_EQ(gFramebufferDeletes + gRenderbufferDeletes, 0);
    GLuint fbo = 0, depth = 0, stencil = 0;
    {
        RenderTarget rt(64, 64, RenderTarget::depth24 | RenderTarget::stencil8);
        (void)rt.create();
        // The names are copied out because the target is gone by the time they are checked.
        fbo = rt.getFrameBuffer();
        depth = rt.getDepthBuffer();
        stencil = rt.getStencilBuffer();
    }
    EXPECT_EQ(gFramebufferDeletes, 1);
    EXPECT_EQ(gRenderbufferDeletes, 2);
    EXPECT_FALSE(ext::glIsFramebufferEXT(fbo));
    EXPECT_FALSE(ext::glIsRenderbufferEXT(depth));
    EXPECT_FALSE(ext::glIsRenderbufferEXT(stencil));
    ext::glDeleteFramebuffersEXT = gRealDeleteFramebuffers;
    ext::glDeleteRenderbuffersEXT = gRealDeleteRenderbuffers;
}

TEST_F(RenderTargets, BindSavesAndUnbindRestoresTheViewport) {
    RenderTarget rt(640, 480, RenderTarget::depth32);
    (void)rt.create();
    ASSERT_NE(rt.getFrameBuffer(), 0u);
    // A viewport that differs from the target's 640 by 480, so that both the change on bind and
    // the return on unbind are visible.
    glViewport(0, 0, 800, 600);
    ASSERT_TRUE(rt.bind());
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 640, 480}));
    EXPECT_EQ(getInt(GL_FRAMEBUFFER_BINDING_EXT), GLint(rt.getFrameBuffer()));
    // Draw buffer selection belongs to the framebuffer, so this reads the target's own setting and
    // not the window's.
    EXPECT_EQ(getInt(GL_DRAW_BUFFER), GL_COLOR_ATTACHMENT0_EXT);
    ASSERT_TRUE(rt.unbind(false, GL_TEXTURE_2D));
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 800, 600}));
    EXPECT_EQ(getInt(GL_FRAMEBUFFER_BINDING_EXT), 0);

    // A second bind must not save the target's own viewport over the caller's.
    glViewport(10, 20, 300, 200);
    ASSERT_TRUE(rt.bind());
    ASSERT_TRUE(rt.bind());
    ASSERT_TRUE(rt.unbind(false, GL_TEXTURE_2D));
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{10, 20, 300, 200}));

    // A second unbind restores the saved viewport again, whatever the caller
    // set in between.
    glViewport(0, 0, 800, 600);
    ASSERT_TRUE(rt.bind());
    ASSERT_TRUE(rt.unbind(false, GL_TEXTURE_2D));
    glViewport(0, 0, 300, 200);
    // Here the viewport was 300 by 200 just before, yet 800 by 600 comes back: the saved value is
    // kept after the first unbind and not cleared.
    ASSERT_TRUE(rt.unbind(false, GL_TEXTURE_2D));
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 800, 600}));
    EXPECT_EQ(getInt(GL_FRAMEBUFFER_BINDING_EXT), 0);
}

TEST_F(RenderTargets, IsOkKeepsTheBoundFramebuffer) {
    RenderTarget rt(32, 32, RenderTarget::depth24);
    // The texture can be made before create(), as it takes only its size from the target. This
    // gives the target the colour attachment it needs to be complete.
    const GLuint tex =
        rt.createColorTexture(GL_RGBA, GL_RGBA8, GL_CLAMP_TO_EDGE, RenderTarget::filterNearest);
    (void)rt.create();
    ASSERT_TRUE(rt.bind());
    ASSERT_TRUE(rt.attachColorTexture(GL_TEXTURE_2D, tex, 0));
    EXPECT_TRUE(rt.isOk());
    ASSERT_TRUE(rt.unbind(false, GL_TEXTURE_2D));

    // isOk() has to inspect the target even when something else is bound. Comparing the read
    // buffer as well as the binding shows that the check leaves no trace on the window's
    // framebuffer.
    const GLint windowReadBuffer = getInt(GL_READ_BUFFER);
    EXPECT_TRUE(rt.isOk());
    EXPECT_EQ(getInt(GL_FRAMEBUFFER_BINDING_EXT), 0);
    EXPECT_EQ(getInt(GL_READ_BUFFER), windowReadBuffer);

    GLuint other = 0;
    ext::glGenFramebuffersEXT(1, &other);
    // With a foreign framebuffer bound, isOk() must return to that one. Going back to 0 would pass
    // the check above but fail here.
    ext::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, other);
    EXPECT_TRUE(rt.isOk());
    EXPECT_EQ(getInt(GL_FRAMEBUFFER_BINDING_EXT), GLint(other));
    ext::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    ext::glDeleteFramebuffersEXT(1, &other);
    glDeleteTextures(1, &tex);
}

TEST_F(RenderTargets, RefusesWhatItCannotDo) {
    // A zero width makes create() refuse, and every later call on the target must then fail by its
    // return value. The texture names passed below are arbitrary numbers, as the calls are
    // expected to turn them down.
    RenderTarget empty(0, 480, RenderTarget::depth32);
    EXPECT_FALSE(empty.create());
    EXPECT_EQ(empty.getFrameBuffer(), 0u);
    EXPECT_EQ(empty.getDepthBuffer(), 0u);
    EXPECT_FALSE(empty.isOk());
    EXPECT_FALSE(empty.bind());
    EXPECT_FALSE(empty.bindFace(0));
    EXPECT_FALSE(empty.unbind(false, GL_TEXTURE_2D));
    EXPECT_FALSE(empty.attachColorTexture(GL_TEXTURE_2D, 1, 0));
    EXPECT_FALSE(empty.attach3DTextureSlice(1, 0, 0));
    EXPECT_FALSE(empty.attachDepthTexture(GL_TEXTURE_2D, 1));
    EXPECT_EQ(empty.getColorTexture(0), 0u);

    RenderTarget rt(16, 16, 0);
    (void)rt.create();
    // The name is kept so that the refused second create() can be shown to leave the first
    // framebuffer in place.
    const GLuint fbo = rt.getFrameBuffer();
    EXPECT_FALSE(rt.create()) << "a second create";
    EXPECT_EQ(rt.getFrameBuffer(), fbo);
    ASSERT_TRUE(rt.bind());
    // Volumes go through attach3DTextureSlice, because a single slice has to be named. A refused
    // attach must also leave no colour texture recorded, which the check after the next one
    // confirms.
    EXPECT_FALSE(rt.attachColorTexture(GL_TEXTURE_3D, 5, 0));
    EXPECT_FALSE(rt.attachColorTexture(GL_TEXTURE_CUBE_MAP, 5, 0)) << "the cube map itself is no face";
    EXPECT_EQ(rt.getColorTexture(0), 0u);
    // In debug builds the statement must abort with a message containing "index". In builds with
    // NDEBUG it simply runs, and the inner expectation checks the return value instead. Both ends
    // of the range are tried, 8 here and -1 below.
    EXPECT_DEBUG_DEATH(EXPECT_FALSE(rt.attachColorTexture(GL_TEXTURE_2D, 5, 8)), "index");
    EXPECT_DEBUG_DEATH(EXPECT_EQ(rt.getColorTexture(-1), 0u), "index");
    // Faces are numbered 0 to 5, so 6 is the first number past the end.
    EXPECT_FALSE(rt.bindFace(6));
    rt.unbind(false, GL_TEXTURE_2D);
    EXPECT_TRUE(RenderTarget::isSupported());
    EXPECT_GE(RenderTarget::maxColorAttachments(), 8);
    EXPECT_GE(RenderTarget::maxSize(), 640);
}

struct FilterCase {
    int filter;
    GLint mag, min;
};

TEST_F(RenderTargets, ColorTextureHelpers) {
    RenderTarget rt(40, 24, 0);
    // The last entry matches none of the named filters, and the texture must then keep the
    // filtering that GL gives a new texture.
    const FilterCase filters[] = {
        {RenderTarget::filterNearest, GL_NEAREST, GL_NEAREST},
        {RenderTarget::filterLinear, GL_LINEAR, GL_LINEAR},
        {RenderTarget::filterMipmap, GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR},
        {5, GL_LINEAR, GL_NEAREST_MIPMAP_LINEAR},  // GL's defaults stay
    };
    for (const FilterCase& f : filters) {
        SCOPED_TRACE(f.filter);
        // Set to 4 on each pass so that the value 1 found afterwards must come from
        // createColorTexture. Callers should know that this setting is changed and not put back.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        const GLuint tex = rt.createColorTexture(GL_RGBA, GL_RGBA8, GL_CLAMP_TO_EDGE, f.filter);
        ASSERT_NE(tex, 0u);
        EXPECT_EQ(getInt(GL_TEXTURE_BINDING_2D), GLint(tex));
        EXPECT_EQ(getInt(GL_UNPACK_ALIGNMENT), 1);
        EXPECT_EQ(level(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH), 40);
        EXPECT_EQ(level(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT), 24);
        EXPECT_EQ(level(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA8);
        // With filterMipmap the texture is thus incomplete for sampling until its other levels are
        // built, which unbind(true, ...) does in a later test.
        EXPECT_EQ(level(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH), 0) << "level 0 only";
        EXPECT_EQ(texParam(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), f.mag);
        EXPECT_EQ(texParam(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), f.min);
        EXPECT_EQ(texParam(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
        EXPECT_EQ(texParam(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
        glDeleteTextures(1, &tex);
    }

    // Rectangle textures have no mipmaps and cannot repeat, so this helper takes neither a filter
    // nor a wrap mode and the result is fixed to nearest and clamp.
    const GLuint rect = rt.createColorRectTexture(GL_RGBA, GL_RGBA8);
    EXPECT_EQ(getInt(GL_TEXTURE_BINDING_RECTANGLE_ARB), GLint(rect));
    EXPECT_EQ(level(GL_TEXTURE_RECTANGLE_ARB, 0, GL_TEXTURE_WIDTH), 40);
    EXPECT_EQ(level(GL_TEXTURE_RECTANGLE_ARB, 0, GL_TEXTURE_HEIGHT), 24);
    EXPECT_EQ(texParam(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    EXPECT_EQ(texParam(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
    EXPECT_EQ(texParam(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S), GL_CLAMP);
    EXPECT_EQ(texParam(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T), GL_CLAMP);
    glDeleteTextures(1, &rect);
}

TEST_F(RenderTargets, CubeMapAndVolumeHelpersNeedASquareTarget) {
    // Clearing both bindings first gives the zero checks below a meaning: a helper that made a
    // texture and then returned 0 would leave its name bound.
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    glBindTexture(GL_TEXTURE_3D, 0);
    RenderTarget wide(640, 480, 0);
    EXPECT_EQ(wide.createCubemap(GL_RGBA, GL_RGBA8, GL_CLAMP_TO_EDGE, RenderTarget::filterLinear), 0u);
    EXPECT_EQ(wide.create3DTexture(4, GL_RGBA, GL_RGBA8, GL_CLAMP_TO_EDGE, RenderTarget::filterLinear),
              0u);
    EXPECT_EQ(getInt(GL_TEXTURE_BINDING_CUBE_MAP), 0) << "nothing was made";
    EXPECT_EQ(getInt(GL_TEXTURE_BINDING_3D), 0);

    RenderTarget square(256, 256, 0);
    const GLuint cube =
        square.createCubemap(GL_RGBA, GL_RGBA8, GL_CLAMP_TO_EDGE, RenderTarget::filterMipmap);
    ASSERT_NE(cube, 0u);
    EXPECT_EQ(getInt(GL_TEXTURE_BINDING_CUBE_MAP), GLint(cube));
    for (int face = 0; face < 6; ++face) {
        // The six face targets are consecutive values starting at positive x, so adding the face
        // number reaches each of them.
        const GLenum target = static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face);
        EXPECT_EQ(level(target, 0, GL_TEXTURE_WIDTH), 256) << face;
        EXPECT_EQ(level(target, 0, GL_TEXTURE_HEIGHT), 256) << face;
    }
    for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        EXPECT_EQ(texParam(GL_TEXTURE_CUBE_MAP, wrap), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(texParam(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    glDeleteTextures(1, &cube);

    RenderTarget small(32, 32, 0);
    // Square refers to width and height only; the depth of 4 is passed separately and may differ
    // from the 32 by 32 slices.
    const GLuint volume =
        small.create3DTexture(4, GL_RGBA, GL_RGBA8, GL_CLAMP_TO_EDGE, RenderTarget::filterNearest);
    ASSERT_NE(volume, 0u);
    EXPECT_EQ(getInt(GL_TEXTURE_BINDING_3D), GLint(volume));
    EXPECT_EQ(level(GL_TEXTURE_3D, 0, GL_TEXTURE_WIDTH), 32);
    EXPECT_EQ(level(GL_TEXTURE_3D, 0, GL_TEXTURE_HEIGHT), 32);
    EXPECT_EQ(level(GL_TEXTURE_3D, 0, GL_TEXTURE_DEPTH), 4);
    EXPECT_EQ(texParam(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(texParam(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    glDeleteTextures(1, &volume);
}

// Reads level 0 of the texture bound to the target, so the caller binds it first. The count must
// cover the whole image, all slices included, or glGetTexImage writes past the buffer. Four bytes
// per texel keep the rows free of padding at GL's default pack alignment.
std::vector<unsigned char> texels(GLenum target, int count) {
    std::vector<unsigned char> px(static_cast<size_t>(count) * 4);
    glGetTexImage(target, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
}

TEST_F(RenderTargets, RendersIntoTheAttachedTextureAndBuildsMipmaps) {
    RenderTarget rt(64, 32, RenderTarget::depth24);
    const GLuint tex =
        rt.createColorTexture(GL_RGBA, GL_RGBA8, GL_CLAMP_TO_EDGE, RenderTarget::filterMipmap);
    (void)rt.create();
    ASSERT_TRUE(rt.bind());
    ASSERT_TRUE(rt.attachColorTexture(GL_TEXTURE_2D, tex, 0));
    EXPECT_EQ(rt.getColorTexture(0), tex);
    ASSERT_TRUE(rt.isOk());
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Mipmaps are generated for the texture bound to the target given to unbind, so the right one
    // has to be bound before that call.
    glBindTexture(GL_TEXTURE_2D, tex);
    ASSERT_TRUE(rt.unbind(true, GL_TEXTURE_2D));
    // Level 1 is half of the 64 texels across. Its existence shows that unbind built the chain,
    // since the helper itself defines level 0 only.
    EXPECT_EQ(level(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH), 32);
    const auto px = texels(GL_TEXTURE_2D, 64 * 32);
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[1], 255);
    // The green byte of the last texel: 64 * 32 * 4 = 8192 bytes, so index 8189. Together with the
    // first texel it shows that the clear reached both ends of the image.
    EXPECT_EQ(px[px.size() - 3], 255);
    glDeleteTextures(1, &tex);
}

TEST_F(RenderTargets, BindFaceRendersEachCubeFace) {
    glViewport(0, 0, 50, 40);
    RenderTarget rt(8, 8, 0);
    const GLuint cube =
        rt.createCubemap(GL_RGBA, GL_RGBA8, GL_CLAMP_TO_EDGE, RenderTarget::filterNearest);
    (void)rt.create();
    ASSERT_TRUE(rt.bind());
    // Attaching one face tells the target which cube map to use; bindFace later takes only a face
    // number.
    ASSERT_TRUE(rt.attachColorTexture(GL_TEXTURE_CUBE_MAP_POSITIVE_X, cube, 0));
    EXPECT_EQ(getInt(GL_TEXTURE_BINDING_CUBE_MAP), GLint(cube));
    ASSERT_TRUE(rt.unbind(false, GL_TEXTURE_2D));
    // Starting from the window's framebuffer: bindFace binds first.
    for (int face = 0; face < 6; ++face) {
        // The faces follow one another without an unbind in between, so the caller's viewport must
        // survive repeated binding to come back at the end.
        ASSERT_TRUE(rt.bindFace(face));
        EXPECT_TRUE(rt.isOk());
        glClearColor(float(face) / 8.0f, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    ASSERT_TRUE(rt.unbind(false, GL_TEXTURE_CUBE_MAP));
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 50, 40}));
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
    for (int face = 0; face < 6; ++face) {
        const auto px = texels(static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 64);
        // Each face has its own red value, so a mixed-up face shows. For face 3 the clear value
        // 0.375 is stored as about 96, while 3 * 255 / 8 is 95 in integer division, hence the
        // tolerance of 1.
        EXPECT_NEAR(px[0], face * 255 / 8, 1) << face;
        EXPECT_EQ(px[2], 255) << face;
    }
    glDeleteTextures(1, &cube);
}

TEST_F(RenderTargets, AttachesVolumeSlicesAndDepthTextures) {
    RenderTarget rt(8, 8, 0);
    const GLuint volume =
        rt.create3DTexture(3, GL_RGBA, GL_RGBA8, GL_CLAMP_TO_EDGE, RenderTarget::filterNearest);
    GLuint depth = 0;
    glGenTextures(1, &depth);
    glBindTexture(GL_TEXTURE_2D, depth);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, 8, 8, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
                 nullptr);
    // The initial minification filter expects mipmaps, which this texture does not have, so it is
    // changed to one that needs level 0 only.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    (void)rt.create();
    ASSERT_TRUE(rt.bind());
    // Attached once before the loop: the depth texture has to stay in place while the colour
    // slices are exchanged.
    ASSERT_TRUE(rt.attachDepthTexture(GL_TEXTURE_2D, depth));
    for (int slice = 0; slice < 3; ++slice) {
        ASSERT_TRUE(rt.attach3DTextureSlice(volume, slice, 0));
        ASSERT_TRUE(rt.isOk()) << slice;
        // Only the middle slice becomes red. If the slice number were ignored, the last clear
        // would overwrite it with black and the check below would fail.
        glClearColor(slice == 1 ? 1.0f : 0.0f, 0, 0, 1);
        glClearDepth(0.25);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    float z = 0;
    // Depth is read while the target is still bound, since glReadPixels reads from the current
    // framebuffer.
    glReadPixels(3, 3, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &z);
    EXPECT_NEAR(z, 0.25f, 1e-5f);
    EXPECT_EQ(rt.getColorTexture(0), volume);
    EXPECT_EQ(getInt(GL_TEXTURE_BINDING_3D), GLint(volume));
    ASSERT_TRUE(rt.unbind(false, GL_TEXTURE_2D));
    const auto px = texels(GL_TEXTURE_3D, 8 * 8 * 3);
    EXPECT_EQ(px[0], 0);
    // A slice takes 8 * 8 * 4 = 256 bytes, so the red byte of slice 1 is at index 256 and that of
    // slice 2 at 512.
    EXPECT_EQ(px[8 * 8 * 4], 255) << "slice 1";
    EXPECT_EQ(px[2 * 8 * 8 * 4], 0);
    glDeleteTextures(1, &volume);
    glDeleteTextures(1, &depth);
}

}  // namespace
