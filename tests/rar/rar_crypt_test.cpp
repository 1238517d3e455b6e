// Cipher check values. The 2.0 values come from a real archive; the 1.3 and
// 1.5 ones were computed from the format description, with no archive to
// confirm them.
#include <gtest/gtest.h>

#include "crypt.h"
#include "rar_test_util.h"

using namespace rartest;

namespace {

TEST(RarCrypt, Version13KeyStream) {
    Bytes data(16, 0);
    rar::Crypt13("password").decrypt(data.data(), data.size());
    EXPECT_EQ(data, fromHex("3198c2af5fd20801bd3c7e834bd62435"));
}

TEST(RarCrypt, Version15KeyStream) {
    Bytes data(16, 0);
    rar::Crypt15("password").decrypt(data.data(), data.size());
    EXPECT_EQ(data, fromHex("43dc9ff02e86dd8868161fa0eda0531e"));
}

TEST(RarCrypt, Version20KeySetupAndBlocks) {
    rar::Crypt20 c("password");
    EXPECT_EQ(c.key()[0], 0xE916E9B7u);
    EXPECT_EQ(c.key()[1], 0x906709BBu);
    EXPECT_EQ(c.key()[2], 0xB0AF998Bu);
    EXPECT_EQ(c.key()[3], 0x6DEBD1A5u);
    const uint8_t firstSub[] = {246, 69, 1, 27, 2, 42, 35, 224, 7, 209, 40, 94, 0, 26, 201, 239};
    EXPECT_EQ(Bytes(c.substitution(), c.substitution() + 16),
              Bytes(std::begin(firstSub), std::end(firstSub)));

    // Two blocks: the second decrypts right only if the key moved on after the first.
    Bytes data = fromHex("53e67d7e73ce062bbb04ed851c102af6bfab4c2d84e7358cd767352f8cc6bce7");
    c.decrypt(data.data(), data.size());
    EXPECT_EQ(data, fromHex("080040000000000000cf75398750529fff16f765cd1000000000000000000000"));
}

TEST(RarCrypt, Version20IgnoresTrailingPartialBlock) {
    Bytes data = fromHex("53e67d7e73ce062bbb04ed851c102af6ffeedd");
    rar::Crypt20("password").decrypt(data.data(), data.size());
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 16), fromHex("080040000000000000cf75398750529f"));
    EXPECT_EQ(Bytes(data.begin() + 16, data.end()), fromHex("ffeedd"));
}

}  // namespace
