/*
 * Checks which loader a file name leads to, what loadTexture prints to stderr when it fails, and
 * how textures size, describe and fill their pixel block. Registry tests pair registerLoader with
 * a stub loader that returns a known byte and counts its calls, then load a small temporary file
 * to see which loader answered. Registrations are made through free functions and not undone here,
 * so the tests depend on which keys are already taken. The texture tests at the end work on
 * objects built directly, without files or loaders.
 */
#include <gtest/gtest.h>

#include <string>

#include "../vfs/temp_dir.h"
#include "image_builders.h"
#include "images/texture_loader.h"

namespace {

using namespace imgtest;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Answers every load with a 1x1 texture of one value and counts its calls.
class CountingLoader : public TextureLoader {
public:
    explicit CountingLoader(uint8_t value, bool allocate = true) : value_(value), allocate_(allocate) {}
    Texture* load(DataBuffer* buffer) override {
        ++calls;
        lastLength = buffer->getLength();
        lastPosition = buffer->getPos();
        // A texture without a pixel block: not null itself, but its getData() is.
        if (!allocate_) return new Texture();
        auto* t = new Texture(1, 1, 1, 1);
        t->getData()[0] = value_;
        return t;
    }
    int calls = 0;
    // Starting at -1 tells "never called" apart from an empty buffer or a position of 0.
    int lastLength = -1;
    int lastPosition = -1;

private:
    uint8_t value_;
    bool allocate_;
};

// Built from the byte range, so zero bytes in a binary header do not end the string early.
std::string asString(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(Registry, StandardKeysCannotBeTakenAfterTheStandardRegistration) {
    registerStandardLoaders();
    // May be a local because each registration below must be refused, so no pointer to it should
    // outlive the test.
    CountingLoader loader(0);
    for (const char* key : {"bmp", "dds", "jpg", "jpeg", "png", "tga", "PNG", "Jpeg"})
        EXPECT_FALSE(registerLoader(key, &loader)) << key;
}

// Needs "bmp" to be free still: once registerStandardLoaders has run, the key is refused, as the
// test above shows.
TEST(Registry, KeyTakenBeforeTheFirstLoadKeepsTheProgramsLoader) {
    // Loaders expected to be accepted are made with new and not deleted here, since the registry
    // still refers to them after the test.
    auto* mine = new CountingLoader(7);
    EXPECT_TRUE(registerLoader("BMP", mine));
    TempDir dir;
    // No valid bitmap, so only the program's own loader can produce the value 7.
    const std::string path = dir.file("x.bmp", "BM not really");
    std::unique_ptr<Texture> t(loadTexture(path.c_str()));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getData()[0], 7);
    EXPECT_EQ(mine->calls, 1);
    // The other standard keys were registered by that first load.
    CountingLoader other(0);
    EXPECT_FALSE(registerLoader("png", &other));
}

TEST(Registry, KeysAreLowerCasedAndKeepTheirFirstLoader) {
    auto* first = new CountingLoader(1);
    CountingLoader second(2);
    EXPECT_TRUE(registerLoader("Gif", first));
    EXPECT_FALSE(registerLoader("GIF", &second));
    EXPECT_FALSE(registerLoader("gif", &second));
    EXPECT_FALSE(registerLoader(nullptr, &second));
    EXPECT_FALSE(registerLoader("never", nullptr));

    TempDir dir;
    // The upper-case extension must find the key registered as "Gif". The six bytes of content are
    // the length the loader should see, with the buffer still at position 0.
    const std::string path = dir.file("Picture.GIF", "GIF89a");
    std::unique_ptr<Texture> t(loadTexture(path.c_str()));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getData()[0], 1);
    EXPECT_EQ(first->calls, 1);
    EXPECT_EQ(first->lastLength, 6);
    EXPECT_EQ(first->lastPosition, 0);
    EXPECT_EQ(second.calls, 0);
}

TEST(Registry, ExtensionLengthLimit) {
    // 127 characters is the longest key accepted, 128 the first refused.
    const std::string longest(127, 'x'), tooLong(128, 'y');
    EXPECT_TRUE(registerLoader(longest.c_str(), new CountingLoader(3)));
    CountingLoader refused(4);
    EXPECT_FALSE(registerLoader(tooLong.c_str(), &refused));

    TempDir dir;
    const std::string fine = dir.file("a." + longest, "z");
    std::unique_ptr<Texture> t(loadTexture(fine.c_str()));
    EXPECT_NE(t, nullptr);
    // An overlong extension is refused before the file is even looked for.
    const std::string ignored = dir.file("a." + tooLong, "z");
    // The silence matters: an unknown extension of permitted length would print "No loader for
    // ...".
    CaptureStderr();
    EXPECT_EQ(loadTexture(ignored.c_str()), nullptr);
    EXPECT_EQ(GetCapturedStderr(), "");
}

// The last dot is sought in the whole path, directories included: "a.b/c" gives the extension
// "b/c", slash and all.
TEST(LoadTexture, PicksTheLoaderByLastDot) {
    auto* loader = new CountingLoader(7);
    ASSERT_TRUE(registerLoader("b/c", loader));
    TempDir dir;
    const std::string path = dir.file("a.b/c", "data");
    std::unique_ptr<Texture> t(loadTexture(path.c_str()));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(loader->calls, 1);
}

TEST(LoadTexture, Messages) {
    TempDir dir;
    // Since dots in directory names count too, the silent result also relies on a temporary
    // directory whose path has no dot.
    const std::string noDot = dir.file("plain", "x");
    const std::string empty = dir.file("empty.bmp", "");
    const std::string unknown = dir.file("picture.unknownext", "x");
    // Has a loader by extension, but starts with "BA" instead of "BM". A loader's refusal prints
    // the same message as having no loader at all.
    const std::string badBmp =
        dir.file("bad.bmp", "BA not a bitmap at all, but long enough to hold headers....");
    const std::string missing = (dir.path() / "missing.tga").string();
    BmpFile good;
    good.width = good.height = 1;
    good.pixels = {30, 20, 10, 0};
    const std::string goodBmp = dir.file("good.BMP", asString(good.bytes()));

    struct Row {
        std::string path;
        bool loads;
        std::string message;
    } table[] = {
        {noDot, false, ""},
        {empty, false, "Cannot load \"" + empty + "\"\n"},
        {missing, false, "Cannot load \"" + missing + "\"\n"},
        {unknown, false, "No loader for " + unknown + " !!!\n"},
        {badBmp, false, "No loader for " + badBmp + " !!!\n"},
        {goodBmp, true, ""},
    };
    // Capturing afresh for each row keeps one row's message out of the next comparison.
    for (const Row& row : table) {
        CaptureStderr();
        std::unique_ptr<Texture> t(loadTexture(row.path.c_str()));
        EXPECT_EQ(GetCapturedStderr(), row.message) << row.path;
        EXPECT_EQ(t != nullptr, row.loads) << row.path;
    }
    CaptureStderr();
    EXPECT_EQ(loadTexture(nullptr), nullptr);
    EXPECT_EQ(GetCapturedStderr(), "");
}

// A loader may return an object and still have failed: loadTexture must turn a texture with null
// data into a null result and report it.
TEST(LoadTexture, TextureWithoutBlockIsAFailure) {
    ASSERT_TRUE(registerLoader("noblock", new CountingLoader(0, false)));
    TempDir dir;
    const std::string path = dir.file("x.noblock", "x");
    CaptureStderr();
    EXPECT_EQ(loadTexture(path.c_str()), nullptr);
    EXPECT_EQ(GetCapturedStderr(), "No loader for " + path + " !!!\n");
}

TEST(TextureModel, Fields) {
    Texture rgb(2, 2, 3, 1);
    EXPECT_EQ(rgb.getSize(), 12u);
    EXPECT_NE(rgb.getData(), nullptr);
    EXPECT_EQ(rgb.getFormat(), GL_RGB);
    EXPECT_EQ(rgb.getLevels(), 1);
    EXPECT_FALSE(rgb.isCompressed());
    // Two components have no format and give -1, whereas the default-constructed texture below
    // gives 0.
    EXPECT_EQ(Texture(2, 2, 2, 1).getFormat(), -1);
    EXPECT_EQ(Texture(2, 2, 1, 1).getFormat(), GL_ALPHA);
    EXPECT_EQ(Texture(2, 2, 4, 1).getFormat(), GL_RGBA);
    // The size is the product of all four arguments: 2 * 2 * 3 * 3 = 36.
    EXPECT_EQ(Texture(2, 2, 3, 3).getSize(), 36u);

    Texture empty;
    EXPECT_EQ(empty.getData(), nullptr);
    EXPECT_EQ(empty.getFormat(), 0);
    EXPECT_EQ(empty.getLevels(), 0);

    CompressedTexture dxt(5, 3, 3, 0x83F0, 3, 32);
    EXPECT_TRUE(dxt.isCompressed());
    EXPECT_EQ(dxt.getFormat(), 0x83F0);
    EXPECT_EQ(dxt.getLevels(), 3);
    // For a compressed texture the size is the last argument as given, not a product of the
    // dimensions; a size of 0 leaves it without a block.
    EXPECT_EQ(dxt.getSize(), 32u);
    EXPECT_EQ(CompressedTexture(4, 4, 4, 0x83F3, 1, 0).getData(), nullptr);
}

TEST(TextureModel, BlocksBeyondTheCapAreNotAllocated) {
    // 65536 * 65536 * 4 is 2^34 bytes, 16 GiB.
    EXPECT_EQ(Texture(65536, 65536, 4, 1).getData(), nullptr);
    EXPECT_EQ(Texture(16384, 16384, 4, 2).getData(), nullptr);  // 2 GiB
    EXPECT_EQ(Texture(0, 4, 3, 1).getData(), nullptr);
    EXPECT_EQ(Texture(4, -1, 3, 1).getData(), nullptr);
    // The product is 2^64, which wraps to 0 in a 64-bit size_t, so the result of the
    // multiplication alone cannot reveal the excess.
    EXPECT_EQ(Texture(0x10000, 0x10000, 0x10000, 0x10000).getData(), nullptr);  // overflows size_t
}

TEST(TextureModel, PutLineStoresComponentsAndIgnoresRowsOutside) {
    // Every component differs, so a swapped or skipped one shows up in the stored bytes.
    const uint32_t line[2] = {packRgba(0x10, 0x20, 0x30, 0x80), packRgba(1, 2, 3, 4)};
    struct Row {
        int components;
        Bytes row0;
    } table[] = {
        {4, {0x10, 0x20, 0x30, 0x80, 1, 2, 3, 4}},
        {3, {0x10, 0x20, 0x30, 1, 2, 3}},
        {1, {0x10, 1}},
        {2, {0xAA, 0xAA, 0xAA, 0xAA}},  // no layout for two components: nothing written
    };
    for (const Row& row : table) {
        Texture t(2, 2, row.components, 1);
        // 0xAA occurs in neither pixel, so any byte that putLine touches can be told from the
        // fill.
        std::memset(t.getData(), 0xAA, t.getSize());
        const Bytes before = blockOf(t);
        // The texture has rows 0 and 1, so 2 is the first row past the end and -1 the last before
        // the start.
        t.putLine(2, line);
        t.putLine(-1, line);
        EXPECT_EQ(blockOf(t), before);
        t.putLine(0, line);
        const Bytes block = blockOf(t);
        EXPECT_EQ(Bytes(block.begin(), block.begin() + ptrdiff_t(row.row0.size())), row.row0)
            << row.components;
        // Row 1 must keep its fill, which shows that writing row 0 stops at its end: with three
        // components, 6 bytes are written and 6 stay 0xAA.
        EXPECT_EQ(Bytes(block.begin() + ptrdiff_t(row.row0.size()), block.end()),
                  Bytes(block.size() - row.row0.size(), 0xAA));
    }
}

}  // namespace
