// Runs ramp.cu over a GL buffer object: register the buffer with the device
// layer once, then map it, launch, unmap, and let GL use it again.
#include <GL/freeglut.h>

#include <cstdio>
#include <vector>

#include "device/cuda_gl.h"
#include "device/device_runtime.h"
#include "ramp.h"
#include "toolkit/buffer_object.h"
#include "toolkit/extensions.h"

int main(int argc, char** argv) {
    // The device layer's GL calls need a current context.
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGBA);
    glutCreateWindow("device kernel");
    initExtensions();

    const int w = 64, h = 32;
    BufferObject buffer;
    buffer.bind(GL_ARRAY_BUFFER_ARB);
    buffer.setData(GLsizeiptrARB(w * h * sizeof(float)), nullptr, GL_DYNAMIC_DRAW_ARB);
    buffer.unbind();

    // CUDA when it drives this GL context, the CPU runtime otherwise.
    device::bindGlDevice(0);
    CudaGlBuffer shared(&buffer, GL_ARRAY_BUFFER_ARB, device::kRegisterWriteDiscard);

    std::size_t bytes = 0;
    if (!shared.map(nullptr)) return 1;
    void* values = shared.mappedPointer(&bytes);
    if (values && bytes >= w * h * sizeof(float)) launchRamp(values, w, h, 0.5f);
    shared.unmap(nullptr);

    // GL owns the buffer again: read it back and check.
    std::vector<float> result(std::size_t(w) * h);
    buffer.bind(GL_ARRAY_BUFFER_ARB);
    buffer.getSubData(0, GLsizeiptrARB(result.size() * sizeof(float)), result.data());
    buffer.unbind();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (result[std::size_t(y) * w + x] != float(x) + 1000.0f * float(y) + 0.5f) {
                std::printf("device_kernel: wrong value at (%d, %d)\n", x, y);
                return 1;
            }
    std::printf("device_kernel: %d x %d values written by the %s backend\n", w, h,
                device::activeBackend() == device::Backend::Cuda ? "CUDA" : "CPU");
    return 0;
}
