// The loader against the real context of the test display.
#include <GL/freeglut.h>

#include "extensions_internal.h"
#include "gl_fixture.h"
#include "toolkit/extensions.h"

namespace {

using gltest::GLTest;

TEST_F(GLTest, ResolvesTheEntryPointsTheToolkitCalls) {
    initExtensions();
    ASSERT_TRUE(extensionsInitialized);
    // The entry points have different signatures, so they are cast to one pointer type to be
    // checked in a single loop.
    const void* used[] = {
        reinterpret_cast<void*>(ext::glBindBufferARB),
        reinterpret_cast<void*>(ext::glBufferDataARB),
        reinterpret_cast<void*>(ext::glMapBufferARB),
        reinterpret_cast<void*>(ext::glActiveTextureARB),
        reinterpret_cast<void*>(ext::glMultiTexCoord3fARB),
        reinterpret_cast<void*>(ext::glTexImage3DEXT),
        reinterpret_cast<void*>(ext::glCompressedTexImage2DARB),
        reinterpret_cast<void*>(ext::glUniform3fvARB),
        reinterpret_cast<void*>(ext::glBindAttribLocationARB),
        reinterpret_cast<void*>(ext::glGenFramebuffersEXT),
        reinterpret_cast<void*>(ext::glFramebufferTexture2DEXT),
        reinterpret_cast<void*>(ext::glGenerateMipmapEXT),
        reinterpret_cast<void*>(ext::glCreateShader),
        reinterpret_cast<void*>(ext::glGetProgramInfoLog),
        reinterpret_cast<void*>(ext::glUniformMatrix4fv),
    };
    for (const void* p : used) EXPECT_NE(p, nullptr);
    // Not offered by llvmpipe, so left null although the GLX lookup answers.
    EXPECT_EQ(ext::glCombinerInputNV, nullptr);
    EXPECT_TRUE(isExtensionSupported("EXT_framebuffer_object"));
    EXPECT_TRUE(isExtensionSupported("ARB_texture_rectangle"));
    EXPECT_TRUE(isExtensionSupported("GLX_SGIX_pbuffer"));
    // Goes with the pbuffer extension checked above: the name is advertised, so its entry point
    // has to be resolved.
    EXPECT_NE(ext::glXCreateGLXPbufferSGIX, nullptr);
    EXPECT_EQ(ext::glXSwapIntervalSGI, nullptr);  // client-side only under Xvfb
}

TEST_F(GLTest, SecondCallChangesNothing) {
    initExtensions();
    auto before = ext::glGenFramebuffersEXT;
    // Clearing one pointer makes a second load visible, since resolving the table again would fill
    // it.
    ext::glGenFramebuffersEXT = nullptr;
    initExtensions();
    EXPECT_EQ(ext::glGenFramebuffersEXT, nullptr);
    // The table is global, so the pointer is put back for the tests that follow.
    ext::glGenFramebuffersEXT = before;
}

TEST_F(GLTest, FramebufferObjectThroughTheTableWorks) {
    initExtensions();
    GLuint tex = 0, fbo = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // Null data allocates the 4x4 image without filling it. The attachment needs only storage of a
    // renderable format.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    ext::glGenFramebuffersEXT(1, &fbo);
    ext::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo);
    ext::glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, tex, 0);
    // Fatal, because clearing and reading an incomplete framebuffer would say nothing about the
    // table.
    ASSERT_EQ(ext::glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), GLenum(GL_FRAMEBUFFER_COMPLETE_EXT));
    glViewport(0, 0, 4, 4);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char px[4] = {};
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    // Index 1 is green: the clear value 1.0 is stored as 255 in an eight-bit channel, which shows
    // that the clear landed in the texture.
    EXPECT_EQ(px[1], 255);
    // The default framebuffer is bound again before the names are deleted, and the clear colour
    // returns to GL's initial value so that later tests do not inherit green.
    ext::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    ext::glDeleteFramebuffersEXT(1, &fbo);
    glDeleteTextures(1, &tex);
    glClearColor(0, 0, 0, 0);
}

}  // namespace
