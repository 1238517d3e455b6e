// Hostile input: lying headers, truncations, broken prefix codes, distances
// outside the history, damaged and random packed data. Every case must end in
// the failure result (or, for truncations that keep a member whole, in that
// member's exact bytes), never in a crash, a hang or a leak.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "rar/rar.h"
#include "rar_test_util.h"
#include "support/checked.h"

using rar::Status;
using namespace rartest;

namespace {

// file.txt of rar2-unix-owner.rar: the smallest 2.0 stream, "foo\n".
FileEntry fooEntry() {
    // The 17 packed bytes are the yardstick for the size cases below: a claimed packed size of 18
    // reaches one byte past the archive. The entry keeps the default version of 20.
    FileEntry e;
    e.name = "file.txt";
    e.packed = fromHex("0004000000000000008aee82affe21dd68");
    e.unpSize = 4;
    e.crc = 0x7e3265a8;
    e.method = 0x33;
    return e;
}

// The archive is kept as a callable, so its bytes are built when the test runs and not while the
// static table is set up.
struct HeaderCase {
    const char* name;
    std::function<Bytes()> build;
    Status expected;
};
// GoogleTest finds this overload by argument-dependent lookup and uses it when it reports a
// parameter. Without it, the struct would be dumped as raw bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

// The change is made before the headers are built, so appendFile() computes a matching CRC over
// the altered fields. A case therefore tests the altered field and not a CRC mismatch, unless it
// sets badCrc.
Bytes withFoo(const std::function<void(FileEntry&)>& change) {
    FileEntry e = fooEntry();
    change(e);
    return buildArchive({e});
}

// This edits finished bytes and leaves the header CRC as it was. Offsets count from the archive
// start: the marker fills 0 to 6, then the main header has its CRC at 7, type at 9, flags at 10
// and size at 12. The index must lie inside the archive.
Bytes patched(Bytes b, size_t at, uint8_t value) {
    b[at] = value;
    return b;
}

// Statuses follow how far a bad field lets the reader get. A file header that cannot be accepted
// gives NotFound, while a good header with impossible sizes or settings gives its own reason. The
// expansion pair probes a limit of 4096 output bytes per packed byte: with 17 packed bytes, 69632
// is still tried and fails in decoding as BadData, but 69633 is refused at once as TooLarge.
const HeaderCase kHeaderCases[] = {
    {"Baseline", [] { return withFoo([](FileEntry&) {}); }, Status::Ok},
    {"Empty", [] { return Bytes(); }, Status::NotRar},
    {"MarkerOnly", [] { return Bytes(rar::kMarker, rar::kMarker + 7); }, Status::BadMainHeader},
    {"OlderFormat", [] { return fromHex("52457e5e0000000000000000000000"); }, Status::NotRar},
    {"LaterFormat", [] { return patched(withFoo([](FileEntry&) {}), 6, 1); }, Status::NotRar},
    {"MainCrcWrong", [] { return patched(withFoo([](FileEntry&) {}), 7, 0); }, Status::BadMainHeader},
    {"MainTypeWrong", [] { return patched(withFoo([](FileEntry&) {}), 9, 0x74); },
     Status::BadMainHeader},
    {"MainSizeTooSmall", [] { return patched(withFoo([](FileEntry&) {}), 12, 12); },
     Status::BadMainHeader},
    {"MainSizePastEnd", [] { return patched(patched(withFoo([](FileEntry&) {}), 12, 0xFF), 13, 0xFF); },
     Status::BadMainHeader},
    {"MainTruncated",
     [] {
         // The marker and main header take 7 + 13 = 20 bytes, so cutting at 15 leaves only 8 of
         // the 13 header bytes.
         Bytes b = archiveStart();
         b.resize(15);
         return b;
     },
     Status::BadMainHeader},
    {"Volume",
     [] {
         Bytes b = archiveStart(rar::kMainVolume);
         appendFile(b, fooEntry());
         return b;
     },
     Status::Volume},
    {"ArchiveComment",
     [] {
         Bytes b = archiveStart(rar::kMainComment);
         appendFile(b, fooEntry());
         return b;
     },
     Status::Comment},
    {"EncryptedHeaders",
     [] {
         Bytes b = archiveStart(rar::kMainEncryptedHeaders);
         appendFile(b, fooEntry());
         return b;
     },
     Status::EncryptedHeaders},
    {"FileCrcWrong", [] { return withFoo([](FileEntry& e) { e.badCrc = true; }); }, Status::NotFound},
    {"FileHeadSizeTooSmall", [] { return withFoo([](FileEntry& e) { e.headSize = 31; }); },
     Status::NotFound},
    {"FileHeadSizePastEnd", [] { return withFoo([](FileEntry& e) { e.headSize = 0xFFFF; }); },
     Status::NotFound},
    {"NameSizeBeyondHeader", [] { return withFoo([](FileEntry& e) { e.nameSize = 200; }); },
     Status::NotFound},
    {"LargeSizesWithoutRoom",
     [] {
         // The fixed fields take 32 bytes and the two high size words 8 more. A header size of 36
         // ends halfway through those words, and the zero name size makes sure that the name is
         // not what fails to fit.
         return withFoo([](FileEntry& e) {
             e.flags |= rar::kFileLargeSizes;
             e.headSize = 36;
             e.nameSize = 0;
         });
     },
     Status::NotFound},
    {"FileComment", [] { return withFoo([](FileEntry& e) { e.flags |= rar::kFileComment; }); },
     Status::NotFound},
    {"PackSizePastEnd", [] { return withFoo([](FileEntry& e) { e.packSize = 18; }); },
     Status::Truncated},
    {"PackSizeHuge", [] { return withFoo([](FileEntry& e) { e.packSize = 0xFFFFFFFF; }); },
     Status::Truncated},
    {"HighPackSize",
     [] {
         // The high word adds 2^32 to the packed size, making it 4294967313. A reader that dropped
         // the high word would see a plausible 17 and decode normally.
         return withFoo([](FileEntry& e) {
             e.flags |= rar::kFileLargeSizes;
             e.highPack = 1;
         });
     },
     Status::TooLarge},
    {"HighUnpSize",
     [] {
         return withFoo([](FileEntry& e) {
             e.flags |= rar::kFileLargeSizes;
             e.highUnp = 1;
         });
     },
     Status::TooLarge},
    {"ZeroHighSizes", [] { return withFoo([](FileEntry& e) { e.flags |= rar::kFileLargeSizes; }); },
     Status::Ok},
    {"UnpSizeMax", [] { return withFoo([](FileEntry& e) { e.unpSize = 0xFFFFFFFF; }); },
     Status::TooLarge},
    {"UnpSizeAboveCap",
     [] { return withFoo([](FileEntry& e) { e.unpSize = uint32_t(support::kMaxMemberBytes + 1); }); },
     Status::TooLarge},
    {"UnpSizeBeyondExpansion", [] { return withFoo([](FileEntry& e) { e.unpSize = 17 * 4096 + 1; }); },
     Status::TooLarge},
    {"UnpSizeLongerThanStream", [] { return withFoo([](FileEntry& e) { e.unpSize = 17 * 4096; }); },
     Status::BadData},
    {"UnpSizeShorterThanStream", [] { return withFoo([](FileEntry& e) { e.unpSize = 3; }); },
     Status::CrcMismatch},
    {"PackedDataCut", [] { return withFoo([](FileEntry& e) { e.packed.resize(10); }); },
     Status::BadData},
    {"StoredLongerThanData",
     [] {
         // Stored data is copied as it is, so three bytes cannot yield the four claimed. This is
         // refused as Truncated, not reported later as a CRC mismatch.
         FileEntry e = storedEntry("file.txt", "abc");
         e.unpSize = 4;
         return buildArchive({e});
     },
     Status::Truncated},
    {"FileCrcField", [] { return withFoo([](FileEntry& e) { e.crc ^= 1; }); }, Status::CrcMismatch},
    {"Version50", [] { return withFoo([](FileEntry& e) { e.unpVer = 50; }); },
     Status::UnsupportedVersion},
    {"Version21", [] { return withFoo([](FileEntry& e) { e.unpVer = 21; }); },
     Status::UnsupportedVersion},
    {"Version12", [] { return withFoo([](FileEntry& e) { e.unpVer = 12; }); },
     Status::UnsupportedVersion},
    {"Method36", [] { return withFoo([](FileEntry& e) { e.method = 0x36; }); },
     Status::UnsupportedMethod},
    {"SplitBefore", [] { return withFoo([](FileEntry& e) { e.flags |= rar::kFileSplitBefore; }); },
     Status::SplitMember},
    {"SplitAfter", [] { return withFoo([](FileEntry& e) { e.flags |= rar::kFileSplitAfter; }); },
     Status::SplitMember},
    {"Directory", [] { return withFoo([](FileEntry& e) { e.flags |= rar::kFileDictMask; }); },
     Status::Directory},
    {"DosDirectoryAttribute",
     [] {
         // The dictionary bits in the flags stay clear here, so attribute bit 0x10 is the only
         // thing that marks this entry as a directory.
         return withFoo([](FileEntry& e) {
             e.unpVer = 15;
             e.attributes = 0x10;
         });
     },
     Status::Directory},
    // A solid flag on the first member has nothing to continue: decode afresh.
    {"SolidFirst", [] { return withFoo([](FileEntry& e) { e.flags |= rar::kFileSolid; }); }, Status::Ok},
    {"AfterSubHeader",
     [] {
         // The block is well formed, with a valid CRC and a size of 7 + 2 = 9, so NotFound comes
         // from its type and not from damage. The good member behind it must not be reached.
         Bytes b = archiveStart();
         appendBlock(b, 0x77, 0, fromHex("0100"));
         appendFile(b, fooEntry());
         return b;
     },
     Status::NotFound},
    {"AfterEndBlock",
     [] {
         // A complete, valid member follows the end block, so the case fails if the walk carries
         // on past that block.
         Bytes b = archiveStart();
         appendBlock(b, 0x7B, 0x4000, {});
         appendFile(b, fooEntry());
         return b;
     },
     Status::NotFound},
    {"AfterCommentBlock",
     [] {
         Bytes b = archiveStart();
         appendBlock(b, 0x75, 0, fromHex("0000140000000000"));
         appendFile(b, fooEntry());
         return b;
     },
     Status::NotFound},
};

class HeaderTest : public ::testing::TestWithParam<HeaderCase> {};

// The member is stored as "file.txt" but requested as "FILE.TXT", so the cases that expect Ok also
// prove that lookup ignores case.
TEST_P(HeaderTest, RefusedWithReason) {
    Bytes archive = GetParam().build();
    Extracted r = extract(archive, "FILE.TXT");
    EXPECT_EQ(r.status, GetParam().expected) << rar::statusName(r.status);
    if (GetParam().expected == Status::Ok) {
        EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "foo\n");
    }

    // Listing runs on the same bytes, whatever extraction made of them. No archive here holds more
    // than one member, and a list must be handed out exactly when the count is positive.
    // rarFreeList() is called in either case, so it must accept null.
    RarListNode* list = nullptr;
    int count = rarListFilesMem(archive.data(), archive.size(), &list);
    EXPECT_LE(count, 1);
    EXPECT_EQ(count > 0, list != nullptr);
    rarFreeList(list);
}

INSTANTIATE_TEST_SUITE_P(Rar, HeaderTest, ::testing::ValuesIn(kHeaderCases),
                         [](const ::testing::TestParamInfo<HeaderCase>& p) {
                             // GoogleTest needs these names to be unique within the table and made
                             // of letters, digits and underscores, so a new case name must keep to
                             // that.
                             return std::string(p.param.name);
                         });

// ---- 2.0 streams built bit by bit ------------------------------------------

struct StreamCase {
    const char* name;
    std::function<Bytes()> stream;
    // Its length becomes the claimed unpacked size and its CRC goes into the header. In failing
    // cases it decides how many bytes the decoder tries to produce before it may stop.
    std::string output;  // what the member claims to hold
    Status expected;
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

// Main code of four 2-bit symbols: 'a' 00, 'b' 01, 256 (repeat) 10, 261 (short match) 11.
std::vector<uint8_t> fourSymbols() {
    // Four 2-bit codes fill the code space exactly, as 4 × 1/4 = 1, so every bit pair decodes to
    // something. Codes go out in symbol order, which is why 'a' gets 00 and 261 gets 11. All other
    // lengths stay zero.
    std::vector<uint8_t> lengths(374, 0);
    lengths['a'] = lengths['b'] = lengths[256] = lengths[261] = 2;
    return lengths;
}

Bytes stream(const std::vector<uint8_t>& lengths,
             const std::vector<std::pair<uint32_t, unsigned>>& bits) {
    // The tables take 2 + 19 × 4 + 374 × 5 = 1948 bits, which is four bits into byte 244. The
    // symbols follow directly, without alignment, and finish() leaves zero bits in the last byte.
    BitWriter w;
    putLzTables(w, lengths);
    for (auto [value, count] : bits) w.put(value, count);
    return w.finish();
}

// Each pair is a value and its bit count. They carry these meanings only under the fourSymbols()
// table; with another table they are just bit patterns.
constexpr std::pair<uint32_t, unsigned> A{0, 2}, B{1, 2}, Repeat{2, 2}, Short{3, 2};

const StreamCase kStreamCases[] = {
    {"Literals",
     [] {
         return stream(fourSymbols(), {A, B, B, A});
     },
     "abba", Status::Ok},
    // Short match slot 0: distance 1 + two extra bits, length 2.
    {"ShortMatch",
     [] {
         // The extra bits hold 1, so the distance is 1 + 1 = 2. Copying two bytes from there
         // repeats "ab".
         return stream(fourSymbols(), {A, B, Short, {1, 2}});
     },
     "abab", Status::Ok},
    {"RepeatLastMatch",
     [] {
         return stream(fourSymbols(), {A, B, Short, {1, 2}, Repeat});
     },
     "ababab", Status::Ok},
    // A match running past the member is cut at its size.
    {"MatchCutAtSize",
     [] {
         // These are the bits of ShortMatch, but the member claims three bytes, so only the first
         // byte of the two-byte copy may be written.
         return stream(fourSymbols(), {A, B, Short, {1, 2}});
     },
     "aba", Status::Ok},
    {"DistanceBeforeStart",
     [] {
         // The distance is 1, the smallest there is, but nothing has been written yet.
         return stream(fourSymbols(), {Short, {0, 2}});
     },
     "aa", Status::BadData},
    {"DistanceBeyondHistory",
     [] {
         // One byte of history exists and the distance is 2, so the copy would begin one byte
         // before the start.
         return stream(fourSymbols(), {A, Short, {1, 2}});
     },
     "aaa", Status::BadData},
    {"RepeatWithoutMatch", [] { return stream(fourSymbols(), {Repeat}); }, "aa", Status::BadData},
    {"ReadPastEnd",
     [] {
         // The stream ends exactly on a byte boundary, as 1948 + 4 = 1952 bits. A decoder that fed
         // itself zero bits past the end would read 'a' eight times and match both the claimed
         // output and its CRC, so only a real check for the end of input yields BadData.
         return stream(fourSymbols(), {A, B});
     },
     "abaaaaaaaa", Status::BadData},
    {"UnassignedPattern",
     [] {
         // With a single 2-bit code, only 00 is assigned. The pattern 11 that follows the first
         // 'a' belongs to no symbol.
         std::vector<uint8_t> lengths(374, 0);
         lengths['a'] = 2;
         return stream(lengths, {A, {3, 2}, A, A});
     },
     "aaaa", Status::BadData},
    {"MainCodeOversubscribed",
     [] {
         // Three 1-bit codes need 3 × 1/2 = 1.5 times the code space, so no prefix code with these
         // lengths exists.
         std::vector<uint8_t> lengths(374, 0);
         lengths['a'] = lengths['b'] = lengths['c'] = 1;
         return stream(lengths, {A, A, A, A});
     },
     "aaaa", Status::BadData},
    {"PrecodeOversubscribed",
     [] {
         // All 19 precode lengths are 1, far more than the two codes that one bit allows. The 32
         // zero bits at the end give the reader further input, so running out is not what stops it
         // at once.
         BitWriter w;
         w.put(0, 2);
         for (int i = 0; i < 19; ++i) w.put(1, 4);
         w.put(0, 32);
         return w.finish();
     },
     "a", Status::BadData},
    {"RepeatLengthAtIndexZero",
     [] {
         // Every precode symbol has length 5, so the 5-bit value 16 is symbol 16, which repeats
         // the previous code length. As the first symbol it has no previous length to repeat. The
         // next two bits are its repeat count.
         BitWriter w;
         w.put(0, 2);
         for (int i = 0; i < 19; ++i) w.put(5, 4);
         w.put(16, 5);
         w.put(0, 2);
         w.put(0, 32);
         return w.finish();
     },
     "a", Status::BadData},
    {"TableHeaderCut",
     [] {
         // The whole stream is 244 bytes. The first 100 hold 800 bits, 78 of them before the
         // lengths, which leaves room for 144 of the 374 lengths.
         Bytes s = stream(fourSymbols(), {A});
         s.resize(100);
         return s;
     },
     "a", Status::BadData},
    // Nothing packed cannot justify any output.
    {"EmptyStream", [] { return Bytes(); }, "a", Status::TooLarge},
    // Symbol 269 starts a new table mid-stream.
    {"SecondTable",
     [] {
         // In the first table 'x' is the bit 0 and 269 is the bit 1. The new table starts at the
         // very next bit, and after it 01 means 'b', so old codes left in place would give a
         // different result.
         std::vector<uint8_t> first(374, 0);
         first['x'] = first[269] = 1;
         BitWriter w;
         putLzTables(w, first);
         w.put(0, 1);
         w.put(1, 1);
         putLzTables(w, fourSymbols());
         w.put(1, 2);
         return w.finish();
     },
     "xb", Status::Ok},
};

class StreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamTest, DecodesOrFails) {
    const StreamCase& c = GetParam();
    FileEntry e;
    e.name = "s";
    e.method = 0x33;
    e.packed = c.stream();
    e.unpSize = uint32_t(c.output.size());
    e.crc = crcOf(reinterpret_cast<const uint8_t*>(c.output.data()), c.output.size());
    Extracted r = extract(buildArchive({e}), "s");
    // extract() reports BadArgument if a failed call leaves a buffer or a size behind, so this
    // comparison also checks that failures return nothing.
    EXPECT_EQ(r.status, c.expected) << rar::statusName(r.status);
    if (c.expected == Status::Ok) {
        EXPECT_EQ(std::string(r.data.begin(), r.data.end()), c.output);
    }
}

INSTANTIATE_TEST_SUITE_P(Rar20, StreamTest, ::testing::ValuesIn(kStreamCases),
                         [](const ::testing::TestParamInfo<StreamCase>& p) {
                             return std::string(p.param.name);
                         });

// ---- damaged real archives ---------------------------------------------------

struct Span {
    std::string name;
    // The end is exclusive, so it is also the shortest archive length that still holds the
    // member's packed data whole.
    size_t begin, end;  // packed data
};

// Walks the headers without decoding anything. An archive that does not open gives an empty
// result, which callers must rule out before they rely on the spans.
std::vector<Span> memberSpans(const Bytes& archive) {
    std::vector<Span> spans;
    rar::MemorySource source(archive.data(), archive.size());
    rar::ArchiveReader reader(source, nullptr);
    if (reader.open() != Status::Ok) return spans;
    rar::MemberHeader m{};
    while (reader.next(m)) {
        spans.push_back({m.name, size_t(m.dataOffset), size_t(m.dataOffset + m.dataSize)});
    }
    return spans;
}

// A step of 1 tries every possible length of a file. Larger steps keep the run time down, since
// each length extracts every member twice.
TEST(RarHostile, TruncatedArchives) {
    const struct {
        const char* file;
        size_t step;
    } cases[] = {{"rar2-unix-owner.rar", 1},
                 {"rar15-nocomment.rar", 1},
                 {"rar202-psw-nocomment.rar", 1},
                 {"test_read_format_rar.rar", 1},
                 {"test_v2solid5.rar", 13},
                 {"test_v2.rar", 331},
                 {"Rar15.rar", 293},
                 {"mm.rar", 997}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Bytes full = readFixture(c.file);
        std::vector<Span> spans = memberSpans(full);
        ASSERT_FALSE(spans.empty());
        for (size_t len = 0; len < full.size(); len += c.step) {
            SCOPED_TRACE(len);
            Bytes cut(full.begin(), full.begin() + std::ptrdiff_t(len));
            RarListNode* list = nullptr;
            int count = rarListFilesMem(cut.data(), cut.size(), &list);
            // The cast turns a negative count into a huge number, so this rejects error values as
            // well as surplus members.
            EXPECT_LE(size_t(count), spans.size());
            rarFreeList(list);
            for (const Span& s : spans) {
                Extracted r = extract(cut, s.name.c_str(), "password");
                Extracted whole = extract(full, s.name.c_str(), "password");
                // The check works in both directions. Success requires the packed data to lie
                // within the cut and to give the same bytes as the full archive, and a member that
                // the full archive yields may fail only if its data was cut.
                if (r.status == Status::Ok) {
                    EXPECT_LE(s.end, len);
                    EXPECT_EQ(r.data, whole.data);
                } else {
                    EXPECT_TRUE(r.data.empty());
                    if (whole.status == Status::Ok) {
                        EXPECT_GT(s.end, len);
                    }
                }
            }
        }
    }
}

TEST(RarHostile, DamagedPackedData) {
    const struct {
        const char* file;
        const char* member;
        int rounds;
    } cases[] = {{"test_v2.rar", "p1.bin", 150},
                 {"test_v2.rar", "pMM.bin", 150},
                 {"test_v2solid5.rar", "p5_solid.bin", 100},
                 {"mm.rar", "1.M", 40},
                 {"Rar15.rar", "TECT.TXT", 150},
                 {"Rar15.rar", "EXE\\TEST.EXE", 40},
                 {"AY.RAR", "XENON.AY", 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        Bytes full = readFixture(c.file);
        Span span{};
        for (const Span& s : memberSpans(full)) {
            if (s.name == c.member) span = s;
        }
        // If no member has the name, the span stays 0 to 0 and the test stops here, before the
        // distribution is given an empty range.
        ASSERT_LT(span.begin, span.end);
        const Bytes good = extract(full, c.member).data;
        ASSERT_FALSE(good.empty());
        std::mt19937 rng(1234);
        int failures = 0;
        for (int round = 0; round < c.rounds; ++round) {
            Bytes damaged = full;
            std::uniform_int_distribution<size_t> at(span.begin, span.end - 1);
            // Rounds cycle through one, two and three flips. Two flips can hit the same bit and
            // cancel out, which the Ok branch below permits because the output must then equal the
            // good data.
            int flips = 1 + round % 3;
            for (int f = 0; f < flips; ++f) damaged[at(rng)] ^= uint8_t(1u << (rng() % 8));
            Extracted r = extract(damaged, c.member);
            if (r.status == Status::Ok) {
                EXPECT_EQ(r.data, good);  // only flips in bits the decoder never reads
            } else {
                ++failures;
                // Flips stay inside the packed data, so the headers remain intact and no
                // header-related status is acceptable.
                EXPECT_TRUE(r.status == Status::BadData || r.status == Status::CrcMismatch)
                    << rar::statusName(r.status);
            }
        }
        // Keeps the test from passing when damage has no effect: with 150 rounds, at least 76 must
        // fail.
        EXPECT_GT(failures, c.rounds / 2);
    }
}

TEST(RarHostile, RandomPackedData) {
    std::mt19937 rng(99);
    for (int round = 0; round < 600; ++round) {
        FileEntry e;
        e.name = "r";
        e.unpVer = round % 3 == 0 ? 15 : round % 3 == 1 ? 20 : 13;
        e.method = 0x33;
        // Sizes run from 10 to 709 bytes. At 4096 output bytes per packed byte even 10 bytes allow
        // 40960, above the largest claim of 40000, so the size limit does not refuse the entry
        // before decoding.
        e.packed.resize(10 + size_t(rng() % 700));
        for (uint8_t& b : e.packed) b = uint8_t(rng());
        e.unpSize = uint32_t(1 + rng() % 40000);
        // The CRC is random too, so output of the right length still has to end in CrcMismatch,
        // short of a 1 in 2^32 coincidence.
        e.crc = uint32_t(rng());
        Extracted r = extract(buildArchive({e}), "r");
        EXPECT_TRUE(r.status == Status::BadData || r.status == Status::CrcMismatch)
            << round << ": " << rar::statusName(r.status);
        EXPECT_TRUE(r.data.empty());
    }
}

}  // namespace
