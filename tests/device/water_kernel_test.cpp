// The water kernel on the CPU runtime, through its launcher, against the wave
// sum computed in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <iomanip>
#include <sstream>
#include <string>
#include <algorithm>
#include <vector>

#include "device/cpu_runtime.h"
#include "kernel_isas.h"
#include "wavemesh/animate.h"

namespace {

// For the measured worst errors, kept in the test report.
std::string scientific(double v) {
    std::ostringstream out;
    out << std::scientific << std::setprecision(2) << v;
    return out.str();
}

struct Vec4 {
    float x, y, z, w;
};

// The three waves: amplitude, kx, ky, angular speed, and the products
// amplitude x kx and amplitude x ky as the kernel's constants.
struct Wave {
    float a, kx, ky, omega, akx, aky;
};
constexpr Wave kWaves[3] = {{2.77f, 0.47f, 1.3f, 2.345431f, 1.3019f, 3.6009998f},
                            {1.0f, 2.9f, 3.1f, 1.1231232f, 2.9f, 3.1f},
                            {0.357f, 5.577f, -7.57f, 3.7847283f, 1.990989f, -2.70249f}};

struct Expected {
    float x, y;
    double z, gx, gy;
};

// Positions and phases in single precision in the kernel's order (they are
// part of what the kernel computes), then the exact sine and cosine, and the
// sums in double.
Expected surface(int ix, int iy, int wh, int hh, float time) {
    Expected e{};
    e.x = float(ix - wh) * 0.03f;
    e.y = float(iy - hh) * 0.03f;
    for (const Wave& wave : kWaves) {
        const float phase = wave.omega * time + (wave.kx * e.x + wave.ky * e.y);
        e.z += double(0.03f) * double(wave.a) * std::sin(double(phase));
        e.gx += double(0.03f) * double(wave.akx) * std::cos(double(phase));
        e.gy += double(0.03f) * double(wave.aky) * std::cos(double(phase));
    }
    return e;
}

class WaterKernel : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(device::useBackend(device::Backend::Cpu)); }

    void run(int w, int h, float time, float fill) {
        pos.assign(std::size_t(w) * h, Vec4{fill, fill, fill, fill});
        norm = pos;
        launchAnimation(pos.data(), norm.data(), w, h, time);
    }

    void checkAgainstTheWaveSum(const std::string& isa);

    std::vector<Vec4> pos, norm;
};

// Against the exact sine and cosine of the same phases. The fast ones are
// within 1e-7 of them up to |phase| 10^4 (cpu_prelude_test), which scaled by
// 0.03 A and 0.03 A k and summed stays below 2e-8; single-precision products
// and sums add a few ulp of values below 0.2. The slope record's third value
// is 1/sqrt of the stored slopes themselves, with nothing clamped: where both
// are 0 it is +inf (rsqrtf(0), cpu_prelude_test).
// Every kernel ISA; they also agree bit for bit.
TEST_F(WaterKernel, WholeGridFollowsTheWaveSum) {
    for (cpu_backend::KernelIsa isa : test_isa::available()) {
        test_isa::Use use(isa);
        checkAgainstTheWaveSum(test_isa::name(isa));
    }
}

TEST_F(WaterKernel, EveryIsaGivesTheSameBits) {
    const auto isas = test_isa::available();
    for (float time : {0.3f, 1234.5f}) {
        std::vector<Vec4> firstPos, firstNorm;
        for (cpu_backend::KernelIsa isa : isas) {
            test_isa::Use use(isa);
            run(512, 512, time, 0.0f);
            if (firstPos.empty()) {
                firstPos = pos;
                firstNorm = norm;
                continue;
            }
            EXPECT_EQ(std::memcmp(firstPos.data(), pos.data(), pos.size() * sizeof(Vec4)), 0)
                << test_isa::name(isa);
            EXPECT_EQ(std::memcmp(firstNorm.data(), norm.data(), norm.size() * sizeof(Vec4)), 0)
                << test_isa::name(isa);
        }
    }
}

void WaterKernel::checkAgainstTheWaveSum(const std::string& isa) {
    for (float time : {0.0f, 0.7f, 250.0f, 2000.0f}) {
        run(512, 512, time, 0.0f);
        double worstZ = 0, worstSlope = 0, worstR = 0;
        for (int iy = 0; iy < 512; ++iy) {
            for (int ix = 0; ix < 512; ++ix) {
                const Expected e = surface(ix, iy, 256, 256, time);
                const Vec4& p = pos[std::size_t(iy) * 512 + ix];
                const Vec4& n = norm[std::size_t(iy) * 512 + ix];
                ASSERT_EQ(p.x, e.x);
                ASSERT_EQ(p.y, e.y);
                ASSERT_EQ(p.w, 1.0f);
                ASSERT_EQ(n.w, 0.0f);
                worstZ = std::max(worstZ, std::fabs(p.z - e.z));
                worstSlope = std::max({worstSlope, std::fabs(n.x - e.gx), std::fabs(n.y - e.gy)});
                const double r = 1.0 / std::sqrt(double(n.x) * n.x + double(n.y) * n.y);
                worstR = std::max(worstR, std::fabs(n.z - r) / r);
            }
        }
        EXPECT_LT(worstZ, 1e-7) << isa << " " << time;
        EXPECT_LT(worstSlope, 1e-7) << isa << " " << time;
        EXPECT_LT(worstR, 2e-7) << isa << " " << time;
        RecordProperty("worst_z_" + isa + "_" + std::to_string(int(time)), scientific(worstZ));
        RecordProperty("worst_slope_" + isa + "_" + std::to_string(int(time)), scientific(worstSlope));
    }
}

TEST_F(WaterKernel, CentreAtTimeZero) {
    run(512, 512, 0.0f, 5.0f);
    const Vec4& p = pos[256 * 512 + 256];
    const Vec4& n = norm[256 * 512 + 256];
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.y, 0.0f);
    EXPECT_EQ(p.z, 0.0f);
    EXPECT_EQ(p.w, 1.0f);
    const float gx = 0.03f * ((1.3019f + 2.9f) + 1.990989f);
    const float gy = 0.03f * ((3.6009998f + 3.1f) - 2.70249f);
    EXPECT_FLOAT_EQ(n.x, gx);
    EXPECT_FLOAT_EQ(n.y, gy);
    EXPECT_FLOAT_EQ(n.z, 1.0f / std::sqrt(gx * gx + gy * gy));
    EXPECT_EQ(n.w, 0.0f);
}

TEST_F(WaterKernel, CornerStaysAtItsPlaceForAnyTime) {
    for (float time : {0.0f, 1.5f, 100.0f, 4321.0f}) {
        run(512, 512, time, 5.0f);
        EXPECT_EQ(pos[0].x, -7.68f) << time;
        EXPECT_EQ(pos[0].y, -7.68f) << time;
        EXPECT_EQ(pos[511].x, float(255) * 0.03f);
        EXPECT_EQ(pos[511 * 512].y, float(255) * 0.03f);
    }
}

TEST_F(WaterKernel, GridWithoutRoundingUpLeavesTheRemainder) {
    const float fill = -123.0f;
    run(500, 500, 1.0f, fill);
    for (int iy = 0; iy < 500; ++iy) {
        for (int ix = 0; ix < 500; ++ix) {
            const bool covered = ix < 496 && iy < 496;
            const Vec4& p = pos[std::size_t(iy) * 500 + ix];
            const Vec4& n = norm[std::size_t(iy) * 500 + ix];
            ASSERT_EQ(p.w == fill, !covered) << ix << "," << iy;
            ASSERT_EQ(n.w == fill, !covered) << ix << "," << iy;
            if (covered) {
                ASSERT_EQ(p.x, float(ix - 250) * 0.03f);
            }
        }
    }
}

TEST_F(WaterKernel, ResultDependsOnlyOnTime) {
    run(512, 512, 3.25f, 0.0f);
    const auto firstPos = pos;
    const auto firstNorm = norm;
    run(512, 512, 3.25f, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(std::memcmp(firstPos.data(), pos.data(), pos.size() * sizeof(Vec4)), 0);
    EXPECT_EQ(std::memcmp(firstNorm.data(), norm.data(), norm.size() * sizeof(Vec4)), 0);
}

TEST_F(WaterKernel, RefusedGridStillWaits) {
    const unsigned long waits = cpu_backend::synchronizeCount();
    const unsigned long launches = cpu_backend::launchCount();
    run(8, 512, 1.0f, 9.0f);
    EXPECT_EQ(cpu_backend::synchronizeCount(), waits + 1);
    EXPECT_EQ(cpu_backend::launchCount(), launches);
    for (const Vec4& p : pos) ASSERT_EQ(p.x, 9.0f);
}

}  // namespace
