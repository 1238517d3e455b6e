#pragma once
// Shared pieces of the image benchmarks: a file held in memory, decode loops
// for our loaders and for stb_image, and the memcpy baselines.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "images/texture.h"
#include "vfs/data_buffer.h"

#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace imgbench {

using Bytes = std::vector<uint8_t>;

inline std::unique_ptr<DataBuffer> bufferOf(const Bytes& bytes) {
    void* block = std::malloc(bytes.size());
    std::memcpy(block, bytes.data(), bytes.size());
    return std::make_unique<DataBuffer>(block, int(bytes.size()));
}

// Deterministic noise, so that every run decodes the same files.
struct Lcg {
    uint32_t state = 12345;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

// Decodes `file` with `loader` each iteration; throughput counts output bytes.
inline void decodeWith(benchmark::State& state, TextureLoader& loader, const Bytes& file) {
    auto buffer = bufferOf(file);
    size_t out = 0;
    for (auto _ : state) {
        buffer->seek(0);
        std::unique_ptr<Texture> t(loader.load(buffer.get()));
        if (!t) {
            state.SkipWithError("the loader refused the benchmark image");
            return;
        }
        out = t->getSize();
        benchmark::DoNotOptimize(t->getData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out));
}

inline void decodeWithStb(benchmark::State& state, const Bytes& file) {
    size_t out = 0;
    for (auto _ : state) {
        int w = 0, h = 0, c = 0;
        stbi_uc* p = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &c, 0);
        if (!p) {
            state.SkipWithError(stbi_failure_reason());
            return;
        }
        out = size_t(w) * size_t(h) * size_t(c);
        benchmark::DoNotOptimize(p);
        stbi_image_free(p);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out));
}

// A copy of `bytes` into a reused block: the bandwidth ceiling.
inline void copyReused(benchmark::State& state, size_t bytes) {
    Bytes src(bytes, 7), dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// The same copy into a block freshly taken from the heap each time, which is
// what every decoder pays for its texture.
inline void copyFresh(benchmark::State& state, size_t bytes) {
    Bytes src(bytes, 7);
    for (auto _ : state) {
        auto* dst = static_cast<uint8_t*>(std::malloc(bytes));
        std::memcpy(dst, src.data(), bytes);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
        std::free(dst);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

}  // namespace imgbench
