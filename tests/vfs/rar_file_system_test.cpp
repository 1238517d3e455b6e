#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "rar/rar.h"
#include "temp_dir.h"
#include "vfs/rar_file_system.h"
#include "vfs/zip_file_system.h"
#include "zip_builder.h"

namespace {

// RAR 2.x archives of stored members: the marker, a main header and one file
// header per member, each header guarded by the low 16 bits of its CRC-32.
struct RarMember {
    std::string name;
    std::string data;
};

void put16(std::string& s, uint16_t v) {
    s += char(v & 0xFF);
    s += char(v >> 8);
}
void put32(std::string& s, uint32_t v) {
    put16(s, uint16_t(v & 0xFFFF));
    put16(s, uint16_t(v >> 16));
}

// `header` starts at HEAD_TYPE; the CRC over it goes in front.
std::string withHeaderCrc(const std::string& header) {
    std::string block;
    put16(block, uint16_t(crcOf(header) & 0xFFFF));
    return block + header;
}

std::string buildRar(const std::vector<RarMember>& members) {
    std::string out("Rar!\x1a\x07\x00", 7);
    std::string main;
    main += '\x73';
    put16(main, 0);
    put16(main, 13);
    put16(main, 0);
    put32(main, 0);
    out += withHeaderCrc(main);
    for (const RarMember& m : members) {
        std::string h;
        h += '\x74';
        put16(h, 0x8000);
        put16(h, uint16_t(32 + m.name.size()));
        put32(h, uint32_t(m.data.size()));  // packed
        put32(h, uint32_t(m.data.size()));  // unpacked
        h += '\x00';                        // MS-DOS host
        put32(h, crcOf(m.data));
        put32(h, 0x5A8E3100);  // a DOS date and time
        h += char(20);         // unpack version 2.0
        h += '\x30';           // stored
        put16(h, uint16_t(m.name.size()));
        put32(h, 0x20);
        h += m.name;
        out += withHeaderCrc(h) + m.data;
    }
    return out;
}

std::string fixture(const std::string& name) {
    const char* root = std::getenv("PELAGIC_FIXTURES");
    return std::string(root ? root : "tests/fixtures") + "/rar/" + name;
}

std::string contents(std::unique_ptr<DataBuffer> b) {
    if (!b) return "<null>";
    EXPECT_TRUE(b->isOk());
    return std::string(reinterpret_cast<const char*>(b->getCurPtr()), size_t(b->getLength()));
}

std::string contents(DataBuffer* b) { return contents(std::unique_ptr<DataBuffer>(b)); }

TEST(RarFileSystem, ServesMembersByTheLibrarysNameRule) {
    TempDir dir;
    const std::string oak = "BM" + std::string(62, '\x7f') + std::string("\0\0\xff", 3);
    const std::string path = dir.file(
        "a.rar", buildRar({{"README.TXT", "read me"}, {"TEXTURES\\OAK.BMP", oak}, {"EMPTY.DAT", ""}}));
    RarFileSystem rar(path);
    ASSERT_TRUE(rar.isValid());

    // Exactly the member's size, with the buffer's zero byte after it.
    std::unique_ptr<DataBuffer> b(rar.getFile("textures/oak.bmp"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->getLength(), int(oak.size()));
    EXPECT_EQ(b->getCurPtr()[oak.size()], 0);
    EXPECT_EQ(contents(std::move(b)), oak);

    EXPECT_EQ(contents(rar.getFile("Textures\\Oak.bmp")), oak);
    EXPECT_EQ(contents(rar.getFile("readme.txt")), "read me");
    EXPECT_EQ(contents(rar.getFile("EMPTY.DAT")), "");
    EXPECT_EQ(contents(rar.getFile("textures/oak.bm")), "<null>");
    EXPECT_EQ(contents(rar.getFile("missing.txt")), "<null>");
}

TEST(RarFileSystem, UnlistableArchivesAreRejected) {
    TempDir dir;
    ZipArchive zip;
    zip.members = {{"a.txt", "alpha"}};
    const std::string rar = buildRar({{"A.TXT", "alpha"}});
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"missing file", (dir.path() / "missing.rar").string()},
        {"empty file", dir.file("empty.rar", "")},
        {"a ZIP archive", dir.file("zip.rar", zip.build())},
        {"marker only", dir.file("marker.rar", rar.substr(0, 7))},
        {"no members", dir.file("none.rar", buildRar({}))},
        {"first member header cut", dir.file("cut.rar", rar.substr(0, 7 + 13 + 20))},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(RarFileSystem(c.path).isValid()) << c.what;
        EXPECT_FALSE(addRarFileSystem(c.path.c_str())) << c.what;
    }
    EXPECT_EQ(getFile("a.txt"), nullptr);
}

// A directory opens as a stream on this host; it must still be refused
// without the library trying to hold its "size" in memory.
TEST(RarFileSystem, DirectoryIsRejected) {
    TempDir dir;
    EXPECT_FALSE(RarFileSystem(dir.path().string()).isValid());
    EXPECT_FALSE(addRarFileSystem(dir.path().c_str()));
}

TEST(RarFileSystem, DecodesPackedMembersOfRealArchives) {
    RarFileSystem rar(fixture("rar15-nocomment.rar"));
    ASSERT_TRUE(rar.isValid());
    EXPECT_EQ(contents(rar.getFile("file1.txt")), "foooo\r\n");
    std::unique_ptr<DataBuffer> stored(rar.getFile("FILE2.TXT"));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getLength(), 8);
}

// The members are intact and readable with their password; the source has
// none to give.
TEST(RarFileSystem, EncryptedMembersAreNull) {
    const std::string path = fixture("rar202-psw-nocomment.rar");
    uint8_t* block = nullptr;
    uint32_t size = 0;
    ASSERT_NE(rarGetFile(&block, &size, "FILE1.TXT", path.c_str(), "password"), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), size), "file1\r\n");
    std::free(block);

    RarFileSystem rar(path);
    ASSERT_TRUE(rar.isValid());
    EXPECT_EQ(rar.getFile("FILE1.TXT"), nullptr);
    EXPECT_EQ(rar.getFile("file2.txt"), nullptr);
}

// Both archive kinds in one chain: each name comes from the first source
// added that has it, and broken archives never join.
TEST(ArchiveChain, SourcesAnswerInTheOrderAdded) {
    TempDir dir;
    ZipArchive zip;
    zip.members = {{"shared/both.txt", "from zip"}, {"zip-only.txt", "zip only"}};
    ZipArchive brokenZip = zip;
    brokenZip.centralSignature = 0x12345678;
    const std::string rar = buildRar({{"SHARED\\BOTH.TXT", "from rar"}, {"RAR-ONLY.TXT", "rar only"}});

    testing::internal::CaptureStdout();
    EXPECT_FALSE(addRarFileSystem(dir.file("not-rar.rar", zip.build()).c_str()));
    EXPECT_FALSE(addZipFileSystem(dir.file("broken.zip", brokenZip.build()).c_str()));
    ASSERT_TRUE(addZipFileSystem(dir.file("first.zip", zip.build()).c_str()));
    ASSERT_TRUE(addRarFileSystem(dir.file("second.rar", rar).c_str()));
    // A later ZIP holding the same name as the RAR archive stays behind it.
    ZipArchive late;
    late.members = {{"rar-only.txt", "late zip"}, {"late.txt", "late"}};
    ASSERT_TRUE(addZipFileSystem(dir.file("third.zip", late.build()).c_str()));
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(contents(getFile("shared/both.txt")), "from zip");
    EXPECT_EQ(contents(getFile("zip-only.txt")), "zip only");
    EXPECT_EQ(contents(getFile("Rar-Only.txt")), "rar only");
    EXPECT_EQ(contents(getFile("late.txt")), "late");
    EXPECT_EQ(getFile("nowhere.txt"), nullptr);
}

}  // namespace
