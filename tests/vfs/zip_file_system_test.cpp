/*
 * Builds small ZIP archives in memory, honest or with chosen fields falsified, writes them to a
 * scratch directory and checks what the ZIP source lists, serves and refuses. Most tests go
 * through openZip, which makes the source and keeps what it printed, and then member, which turns
 * a request into a string that can be compared. Where the reason for a refusal matters, tests call
 * zip::readDirectory or zip::extract directly, because the source itself just answers null. The
 * last test goes through the process-wide chain instead of a source of its own.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "vfs/zip_file_system.h"
#include "zip_builder.h"
#include "zip_file_system_internal.h"

namespace {

// A source together with what its constructor wrote to standard output, so a test can check the
// message as well as the contents.
struct Opened {
    std::unique_ptr<ZipFileSystem> source;
    std::string printed;
};

// The capture must start before the source is constructed and end straight after it, since the
// message comes from the constructor and googletest allows one stdout capture at a time.
Opened openZip(const std::string& path) {
    testing::internal::CaptureStdout();
    Opened o;
    o.source = std::make_unique<ZipFileSystem>(path);
    o.printed = testing::internal::GetCapturedStdout();
    return o;
}

// The member's bytes, or "<null>"; also checks the zero byte after them.
std::string member(FileSystem& fs, const std::string& name) {
    // The caller owns the buffer getFile returns; the unique_ptr frees it on the early return as
    // well.
    std::unique_ptr<DataBuffer> b(fs.getFile(name));
    if (!b) return "<null>";
    EXPECT_TRUE(b->isOk());
    const int n = b->getLength();
    const uint8_t* bytes = b->getCurPtr();
    // Index n is one past the member's length, so this relies on the buffer holding one byte more
    // than getLength() reports.
    EXPECT_EQ(bytes[n], 0) << "no zero byte after " << name;
    return std::string(reinterpret_cast<const char*>(bytes), size_t(n));
}

// Bytes from a fixed linear congruential sequence: the same n gives the same data in each run, and
// a shorter result is a prefix of a longer one. The data hardly compresses, so its deflated form
// stays about as long as the input.
std::string binaryData(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat quickly; the
        // lowest byte would cycle after 256 steps.
        c = char(x >> 24);
    }
    return s;
}

// The request has its backslashes turned into slashes and its ASCII case ignored, while a
// backslash in a stored name stays as it is. That is why the member stored as back\slash.txt can't
// be reached by either spelling. Bytes above 127 are compared exactly, so \xE4 doesn't find \xC4,
// and a stored name ends at its first zero byte, so the 8-byte name is found as "cut".
TEST(ZipFileSystem, RequestsFoldCaseAndBackslashes) {
    TempDir dir;
    ZipArchive a;
    a.members = {{"textures/oak.bmp", "oak"},
                 {"Mixed/Case.TXT", "mixed"},
                 {"back\\slash.txt", "back"},
                 {"\xC4Z.txt", "latin"},
                 {std::string("cut\0tail", 8), "cut"}};
    const std::string path = dir.file("a.zip", a.build());
    Opened o = openZip(path);
    ASSERT_TRUE(o.source->isValid());
    EXPECT_EQ(o.printed, "Added zip source: " + path + "\n");

    const struct {
        const char* request;
        const char* expected;
    } cases[] = {
        {"Textures\\Oak.BMP", "oak"},     {"textures/oak.bmp", "oak"},
        {"TEXTURES\\oak.bmp", "oak"},     {"mixed/case.txt", "mixed"},
        {"MIXED\\CASE.txt", "mixed"},     {"Mixed/Case.TXT", "mixed"},
        {"back\\slash.txt", "<null>"},    {"back/slash.txt", "<null>"},
        {"./textures/oak.bmp", "<null>"}, {"/textures/oak.bmp", "<null>"},
        {"textures/oak.bm", "<null>"},    {"\xC4z.txt", "latin"},
        {"\xE4z.txt", "<null>"},          {"cut", "cut"},
    };
    for (const auto& c : cases) EXPECT_EQ(member(*o.source, c.request), c.expected) << c.request;
}

// Covers both methods with data that hardly compresses, data that compresses extremely well, and
// no data. The megabyte of zeros guards the plausibility limit on sizes: a limit set too tight
// would refuse an honest member.
TEST(ZipFileSystem, StoredAndDeflatedMembersComeOutWhole) {
    TempDir dir;
    const std::string binary = binaryData(100000);
    const std::string zeros(1 << 20, '\0');  // near deflate's largest ratio
    ZipArchive a;
    a.members = {{"stored.bin", binary, 0}, {"deflated.bin", binary, 8},
                 {"zeros.bin", zeros, 8},   {"empty-stored", "", 0},
                 {"empty-deflated", "", 8}, {"badcrc.txt", "checksum is wrong", 8}};
    // The recorded CRC is falsified for one deflated and one stored member, and both are still
    // expected whole: a CRC mismatch is no ground for refusal.
    a.members.back().crc = 0xDEADBEEF;
    a.members[0].crc = 0;
    Opened o = openZip(dir.file("a.zip", a.build()));
    ASSERT_TRUE(o.source->isValid());
    EXPECT_EQ(member(*o.source, "stored.bin"), binary);
    EXPECT_EQ(member(*o.source, "deflated.bin"), binary);
    EXPECT_EQ(member(*o.source, "zeros.bin"), zeros);
    EXPECT_EQ(member(*o.source, "empty-stored"), "");
    EXPECT_EQ(member(*o.source, "empty-deflated"), "");
    EXPECT_EQ(member(*o.source, "badcrc.txt"), "checksum is wrong");
}

TEST(ZipFileSystem, RecordsWithExtrasAndCommentsAndDuplicates) {
    TempDir dir;
    ZipArchive a;
    a.members = {{"first.txt", "1"},
                 {"dup.txt", "earlier"},
                 {"second.txt", "2"},
                 {"dup.txt", "later"},
                 {"last.txt", "3"}};
    // The central and local extra fields differ in length, 300 bytes against 17, so the start of
    // the data has to be worked out from the local header's own lengths. Read as a block header,
    // "xxxx" claims 0x7878 = 30840 bytes, far more than the field has, and the member must be
    // served all the same.
    a.members[0].extra = std::string(300, 'x');
    a.members[0].localExtra = std::string(17, 'y');
    a.members[1].comment = "a member comment";
    a.members[2].extra = "\x55\x54\x05\x00\x03\x01\x02\x03\x04";
    // This is the largest length a 16-bit field can hold. Two more records follow, so stepping
    // over this one wrongly would lose them.
    a.members[2].comment = std::string(65535, 'c');
    Opened o = openZip(dir.file("a.zip", a.build()));
    ASSERT_TRUE(o.source->isValid());
    // Both records named dup.txt stay in the list; it is the lookup that prefers the later one.
    ASSERT_EQ(o.source->entries().size(), 5u);
    EXPECT_EQ(member(*o.source, "first.txt"), "1");
    EXPECT_EQ(member(*o.source, "second.txt"), "2");
    EXPECT_EQ(member(*o.source, "last.txt"), "3");
    EXPECT_EQ(member(*o.source, "dup.txt"), "later");
}

// The parameter is the length of the archive comment in bytes.
class ArchiveComment : public testing::TestWithParam<size_t> {};

TEST_P(ArchiveComment, DirectoryIsFoundBehindIt) {
    TempDir dir;
    ZipArchive a;
    a.members = {{"a.txt", "alpha"}, {"b.txt", "beta", 0}};
    a.comment = std::string(GetParam(), 'k');
    Opened o = openZip(dir.file("a.zip", a.build()));
    ASSERT_TRUE(o.source->isValid());
    EXPECT_EQ(member(*o.source, "a.txt"), "alpha");
    EXPECT_EQ(member(*o.source, "b.txt"), "beta");
}

// An end record without its comment takes 22 bytes, so 21 and 22 lie on either side of that size,
// and 65535 is the longest comment its 16-bit length field can state.
INSTANTIATE_TEST_SUITE_P(Lengths, ArchiveComment, testing::Values(0, 1, 21, 22, 1024, 65534, 65535));

// A comment may hold bytes that look like an end record; the record whose
// comment reaches the end of the file is the real one.
TEST(ZipFileSystem, EndRecordSignatureInsideCommentIsNotTaken) {
    // A search from the end of the file meets the decoy first. The decoy states a comment of 0
    // bytes but has the 6 bytes of " after" behind it, so it doesn't reach the end. The real
    // record states 7 + 22 + 6 = 35 bytes and does. The decoy counts no members, so choosing it
    // would lose real.txt.
    TempDir dir;
    ZipArchive decoy;  // an end record pointing at offset 0, where no directory is
    decoy.directoryOffset = 0;
    ZipArchive a;
    a.members = {{"real.txt", "real"}};
    a.comment = "before " + decoy.build() + " after";
    Opened o = openZip(dir.file("a.zip", a.build()));
    ASSERT_TRUE(o.source->isValid());
    EXPECT_EQ(member(*o.source, "real.txt"), "real");
}

// Here the end record states no comment, yet 100 bytes follow it. With no record that reaches the
// end of the file, one that falls short is still accepted, so the exact fit is a preference and
// not a condition.
TEST(ZipFileSystem, JunkAppendedAfterTheArchiveIsTolerated) {
    TempDir dir;
    ZipArchive a;
    a.members = {{"a.txt", "alpha"}};
    Opened o = openZip(dir.file("a.zip", a.build() + std::string(100, 'j')));
    ASSERT_TRUE(o.source->isValid());
    EXPECT_EQ(member(*o.source, "a.txt"), "alpha");
}

// A file that opens but has no end record within reach counts as a valid source with nothing in
// it. It is announced like a good one and answers null.
TEST(ZipFileSystem, FileWithoutEndRecordIsAnEmptyArchive) {
    TempDir dir;
    ZipArchive a;
    a.members = {{"a.txt", "alpha"}};
    a.endRecord = false;
    // The record lies 65,558 bytes from the end: one byte beyond the search.
    ZipArchive farAway;
    farAway.members = {{"a.txt", "alpha"}};
    // The furthest a record with the longest comment can start is 22 + 65535 = 65557 bytes before
    // the end; 65536 filler bytes push this one to 22 + 65536.
    std::string far = farAway.build() + std::string(65536, 'z');
    // In turn: an archive without its end record, a file shorter than the 22-byte record, an empty
    // file, and a record out of reach.
    for (const std::string& bytes : {a.build(), std::string("tiny"), std::string(), far}) {
        const std::string path = dir.file("n.zip", bytes);
        Opened o = openZip(path);
        EXPECT_TRUE(o.source->isValid());
        EXPECT_EQ(o.printed, "Added zip source: " + path + "\n");
        EXPECT_TRUE(o.source->entries().empty());
        EXPECT_EQ(member(*o.source, "a.txt"), "<null>");
    }
}

// One bad central record spoils the whole archive: the source turns invalid even if the records
// before it were fine, as with the overlong name, which stands second behind a good member.
TEST(ZipFileSystem, BrokenDirectories) {
    TempDir dir;
    const auto one = [](const std::string& name) {
        ZipArchive a;
        a.members = {{"a.txt", "alpha"}, {name, "x"}};
        return a;
    };
    ZipArchive badSignature = one("b.txt");
    // Differs from the real signature 0x02014b50 in the lowest byte, and the builder writes it to
    // each central record.
    badSignature.centralSignature = 0x02014b51;
    ZipArchive unreachable = one("b.txt");
    unreachable.directoryOffset = 0x7FFFFFF0;
    // 1023 bytes is the longest name accepted and 1024 the first refused; the two cases pin the
    // limit from both sides.
    ZipArchive nameTooLong = one(std::string(1024, 'n'));
    ZipArchive longestName = one(std::string(1023, 'n'));

    const struct {
        const char* what;
        std::string bytes;
        zip::Status status;
    } cases[] = {
        {"bad central signature", badSignature.build(), zip::Status::badCentralRecord},
        {"directory offset past the end", unreachable.build(), zip::Status::directoryUnreachable},
        {"name of 1024 bytes", nameTooLong.build(), zip::Status::nameTooLong},
        {"name of 1023 bytes", longestName.build(), zip::Status::ok},
    };
    // The directory is read twice, once directly for the exact status and once through a source,
    // which reports no more than valid or not.
    for (const auto& c : cases) {
        const std::string path = dir.file("b.zip", c.bytes);
        zip::ArchiveFile file;
        ASSERT_TRUE(file.open(path));
        std::vector<ZipEntry> entries;
        EXPECT_EQ(zip::readDirectory(file, entries), c.status) << c.what;
        Opened o = openZip(path);
        EXPECT_EQ(o.source->isValid(), c.status == zip::Status::ok) << c.what;
        // The message appears for broken directories too: it tells that the file was opened, not
        // that its directory was good.
        EXPECT_EQ(o.printed, "Added zip source: " + path + "\n") << c.what;
    }
    // The upper-case request shows that case folding covers a name of the greatest length. The
    // temporary source lives until the full expression ends, which is long enough for member to
    // use it.
    EXPECT_EQ(member(*openZip(dir.file("l.zip", longestName.build())).source, std::string(1023, 'N')),
              "x");
}

// In contrast to a broken directory, a path that can't be opened as an archive prints nothing. A
// directory counts as such a path.
TEST(ZipFileSystem, UnopenableArchiveIsBrokenAndSilent) {
    TempDir dir;
    for (const std::string& path : {(dir.path() / "missing.zip").string(), dir.path().string()}) {
        Opened o = openZip(path);
        EXPECT_FALSE(o.source->isValid()) << path;
        EXPECT_EQ(o.printed, "") << path;
    }
}

// Members whose records lie: each is listed, refused for its own reason, and
// its neighbour still comes out.
struct LyingCase {
    // Also becomes the test's name, once characters other than letters and digits are replaced.
    const char* what;
    // Changes one honest deflated member before the archive is built. Lambdas without captures
    // convert to this pointer.
    void (*lie)(ZipMember&);
    // What zip::extract must return; anything but ok also means a null buffer from the source.
    zip::Status status;
};

// Googletest finds this overload by argument-dependent lookup and prints the description in
// failure messages instead of the struct's raw bytes.
void PrintTo(const LyingCase& c, std::ostream* os) { *os << c.what; }

class LyingMember : public testing::TestWithParam<LyingCase> {};

// The false member stands between two honest ones, so an overread or a misplaced offset would also
// show in its neighbours. The archive itself must stay valid: false sizes and offsets are detected
// when the member is extracted, not when the directory is read.
TEST_P(LyingMember, IsRefusedWithoutHarm) {
    TempDir dir;
    ZipArchive a;
    ZipMember m{"lie.bin", binaryData(5000), 8};
    GetParam().lie(m);
    a.members = {{"before.txt", "before"}, m, {"after.txt", "after", 0}};
    const std::string path = dir.file("l.zip", a.build());
    Opened o = openZip(path);
    ASSERT_TRUE(o.source->isValid());
    ASSERT_EQ(o.source->entries().size(), 3u);

    std::unique_ptr<DataBuffer> out;
    EXPECT_EQ(zip::extract(path, o.source->entries()[1], out), GetParam().status);
    if (GetParam().status == zip::Status::ok) {
        // Compares with m.data rather than the original 5000 bytes, because a case may replace the
        // contents.
        EXPECT_EQ(member(*o.source, "lie.bin"), m.data);
    } else {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(member(*o.source, "lie.bin"), "<null>");
    }
    EXPECT_EQ(member(*o.source, "before.txt"), "before");
    EXPECT_EQ(member(*o.source, "after.txt"), "after");
}

// The builder copies an overridden central size into the local header unless a local override is
// given. Cases that set a local size to 0 therefore keep the false value out of the local header,
// and the expected status has to follow from the central record.
INSTANTIATE_TEST_SUITE_P(
    Sizes, LyingMember,
    testing::Values(
        LyingCase{"stored, packed larger than unpacked",
                  [](ZipMember& m) {
                      // Stored data has the same size packed and unpacked; here the record says
                      // 5000 against 100.
                      m.method = 0;
                      m.uncompressedSize = 100;
                      m.localUncompressedSize = 0;
                  },
                  zip::Status::sizesDisagree},
        LyingCase{"stored, packed smaller than unpacked",
                  [](ZipMember& m) {
                      m.method = 0;
                      // Copying 6000 bytes would run 1000 past the member's 5000 and into the
                      // records that follow.
                      m.uncompressedSize = 6000;
                      m.localUncompressedSize = 0;
                  },
                  zip::Status::sizesDisagree},
        LyingCase{"unpacked size all ones", [](ZipMember& m) { m.uncompressedSize = 0xFFFFFFFF; },
                  zip::Status::tooLarge},
        LyingCase{"stored beyond the end of the file",
                  [](ZipMember& m) {
                      m.method = 0;
                      // Both sizes agree at 512 MiB, so comparing them finds nothing wrong; what
                      // refuses the member is the check against the length of the file.
                      m.compressedSize = m.uncompressedSize = 1u << 29;
                  },
                  zip::Status::outsideFile},
        LyingCase{"deflated beyond the end of the file",
                  [](ZipMember& m) {
                      // The unpacked size stays a believable 5000, so the megabyte of packed data
                      // the file doesn't have is the sole reason to refuse.
                      m.compressedSize = 1u << 20;
                      m.localCompressedSize = 0;
                  },
                  zip::Status::outsideFile},
        LyingCase{"deflated, more out than deflate can make",
                  [](ZipMember& m) {
                      m.data = "tiny";
                      // Deflate expands by about 1032 to 1 at best, so the few packed bytes of
                      // "tiny" can't yield 256 MiB.
                      m.uncompressedSize = 1u << 28;
                      m.localUncompressedSize = 0;
                  },
                  zip::Status::sizesDisagree},
        LyingCase{"deflated, unpacked size too small",
                  [](ZipMember& m) {
                      // The stream yields 5000 bytes, 1000 more than the record allows for.
                      m.uncompressedSize = 4000;
                      m.localUncompressedSize = 0;
                  },
                  zip::Status::sizesDisagree},
        LyingCase{"deflated, unpacked size too large",
                  [](ZipMember& m) {
                      // The stream ends properly after 5000 bytes, leaving the last 1000 of the
                      // recorded size unfilled.
                      m.uncompressedSize = 6000;
                      m.localUncompressedSize = 0;
                  },
                  zip::Status::sizesDisagree},
        LyingCase{"deflated, stream cut short",
                  [](ZipMember& m) { m.payload = deflateRaw(m.data).substr(0, 1000); },
                  zip::Status::streamTruncated},
        LyingCase{"deflated, corrupt stream", [](ZipMember& m) { m.payload = std::string(200, '\xFF'); },
                  zip::Status::inflateFailed},
        LyingCase{"local header offset past the end", [](ZipMember& m) { m.localOffset = 0x40000000; },
                  zip::Status::badLocalHeader},
        LyingCase{"local header signature", [](ZipMember& m) { m.localSignature = 0x04034b55; },
                  zip::Status::badLocalHeader},
        // The local header only locates the data; its other fields are not used.
        LyingCase{"local method differs", [](ZipMember& m) { m.localMethod = 0; }, zip::Status::ok},
        LyingCase{"local name longer", [](ZipMember& m) { m.localName = "lie.binary"; },
                  zip::Status::ok},
        LyingCase{"local sizes differ", [](ZipMember& m) { m.localCompressedSize = 7; },
                  zip::Status::ok},
        LyingCase{"deflated, empty, no stream at all",
                  [](ZipMember& m) {
                      // Even an empty deflated member normally holds a short stream. With both
                      // sizes 0 there is nothing to inflate, and the answer must be an empty
                      // buffer, not null.
                      m.data.clear();
                      m.payload = std::string();
                      m.compressedSize = m.uncompressedSize = 0u;
                      m.crc = 0u;
                  },
                  zip::Status::ok},
        LyingCase{"unknown method", [](ZipMember& m) { m.method = 12; }, zip::Status::unknownMethod},
        // Streams the fast inflater refuses and zlib's piecewise reading takes.
        LyingCase{
            "deflated, no end marker once the size is out",
            [](ZipMember& m) { m.payload = deflateRaw(m.data, Z_DEFAULT_COMPRESSION, Z_SYNC_FLUSH); },
            zip::Status::ok},
        LyingCase{"deflated, trailing bytes after the stream",
                  [](ZipMember& m) { m.payload = deflateRaw(m.data) + "trailing"; }, zip::Status::ok},
        LyingCase{"deflated, packed size far beyond the stream",
                  [](ZipMember& m) { m.payload = deflateRaw(m.data) + std::string(200000, '\x5a'); },
                  zip::Status::ok},
        LyingCase{"deflated, stream corrupt after the size is out",
                  [](ZipMember& m) {
                      // The flush ends on a byte boundary with the contents complete but no final
                      // block. The first 0xFF is then read as a block header whose type bits are
                      // both set, a type deflate reserves, so decoding fails. The same bytes
                      // behind a final block would count as trailing data and be ignored.
                      m.payload = deflateRaw(m.data, Z_DEFAULT_COMPRESSION, Z_SYNC_FLUSH) +
                                  std::string(8, '\xFF');
                  },
                  zip::Status::inflateFailed},
        LyingCase{"data descriptor, local sizes zero",
                  [](ZipMember& m) {
                      // Flag 8 announces a data descriptor and the local sizes are zero, though
                      // none is written after the data. The member still comes out because its
                      // sizes are taken from the central record.
                      m.flags = 8;
                      m.localCompressedSize = m.localUncompressedSize = 0;
                      m.crc = 0;
                  },
                  zip::Status::ok}),
    [](const testing::TestParamInfo<LyingCase>& param) {
        std::string name;
        // Googletest accepts just letters, digits and underscores here, and the names must stay
        // distinct, so two descriptions that differ in punctuation alone would clash. The cast
        // matters because isalnum is undefined for negative char values.
        for (const char* p = param.param.what; *p; ++p) name += std::isalnum(uint8_t(*p)) ? *p : '_';
        return name;
    });

// Every prefix of a small archive opens without harm, and whatever a prefix
// still yields is the member's true contents.
TEST(ZipFileSystem, EveryTruncationIsHarmless) {
    TempDir dir;
    ZipArchive a;
    a.members = {{"stored.txt", "stored contents", 0}, {"deflated.txt", binaryData(300), 8}};
    a.members[0].extra = "extra";
    // Cuts that fall within these 15 bytes leave a complete end record whose comment runs past the
    // end of the file.
    a.comment = "archive comment";
    const std::string whole = a.build();
    for (size_t n = 0; n < whole.size(); ++n) {
        Opened o = openZip(dir.file("t.zip", whole.substr(0, n)));
        for (const ZipMember& m : a.members) {
            const std::string got = member(*o.source, m.name);
            // Null is accepted for each prefix, since most cuts lose the end record; what must not
            // happen is wrong or partial contents.
            if (got != "<null>") {
                EXPECT_EQ(got, m.data) << "prefix of " << n;
            }
        }
    }
}

// The fast inflater must give what zlib's piecewise rule gives, bytes or
// refusal, on members of every kind: whole, flushed without a final block,
// damaged, cut, padded, and with recorded sizes that are wrong.
TEST(ZipFileSystem, FastInflateAgreesWithZlibAlone) {
    TempDir dir;
    // The fixed seed makes a failure repeat from run to run.
    std::mt19937 rng(20261222);
    ZipArchive a;
    for (int i = 0; i < 400; ++i) {
        std::string data(rng() % 20000, '\0');
        const unsigned kind = unsigned(rng() % 3);
        // Random bytes, text from four letters, or one repeated byte, so that the streams range
        // from barely to extremely compressible.
        for (char& c : data) c = kind == 0 ? char(rng()) : kind == 1 ? "ab\n "[rng() % 4] : 'r';
        // Any level from 0 to 9, and about one stream in four is flushed without a final block.
        std::string packed = deflateRaw(data, int(rng() % 10), rng() % 4 ? Z_FINISH : Z_SYNC_FLUSH);
        // Applies none to three changes in a row: flip one bit, cut the stream, append up to 39
        // equal bytes, or overwrite one of the first three bytes, where the first block's header
        // lies.
        for (unsigned m = rng() % 4; m > 0; --m) {
            switch (rng() % 4) {
                case 0:
                    if (!packed.empty()) packed[rng() % packed.size()] ^= char(1 << (rng() % 8));
                    break;
                case 1:
                    if (!packed.empty()) packed.resize(rng() % packed.size());
                    break;
                case 2: packed += std::string(rng() % 40, char(rng())); break;
                default:
                    if (!packed.empty())
                        packed[rng() % std::min<size_t>(packed.size(), 3)] = char(rng());
            }
        }
        ZipMember m{"m" + std::to_string(i), data, 8};
        m.payload = packed;
        // Moves the recorded size by -4 to +4, where 0 leaves it true. For data shorter than 4
        // bytes the subtraction can wrap to nearly 2^32, and both inflaters must refuse that
        // alike.
        if (rng() % 5 == 0) m.uncompressedSize = uint32_t(data.size() + rng() % 9) - 4u;
        a.members.push_back(m);
    }
    const std::string path = dir.file("d.zip", a.build());
    zip::ArchiveFile file;
    ASSERT_TRUE(file.open(path));
    std::vector<ZipEntry> entries;
    ASSERT_EQ(zip::readDirectory(file, entries), zip::Status::ok);
    // Both inflaters are reused for the whole list, so state left behind by a refused member would
    // show up as a disagreement on a later one.
    zip::Inflater fast, zlibAlone(false);
    size_t served = 0;
    for (const ZipEntry& e : entries) {
        std::unique_ptr<DataBuffer> got, expected;
        const zip::Status status = zip::extract(file, e, fast, got);
        // The reasons for refusal must match too, not just the fact of it.
        ASSERT_EQ(status, zip::extract(file, e, zlibAlone, expected)) << e.name;
        if (status != zip::Status::ok) continue;
        ++served;
        ASSERT_EQ(got->getLength(), expected->getLength()) << e.name;
        EXPECT_EQ(std::memcmp(got->getPtr(0), expected->getPtr(0), size_t(got->getLength())), 0)
            << e.name;
    }
    // Both kinds of answer are well represented.
    EXPECT_GT(served, entries.size() / 4);
    // With 400 entries, between 101 and 299 must be served; otherwise the agreement above would
    // rest almost wholly on successes or on refusals.
    EXPECT_LT(served, entries.size() * 3 / 4);
}

// ZIP64 records and data descriptors, as streaming writers and writers past
// 4 GiB or 65535 members leave them. Each archive holds a stored and a
// deflated member, both changed alike.
struct Zip64Case {
    const char* what;
    void (*make)(ZipArchive&);
    // Kept apart from served because a directory can read as ok while its members can't be
    // extracted.
    zip::Status directory;
    bool served;  // whether the members come out
};

void PrintTo(const Zip64Case& c, std::ostream* os) { *os << c.what; }

class Zip64 : public testing::TestWithParam<Zip64Case> {};

// The case changes the archive after both members are in place, so one lambda can adjust the two
// alike. The status comes from reading the directory directly and the contents from a source on
// the same file.
TEST_P(Zip64, ArchiveReadsAsItsRecordsSay) {
    TempDir dir;
    ZipArchive a;
    a.members = {{"Stored.txt", "stored contents", 0}, {"deflated.bin", binaryData(70000), 8}};
    a.members[0].extra = "\x55\x54\x05\x00\x03\x01\x02\x03\x04";
    GetParam().make(a);
    const std::string path = dir.file("z.zip", a.build());
    zip::ArchiveFile file;
    ASSERT_TRUE(file.open(path));
    std::vector<ZipEntry> entries;
    EXPECT_EQ(zip::readDirectory(file, entries), GetParam().directory);
    Opened o = openZip(path);
    for (const ZipMember& m : a.members) {
        EXPECT_EQ(member(*o.source, m.name), GetParam().served ? m.data : "<null>") << m.name;
    }
}

// The sizes and offset of a ZIP64 extra field: those named, in order.
std::string zip64Values(std::initializer_list<uint64_t> values) {
    std::string s;
    for (uint64_t v : values) {
        // Writes eight bytes a value, lowest first: 0x0102 becomes 02 01 and six zero bytes.
        for (int i = 0; i < 8; ++i) s += char((v >> (8 * i)) & 0xFF);
    }
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Records, Zip64,
    testing::Values(
        Zip64Case{"end records", [](ZipArchive& a) { a.zip64End = true; }, zip::Status::ok, true},
        Zip64Case{"end records and a comment",
                  [](ZipArchive& a) {
                      a.zip64End = true;
                      // The comment moves the end record away from the end of the file, so the
                      // locator has to be sought in front of the record that was found, not at a
                      // fixed distance from the end.
                      a.comment = std::string(3000, 'c');
                  },
                  zip::Status::ok, true},
        Zip64Case{"sizes and offsets in extra fields",
                  [](ZipArchive& a) {
                      a.zip64End = true;
                      for (ZipMember& m : a.members) m.zip64 = kZip64All;
                  },
                  zip::Status::ok, true},
        Zip64Case{"offset alone in the extra field",
                  [](ZipArchive& a) {
                      // The extra field holds a value just for those central fields that are all
                      // ones. Its single value here is the offset, and a reader expecting a fixed
                      // layout would take it for the unpacked size.
                      for (ZipMember& m : a.members) m.zip64 = kZip64Offset;
                  },
                  zip::Status::ok, true},
        Zip64Case{"sizes alone in the extra field",
                  [](ZipArchive& a) {
                      for (ZipMember& m : a.members) m.zip64 = kZip64Uncompressed | kZip64Compressed;
                  },
                  zip::Status::ok, true},
        Zip64Case{"extra field lacks a value it should hold",
                  [](ZipArchive& a) {
                      for (ZipMember& m : a.members) {
                          m.zip64 = kZip64Uncompressed | kZip64Compressed;
                          // Both sizes are marked as held in the extra field, but it has the
                          // unpacked one alone; the packed size is nowhere to be found, so the
                          // members are refused.
                          m.zip64Extra = zip64Values({uint64_t(m.data.size())});
                      }
                  },
                  zip::Status::ok, false},
        Zip64Case{"extra field offset beyond the file",
                  [](ZipArchive& a) {
                      for (ZipMember& m : a.members) {
                          m.zip64 = kZip64Offset;
                          // Cut down to 32 bits, 2^40 would become 0, which is where the first
                          // member's header lies, so the offset has to be kept and checked in 64
                          // bits.
                          m.zip64Extra = zip64Values({uint64_t(1) << 40});
                      }
                  },
                  zip::Status::ok, false},
        Zip64Case{"extra block longer than the extra field",
                  [](ZipArchive& a) {
                      for (ZipMember& m : a.members) {
                          m.compressedSize = m.uncompressedSize = 0xFFFFFFFF;
                          // The block states 0x20 = 32 bytes of data while 8 follow. It is written
                          // by hand, with zip64 left at 0, so that the builder doesn't put a
                          // correct block in front of it.
                          m.extra = std::string("\x01\x00\x20\x00", 4) + zip64Values({m.data.size()});
                      }
                  },
                  zip::Status::ok, false},
        Zip64Case{"ZIP64 end record missing behind the locator",
                  [](ZipArchive& a) {
                      a.zip64End = true;
                      // The locator still points at the record, but the signature there is one
                      // off. The plain end record can't stand in for it, as its count, size and
                      // offset are all ones.
                      a.zip64EndSignature = 0x06064b51;
                  },
                  zip::Status::directoryUnreachable, false},
        Zip64Case{"ZIP64 directory offset beyond the file",
                  [](ZipArchive& a) {
                      a.zip64End = true;
                      a.zip64DirectoryOffset = uint64_t(1) << 40;
                  },
                  zip::Status::directoryUnreachable, false},
        Zip64Case{"data descriptors",
                  [](ZipArchive& a) {
                      // Descriptors exist with and without a leading signature, and nothing in the
                      // headers tells which; taking sizes from the central record avoids having to
                      // know.
                      a.members[0].descriptor = ZipMember::Descriptor::plain;
                      a.members[1].descriptor = ZipMember::Descriptor::withSignature;
                  },
                  zip::Status::ok, true},
        Zip64Case{"streamed: ZIP64 data descriptors and local extra fields",
                  [](ZipArchive& a) {
                      a.zip64End = true;
                      for (ZipMember& m : a.members) {
                          m.descriptor = ZipMember::Descriptor::zip64;
                          m.localCompressedSize = m.localUncompressedSize = 0xFFFFFFFF;
                          // A block of 0x10 = 16 bytes with two zero sizes, as a writer leaves it
                          // before the sizes are known. It must be stepped over to reach the data,
                          // and its zeros must not be believed.
                          m.localExtra = std::string("\x01\x00\x10\x00", 4) + zip64Values({0, 0});
                      }
                  },
                  zip::Status::ok, true}),
    [](const testing::TestParamInfo<Zip64Case>& param) {
        std::string name;
        for (const char* p = param.param.what; *p; ++p) name += std::isalnum(uint8_t(*p)) ? *p : '_';
        return name;
    });

// Another block in front of the ZIP64 one, and a ZIP64 block in the extra of
// a record that needs none: both are read past.
TEST(ZipFileSystem, Zip64ExtraAmongOtherBlocks) {
    TempDir dir;
    const std::string data = binaryData(3000);
    ZipArchive a;
    a.members = {{"late.bin", data, 8}, {"needless.bin", data, 0}};
    a.members[0].compressedSize = 0xFFFFFFFF;
    a.members[0].localCompressedSize = 7;
    // The first block takes 4 + 5 = 9 bytes and the ZIP64 header 4 more, hence the length 13,
    // which is given because the literal contains zero bytes. One value follows, since the packed
    // size is the one field set to all ones.
    a.members[0].extra = std::string("\x55\x54\x05\x00\x03\x01\x02\x03\x04\x01\x00\x08\x00", 13) +
                         zip64Values({deflateRaw(data).size()});
    // No central field is all ones here, so the value 1 must not replace a size or the offset.
    a.members[1].extra = std::string("\x01\x00\x08\x00", 4) + zip64Values({1});
    Opened o = openZip(dir.file("z.zip", a.build()));
    EXPECT_EQ(member(*o.source, "late.bin"), data);
    EXPECT_EQ(member(*o.source, "needless.bin"), data);
}

// The archive stays open between requests, but a path that names another
// file by now is read afresh: the answer comes wholly from the new archive.
TEST(ZipFileSystem, ArchiveReplacedOnDiskGivesItsNewContents) {
    TempDir dir;
    ZipArchive first;
    first.members = {{"a.txt", "first version"}, {"kept.txt", "kept", 0}};
    ZipArchive second;  // a.txt moves and grows; its old offset holds other data
    second.members = {
        {"pad.bin", binaryData(3000), 0}, {"a.txt", "the second, longer version"}, {"new.txt", "new"}};
    ZipArchive third;
    third.members = {{"a.txt", "third", 0}};
    const std::string path = dir.file("a.zip", first.build());
    Opened o = openZip(path);
    ASSERT_TRUE(o.source->isValid());
    EXPECT_EQ(member(*o.source, "a.txt"), "first version");

    // The rename puts a different file under the path while the source may still hold the old one
    // open. Writing next.zip to the same directory first keeps the rename within one file system.
    std::filesystem::rename(dir.file("next.zip", second.build()), path);
    EXPECT_EQ(member(*o.source, "a.txt"), "the second, longer version");
    EXPECT_EQ(member(*o.source, "new.txt"), "new");
    // A name that existed in the old archive alone must be gone, which shows that the listing was
    // replaced and not merged.
    EXPECT_EQ(member(*o.source, "kept.txt"), "<null>");
    EXPECT_EQ(o.source->entries().size(), 3u);

    dir.file("a.zip", third.build());  // rewritten in place, shorter
    // This time the path still names the same file with new contents, so comparing file identity
    // alone would miss the change.
    EXPECT_EQ(member(*o.source, "a.txt"), "third");
    EXPECT_EQ(member(*o.source, "new.txt"), "<null>");

    dir.file("a.zip", "no archive at all, and longer than the last one was");
    EXPECT_EQ(member(*o.source, "a.txt"), "<null>");
    std::filesystem::remove(path);
    // On POSIX an open file stays readable after its name is removed, so null here means that the
    // path is looked at again for the request.
    EXPECT_EQ(member(*o.source, "a.txt"), "<null>");
    EXPECT_TRUE(o.source->entries().empty());

    // Neither the unreadable contents nor the removal is final: the same source serves again once
    // an archive is back at its path.
    dir.file("a.zip", first.build());
    EXPECT_EQ(member(*o.source, "a.txt"), "first version");
    EXPECT_EQ(member(*o.source, "kept.txt"), "kept");
}

TEST(ZipFileSystem, JoinsTheChainUnlessBroken) {
    TempDir dir;
    ZipArchive good;
    good.members = {{"zipped/only.txt", "from zip"}};
    ZipArchive broken = good;
    broken.centralSignature = 0;
    // One capture spans the three calls to keep their messages out of the test's output; the text
    // itself is dropped.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(addZipFileSystem((dir.path() / "missing.zip").c_str()));
    EXPECT_FALSE(addZipFileSystem(dir.file("broken.zip", broken.build()).c_str()));
    EXPECT_TRUE(addZipFileSystem(dir.file("good.zip", good.build()).c_str()));
    testing::internal::GetCapturedStdout();
    // Asks the chain rather than a source, so this also shows that the broken archives added
    // before the good one don't stand in its way.
    std::unique_ptr<DataBuffer> b(getFile("Zipped\\Only.txt"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->getPtr(0)), size_t(b->getLength())),
              "from zip");
    EXPECT_EQ(getFile("zipped/other.txt"), nullptr);
}

}  // namespace
