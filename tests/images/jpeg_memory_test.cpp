// What a JPEG decode holds on the heap: its texture and a bounded working
// set, however large an image a progressive file claims.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "codec_builders.h"
#include "heap_peak.h"
#include "jpeg_internal.h"

namespace {

namespace jpg = images::jpeg;

Bytes noise(int w, int h, int components) {
    return patternBytes(size_t(w) * size_t(h) * size_t(components), 7);
}

// Rewrites the frame header's height and width.
void claimSize(Bytes& file, uint16_t width, uint16_t height) {
    for (size_t i = 0; i + 9 < file.size(); ++i) {
        if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2)) {
            file[i + 5] = uint8_t(height >> 8);
            file[i + 6] = uint8_t(height);
            file[i + 7] = uint8_t(width >> 8);
            file[i + 8] = uint8_t(width);
            return;
        }
    }
    FAIL() << "no frame header";
}

struct Decoded {
    jpg::Result result;
    size_t peak;
    size_t textureBytes;
};

Decoded decodeWatched(const Bytes& file, size_t workingLimit = jpg::kMaxWorkingBytes) {
    std::unique_ptr<Texture> texture;
    heappeak::start();
    const jpg::Result result = jpg::decode(file.data(), file.size(), texture, nullptr, workingLimit);
    const size_t textureBytes = texture ? texture->getSize() : 0;
    texture.reset();
    return {result, heappeak::stop(), textureBytes};
}

// A progressive file of a few hundred kilobytes (padded after its end so
// that the size guard lets it through) claiming 16384 x 16384 pixels would
// have libjpeg allocate 768 MiB of coefficients beside the 768 MiB texture.
// It is refused before either is allocated.
TEST(JpegMemory, HugeProgressiveClaimRefusedBeforeItsCoefficients) {
    Bytes file = encodeJpeg(64, 64, 3, noise(64, 64, 3), 90, true);
    claimSize(file, 16384, 16384);
    file.resize(size_t(16384) * 16384 * 3 / jpg::kMaxDecodeRatio + 4096, 0);
    const Decoded d = decodeWatched(file);
    RecordProperty("peak_heap_bytes", std::to_string(d.peak));
    EXPECT_EQ(d.result, jpg::Result::workingMemory);
    EXPECT_LT(d.peak, size_t(16) << 20);
}

// Below the bound a progressive image decodes, holding its texture and its
// coefficients (3 bytes a pixel at the encoder's 4:2:0) and little else.
TEST(JpegMemory, ProgressiveDecodeHoldsTextureAndCoefficients) {
    const int side = 1024;
    const Bytes file = encodeJpeg(side, side, 3, noise(side, side, 3), 90, true);
    const Decoded d = decodeWatched(file);
    RecordProperty("peak_heap_bytes", std::to_string(d.peak));
    ASSERT_EQ(d.result, jpg::Result::ok);
    const size_t pixels = size_t(side) * side;
    EXPECT_EQ(d.textureBytes, pixels * 3);
    EXPECT_LT(d.peak, d.textureBytes + pixels * 3 + (size_t(4) << 20));
}

// The bound counts the whole-image buffer of multi-scan files only: the same
// picture fails under a limit below its coefficients when progressive and
// decodes under it when sequential, in a few rows of working memory.
TEST(JpegMemory, LimitAppliesToMultiScanBuffers) {
    const int side = 512;
    const Bytes samples = noise(side, side, 1);
    const Bytes progressive = encodeJpeg(side, side, 1, samples, 90, true);
    const Bytes sequential = encodeJpeg(side, side, 1, samples, 90, false);
    const size_t coefficients = size_t(side / 8) * size_t(side / 8) * 128;  // 512 KiB
    EXPECT_EQ(decodeWatched(progressive, coefficients - 1).result, jpg::Result::workingMemory);
    EXPECT_EQ(decodeWatched(progressive, coefficients + (size_t(1) << 20)).result, jpg::Result::ok);
    const Decoded d = decodeWatched(sequential, coefficients - 1);
    EXPECT_EQ(d.result, jpg::Result::ok);
    EXPECT_LT(d.peak, d.textureBytes + coefficients / 2);
}

}  // namespace
