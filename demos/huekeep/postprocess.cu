// doPostprocess2: hue isolation for huekeep. The kernel reads the rendered
// image through inTex and writes the mapped pixel buffer in place.
#include "hue_isolation.h"
#include "postprocess.h"

static __device__ TextureHandle inTex;

// One thread per pixel of the grid; h is not needed (the grid never
// overhangs the image).
__global__ void ppKernel(int w, int h, uchar4* outPtr) {
    (void)h;
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    // The texel at (float(x), float(y)), read as one word.
    const unsigned texel = tex2DWord(inTex, x, y);
    storeWord(&outPtr[y * w + x], isolateHue(texel));
}

namespace PELAGIC_BACKEND_NS {

void launchPostprocess(device::DeviceArray* array, void* outPtr, unsigned w, unsigned h) {
    TextureBinding binding;
    bindTextureToArray(binding, inTex, array);
    // No rounding up: an image narrower than 16 pixels gets a grid of 0, which
    // the runtime refuses.
    const dim3 block(16, 16, 1);
    const dim3 grid(w / 16, h / 16, 1);
    launch<ppKernel>(grid, block, w, h, static_cast<uchar4*>(outPtr));
    synchronize();
    unbindTexture(binding, inTex);
}

}  // namespace PELAGIC_BACKEND_NS

PELAGIC_LAUNCHER(launchPostprocess, (device::DeviceArray * array, void* outPtr, unsigned w, unsigned h),
                 (array, outPtr, w, h))
