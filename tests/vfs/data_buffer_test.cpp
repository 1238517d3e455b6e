/*
 * Checks a byte buffer that is filled either from a file path or from a malloc'ed block with its
 * length, and is then read through a position that moves forward. Reads by byte, by block and by
 * delimited string share that position, and seek and skip set it within the data. At the end the
 * reads answer -1 or false instead of failing, so callers can loop until then. A failed open and
 * an empty file both have length 0, and isOk is what separates them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "vfs/data_buffer.h"

namespace {

// Allocates at least one byte because malloc(0) may return null, which the buffer treats as a
// failure. The block is otherwise exactly as long as the data. The caller owns the returned
// object.
DataBuffer* fromBytes(const std::string& bytes) {
    void* block = std::malloc(bytes.size() ? bytes.size() : 1);
    std::memcpy(block, bytes.data(), bytes.size());
    return new DataBuffer(block, int(bytes.size()));
}

TEST(DataBuffer, MissingFileIsEmpty) {
    DataBuffer b("/nonexistent/pelagic/file.bin");
    EXPECT_FALSE(b.isOk());
    EXPECT_EQ(b.getLength(), 0);
    EXPECT_TRUE(b.atEnd());
    EXPECT_EQ(b.getByte(), -1);
    // Even index 0 is out of range when there is no data.
    EXPECT_EQ(b.getPtr(0), nullptr);
}

TEST(DataBuffer, DirectoryCountsAsFailedOpen) {
    TempDir dir;
    // On Linux, fopen can open a directory for reading and only the read fails, so a check of the
    // handle alone would not be enough.
    DataBuffer b(dir.path().c_str());
    EXPECT_FALSE(b.isOk());
    EXPECT_EQ(b.getLength(), 0);
}

TEST(DataBuffer, ZeroByteFileIsOkAndAtEnd) {
    TempDir dir;
    DataBuffer b(dir.file("empty", "").c_str());
    EXPECT_TRUE(b.isOk());
    EXPECT_TRUE(b.atEnd());
    EXPECT_EQ(b.getLength(), 0);
    char c;
    // With nothing left the answer is -1, not a count of 0.
    EXPECT_EQ(b.getBytes(&c, 1), -1);
    // A failed read must leave the caller's string as it was.
    std::string s = "unchanged";
    EXPECT_FALSE(b.getString(s, '\n'));
    EXPECT_EQ(s, "unchanged");
}

TEST(DataBuffer, ReadsWholeFileWithHighBytesPositive) {
    TempDir dir;
    // The list form keeps the leading zero byte, which a C string literal would cut off. 0xff is
    // the critical value: read as a signed char it would be -1, the same as the end mark.
    std::string contents = {'\x00', '\x7f', '\x80', '\xff', 'z'};
    DataBuffer b(dir.file("bytes.bin", contents).c_str());
    ASSERT_TRUE(b.isOk());
    ASSERT_EQ(b.getLength(), 5);
    EXPECT_EQ(b.getByte(), 0);
    EXPECT_EQ(b.getByte(), 127);
    EXPECT_EQ(b.getByte(), 128);
    EXPECT_EQ(b.getByte(), 255);
    EXPECT_EQ(b.getByte(), 'z');
    EXPECT_EQ(b.getByte(), -1);
    EXPECT_TRUE(b.atEnd());
}

// Whatever made the buffer, a zero byte follows its last byte, so a text can
// be handed on as a C string.
TEST(DataBuffer, EveryBlockEndsInAZeroByte) {
    TempDir dir;
    const std::string text(5000, 't');
    // Leaves no room for the terminator, so the buffer has to make its own.
    const auto exact = [](const std::string& bytes) {
        void* block = std::malloc(bytes.size() ? bytes.size() : 1);
        std::memcpy(block, bytes.data(), bytes.size());
        return std::make_unique<DataBuffer>(block, int(bytes.size()));
    };
    // Has one spare byte after the data, filled with a non-zero value so that an unwritten
    // terminator shows.
    const auto roomy = [](const std::string& bytes) {
        void* block = std::calloc(bytes.size() + 1, 1);
        std::memcpy(block, bytes.data(), bytes.size());
        static_cast<char*>(block)[bytes.size()] = 'x';  // must be overwritten
        return std::make_unique<DataBuffer>(block, int(bytes.size()));
    };
    struct Case {
        const char* what;
        std::unique_ptr<DataBuffer> buffer;
        std::string expected;
    };
    Case cases[] = {
        {"file", std::make_unique<DataBuffer>(dir.file("t.txt", text).c_str()), text},
        {"empty file", std::make_unique<DataBuffer>(dir.file("e.txt", "").c_str()), ""},
        {"block of exactly the length", exact(text), text},
        {"block of one byte, length 0", exact(""), ""},
        {"block with room", roomy(text), text},
    };
    for (Case& c : cases) {
        ASSERT_TRUE(c.buffer->isOk()) << c.what;
        ASSERT_EQ(c.buffer->getLength(), int(c.expected.size())) << c.what;
        // Building the string from a bare pointer reads up to the first zero byte, so it equals
        // the expected text only if the terminator sits right after the data.
        const char* bytes = reinterpret_cast<const char*>(c.buffer->getCurPtr());
        EXPECT_EQ(std::string(bytes), c.expected) << c.what;
    }
    // A null block overrides the length passed with it.
    DataBuffer none(nullptr, 10);
    EXPECT_FALSE(none.isOk());
    EXPECT_EQ(none.getLength(), 0);
}

// Both calls return the position reached, not the distance moved: from 8, skip(5) aims at 13 and
// stops at 10.
TEST(DataBuffer, SeekAndSkipClamp) {
    std::unique_ptr<DataBuffer> b(fromBytes("0123456789"));
    EXPECT_EQ(b->seek(25), 10);
    EXPECT_EQ(b->seek(-3), 0);
    EXPECT_EQ(b->skip(4), 4);
    EXPECT_EQ(b->skip(4), 8);
    EXPECT_EQ(b->skip(5), 10);
    EXPECT_EQ(b->skip(-20), 0);
    EXPECT_EQ(b->skip(2147483647), 10);  // no overflow in position + count
}

TEST(DataBuffer, GetBytesCopiesWhatRemains) {
    std::unique_ptr<DataBuffer> b(fromBytes("0123456789"));
    b->seek(7);
    char out[10] = {};
    // From position 7 of 10 only three bytes remain, so a request for 10 is cut to 3. The next
    // call finds none.
    EXPECT_EQ(b->getBytes(out, 10), 3);
    EXPECT_EQ(std::string(out, 3), "789");
    EXPECT_EQ(b->getBytes(out, 10), -1);
}

TEST(DataBuffer, PointerBounds) {
    std::unique_ptr<DataBuffer> b(fromBytes("abc"));
    ASSERT_NE(b->getPtr(2), nullptr);
    EXPECT_EQ(*b->getPtr(2), 'c');
    // The terminator lies at index 3 but is not part of the data, so getPtr refuses it. getCurPtr
    // may still point there once the position is at the end.
    EXPECT_EQ(b->getPtr(3), nullptr);
    EXPECT_EQ(b->getPtr(-1), nullptr);
    b->seek(3);
    EXPECT_EQ(b->getCurPtr(), b->getPtr(0) + 3);
}

struct StringCase {
    const char* name;
    std::string bytes;
    char delimiter;
    std::vector<std::string> pieces;
};

class GetString : public ::testing::TestWithParam<StringCase> {};

TEST_P(GetString, SplitsAtDelimiter) {
    const StringCase& c = GetParam();
    std::unique_ptr<DataBuffer> b(fromBytes(c.bytes));
    std::vector<std::string> got;
    // One string serves all the calls, so getString must replace its contents. If it appended,
    // "a\n\nb" would give "a", "a", "ab".
    std::string piece;
    while (b->getString(piece, c.delimiter)) got.push_back(piece);
    EXPECT_EQ(got, c.pieces);
}

// A '\r' delimiter also swallows a following '\n', while a '\n' delimiter leaves the '\r' in the
// piece. A delimiter at the very end adds no empty last piece. The 0xff case needs both sides
// compared with the same signedness, since -1 and 255 would not match. The names become part of
// the test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetString,
    ::testing::Values(StringCase{"LfWithEmptyLine", "a\n\nb", '\n', {"a", "", "b"}},
                      StringCase{"CrLfReadsAsOne", "a\r\nb", '\r', {"a", "b"}},
                      StringCase{"CrAlone", "a\rb", '\r', {"a", "b"}},
                      StringCase{"LfKeepsCr", "a\r\nb", '\n', {"a\r", "b"}},
                      StringCase{"TrailingDelimiter", "a\n", '\n', {"a"}},
                      StringCase{"NoDelimiter", "abc", '\n', {"abc"}},
                      StringCase{"HighByteDelimiter", std::string("x\xffy"), '\xff', {"x", "y"}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
