// doPostprocess: hue isolation for huecopy. The kernel writes plain device
// memory, which is then copied into the output texture's array.
#include "hue_isolation.h"
#include "postprocess.h"

static __device__ TextureHandle inTex;

__global__ void ppKernel(uchar4* out, int w, int h) {
    (void)h;
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    // The texel at (float(x), float(y)), read as one word.
    const unsigned texel = tex2DWord(inTex, x, y);
    storeWord(&out[y * w + x], isolateHue(texel));
}

namespace PELAGIC_BACKEND_NS {

void launchPostprocess(device::DeviceArray* inArray, device::DeviceArray* outArray, void* buffer,
                       unsigned w, unsigned h) {
    TextureBinding binding;
    bindTextureToArray(binding, inTex, inArray);
    const dim3 block(16, 16, 1);
    const dim3 grid(w / 16, h / 16, 1);
    launch<ppKernel>(grid, block, static_cast<uchar4*>(buffer), w, h);
    // Queued behind the kernel on the default stream, so it copies the
    // finished image.
    copyDeviceToArray(outArray, buffer, std::size_t(w) * 4, h);
    synchronize();
    unbindTexture(binding, inTex);
}

}  // namespace PELAGIC_BACKEND_NS

PELAGIC_LAUNCHER(launchPostprocess,
                 (device::DeviceArray * inArray, device::DeviceArray* outArray, void* buffer, unsigned w,
                  unsigned h),
                 (inArray, outArray, buffer, w, h))
