#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "vfs/zip_file_system.h"
#include "zip_bench_archive.h"

namespace {

void report(benchmark::State& state, size_t peakBytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBenchMemberBytes));
    state.counters["peak_heap_MiB"] = double(peakBytes) / (1024.0 * 1024.0);
}

// One member out of the archive through the source: reopen, local header,
// 2048-byte pieces into inflate, result buffer handed over.
void BM_ZipFileSystemExtract(benchmark::State& state) {
    static ZipFileSystem zip(benchArchivePath());
    if (!zip.isValid()) {
        state.SkipWithError("cannot open the benchmark archive");
        return;
    }
    const size_t peakBytes = peakHeapDuring([&] { delete zip.getFile(kBenchMember); });
    for (auto _ : state) {
        std::unique_ptr<DataBuffer> b(zip.getFile(kBenchMember));
        if (!b || size_t(b->getLength()) != kBenchMemberBytes) {
            state.SkipWithError("extraction failed");
            break;
        }
        benchmark::DoNotOptimize(b->getPtr(0));
    }
    report(state, peakBytes);
    state.counters["packed_MiB"] = double(benchMemberDeflated().size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ZipFileSystemExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same stream inflated from memory in one call: the floor under the file
// reads and piecewise input of the source.
void BM_InflateWholeBufferInMemory(benchmark::State& state) {
    const std::string& in = benchMemberDeflated();
    for (auto _ : state) {
        auto* out = static_cast<uint8_t*>(std::malloc(kBenchMemberBytes + 1));
        z_stream zs;
        std::memset(&zs, 0, sizeof zs);
        inflateInit2(&zs, -15);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        zs.avail_in = uInt(in.size());
        zs.next_out = out;
        zs.avail_out = uInt(kBenchMemberBytes);
        const int status = inflate(&zs, Z_FINISH);
        inflateEnd(&zs);
        if (status != Z_STREAM_END) state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBenchMemberBytes));
}
BENCHMARK(BM_InflateWholeBufferInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
