// Extension matching and the loader's gating, on strings handed in through
// the platform seam (no GL context needed).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "extensions_internal.h"
#include "toolkit/extensions.h"

namespace ei = extensions_internal;

namespace {

// What the fake platform reports. A fresh Fake has no extensions, an empty platform string and
// version 4.5, and lookups counts the requests for each entry point name.
struct Fake {
    std::string gl, version = "4.5", platform;
    bool hasPlatform = true;
    std::map<std::string, int> lookups;
};
Fake gFake;

// Only its address matters: it stands for a successful lookup and is not called.
void fakeProc() {}
// Succeeds for whatever name is asked, so a pointer that stays null was held back by the loader's
// gating and not by a failed lookup.
ei::Proc fakeLookup(const char* name) {
    ++gFake.lookups[name];
    return fakeProc;
}
const char* fakeGl() { return gFake.gl.c_str(); }
const char* fakeVersion() { return gFake.version.c_str(); }
// Null stands for a platform that has no extension string at all, as opposed to an empty one.
const char* fakePlatform() { return gFake.hasPlatform ? gFake.platform.c_str() : nullptr; }
const ei::Platform kFake = {fakeLookup, fakeGl, fakeVersion, fakePlatform};

class Extensions : public ::testing::Test {
protected:
    void SetUp() override {
        gFake = Fake{};
        // Installing the platform also lets initExtensions run afresh. Without it, a load done by
        // an earlier test would turn the next call into a no-op.
        ei::setPlatformForTesting(&kFake);
    }
    void TearDown() override { ei::setPlatformForTesting(nullptr); }
};

struct MatchCase {
    const char* list;
    const char* name;
    bool found;
};

// Needs no fixture, since hasName gets the list as an argument and does not ask the platform.
TEST(HasName, WholeNameRules) {
    const MatchCase cases[] = {
        {"GL_EXT_framebuffer_object GL_ARB_x", "EXT_framebuffer_object", true},  // tail of a longer name
        {"GL_EXT_texture3D", "GL_EXT_texture", false},                           // not at a word end
        {"GL_EXT_texture3D GL_EXT_texture", "GL_EXT_texture", true},             // search goes on
        {"GL_A GL_B", "GL_B", true},                                             // last word, no blank
        {"GL_A\tGL_B\nGL_C", "GL_B", true},  // any white space ends a name
        {"GL_ABC", "GL_AB", false},
        {"", "GL_A", false},
        {nullptr, "GL_A", false},
        {"GL_A", "", false},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(ei::hasName(c.list, c.name), c.found)
            << (c.list ? c.list : "(null)") << " / " << c.name;
}

TEST_F(Extensions, PlatformStringIsSearchedToo) {
    gFake.gl = "GL_ARB_multitexture";
    gFake.platform = "GLX_ARB_multisample GLX_EXT_swap_control";
    EXPECT_TRUE(isExtensionSupported("GLX_EXT_swap_control"));
    EXPECT_TRUE(isExtensionSupported("GL_ARB_multitexture"));
    EXPECT_FALSE(isExtensionSupported("GLX_SGI_swap_control"));
    gFake.hasPlatform = false;
    EXPECT_FALSE(isExtensionSupported("GLX_EXT_swap_control"));
    // With no platform string the getter still returns an empty string, so callers need not test
    // for null.
    EXPECT_STREQ(getGlxExtensions(), "");
}

TEST_F(Extensions, GroupsResolveOnlyWhenAdvertised) {
    gFake.gl = "GL_ARB_multitexture GL_EXT_framebuffer_object";
    // Text after the number must not disturb the version parsing. 1.5 opens the 1.4 and 1.5
    // entries and keeps the 2.0 ones shut.
    gFake.version = "1.5 Mesa";
    gFake.platform = "GLX_SGIX_pbufferX";  // the GLX group test is a plain substring test
    initExtensions();
    EXPECT_TRUE(extensionsInitialized);
    EXPECT_NE(ext::glActiveTextureARB, nullptr);
    EXPECT_NE(ext::glGenFramebuffersEXT, nullptr);
    EXPECT_NE(ext::glGenQueries, nullptr);     // core 1.5
    EXPECT_EQ(ext::glCreateShader, nullptr);   // core 2.0 only
    EXPECT_EQ(ext::glBindBufferARB, nullptr);  // not advertised
    EXPECT_NE(ext::glBlendColor, nullptr);     // 1.4 entry of a mixed group
    EXPECT_EQ(ext::glBlendEquationSeparate, nullptr);
    EXPECT_NE(ext::glXCreateGLXPbufferSGIX, nullptr);
    EXPECT_EQ(ext::glXSwapIntervalSGI, nullptr);
    // A closed gate means that the name is not even looked up. count is used because operator[]
    // would insert the name.
    EXPECT_EQ(gFake.lookups.count("glCreateShader"), 0u);
}

// An entry point offered by an extension other than its group's, or by a
// core version, is resolved all the same.
TEST_F(Extensions, AnyProviderResolvesAnEntryPoint) {
    struct Case {
        const char* gl;
        const char* version;
        // Points at the table's variable, not at its present value, so it can be read after each
        // load.
        void* const* slot;
    };
    const Case cases[] = {
        {"GL_EXT_texture_array", "2.1",
         reinterpret_cast<void* const*>(&ext::glFramebufferTextureLayerEXT)},
        {"GL_ARB_vertex_program", "1.3", reinterpret_cast<void* const*>(&ext::glGetVertexAttribfvARB)},
        {"GL_ARB_imaging", "1.3", reinterpret_cast<void* const*>(&ext::glBlendEquation)},
        {"GL_ARB_imaging", "1.3", reinterpret_cast<void* const*>(&ext::glBlendColor)},
        {"GL_ARB_fragment_program", "1.3",
         reinterpret_cast<void* const*>(&ext::glProgramLocalParameter4fARB)},
        {"", "2.0", reinterpret_cast<void* const*>(&ext::glDrawBuffers)},
    };
    for (const Case& c : cases) {
        gFake = Fake{};
        gFake.gl = c.gl;
        gFake.version = c.version;
        // Installed again for each case, because a repeated initExtensions would otherwise change
        // nothing.
        ei::setPlatformForTesting(&kFake);
        initExtensions();
        EXPECT_NE(*c.slot, nullptr) << c.gl << " on " << c.version;
    }
}

// Every (entry point, provider) pair that the registry table lists: offering
// that provider alone resolves the entry point, and offering nothing leaves
// every pointer null.
TEST_F(Extensions, EveryRegistryProviderIsHonoured) {
    struct Row {
        const char* name;
        void* const* slot;
    };
    // The entry point list is expanded with macros that keep only name and address. Group lines
    // expand to nothing.
    const Row rows[] = {
#define PELAGIC_GL_GROUP(gate)
#define PELAGIC_GL_ENTRY(type, name, gate) {#name, reinterpret_cast<void* const*>(&ext::name)},
#include "toolkit/gl_entry_points.inc"
#undef PELAGIC_GL_ENTRY
#undef PELAGIC_GL_GROUP
    };
    const char* const lists[] = {
#define PELAGIC_GL_PROVIDERS(name, list) list,
#include "gl_entry_providers.inc"
#undef PELAGIC_GL_PROVIDERS
    };
    // Names and provider lists are paired by index, so a difference in length has to stop the test
    // before the loops.
    ASSERT_EQ(sizeof rows / sizeof rows[0], sizeof lists / sizeof lists[0]);

    // The default 4.5 would open core entries by itself. 1.1 is low enough that none of the listed
    // ones is offered.
    gFake.version = "1.1";
    initExtensions();
    for (const Row& row : rows) EXPECT_EQ(*row.slot, nullptr) << row.name;

    size_t pairs = 0;
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        std::string list = lists[i];
        // Splits at single blanks. For "GL_A 2.0" the first pass takes 0 to 4 and moves to 5, the
        // second finds no blank, takes "2.0" and moves to 9, past the size of 8.
        for (size_t at = 0; at < list.size();) {
            size_t end = list.find(' ', at);
            if (end == std::string::npos) end = list.size();
            const std::string provider = list.substr(at, end - at);
            at = end + 1;
            gFake = Fake{};
            // A leading digit marks a core version. "2.0" is offered as the version with no
            // extensions, while a name is offered as the only extension on 1.1.
            const bool isVersion = !provider.empty() && provider[0] >= '0' && provider[0] <= '9';
            gFake.version = isVersion ? provider : "1.1";
            gFake.gl = isVersion ? "" : provider;
            ei::setPlatformForTesting(&kFake);
            initExtensions();
            EXPECT_NE(*rows[i].slot, nullptr) << rows[i].name << " with " << provider;
            ++pairs;
        }
    }
    // Also guards against an empty provider list making the loops pass without checking anything.
    EXPECT_GT(pairs, sizeof rows / sizeof rows[0]);  // some names have several providers
}

TEST_F(Extensions, SecondInitChangesNothing) {
    gFake.gl = "GL_ARB_vertex_buffer_object";
    initExtensions();
    ASSERT_NE(ext::glBindBufferARB, nullptr);
    // The changed string would open another group if the second call loaded again. The count of 1
    // below shows that the first group was not looked up twice either.
    gFake.gl = "GL_EXT_framebuffer_object";
    initExtensions();
    EXPECT_NE(ext::glBindBufferARB, nullptr);
    EXPECT_EQ(ext::glGenFramebuffersEXT, nullptr);
    EXPECT_EQ(gFake.lookups["glBindBufferARB"], 1);
}

TEST_F(Extensions, RequireAcceptsAllSeparators) {
    gFake.gl = "GL_a GL_b GL_c";
    // Two commas in a row, or a semicolon followed by a tab, enclose empty names, which must be
    // skipped and not reported as missing.
    requireExtensions("GL_a,,GL_b;\tGL_c");
    requireExtensions("  ;");
    // Reaching this line is the result, since a missing name ends the process.
    SUCCEED();
}

TEST_F(Extensions, RequireReportsFirstMissingNameAndExits) {
    gFake.gl = "GL_a GL_c";
    // GL_b and GL_d are both missing, but only the first is reported. The statement runs in a
    // child process, and the anchored pattern allows no other output on stderr.
    EXPECT_EXIT(requireExtensions("GL_a,,GL_b;\tGL_d"), ::testing::ExitedWithCode(1),
                "^Error - extension GL_b not supported\\.\n$");
}

}  // namespace
