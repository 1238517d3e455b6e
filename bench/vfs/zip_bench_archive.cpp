#include "zip_bench_archive.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "zip_builder.h"

// Counting wrappers over glibc's allocator. Only the difference from the start
// of a tracking window matters, so blocks freed in it that were allocated
// before it may take the count below zero without harm.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<bool> tracking{false};
std::atomic<long long> current{0};
std::atomic<long long> peak{0};

void grew(void* p) {
    if (!p || !tracking.load(std::memory_order_relaxed)) return;
    long long now = current += (long long)malloc_usable_size(p);
    long long seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}
void shrank(void* p) {
    if (p && tracking.load(std::memory_order_relaxed)) current -= (long long)malloc_usable_size(p);
}
}  // namespace

extern "C" void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    grew(p);
    return p;
}
extern "C" void* calloc(size_t count, size_t n) {
    void* p = __libc_calloc(count, n);
    grew(p);
    return p;
}
extern "C" void* realloc(void* old, size_t n) {
    shrank(old);
    void* p = __libc_realloc(old, n);
    grew(p ? p : old);
    return p;
}
extern "C" void free(void* p) {
    shrank(p);
    __libc_free(p);
}

void heapTrackingStart() {
    current = 0;
    peak = 0;
    tracking = true;
}

size_t heapTrackingStop() {
    tracking = false;
    return size_t(peak.load());
}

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
