// Extension matching and the loader's gating, on strings handed in through
// the platform seam (no GL context needed).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "extensions_internal.h"
#include "toolkit/extensions.h"

namespace ei = extensions_internal;

namespace {

struct Fake {
    std::string gl, version = "4.5", platform;
    bool hasPlatform = true;
    std::map<std::string, int> lookups;
};
Fake gFake;

void fakeProc() {}
ei::Proc fakeLookup(const char* name) {
    ++gFake.lookups[name];
    return fakeProc;
}
const char* fakeGl() { return gFake.gl.c_str(); }
const char* fakeVersion() { return gFake.version.c_str(); }
const char* fakePlatform() { return gFake.hasPlatform ? gFake.platform.c_str() : nullptr; }
const ei::Platform kFake = {fakeLookup, fakeGl, fakeVersion, fakePlatform};

class Extensions : public ::testing::Test {
protected:
    void SetUp() override {
        gFake = Fake{};
        ei::setPlatformForTesting(&kFake);
    }
    void TearDown() override { ei::setPlatformForTesting(nullptr); }
};

struct MatchCase {
    const char* list;
    const char* name;
    bool found;
};

TEST(HasName, WholeNameRules) {
    const MatchCase cases[] = {
        {"GL_EXT_framebuffer_object GL_ARB_x", "EXT_framebuffer_object", true},  // tail of a longer name
        {"GL_EXT_texture3D", "GL_EXT_texture", false},                           // not at a word end
        {"GL_EXT_texture3D GL_EXT_texture", "GL_EXT_texture", true},             // search goes on
        {"GL_A GL_B", "GL_B", true},                                             // last word, no blank
        {"GL_A\tGL_B\nGL_C", "GL_B", true},                                      // any white space ends a name
        {"GL_ABC", "GL_AB", false},
        {"", "GL_A", false},
        {nullptr, "GL_A", false},
        {"GL_A", "", false},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(ei::hasName(c.list, c.name), c.found) << (c.list ? c.list : "(null)") << " / " << c.name;
}

TEST_F(Extensions, PlatformStringIsSearchedToo) {
    gFake.gl = "GL_ARB_multitexture";
    gFake.platform = "GLX_ARB_multisample GLX_EXT_swap_control";
    EXPECT_TRUE(isExtensionSupported("GLX_EXT_swap_control"));
    EXPECT_TRUE(isExtensionSupported("GL_ARB_multitexture"));
    EXPECT_FALSE(isExtensionSupported("GLX_SGI_swap_control"));
    gFake.hasPlatform = false;
    EXPECT_FALSE(isExtensionSupported("GLX_EXT_swap_control"));
    EXPECT_STREQ(getGlxExtensions(), "");
}

TEST_F(Extensions, GroupsResolveOnlyWhenAdvertised) {
    gFake.gl = "GL_ARB_multitexture GL_EXT_framebuffer_object";
    gFake.version = "1.5 Mesa";
    gFake.platform = "GLX_SGIX_pbufferX";  // the GLX group test is a plain substring test
    initExtensions();
    EXPECT_TRUE(extensionsInitialized);
    EXPECT_NE(ext::glActiveTextureARB, nullptr);
    EXPECT_NE(ext::glGenFramebuffersEXT, nullptr);
    EXPECT_NE(ext::glGenQueries, nullptr);          // core 1.5
    EXPECT_EQ(ext::glCreateShader, nullptr);        // core 2.0 only
    EXPECT_EQ(ext::glBindBufferARB, nullptr);       // not advertised
    EXPECT_NE(ext::glBlendColor, nullptr);          // 1.4 entry of a mixed group
    EXPECT_EQ(ext::glBlendEquationSeparate, nullptr);
    EXPECT_NE(ext::glXCreateGLXPbufferSGIX, nullptr);
    EXPECT_EQ(ext::glXSwapIntervalSGI, nullptr);
    EXPECT_EQ(gFake.lookups.count("glCreateShader"), 0u);
}

TEST_F(Extensions, SecondInitChangesNothing) {
    gFake.gl = "GL_ARB_vertex_buffer_object";
    initExtensions();
    ASSERT_NE(ext::glBindBufferARB, nullptr);
    gFake.gl = "GL_EXT_framebuffer_object";
    initExtensions();
    EXPECT_NE(ext::glBindBufferARB, nullptr);
    EXPECT_EQ(ext::glGenFramebuffersEXT, nullptr);
    EXPECT_EQ(gFake.lookups["glBindBufferARB"], 1);
}

TEST_F(Extensions, RequireAcceptsAllSeparators) {
    gFake.gl = "GL_a GL_b GL_c";
    requireExtensions("GL_a,,GL_b;\tGL_c");
    requireExtensions("  ;");
    SUCCEED();
}

TEST_F(Extensions, RequireReportsFirstMissingNameAndExits) {
    gFake.gl = "GL_a GL_c";
    EXPECT_EXIT(requireExtensions("GL_a,,GL_b;\tGL_d"), ::testing::ExitedWithCode(1),
                "^Error - extension GL_b not supported\\.\n$");
}

}  // namespace
