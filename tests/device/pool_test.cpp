// The CPU runtime's worker pool: its size follows the CPUs the process may
// use, small grids run whole, and launches from several threads wait for one
// another rather than mix. ctest runs the first test once more under
// `taskset -c 0,1`, with PELAGIC_EXPECT_THREADS=2.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "device/cpu_prelude.h"
#include "pool_testing.h"

namespace {

TEST(Pool, SizedFromTheCpusTheThreadMayUse) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const unsigned allowed = unsigned(CPU_COUNT(&set));
    const unsigned threads = cpu_backend::threadCount();
    EXPECT_GE(threads, 1u);
    EXPECT_LE(threads, allowed);
    if (const char* expected = std::getenv("PELAGIC_EXPECT_THREADS")) {
        EXPECT_EQ(threads, unsigned(std::atoi(expected)));
    }
}

__global__ void countKernel(int* seen, int width) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    seen[y * width + x] += 1;
}

TEST(Pool, GridWithFewerRowsThanThreadsRunsEveryThreadOnce) {
    const unsigned saved = cpu_backend::threadCount();
    cpu_backend::setThreadCount(8);
    for (unsigned rows : {1u, 3u, 7u}) {
        std::vector<int> seen(std::size_t(rows) * 48, 0);
        ASSERT_EQ(cpu_backend::launch<countKernel>(dim3(3, rows, 1), dim3(16, 1, 1), seen.data(), 48),
                  device::Error::Ok);
        for (int v : seen) ASSERT_EQ(v, 1) << rows << " rows";
    }
    cpu_backend::setThreadCount(saved);
}

// Each thread of a launch marks its launch active and checks that no thread
// of the other launcher's kernel is running at the same time.
std::atomic<int> active[2];
std::atomic<int> overlaps{0};

__global__ void exclusiveKernel(int* out, int side, int width) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    active[side].fetch_add(1);
    if (active[1 - side].load() != 0) overlaps.fetch_add(1);
    out[y * width + x] = side + 1;
    active[side].fetch_sub(1);
}

TEST(Pool, LaunchesFromTwoThreadsRunOneAfterTheOther) {
    const unsigned saved = cpu_backend::threadCount();
    cpu_backend::setThreadCount(4);
    std::atomic<int> wrong{0};
    auto launcher = [&](int side) {
        const int w = 64 + 16 * side, h = 32;
        std::vector<int> out(std::size_t(w) * h);
        for (int round = 0; round < 300; ++round) {
            std::fill(out.begin(), out.end(), 0);
            if (cpu_backend::launch<exclusiveKernel>(dim3(unsigned(w) / 16, unsigned(h), 1),
                                                     dim3(16, 1, 1), out.data(), side,
                                                     w) != device::Error::Ok)
                wrong.fetch_add(1);
            for (int v : out)
                if (v != side + 1) wrong.fetch_add(1);
        }
    };
    std::thread first(launcher, 0), second(launcher, 1);
    first.join();
    second.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(overlaps.load(), 0);
    cpu_backend::setThreadCount(saved);
}

// Rows of real work (an LCG run for a while) that note which thread ran them.
std::atomic<int> nextThreadTag{0};
int threadTag() {
    thread_local const int tag = nextThreadTag.fetch_add(1);
    return tag;
}

__global__ void busyRowKernel(std::uint32_t* values, int* tags) {
    const int y = blockIdx.y;
    std::uint32_t v = std::uint32_t(y) + 1;
    for (int i = 0; i < 50000; ++i) v = v * 1664525u + 1013904223u;
    values[y] = v;
    tags[y] = threadTag();
}

// With no polling, the workers are asleep whenever a launch starts: a launch
// with plenty of work must still wake some of them, run every row once, and
// a resize must be able to stop workers that sleep.
TEST(Pool, SleepingWorkersAreWokenForALargeLaunch) {
    const unsigned saved = cpu_backend::threadCount();
    cpu_backend::setThreadCount(4);
    cpu_backend::setSpinMicroseconds(0);
    constexpr int kRows = 64;
    std::uint32_t expected[kRows];
    for (int y = 0; y < kRows; ++y) {
        std::uint32_t v = std::uint32_t(y) + 1;
        for (int i = 0; i < 50000; ++i) v = v * 1664525u + 1013904223u;
        expected[y] = v;
    }
    bool helped = false;
    // Under load a woken worker may come too late for a launch; some launch
    // out of many gets help unless the workers are never woken at all.
    for (int round = 0; round < 200 && !helped; ++round) {
        std::vector<std::uint32_t> values(kRows, 0);
        std::vector<int> tags(kRows, -1);
        ASSERT_EQ(cpu_backend::launch<busyRowKernel>(dim3(1, kRows, 1), dim3(1, 1, 1), values.data(),
                                                     tags.data()),
                  device::Error::Ok);
        for (int y = 0; y < kRows; ++y) ASSERT_EQ(values[y], expected[y]) << "row " << y;
        for (int t : tags)
            if (t != tags[0]) helped = true;
    }
    EXPECT_TRUE(helped);
    cpu_backend::setSpinMicroseconds(50);
    cpu_backend::setThreadCount(saved);
}

// A worker that goes to sleep while a launch is foreseen sets itself a timer
// shortly before it and polls for it; when the launch does not come it
// sleeps again, and a later launch still wakes it and runs every row once.
TEST(Pool, WorkersWakeForAForeseenLaunchAndSleepAgainWhenItDoesNotCome) {
    const unsigned saved = cpu_backend::threadCount();
    cpu_backend::setSpinMicroseconds(0);
    const unsigned long before = cpu_backend::anticipatedWakeups();
    // Half a second ahead: time enough for the new workers to go to sleep
    // on any machine, and nothing launches then.
    cpu_backend::pool_testing::overrideLaunchForecast(
        cpu_backend::pool_testing::steadyClockNs() + 500'000'000, 0);
    cpu_backend::setThreadCount(4);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (cpu_backend::anticipatedWakeups() - before < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(cpu_backend::anticipatedWakeups() - before, 3u) << "each of the three workers woke once";
    cpu_backend::pool_testing::overrideLaunchForecast(-1, 0);

    constexpr int kRows = 64;
    std::vector<std::uint32_t> values(kRows, 0);
    std::vector<int> tags(kRows, -1);
    ASSERT_EQ(
        cpu_backend::launch<busyRowKernel>(dim3(1, kRows, 1), dim3(1, 1, 1), values.data(), tags.data()),
        device::Error::Ok);
    for (int y = 0; y < kRows; ++y) {
        std::uint32_t v = std::uint32_t(y) + 1;
        for (int i = 0; i < 50000; ++i) v = v * 1664525u + 1013904223u;
        ASSERT_EQ(values[y], v) << "row " << y;
    }
    cpu_backend::setSpinMicroseconds(50);
    cpu_backend::setThreadCount(saved);
}

// Launches at a steady pace with the forecasts on: whichever way the
// workers meet them (polling, woken by their timers, rung), every launch
// runs every row once; a pause in the pace leaves nothing behind.
TEST(Pool, SteadyLaunchesWithForecastsRunEveryRowOnce) {
    const unsigned saved = cpu_backend::threadCount();
    cpu_backend::setThreadCount(4);
    std::vector<int> seen(std::size_t(48) * 40);
    for (int round = 0; round < 60; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(round == 40 ? 30 : 2));
        std::fill(seen.begin(), seen.end(), 0);
        ASSERT_EQ(cpu_backend::launch<countKernel>(dim3(3, 40, 1), dim3(16, 1, 1), seen.data(), 48),
                  device::Error::Ok);
        for (int v : seen) ASSERT_EQ(v, 1) << "round " << round;
    }
    cpu_backend::setThreadCount(saved);
}

}  // namespace
