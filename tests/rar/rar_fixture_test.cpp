// Every fixture of tests/fixtures/rar/MANIFEST.md: listing against the recorded
// member table, and each member extracted (or refused) as the manifest expects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "rar/rar.h"
#include "rar_test_util.h"

using rar::Status;
using namespace rartest;

namespace {

// OtherReader: this reader refuses the archive, and the public calls hand it
// to the reader of its own format (RAR 5, tested in rar5_test.cpp).
enum class Listing { Members, Untouched, Null, OtherReader };

// One row of expectations. A refused archive gives the same status for listing and for extraction,
// so refusal and memberStatus agree there. A memberStatus of Ok is only a default, which the test
// narrows for directories, links and encrypted members.
struct FixtureCase {
    const char* file;
    Listing listing;
    int count;            // members listed (Listing::Members)
    Status refusal;       // archive refusal, or Ok
    Status memberStatus;  // expected for every non-directory member
    const char* password;
};

// The count is what the listing returns, which may be less than the manifest records, because
// listing can stop early. The RAR 5 row shows both sides of OtherReader: the public call lists one
// member while this reader answers NotRar.
const FixtureCase kCases[] = {
    {"test_v2.rar", Listing::Members, 7, Status::Ok, Status::Ok, ""},
    {"test_v2solid5.rar", Listing::Members, 2, Status::Ok, Status::Ok, ""},
    {"mm.rar", Listing::Members, 1, Status::Ok, Status::Ok, ""},
    {"AY.RAR", Listing::Members, 87, Status::Ok, Status::Ok, ""},
    {"Rar2.rar", Listing::Members, 5, Status::Ok, Status::Ok, ""},
    {"Rar15.rar", Listing::Members, 5, Status::Ok, Status::Ok, ""},
    {"rar15-nocomment.rar", Listing::Members, 2, Status::Ok, Status::Ok, ""},
    {"rar15-comment.rar", Listing::Untouched, 0, Status::Comment, Status::Comment, ""},
    {"rar15-comment-lock.rar", Listing::Untouched, 0, Status::Comment, Status::Comment, ""},
    {"rar202-psw-nocomment.rar", Listing::Members, 2, Status::Ok, Status::Ok, "password"},
    {"rar202-comment-psw.rar", Listing::Untouched, 0, Status::Comment, Status::Comment, "password"},
    {"rar202-comment-nopsw.rar", Listing::Untouched, 0, Status::Comment, Status::Comment, ""},
    // Listing stops at the old-style sub-block after the one member.
    {"rar2-unix-owner.rar", Listing::Members, 1, Status::Ok, Status::Ok, ""},
    {"test_read_format_rar.rar", Listing::Members, 5, Status::Ok, Status::Ok, ""},
    {"lipsum_rar4_store.rar", Listing::Members, 1, Status::Ok, Status::Ok, ""},
    {"lipsum_rar4_default.rar", Listing::Members, 1, Status::Ok, Status::Ok, ""},
    // Without the password the AES-encrypted members are refused at once.
    {"test_read_format_rar4_encrypted.rar", Listing::Members, 4, Status::Ok, Status::Ok, ""},
    // The comment service header before the first member is skipped.
    {"Rar.comment.rar", Listing::Members, 6, Status::Ok, Status::Ok, ""},
    {"Rar2.multi.rar", Listing::Untouched, 0, Status::Volume, Status::Volume, ""},
    {"test_read_format_rar_encryption_header.rar", Listing::Untouched, 0, Status::EncryptedHeaders,
     Status::EncryptedHeaders, ""},
    {"test_read_format_rar5_stored.rar", Listing::OtherReader, 1, Status::NotRar, Status::NotRar, ""},
    {"test_read_format_rar_sfx.exe", Listing::Untouched, 0, Status::NotRar, Status::NotRar, ""},
};

// GoogleTest finds this by argument-dependent lookup and prints the file name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }

class FixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureTest, ListsAndExtractsAsRecorded) {
    const FixtureCase& c = GetParam();
    const std::string path = fixturePath(c.file);
    const auto& rows = manifest().members;
    auto it = rows.find(c.file);
    // Lets recorded be a reference in both cases, without copying. A file with no manifest rows
    // gets an empty table, so its extraction loop runs zero times and only the listing is checked.
    const std::vector<ManifestMember> none;
    const std::vector<ManifestMember>& recorded = it == rows.end() ? none : it->second;

    // Its address marks "not written": after a refusal the pointer must still hold it.
    RarListNode sentinel{};
    RarListNode* list = &sentinel;
    int count = rarListFiles(path.c_str(), &list);
    Bytes archive = readFixture(c.file);
    ASSERT_FALSE(archive.empty()) << path;
    RarListNode* memList = nullptr;
    int internalCount = -1;
    rar::MemorySource source(archive.data(), archive.size());
    // The public call returns only a count, so the reason for a refusal is taken from the internal
    // one, run on the same bytes in memory.
    EXPECT_EQ(rar::listArchive(source, "", &memList, &internalCount),
              c.listing == Listing::Members ? Status::Ok : c.refusal);

    switch (c.listing) {
        case Listing::Untouched:
            EXPECT_EQ(count, 0);
            EXPECT_EQ(list, &sentinel);
            break;
        case Listing::Null:
            EXPECT_EQ(count, 0);
            EXPECT_EQ(list, nullptr);
            break;
        case Listing::OtherReader:
            EXPECT_EQ(count, c.count);
            rarFreeList(list);
            break;
        case Listing::Members: {
            ASSERT_EQ(count, c.count);
            // Guards recorded[i] in the loop below. It is not an equality because listing may end
            // before the last recorded member, while extraction further down still tries them all.
            ASSERT_LE(size_t(count), recorded.size());
            const RarListNode* node = list;
            for (int i = 0; i < count; ++i, node = node->next) {
                ASSERT_NE(node, nullptr);
                const ManifestMember& m = recorded[size_t(i)];
                SCOPED_TRACE(m.name);
                // Names are compared only where the 8-bit name is the one in force. For a Unicode
                // name from version 2.9 on, the row's text is not what the list holds, but the
                // numeric fields are still checked.
                if (!m.unicode || m.unpVer < 29) {
                    EXPECT_STREQ(node->name, m.name.c_str());
                    EXPECT_EQ(node->nameLength, m.name.size());
                }
                EXPECT_EQ(node->packedSize, m.packSize);
                EXPECT_EQ(node->unpackedSize, m.unpSize);
                EXPECT_EQ(node->hostOs, m.hostOs);
                EXPECT_EQ(node->crc, m.crc);
                EXPECT_EQ(node->unpackVersion, m.unpVer);
                EXPECT_EQ(node->method, m.method);
                EXPECT_EQ(node->attributes, m.attributes);
            }
            // After count steps the list must end, so a node beyond the returned count fails here;
            // a list that is too short fails inside the loop.
            EXPECT_EQ(node, nullptr);
            rarFreeList(list);
            break;
        }
    }
    // This list came from listArchive and is separate from the one released in the switch.
    rarFreeList(memList);

    // Extraction is asked for every recorded member, listed or not.
    for (const ManifestMember& m : recorded) {
        SCOPED_TRACE(m.name);
        // Non-null address and non-zero size, so the failure branch below can tell that the call
        // reset both. It is never freed: on success the call has replaced it.
        uint8_t* data = reinterpret_cast<uint8_t*>(&sentinel);
        uint32_t size = 77;
        int ok = rarGetFile(&data, &size, m.name.c_str(), path.c_str(), c.password);
        // From version 2.9 on a Unicode name is the name: the row's 8-bit
        // part finds nothing.
        if (m.unicode && m.unpVer >= 29) continue;
        Status expected = c.memberStatus;
        // The order matters: directory first, then link, then encryption. A link is a member with
        // host 3 whose top four attribute bits are 0xA: 0xA1FF & 0xF000 gives 0xA000, while 0x81A4
        // gives 0x8000 and stays an ordinary file. Encrypted is expected only from version 2.9 on
        // and with an empty password. If the archive itself is refused, its status stands for
        // every member, directories included.
        if (expected == Status::Ok) {
            if (m.directory)
                expected = Status::Directory;
            else if (m.hostOs == 3 && (m.attributes & 0xF000) == 0xA000)
                expected = Status::Link;
            else if ((m.flags & 0x0004) && m.unpVer >= 29 && c.password[0] == '\0')
                expected = Status::Encrypted;
        }
        // rarGetFile reports only success or failure, so the exact status comes from a second
        // extraction. The one in the message runs only when the check fails.
        EXPECT_EQ(extract(archive, m.name.c_str(), c.password).status, expected)
            << rar::statusName(extract(archive, m.name.c_str(), c.password).status);
        if (expected == Status::Ok) {
            // Assertions, not expectations: without a valid block the checksum below would read
            // through a bad pointer.
            ASSERT_TRUE(ok);
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(size, m.unpSize);
            EXPECT_EQ(crcOf(data, size), m.crc);
            std::free(data);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(size, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Manifest, FixtureTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FixtureCase>& p) {
                             // Test names may hold only letters, digits and underscores, so
                             // "Rar2.rar" becomes "Rar2_rar". Names must also stay distinct: two
                             // files differing only in punctuation would collide.
                             std::string n = p.param.file;
                             for (char& ch : n) {
                                 // The cast keeps the argument non-negative; isalnum is undefined
                                 // for negative values other than EOF.
                                 if (!isalnum(uint8_t(ch))) ch = '_';
                             }
                             return n;
                         });

// Adding a fixture to the manifest without an expectation here fails.
TEST(FixtureManifest, EveryFixtureHasACase) {
    const Manifest& m = manifest();
    // With no files the loop would pass without checking anything.
    ASSERT_FALSE(m.files.empty());
    for (const std::string& file : m.files) {
        bool covered = false;
        for (const FixtureCase& c : kCases) covered = covered || file == c.file;
        EXPECT_TRUE(covered) << file;
        EXPECT_FALSE(readFixture(file).empty()) << file;
    }
    // The loop finds files without a row; equal counts also expose a row whose file is not in the
    // manifest.
    EXPECT_EQ(m.files.size(), std::size(kCases));
}

}  // namespace
