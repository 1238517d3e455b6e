// GlTexture: which parameters reach GL and when, watched through the
// texture object's call seam; and the format tables of the derived classes.
#include <string>
#include <vector>

#include "extensions_internal.h"
#include "gl_texture_internal.h"
#include "toolkit/gl_texture.h"
#include "toolkit_gl_fixture.h"

namespace {

using toolkit_test::ToolkitGL;
namespace gti = gl_texture_internal;

// One call seen at the seam. Tests compare whole lists of these, so the order and the absence of
// extra calls are checked along with the values.
struct Call {
    GLenum target;
    GLenum name;  // 0 for a bind
    GLint value;  // the texture for a bind
    bool operator==(const Call& o) const {
        return target == o.target && name == o.name && value == o.value;
    }
};

// Lets GoogleTest print a failed list readably. Enums appear in hex and values in decimal, and the
// switch back is needed because std::hex stays in force on the stream.
std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << "{0x" << std::hex << c.target << ", 0x" << c.name << ", " << std::dec << c.value << "}";
}

std::vector<Call> gCalls;

// Records and then forwards, so a test can check both what was sent and the state GL ends up with.
void recordParameter(GLenum target, GLenum name, GLint value) {
    gCalls.push_back({target, name, value});
    glTexParameteri(target, name, value);
}

void recordBind(GLenum target, GLuint texture) {
    gCalls.push_back({target, 0, GLint(texture)});
    glBindTexture(target, texture);
}

Call bindCall(GLuint id, GLenum target = GL_TEXTURE_2D) { return {target, 0, GLint(id)}; }
// Fixed to the 2D target, so calls on rectangle textures cannot be expressed with it.
Call param(GLenum name, GLint value) { return {GL_TEXTURE_2D, name, value}; }

class Textures : public ToolkitGL {
protected:
    void SetUp() override {
        ToolkitGL::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Kept before the recorders replace it, so that TearDown can put the real calls back.
        saved = gti::calls;
        gti::calls = {recordParameter, recordBind};
        gCalls.clear();
    }
    void TearDown() override {
        gti::calls = saved;
        ToolkitGL::TearDown();
    }

    // Returns what was recorded since the last take.
    static std::vector<Call> take() {
        std::vector<Call> calls;
        // The swap empties the log as it hands it over, so each take covers only the calls since
        // the previous one.
        calls.swap(gCalls);
        return calls;
    }

    gti::Calls saved{};
};

TEST_F(Textures, CreateSendsTheStoredState) {
    GlTexture plain(16, 16);
    ASSERT_TRUE(plain.create());
    const GLuint a = plain.getId();
    // Wrap R and anisotropy are missing because neither has been set. Create sends wrap before the
    // filters, whereas bind sends pending filters first.
    EXPECT_EQ(take(),
              (std::vector<Call>{
                  bindCall(a), param(GL_TEXTURE_WRAP_S, GL_REPEAT), param(GL_TEXTURE_WRAP_T, GL_REPEAT),
                  param(GL_TEXTURE_MIN_FILTER, GL_NEAREST), param(GL_TEXTURE_MAG_FILTER, GL_NEAREST)}));
    EXPECT_FALSE(plain.isBound()) << "bound in GL, not marked bound";
    // Create leaves the texture bound in GL without counting it as bound. Tests below rely on this
    // when they call glTexImage2D straight after create.
    EXPECT_EQ(getInt(GL_TEXTURE_BINDING_2D), GLint(a));
    // With alignment 1, rows are read without padding, whatever their width in bytes.
    EXPECT_EQ(getInt(GL_UNPACK_ALIGNMENT), 1);
    EXPECT_FALSE(plain.create()) << "a second create makes no second object";

    // Setters before create only store; create sends.
    GlTexture set(16, 16);
    set.setMinFilter(GL_LINEAR);
    set.setWrap(GL_CLAMP_TO_EDGE, GL_REPEAT, GL_MIRRORED_REPEAT);
    set.setAnisotropy(4);
    EXPECT_TRUE(take().empty());
    // Pending marks are for objects that already exist. Before create there is nothing to catch up
    // on, as create sends the whole stored state.
    EXPECT_EQ(set.getPending(), 0u);
    ASSERT_TRUE(set.create());
    EXPECT_EQ(take(),
              (std::vector<Call>{
                  bindCall(set.getId()), param(GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE),
                  param(GL_TEXTURE_WRAP_T, GL_REPEAT), param(GL_TEXTURE_WRAP_R, GL_MIRRORED_REPEAT),
                  param(GL_TEXTURE_MIN_FILTER, GL_LINEAR), param(GL_TEXTURE_MAG_FILTER, GL_NEAREST),
                  param(GL_TEXTURE_MAX_ANISOTROPY_EXT, 4)}));
    // Reads the value from GL itself, which works because the recorder forwards its calls.
    EXPECT_EQ(texParam(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R), GL_MIRRORED_REPEAT);
}

TEST_F(Textures, ChangesWhileUnboundWaitForBind) {
    GlTexture t(8, 8);
    ASSERT_TRUE(t.create());
    const GLuint id = t.getId();
    // Drops the calls made by create so that the checks below start from an empty log.
    take();

    EXPECT_TRUE(t.setMinFilter(GL_NEAREST));  // the stored value: nothing to do
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(t.getPending(), 0u);

    EXPECT_TRUE(t.setMinFilter(GL_LINEAR));
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(t.getPending(), unsigned(GlTexture::pendingMinFilter));
    ASSERT_TRUE(t.bind());
    EXPECT_EQ(take(), (std::vector<Call>{bindCall(id), param(GL_TEXTURE_MIN_FILTER, GL_LINEAR)}));
    EXPECT_EQ(t.getPending(), 0u);
    ASSERT_TRUE(t.unbind());
    ASSERT_TRUE(t.bind());
    // The filter is not sent a second time, because the first bind cleared its pending mark.
    EXPECT_EQ(take(), (std::vector<Call>{bindCall(0), bindCall(id)}));
    ASSERT_TRUE(t.unbind());
    take();

    // Everything pending goes out in one fixed order.
    t.setAnisotropy(2);
    // The setters run in the order anisotropy, wrap, mag, min, and bind sends min, mag, wrap S,
    // wrap T, anisotropy. The 0 for R means "not set", so no call is made for it.
    t.setWrap(GL_CLAMP, GL_CLAMP, 0);
    t.setMagFilter(GL_LINEAR);
    t.setMinFilter(GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_TRUE(take().empty());
    ASSERT_TRUE(t.bind());
    EXPECT_EQ(take(), (std::vector<Call>{
                          bindCall(id), param(GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR),
                          param(GL_TEXTURE_MAG_FILTER, GL_LINEAR), param(GL_TEXTURE_WRAP_S, GL_CLAMP),
                          param(GL_TEXTURE_WRAP_T, GL_CLAMP), param(GL_TEXTURE_MAX_ANISOTROPY_EXT, 2)}));
    ASSERT_TRUE(t.unbind());
}

TEST_F(Textures, ChangesWhileBoundGoOutAtOnce) {
    GlTexture t(8, 8);
    ASSERT_TRUE(t.create());
    ASSERT_TRUE(t.bind());
    take();
    // Zero leaves an axis alone, so of the three only S produces a call.
    EXPECT_TRUE(t.setWrap(GL_CLAMP, 0, 0));
    EXPECT_EQ(take(), (std::vector<Call>{param(GL_TEXTURE_WRAP_S, GL_CLAMP)}));
    EXPECT_TRUE(t.setMagFilter(GL_LINEAR));
    // Repeats the stored value, so the log below holds just one mag filter call.
    EXPECT_TRUE(t.setMagFilter(GL_LINEAR));
    EXPECT_TRUE(t.setAnisotropy(8));
    EXPECT_TRUE(t.setAnisotropy(-1));  // "none" is never sent
    EXPECT_EQ(take(), (std::vector<Call>{param(GL_TEXTURE_MAG_FILTER, GL_LINEAR),
                                         param(GL_TEXTURE_MAX_ANISOTROPY_EXT, 8)}));
    EXPECT_EQ(t.getPending(), 0u);
    EXPECT_EQ(texParam(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S), GL_CLAMP);
    ASSERT_TRUE(t.unbind());
}

TEST_F(Textures, AnisotropyWithdrawnBeforeBindIsNotSent) {
    GlTexture t(8, 8);
    ASSERT_TRUE(t.create());
    take();
    t.setAnisotropy(4);
    // Withdraws the 4 while it is still waiting. The following bind must send neither the 4 nor
    // the -1, which GL would reject as an anisotropy.
    t.setAnisotropy(-1);
    ASSERT_TRUE(t.bind());
    EXPECT_EQ(take(), (std::vector<Call>{bindCall(t.getId())}));
    ASSERT_TRUE(t.unbind());
}

TEST_F(Textures, DestructionUnbindsABoundObjectFirst) {
    GLuint id = 0;
    {
        GlTexture t(8, 8, GL_TEXTURE_RECTANGLE_ARB);
        ASSERT_TRUE(t.create());
        ASSERT_TRUE(t.bind());
        id = t.getId();
        EXPECT_EQ(getInt(GL_TEXTURE_BINDING_RECTANGLE_ARB), GLint(id)) << "the target given is used";
        // Rectangle textures do not support repeat, and GL starts them at clamp to edge, so this
        // is the value expected here and not the GL_REPEAT seen on 2D textures.
        EXPECT_EQ(texParam(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
        take();
    }
    // The destructor binds 0 on the object's own target. The deletion does not pass through the
    // seam and is checked with glIsTexture instead.
    EXPECT_EQ(take(), (std::vector<Call>{bindCall(0, GL_TEXTURE_RECTANGLE_ARB)}));
    EXPECT_FALSE(glIsTexture(id));
    {
        GlTexture t(8, 8);
        ASSERT_TRUE(t.create());
        id = t.getId();
        take();
    }
    EXPECT_TRUE(take().empty()) << "an unbound object is deleted without a bind";
    EXPECT_FALSE(glIsTexture(id));
}

TEST_F(Textures, BindRulesAndMipmaps) {
    // Never created, so it has no GL object: bind and buildMipmaps must refuse without making a
    // call.
    GlTexture none(8, 8);
    EXPECT_FALSE(none.bind());
    EXPECT_FALSE(none.buildMipmaps());
    EXPECT_TRUE(take().empty());

    GlTexture t(8, 8);
    ASSERT_TRUE(t.create());
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Works on an unbound object by binding it, and leaves it bound afterwards.
    ASSERT_TRUE(t.buildMipmaps());
    EXPECT_TRUE(t.isBound());
    GLint width = 0;
    // Level 3 of an 8 wide image is 8 >> 3 = 1 texel, the last of the chain, so a width of 1 shows
    // that the chain is complete.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 3, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 1);
    EXPECT_TRUE(t.buildMipmaps()) << "already bound";
    // In debug builds the call must die with a message containing "bound". With NDEBUG it runs
    // normally and must return false. The debug death happens in a child process, so t is still
    // bound here for the unbind that follows.
    EXPECT_DEBUG_DEATH(EXPECT_FALSE(t.bind()), "bound");
    ASSERT_TRUE(t.unbind());
    EXPECT_DEBUG_DEATH(EXPECT_FALSE(t.unbind()), "bound");
    EXPECT_GE(GlTexture::getMaxSize(), 1024);
}

struct IntCase {
    int components, bits;
    bool isSigned;
    GLenum internalFormat;
};

// Runs without a context, since the constructor only chooses formats. A combination outside the
// table gives internal format 0, while format, filters and target stay the same for all rows.
TEST(TextureFormats, IntegerTable) {
    const IntCase cases[] = {
        {4, 8, false, GL_RGBA8UI_EXT},
        {4, 8, true, GL_RGBA8I_EXT},
        {4, 16, false, GL_RGBA16UI_EXT},
        {4, 16, true, GL_RGBA16I_EXT},
        {4, 32, false, GL_RGBA32UI_EXT},
        {4, 32, true, GL_RGBA32I_EXT},
        {1, 8, false, GL_ALPHA8UI_EXT},
        {1, 8, true, GL_ALPHA8I_EXT},
        {1, 16, false, GL_ALPHA16UI_EXT},
        {1, 16, true, GL_ALPHA16I_EXT},
        {1, 32, false, GL_ALPHA32UI_EXT},
        {1, 32, true, GL_ALPHA32I_EXT},
        {3, 8, false, 0},
        {4, 24, true, 0},
        {2, 16, false, 0},  // no such format
    };
    for (const IntCase& c : cases) {
        GlIntTexture t(4, 4, c.components, c.bits, c.isSigned);
        EXPECT_EQ(t.getInternalFormat(), c.internalFormat)
            << c.components << "x" << c.bits << " " << c.isSigned;
        EXPECT_EQ(t.getFormat(), GLenum(GL_RGBA_INTEGER_EXT));
        EXPECT_EQ(t.getMinFilter(), GLenum(GL_NEAREST));
        EXPECT_EQ(t.getMagFilter(), GLenum(GL_NEAREST));
        EXPECT_EQ(t.getTarget(), GLenum(GL_TEXTURE_2D));
    }
}

namespace ei = extensions_internal;

// Read by the fake platform at the time of the query, so changing it changes what the next texture
// is offered.
std::string gExtensions;
void noProc() {}
ei::Proc lookup(const char*) { return noProc; }
const char* extensions() { return gExtensions.c_str(); }
const char* version() { return "4.5"; }
const char* noPlatform() { return nullptr; }
// Version and lookup always succeed here, which leaves the extension string as the only thing that
// varies.
const ei::Platform kFakePlatform = {lookup, extensions, version, noPlatform};

struct FloatCase {
    const char* extensions;
    int components, bits;
    GLenum format, internalFormat;
};

TEST(TextureFormats, FloatFormatsFollowTheFirstOfferedExtension) {
    // The rows fix the order of preference as ARB, then NV, then ATI. With no float extension the
    // internal format stays GL_RGBA8UI_EXT although the format becomes GL_RGBA, and an unsupported
    // component count leaves both at their integer defaults.
    const FloatCase cases[] = {
        {"GL_ARB_texture_float", 4, 16, GL_RGBA, GL_RGBA16F_ARB},
        {"GL_ARB_texture_float", 4, 32, GL_RGBA, GL_RGBA32F_ARB},
        {"GL_ARB_texture_float", 4, 24, GL_RGBA, GL_RGBA32F_ARB},  // anything but 16 is 32
        {"GL_ARB_texture_float", 1, 16, GL_ALPHA, GL_ALPHA16F_ARB},
        {"GL_ARB_texture_float", 1, 32, GL_ALPHA, GL_ALPHA32F_ARB},
        {"GL_NV_float_buffer GL_ATI_texture_float", 4, 16, GL_RGBA, 0x888A},
        {"GL_NV_float_buffer", 4, 32, GL_RGBA, 0x888B},
        {"GL_NV_float_buffer", 1, 16, GL_ALPHA, 0x8884},
        {"GL_NV_float_buffer", 1, 8, GL_ALPHA, 0x8885},
        {"GL_NV_float_buffer GL_ARB_texture_float", 4, 16, GL_RGBA, GL_RGBA16F_ARB},  // ARB asked first
        {"GL_ATI_texture_float", 4, 16, GL_RGBA, 0x881A},
        {"GL_ATI_texture_float", 1, 32, GL_ALPHA, 0x8816},
        {"GL_EXT_texture_integer", 4, 32, GL_RGBA, GL_RGBA8UI_EXT},
        {"GL_ARB_texture_float", 3, 32, GL_RGBA_INTEGER_EXT, GL_RGBA8UI_EXT},
    };
    for (const FloatCase& c : cases) {
        gExtensions = c.extensions;
        // Must come before the texture is built, because the constructor picks the format from the
        // extensions on offer.
        ei::setPlatformForTesting(&kFakePlatform);
        GlFloatTexture t(4, 4, c.components, c.bits);
        EXPECT_EQ(t.getFormat(), c.format) << c.extensions << " " << c.components << "x" << c.bits;
        EXPECT_EQ(t.getInternalFormat(), c.internalFormat)
            << c.extensions << " " << c.components << "x" << c.bits;
        EXPECT_EQ(t.getMinFilter(), GLenum(GL_NEAREST));
    }
    // Removes the fake so that later tests on the real context do not see its strings.
    ei::setPlatformForTesting(nullptr);
}

TEST_F(Textures, FloatTextureOnThisDriverTakesStorage) {
    GlFloatTexture t(4, 4, 4, 24);
    EXPECT_EQ(t.getInternalFormat(), GLenum(GL_RGBA32F_ARB));
    ASSERT_TRUE(t.create());
    // Relies on create having left the texture bound in GL.
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(t.getInternalFormat()), 4, 4, 0, t.getFormat(), GL_FLOAT,
                 nullptr);
    GLint internal = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
    // GL may accept an upload and still store another format, so the level is asked what it really
    // holds.
    EXPECT_EQ(internal, GL_RGBA32F_ARB);
}

}  // namespace
