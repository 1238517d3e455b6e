// The water kernel on the CPU runtime, through its launcher, against the wave
// sum computed in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "cpu_runtime.h"
#include "wavemesh/animate.h"

namespace {

// Four floats per grid point, the element type of both buffers handed to launchAnimation; with no
// padding between them, memcmp can compare whole arrays.
struct Vec4 {
    float x, y, z, w;
};

// The three waves: amplitude, kx, ky, angular speed.
constexpr double kWaves[3][4] = {
    {2.77, 0.47, 1.3, 2.345431}, {1.0, 2.9, 3.1, 1.1231232}, {0.357, 5.577, -7.57, 3.7847283}};

// Position, height and the height's partial derivatives along x and y.
struct Expected {
    double x, y, z, gx, gy;
};

// wh and hh are half the grid's width and height, which puts the origin at the centre. x and y are
// rounded in float before widening, so tests can compare them exactly: ix 0 with wh 256 gives -256
// * 0.03f, about -7.68.
Expected surface(int ix, int iy, int wh, int hh, float time) {
    Expected e{};
    e.x = double(float(ix - wh) * 0.03f);
    e.y = double(float(iy - hh) * 0.03f);
    for (const auto& wave : kWaves) {
        const double phase = wave[3] * double(time) + (wave[1] * e.x + wave[2] * e.y);
        e.z += 0.03 * wave[0] * std::sin(phase);
        // Differentiating sin(phase) by x brings out kx, and by y it brings out ky.
        e.gx += 0.03 * wave[0] * wave[1] * std::cos(phase);
        e.gy += 0.03 * wave[0] * wave[2] * std::cos(phase);
    }
    return e;
}

class WaterKernel : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(device::useBackend(device::Backend::Cpu)); }

    // Both buffers start at fill, so an element the kernel does not write keeps a recognisable
    // value.
    void run(int w, int h, float time, float fill) {
        pos.assign(std::size_t(w) * h, Vec4{fill, fill, fill, fill});
        norm = pos;
        launchAnimation(pos.data(), norm.data(), w, h, time);
    }

    std::vector<Vec4> pos, norm;
};

// The phases reach a few thousand radians at these times; the fast sine and
// cosine stay within 2e-6 of the true ones there (see cpu_prelude_test), so
// heights and slopes, sums of three of them times 0.03 A k, stay within 1e-5.
TEST_F(WaterKernel, WholeGridFollowsTheWaveSum) {
    for (float time : {0.0f, 0.7f, 250.0f}) {
        run(512, 512, time, 0.0f);
        double worstZ = 0, worstSlope = 0, worstR = 0;
        for (int iy = 0; iy < 512; ++iy) {
            for (int ix = 0; ix < 512; ++ix) {
                const Expected e = surface(ix, iy, 256, 256, time);
                const Vec4& p = pos[std::size_t(iy) * 512 + ix];
                const Vec4& n = norm[std::size_t(iy) * 512 + ix];
                ASSERT_EQ(double(p.x), e.x);
                ASSERT_EQ(double(p.y), e.y);
                ASSERT_EQ(p.w, 1.0f);
                ASSERT_EQ(n.w, 0.0f);
                worstZ = std::max(worstZ, std::fabs(p.z - e.z));
                worstSlope = std::max({worstSlope, std::fabs(n.x - e.gx), std::fabs(n.y - e.gy)});
                // The reference uses the slopes the kernel stored, not the expected ones, so slope
                // errors stay out of this relative error of the reciprocal length.
                const double r = 1.0 / std::sqrt(double(n.x) * n.x + double(n.y) * n.y);
                worstR = std::max(worstR, std::fabs(n.z - r) / r);
            }
        }
        EXPECT_LT(worstZ, 1e-5) << time;
        EXPECT_LT(worstSlope, 1e-5) << time;
        EXPECT_LT(worstR, 4e-7) << time;  // correctly rounded sqrt and division
    }
}

TEST_F(WaterKernel, CentreAtTimeZero) {
    run(512, 512, 0.0f, 5.0f);
    // Row 256, column 256 is the origin: at time 0 all three phases are 0, so the sines vanish and
    // the cosines are 1.
    const Vec4& p = pos[256 * 512 + 256];
    const Vec4& n = norm[256 * 512 + 256];
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.y, 0.0f);
    EXPECT_EQ(p.z, 0.0f);
    EXPECT_EQ(p.w, 1.0f);
    // Each term is amplitude times kx: 2.77 * 0.47, 1.0 * 2.9 and 0.357 * 5.577, about 0.1858
    // after scaling; gy does the same with ky.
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
            // 496 is the largest multiple of 16 within 500, so the last 4 columns and rows must
            // keep the fill.
            const bool covered = ix < 496 && iy < 496;
            const Vec4& p = pos[std::size_t(iy) * 500 + ix];
            const Vec4& n = norm[std::size_t(iy) * 500 + ix];
            // Written points carry w 1 in pos and 0 in norm, so a w of -123 marks an untouched
            // one.
            ASSERT_EQ(p.w == fill, !covered) << ix << "," << iy;
            ASSERT_EQ(n.w == fill, !covered) << ix << "," << iy;
            if (covered) ASSERT_EQ(p.x, float(ix - 250) * 0.03f);
        }
    }
}

TEST_F(WaterKernel, ResultDependsOnlyOnTime) {
    run(512, 512, 3.25f, 0.0f);
    const auto firstPos = pos;
    const auto firstNorm = norm;
    // A kernel that let its old output into the sums would spread these NaNs, and the byte
    // comparison would show it.
    run(512, 512, 3.25f, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(std::memcmp(firstPos.data(), pos.data(), pos.size() * sizeof(Vec4)), 0);
    EXPECT_EQ(std::memcmp(firstNorm.data(), norm.data(), norm.size() * sizeof(Vec4)), 0);
}

TEST_F(WaterKernel, RefusedGridStillWaits) {
    // The counters are read before the run because only their change matters, not what earlier
    // launches left in them.
    const unsigned long waits = cpu_backend::synchronizeCount();
    const unsigned long launches = cpu_backend::launchCount();
    run(8, 512, 1.0f, 9.0f);
    EXPECT_EQ(cpu_backend::synchronizeCount(), waits + 1);
    EXPECT_EQ(cpu_backend::launchCount(), launches);
    for (const Vec4& p : pos) ASSERT_EQ(p.x, 9.0f);
}

}  // namespace
