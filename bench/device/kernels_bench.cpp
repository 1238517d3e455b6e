// The kernels at the programs' sizes on the CPU runtime: one launch through
// the launcher (texture binding, pool, wait) with a given number of threads,
// a plain serial loop over the same per-element functions, and an empty
// launch that shows what the pool itself costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "device/cpu_runtime.h"
#include "huekeep/postprocess.h"
#include "hue_isolation.h"
#include "water_waves.h"
#include "wavemesh/animate.h"

namespace {

constexpr int kHueWidth = 640, kHueHeight = 480;
constexpr int kWaterSize = 512;

// Threads to compare: one, two, four and one per core.
void threadCounts(benchmark::internal::Benchmark* b) {
    const unsigned cores = std::thread::hardware_concurrency();
    b->Arg(1)->Arg(2)->Arg(4);
    if (cores > 4) b->Arg(int(cores));
    b->UseRealTime();
}

// A scene-like image: smooth colour ramps with some texels in the kept band.
cpu_backend::Array* sceneArray() {
    cpu_backend::Array* a = cpu_backend::createArray(cpu_backend::rgba8Unsigned(), kHueWidth, kHueHeight);
    std::uint32_t* t = cpu_backend::arrayTexels(a);
    for (int y = 0; y < kHueHeight; ++y)
        for (int x = 0; x < kHueWidth; ++x) {
            const std::uint32_t r = 255 - std::uint32_t(y) / 4, g = std::uint32_t(x) * 255 / 640,
                                b = std::uint32_t(x * y) & 63;
            t[y * kHueWidth + x] = r | g << 8 | b << 16 | 0xFF000000u;
        }
    return a;
}

class PoolSize {
public:
    explicit PoolSize(unsigned threads) : saved(cpu_backend::threadCount()) { cpu_backend::setThreadCount(threads); }
    ~PoolSize() { cpu_backend::setThreadCount(saved); }
    PoolSize(const PoolSize&) = delete;
    PoolSize& operator=(const PoolSize&) = delete;

private:
    unsigned saved;
};

void BM_HueLaunch(benchmark::State& state) {
    device::useBackend(device::Backend::Cpu);
    PoolSize pool(unsigned(state.range(0)));
    cpu_backend::Array* in = sceneArray();
    std::vector<uchar4> out(std::size_t(kHueWidth) * kHueHeight);
    for (auto _ : state) {
        launchPostprocess(reinterpret_cast<device::DeviceArray*>(in), out.data(), kHueWidth, kHueHeight);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kHueWidth * kHueHeight);
    cpu_backend::destroyArray(in);
}
BENCHMARK(BM_HueLaunch)->Apply(threadCounts);

// As in the programs, one launch a frame: the workers have gone to sleep
// since the last one, so the launch includes waking them.
void BM_HueLaunchAfterIdle(benchmark::State& state) {
    device::useBackend(device::Backend::Cpu);
    PoolSize pool(unsigned(state.range(0)));
    cpu_backend::setSpinMicroseconds(unsigned(state.range(1)));
    cpu_backend::Array* in = sceneArray();
    std::vector<uchar4> out(std::size_t(kHueWidth) * kHueHeight);
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto start = std::chrono::steady_clock::now();
        launchPostprocess(reinterpret_cast<device::DeviceArray*>(in), out.data(), kHueWidth, kHueHeight);
        const auto end = std::chrono::steady_clock::now();
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    cpu_backend::destroyArray(in);
}
BENCHMARK(BM_HueLaunchAfterIdle)->ArgsProduct({{1, 2, int(std::thread::hardware_concurrency())}, {50, 5000}})->UseManualTime();

void BM_HueSerialLoop(benchmark::State& state) {
    cpu_backend::Array* in = sceneArray();
    cpu_backend::TextureObject texture;
    cpu_backend::createTextureObject(&texture, in, cpu_backend::TextureDesc{});
    std::vector<std::uint32_t> out(std::size_t(kHueWidth) * kHueHeight);
    for (auto _ : state) {
        for (int y = 0; y < kHueHeight; ++y)
            for (int x = 0; x < kHueWidth; ++x)
                out[std::size_t(y) * kHueWidth + x] = isolateHue(tex2DWord(texture, x, y));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kHueWidth * kHueHeight);
    cpu_backend::destroyTextureObject(texture);
    cpu_backend::destroyArray(in);
}
BENCHMARK(BM_HueSerialLoop)->UseRealTime();

void BM_WaterLaunch(benchmark::State& state) {
    device::useBackend(device::Backend::Cpu);
    PoolSize pool(unsigned(state.range(0)));
    std::vector<float4> pos(std::size_t(kWaterSize) * kWaterSize), norm(pos.size());
    float time = 0;
    for (auto _ : state) {
        launchAnimation(pos.data(), norm.data(), kWaterSize, kWaterSize, time);
        time += 0.016f;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWaterSize * kWaterSize);
}
BENCHMARK(BM_WaterLaunch)->Apply(threadCounts);

void BM_WaterSerialLoop(benchmark::State& state) {
    std::vector<float4> pos(std::size_t(kWaterSize) * kWaterSize), norm(pos.size());
    const int half = kWaterSize / 2;
    float time = 0;
    for (auto _ : state) {
        for (int iy = 0; iy < kWaterSize; ++iy)
            for (int ix = 0; ix < kWaterSize; ++ix) {
                const std::size_t i = std::size_t(iy) * kWaterSize + ix;
                waterVertex(ix, iy, half, half, time, pos[i], norm[i]);
            }
        time += 0.016f;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWaterSize * kWaterSize);
}
BENCHMARK(BM_WaterSerialLoop)->UseRealTime();

__global__ void touchKernel(int* flags) { flags[blockIdx.y] = 1; }

// 30 rows of one single-thread block: nearly no work, so the time is the
// launch, the hand-out of rows and the wait.
void BM_EmptyLaunch(benchmark::State& state) {
    PoolSize pool(unsigned(state.range(0)));
    std::vector<int> flags(30);
    for (auto _ : state) {
        cpu_backend::launch<touchKernel>(dim3(1, 30, 1), dim3(1, 1, 1), flags.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EmptyLaunch)->Apply(threadCounts);

}  // namespace
