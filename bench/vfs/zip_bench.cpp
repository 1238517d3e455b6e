/*
 * Times ZIP extraction through ZipFileSystem and, as a baseline, plain zlib inflation of the same
 * deflated streams from memory. Two workloads are covered: one 32 MiB member, from a plain and
 * from a ZIP64 archive, and 2000 members of 16 KiB. The archives and streams come from the shared
 * benchmark archive, which is built on first use. Rates count unpacked bytes in every case, so
 * source and baseline can be compared directly.
 */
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

// One member out of the archive through the source: local header, packed
// data, inflate into the result block, buffer handed over.
void extractThroughSource(benchmark::State& state, ZipFileSystem& zip) {
    if (!zip.isValid()) {
        state.SkipWithError("cannot open the benchmark archive");
        return;
    }
    // This extra extraction runs before the timed loop, so measuring the heap adds nothing to the
    // reported time. The caller owns the buffer that getFile returns, hence the delete, which does
    // nothing on null.
    const size_t peakBytes = peakHeapDuring([&] { delete zip.getFile(kBenchMember); });
    for (auto _ : state) {
        std::unique_ptr<DataBuffer> b(zip.getFile(kBenchMember));
        // The length check also catches a buffer that came back with the wrong size, which would
        // otherwise count as a full 32 MiB in the rate.
        if (!b || size_t(b->getLength()) != kBenchMemberBytes) {
            state.SkipWithError("extraction failed");
            break;
        }
        benchmark::DoNotOptimize(b->getPtr(0));
    }
    report(state, peakBytes);
    state.counters["packed_MiB"] = double(benchMemberDeflated().size()) / (1024.0 * 1024.0);
}

void BM_ZipFileSystemExtract(benchmark::State& state) {
    // The library may call this function several times while it settles on an iteration count; the
    // static keeps one open archive across those calls. The path call finishes building the
    // scratch files before this object is constructed, so at exit this object is destroyed first
    // and the files are removed after it.
    static ZipFileSystem zip(benchArchivePath());
    extractThroughSource(state, zip);
}
BENCHMARK(BM_ZipFileSystemExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZipFileSystemExtractZip64(benchmark::State& state) {
    static ZipFileSystem zip(benchZip64ArchivePath());
    extractThroughSource(state, zip);
}
BENCHMARK(BM_ZipFileSystemExtractZip64)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every one of 2000 small members through the source, by name.
void BM_ZipFileSystemManyMembers(benchmark::State& state) {
    static ZipFileSystem zip(manyArchivePath());
    if (!zip.isValid()) {
        state.SkipWithError("cannot open the benchmark archive");
        return;
    }
    for (auto _ : state) {
        for (const std::string& name : manyMemberNames()) {
            std::unique_ptr<DataBuffer> b(zip.getFile(name));
            if (!b || size_t(b->getLength()) != kManyMemberBytes) {
                state.SkipWithError("extraction failed");
                // Returning leaves both loops at once; a break would end only the inner one and go
                // on timing after the error.
                return;
            }
            benchmark::DoNotOptimize(b->getPtr(0));
        }
    }
    // One iteration unpacks all the members: 2000 * 16384 = 32,768,000 bytes, slightly less than
    // the single 32 MiB member (33,554,432).
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kManyMembers * kManyMemberBytes));
}
BENCHMARK(BM_ZipFileSystemManyMembers)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same stream inflated from memory in one call: the floor under the file
// reads and piecewise input of the source.
void BM_InflateWholeBufferInMemory(benchmark::State& state) {
    const std::string& in = benchMemberDeflated();
    for (auto _ : state) {
        auto* out = static_cast<uint8_t*>(std::malloc(kBenchMemberBytes + 1));
        z_stream zs;
        std::memset(&zs, 0, sizeof zs);
        // Negative window bits select raw deflate with a 32 KiB window. ZIP members carry no zlib
        // header or trailer, so a positive value would make inflate reject the stream.
        inflateInit2(&zs, -15);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        zs.avail_in = uInt(in.size());
        zs.next_out = out;
        zs.avail_out = uInt(kBenchMemberBytes);
        // With the whole input and room for the whole output supplied, a single Z_FINISH call must
        // reach Z_STREAM_END; any other status means the stream or the expected size is wrong.
        const int status = inflate(&zs, Z_FINISH);
        inflateEnd(&zs);
        if (status != Z_STREAM_END) state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBenchMemberBytes));
}
BENCHMARK(BM_InflateWholeBufferInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 2000 small streams inflated from memory in one zlib call each.
void BM_InflateManyWholeBuffersInMemory(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& in : manyMembersDeflated()) {
            auto* out = static_cast<uint8_t*>(std::malloc(kManyMemberBytes + 1));
            z_stream zs;
            std::memset(&zs, 0, sizeof zs);
            // Each small stream gets its own inflateInit2 and inflateEnd inside the timed loop, so
            // 2000 set-ups per iteration are part of the result.
            inflateInit2(&zs, -15);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
            zs.avail_in = uInt(in.size());
            zs.next_out = out;
            zs.avail_out = uInt(kManyMemberBytes);
            const int status = inflate(&zs, Z_FINISH);
            inflateEnd(&zs);
            if (status != Z_STREAM_END) state.SkipWithError("inflate failed");
            benchmark::DoNotOptimize(out);
            std::free(out);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kManyMembers * kManyMemberBytes));
}
BENCHMARK(BM_InflateManyWholeBuffersInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
