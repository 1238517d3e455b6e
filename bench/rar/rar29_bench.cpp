// Extraction of large version 2.9 members from memory: throughput in bytes of
// output per second and the heap one extraction holds at its peak, beside
// unarr and libarchive on the same archives in the same run. No archiver of
// this version is available here, so the archives are made at start-up by
// the project's own 2.9 writer (tests/rar/rar29_writer.cpp) from generated
// data of 16 MiB and more.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "heap_tracking.h"
#include "libarchive_extract.h"
#include "rar/rar.h"
#include "rar29_writer.h"
#ifdef RAR_BENCH_HAVE_UNARR
#include "unarr_extract.h"
#endif

namespace {

using Bytes = std::vector<uint8_t>;
constexpr double kKiB = 1024.0;
constexpr size_t kMemberSize = (16u << 20) + 12345;
const char* const kName = "member.bin";

// Prose-like text from a small vocabulary.
Bytes prose(size_t size) {
    static const char* const kWords[] = {
        "lorem",  "ipsum",   "dolor",  "sit",     "amet",         "consectetur", "adipiscing",
        "elit",   "sed",     "do",     "eiusmod", "tempor",       "incididunt",  "ut",
        "labore", "et",      "dolore", "magna",   "aliqua",       "enim",        "ad",
        "minim",  "veniam",  "quis",   "nostrud", "exercitation", "ullamco",     "laboris",
        "nisi",   "aliquip", "ex",     "ea",      "commodo",      "consequat"};
    Bytes b;
    b.reserve(size + 16);
    uint32_t x = 12345;
    while (b.size() < size) {
        x = x * 1103515245u + 12345u;
        const char* w = kWords[(x >> 16) % (sizeof kWords / sizeof *kWords)];
        b.insert(b.end(), w, w + std::strlen(w));
        b.push_back((x >> 8) % 11 == 0 ? '\n' : ' ');
        if ((x >> 4) % 97 == 0) {
            // Numbers break up the repeats the way real text does.
            const uint32_t n = x % 100000;
            const std::string s = std::to_string(n);
            b.insert(b.end(), s.begin(), s.end());
        }
    }
    b.resize(size);
    return b;
}

// Bytes of a skewed distribution with short repeats: mostly literals.
Bytes literalHeavy(size_t size) {
    Bytes b(size);
    uint32_t x = 99;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        const unsigned r = x >> 24;
        b[i] = uint8_t(r < 128 ? 'a' + (r & 7) : r < 192 ? r : (x >> 16) & 0x3F);
        if ((x & 0x3FF) == 0 && i > 64) {
            const size_t len = 3 + ((x >> 10) & 15);
            for (size_t k = 0; k < len && i + 1 < size; ++k, ++i) b[i + 1] = b[i - 40];
        }
    }
    return b;
}

struct Case {
    std::string label;
    Bytes archive;
    uint32_t crc;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = [] {
        std::vector<Case> v;
        auto add = [&](const char* label, const Bytes& data) {
            const Bytes packed = rar29writer::compressLz(data, size_t(4) << 20);
            const uint32_t crc = uint32_t(crc32(0, data.data(), uInt(data.size())));
            v.push_back({label,
                         rar29writer::singleMemberArchive(kName, packed, uint32_t(data.size()), crc),
                         crc});
        };
        add("v29_lz_prose_16MiB", prose(kMemberSize));
        add("v29_lz_literals_16MiB", literalHeavy(kMemberSize));
        auto addPpmd = [&](const char* label, const Bytes& data, unsigned order, unsigned mib) {
            const Bytes packed = rar29writer::compressPpmd(data, order, mib);
            const uint32_t crc = uint32_t(crc32(0, data.data(), uInt(data.size())));
            v.push_back({label,
                         rar29writer::singleMemberArchive(kName, packed, uint32_t(data.size()), crc),
                         crc});
        };
        addPpmd("v29_ppmd_order6_64MiB_prose_16MiB", prose(kMemberSize), 6, 64);
        // A model small enough to fill up and restart many times.
        addPpmd("v29_ppmd_order8_2MiB_restarts_16MiB", prose(kMemberSize), 8, 2);
        return v;
    }();
    return all;
}

using Extractor = long long (*)(const Bytes& archive);

long long withPelagic(const Bytes& archive) {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!rarGetFileMem(&data, &size, kName, archive.data(), archive.size(), "")) return -1;
    benchmark::DoNotOptimize(data);
    std::free(data);
    return size;
}

long long withLibarchive(const Bytes& archive) {
    size_t size = 0;
    return extractWithLibarchive(archive.data(), archive.size(), kName, &size) ? (long long)size : -1;
}

// libarchive reports a CRC mismatch only on a later read: the bytes are
// checked here once, outside the timing.
bool libarchiveRight(const Case& c) {
    size_t size = 0;
    uint32_t crc = 0;
    return extractWithLibarchive(c.archive.data(), c.archive.size(), kName, &size, &crc) && crc == c.crc;
}

#ifdef RAR_BENCH_HAVE_UNARR
long long withUnarr(const Bytes& archive) {
    size_t size = 0;
    return extractWithUnarr(archive.data(), archive.size(), kName, &size) ? (long long)size : -1;
}
#endif

void run(benchmark::State& state, Extractor extract, size_t which) {
    const Bytes& archive = cases()[which].archive;
    if (extract == &withLibarchive && !libarchiveRight(cases()[which])) {
        state.SkipWithError("libarchive gives wrong bytes");
        return;
    }
    int64_t bytes = 0;
    for (auto _ : state) {
        const long long size = extract(archive);
        if (size < 0) {
            state.SkipWithError("cannot extract the member");
            return;
        }
        bytes += size;
    }
    state.SetBytesProcessed(bytes);
    long long size = 0;
    const HeapUsage u = heapUsageDuring([&] { size = extract(archive); });
    state.counters["peak_heap_KiB"] = double(u.peakBytes) / kKiB;
    state.counters["heap_beyond_member_KiB"] =
        double(u.peakBytes - std::min(u.peakBytes, size_t(size > 0 ? size : 0))) / kKiB;
    state.counters["packed_KiB"] = double(archive.size()) / kKiB;
}

void registerAll() {
    for (size_t i = 0; i < cases().size(); ++i) {
        const std::string& label = cases()[i].label;
        benchmark::RegisterBenchmark((label + "/pelagic").c_str(), run, &withPelagic, i)
            ->Unit(benchmark::kMillisecond);
#ifdef RAR_BENCH_HAVE_UNARR
        benchmark::RegisterBenchmark((label + "/unarr").c_str(), run, &withUnarr, i)
            ->Unit(benchmark::kMillisecond);
#endif
        benchmark::RegisterBenchmark((label + "/libarchive").c_str(), run, &withLibarchive, i)
            ->Unit(benchmark::kMillisecond);
    }
}

const int registered = (registerAll(), 0);

}  // namespace
