// RAR 5 archives: the fixtures of tests/fixtures/rar-later/ through the public
// calls and the file source, damaged copies of them, and small archives and
// streams built here for what no fixture holds (file copies, the filters that
// no fixture uses, the limits).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "byte_source.h"
#include "rar/rar.h"
#include "rar5/crypto.h"
#include "rar5/headers.h"
#include "rar5/rar5.h"
#include "rar5/unpack.h"
#include "vfs/rar_file_system.h"

using rar::Status;

namespace {

using Bytes = std::vector<uint8_t>;

std::string laterPath(const std::string& name) {
    const char* root = std::getenv("PELAGIC_FIXTURES");
    return std::string(root ? root : "tests/fixtures") + "/rar-later/" + name;
}

Bytes readLater(const std::string& name) {
    std::ifstream f(laterPath(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

uint32_t crcOf(const uint8_t* p, size_t n) { return uint32_t(crc32(0, p, uInt(n))); }
uint32_t crcOf(const Bytes& b) { return crcOf(b.data(), b.size()); }
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string hexOf(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

struct Extracted {
    Status status;
    Bytes data;
};

Extracted extract(const Bytes& archive, const char* name, const char* password = "") {
    rar::MemorySource src(archive.data(), archive.size());
    uint8_t* out = nullptr;
    uint32_t size = 0;
    Extracted e{rar::v5::extractMember(src, name, password, &out, &size), {}};
    if (out) e.data.assign(out, out + size);
    std::free(out);
    if (e.status != Status::Ok) {
        EXPECT_EQ(out, nullptr);
    }
    return e;
}

// ---------------------------------------------------------------------------
// The fixtures, one row per member of the RAR 5 archives in table.json.

enum class Kind { Extract, Encrypted, Link, Directory, Refused };

struct MemberCase {
    const char* file;
    const char* name;
    Kind kind;
    uint32_t size;
    uint32_t crc;
    const char* password;  // for Encrypted rows, and for every row of an archive with encrypted headers
    bool unlisted;         // nothing listed without the password (encrypted headers, volumes)
};

const MemberCase kMembers[] = {
    {"libarchive_test_read_format_rar5_blake2.rar", "cebula.txt", Kind::Extract, 814, 0x7e5ec49e, "",
     false},
    {"libarchive_test_read_format_rar5_compressed.rar", "test.bin", Kind::Extract, 1200, 0x7cca70cd, "",
     false},
    {"libarchive_test_read_format_rar5_encrypted.rar", "a.txt", Kind::Extract, 18, 0xee5a6e55, "",
     false},
    {"libarchive_test_read_format_rar5_encrypted.rar", "b.txt", Kind::Encrypted, 18, 0xa9fa1485,
     "password", false},
    {"libarchive_test_read_format_rar5_encrypted.rar", "c.txt", Kind::Extract, 18, 0x949a3d35, "",
     false},
    {"libarchive_test_read_format_rar5_encrypted.rar", "d.txt", Kind::Encrypted, 18, 0x26bae125,
     "password2", false},
    {"libarchive_test_read_format_rar5_multiple_files_solid.rar", "test1.bin", Kind::Extract, 4096,
     0x7e13b2c6, "", false},
    {"libarchive_test_read_format_rar5_multiple_files_solid.rar", "test2.bin", Kind::Extract, 4096,
     0xf166afcb, "", false},
    {"libarchive_test_read_format_rar5_multiple_files_solid.rar", "test3.bin", Kind::Extract, 4096,
     0x9fb123d9, "", false},
    {"libarchive_test_read_format_rar5_multiple_files_solid.rar", "test4.bin", Kind::Extract, 4096,
     0x10c43ed4, "", false},
    {"libarchive_test_read_format_rar5_stored.rar", "helloworld.txt", Kind::Extract, 29, 0x95a043b4, "",
     false},
    {"libarchive_test_read_format_rar5_symlink.rar", "file.txt", Kind::Extract, 5, 0x7d931721, "",
     false},
    {"libarchive_test_read_format_rar5_symlink.rar", "symlink.txt", Kind::Link, 0, 0, "", false},
    {"libarchive_test_read_format_rar5_symlink.rar", "dirlink", Kind::Link, 0, 0, "", false},
    {"libarchive_test_read_format_rar5_symlink.rar", "dir", Kind::Directory, 0, 0, "", false},
    {"rarfile_rar5-hpsw.rar", "stest1.txt", Kind::Encrypted, 2048, 0xc5b7e6a2, "password", true},
    {"rarfile_rar5-hpsw.rar", "stest2.txt", Kind::Encrypted, 2048, 0xc5b7e6a2, "password", true},
    {"rarfile_rar5-subdirs.rar", "sub/dir2/file2.txt", Kind::Extract, 6, 0xc904a4c7, "", false},
    {"rarfile_rar5-subdirs.rar", "sub/with space/long fn.txt", Kind::Extract, 8, 0x71b7247d, "", false},
    {"rarfile_rar5-subdirs.rar", "sub/\xc3\xbc\xc8\xb5\xc4\xa9\xc3\xb6\xe1\xb8\x8b\xc3\xa8/file.txt",
     Kind::Extract, 5, 0x2fec89c1, "", false},
    {"rarfile_rar5-subdirs.rar", "sub/dir1/file1.txt", Kind::Extract, 6, 0xe229f704, "", false},
    {"rarfile_rar5-subdirs.rar", "sub/empty", Kind::Directory, 0, 0, "", false},
    {"junrar_rar5-e8.rar", "e8.bin", Kind::Extract, 196608, 0x06f281c1, "", false},
    // Volumes are refused whole, also the member that lies complete in the first one.
    {"sharpcompress_Rar5.multi.part01.rar", "exe/test.exe", Kind::Refused, 0, 0, "", true},
    {"sharpcompress_Rar5.multi.part02.rar", "jpg/test.jpg", Kind::Refused, 0, 0, "", true},
    {"sharpcompress_Rar5.multi.part06.rar", "\xd1\x82\xd0\xb5\xd1\x81\xd1\x82.txt", Kind::Refused, 0, 0,
     "", true},
};

void PrintTo(const MemberCase& c, std::ostream* os) { *os << c.file << " " << c.name; }

class Rar5Member : public ::testing::TestWithParam<MemberCase> {};

TEST_P(Rar5Member, PublicCallsAndFileSource) {
    const MemberCase& c = GetParam();
    std::string path = laterPath(c.file);
    bool bytes = c.kind == Kind::Extract || c.kind == Kind::Encrypted;

    // With the password (any password for plain members: it is not used).
    const char* password = c.password[0] ? c.password : "unused";
    uint8_t* out = nullptr;
    uint32_t size = 7;
    int ok = rarGetFile(&out, &size, c.name, path.c_str(), password);
    EXPECT_EQ(ok != 0, bytes);
    if (bytes && ok) {
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(crcOf(out, size), c.crc);
    } else {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(size, 0u);
    }
    std::free(out);

    // Without it.
    out = nullptr;
    ok = rarGetFile(&out, &size, c.name, path.c_str(), "");
    bool plain = c.kind == Kind::Extract;
    EXPECT_EQ(ok != 0, plain);
    if (ok) {
        EXPECT_EQ(crcOf(out, size), c.crc);
    }
    std::free(out);

    // The file source passes no password.
    RarFileSystem fs(path);
    EXPECT_EQ(fs.isValid(), !c.unlisted);
    std::unique_ptr<DataBuffer> buf(fs.getFile(c.name));
    ASSERT_EQ(buf != nullptr, plain);
    if (buf) {
        EXPECT_EQ(uint32_t(buf->getLength()), c.size);
        EXPECT_EQ(c.size ? crcOf(buf->getPtr(0), c.size) : 0u, c.crc);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Rar5Member, ::testing::ValuesIn(kMembers));

struct ListCase {
    const char* file;
    const char* password;
    int count;  // -1: refused, list untouched
};

TEST(Rar5List, CountsAndEncryptedHeaders) {
    const ListCase cases[] = {
        {"libarchive_test_read_format_rar5_encrypted.rar", "", 4},
        {"libarchive_test_read_format_rar5_symlink.rar", "", 4},  // links and the directory too
        {"rarfile_rar5-subdirs.rar", "", 10},
        {"rarfile_rar5-hpsw.rar", "password", 2},  // the encrypted comment is no member
        {"rarfile_rar5-hpsw.rar", "", -1},
        {"rarfile_rar5-hpsw.rar", "wrong", -1},
        {"sharpcompress_Rar5.multi.part01.rar", "", -1},
        {"sharpcompress_Rar5.multi.part03.rar", "", -1},
        {"libarchive_test_read_format_rar5_truncated_huff.rar", "", -1},
    };
    RarListNode sentinel{};
    for (const ListCase& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " password '" + c.password + "'");
        RarListNode* list = &sentinel;
        int n = rarListFilesWithPassword(laterPath(c.file).c_str(), c.password, &list);
        if (c.count < 0) {
            EXPECT_EQ(n, 0);
            EXPECT_EQ(list, &sentinel);
            continue;
        }
        EXPECT_EQ(n, c.count);
        int seen = 0;
        for (RarListNode* p = list; p; p = p->next) ++seen;
        EXPECT_EQ(seen, c.count);
        rarFreeList(list);
    }
    // rarListFiles is the call without a password.
    RarListNode* list = &sentinel;
    EXPECT_EQ(rarListFiles(laterPath("rarfile_rar5-hpsw.rar").c_str(), &list), 0);
    EXPECT_EQ(list, &sentinel);
}

TEST(Rar5List, NodeFields) {
    Bytes a = readLater("libarchive_test_read_format_rar5_encrypted.rar");
    RarListNode* list = nullptr;
    ASSERT_EQ(rarListFilesWithPasswordMem(a.data(), a.size(), "", &list), 4);
    const RarListNode& n = *list->next;  // b.txt, compressed and encrypted
    EXPECT_STREQ(n.name, "b.txt");
    EXPECT_EQ(n.nameLength, 5);
    EXPECT_EQ(n.unpackedSize, 18u);
    EXPECT_EQ(n.packedSize, 48u);
    EXPECT_EQ(n.crc, 0x02a34518u);  // the stored, keyed value
    EXPECT_EQ(n.unpackVersion, 50);
    EXPECT_EQ(n.method, 0x33);
    EXPECT_EQ(list->method, 0x30);  // a.txt is stored
    EXPECT_EQ(n.hostOs, 2);         // Windows
    rarFreeList(list);
}

TEST(Rar5Password, WrongPasswordFailsBeforeDecrypting) {
    Bytes enc = readLater("libarchive_test_read_format_rar5_encrypted.rar");
    EXPECT_EQ(extract(enc, "b.txt", "wrong").status, Status::WrongPassword);
    EXPECT_EQ(extract(enc, "d.txt", "password").status, Status::WrongPassword);
    EXPECT_EQ(extract(enc, "b.txt", "").status, Status::NeedPassword);
    Bytes hp = readLater("rarfile_rar5-hpsw.rar");
    EXPECT_EQ(extract(hp, "stest1.txt", "wrong").status, Status::WrongPassword);
    EXPECT_EQ(extract(hp, "stest1.txt", "").status, Status::EncryptedHeaders);
}

TEST(Rar5Solid, AnyMemberFirst) {
    Bytes a = readLater("libarchive_test_read_format_rar5_multiple_files_solid.rar");
    const std::pair<const char*, uint32_t> order[] = {{"test4.bin", 0x10c43ed4},
                                                      {"test2.bin", 0xf166afcb},
                                                      {"test3.bin", 0x9fb123d9},
                                                      {"test1.bin", 0x7e13b2c6}};
    for (const auto& [name, crc] : order) {
        Extracted e = extract(a, name);
        ASSERT_EQ(e.status, Status::Ok) << name;
        EXPECT_EQ(crcOf(e.data), crc) << name;
    }
}

// Every member of every fixture from truncated copies and copies with one bit
// flipped: a failure, or (where the flip hit bytes nothing depends on) the
// right bytes, never anything else and never a crash.
TEST(Rar5Damage, TruncatedAndBitFlippedFixtures) {
    const char* files[] = {"libarchive_test_read_format_rar5_blake2.rar",
                           "libarchive_test_read_format_rar5_compressed.rar",
                           "libarchive_test_read_format_rar5_encrypted.rar",
                           "libarchive_test_read_format_rar5_multiple_files_solid.rar",
                           "libarchive_test_read_format_rar5_stored.rar",
                           "rarfile_rar5-hpsw.rar",
                           "junrar_rar5-e8.rar"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        Bytes good = readLater(file);
        ASSERT_FALSE(good.empty());
        std::vector<const MemberCase*> rows;
        for (const MemberCase& c : kMembers)
            if (std::strcmp(c.file, file) == 0 && c.kind != Kind::Link && c.kind != Kind::Directory)
                rows.push_back(&c);
        ASSERT_FALSE(rows.empty());
        // Small plain archives are cut and flipped at every byte; large ones
        // and encrypted ones (a key derivation per attempt) are sampled.
        bool encrypted = rows[0]->password[0] != '\0' || rows.back()->password[0] != '\0';
        size_t step = encrypted ? good.size() / 48 + 1 : good.size() > 4096 ? good.size() / 512 : 1;
        for (size_t at = 0; at < good.size(); at += step) {
            Bytes cut(good.begin(), good.begin() + long(at));
            Bytes flip = good;
            flip[at] ^= uint8_t(1u << (at % 8));
            for (const MemberCase* c : rows) {
                const char* pw = c->password[0] ? c->password : "";
                for (const Bytes* b : {&cut, &flip}) {
                    Extracted e = extract(*b, c->name, pw);
                    if (e.status == Status::Ok) {
                        ASSERT_EQ(e.data.size(), c->size) << c->name << " at " << at;
                        ASSERT_EQ(crcOf(e.data), c->crc) << c->name << " at " << at;
                    }
                }
            }
            RarListNode* list = nullptr;
            rarListFilesWithPasswordMem(cut.data(), cut.size(), rows[0]->password, &list);
            rarFreeList(list);
        }
    }
}

// ---------------------------------------------------------------------------
// Archives built here.

Bytes vint(uint64_t v) {
    Bytes b;
    do {
        uint8_t x = v & 0x7F;
        v >>= 7;
        if (v) x |= 0x80;
        b.push_back(x);
    } while (v);
    return b;
}

void append(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

// One header: CRC, size, then type, flags, extra size, data size, body, extra.
Bytes header(uint64_t type, uint64_t flags, const Bytes& body, const Bytes& extra, const Bytes* data) {
    Bytes rest = vint(type);
    if (!extra.empty()) flags |= 1;
    if (data) flags |= 2;
    append(rest, vint(flags));
    if (!extra.empty()) append(rest, vint(extra.size()));
    if (data) append(rest, vint(data->size()));
    append(rest, body);
    append(rest, extra);
    Bytes h = vint(rest.size());
    append(h, rest);
    uint32_t crc = crcOf(h);
    Bytes out = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
    append(out, h);
    if (data) append(out, *data);
    return out;
}

struct Entry {
    std::string name;
    Bytes data;
    uint64_t unpackedSize = UINT64_MAX;  // default: data.size()
    uint64_t compression = 0;
    uint64_t fileFlags = 0x0004;
    uint64_t headerFlags = 0;
    int64_t crc = -1;  // default: CRC-32 of data
    Bytes extra = {};
};

Bytes fileHeader(const Entry& e) {
    Bytes body = vint(e.fileFlags);
    append(body, vint(e.unpackedSize == UINT64_MAX ? e.data.size() : e.unpackedSize));
    append(body, vint(0x81A4));
    if (e.fileFlags & 0x0004) {
        uint32_t crc = e.crc >= 0 ? uint32_t(e.crc) : crcOf(e.data);
        append(body, {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)});
    }
    append(body, vint(e.compression));
    append(body, vint(1));
    append(body, vint(e.name.size()));
    append(body, bytesOf(e.name));
    return header(2, e.headerFlags, body, e.extra, &e.data);
}

Bytes build(const std::vector<Entry>& entries, uint64_t archiveFlags = 0) {
    Bytes a = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
    append(a, header(1, 0, vint(archiveFlags), {}, nullptr));
    for (const Entry& e : entries) append(a, fileHeader(e));
    append(a, header(5, 0, vint(0), {}, nullptr));
    return a;
}

Bytes redirection(uint64_t type, const std::string& target) {
    Bytes rec = vint(5);
    append(rec, vint(type));
    append(rec, vint(0));
    append(rec, vint(target.size()));
    append(rec, bytesOf(target));
    Bytes r = vint(rec.size());
    append(r, rec);
    return r;
}

Entry stored(const std::string& name, const std::string& text) { return Entry{name, bytesOf(text)}; }

TEST(Rar5Built, FileCopiesAndLinks) {
    Entry copy{"copy.txt", {}, 5};
    copy.crc = 0;  // a copy carries no checksum of its own
    copy.extra = redirection(5, "dir/orig.txt");
    Entry copyOfCopy{"copy2.txt", {}, 5};
    copyOfCopy.crc = 0;
    copyOfCopy.extra = redirection(5, "copy.txt");
    Entry wrongSize = copy;
    wrongSize.name = "short.txt";
    wrongSize.unpackedSize = 4;
    Entry missing = copy;
    missing.name = "missing.txt";
    missing.extra = redirection(5, "nowhere.txt");
    Entry self = copy;
    self.name = "self.txt";
    self.extra = redirection(5, "self.txt");
    Entry hard{"hard.txt", {}, 5};
    hard.crc = 0;
    hard.extra = redirection(4, "dir/orig.txt");
    Bytes a = build({stored("dir/orig.txt", "hello"), copy, copyOfCopy, wrongSize, missing, self, hard});

    struct Case {
        const char* name;
        Status status;
    } cases[] = {{"copy.txt", Status::Ok},       {"COPY2.TXT", Status::Ok},
                 {"short.txt", Status::BadData}, {"missing.txt", Status::NotFound},
                 {"self.txt", Status::NotFound}, {"hard.txt", Status::Link},
                 {"dir\\orig.txt", Status::Ok}};
    for (const Case& c : cases) {
        Extracted e = extract(a, c.name);
        EXPECT_EQ(e.status, c.status) << c.name;
        if (c.status == Status::Ok) {
            EXPECT_EQ(e.data, bytesOf("hello")) << c.name;
        }
    }
}

TEST(Rar5Built, OlderVersionsCarryTheirNumber) {
    Entry old = stored("v.txt", "old");
    old.extra = {3, 4, 0, 1};  // file version record: flags 0, version 1
    Bytes a = build({old, stored("v.txt", "new")});
    EXPECT_EQ(extract(a, "v.txt").data, bytesOf("new"));
    EXPECT_EQ(extract(a, "V.TXT;1").data, bytesOf("old"));
    RarListNode* list = nullptr;
    ASSERT_EQ(rarListFilesMem(a.data(), a.size(), &list), 2);
    EXPECT_STREQ(list->name, "v.txt;1");
    EXPECT_EQ(list->nameLength, 7);
    rarFreeList(list);
}

TEST(Rar5Built, RefusedBeforeDecoding) {
    Entry huge = stored("huge", "x");
    huge.unpackedSize = uint64_t(1) << 32;  // the API's sizes are 32-bit
    Entry packedTooSmall{"ratio", Bytes(16, 0), 17 * 32800};
    packedTooSmall.compression = 1u << 7;
    Entry bigDict{"dict", Bytes(16, 0)};
    bigDict.compression = (1u << 7) | (14u << 10);  // 2 GiB
    Entry v2{"v2", Bytes(16, 0)};
    v2.compression = 2 | (1u << 7);
    Entry method6{"m6", Bytes(16, 0)};
    method6.compression = 6u << 7;
    Entry split = stored("split", "abc");
    split.headerFlags = 0x0010;
    Entry badCrc = stored("crc", "abc");
    badCrc.crc = 1234;
    Bytes a = build({huge, packedTooSmall, bigDict, v2, method6, split, badCrc, stored("ok", "fine")});
    const std::pair<const char*, Status> cases[] = {
        {"huge", Status::TooLarge},        {"ratio", Status::TooLarge},
        {"dict", Status::TooLarge},        {"v2", Status::UnsupportedVersion},
        {"m6", Status::UnsupportedMethod}, {"split", Status::SplitMember},
        {"crc", Status::CrcMismatch},      {"ok", Status::Ok},
        {"none", Status::NotFound}};
    for (const auto& [name, status] : cases) EXPECT_EQ(extract(a, name).status, status) << name;

    // Volumes and anything in front of the signature (SFX) are refused whole.
    RarListNode sentinel{};
    RarListNode* list = &sentinel;
    Bytes volume = build({stored("a", "b")}, 0x0001);
    EXPECT_EQ(rarListFilesMem(volume.data(), volume.size(), &list), 0);
    EXPECT_EQ(extract(volume, "a").status, Status::Volume);
    Bytes sfx(64, 0x90);
    append(sfx, build({stored("a", "b")}));
    EXPECT_EQ(rarListFilesMem(sfx.data(), sfx.size(), &list), 0);
    EXPECT_EQ(list, &sentinel);
}

TEST(Rar5Built, DamagedHeadersEndTheListing) {
    Bytes a = build({stored("one", "1"), stored("two", "2")});
    // The second file header starts after the first one and its one data byte.
    Bytes first = fileHeader(stored("one", "1"));
    size_t second = 8 + header(1, 0, vint(0), {}, nullptr).size() + first.size();
    a[second + 6] ^= 0x40;  // inside the header: its CRC no longer matches
    RarListNode* list = nullptr;
    EXPECT_EQ(rarListFilesMem(a.data(), a.size(), &list), 1);
    rarFreeList(list);
    EXPECT_EQ(extract(a, "two").status, Status::NotFound);
}

// ---------------------------------------------------------------------------
// Compressed streams built here: one block, literals only, so that a filter's
// output can be stated by hand.

class Bits {
public:
    void put(uint32_t v, unsigned n) {
        for (unsigned i = n; i-- > 0;) {
            if (count_ % 8 == 0) bytes_.push_back(0);
            if ((v >> i) & 1) bytes_.back() |= uint8_t(0x80 >> (count_ % 8));
            ++count_;
        }
    }
    size_t count() const { return count_; }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
    size_t count_ = 0;
};

struct FilterRecord {
    uint32_t start, length;
    unsigned type, channels;
};

// Symbols 0 ... 256 get 9-bit codes (code = symbol); every other code is empty.
// `total` is the number of code lengths: 430, or 446 for the 80 distance codes of version 70.
Bytes literalStream(const Bytes& text, const std::vector<std::pair<size_t, FilterRecord>>& filters,
                    unsigned total = 430) {
    Bits w;
    // Pre-code: symbols 0, 9 and 19 with 2 bits (codes 00, 01, 10).
    for (unsigned s = 0; s < 20; ++s) w.put(s == 0 || s == 9 || s == 19 ? 2 : 0, 4);
    for (unsigned i = 0; i < 257; ++i) w.put(1, 2);  // length 9
    unsigned zeros = total - 257;
    while (zeros > 0) {
        unsigned n = zeros > 138 ? 138 : zeros;
        w.put(2, 2);  // symbol 19: 11 + 7 bits zero lengths
        w.put(n - 11, 7);
        zeros -= n;
    }
    size_t next = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        for (; next < filters.size() && filters[next].first == i; ++next) {
            const FilterRecord& f = filters[next].second;
            w.put(256, 9);
            for (uint32_t v : {f.start, f.length}) {
                w.put(3, 2);  // four bytes
                for (unsigned k = 0; k < 4; ++k) w.put((v >> (8 * k)) & 0xFF, 8);
            }
            w.put(f.type, 3);
            if (f.type == 0) w.put(f.channels - 1, 5);
        }
        if (i < text.size()) w.put(text[i], 9);
    }
    size_t size = w.bytes().size();
    unsigned lastBits = unsigned((w.count() - 1) % 8);
    uint8_t flags = uint8_t(0xC0 | (1u << 3) | lastBits);  // tables, last block, 2 size bytes
    Bytes out = {flags, uint8_t(0x5A ^ flags ^ (size & 0xFF) ^ (size >> 8)), uint8_t(size),
                 uint8_t(size >> 8)};
    append(out, w.bytes());
    return out;
}

Entry compressedEntry(const std::string& name, const Bytes& stream, const Bytes& expected,
                      bool solid = false) {
    Entry e{name, stream, expected.size()};
    e.compression = (3u << 7) | (solid ? 0x40 : 0);
    e.crc = crcOf(expected);
    return e;
}

TEST(Rar5Stream, FiltersOnBuiltStreams) {
    struct Case {
        const char* what;
        Bytes input;
        size_t at;  // where the record sits among the literals
        FilterRecord filter;
        Bytes output;
    } cases[] = {
        // CALL at member position 1: 0x10 - 2 (offset of the operand, counted
        // from the member start plus the block start) ...
        {"e8", {0x00, 0xE8, 0x10, 0, 0, 0, 0x00}, 0, {0, 7, 1, 0}, {0x00, 0xE8, 0x0E, 0, 0, 0, 0x00}},
        // ... JMP too with E8E9; a negative address that stays negative is
        // kept, one that turns positive gets 16 MiB added.
        {"e8e9",
         {0xE9, 0x10, 0, 0, 0, 0xE8, 0xF0, 0xFF, 0xFF, 0xFF, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0x90},
         0,
         {0, 16, 2, 0},
         {0xE9, 0x0F, 0, 0, 0, 0xE8, 0xF0, 0xFF, 0xFF, 0xFF, 0xE8, 0xFF, 0xFF, 0xFF, 0x00, 0x90}},
        // E8 leaves JMP alone; a record read after two literals starts two bytes on.
        {"e8 ignores e9",
         {0x41, 0x42, 0xE9, 0x10, 0, 0, 0, 0x43},
         2,
         {0, 6, 1, 0},
         {0x41, 0x42, 0xE9, 0x10, 0, 0, 0, 0x43}},
        // BL at member offset 8 and 12: 0x10 - 8/4, 0x20 - 12/4.
        {"arm",
         {1, 2, 3, 4, 5, 6, 7, 8, 0x10, 0, 0, 0xEB, 0x20, 0, 0, 0xEB},
         0,
         {0, 16, 3, 0},
         {1, 2, 3, 4, 5, 6, 7, 8, 0x0E, 0, 0, 0xEB, 0x1D, 0, 0, 0xEB}},
        // Two channels stored one after the other, each a running difference.
        {"delta", {0xFF, 0xFF, 0xFF, 0xFE, 0xFE, 0xFE}, 0, {0, 6, 0, 2}, {1, 2, 2, 4, 3, 6}},
    };
    for (const Case& c : cases) {
        Bytes stream = literalStream(c.input, {{c.at, c.filter}});
        Bytes a = build({compressedEntry("f", stream, c.output)});
        Extracted e = extract(a, "f");
        ASSERT_EQ(e.status, Status::Ok) << c.what;
        EXPECT_EQ(e.data, c.output) << c.what;
    }
}

TEST(Rar5Stream, FilterPositionsCountFromEachSolidMember) {
    // The second member continues the first; its E8 operand sits at its own
    // position 1, whatever the first member produced.
    Bytes one = {0x61, 0x62, 0x63};
    Bytes two = {0x00, 0xE8, 0x10, 0, 0, 0};
    Bytes twoOut = {0x00, 0xE8, 0x0E, 0, 0, 0};
    // An empty member without data in between takes no part.
    Bytes a = build({compressedEntry("one", literalStream(one, {}), one),
                     compressedEntry("empty", {}, {}, true),
                     compressedEntry("two", literalStream(two, {{0, {0, 6, 1, 0}}}), twoOut, true)});
    Extracted e = extract(a, "two");
    ASSERT_EQ(e.status, Status::Ok);
    EXPECT_EQ(e.data, twoOut);
    e = extract(a, "empty");
    EXPECT_EQ(e.status, Status::Ok);
    EXPECT_TRUE(e.data.empty());
}

TEST(Rar5Stream, Version70TableSizes) {
    Bytes text = bytesOf("seventy");
    struct Case {
        uint64_t compression;
        unsigned total;
        Status status;
    } cases[] = {
        {1 | (3u << 7), 446, Status::Ok},             // version 70: 80 distance codes
        {1 | (3u << 7) | 0x100000, 430, Status::Ok},  // written with the version-50 code size
        {1 | (3u << 7), 430, Status::BadData},        // the table ends too early
        {1 | (3u << 7) | (13u << 10) | (8u << 15), 446, Status::TooLarge},  // 1 GiB + 1/4
    };
    for (const Case& c : cases) {
        Entry e = compressedEntry("m", literalStream(text, {}, c.total), text);
        e.compression = c.compression;
        Extracted x = extract(build({e}), "m");
        EXPECT_EQ(x.status, c.status) << std::hex << c.compression << " " << std::dec << c.total;
        if (c.status == Status::Ok) {
            EXPECT_EQ(x.data, text);
        }
    }
}

// A solid member continuing another through a window smaller than both, so
// that the ring wraps many times: the fixture's E8 stream twice, in a 128 KiB
// window. Filter positions count from each member's start, so the second
// member is the fixture's member again.
TEST(Rar5Stream, SolidRingWraps) {
    Bytes fixture = readLater("junrar_rar5-e8.rar");
    rar::MemorySource src(fixture.data(), fixture.size());
    rar::v5::Archive archive(src);
    ASSERT_EQ(archive.open(""), Status::Ok);
    rar::v5::Member m;
    ASSERT_EQ(archive.next(m), Status::Ok);
    ASSERT_EQ(m.dictionarySize(), 128u * 1024);
    Bytes stream(fixture.begin() + long(m.dataOffset),
                 fixture.begin() + long(m.dataOffset + m.dataSize));
    Entry first{"first", stream, m.unpackedSize};
    first.compression = m.compression;
    first.crc = m.crc;
    Entry second = first;
    second.name = "second";
    second.compression |= 0x40;
    Bytes a = build({first, second}, 0x0004);
    for (const char* name : {"second", "first"}) {
        Extracted e = extract(a, name);
        ASSERT_EQ(e.status, Status::Ok) << name;
        EXPECT_EQ(e.data.size(), 196608u);
        EXPECT_EQ(crcOf(e.data), 0x06f281c1u) << name;
    }
}

TEST(Rar5Stream, BadStreamsFail) {
    Bytes text = bytesOf("abcdef");
    Bytes good = literalStream(text, {});
    struct Case {
        const char* what;
        Bytes stream;
        Status status;
    };
    Bytes badCheck = good;
    badCheck[1] ^= 1;
    Bytes shortBlock(good.begin(), good.end() - 1);
    Bytes noTables = good;
    noTables[0] &= 0x7F;
    noTables[1] ^= 0x80;
    const Case cases[] = {
        {"good", good, Status::Ok},
        {"block header checksum", badCheck, Status::BadData},
        {"block past the data", shortBlock, Status::BadData},
        {"first block without tables", noTables, Status::BadData},
        {"filter past the member", literalStream(text, {{0, {4, 8, 1, 0}}}), Status::BadData},
        {"unknown filter type", literalStream(text, {{0, {0, 4, 5, 0}}}), Status::BadData},
        {"overlapping filters", literalStream(text, {{0, {0, 4, 1, 0}}, {0, {2, 2, 1, 0}}}),
         Status::BadData},
    };
    for (const Case& c : cases) {
        Bytes a = build({compressedEntry("m", c.stream, text)});
        EXPECT_EQ(extract(a, "m").status, c.status) << c.what;
    }
    // More output than the header declares.
    Entry small = compressedEntry("m", good, text);
    small.unpackedSize = 5;
    EXPECT_EQ(extract(build({small}), "m").status, Status::BadData);
}

// ---------------------------------------------------------------------------
// Checksums and keys against published values.

TEST(Rar5Crypto, KnownValues) {
    rar::v5::Blake2sp empty;
    uint8_t d[32];
    empty.final(d);
    EXPECT_EQ(hexOf(d, 32), "dd0e891776933f43c7d032b08a917e25741f8aa9a12c12e1cac8801500f2ca4f");
    rar::v5::Blake2sp abc;
    abc.update(reinterpret_cast<const uint8_t*>("abc"), 3);
    abc.final(d);
    EXPECT_EQ(hexOf(d, 32), "70f75b58f1fecab821db43c88ad84edde5a52600616cd22517b7bb14d440a7d5");

    // b.txt of the encrypted fixture: salt and check value from its record.
    rar::v5::CryptParams p;
    p.kdfCount = 15;
    p.hasCheck = true;
    p.keyedChecksums = true;
    const uint8_t salt[16] = {0xc7, 0x44, 0x5e, 0xe1, 0x80, 0xf8, 0xb5, 0x9f,
                              0xd6, 0x2b, 0x43, 0x37, 0x08, 0xbc, 0x57, 0xcd};
    const uint8_t check[12] = {0xea, 0x35, 0x67, 0x1d, 0x70, 0xf1, 0x2d, 0x4b, 0x6b, 0x9c, 0x1a, 0x9c};
    std::memcpy(p.salt, salt, 16);
    std::memcpy(p.check, check, 12);
    rar::v5::Keys k;
    ASSERT_EQ(k.derive("password", p), Status::Ok);
    EXPECT_EQ(hexOf(k.key, 32), "d75c7cb7e22d81138d1a15988c785d5141b4fa5c2a691a49505abb7d60aee690");
    EXPECT_EQ(hexOf(k.hashKey, 32), "523ac49a98ec2fc579792683b1c0af69490ed5e775933e74ab382f03f278d8b7");
    EXPECT_EQ(rar::v5::keyedCrc(k.hashKey, 0xA9FA1485), 0x02A34518u);
    EXPECT_EQ(k.derive("passwore", p), Status::WrongPassword);
    // A damaged check field is no verdict: the key is derived and the data checksum decides.
    p.check[9] ^= 1;
    EXPECT_EQ(k.derive("passwore", p), Status::Ok);
    p.kdfCount = 25;
    EXPECT_EQ(k.derive("password", p), Status::UnsupportedMethod);
}

}  // namespace
