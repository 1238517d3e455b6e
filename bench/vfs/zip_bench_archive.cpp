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
        "water", "surface", "texture", "shader", "vertex", "buffer", "kernel", "render",
        "target", "mipmap", "normal", "cube", "map", "sky", "wave", "slope", "hue",
        "orange", "grey", "pixel", "frame", "oak", "block", "stone", "teapot", "light",
        "the", "a", "of", "and", "in", "to"};
    std::string s;
    s.reserve(kBenchMemberBytes);
    uint32_t x = 2463534242u;
    while (s.size() < kBenchMemberBytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s += words[x % 32];
        s += (x >> 8) % 11 == 0 ? '\n' : ' ';
        if ((x >> 12) % 7 == 0) s += std::to_string(x % 1000);
    }
    s.resize(kBenchMemberBytes);
    return s;
}

struct BenchArchive {
    std::string data = makeText();
    std::string deflated = deflateRaw(data);
    std::string path;

    BenchArchive() {
        ZipArchive a;
        a.members = {{"readme.txt", "benchmark archive"}, {kBenchMember, data}};
        a.members[1].payload = deflated;
        std::string pattern = (std::filesystem::temp_directory_path() / "pelagic-zip-bench-XXXXXX").string();
        int fd = ::mkstemp(pattern.data());
        if (fd >= 0) ::close(fd);
        path = pattern;
        std::ofstream(path, std::ios::binary) << a.build();
    }
    ~BenchArchive() { std::remove(path.c_str()); }
};

BenchArchive& archive() {
    static BenchArchive instance;
    return instance;
}

}  // namespace

const std::string& benchArchivePath() { return archive().path; }
const std::string& benchMemberDeflated() { return archive().deflated; }
const std::string& benchMemberData() { return archive().data; }
