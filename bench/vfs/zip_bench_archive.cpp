/*
 * Builds the ZIP benchmarks' test data once per process and hands out references to it. The first
 * accessor called constructs a single static object, which generates the text, deflates it and
 * writes three scratch archives; later calls only read it. The references stay valid until that
 * object is destroyed at exit, when the scratch files are deleted too.
 */
#include "zip_bench_archive.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "zip_builder.h"

namespace {

std::string makeText() {
    static const char* const words[] = {
        "water",  "surface", "texture", "shader", "vertex", "buffer", "kernel", "render",
        "target", "mipmap",  "normal",  "cube",   "map",    "sky",    "wave",   "slope",
        "hue",    "orange",  "grey",    "pixel",  "frame",  "oak",    "block",  "stone",
        "teapot", "light",   "the",     "a",      "of",     "and",    "in",     "to"};
    std::string s;
    s.reserve(kBenchMemberBytes);
    // A fixed seed gives the same text, and so the same workload, on every run. It must not be 0,
    // because the xorshift steps below would then yield 0 for ever.
    uint32_t x = 2463534242u;
    while (s.size() < kBenchMemberBytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The modulus must equal the number of words in the table, 32.
        s += words[x % 32];
        s += (x >> 8) % 11 == 0 ? '\n' : ' ';
        if ((x >> 12) % 7 == 0) s += std::to_string(x % 1000);
    }
    // The last word or number can overshoot the target, so the text is cut to the exact size that
    // the benchmarks check for.
    s.resize(kBenchMemberBytes);
    return s;
}

std::string writeScratch(const std::string& bytes) {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelagic-zip-bench-XXXXXX").string();
    // mkstemp creates the file and overwrites the six X's in place, so pattern holds the real path
    // from here on. The descriptor is not needed, as the stream reopens the file by name.
    int fd = ::mkstemp(pattern.data());
    if (fd >= 0) ::close(fd);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned.
    std::ofstream(pattern, std::ios::binary) << bytes;
    return pattern;
}

struct BenchArchive {
    std::string data = makeText();
    // Members are initialised in declaration order, so data has to stay above deflated.
    std::string deflated = deflateRaw(data);
    std::string path, zip64Path, manyPath;
    std::vector<std::string> manyNames, manyDeflated;

    BenchArchive() {
        ZipArchive a;
        a.members = {{"readme.txt", "benchmark archive"}, {kBenchMember, data}};
        a.members[1].payload = deflated;
        path = writeScratch(a.build());
        // The plain archive is already written; the same members are now switched to ZIP64 and
        // built again, so both archives hold identical contents.
        a.zip64End = true;
        for (ZipMember& m : a.members) {
            m.zip64 = kZip64All;
            m.descriptor = ZipMember::Descriptor::zip64;
        }
        zip64Path = writeScratch(a.build());

        ZipArchive many;
        for (size_t i = 0; i < kManyMembers; ++i) {
            manyNames.push_back("textures/set" + std::to_string(i % 20) + "/member" + std::to_string(i) +
                                ".txt");
            // Slices of the text at scattered offsets, so that members differ.
            const std::string slice =
                data.substr((i * 7919 * 64) % (data.size() - kManyMemberBytes), kManyMemberBytes);
            manyDeflated.push_back(deflateRaw(slice));
            many.members.emplace_back(manyNames.back(), slice);
            many.members.back().payload = manyDeflated.back();
        }
        manyPath = writeScratch(many.build());
    }
    ~BenchArchive() {
        std::remove(path.c_str());
        std::remove(zip64Path.c_str());
        std::remove(manyPath.c_str());
    }
};

BenchArchive& archive() {
    static BenchArchive instance;
    return instance;
}

}  // namespace

const std::string& benchArchivePath() { return archive().path; }
const std::string& benchMemberDeflated() { return archive().deflated; }
const std::string& benchMemberData() { return archive().data; }
const std::string& benchZip64ArchivePath() { return archive().zip64Path; }
const std::string& manyArchivePath() { return archive().manyPath; }
const std::vector<std::string>& manyMemberNames() { return archive().manyNames; }
const std::vector<std::string>& manyMembersDeflated() { return archive().manyDeflated; }
