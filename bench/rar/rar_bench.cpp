// Extraction throughput from memory, in bytes of output per second, and the
// heap one extraction holds at its peak. Each iteration extracts the case's
// members one at a time, every one from the archive bytes afresh, as a file
// source asks for them. Where libunarr reads the archive (RAR 2.0 members
// that are not encrypted), the same members go through it in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "heap_tracking.h"
#include "rar/rar.h"
#ifdef RAR_BENCH_HAVE_UNARR
#include "unarr_extract.h"
#endif

namespace {

constexpr double kKiB = 1024.0;

std::vector<uint8_t> load(const char* file) {
    std::ifstream f(std::string(RAR_BENCH_FIXTURES) + "/" + file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Extracts one member (freeing it again); the member's size, or -1 on failure.
using Extractor = long long (*)(const std::vector<uint8_t>& archive, const std::string& name);

long long extractWithPelagic(const std::vector<uint8_t>& archive, const std::string& name) {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!rarGetFileMem(&data, &size, name.c_str(), archive.data(), archive.size(), "")) return -1;
    benchmark::DoNotOptimize(data);
    std::free(data);
    return size;
}

#ifdef RAR_BENCH_HAVE_UNARR
long long extractThroughUnarr(const std::vector<uint8_t>& archive, const std::string& name) {
    size_t size = 0;
    if (!extractWithUnarr(archive.data(), archive.size(), name, &size)) return -1;
    return (long long)size;
}
#endif

// Heap figures of single extractions, the worst over the case's members:
// the peak, and the peak less the member's own block (the window and the
// decoder's state for a packed member).
void reportHeap(benchmark::State& state, Extractor extract, const std::vector<uint8_t>& archive,
                const std::vector<std::string>& names) {
    size_t peak = 0, beyond = 0, allocations = 0;
    for (const std::string& name : names) {
        long long size = 0;
        const HeapUsage u = heapUsageDuring([&] { size = extract(archive, name); });
        if (size < 0) continue;
        peak = std::max(peak, u.peakBytes);
        beyond = std::max(beyond, u.peakBytes - std::min(u.peakBytes, size_t(size)));
        allocations = std::max(allocations, u.allocations);
    }
    state.counters["peak_heap_KiB"] = double(peak) / kKiB;
    state.counters["heap_beyond_member_KiB"] = double(beyond) / kKiB;
    state.counters["allocs"] = double(allocations);
}

void extractMembers(benchmark::State& state, Extractor extract, const char* file,
                    std::vector<std::string> names) {
    const std::vector<uint8_t> archive = load(file);
    if (archive.empty()) {
        state.SkipWithError((std::string("cannot read ") + file).c_str());
        return;
    }
    int64_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& name : names) {
            const long long size = extract(archive, name);
            if (size < 0) {
                state.SkipWithError(("cannot extract " + name).c_str());
                return;
            }
            bytes += size;
        }
    }
    state.SetBytesProcessed(bytes);
    reportHeap(state, extract, archive, names);
}

#ifdef RAR_BENCH_HAVE_UNARR
// unarr over a whole archive in one pass, its fastest way through many members.
void extractAllOnePass(benchmark::State& state, const char* file) {
    const std::vector<uint8_t> archive = load(file);
    int64_t bytes = 0;
    for (auto _ : state) {
        size_t size = 0;
        if (!extractAllWithUnarr(archive.data(), archive.size(), &size)) {
            state.SkipWithError("unarr cannot extract every member");
            return;
        }
        bytes += int64_t(size);
    }
    state.SetBytesProcessed(bytes);
    size_t size = 0;
    const HeapUsage u =
        heapUsageDuring([&] { extractAllWithUnarr(archive.data(), archive.size(), &size); });
    state.counters["peak_heap_KiB"] = double(u.peakBytes) / kKiB;
}
#endif

// The members through rarGetFile, which reads the archive file into memory
// on each call, as the file-system source does.
void extractFromPath(benchmark::State& state, const char* file, std::vector<std::string> names) {
    const std::string path = std::string(RAR_BENCH_FIXTURES) + "/" + file;
    auto extract = [&](const std::string& name) -> long long {
        uint8_t* data = nullptr;
        uint32_t size = 0;
        if (!rarGetFile(&data, &size, name.c_str(), path.c_str(), "")) return -1;
        benchmark::DoNotOptimize(data);
        std::free(data);
        return size;
    };
    int64_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& name : names) {
            const long long size = extract(name);
            if (size < 0) {
                state.SkipWithError(("cannot extract " + name).c_str());
                return;
            }
            bytes += size;
        }
    }
    state.SetBytesProcessed(bytes);
    size_t peak = 0, beyond = 0;
    for (const std::string& name : names) {
        long long size = 0;
        const HeapUsage u = heapUsageDuring([&] { size = extract(name); });
        peak = std::max(peak, u.peakBytes);
        if (size >= 0) beyond = std::max(beyond, u.peakBytes - std::min(u.peakBytes, size_t(size)));
    }
    state.counters["peak_heap_KiB"] = double(peak) / kKiB;
    state.counters["heap_beyond_member_KiB"] = double(beyond) / kKiB;
    state.counters["archive_KiB"] = double(load(file).size()) / kKiB;
}

std::vector<std::string> listedNames(const char* file) {
    const std::vector<uint8_t> archive = load(file);
    std::vector<std::string> names;
    RarListNode* list = nullptr;
    rarListFilesMem(archive.data(), archive.size(), &list);
    for (RarListNode* n = list; n; n = n->next) names.emplace_back(n->name);
    rarFreeList(list);
    return names;
}

void registerAll() {
    // unarr hands out names in UTF-8 with '/' between folders and looks them
    // up as such. It takes `names` as they are when `sameNames` is set, else
    // `unarrNames`, which stays empty where it cannot read the members.
    struct Case {
        const char* label;
        const char* file;
        std::vector<std::string> names;  // empty: every listed member
        std::vector<std::string> unarrNames;
        bool sameNames;
    };
    const Case cases[] = {
        {"v20_AY_all87", "AY.RAR", {}, {}, true},
        {"v20_stored_p0", "test_v2.rar", {"p0.bin"}, {}, true},
        {"v20_method31_p1", "test_v2.rar", {"p1.bin"}, {}, true},
        {"v20_method33_p3", "test_v2.rar", {"p3.bin"}, {}, true},
        {"v20_method35_p5", "test_v2.rar", {"p5.bin"}, {}, true},
        {"v20_audio3ch_pMM", "test_v2.rar", {"pMM.bin"}, {}, true},
        {"v20_audio1ch_mm", "mm.rar", {"1.M"}, {}, true},
        {"v20_1MiB_dict_Rar2",
         "Rar2.rar",
         {"exe\\test.exe", "jpg\\test.jpg", "????.txt"},
         {"exe/test.exe", "jpg/test.jpg", "\xD1\x82\xD0\xB5\xD1\x81\xD1\x82.txt"},
         false},
        {"v20_solid_second", "test_v2solid5.rar", {"p5_solid.bin"}, {}, true},
        {"v15_Rar15_all3", "Rar15.rar", {"EXE\\TEST.EXE", "JPG\\TEST.JPG", "TECT.TXT"}, {}, false},
        {"v15_text", "Rar15.rar", {"TECT.TXT"}, {}, false},
        // Fixed cost of one call: a 4-byte member.
        {"v20_tiny_member", "rar2-unix-owner.rar", {"file.txt"}, {}, true},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> names = c.names.empty() ? listedNames(c.file) : c.names;
        benchmark::RegisterBenchmark((std::string(c.label) + "/pelagic").c_str(), extractMembers,
                                     &extractWithPelagic, c.file, names)
            ->Unit(benchmark::kMicrosecond);
        if (c.names.empty())
            benchmark::RegisterBenchmark((std::string(c.label) + "/pelagic_from_path").c_str(),
                                         extractFromPath, c.file, names)
                ->Unit(benchmark::kMicrosecond);
#ifdef RAR_BENCH_HAVE_UNARR
        const std::vector<std::string>& theirs = c.sameNames ? names : c.unarrNames;
        if (!theirs.empty())
            benchmark::RegisterBenchmark((std::string(c.label) + "/unarr").c_str(), extractMembers,
                                         &extractThroughUnarr, c.file, theirs)
                ->Unit(benchmark::kMicrosecond);
        if (c.names.empty() && c.sameNames)
            benchmark::RegisterBenchmark((std::string(c.label) + "/unarr_one_pass").c_str(),
                                         extractAllOnePass, c.file)
                ->Unit(benchmark::kMicrosecond);
#endif
    }
}

const int registered = (registerAll(), 0);

}  // namespace
