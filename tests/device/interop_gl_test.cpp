// The interop layer on the CPU runtime in a real context: registered buffers
// map to their GL store, registered textures to host copies of level 0, and
// whole frames of the three programs (map, fetch, launch, unmap) leave the
// kernel's output where GL reads it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "device/cpu_runtime.h"
#include "device/cuda_gl.h"
#include "gl_fixture.h"
#include "hue_reference.h"
#include "huecopy/postprocess.h"
#include "huekeep/postprocess.h"
#include "toolkit/buffer_object.h"
#include "toolkit/extensions.h"
#include "wavemesh/animate.h"

namespace {

using Texels = std::vector<std::uint32_t>;

GLint boundTo(GLenum bindingQuery) {
    // A failed query leaves the variable as it is, so -1 cannot be mistaken for 0, which means
    // nothing is bound.
    GLint name = -1;
    glGetIntegerv(bindingQuery, &name);
    return name;
}

// Matches the byte order of a GL_RGBA, GL_UNSIGNED_BYTE transfer on a little-endian machine, so
// packed words can be handed to GL and compared with what it returns.
std::uint32_t pack(reference::Pixel p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

reference::Pixel unpack(std::uint32_t v) {
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

// The multiplier is odd, so different values of i + seed give different words. Seeds whose index
// ranges do not overlap, such as 1 and 99 for 16 words, therefore share no word.
Texels pattern(std::size_t count, std::uint32_t seed) {
    Texels t(count);
    for (std::size_t i = 0; i < count; ++i) t[i] = std::uint32_t(i + seed) * 2654435761u;
    return t;
}

// Colours of a scene: some inside the kept band, most not.
Texels scene(std::size_t count) {
    // The first and the seventh colour lie in the kept band. {255, 108, 3} is close to it but
    // outside: 105 / 252 / 6 is 0.0694, 0.0076 away from the centre.
    const reference::Pixel colours[] = {{255, 110, 0, 7},   {255, 0, 0, 9},  {30, 200, 40, 1},
                                        {255, 108, 3, 200}, {0, 0, 0, 0},    {250, 250, 250, 3},
                                        {120, 52, 1, 77},   {12, 34, 56, 78}};
    Texels t(count);
    // Since 5 and 8 have no common factor, i * 5 steps through all eight colours. The i / 7 term
    // shifts the sequence, so rows of 32 or 48 texels differ from the next and a row offset would
    // show.
    for (std::size_t i = 0; i < count; ++i) t[i] = pack(colours[(i * 5 + i / 7) % 8]);
    return t;
}

Texels isolated(const Texels& in) {
    Texels out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = pack(reference::isolateHue(unpack(in[i])));
    return out;
}

// Sets up a GL context with the CPU runtime behind the interop classes. Objects local to a test
// body are destroyed before TearDown, so registrations end before the textures they refer to are
// deleted.
class Interop : public gltest::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before any GL call is made.
        if (IsSkipped() || HasFatalFailure()) return;
        initExtensions();
        ASSERT_TRUE(BufferObject::isSupported());
        ASSERT_TRUE(device::useBackend(device::Backend::Cpu));
    }
    void TearDown() override {
        if (!textures.empty()) glDeleteTextures(GLsizei(textures.size()), textures.data());
        EXPECT_EQ(cpu_backend::liveTextureObjects(), 0);
        // GL keeps an error until it is queried, so this one check also catches errors raised
        // earlier in the test.
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }

    static GLenum transferFormat(GLenum internalFormat) {
        // GL rejects a transfer between an integer texture and the plain GL_RGBA format, so
        // uploads and readbacks must both choose the format here.
        return internalFormat == GL_RGBA8UI_EXT ? GLenum(GL_RGBA_INTEGER_EXT) : GLenum(GL_RGBA);
    }

    // A 2D texture with `level0` and, one level down, `level1`.
    GLuint texture(GLenum internalFormat, int w, int h, const Texels& level0,
                   const Texels* level1 = nullptr) {
        GLuint name = 0;
        glGenTextures(1, &name);
        // Recorded before the uploads, so the name is deleted in TearDown whatever happens
        // afterwards.
        textures.push_back(name);
        glBindTexture(GL_TEXTURE_2D, name);
        const GLenum format = transferFormat(internalFormat);
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(internalFormat), w, h, 0, format, GL_UNSIGNED_BYTE,
                     level0.data());
        if (level1)
            glTexImage2D(GL_TEXTURE_2D, 1, GLint(internalFormat), w / 2, h / 2, 0, format,
                         GL_UNSIGNED_BYTE, level1->data());
        // The default minification filter uses mipmaps and needs a full chain of levels;
        // GL_NEAREST makes the texture complete with level 0 alone.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        return name;
    }

    static Texels read(GLuint name, GLenum internalFormat, int level, std::size_t count) {
        // The marker value keeps a readback that wrote nothing from passing as zeros. The transfer
        // follows the current pack state, so callers need default pixel-store values and no pack
        // buffer bound.
        Texels t(count, 0xDEADBEEFu);
        glBindTexture(GL_TEXTURE_2D, name);
        glGetTexImage(GL_TEXTURE_2D, level, transferFormat(internalFormat), GL_UNSIGNED_BYTE, t.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return t;
    }

    // `count` is in 32-bit words. The buffer must be unmapped, because GL refuses to read back a
    // mapped one.
    static Texels contents(BufferObject& buffer, std::size_t count) {
        Texels t(count);
        buffer.bind(GL_PIXEL_PACK_BUFFER_ARB);
        buffer.getSubData(0, GLsizeiptrARB(count * 4), t.data());
        buffer.unbind();
        return t;
    }

    // With null `data` GL reserves the store but leaves its contents undefined.
    static void allocate(BufferObject& buffer, std::size_t bytes, const void* data = nullptr) {
        buffer.bind(GL_PIXEL_PACK_BUFFER_ARB);
        buffer.setData(GLsizeiptrARB(bytes), data, GL_DYNAMIC_DRAW_ARB);
        buffer.unbind();
    }

    std::vector<GLuint> textures;
};

TEST_F(Interop, BufferMapsToItsGlStoreOnlyWhileMapped) {
    BufferObject buffer;
    const Texels old = pattern(16, 1);
    allocate(buffer, 64, old.data());
    CudaGlBuffer cuda(&buffer, GL_ARRAY_BUFFER_ARB, device::kRegisterWriteDiscard);
    EXPECT_EQ(boundTo(GL_ARRAY_BUFFER_BINDING_ARB), 0);
    // allocate() last bound the buffer to the pixel pack target, so this shows that registration
    // rebound it to the target it was given, and the check above that it left nothing bound there.
    EXPECT_EQ(buffer.getTarget(), GLenum(GL_ARRAY_BUFFER_ARB));

    std::size_t size = 0;
    EXPECT_EQ(cuda.mappedPointer(&size), nullptr);
    // Mapping does not disturb what the program has bound to the same target.
    BufferObject other;
    other.bind(GL_ARRAY_BUFFER_ARB);
    ASSERT_TRUE(cuda.map(nullptr));
    // Mapping does not nest: a second map is refused, and the first one stays valid, as the
    // pointer fetched below shows.
    EXPECT_FALSE(cuda.map(nullptr));
    EXPECT_EQ(boundTo(GL_ARRAY_BUFFER_BINDING_ARB), GLint(other.getId()));
    auto* p = static_cast<std::uint32_t*>(cuda.mappedPointer(&size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size, 64u);
    const Texels written = pattern(16, 99);
    // Written through the mapped pointer with words that do not occur in the old contents, so the
    // readback after unmap can tell the two apart.
    std::memcpy(p, written.data(), 64);
    EXPECT_TRUE(cuda.unmap(nullptr));
    EXPECT_EQ(boundTo(GL_ARRAY_BUFFER_BINDING_ARB), GLint(other.getId()));
    other.unbind();
    EXPECT_EQ(cuda.mappedPointer(&size), nullptr);
    // After the first unmap the object is back in its initial state: no pointer, and nothing to
    // unmap.
    EXPECT_FALSE(cuda.unmap(nullptr));
    EXPECT_EQ(contents(buffer, 16), written);

    // A buffer without a store cannot be mapped.
    BufferObject empty;
    CudaGlBuffer none(&empty, GL_ARRAY_BUFFER_ARB, device::kRegisterNone);
    EXPECT_FALSE(none.map(nullptr));
    EXPECT_EQ(none.mappedPointer(&size), nullptr);
}

// Write-discard maps for writing only; the CUDA runtime's other two flags
// keep their meaning.
TEST_F(Interop, RegistrationFlagsChooseTheAccess) {
    const struct {
        unsigned flags;
        GLint access;
    } cases[] = {{device::kRegisterNone, GL_READ_WRITE_ARB},
                 {device::kRegisterReadOnly, GL_READ_ONLY_ARB},
                 {device::kRegisterWriteDiscard, GL_WRITE_ONLY_ARB}};
    for (const auto& c : cases) {
        BufferObject buffer;
        allocate(buffer, 16);
        CudaGlBuffer cuda(&buffer, GL_ARRAY_BUFFER_ARB, c.flags);
        ASSERT_TRUE(cuda.map(nullptr)) << c.flags;
        // Zero is none of the expected access values, so a query that wrote nothing fails the
        // comparison. The query runs while the buffer is mapped, as it asks about that mapping.
        GLint access = 0;
        buffer.bind(GL_ARRAY_BUFFER_ARB);
        ext::glGetBufferParameterivARB(GL_ARRAY_BUFFER_ARB, GL_BUFFER_ACCESS_ARB, &access);
        buffer.unbind();
        EXPECT_EQ(access, c.access) << c.flags;
        EXPECT_TRUE(cuda.unmap(nullptr));
    }
}

class ImageRoundTrip : public Interop, public ::testing::WithParamInterface<GLenum> {};

// Level 0 is read at map in the texture's own format, whatever pixel-store
// state and pixel buffers the program has set, and written back at unmap only
// after something was copied into the array.
TEST_P(ImageRoundTrip, ReadsLevelZeroAndWritesBackOnlyWhenWritten) {
    const GLenum internalFormat = GetParam();
    const int w = 8, h = 4;
    // The two levels share no word, so reading or writing the wrong level shows up in the
    // comparisons.
    const Texels level0 = pattern(32, 3), level1 = pattern(8, 50);
    const GLuint name = texture(internalFormat, w, h, level0, &level1);
    CudaGlImage image(name, GL_TEXTURE_2D, device::kRegisterNone);
    EXPECT_EQ(image.mappedArray(0, 0), nullptr);

    // Stays bound through both rounds of map and unmap, to show that the interop layer restores
    // the program's texture binding.
    const GLuint bystander = texture(GL_RGBA8, 2, 2, pattern(4, 0));
    glBindTexture(GL_TEXTURE_2D, bystander);
    BufferObject pixels;
    const Texels untouched = pattern(64, 7);
    allocate(pixels, 256, untouched.data());
    // With a buffer bound to these targets GL takes the pointer of a pixel transfer as an offset
    // into it. A transfer that left them bound would write into `pixels` or read from it instead
    // of host memory.
    pixels.bind(GL_PIXEL_PACK_BUFFER_ARB);
    ext::glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, pixels.getId());
    // These values would damage a transfer that used them. A row length of 3 texels is 12 bytes,
    // padded to 16, so packed rows would start 16 bytes apart instead of 32; the skip would shift
    // an upload by one texel.
    glPixelStorei(GL_PACK_ALIGNMENT, 8);
    glPixelStorei(GL_PACK_ROW_LENGTH, 3);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 1);

    ASSERT_TRUE(image.map(nullptr));
    device::DeviceArray* array = image.mappedArray(0, 0);
    ASSERT_NE(array, nullptr);
    // Only (0, 0) yields an array, although the GL texture does have a level 1.
    EXPECT_EQ(image.mappedArray(0, 1), nullptr);
    EXPECT_EQ(image.mappedArray(1, 0), nullptr);
    auto* a = reinterpret_cast<cpu_backend::Array*>(array);
    ASSERT_EQ(cpu_backend::arrayWidth(a), w);
    ASSERT_EQ(cpu_backend::arrayHeight(a), h);
    EXPECT_EQ(Texels(cpu_backend::arrayTexels(a), cpu_backend::arrayTexels(a) + 32), level0);
    // Changed in place, not copied into: not written back.
    cpu_backend::arrayTexels(a)[0] = 0x12345678u;
    EXPECT_TRUE(image.unmap(nullptr));
    EXPECT_EQ(image.mappedArray(0, 0), nullptr);

    ASSERT_TRUE(image.map(nullptr));
    array = image.mappedArray(0, 0);
    a = reinterpret_cast<cpu_backend::Array*>(array);
    ASSERT_NE(a, nullptr);
    // This map reads level 0 again, so the word changed in place above would show here if the
    // first unmap had written it back.
    EXPECT_EQ(Texels(cpu_backend::arrayTexels(a), cpu_backend::arrayTexels(a) + 32), level0);
    const Texels copied = pattern(32, 1000);
    // Row sizes are in bytes: 8 texels of 4 bytes make 32, for 4 rows. Going through the copy call
    // is what makes the next unmap write the array back.
    ASSERT_EQ(cpu_backend::copyToArray2D(a, 0, 0, copied.data(), 32, 32, 4,
                                         cpu_backend::CopyKind::DeviceToDevice),
              device::Error::Ok);
    EXPECT_TRUE(image.unmap(nullptr));

    GLint pack = 0, rowLength = 0, skip = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
    glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &skip);
    // Checked after two maps and one write-back, so both directions of transfer must have restored
    // the program's state.
    EXPECT_EQ(pack, 8);
    EXPECT_EQ(rowLength, 3);
    EXPECT_EQ(skip, 1);
    EXPECT_EQ(boundTo(GL_TEXTURE_BINDING_2D), GLint(bystander));
    EXPECT_EQ(boundTo(GL_PIXEL_PACK_BUFFER_BINDING_ARB), GLint(pixels.getId()));
    EXPECT_EQ(boundTo(GL_PIXEL_UNPACK_BUFFER_BINDING_ARB), GLint(pixels.getId()));
    // The defaults must return before the readbacks below, because read() and contents() work with
    // whatever state is set. The textures are read only after the pack buffer is unbound.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    ext::glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, 0);
    pixels.unbind();
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(contents(pixels, 64), untouched) << "the pixel buffer was used for the transfer";

    EXPECT_EQ(read(name, internalFormat, 0, 32), copied);
    // The write-back must touch level 0 alone.
    EXPECT_EQ(read(name, internalFormat, 1, 8), level1);
}

// The two formats take different branches of transferFormat, so normalized and integer transfers
// are both covered.
INSTANTIATE_TEST_SUITE_P(Formats, ImageRoundTrip,
                         ::testing::Values(GLenum(GL_RGBA8), GLenum(GL_RGBA8UI_EXT)),
                         [](const ::testing::TestParamInfo<GLenum>& param) {
                             return param.param == GL_RGBA8 ? std::string("Rgba8")
                                                            : std::string("Rgba8ui");
                         });

TEST_F(Interop, OtherTextureFormatsAreNotMapped) {
    // A row is 4 * 3 = 12 bytes, a multiple of the default alignment of 4, so the tightly packed
    // data needs no padding.
    const std::vector<std::uint8_t> rgb(4 * 4 * 3, 9);
    GLuint name = 0;
    glGenTextures(1, &name);
    textures.push_back(name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, 4, 4, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    CudaGlImage image(name, GL_TEXTURE_2D, device::kRegisterNone);
    EXPECT_FALSE(image.map(nullptr));
    EXPECT_EQ(image.mappedArray(0, 0), nullptr);
}

// huekeep's frame: the render target's colour texture and the pixel buffer
// mapped, the kernel run over them, both unmapped.
TEST_F(Interop, HuekeepFrameWritesThePixelBuffer) {
    // Both sizes are multiples of 16, so the grid covers the whole image and every word can be
    // compared.
    const int w = 48, h = 32;
    const Texels input = scene(std::size_t(w) * h);
    const GLuint colour = texture(GL_RGBA8, w, h, input);
    BufferObject pixels;
    allocate(pixels, std::size_t(w) * h * 4);
    CudaGlImage image(colour, GL_TEXTURE_2D, device::kRegisterNone);
    CudaGlBuffer buffer(&pixels, GL_ARRAY_BUFFER_ARB, device::kRegisterWriteDiscard);

    ASSERT_TRUE(image.map(nullptr));
    ASSERT_TRUE(buffer.map(nullptr));
    // Array and pointer are fetched after mapping and hold only until unmap, so each frame has to
    // fetch them again.
    device::DeviceArray* array = image.mappedArray(0, 0);
    void* out = buffer.mappedPointer(nullptr);
    ASSERT_NE(array, nullptr);
    ASSERT_NE(out, nullptr);
    launchPostprocess(array, out, unsigned(w), unsigned(h));
    EXPECT_TRUE(image.unmap(nullptr));
    EXPECT_TRUE(buffer.unmap(nullptr));
    const Texels expected = isolated(input);
    EXPECT_EQ(contents(pixels, expected.size()), expected);
    // The kernel only reads the texture. Nothing was copied into its array, so unmap leaves the
    // texels as they were.
    EXPECT_EQ(read(colour, GL_RGBA8, 0, input.size()), input);

    // Narrower than a block: the grid is 0 wide, nothing runs, the launcher
    // still waits and unbinds, and the last image stays.
    const unsigned long launches = cpu_backend::launchCount();
    const unsigned long waits = cpu_backend::synchronizeCount();
    ASSERT_TRUE(image.map(nullptr));
    ASSERT_TRUE(buffer.map(nullptr));
    // A width of 8 gives 8 / 16 = 0 blocks, although the mapped image itself is 48 wide.
    launchPostprocess(image.mappedArray(0, 0), buffer.mappedPointer(nullptr), 8, unsigned(h));
    EXPECT_EQ(cpu_backend::launchCount(), launches);
    EXPECT_EQ(cpu_backend::synchronizeCount(), waits + 1);
    EXPECT_TRUE(image.unmap(nullptr));
    EXPECT_TRUE(buffer.unmap(nullptr));
    EXPECT_EQ(contents(pixels, expected.size()), expected);
}

// An array fetched before unmap is dead afterwards: its channel format cannot
// be read, so the texture stays unbound, yet the kernel runs (reading zeros),
// and the launcher waits and unbinds.
TEST_F(Interop, StaleArrayLeavesTheTextureUnbound) {
    const int w = 16, h = 16;
    const GLuint colour = texture(GL_RGBA8, w, h, scene(std::size_t(w) * h));
    CudaGlImage image(colour, GL_TEXTURE_2D, device::kRegisterNone);
    ASSERT_TRUE(image.map(nullptr));
    device::DeviceArray* stale = image.mappedArray(0, 0);
    ASSERT_TRUE(image.unmap(nullptr));
    // The fill value 5 differs from opaque black, so the final comparison shows that the kernel
    // wrote every word despite the missing texture.
    Texels out(std::size_t(w) * h, 5);
    const unsigned long launches = cpu_backend::launchCount();
    const unsigned long waits = cpu_backend::synchronizeCount();
    launchPostprocess(stale, out.data(), unsigned(w), unsigned(h));
    EXPECT_EQ(cpu_backend::launchCount(), launches + 1);
    EXPECT_EQ(cpu_backend::synchronizeCount(), waits + 1);
    EXPECT_EQ(out, Texels(out.size(), pack({0, 0, 0, 255})));
}

// huecopy's frame: unsigned-integer textures in and out, the kernel writing
// device memory that the launcher copies into the output's array.
TEST_F(Interop, HuecopyFrameFillsTheOutputTexture) {
    const int w = 32, h = 48;
    const Texels input = scene(std::size_t(w) * h);
    const GLuint in = texture(GL_RGBA8UI_EXT, w, h, input);
    // No expected texel is zero: grey results have alpha 255 and kept ones have a colour. A texel
    // the copy missed would therefore show.
    const GLuint outName = texture(GL_RGBA8UI_EXT, w, h, Texels(input.size(), 0));
    CudaGlImage inImage(in, GL_TEXTURE_2D, device::kRegisterNone);
    CudaGlImage outImage(outName, GL_TEXTURE_2D, device::kRegisterNone);
    void* buffer = nullptr;
    // One 4-byte word per texel. The kernel writes here first, and the launcher then copies the
    // result into the output array.
    ASSERT_EQ(device::deviceMalloc(&buffer, input.size() * 4), device::Error::Ok);

    ASSERT_TRUE(inImage.map(nullptr));
    ASSERT_TRUE(outImage.map(nullptr));
    launchPostprocess(inImage.mappedArray(0, 0), outImage.mappedArray(0, 0), buffer, unsigned(w),
                      unsigned(h));
    EXPECT_TRUE(inImage.unmap(nullptr));
    // The launcher's copy marked the output array as written, so this unmap uploads it; the
    // texture can be read back only afterwards.
    EXPECT_TRUE(outImage.unmap(nullptr));
    EXPECT_EQ(read(outName, GL_RGBA8UI_EXT, 0, input.size()), isolated(input));
    EXPECT_EQ(read(in, GL_RGBA8UI_EXT, 0, input.size()), input);
    EXPECT_EQ(device::deviceFree(buffer), device::Error::Ok);
}

// Four packed floats, 16 bytes, so a vector of these has the layout of the kernel's output and can
// be compared as raw bytes.
struct Vec4 {
    float x, y, z, w;
};

// wavemesh's frame: both buffers mapped and rewritten in their GL stores, the
// same values as the launch into host memory.
TEST_F(Interop, WavemeshFrameWritesBothBuffers) {
    const int w = 32, h = 32;
    const std::size_t bytes = std::size_t(w) * h * sizeof(Vec4);
    BufferObject positions, slopes;
    // No first element may keep this value: the checks at the end expect w to be 1 in a position
    // and 0 in a slope.
    const std::vector<Vec4> garbage(std::size_t(w) * h, Vec4{7, 7, 7, 7});
    allocate(positions, bytes, garbage.data());
    allocate(slopes, bytes, garbage.data());
    CudaGlBuffer pos(&positions, GL_ARRAY_BUFFER_ARB, device::kRegisterWriteDiscard);
    CudaGlBuffer norm(&slopes, GL_ARRAY_BUFFER_ARB, device::kRegisterWriteDiscard);
    ASSERT_TRUE(pos.map(nullptr));
    ASSERT_TRUE(norm.map(nullptr));
    launchAnimation(pos.mappedPointer(nullptr), norm.mappedPointer(nullptr), w, h, 1.25f);
    EXPECT_TRUE(pos.unmap(nullptr));
    EXPECT_TRUE(norm.unmap(nullptr));

    std::vector<Vec4> hostPos(garbage.size()), hostNorm(garbage.size());
    // On the CPU runtime the launcher takes plain host pointers as well. The same size and time
    // give the values to expect from the mapped buffers.
    launchAnimation(hostPos.data(), hostNorm.data(), w, h, 1.25f);
    std::vector<Vec4> glPos(garbage.size()), glNorm(garbage.size());
    positions.bind(GL_ARRAY_BUFFER_ARB);
    positions.getSubData(0, GLsizeiptrARB(bytes), glPos.data());
    // Takes the place of `positions` on the same target, so the single unbind below leaves nothing
    // bound.
    slopes.bind(GL_ARRAY_BUFFER_ARB);
    slopes.getSubData(0, GLsizeiptrARB(bytes), glNorm.data());
    slopes.unbind();
    // A byte comparison demands identical rounding, not just close values, from the two launches.
    EXPECT_EQ(std::memcmp(glPos.data(), hostPos.data(), bytes), 0);
    EXPECT_EQ(std::memcmp(glNorm.data(), hostNorm.data(), bytes), 0);
    // The grid is centred on the origin with a spacing of 0.03, so column 0 of 32 lies at (0 - 16)
    // * 0.03 = -0.48.
    EXPECT_EQ(glPos[0].x, -16 * 0.03f);
    EXPECT_EQ(glPos[0].w, 1.0f);
    EXPECT_EQ(glNorm[0].w, 0.0f);
}

}  // namespace
