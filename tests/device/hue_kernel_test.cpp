// Both hue kernels on the CPU runtime, through their launchers, against the
// plain reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "device/cpu_runtime.h"
#include "hue_reference.h"
#include "kernel_isas.h"
#include "huecopy/postprocess.h"
#include "huekeep/postprocess.h"

namespace {

using reference::Pixel;

// Red sits in the lowest byte, so on a little-endian machine the word has the same byte order in
// memory as an RGBA8 texel. {255, 110, 0, 9} packs to 0x09006EFF.
std::uint32_t pack(Pixel p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// The narrowing casts drop the higher bits, so no masks are needed; this is the exact inverse of
// pack.
Pixel unpack(std::uint32_t v) {
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

class HueKernel : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test launches a kernel
    // without the CPU backend.
    void SetUp() override { ASSERT_TRUE(device::useBackend(device::Backend::Cpu)); }
    void TearDown() override {
        for (cpu_backend::Array* a : arrays) cpu_backend::destroyArray(a);
        // Checked after every test: a count above zero means a launch left a texture object
        // behind.
        EXPECT_EQ(cpu_backend::liveTextureObjects(), 0);
    }

    // The copy length comes from `texels`, not from w * h, so the caller must not pass more than w
    // * h words. The array stays alive until TearDown, which lets one input serve several
    // launches.
    device::DeviceArray* image(int w, int h, const std::vector<std::uint32_t>& texels) {
        cpu_backend::Array* a = cpu_backend::createArray(cpu_backend::rgba8Unsigned(), w, h);
        arrays.push_back(a);
        std::memcpy(cpu_backend::arrayTexels(a), texels.data(), texels.size() * 4);
        return reinterpret_cast<device::DeviceArray*>(a);
    }

    // huekeep's launcher writing straight into `out`.
    std::vector<std::uint32_t> runKeep(device::DeviceArray* in, unsigned w, unsigned h,
                                       std::size_t outSize, std::uint32_t fill = 0xA5A5A5A5u) {
        // `outSize` is separate from w and h so that a refused launch still has words to inspect.
        // Words the kernel does not write keep `fill`.
        std::vector<std::uint32_t> out(outSize, fill);
        launchPostprocess(in, out.data(), w, h);
        return out;
    }

    // huecopy's launcher: kernel into device memory, copied into an array.
    std::vector<std::uint32_t> runCopy(device::DeviceArray* in, unsigned w, unsigned h) {
        void* buffer = nullptr;
        EXPECT_EQ(device::deviceMalloc(&buffer, std::size_t(w) * h * 4), device::Error::Ok);
        // The output array starts as zeros and is recorded by image(), so TearDown destroys it;
        // only `buffer` is freed here.
        device::DeviceArray* out =
            image(int(w), int(h), std::vector<std::uint32_t>(std::size_t(w) * h, 0));
        launchPostprocess(in, out, buffer, w, h);
        auto* a = reinterpret_cast<cpu_backend::Array*>(out);
        // image() fills the array through its texel pointer, which is not a copy in the runtime's
        // sense, so the flag stands for the launcher's own copy.
        EXPECT_TRUE(cpu_backend::arrayWritten(a));
        std::vector<std::uint32_t> result(cpu_backend::arrayTexels(a),
                                          cpu_backend::arrayTexels(a) + std::size_t(w) * h);
        EXPECT_EQ(device::deviceFree(buffer), device::Error::Ok);
        return result;
    }

    // Owns what image() created. An array that a test destroys by hand must stay out of this list,
    // or TearDown would destroy it a second time.
    std::vector<cpu_backend::Array*> arrays;
};

// The inputs carry an alpha other than 255, so the output alpha tells the two paths apart: a kept
// colour returns its own alpha, a grey one returns 255.
struct HueCase {
    const char* name;
    Pixel in;
    Pixel out;
};

// The hue is kept when |h / 6 - 0.077| < 0.006. For {255, 109, 0}, h is 109 / 255 = 0.4275 and h /
// 6 is 0.0712, which is 0.0058 away and kept; green 108 gives 0.0706, 0.0064 away, and turns grey.
// At the upper end green 126 is 0.0054 away and green 127 just over 0.006.
TEST_F(HueKernel, NamedColours) {
    const HueCase cases[] = {
        {"pure red", {255, 0, 0, 9}, {76, 76, 76, 255}},
        {"orange above the band", {255, 166, 0, 9}, {174, 174, 174, 255}},
        {"orange below the band", {255, 100, 0, 9}, {135, 135, 135, 255}},
        {"orange inside the band keeps alpha", {255, 110, 0, 9}, {255, 110, 0, 9}},
        {"black", {0, 0, 0, 9}, {0, 0, 0, 255}},
        {"white", {255, 255, 255, 9}, {255, 255, 255, 255}},
        {"pure green", {0, 255, 0, 9}, {150, 150, 150, 255}},
        {"pure blue", {0, 0, 255, 9}, {28, 28, 28, 255}},
        {"just below the band", {255, 108, 0, 9}, {140, 140, 140, 255}},
        {"lowest hue kept", {255, 109, 0, 9}, {255, 109, 0, 9}},
        {"highest hue kept", {255, 126, 0, 9}, {255, 126, 0, 9}},
        {"just above the band", {255, 127, 0, 9}, {151, 151, 151, 255}},
        {"dark orange kept", {20, 9, 0, 40}, {20, 9, 0, 40}},
        {"red leaning to magenta", {255, 0, 20, 9}, {78, 78, 78, 255}},
        {"red and green tie", {255, 255, 0, 9}, {226, 226, 226, 255}},
    };
    // The grid is rounded down to multiples of 16, so the cases are padded with zeros to one 16 x
    // 16 block; a narrower image would launch nothing.
    std::vector<std::uint32_t> texels(16 * 16, 0);
    for (std::size_t i = 0; i < std::size(cases); ++i) texels[i] = pack(cases[i].in);
    const auto out = runKeep(image(16, 16, texels), 16, 16, 16 * 16);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(unpack(out[i]), cases[i].out) << cases[i].name;
        // Holding the reference to the same table gives the exhaustive comparison below a checked
        // basis.
        EXPECT_EQ(reference::isolateHue(cases[i].in), cases[i].out) << cases[i].name;
    }
}

// For a grey above black the reference divides 0 by 0. The NaN fails the `< 0.006` comparison, so
// the texel takes the grey path and gets alpha 255.
TEST_F(HueKernel, GreysTruncateToTheirValueOrOneBelow) {
    std::vector<std::uint32_t> texels(16 * 16);
    for (int v = 0; v < 256; ++v)
        texels[std::size_t(v)] = pack({std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), 3});
    const auto out = runKeep(image(16, 16, texels), 16, 16, 256);
    for (int v = 0; v < 256; ++v) {
        const Pixel p = unpack(out[std::size_t(v)]);
        // The weights 0.59, 0.3 and 0.11 add up to 1, but single-precision rounding can land just
        // under v, and the conversion to an integer then gives v - 1.
        EXPECT_TRUE(p[0] == v || p[0] == v - 1) << v;
        EXPECT_EQ(p[0], p[1]);
        EXPECT_EQ(p[1], p[2]);
        EXPECT_EQ(p[3], 255);
    }
}

// Every colour, with a varying alpha, through both kernels and every kernel
// ISA: band edges and sextant ties included. 4096 x 4096 texels, one per
// (r, g, b).
TEST_F(HueKernel, EveryColourMatchesTheReferenceInBothVariantsAndEveryIsa) {
    const unsigned w = 4096, h = 4096;
    std::vector<std::uint32_t> texels(std::size_t(w) * h);
    // The index fills the low 24 bits as the colour, and the top byte of the product becomes the
    // alpha. Index 1 gives 0x9E000001: red 1, alpha 158.
    for (std::uint32_t i = 0; i < texels.size(); ++i) texels[i] = i | ((i * 2654435761u) >> 24) << 24;
    device::DeviceArray* in = image(int(w), int(h), texels);
    std::vector<std::uint32_t> expected(texels.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < texels.size(); ++i) {
        const Pixel e = reference::isolateHue(unpack(texels[i]));
        expected[i] = pack(e);
        // A grey result has alpha 255, so an unchanged texel with another alpha must have come
        // through the kept band. White with alpha 255 is unchanged too, but is not counted.
        if (e == unpack(texels[i]) && e[3] != 255) ++kept;
    }
    // Guards against a comparison that passes although hardly any texel exercised the kept path.
    EXPECT_GT(kept, 1000u);
    for (cpu_backend::KernelIsa isa : test_isa::available()) {
        test_isa::Use use(isa);
        const unsigned long launches = cpu_backend::launchCount(isa);
        const auto keep = runKeep(in, w, h, texels.size());
        const auto copy = runCopy(in, w, h);
        // One launch each from runKeep and runCopy, counted for this ISA, shows that neither ran
        // on another one.
        EXPECT_EQ(cpu_backend::launchCount(isa), launches + 2) << test_isa::name(isa);
        // The increment sits behind the inequality, so every mismatch is counted but only the
        // first five are printed.
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < texels.size(); ++i)
            if (keep[i] != expected[i] && mismatches++ < 5)
                ADD_FAILURE() << test_isa::name(isa) << ": texel " << std::hex << texels[i] << " gave "
                              << keep[i];
        EXPECT_EQ(mismatches, 0u) << test_isa::name(isa);
        // `keep` has already been compared with the reference, so equality here covers `copy` as
        // well.
        EXPECT_TRUE(keep == copy) << test_isa::name(isa);
    }
}

TEST_F(HueKernel, WiderImageWritesOnlyTheColumnsOfTheGrid) {
    // 650 / 16 gives 40 whole blocks, or 640 columns, while 480 is exactly 30 blocks. Rows are
    // still 650 words apart in the output, and columns 640 to 649 must keep `fill`.
    const unsigned w = 650, h = 480;
    std::vector<std::uint32_t> texels(std::size_t(w) * h, pack({255, 110, 0, 1}));
    const std::uint32_t fill = 0x01020304u;
    const auto out = runKeep(image(int(w), int(h), texels), w, h, std::size_t(w) * h, fill);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            ASSERT_EQ(out[y * w + x], x < 640 ? texels[0] : fill) << x << "," << y;
}

TEST_F(HueKernel, SmallImageIsClampedToItsEdge) {
    // 4 x 2 texels read by a 16 x 16 grid: every thread sees the nearest edge texel.
    std::vector<std::uint32_t> texels(8);
    // The colour lies in the kept band and passes through unchanged, so the alpha identifies the
    // texel that was read. Thread (9, 5) clamps to column 3, row 1 and must return alpha 7.
    for (std::uint32_t i = 0; i < 8; ++i) texels[i] = pack({255, 110, 0, std::uint8_t(i)});
    const auto out = runKeep(image(4, 2, texels), 16, 16, 256);
    for (unsigned y = 0; y < 16; ++y)
        for (unsigned x = 0; x < 16; ++x)
            ASSERT_EQ(out[y * 16 + x], texels[std::min(y, 1u) * 4 + std::min(x, 3u)]) << x << "," << y;
}

// A grid dimension of 0 is refused: nothing runs, the launcher still waits
// and unbinds. An unreadable array leaves the texture unbound: the kernel
// still runs and reads zeros.
TEST_F(HueKernel, RefusedLaunchAndUnbindableArray) {
    std::vector<std::uint32_t> texels(16 * 16, pack({255, 110, 0, 1}));
    device::DeviceArray* in = image(16, 16, texels);
    // Both widths give 0 blocks: 15 through the rounding down, 0 directly.
    for (unsigned size : {15u, 0u}) {
        const unsigned long launches = cpu_backend::launchCount();
        const unsigned long waits = cpu_backend::synchronizeCount();
        const auto out = runKeep(in, size, 16, 256, 7u);
        EXPECT_EQ(cpu_backend::launchCount(), launches) << size;
        EXPECT_EQ(cpu_backend::synchronizeCount(), waits + 1) << size;
        EXPECT_EQ(cpu_backend::liveTextureObjects(), 0);
        for (std::uint32_t v : out) ASSERT_EQ(v, 7u);
    }
    // Created without image() because it is destroyed here by hand; it supplies a handle that is
    // not null but no longer alive.
    cpu_backend::Array* gone = cpu_backend::createArray(cpu_backend::rgba8Unsigned(), 16, 16);
    cpu_backend::destroyArray(gone);
    for (device::DeviceArray* bad :
         {static_cast<device::DeviceArray*>(nullptr), reinterpret_cast<device::DeviceArray*>(gone)}) {
        const unsigned long launches = cpu_backend::launchCount();
        const unsigned long waits = cpu_backend::synchronizeCount();
        const auto out = runKeep(bad, 16, 16, 256);
        EXPECT_EQ(cpu_backend::launchCount(), launches + 1);
        EXPECT_EQ(cpu_backend::synchronizeCount(), waits + 1);
        EXPECT_EQ(cpu_backend::liveTextureObjects(), 0);
        // Zeros read as black, which lies outside the band and becomes opaque black. That differs
        // from the fill value, so it also proves the kernel wrote every word.
        for (std::uint32_t v : out) ASSERT_EQ(unpack(v), (Pixel{0, 0, 0, 255}));
    }
}

TEST_F(HueKernel, ResultDoesNotDependOnThePoolSize) {
    std::vector<std::uint32_t> texels(640 * 480);
    for (std::uint32_t i = 0; i < texels.size(); ++i) texels[i] = i * 2654435761u;
    device::DeviceArray* in = image(640, 480, texels);
    // The thread count belongs to the runtime, not to the fixture, so it is put back before the
    // parallel run and for later tests.
    const unsigned threads = cpu_backend::threadCount();
    cpu_backend::setThreadCount(1);
    const auto serial = runKeep(in, 640, 480, texels.size());
    cpu_backend::setThreadCount(threads);
    const auto parallel = runKeep(in, 640, 480, texels.size());
    EXPECT_TRUE(serial == parallel);
}

}  // namespace
