#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstdlib>

#include "zip_bench_archive.h"

namespace {

// libzip reads a member into a block of its size (and checks its CRC-32).
bool readMember(zip_t* archive, const char* name, size_t bytes) {
    zip_file_t* file = zip_fopen(archive, name, 0);
    if (!file) return false;
    auto* out = static_cast<uint8_t*>(std::malloc(bytes + 1));
    const zip_int64_t got = out ? zip_fread(file, out, bytes) : -1;
    benchmark::DoNotOptimize(out);
    std::free(out);
    zip_fclose(file);
    return got == zip_int64_t(bytes);
}

// The big member, the archive opened afresh each time (two members: the
// open costs next to nothing beside the inflate).
bool extractWithLibzip(const std::string& path) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive) return false;
    const bool ok = readMember(archive, kBenchMember, kBenchMemberBytes);
    zip_close(archive);
    return ok;
}

void extractEachTime(benchmark::State& state, const std::string& path) {
    const size_t peakBytes = peakHeapDuring([&] { extractWithLibzip(path); });
    for (auto _ : state) {
        if (!extractWithLibzip(path)) {
            state.SkipWithError("libzip extraction failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBenchMemberBytes));
    state.counters["peak_heap_MiB"] = double(peakBytes) / (1024.0 * 1024.0);
}

void BM_LibzipExtract(benchmark::State& state) { extractEachTime(state, benchArchivePath()); }
BENCHMARK(BM_LibzipExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibzipExtractZip64(benchmark::State& state) { extractEachTime(state, benchZip64ArchivePath()); }
BENCHMARK(BM_LibzipExtractZip64)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every one of the 2000 small members by name, the archive opened once, as
// the source keeps it.
void BM_LibzipManyMembers(benchmark::State& state) {
    int error = 0;
    zip_t* archive = zip_open(manyArchivePath().c_str(), ZIP_RDONLY, &error);
    if (!archive) {
        state.SkipWithError("libzip cannot open the archive");
        return;
    }
    for (auto _ : state) {
        for (const std::string& name : manyMemberNames()) {
            if (!readMember(archive, name.c_str(), kManyMemberBytes)) {
                state.SkipWithError("libzip extraction failed");
                zip_close(archive);
                return;
            }
        }
    }
    zip_close(archive);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kManyMembers * kManyMemberBytes));
}
BENCHMARK(BM_LibzipManyMembers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
