// A kernel of our own: one thread per element of a w x h grid of floats.
#include "device/kernel_prelude.h"
#include "ramp.h"

__global__ void rampKernel(float* values, int w, float t) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    values[y * w + x] = float(x) + 1000.0f * float(y) + t;
}

namespace PELAGIC_BACKEND_NS {

void launchRamp(void* values, int w, int h, float t) {
    launch<rampKernel>(dim3(unsigned(w) / 16, unsigned(h) / 16, 1), dim3(16, 16, 1),
                       static_cast<float*>(values), w, t);
    synchronize();
}

}  // namespace PELAGIC_BACKEND_NS

// The launcher callers use: picks the backend and the CPU's kernel ISA.
PELAGIC_LAUNCHER(launchRamp, (void* values, int w, int h, float t), (values, w, h, t))
