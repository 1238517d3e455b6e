// What the CPU build of the kernel sources relies on: the launch (its
// configuration check and the indices every thread sees), point sampling with
// clamp addressing, and the fast sine, cosine and reciprocal square root
// against the exact functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "device/cpu_prelude.h"

namespace {

// For the measured worst errors, kept in the test report.
std::string scientific(double v) {
    std::ostringstream out;
    out << std::scientific << std::setprecision(2) << v;
    return out.str();
}

// Each thread records its own global index and the block and thread indices
// it saw, so a test can tell a skipped, doubled or misplaced thread apart.
struct Seen {
    int block[3];
    int thread[3];
    int count;
};

__global__ void recordKernel(Seen* seen, int width, int height) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    const int z = blockIdx.z * blockDim.z + threadIdx.z;
    Seen& s = seen[(z * height + y) * width + x];
    s.block[0] = blockIdx.x;
    s.block[1] = blockIdx.y;
    s.block[2] = blockIdx.z;
    s.thread[0] = threadIdx.x;
    s.thread[1] = threadIdx.y;
    s.thread[2] = threadIdx.z;
    s.count += 1;
}

// Block widths of 16 and 8 run a whole grid row in one loop, others block by
// block; every thread must see the indices CUDA would give it either way.
TEST(CpuLaunch, EveryThreadRunsOnceWithItsOwnIndices) {
    struct Shape {
        dim3 grid, block;
    };
    const Shape shapes[] = {
        {dim3(3, 2, 2), dim3(5, 4, 3)}, {dim3(3, 2, 1), dim3(16, 2, 1)}, {dim3(2, 3, 2), dim3(8, 1, 2)}};
    for (const Shape& shape : shapes) {
        const dim3 grid = shape.grid, block = shape.block;
        const int w = int(grid.x * block.x), h = int(grid.y * block.y), d = int(grid.z * block.z);
        for (unsigned threads : {1u, 4u}) {
            cpu_backend::setThreadCount(threads);
            std::vector<Seen> seen(std::size_t(w) * h * d, Seen{});
            ASSERT_EQ(cpu_backend::launch<recordKernel>(grid, block, seen.data(), w, h),
                      device::Error::Ok);
            for (int z = 0; z < d; ++z)
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const Seen& s = seen[std::size_t((z * h + y) * w + x)];
                        ASSERT_EQ(s.count, 1) << block.x << ": " << x << "," << y << "," << z;
                        ASSERT_EQ(s.block[0], x / int(block.x)) << block.x;
                        ASSERT_EQ(s.block[1], y / int(block.y)) << block.x;
                        ASSERT_EQ(s.block[2], z / int(block.z)) << block.x;
                        ASSERT_EQ(s.thread[0], x % int(block.x)) << block.x;
                        ASSERT_EQ(s.thread[1], y % int(block.y)) << block.x;
                        ASSERT_EQ(s.thread[2], z % int(block.z)) << block.x;
                    }
        }
    }
    cpu_backend::setThreadCount(0);
    EXPECT_GE(cpu_backend::threadCount(), 1u);
}

struct ConfigCase {
    const char* name;
    dim3 grid;
    dim3 block;
    bool runs;
};

// The limits of the CUDA runtime: no dimension 0, at most 1024 threads per
// block (and 64 in z), grid y and z up to 65535.
TEST(CpuLaunch, ConfigurationIsCheckedBeforeAnythingRuns) {
    const ConfigCase cases[] = {
        {"grid x 0", dim3(0, 1, 1), dim3(1, 1, 1), false},
        {"grid y 0", dim3(1, 0, 1), dim3(1, 1, 1), false},
        {"grid z 0", dim3(1, 1, 0), dim3(1, 1, 1), false},
        {"block x 0", dim3(1, 1, 1), dim3(0, 1, 1), false},
        {"block y 0", dim3(1, 1, 1), dim3(1, 0, 1), false},
        {"block z 0", dim3(1, 1, 1), dim3(1, 1, 0), false},
        {"1025 threads", dim3(1, 1, 1), dim3(25, 41, 1), false},
        {"block x 1025", dim3(1, 1, 1), dim3(1025, 1, 1), false},
        {"block z 65", dim3(1, 1, 1), dim3(1, 1, 65), false},
        {"grid y 65536", dim3(1, 65536, 1), dim3(1, 1, 1), false},
        {"1024 threads", dim3(1, 1, 1), dim3(32, 32, 1), true},
        {"block x 1024", dim3(1, 1, 1), dim3(1024, 1, 1), true},
        {"block z 64", dim3(1, 1, 1), dim3(1, 16, 64), true},
    };
    for (const ConfigCase& c : cases) {
        const int w = int(c.grid.x * c.block.x), h = int(c.grid.y * c.block.y),
                  d = int(c.grid.z * c.block.z);
        std::vector<Seen> seen(std::size_t(w) * h * d + 1, Seen{});
        const unsigned long launches = cpu_backend::launchCount();
        const device::Error e = cpu_backend::launch<recordKernel>(c.grid, c.block, seen.data(), w, h);
        int ran = 0;
        for (const Seen& s : seen) ran += s.count;
        if (c.runs) {
            EXPECT_EQ(e, device::Error::Ok) << c.name;
            EXPECT_EQ(ran, w * h * d) << c.name;
            EXPECT_EQ(cpu_backend::launchCount(), launches + 1) << c.name;
        } else {
            EXPECT_EQ(e, device::Error::InvalidConfiguration) << c.name;
            EXPECT_EQ(ran, 0) << c.name;
            EXPECT_EQ(cpu_backend::launchCount(), launches) << c.name;
        }
    }
}

std::uint32_t texel(int x, int y) { return std::uint32_t(x) | std::uint32_t(y) << 8 | 0xAB000000u; }

TEST(CpuTexture, PointSamplingClampsToTheEdges) {
    const int w = 5, h = 3;
    cpu_backend::Array* a = cpu_backend::createArray(cpu_backend::rgba8Unsigned(), w, h);
    ASSERT_NE(a, nullptr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) cpu_backend::arrayTexels(a)[y * w + x] = texel(x, y);
    cpu_backend::TextureObject t;
    ASSERT_EQ(cpu_backend::createTextureObject(&t, a, cpu_backend::TextureDesc{}), device::Error::Ok);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct {
        float x, y;
        int tx, ty;
    } cases[] = {{0, 0, 0, 0}, {4, 2, 4, 2},    {2.99f, 1.5f, 2, 1}, {-0.5f, 0, 0, 0}, {-1e9f, -3, 0, 0},
                 {5, 3, 4, 2}, {1e9f, 1, 4, 1}, {inf, -inf, 4, 0},   {nan, 2, 0, 2},   {3, nan, 3, 0}};
    for (const auto& c : cases) {
        const uchar4 v = tex2D<uchar4>(t, c.x, c.y);
        EXPECT_EQ(v.x, c.tx) << c.x << "," << c.y;
        EXPECT_EQ(v.y, c.ty) << c.x << "," << c.y;
        EXPECT_EQ(v.w, 0xAB);
    }
    // Anything but the one mode the kernels use is refused.
    cpu_backend::TextureDesc wrap;
    wrap.addressMode[1] = cpu_backend::AddressMode::Wrap;
    cpu_backend::TextureDesc linear;
    linear.filterMode = cpu_backend::FilterMode::Linear;
    cpu_backend::TextureDesc normalized;
    normalized.normalizedCoords = true;
    for (const cpu_backend::TextureDesc& d : {wrap, linear, normalized}) {
        cpu_backend::TextureObject other;
        EXPECT_EQ(cpu_backend::createTextureObject(&other, a, d), device::Error::NotSupported);
    }
    EXPECT_EQ(cpu_backend::destroyTextureObject(t), device::Error::Ok);
    EXPECT_EQ(cpu_backend::destroyArray(a), device::Error::Ok);
    // An unbound texture reads one zero texel.
    const uchar4 none = tex2D<uchar4>(cpu_backend::TextureObject{}, 7, 7);
    EXPECT_EQ(none.x | none.y | none.z | none.w, 0);
}

TEST(CpuArray, CopiesStayInsideTheArrayAndMarkItWritten) {
    cpu_backend::Array* a = cpu_backend::createArray(cpu_backend::rgba8Unsigned(), 4, 3);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(cpu_backend::arrayWritten(a));
    const std::uint32_t rows[2][2] = {{1, 2}, {3, 4}};
    using cpu_backend::CopyKind;
    // Two texels of two rows at texel (1, 1); the source pitch is 8 bytes.
    EXPECT_EQ(cpu_backend::copyToArray2D(a, 4, 1, rows, 8, 8, 2, CopyKind::DeviceToDevice),
              device::Error::Ok);
    const std::uint32_t* t = cpu_backend::arrayTexels(a);
    const std::uint32_t expected[12] = {0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(t[i], expected[i]) << i;
    EXPECT_TRUE(cpu_backend::arrayWritten(a));
    // Rectangles that leave the array: too wide, too low, offset past the end.
    EXPECT_EQ(cpu_backend::copyToArray2D(a, 4, 0, rows, 16, 16, 1, CopyKind::DeviceToDevice),
              device::Error::InvalidValue);
    EXPECT_EQ(cpu_backend::copyToArray2D(a, 0, 2, rows, 8, 8, 2, CopyKind::DeviceToDevice),
              device::Error::InvalidValue);
    EXPECT_EQ(cpu_backend::copyToArray2D(a, 20, 0, rows, 8, 0, 1, CopyKind::DeviceToDevice),
              device::Error::InvalidValue);
    EXPECT_EQ(cpu_backend::copyToArray2D(a, 0, 0, nullptr, 8, 8, 1, CopyKind::DeviceToDevice),
              device::Error::InvalidValue);
    cpu_backend::ChannelDesc desc;
    EXPECT_EQ(cpu_backend::getChannelDesc(&desc, a), device::Error::Ok);
    EXPECT_EQ(desc.x + desc.y + desc.z + desc.w, 32);
    EXPECT_EQ(desc.kind, cpu_backend::ChannelKind::Unsigned);
    EXPECT_EQ(cpu_backend::destroyArray(a), device::Error::Ok);
    // A destroyed array is no array: no channel format, no texels, no copies.
    EXPECT_EQ(cpu_backend::getChannelDesc(&desc, a), device::Error::InvalidResourceHandle);
    EXPECT_EQ(cpu_backend::arrayTexels(a), nullptr);
    EXPECT_EQ(cpu_backend::copyToArray2D(a, 0, 0, rows, 8, 8, 1, CopyKind::DeviceToDevice),
              device::Error::InvalidResourceHandle);
    EXPECT_EQ(cpu_backend::destroyArray(a), device::Error::InvalidResourceHandle);
    EXPECT_EQ(cpu_backend::createArray(
                  cpu_backend::ChannelDesc{32, 0, 0, 0, cpu_backend::ChannelKind::Float}, 4, 4),
              nullptr);
    EXPECT_EQ(cpu_backend::createArray(cpu_backend::rgba8Unsigned(), 0, 4), nullptr);
}

TEST(CpuDeviceMemory, AllocationsAreAlignedAndFreedOnce) {
    void* p = nullptr;
    ASSERT_EQ(cpu_backend::deviceMalloc(&p, 100), device::Error::Ok);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
    static_cast<unsigned char*>(p)[99] = 1;
    EXPECT_EQ(cpu_backend::deviceFree(p), device::Error::Ok);
    EXPECT_EQ(cpu_backend::deviceFree(p), device::Error::InvalidValue);
    int local = 0;
    EXPECT_EQ(cpu_backend::deviceFree(&local), device::Error::InvalidValue);
    EXPECT_EQ(cpu_backend::deviceMalloc(&p, std::numeric_limits<std::size_t>::max()),
              device::Error::MemoryAllocation);
    EXPECT_EQ(cpu_backend::deviceFree(nullptr), device::Error::Ok);
}

// Arguments to test the fast functions at: random ones in [-limit, limit],
// and the floats next to multiples of pi/2, where the argument reduction
// cancels most.
std::vector<float> trigArguments(float limit) {
    std::vector<float> v;
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> any(-limit, limit);
    for (int i = 0; i < 200000; ++i) v.push_back(any(random));
    const double quarter = 1.5707963267948966;
    const int quarters = int(double(limit) / quarter);
    for (int k = -quarters; k <= quarters; k += 1 + quarters / 20000) {
        float x = float(k * quarter);
        for (int step = 0; step < 3; ++step) x = std::nextafter(x, -limit);
        for (int step = 0; step < 7; ++step, x = std::nextafter(x, limit)) v.push_back(x);
    }
    return v;
}

struct TrigBound {
    float limit;
    double bound;
};

// Largest absolute error of the fast sine and cosine against the exact ones
// in double precision. Measured over every float: 8.7e-8 (2^-23.5) up to
// 10^4, 9.6e-7 (2^-20) up to 10^5, where the exact reduction ends.
TEST(CpuFastMath, SineAndCosineStayCloseToTheExactOnes) {
    const TrigBound bounds[] = {{3.2f, 1e-7}, {1e4f, 1e-7}, {1e5f, 1.2e-6}};
    for (const TrigBound& b : bounds) {
        double worstSin = 0, worstCos = 0;
        for (float x : trigArguments(b.limit)) {
            worstSin = std::max(worstSin, std::fabs(double(__sinf(x)) - std::sin(double(x))));
            worstCos = std::max(worstCos, std::fabs(double(__cosf(x)) - std::cos(double(x))));
        }
        EXPECT_LT(worstSin, b.bound) << b.limit;
        EXPECT_LT(worstCos, b.bound) << b.limit;
        RecordProperty("worst_sin_" + std::to_string(int(b.limit)), scientific(worstSin));
        RecordProperty("worst_cos_" + std::to_string(int(b.limit)), scientific(worstCos));
    }
    EXPECT_EQ(__sinf(0.0f), 0.0f);
    EXPECT_EQ(__cosf(0.0f), 1.0f);
    EXPECT_TRUE(std::isnan(__sinf(std::numeric_limits<float>::infinity())));
    EXPECT_TRUE(std::isnan(__cosf(std::numeric_limits<float>::quiet_NaN())));
}

// 1/sqrt with two correct roundings: below 1.5 ulp relative (measured over
// every normal float: 8.9e-8). Zero gives infinity, as on the device.
TEST(CpuFastMath, ReciprocalSquareRoot) {
    std::mt19937 random(777);
    std::uniform_int_distribution<std::uint32_t> bits(0x00800000u, 0x7f7fffffu);
    double worst = 0;
    for (int i = 0; i < 200000; ++i) {
        const std::uint32_t b = bits(random);
        float x;
        std::memcpy(&x, &b, 4);
        const double exact = 1.0 / std::sqrt(double(x));
        worst = std::max(worst, std::fabs(double(rsqrtf(x)) - exact) / exact);
    }
    EXPECT_LT(worst, 1.0e-7);
    EXPECT_EQ(rsqrtf(0.0f), std::numeric_limits<float>::infinity());
    EXPECT_EQ(rsqrtf(-0.0f), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(rsqrtf(std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_EQ(rsqrtf(4.0f), 0.5f);
    EXPECT_TRUE(std::isnan(rsqrtf(-1.0f)));
}

}  // namespace
