// The kernels at the programs' sizes on the CPU runtime: one launch through
// the launcher (texture binding, pool, wait) with a given number of threads,
// on the scene-like input and on one where every pixel has a hue of its own;
// a launch after the pool has slept; a plain serial loop over the same
// per-element functions; the plain SIMD loop anyone could write for the same
// math, as the yardstick; and an empty launch that shows what the pool
// itself costs. PELAGIC_CPU_ISA picks the kernel objects.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

// Threads the pool starts with: one per CPU the process may use.
unsigned allThreads() {
    static const unsigned threads = cpu_backend::threadCount();
    return threads;
}

// Threads to compare: one, two, four and all.
void threadCounts(benchmark::internal::Benchmark* b) {
    const unsigned cores = allThreads();
    b->Arg(1)->Arg(2)->Arg(4);
    if (cores > 4) b->Arg(int(cores));
    // The first launches of a run page the buffers in and find the CPU's
    // clock low.
    b->UseRealTime()->MinWarmUpTime(0.2);
}

// A scene-like image: smooth colour ramps with some texels in the kept band.
std::uint32_t sceneTexel(int x, int y) {
    const std::uint32_t r = 255 - std::uint32_t(y) / 4, g = std::uint32_t(x) * 255 / 640,
                        b = std::uint32_t(x * y) & 63;
    return r | g << 8 | b << 16 | 0xFF000000u;
}

// Every pixel its own colour: a hash of its coordinates.
std::uint32_t hashedTexel(int x, int y) {
    std::uint32_t h = std::uint32_t(x) * 0x9E3779B1u ^ std::uint32_t(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0xC2B2AE3Du;
    h ^= h >> 13;
    return h;
}

cpu_backend::Array* hueArray(std::uint32_t (*texel)(int, int)) {
    cpu_backend::Array* a =
        cpu_backend::createArray(cpu_backend::rgba8Unsigned(), kHueWidth, kHueHeight);
    std::uint32_t* t = cpu_backend::arrayTexels(a);
    for (int y = 0; y < kHueHeight; ++y)
        for (int x = 0; x < kHueWidth; ++x) t[y * kHueWidth + x] = texel(x, y);
    return a;
}

cpu_backend::Array* sceneArray() { return hueArray(sceneTexel); }

// Per-launch times of an after-idle run: the mean the library reports is
// pulled by the odd launch that a loaded machine delays by milliseconds, so
// the median and the 90th percentile are reported beside it.
class LaunchTimes {
public:
    void add(std::chrono::steady_clock::duration d) {
        times.push_back(std::chrono::duration<double, std::micro>(d).count());
    }
    void report(benchmark::State& state) {
        if (times.empty()) return;
        std::sort(times.begin(), times.end());
        state.counters["p50_us"] = times[times.size() / 2];
        state.counters["p90_us"] = times[times.size() * 9 / 10];
    }

private:
    std::vector<double> times;
};

class PoolSize {
public:
    explicit PoolSize(unsigned threads) : saved(cpu_backend::threadCount()) {
        cpu_backend::setThreadCount(threads);
    }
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

void BM_HueLaunchHashed(benchmark::State& state) {
    device::useBackend(device::Backend::Cpu);
    PoolSize pool(unsigned(state.range(0)));
    cpu_backend::Array* in = hueArray(hashedTexel);
    std::vector<std::uint32_t> out(std::size_t(kHueWidth) * kHueHeight);
    for (auto _ : state) {
        launchPostprocess(reinterpret_cast<device::DeviceArray*>(in), out.data(), kHueWidth, kHueHeight);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kHueWidth * kHueHeight);
    cpu_backend::destroyArray(in);
}
BENCHMARK(BM_HueLaunchHashed)->Apply(threadCounts);

// How the gaps between launches go in the after-idle runs.
enum class Gaps {
    Steady,      // 5 ms each, as a program's frames: the pool foresees the launches
    Unforeseen,  // the same, with the pool's forecasts off: every launch wakes sleepers
    Irregular,   // 5 to 15 ms, drawn at random: nothing to foresee
};

// As in the programs, one launch a frame: the workers have gone to sleep
// since the last one (5 ms or more, longer than they poll), so the launch
// includes waking them, unless the pool foresaw it. The second argument is
// how long idle workers poll; "foreseen" counts the workers a launch found
// awake through the pool's forecast.
void hueLaunchAfterIdle(benchmark::State& state, Gaps gaps) {
    device::useBackend(device::Backend::Cpu);
    PoolSize pool(unsigned(state.range(0)));
    cpu_backend::setSpinMicroseconds(unsigned(state.range(1)));
    cpu_backend::setLaunchAnticipation(gaps != Gaps::Unforeseen);
    cpu_backend::Array* in = sceneArray();
    std::vector<uchar4> out(std::size_t(kHueWidth) * kHueHeight);
    LaunchTimes times;
    std::uint32_t random = 12345;
    const unsigned long wakeupsBefore = cpu_backend::anticipatedWakeups();
    for (auto _ : state) {
        int gapUs = 5000;
        if (gaps == Gaps::Irregular) {
            random = random * 1664525u + 1013904223u;
            gapUs += int(random >> 8) % 10000;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
        const auto start = std::chrono::steady_clock::now();
        launchPostprocess(reinterpret_cast<device::DeviceArray*>(in), out.data(), kHueWidth, kHueHeight);
        const auto end = std::chrono::steady_clock::now();
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        times.add(end - start);
    }
    times.report(state);
    state.counters["foreseen"] = benchmark::Counter(
        double(cpu_backend::anticipatedWakeups() - wakeupsBefore), benchmark::Counter::kAvgIterations);
    cpu_backend::setLaunchAnticipation(true);
    cpu_backend::destroyArray(in);
}

void BM_HueLaunchAfterIdle(benchmark::State& state) { hueLaunchAfterIdle(state, Gaps::Steady); }
void BM_HueLaunchAfterIdleUnforeseen(benchmark::State& state) {
    hueLaunchAfterIdle(state, Gaps::Unforeseen);
}
void BM_HueLaunchAfterIrregularIdle(benchmark::State& state) {
    hueLaunchAfterIdle(state, Gaps::Irregular);
}
BENCHMARK(BM_HueLaunchAfterIdle)
    ->ArgsProduct({{1, 2, int(allThreads())}, {50}})
    ->UseManualTime()
    ->Iterations(300);
BENCHMARK(BM_HueLaunchAfterIdleUnforeseen)
    ->ArgsProduct({{2, int(allThreads())}, {50}})
    ->UseManualTime()
    ->Iterations(300);
BENCHMARK(BM_HueLaunchAfterIrregularIdle)
    ->ArgsProduct({{2, int(allThreads())}, {50}})
    ->UseManualTime()
    ->Iterations(200);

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

// The pool's own cost after it slept for 5 ms: an empty launch of 30 rows.
void BM_EmptyLaunchAfterIdle(benchmark::State& state) {
    PoolSize pool(unsigned(state.range(0)));
    std::vector<int> flags(30);
    LaunchTimes times;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto start = std::chrono::steady_clock::now();
        cpu_backend::launch<touchKernel>(dim3(1, 30, 1), dim3(1, 1, 1), flags.data());
        const auto end = std::chrono::steady_clock::now();
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        times.add(end - start);
    }
    times.report(state);
}
BENCHMARK(BM_EmptyLaunchAfterIdle)
    ->ArgsProduct({{1, 2, 4, int(allThreads())}})
    ->UseManualTime()
    ->Iterations(300);

// ---- The yardstick: plain branch-free SIMD loops over the same math -------
// Written as anyone would from the description of the kernels: the hue with
// its three sextant quotients and the division by six, the waves with a
// sine and a cosine each reduced on their own. Several threads share the
// rows through the same pool as the kernels.

inline std::uint32_t plainHue(std::uint32_t t) {
    const float r = float(t & 0xFFu) * 0.003921569f;
    const float g = float((t >> 8) & 0xFFu) * 0.003921569f;
    const float b = float((t >> 16) & 0xFFu) * 0.003921569f;
    const float mx = std::max(std::max(r, g), b), mn = std::min(std::min(r, g), b), d = mx - mn;
    const float hr = (g - b) / d, hg = (b - r) / d + 2.0f, hb = (r - g) / d + 4.0f;
    float h = r == mx ? hr : (g == mx ? hg : hb);
    h = mx > 0.001f ? h : 0.0f;
    const bool keep = std::fabs(h / 6.0f - 0.077f) < 0.006f;
    const std::uint32_t grey = std::uint32_t(int(((g * 0.59f) + 0.3f * r + 0.11f * b) * 255.0f)) & 0xFFu;
    return keep ? t : (grey | grey << 8 | grey << 16 | 0xFF000000u);
}

struct PlainHueJob {
    const std::uint32_t* in;
    std::uint32_t* out;
};

void plainHueRows(const void* context, unsigned first, unsigned end) {
    const auto& job = *static_cast<const PlainHueJob*>(context);
    for (unsigned y = first; y < end; ++y) {
        const std::uint32_t* in = job.in + std::size_t(y) * kHueWidth;
        std::uint32_t* out = job.out + std::size_t(y) * kHueWidth;
#pragma omp simd
        for (int x = 0; x < kHueWidth; ++x) out[x] = plainHue(in[x]);
    }
}

void hueSimdLoop(benchmark::State& state, std::uint32_t (*texel)(int, int)) {
    PoolSize pool(unsigned(state.range(0)));
    cpu_backend::Array* in = hueArray(texel);
    std::vector<std::uint32_t> out(std::size_t(kHueWidth) * kHueHeight);
    const PlainHueJob job{cpu_backend::arrayTexels(in), out.data()};
    for (auto _ : state) {
        cpu_backend::runRows(kHueHeight, plainHueRows, &job);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kHueWidth * kHueHeight);
    cpu_backend::destroyArray(in);
}
void BM_HueSimdLoop(benchmark::State& state) { hueSimdLoop(state, sceneTexel); }
void BM_HueSimdLoopHashed(benchmark::State& state) { hueSimdLoop(state, hashedTexel); }
BENCHMARK(BM_HueSimdLoop)->Apply(threadCounts);
BENCHMARK(BM_HueSimdLoopHashed)->Apply(threadCounts);

// Sine and cosine by quarter turns and Taylor series, each on its own.
inline float plainSin(float x) {
    const float q = (x * 0.636619772f + 12582912.0f) - 12582912.0f;
    const float r = ((x - q * 1.5703125f) - q * 4.83751297e-4f) - q * 7.54978995e-8f;
    const int k = int(q) & 3;
    const float r2 = r * r;
    const float s =
        r + r * r2 *
                (-1.66666667e-1f + r2 * (8.33333333e-3f + r2 * (-1.98412698e-4f + r2 * 2.75573192e-6f)));
    const float c =
        1.0f + r2 * (-0.5f + r2 * (4.16666667e-2f + r2 * (-1.38888889e-3f + r2 * 2.48015873e-5f)));
    const float v = (k & 1) ? c : s;
    return (k & 2) ? -v : v;
}
inline float plainCos(float x) { return plainSin(x + 1.57079633f); }

struct PlainWaterJob {
    float* pos;
    float* norm;
    float time;
};

void plainWaterRows(const void* context, unsigned first, unsigned end) {
    const auto& job = *static_cast<const PlainWaterJob*>(context);
    const float t = job.time;
    for (unsigned iy = first; iy < end; ++iy) {
        float* __restrict p = job.pos + std::size_t(iy) * kWaterSize * 4;
        float* __restrict n = job.norm + std::size_t(iy) * kWaterSize * 4;
        const float y = float(int(iy) - kWaterSize / 2) * 0.03f;
#pragma omp simd
        for (int ix = 0; ix < kWaterSize; ++ix) {
            const float x = float(ix - kWaterSize / 2) * 0.03f;
            const float p1 = 2.345431f * t + (0.47f * x + 1.3f * y);
            const float p2 = 1.1231232f * t + (2.9f * x + 3.1f * y);
            const float p3 = 3.7847283f * t + (5.577f * x - 7.57f * y);
            const float c1 = plainCos(p1), c2 = plainCos(p2), c3 = plainCos(p3);
            const float gx = 0.03f * ((1.3019f * c1 + 2.9f * c2) + 1.990989f * c3);
            const float gy = 0.03f * ((3.6009998f * c1 + 3.1f * c2) - 2.70249f * c3);
            p[4 * ix] = x;
            p[4 * ix + 1] = y;
            p[4 * ix + 2] = 0.03f * ((2.77f * plainSin(p1) + plainSin(p2)) + 0.357f * plainSin(p3));
            p[4 * ix + 3] = 1.0f;
            n[4 * ix] = gx;
            n[4 * ix + 1] = gy;
            n[4 * ix + 2] = 1.0f / std::sqrt(gx * gx + gy * gy);
            n[4 * ix + 3] = 0.0f;
        }
    }
}

void BM_WaterSimdLoop(benchmark::State& state) {
    PoolSize pool(unsigned(state.range(0)));
    std::vector<float4> pos(std::size_t(kWaterSize) * kWaterSize), norm(pos.size());
    PlainWaterJob job{&pos[0].x, &norm[0].x, 0.0f};
    for (auto _ : state) {
        cpu_backend::runRows(kWaterSize, plainWaterRows, &job);
        job.time += 0.016f;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWaterSize * kWaterSize);
}
BENCHMARK(BM_WaterSimdLoop)->Apply(threadCounts);

}  // namespace
