// animate: the water surface of wavemesh, written straight into the two
// mapped GL buffers.
#include "animate.h"
#include "water_waves.h"

// One thread per grid vertex; writes one position and one slope record and
// reads nothing.
__global__ void animateKernel(float4* pos, float4* norm, int w, int wh, int hh, float time) {
    const int ix = blockIdx.x * blockDim.x + threadIdx.x;
    const int iy = blockIdx.y * blockDim.y + threadIdx.y;
    float4 position;
    float4 slope;
    waterVertex(ix, iy, wh, hh, time, position, slope);
    const int i = iy * w + ix;
    pos[i] = position;
    norm[i] = slope;
}

namespace PELAGIC_BACKEND_NS {

void launchAnimation(void* pos, void* norm, int w, int h, float time) {
    const dim3 block(16, 16, 1);
    const dim3 grid(unsigned(w / 16), unsigned(h / 16), 1);
    launch<animateKernel>(grid, block, static_cast<float4*>(pos), static_cast<float4*>(norm), w, w / 2,
                          h / 2, time);
    synchronize();
}

}  // namespace PELAGIC_BACKEND_NS

PELAGIC_LAUNCHER(launchAnimation, (void* pos, void* norm, int w, int h, float time),
                 (pos, norm, w, h, time))
