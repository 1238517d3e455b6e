// Archives of the 3.x and 4.x archivers (unpack version 29) from
// tests/fixtures/rar-later/, checked against table.json, plus the ways a file
// can go wrong under the reader: FIFOs, directories, truncation while reading.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../images/json_lite.h"
#include "rar/rar.h"
#include "rar29_writer.h"
#include "rar_test_util.h"
#include "vfs/data_buffer.h"
#include "vfs/rar_file_system.h"

using rar::Status;
using namespace rartest;

namespace {

// The environment variable replaces the fixture root. Without it the path is relative, so the
// tests must then start in the directory that contains tests/.
std::string laterPath(const std::string& name) {
    const char* root = std::getenv("PELAGIC_FIXTURES");
    return std::string(root ? root : "tests/fixtures") + "/rar-later/" + name;
}

// A file that cannot be opened gives an empty result and no error, so a caller that depends on the
// content has to check for that.
Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Parsed once, on first use. The static value lives until the program ends, which keeps the
// pointers handed out by rar29Rows valid. If the table cannot be read nothing fails here; the row
// count check in EveryMemberAsTheTableSays is what notices.
const jsonlite::Value& table() {
    static const jsonlite::Value t = [] {
        std::ifstream f(laterPath("table.json"));
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        jsonlite::Value v;
        jsonlite::Parser(text).parse(v);
        return v;
    }();
    return t;
}

// The archives of this format family in the table (RAR 5 rows are not ours).
std::vector<const jsonlite::Value*> rar29Rows() {
    std::vector<const jsonlite::Value*> rows;
    // rfind with position 0 can match at the very start alone, so this tests for a prefix.
    for (const jsonlite::Value& a : table().items)
        if (a["format"].s.rfind("rar5", 0) != 0) rows.push_back(&a);
    return rows;
}

// stoul throws on text that is not hexadecimal. Both callers test extractable first, which insists
// on a string in crc32.
uint32_t hexCrc(const std::string& s) { return uint32_t(std::stoul(s, nullptr, 16)); }

// A member the table says a correct reader of single archives extracts.
bool extractable(const jsonlite::Value& archive, const jsonlite::Value& m) {
    const std::string& expected = m["expected"].s;
    // A null volumes field marks a single archive. Directories, links, members without a checksum
    // and members whose expected result mentions an error or damage are ruled out, because there
    // are no bytes to compare them with.
    return archive["volumes"].kind == jsonlite::Value::null && !m["dir"].b && !m["link"].b &&
           m["crc32"].kind == jsonlite::Value::string && expected.find("error") == std::string::npos &&
           expected.find("damaged") == std::string::npos;
}

// Table names use '/'; the library matches either separator.
struct Got {
    bool ok;
    Bytes data;
};
Got getFile(const std::string& path, const std::string& name, const char* password) {
    // Both outputs start with junk, a non-null pointer and 99, so the failure branch below proves
    // that rarGetFile resets them and does not merely leave them alone.
    uint8_t* data = reinterpret_cast<uint8_t*>(&data);
    uint32_t size = 99;
    Got g{rarGetFile(&data, &size, name.c_str(), path.c_str(), password) != 0, {}};
    if (g.ok) {
        // The buffer comes from malloc and belongs to the caller, so it is copied and then
        // released with free.
        g.data.assign(data, data + size);
        std::free(data);
    } else {
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
    }
    return g;
}

int listCount(const std::string& path, const char* password) {
    // A failed listing leaves the pointer as it was, as the FIFO test checks, so it needs a
    // defined value before it goes to rarFreeList.
    RarListNode* list = nullptr;
    int n = rarListFilesWithPassword(path.c_str(), password, &list);
    rarFreeList(list);
    return n;
}

}  // namespace

TEST(Rar29Fixtures, EveryMemberAsTheTableSays) {
    const auto rows = rar29Rows();
    // With a missing or empty table the loops below would check nothing and pass.
    ASSERT_GE(rows.size(), 8u);
    unsigned right = 0, total = 0;
    for (const jsonlite::Value* a : rows) {
        const std::string path = laterPath((*a)["file"].s);
        const std::string password = (*a)["password"].s;
        const bool hiddenHeaders = (*a)["headers_encrypted"].b;
        SCOPED_TRACE((*a)["file"].s);
        // Encrypted headers: nothing to list without the password.
        if (hiddenHeaders) {
            EXPECT_EQ(listCount(path, ""), 0);
            EXPECT_EQ(listCount(path, "wrong password"), 0);
        }
        const int listed = listCount(path, password.c_str());
        // The member count is compared for single archives whose format is exactly rar29; other
        // rows are listed without a check of the number.
        if ((*a)["volumes"].kind == jsonlite::Value::null && (*a)["format"].s == "rar29") {
            EXPECT_EQ(size_t(listed), (*a)["members"].items.size());
        }

        // Opened without a password, so further down an encrypted member must not come out of it.
        RarFileSystem fs(path);
        for (const jsonlite::Value& m : (*a)["members"].items) {
            const std::string& name = m["name"].s;
            SCOPED_TRACE(name);
            ++total;
            // Encrypted headers hide the member list, so their members count as encrypted whatever
            // their own flag says.
            const bool encrypted = m["encrypted"].b || hiddenHeaders;
            const Got plain = getFile(path, name, "");
            const Got withPassword = getFile(path, name, password.c_str());
            std::unique_ptr<DataBuffer> viaVfs(fs.isValid() ? fs.getFile(name) : nullptr);
            // A member that cannot be extracted has to be refused on all three routes: without the
            // password, with it, and through the file system class.
            if (!extractable(*a, m)) {
                EXPECT_FALSE(plain.ok);
                EXPECT_FALSE(withPassword.ok);
                EXPECT_EQ(viaVfs, nullptr);
                ++right;
                continue;
            }
            const uint32_t crc = hexCrc(m["crc32"].s);
            const size_t size = size_t(m["size"].n);
            // d.txt of the encrypted test archive was made with a second
            // password, which the table does not record.
            std::string own = password;
            if (name == "d.txt" && (*a)["file"].s.find("rar4_encrypted.rar") != std::string::npos)
                own = "password2";
            // For an unencrypted member the first read is checked. Reading it with a password must
            // succeed too, which is tested below.
            const Got good = encrypted ? getFile(path, name, own.c_str()) : plain;
            EXPECT_TRUE(good.ok);
            EXPECT_EQ(good.data.size(), size);
            EXPECT_EQ(crcOf(good.data), crc);
            if (encrypted) {
                EXPECT_FALSE(plain.ok);
                EXPECT_EQ(viaVfs, nullptr);
            } else {
                EXPECT_TRUE(withPassword.ok);
                // Fatal on purpose, because the next lines dereference the buffer.
                ASSERT_NE(viaVfs, nullptr);
                EXPECT_EQ(size_t(viaVfs->getLength()), size);
                EXPECT_EQ(crcOf(viaVfs->getPtr(0), size), crc);
            }
            // Repeats the conditions of the checks above for the printed total. The total itself
            // is not asserted.
            if (good.ok && good.data.size() == size && crcOf(good.data) == crc) ++right;
        }
    }
    std::printf("rar 2.9 fixture members right: %u / %u\n", right, total);
}

// In a solid group a member is packed against the data of those before it. Asking for the third
// one first makes the reader unpack the earlier ones on its own, with nothing left over from a
// previous call.
TEST(Rar29Fixtures, SolidMembersInAnyOrder) {
    // Members 3, 2, 1 of a solid 2.9 group, each asked for first in its call.
    const std::string path = fixturePath("Rar.comment.rar");
    const struct {
        const char* name;
        uint32_t size, crc;
    } members[] = {{"jpg\\test.jpg", 40372, 0x088814e3},
                   {"exe/test.exe", 45056, 0xcfb109c8},
                   {"тест.txt", 15498, 0x9bd160fa}};
    for (const auto& m : members) {
        SCOPED_TRACE(m.name);
        const Got g = getFile(path, m.name, "");
        ASSERT_TRUE(g.ok);
        EXPECT_EQ(g.data.size(), m.size);
        EXPECT_EQ(crcOf(g.data), m.crc);
    }
}

TEST(Rar29Fixtures, WrongPasswordFails) {
    const std::string data = laterPath("libarchive_test_read_format_rar4_encrypted.rar");
    const std::string headers = laterPath("libarchive_test_read_format_rar4_encrypted_filenames.rar");
    for (const char* wrong : {"wrong", "passwor", "password2", "Пароль"}) {
        SCOPED_TRACE(wrong);
        // This entry is the real password of d.txt in the first archive, so that one pairing is
        // left out. For the other members it is as wrong as the rest.
        if (std::strcmp(wrong, "password2") != 0) {
            EXPECT_FALSE(getFile(data, "d.txt", wrong).ok);
        }
        EXPECT_FALSE(getFile(data, "b.txt", wrong).ok);
        EXPECT_FALSE(getFile(headers, "a.txt", wrong).ok);
        EXPECT_EQ(listCount(headers, wrong), 0);
    }
    // The names sit inside the encrypted headers, so with a wrong password the reader cannot tell
    // that the member exists and reports it as not found.
    EXPECT_EQ(extract(readFile(headers), "a.txt", "wrong").status, Status::NotFound);
}

// Every truncation and a spread of single-bit flips of each fixture: a call
// either fails or gives the member's exact bytes (the flip hit something
// that does not matter, such as padding or a field no reader uses).
TEST(Rar29Fixtures, DamagedCopiesNeverGiveWrongBytes) {
    for (const jsonlite::Value* a : rar29Rows()) {
        // Archives split over several volumes cannot be tested from one copy in memory.
        if ((*a)["volumes"].kind != jsonlite::Value::null) continue;
        const std::string file = (*a)["file"].s;
        SCOPED_TRACE(file);
        const Bytes whole = readFile(laterPath(file));
        const std::string password = (*a)["password"].s;
        for (const jsonlite::Value& m : (*a)["members"].items) {
            if (!extractable(*a, m)) continue;
            const std::string& name = m["name"].s;
            const uint32_t crc = hexCrc(m["crc32"].s);
            // The same exception for d.txt as in the fixture test. An archive with encrypted
            // headers uses the password of its table row throughout.
            const char* pw =
                name == "d.txt" && !(*a)["headers_encrypted"].b ? "password2" : password.c_str();
            // A failure status is accepted without a look at which one it is; the sole mistake
            // caught here is success with other bytes.
            auto check = [&](const Bytes& copy, size_t at) {
                Extracted r = extract(copy, name.c_str(), pw);
                if (r.status == Status::Ok) {
                    EXPECT_EQ(crcOf(r.data), crc) << name << " damaged at " << at;
                }
            };
            // Gives at most 97 positions per member whatever the file size: 1000 bytes make a step
            // of 11 and 91 positions. Adding 1 keeps the step above zero for files under 97 bytes,
            // where the loops would otherwise not advance.
            const size_t step = whole.size() / 97 + 1;
            // Starts at 0, so an empty archive is among the copies.
            for (size_t cut = 0; cut < whole.size(); cut += step)
                check(Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(cut)), cut);
            for (size_t at = 0; at < whole.size(); at += step) {
                Bytes copy = whole;
                // The flipped bit changes with the offset, so the damage is not confined to one
                // bit position.
                copy[at] ^= uint8_t(1u << (at % 8));
                check(copy, at);
            }
        }
    }
}

namespace {

// Runs `call` on a thread of its own and reports whether it finished within
// a generous deadline; `unblock` frees a call that did not.
bool finishesInTime(std::function<void()> call, std::function<void()> unblock) {
    // The promise is shared with the detached thread, so it stays alive for set_value even if this
    // function has already returned.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([call, done] {
        call();
        done->set_value();
    }).detach();
    if (finished.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return true;
    unblock();
    // The call holds references to the caller's variables. Waiting for it to end, late as it is,
    // keeps the thread from writing to them after they are gone.
    finished.wait();
    return false;
}

struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp writes the chosen name into its argument, so this has to be an array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/rar29_test_XXXXXX";
        // An empty path stands for failure. The tests assert on it before use, and the destructor
        // then removes nothing.
        path = mkdtemp(tmpl) ? tmpl : "";
    }
    ~TempDir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
};

}  // namespace

TEST(RarFiles, FifoAndDirectoryFailWithoutBlocking) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string fifo = dir.path + "/archive.rar";
    // Opening a FIFO for reading normally blocks until a writer appears, and here none does. That
    // is why the calls below run under a deadline.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A reader stuck in open() is released by opening the write end.
    auto unblock = [fifo] {
        // Without O_NONBLOCK this open would itself hang when no reader is waiting; with it the
        // call fails at once and fd is negative.
        int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
    };
    for (const std::string& path : {fifo, dir.path}) {
        SCOPED_TRACE(path);
        // Written on the worker thread and read on this one. Starting at -1 sets a call that never
        // stored a result apart from one that returned 0.
        std::atomic<int> listed{-1}, got{-1};
        // Its address goes into both output pointers, because the functions differ on failure: the
        // list functions must leave theirs untouched, while rarGetFile must set its own to null
        // and the size to 0.
        RarListNode sentinel{};
        RarListNode* list = &sentinel;
        uint8_t* data = reinterpret_cast<uint8_t*>(&sentinel);
        uint32_t size = 5;
        EXPECT_TRUE(finishesInTime([&] { listed = rarListFiles(path.c_str(), &list); }, unblock));
        // Adds to the first result, so the one check for 0 below covers both list functions.
        EXPECT_TRUE(finishesInTime(
            [&] { listed = listed + rarListFilesWithPassword(path.c_str(), "pw", &list); }, unblock));
        EXPECT_TRUE(
            finishesInTime([&] { got = rarGetFile(&data, &size, "a.txt", path.c_str(), ""); }, unblock));
        EXPECT_EQ(listed, 0);
        EXPECT_EQ(list, &sentinel);
        EXPECT_EQ(got, 0);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
    }
}

// One thread truncates the archive and puts it back, over and over, while
// another extracts from it: no signal, and every call gives either the exact
// member or the failure result.
TEST(RarFiles, ArchiveTruncatedWhileExtracting) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string path = dir.path + "/archive.rar";
    const Bytes whole = readFile(laterPath("libarchive_test_read_format_rar_compress_normal.rar"));
    ASSERT_FALSE(whole.empty());
    {
        // The inner scope closes the stream, which puts the whole archive on disk before the other
        // thread starts to cut it.
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(whole.data()), std::streamsize(whole.size()));
    }
    std::atomic<bool> stop{false};
    std::atomic<unsigned> cycles{0};
    std::thread mutator([&] {
        int fd = open(path.c_str(), O_WRONLY);
        // Leaving here, or through a break below, ends the thread without a message. If that
        // happens before the first full round, the check of cycles after the join fails.
        if (fd < 0) return;
        for (size_t i = 0; !stop; ++i) {
            // The multiplier scatters the cuts over the file instead of moving along it in order.
            // The first cut is at 0 and empties the file.
            const off_t cut = off_t((i * 7919) % whole.size());
            if (ftruncate(fd, cut) != 0) break;
            // Writes back exactly what was cut off, at its own offset, so the file position plays
            // no part and the bytes before the cut stay as they are.
            if (pwrite(fd, whole.data() + cut, whole.size() - size_t(cut), cut) < 0) break;
            ++cycles;
        }
        close(fd);
    });
    // No fatal assertion may stand between here and the join: returning with the thread still
    // running would destroy a joinable std::thread and end the program.
    unsigned ok = 0;
    for (int i = 0; i < 1000; ++i) {
        // The two names alternate, and both members have the same expected size and checksum.
        const char* name = i % 2 ? "LibarchiveAddingTest.html" : "testdir/LibarchiveAddingTest.html";
        const Got g = getFile(path, name, "");
        if (g.ok) {
            // How many calls succeed depends on timing, so the number is printed and not tested.
            ++ok;
            EXPECT_EQ(g.data.size(), 20111u);
            EXPECT_EQ(crcOf(g.data), 0x5e05a663u);
        }
    }
    stop = true;
    mutator.join();
    // Shows that the file really changed at least once; otherwise the loop above would have read a
    // quiet archive.
    EXPECT_GT(cycles.load(), 0u);
    std::printf("%u of 1000 extractions succeeded while the file changed\n", ok);
}

namespace {

// Deterministic text from a small vocabulary: compresses like prose.
Bytes prose(size_t size, uint32_t seed) {
    static const char* const kWords[] = {
        "lorem",  "ipsum", "dolor",   "sit",    "amet",       "consectetur", "adipiscing", "elit",
        "sed",    "do",    "eiusmod", "tempor", "incididunt", "ut",          "labore",     "et",
        "dolore", "magna", "aliqua",  "enim",   "ad",         "minim",       "veniam",     "quis"};
    Bytes b;
    uint32_t x = seed;
    while (b.size() < size) {
        // A linear congruential generator that wraps at 32 bits, so one seed gives the same text
        // on any platform. Its low bits repeat quickly, which is why the word is picked from the
        // bits above 16.
        x = x * 1103515245u + 12345u;
        const char* w = kWords[(x >> 16) % (sizeof kWords / sizeof *kWords)];
        b.insert(b.end(), w, w + std::strlen(w));
        b.push_back((x >> 8) % 13 == 0 ? '\n' : ' ');
    }
    // The last word usually runs past the requested size and is cut there.
    b.resize(size);
    return b;
}

}  // namespace

// Streams of the project's own 2.9 writer: several table blocks, matches at
// every distance class up to the 4 MiB window, literals only, long runs.
TEST(Rar29Written, StreamsRoundTrip) {
    Bytes random(200000);
    uint32_t x = 7;
    // The top byte of the generator leaves hardly anything to match, so this stream consists
    // mostly of literals.
    for (uint8_t& b : random) b = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
    Bytes far = prose(300000, 3);
    // Copied before the resize below, since far then holds 300000 bytes of prose followed by
    // 3894304 filler bytes.
    const Bytes tail = far;
    far.resize(4u << 20, 'x');
    far.insert(far.end(), tail.begin(), tail.end());  // copies from just under 4 MiB back
    const struct {
        const char* what;
        // The block field is the amount of input per table block: 500000 bytes at 100000 each make
        // the five blocks the first prose case is named for.
        Bytes data;
        size_t block;
    } cases[] = {
        {"one byte", Bytes{'a'}, 1u << 20}, {"prose, 5 blocks", prose(500000, 1), 100000},
        {"random", random, 1u << 20},       {"zeros", Bytes(1u << 20, 0), 1u << 20},
        {"far matches", far, 1u << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes packed = rar29writer::compressLz(c.data, c.block);
        // Taken from the original data and stored in the header, so the reader's own check is
        // exercised as well as the comparison below.
        const uint32_t crc = crcOf(c.data);
        const Bytes archive =
            rar29writer::singleMemberArchive("m.bin", packed, uint32_t(c.data.size()), crc);
        Extracted r = extract(archive, "m.bin");
        ASSERT_EQ(r.status, Status::Ok) << rar::statusName(r.status);
        // Compared as a plain condition to keep byte dumps out of the failure message.
        EXPECT_TRUE(r.data == c.data);
    }
}

namespace {

// The encoder's side of each standard filter: what the LZ stream must carry
// so that the reader's transform gives `out` back. Written from the
// transforms' definitions, not from the library's code.
Bytes deltaForward(const Bytes& out, uint32_t channels) {
    Bytes in;
    // The channels are written one after the other, not interleaved: all samples of channel 0,
    // then those of channel 1, and so on.
    for (uint32_t c = 0; c < channels; ++c) {
        uint8_t prev = 0;
        for (size_t j = c; j < out.size(); j += channels) {
            // Stores previous minus current, so the reader gets a sample back by subtracting. For
            // one channel, 10, 12, 9 becomes 246, 254, 3, and 0 - 246 is 10 again modulo 256.
            in.push_back(uint8_t(prev - out[j]));
            prev = out[j];
        }
    }
    return in;
}

Bytes rgbForward(Bytes out, uint32_t width, uint32_t redPos) {
    const size_t n = out.size();
    // Takes the middle byte of each triple from its two neighbours. This has to be finished for
    // the whole image first, since the prediction below works on the reduced values and the reader
    // adds the middle byte back last.
    for (size_t j = redPos; j + 2 < n; j += 3) {
        out[j] = uint8_t(out[j] - out[j + 1]);
        out[j + 2] = uint8_t(out[j + 2] - out[j + 1]);
    }
    Bytes in;
    for (size_t c = 0; c < 3; ++c) {
        int prev = 0;
        for (size_t j = c; j < n; j += 3) {
            int pred = prev;
            // width is the row length in bytes. Without a pixel above and to the left there is
            // nothing to choose from, so the previous value of the channel serves as the
            // prediction.
            if (j >= width + 3) {
                const int up = out[j - width], upLeft = out[j - width - 3];
                // Takes the neighbour closest to left + up - upLeft, with ties going to left and
                // then up. For left 50, up 60 and upLeft 50, p is 60 and up is chosen. The tie
                // order must match the reader's, or the two would drift apart.
                const int p = prev + up - upLeft;
                const int pa = std::abs(p - prev), pb = std::abs(p - up), pc = std::abs(p - upLeft);
                pred = pa <= pb && pa <= pc ? prev : pb <= pc ? up : upLeft;
            }
            in.push_back(uint8_t(pred - out[j]));
            prev = out[j];
        }
    }
    return in;
}

Bytes audioForward(const Bytes& out, uint32_t channels) {
    Bytes in;
    for (uint32_t c = 0; c < channels; ++c) {
        // The whole predictor state starts afresh for each channel, so channels do not influence
        // one another.
        int prev = 0, prevDelta = 0, d[3] = {}, k[3] = {};
        int dif[7] = {};
        unsigned count = 0;
        for (size_t j = c; j < out.size(); j += channels) {
            // The order matters: d[2] needs the old d[1], and d[1] needs the old d[0]. d[0] is the
            // last step between samples, d[1] the change of that step, d[2] the previous d[1].
            d[2] = d[1];
            d[1] = prevDelta - d[0];
            d[0] = prevDelta;
            // With the weights still at zero this is simply the previous sample. The weights count
            // in eighths, hence the factor 8 and the shift.
            const int p = ((8 * prev + k[0] * d[0] + k[1] * d[1] + k[2] * d[2]) >> 3) & 0xFF;
            const uint8_t x = uint8_t(p - out[j]);
            in.push_back(x);
            // The step is taken as a signed byte, so going from 250 to 3 counts as +9 and not
            // -247.
            prevDelta = int8_t(uint8_t(out[j] - prev));
            prev = out[j];
            const int e = int8_t(x) * 8;
            // dif[0] sums the error with the present weights. The other six estimate it with one
            // weight moved: an odd index for one lower, the next even index for one higher.
            dif[0] += std::abs(e);
            for (int i = 0; i < 3; ++i) {
                dif[1 + 2 * i] += std::abs(e - d[i]);
                dif[2 + 2 * i] += std::abs(e + d[i]);
            }
            // True for the first sample and then for every 32nd, so the weights can already change
            // after one sample. The reader must adjust at the same points.
            if ((count++ & 0x1F) == 0) {
                int m = 0;
                // A strict comparison, so a tie keeps the lower index and, with it, the present
                // weights where they are no worse.
                for (int i = 1; i < 7; ++i)
                    if (dif[i] < dif[m]) m = i;
                std::fill(dif, dif + 7, 0);
                if (m > 0) {
                    // Indexes 1 and 2 belong to k[0], 3 and 4 to k[1], 5 and 6 to k[2].
                    int& w = k[(m - 1) / 2];
                    // The limits are uneven: a weight of -16 may still drop to -17, while the
                    // upper end stops at 16.
                    if (m % 2 == 1 && w >= -16) --w;
                    if (m % 2 == 0 && w < 16) ++w;
                }
            }
        }
    }
    return in;
}

uint32_t le32at(const Bytes& b, size_t i) {
    // Each byte is widened before its shift, because a byte promoted to int could reach the sign
    // bit at 24. The caller must make sure that four bytes follow i.
    return uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 |
           uint32_t(b[i + 3]) << 24;
}

// The address each stored value turns into on reading, as the format defines it.
uint32_t x86Read(uint32_t stored, uint32_t pos) {
    // A stored value with the top bit set moves up by 0x1000000 if adding pos clears that bit, and
    // otherwise stays. With pos 100, 0xFFFFFFF0 becomes 0x00FFFFF0.
    if (stored & 0x80000000u) return ((stored + pos) & 0x80000000u) ? stored : stored + 0x1000000;
    // Values below 0x1000000 turn from absolute into relative: 4096 at position 100 gives 3996.
    // Larger ones pass unchanged.
    return stored < 0x1000000 ? stored - pos : stored;
}

Bytes x86Forward(Bytes b, uint32_t offset, bool jumps) {
    // The bound leaves room for an opcode and its four address bytes, so an opcode nearer to the
    // end is not converted.
    for (size_t i = 0; i + 4 < b.size();) {
        const uint8_t c = b[i++];
        if (c != 0xE8 && !(jumps && c == 0xE9)) continue;
        // i has already moved past the opcode, so pos is the place of the address field, counted
        // from the start of the file through offset.
        const uint32_t want = le32at(b, i), pos = uint32_t(i) + offset;
        // One candidate for each way x86Read can produce a result. The first that reads back as
        // want is stored: at position 100, want 50 is written as 150.
        for (uint32_t stored : {want + pos, want - 0x1000000u, want}) {
            if (x86Read(stored, pos) != want) continue;
            for (int k = 0; k < 4; ++k) b[i + size_t(k)] = uint8_t(stored >> (8 * k));
            break;
        }
        // Steps over the address, so that an E8 or E9 byte inside it is not taken for another
        // opcode.
        i += 4;
    }
    return b;
}

Bytes itaniumForward(Bytes b, uint32_t offset) {
    // Indexed by the template value less 0x10. Bit n of an entry says that slot n is to be
    // examined.
    static const uint8_t kMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
    auto get = [&](size_t p, unsigned at, unsigned w) {
        uint64_t v = 0;
        // Collects a field bit by bit, lowest first, because a field may start inside a byte and
        // run across several.
        for (unsigned i = 0; i < w; ++i) v |= uint64_t((b[p + (at + i) / 8] >> ((at + i) % 8)) & 1) << i;
        return uint32_t(v);
    };
    auto set = [&](size_t p, unsigned at, unsigned w, uint32_t v) {
        for (unsigned i = 0; i < w; ++i) {
            uint8_t& byte = b[p + (at + i) / 8];
            // Replaces a single bit and keeps the rest of the byte, which may belong to a
            // neighbouring field.
            byte = uint8_t((byte & ~(1u << ((at + i) % 8))) | (((v >> i) & 1) << ((at + i) % 8)));
        }
    };
    // Counts 16-byte bundles from the start of the file: a block at offset 4096 begins with bundle
    // 256.
    uint32_t bundle = offset >> 4;
    // Stops short of the end of the block, so the last bundle stays as it is even when it is
    // complete.
    for (size_t p = 0; p + 21 < b.size(); p += 16, ++bundle) {
        const int t = int(b[p] & 0x1F) - 0x10;
        if (t < 0) continue;
        for (unsigned slot = 0; slot < 3; ++slot) {
            if (!((kMasks[t] >> slot) & 1)) continue;
            // A bundle is 5 template bits and three slots of 41, 128 bits in all, so the slots
            // begin at bits 5, 46 and 87.
            const unsigned bit = 5 + 41 * slot;
            // A slot is changed only if its four bits from 37 on hold 5. The bundle number is then
            // added to the 20-bit field at bit 13, modulo 2^20, and the reader takes it off again.
            if (get(p, bit + 37, 4) == 5)
                set(p, bit + 13, 20, (get(p, bit + 13, 20) + bundle) & 0xFFFFF);
        }
    }
    return b;
}

}  // namespace

// Every standard filter through a stream that defines its program, with a
// block that does not start at 0 where the transform depends on the offset.
// The RGB and IA-64 transforms have no archive among the fixtures.
TEST(Rar29Written, StandardFiltersRoundTrip) {
    Bytes noise(200000);
    uint32_t x = 5;
    for (uint8_t& b : noise) b = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
    Bytes code = noise;  // calls and jumps with addresses near and far
    // This is longer than the noise, so the part beyond 200000 starts out as zeros.
    code.resize(0x3C000 + 1000);
    for (size_t i = 0; i + 8 < code.size(); i += 9) {
        // Opcodes alternate between E9 at 0, E8 at 9 and so on. The E8 case thereby also checks
        // that jumps are left alone when they are not to be converted.
        code[i] = i % 2 ? 0xE8 : 0xE9;
        const uint32_t addr = uint32_t(i % 3 == 0 ? i + 100 : i % 3 == 1 ? 0xFFFFF000u - i : i * 977);
        for (int k = 0; k < 4; ++k) code[i + 1 + size_t(k)] = uint8_t(addr >> (8 * k));
    }
    Bytes image(3 * 64 * 100);  // smooth pixels, 64 per row
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t((i / 3) % 64 * 2 + (i / 192) + (i % 3) * 40);
    Bytes wave(4 * 20000);  // four channels of slow waves
    for (size_t i = 0; i < wave.size(); ++i)
        wave[i] = uint8_t(128 + 100 * std::sin(double(i / 4) / (7.0 + double(i % 4))));

    struct Case {
        const char* what;
        Bytes original;
        // The size and checksum of the filter program, from which programWithCrc makes the code
        // bytes placed in the stream.
        size_t programSize;
        uint32_t programCrc;
        uint32_t start, length;
        // Initial register values handed to the filter: the channel count for Delta and Audio; for
        // RGB the row length in bytes plus 3, and the position at which red starts.
        uint32_t r0, r1;
        std::function<Bytes(const Bytes&)> forward;  // of the block
    };
    // For the three filters that depend on position, the number given to the forward function must
    // equal start. Otherwise the addresses would be converted from the wrong base and not come
    // back.
    const Case cases[] = {
        {"E8", code, 53, 0xAD576887, 4000, 60000, 0, 0,
         [](const Bytes& b) { return x86Forward(b, 4000, false); }},
        {"E8E9", code, 57, 0x3CD7E57E, 1000, 0x3C000 - 1000, 0, 0,
         [](const Bytes& b) { return x86Forward(b, 1000, true); }},
        {"Itanium", noise, 120, 0x3769893F, 4096, 100000, 0, 0,
         [](const Bytes& b) { return itaniumForward(b, 4096); }},
        {"Delta", noise, 29, 0x0E06077D, 10, 50000, 3, 0,
         [](const Bytes& b) { return deltaForward(b, 3); }},
        {"RGB", image, 149, 0x1C2C5DC8, 0, uint32_t(image.size()), 3 * 64 + 3, 1,
         [](const Bytes& b) { return rgbForward(b, 3 * 64, 1); }},
        {"Audio", wave, 216, 0xBC85E701, 0, uint32_t(wave.size()), 4, 0,
         [](const Bytes& b) { return audioForward(b, 4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LE(size_t(c.start) + c.length, c.original.size());
        Bytes stream = c.original;
        // Only this block is transformed. The bytes around it stay original in the stream, which
        // shows that the reader applies the filter to its range and nowhere else.
        const Bytes block(c.original.begin() + c.start, c.original.begin() + c.start + c.length);
        const Bytes forward = c.forward(block);
        // A filter keeps the length of its block, and the copy below relies on that.
        ASSERT_EQ(forward.size(), block.size());
        std::copy(forward.begin(), forward.end(), stream.begin() + c.start);
        rar29writer::FilterRecord record;
        record.code = rar29writer::programWithCrc(c.programSize, c.programCrc);
        record.start = c.start;
        record.length = c.length;
        record.r[0] = c.r0;
        record.r[1] = c.r1;
        const Bytes packed = rar29writer::compressLz(stream, 1u << 20, {record});
        // Taken over the original and not the stream, since the checksum in an archive describes
        // the member after filtering.
        const uint32_t crc = crcOf(c.original);
        Extracted r =
            extract(rar29writer::singleMemberArchive("f.bin", packed, uint32_t(c.original.size()), crc),
                    "f.bin");
        EXPECT_EQ(r.status, Status::Ok) << rar::statusName(r.status);
        EXPECT_TRUE(r.data == c.original);

        // The same stream with a program the reader does not know.
        record.code[5] ^= 1;
        // The program keeps its length and differs in one bit, which is enough to change its CRC.
        // The reader must then refuse the member rather than hand out unfiltered bytes.
        const Bytes unknown = rar29writer::compressLz(stream, 1u << 20, {record});
        EXPECT_EQ(
            extract(rar29writer::singleMemberArchive("f.bin", unknown, uint32_t(c.original.size()), crc),
                    "f.bin")
                .status,
            Status::UnknownFilter);
    }
}

// PPMd blocks of the writer: escape bytes in the data, high orders, and a
// model memory so small that it fills up and restarts many times.
TEST(Rar29Written, PpmdRoundTrip) {
    Bytes mixed = prose(150000, 9);
    // i >> 3 passes through the whole byte range over this length, so the escape byte and
    // characters foreign to the prose turn up as well.
    for (size_t i = 0; i < mixed.size(); i += 37) mixed[i] = uint8_t(i >> 3);
    const struct {
        const char* what;
        Bytes data;
        unsigned order, memoryMiB;
        // The byte that introduces special codes inside a PPMd stream. If it occurs in the data it
        // has to be written in an escaped form. 0x20 is the space, which is frequent in prose, and
        // in the last case the escape byte is the entire data.
        uint8_t esc;
    } cases[] = {
        {"order 4", prose(200000, 2), 4, 16, 2},
        {"order 16, every byte value", mixed, 16, 32, 0x20},
        {"order 8, model restarts", prose(3000000, 4), 8, 1, 0xFF},
        {"order 2, one byte", Bytes{2}, 2, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes packed = rar29writer::compressPpmd(c.data, c.order, c.memoryMiB, c.esc);
        ASSERT_FALSE(packed.empty());
        const Bytes archive =
            rar29writer::singleMemberArchive("p.txt", packed, uint32_t(c.data.size()), crcOf(c.data));
        Extracted r = extract(archive, "p.txt");
        ASSERT_EQ(r.status, Status::Ok) << rar::statusName(r.status);
        EXPECT_TRUE(r.data == c.data);
    }
}

// A stored member under AES: its 18 bytes come out of two cipher blocks.
TEST(Rar29Crypt, EncryptedStoredMember) {
    const std::string content = "eighteen bytes ok!";
    const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    rar::AesKey29 key{};
    ASSERT_TRUE(rar::deriveKey29("secret", salt, key));
    Bytes plain(content.begin(), content.end());
    // AES works on blocks of 16 bytes, so 18 bytes need two. The header still gives 18 as the
    // unpacked size, which tells the reader to drop the 14 bytes of filling.
    plain.resize(32, 0);
    Bytes cipher(32);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.key, key.iv), 1);
    // With padding off, 32 bytes in give 32 bytes out, and no final call is needed to flush
    // another block.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, cipher.data(), &n, plain.data(), 32), 1);
    EVP_CIPHER_CTX_free(ctx);

    FileEntry e;
    e.name = "s.txt" + std::string(reinterpret_cast<const char*>(salt), 8);  // salt after the name
    // Limits the name to its first five bytes; the eight after it are the salt.
    e.nameSize = 5;
    e.packed = cipher;
    e.unpSize = uint32_t(content.size());
    // Covers the 18 plain bytes, without the filling and before encryption, so it can serve as the
    // test of the password.
    e.crc = crcOf(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    e.flags = 0x8000 | rar::kFileEncrypted | rar::kFileSalt;
    e.unpVer = 29;
    e.method = 0x30;
    const Bytes archive = buildArchive({e});
    Extracted r = extract(archive, "s.txt", "secret");
    ASSERT_EQ(r.status, Status::Ok) << rar::statusName(r.status);
    EXPECT_EQ(std::string(r.data.begin(), r.data.end()), content);
    EXPECT_EQ(extract(archive, "s.txt", "").status, Status::Encrypted);
    // The password differs in the case of one letter. A stored member has no packed structure that
    // could break, so a wrong key shows up in the checksum alone.
    EXPECT_EQ(extract(archive, "s.txt", "Secret").status, Status::CrcMismatch);
}
