#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstdlib>

#include "zip_bench_archive.h"

namespace {

// libzip reading the same member, opened afresh each time like the source;
// it also checks the member's CRC-32.
bool extractWithLibzip(const std::string& path) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive) return false;
    bool ok = false;
    if (zip_file_t* file = zip_fopen(archive, kBenchMember, 0)) {
        auto* out = static_cast<uint8_t*>(std::malloc(kBenchMemberBytes + 1));
        zip_int64_t got = out ? zip_fread(file, out, kBenchMemberBytes) : -1;
        ok = got == zip_int64_t(kBenchMemberBytes);
        benchmark::DoNotOptimize(out);
        std::free(out);
        zip_fclose(file);
    }
    zip_close(archive);
    return ok;
}

void BM_LibzipExtract(benchmark::State& state) {
    const std::string& path = benchArchivePath();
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
BENCHMARK(BM_LibzipExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
