// Contract of the three operations beyond the fixture table: name matching,
// output on failure, passwords, solid groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "rar/rar.h"
#include "crypt.h"
#include "rar_test_util.h"

using rar::Status;
using namespace rartest;

namespace {

// The five spellings differ from one another in case and in the character between directory and
// name, with backslash, slash and underscore all accepted, and each must reach the same member.
// The checksum is compared as well as the status, so finding some other member would not pass.
TEST(RarNames, CaseAndSlashStyleDoNotMatter) {
    Bytes rar2 = readFixture("Rar2.rar");
    for (const char* name :
         {"exe\\test.exe", "EXE/TEST.EXE", "Exe/Test.Exe", "exe_test.exe", "EXE\\TEST.EXE"}) {
        Extracted r = extract(rar2, name);
        EXPECT_EQ(r.status, Status::Ok) << name;
        EXPECT_EQ(crcOf(r.data), 0xcfb109c8u) << name;
    }
    // The 1.5 archive stores upper case.
    Extracted r15 = extract(readFixture("Rar15.rar"), "jpg/test.jpg");
    EXPECT_EQ(r15.status, Status::Ok);
    EXPECT_EQ(crcOf(r15.data), 0x088814e3u);
}

// Near misses that a prefix, suffix or base name search would accept: one letter short, one too
// many, first letter missing, directory left out, trailing space, leading slash. The empty string
// must also give NotFound instead of matching the first member.
TEST(RarNames, WholeStringsOnly) {
    Bytes rar2 = readFixture("Rar2.rar");
    for (const char* name : {"exe/test.ex", "exe/test.exe2", "xe/test.exe", "test.exe", "",
                             "exe/test.exe ", "/exe/test.exe"}) {
        EXPECT_EQ(extract(rar2, name).status, Status::NotFound) << "'" << name << "'";
    }
}

TEST(RarNames, FirstMemberInArchiveOrderWins) {
    // The three names are equal once case and separator are ignored, and none equals the requested
    // one byte for byte. Their contents differ, so the extracted text shows which was taken: the
    // first in the archive, with no preference for a closer spelling.
    Bytes archive = buildArchive({storedEntry("dir\\A.txt", "first"), storedEntry("DIR/a.TXT", "second"),
                                  storedEntry("dir_a.txt", "third")});
    Extracted r = extract(archive, "dir/a.txt");
    ASSERT_EQ(r.status, Status::Ok);
    EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "first");
}

TEST(RarOutput, ExactSizeAndContent) {
    Bytes archive = buildArchive({storedEntry("a", "abc"), storedEntry("empty", "")});
    uint8_t* data = nullptr;
    uint32_t size = 0;
    // The request is in upper case while the member is stored as "a", so name folding also holds
    // for the in-memory call.
    ASSERT_TRUE(rarGetFileMem(&data, &size, "A", archive.data(), archive.size(), ""));
    // Asserted before the memcmp, which reads three bytes and would run past a shorter block.
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(std::memcmp(data, "abc", 3), 0);
    std::free(data);

    // An empty member is a success with a block the caller frees.
    data = nullptr;
    // A value no result here can have, so the zero checked below must have been written by the
    // call.
    size = 99;
    ASSERT_TRUE(rarGetFileMem(&data, &size, "empty", archive.data(), archive.size(), ""));
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(size, 0u);
    std::free(data);

    // The stored fixture's bytes are the member: compare with the archive itself.
    Bytes lipsum = readFixture("lipsum_rar4_store.rar");
    // The reader only walks the headers here, to learn from m.dataOffset where the member's bytes
    // start in the archive.
    rar::MemorySource source(lipsum.data(), lipsum.size());
    rar::ArchiveReader reader(source, nullptr);
    rar::MemberHeader m{};
    ASSERT_EQ(reader.open(), Status::Ok);
    ASSERT_TRUE(reader.next(m));
    Extracted r = extract(lipsum, "lorem_ipsum.txt");
    ASSERT_EQ(r.status, Status::Ok);
    // std::equal reads as many archive bytes as r.data holds, so the length is fixed before the
    // comparison.
    ASSERT_EQ(r.data.size(), 3515u);
    EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), lipsum.begin() + std::ptrdiff_t(m.dataOffset)));
}

TEST(RarOutput, FailureLeavesNothing) {
    // Gives data a non-null start value that was not allocated. Finding null afterwards proves
    // that the failed call cleared the pointer, and nothing is left for the caller to free.
    uint8_t marker = 0;
    uint8_t* data = &marker;
    uint32_t size = 5;
    EXPECT_FALSE(rarGetFile(&data, &size, "x", fixturePath("does-not-exist.rar").c_str(), ""));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);

    // Listing differs from extraction on failure: when the archive cannot be read as one, the
    // caller's list pointer keeps its old value instead of becoming null.
    RarListNode sentinel{};
    RarListNode* list = &sentinel;
    EXPECT_EQ(rarListFiles(fixturePath("does-not-exist.rar").c_str(), &list), 0);
    EXPECT_EQ(list, &sentinel);

    // A directory opens as a stream on Linux; it is no archive.
    EXPECT_FALSE(rarGetFile(&data, &size, "x", fixturePath("").c_str(), ""));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(rarListFiles(fixturePath("").c_str(), &list), 0);
    EXPECT_EQ(list, &sentinel);

    // Only a main header: not even the first member header can be read.
    Bytes empty = archiveStart();
    // The count is 0 here too, so only the pointer tells the cases apart: an accepted archive
    // without members sets it to null, a refused one leaves the sentinel in place.
    list = &sentinel;
    EXPECT_EQ(rarListFilesMem(empty.data(), empty.size(), &list), 0);
    EXPECT_EQ(list, nullptr);
}

// The wrong password differs from the right one in its last letter only. For a missing or wrong
// password the test asks just for a status other than Ok, and with none given it also wants no
// partial data handed out.
TEST(RarPassword, EncryptedMembersNeedTheRightPassword) {
    Bytes archive = readFixture("rar202-psw-nocomment.rar");
    for (const char* name : {"FILE1.TXT", "FILE2.TXT"}) {
        Extracted none = extract(archive, name, "");
        EXPECT_NE(none.status, Status::Ok);
        EXPECT_TRUE(none.data.empty());
        EXPECT_NE(extract(archive, name, "passwore").status, Status::Ok);
    }
    Extracted r = extract(archive, "file1.txt", "password");
    ASSERT_EQ(r.status, Status::Ok);
    EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "file1\r\n");
    EXPECT_EQ(crcOf(extract(archive, "file2.txt", "password").data), 0x785fc3e3u);
}

// A caller may pass one password for a whole archive: a member that is not encrypted must come out
// with the same checksum as without it.
TEST(RarPassword, PasswordIgnoredForPlainMembers) {
    Extracted r = extract(readFixture("test_v2.rar"), "p3.bin", "password");
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(crcOf(r.data), 0x10751abau);
}

// No archive with the 1.3 or 1.5 ciphers exists among the fixtures: encrypt
// known members here with the key streams checked in rar_crypt_test.cpp and
// make sure the unpack version picks the cipher.
Bytes keyStream(uint8_t unpVer, size_t n) {
    // Decrypting zeros yields the key stream itself, as 0 + k and 0 ^ k are both k. This works
    // because neither stream depends on the data it is applied to. Any version other than 13 gets
    // the 1.5 cipher.
    Bytes z(n, 0);
    if (unpVer == 13)
        rar::Crypt13("password").decrypt(z.data(), z.size());
    else
        rar::Crypt15("password").decrypt(z.data(), z.size());
    return z;
}

// Inverse of decrypt: the 1.3 cipher adds its stream, so it is subtracted here modulo 256, while
// XOR undoes itself. For a first byte 0x13, version 13 has key byte 0x31 and gives 0xE2, and 0xE2
// + 0x31 wraps back to 0x13; version 15 has key byte 0x43 and gives 0x50.
Bytes encrypt(uint8_t unpVer, Bytes plain) {
    Bytes z = keyStream(unpVer, plain.size());
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = unpVer == 13 ? uint8_t(plain[i] - z[i]) : uint8_t(plain[i] ^ z[i]);
    return plain;
}

TEST(RarPassword, StreamCiphersByVersion) {
    // FILE1.TXT of rar15-nocomment.rar, 1.5 method: "foooo\r\n".
    const Bytes packed = fromHex("13d37af080089c");
    for (uint8_t ver : {uint8_t(13), uint8_t(15)}) {
        SCOPED_TRACE(int(ver));
        FileEntry stored = storedEntry("plain.txt", "some stored text");
        stored.unpVer = ver;
        stored.flags |= rar::kFileEncrypted;
        // Only the packed bytes are replaced, after storedEntry has filled in the rest, so the
        // entry's checksum still belongs to the plain text.
        stored.packed = encrypt(ver, stored.packed);
        FileEntry packedEntry;
        packedEntry.name = "packed.txt";
        packedEntry.unpVer = ver;
        packedEntry.method = 0x33;
        packedEntry.flags |= rar::kFileEncrypted;
        // Size and checksum describe the unpacked "foooo\r\n", seven bytes, not the encrypted
        // data. The member therefore passes only if decryption comes before unpacking.
        packedEntry.unpSize = 7;
        packedEntry.crc = 0xe27f07a9;
        packedEntry.packed = encrypt(ver, packed);
        Bytes archive = buildArchive({stored, packedEntry});

        Extracted s = extract(archive, "plain.txt", "password");
        ASSERT_EQ(s.status, Status::Ok);
        EXPECT_EQ(std::string(s.data.begin(), s.data.end()), "some stored text");
        Extracted p = extract(archive, "packed.txt", "password");
        ASSERT_EQ(p.status, Status::Ok);
        EXPECT_EQ(std::string(p.data.begin(), p.data.end()), "foooo\r\n");
        // Stored bytes need no decoding, so undecrypted data gets as far as the checksum and the
        // status is exact. Compressed data may already fail while being decoded, hence the looser
        // check on the next line.
        EXPECT_EQ(extract(archive, "plain.txt", "").status, Status::CrcMismatch);
        EXPECT_NE(extract(archive, "packed.txt", "").status, Status::Ok);
    }
}

TEST(RarSolid, MembersInAnyOrder) {
    Bytes archive = readFixture("test_v2solid5.rar");
    // The later member is asked for first, so the call has to work through the earlier one by
    // itself; no previous extraction has prepared the window.
    Extracted second = extract(archive, "p5_solid.bin");
    Extracted first = extract(archive, "p5.bin");
    ASSERT_EQ(second.status, Status::Ok);
    ASSERT_EQ(first.status, Status::Ok);
    EXPECT_EQ(second.data, first.data);
    EXPECT_EQ(crcOf(second.data), 0x10751abau);
}

TEST(RarSolid, LaterMemberDependsOnEarlierOne) {
    Bytes archive = readFixture("test_v2solid5.rar");
    rar::MemorySource source(archive.data(), archive.size());
    rar::ArchiveReader reader(source, nullptr);
    ASSERT_EQ(reader.open(), Status::Ok);
    rar::MemberHeader m{};
    // Stops at the first member, whose dataOffset locates the packed bytes to damage.
    ASSERT_TRUE(reader.next(m));
    // Damage the first member's data: the second, 50 bytes coded against its
    // window and tables, can no longer be obtained.
    archive[m.dataOffset + 4000] ^= 0x10;
    EXPECT_NE(extract(archive, "p5.bin").status, Status::Ok);
    EXPECT_NE(extract(archive, "p5_solid.bin").status, Status::Ok);
}

}  // namespace

namespace {

// No working state is shared between calls: concurrent extractions of
// members of different methods all come out right.
TEST(RarReentrancy, ConcurrentExtractions) {
    // The threads share these archives read-only. Jobs hold pointers to them, so they must outlive
    // the threads, which the joins below ensure.
    const Bytes v2 = readFixture("test_v2.rar");
    const Bytes v15 = readFixture("Rar15.rar");
    const Bytes mm = readFixture("mm.rar");
    struct Job {
        const Bytes* archive;
        const char* name;
        uint32_t crc;
    };
    const Job jobs[] = {{&v2, "p5.bin", 0x10751aba},
                        {&v2, "pMM.bin", 0x10751aba},
                        {&v15, "TECT.TXT", 0x9bd160fa},
                        {&mm, "1.M", 0xa12f1264}};
    // Threads only count failures, and the single check runs on the main thread after the joins.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (const Job& job : jobs) {
        // The job is captured by value because the loop reference ends with its iteration; the
        // counter is shared by reference.
        threads.emplace_back([&wrong, job] {
            for (int i = 0; i < 8; ++i) {
                Extracted r = extract(*job.archive, job.name);
                if (r.status != Status::Ok || crcOf(r.data) != job.crc) ++wrong;
            }
        });
    }
    // Must come before the counter is read, and before the vector goes away, since destroying a
    // joinable thread terminates the program.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
