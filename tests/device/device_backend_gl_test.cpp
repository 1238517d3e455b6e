// The backend choice in a binary that carries the CUDA backend when nvcc was
// there: without a usable device, binding to the GL device picks the CPU
// runtime, once, and a frame then runs on it.
#include <vector>

#include "device/cpu_runtime.h"
#include "device/cuda_gl.h"
#include "gl_fixture.h"
#include "toolkit/buffer_object.h"
#include "toolkit/extensions.h"
#include "wavemesh/animate.h"

#if PELAGIC_EXPECT_CUDA_BUILT
#include <cuda_runtime_api.h>
#endif

namespace {

using gltest::GLTest;

// One test: the choice is made once per process.
TEST_F(GLTest, BindingToTheGlDeviceFallsBackToTheCpuRuntime) {
    initExtensions();
    ASSERT_TRUE(BufferObject::isSupported());
    EXPECT_EQ(device::cudaBackendBuilt(), bool(PELAGIC_EXPECT_CUDA_BUILT));
#if PELAGIC_EXPECT_CUDA_BUILT
    int devices = 0;
    if (cudaGetDeviceCount(&devices) == cudaSuccess && devices > 0)
        GTEST_SKIP() << "this machine has a CUDA device";
#endif
    EXPECT_EQ(device::activeBackend(), device::Backend::Unbound);
    EXPECT_EQ(device::bindGlDevice(0), device::Backend::Cpu);
    EXPECT_EQ(device::bindGlDevice(0), device::Backend::Cpu);
    EXPECT_FALSE(device::useBackend(device::Backend::Cuda));
    EXPECT_EQ(device::activeBackend(), device::Backend::Cpu);

    const int w = 16, h = 16;
    BufferObject positions, slopes;
    for (BufferObject* b : {&positions, &slopes}) {
        b->bind(GL_PIXEL_PACK_BUFFER_ARB);
        b->setData(w * h * 16, nullptr, GL_DYNAMIC_DRAW_ARB);
        b->unbind();
    }
    CudaGlBuffer pos(&positions, GL_ARRAY_BUFFER_ARB, device::kRegisterWriteDiscard);
    CudaGlBuffer norm(&slopes, GL_ARRAY_BUFFER_ARB, device::kRegisterWriteDiscard);
    const unsigned long launches = cpu_backend::launchCount();
    ASSERT_TRUE(pos.map(nullptr));
    ASSERT_TRUE(norm.map(nullptr));
    launchAnimation(pos.mappedPointer(nullptr), norm.mappedPointer(nullptr), w, h, 0.0f);
    EXPECT_TRUE(pos.unmap(nullptr));
    EXPECT_TRUE(norm.unmap(nullptr));
    EXPECT_EQ(cpu_backend::launchCount(), launches + 1);
    std::vector<float> corner(4);
    positions.bind(GL_ARRAY_BUFFER_ARB);
    positions.getSubData(0, 16, corner.data());
    positions.unbind();
    EXPECT_EQ(corner, (std::vector<float>{-8 * 0.03f, -8 * 0.03f, corner[2], 1.0f}));
}

}  // namespace
