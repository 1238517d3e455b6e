#pragma once
// The CUDA build of a kernel source: launch, texture binding, copies and the
// wait, in the current runtime's terms.
//
// Texture references are gone from current CUDA. A kernel source declares its
// texture as a device variable holding a texture object; binding creates the
// object over the mapped array (its own channel format, unnormalised
// coordinates, point filter, clamp) and copies it into that variable, so the
// kernel signatures stay as they were.
#include <cuda_runtime.h>

#include <cstddef>
#include <tuple>
#include <utility>

#include "device/cuda_errors.h"
#include "device/device_runtime.h"

using TextureHandle = cudaTextureObject_t;

// A texel as one 32-bit word, x in its low byte, and the texel at integer
// coordinates read as one (the CPU runtime keeps texels this way).
__device__ __forceinline__ unsigned wordOf(uchar4 t) {
    return unsigned(t.x) | unsigned(t.y) << 8 | unsigned(t.z) << 16 | unsigned(t.w) << 24;
}
__device__ __forceinline__ uchar4 uchar4Of(unsigned v) {
    return make_uchar4((unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                       (unsigned char)(v >> 24));
}
__device__ __forceinline__ void storeWord(uchar4* to, unsigned word) {
    *reinterpret_cast<unsigned*>(to) = word;
}
__device__ __forceinline__ unsigned tex2DWord(cudaTextureObject_t texture, int x, int y) {
    return wordOf(tex2D<uchar4>(texture, float(x), float(y)));
}

namespace cuda_backend {

using device::Error;

template <class F>
struct KernelSignature;
template <class... P>
struct KernelSignature<void (*)(P...)> {
    using Args = std::tuple<P...>;
};

template <auto K, class Args, std::size_t... I>
Error launchWith(dim3 grid, dim3 block, Args& args, std::index_sequence<I...>) {
    void* argv[] = {static_cast<void*>(&std::get<I>(args))...};
    return toError(cudaLaunchKernel(reinterpret_cast<const void*>(K), grid, block, argv, 0, nullptr));
}

// One launch on the default stream, arguments in declaration order and
// converted to the kernel's parameter types. A refused configuration leaves
// the kernel unrun; the error is returned.
template <auto K, class... A>
Error launch(dim3 grid, dim3 block, A... args) {
    using Args = typename KernelSignature<decltype(K)>::Args;
    Args values(args...);
    return launchWith<K>(grid, block, values, std::index_sequence_for<A...>{});
}

struct TextureBinding {
    cudaTextureObject_t object = 0;
    bool bound = false;
};

inline Error bindTextureToArray(TextureBinding& binding, const cudaTextureObject_t& slot,
                                device::DeviceArray* array) {
    cudaArray_t a = reinterpret_cast<cudaArray_t>(array);
    cudaChannelFormatDesc desc;
    cudaError_t e = cudaGetChannelDesc(&desc, a);
    if (e != cudaSuccess) return toError(e);
    cudaResourceDesc resource = {};
    resource.resType = cudaResourceTypeArray;
    resource.res.array.array = a;
    cudaTextureDesc texture = {};
    texture.addressMode[0] = cudaAddressModeClamp;
    texture.addressMode[1] = cudaAddressModeClamp;
    texture.addressMode[2] = cudaAddressModeClamp;
    texture.filterMode = cudaFilterModePoint;
    texture.readMode = cudaReadModeElementType;
    texture.normalizedCoords = 0;
    e = cudaCreateTextureObject(&binding.object, &resource, &texture, nullptr);
    if (e != cudaSuccess) return toError(e);
    binding.bound = true;
    return toError(cudaMemcpyToSymbol(slot, &binding.object, sizeof binding.object));
}

inline Error unbindTexture(TextureBinding& binding, const cudaTextureObject_t& slot) {
    if (!binding.bound) return Error::Ok;
    binding.bound = false;
    const cudaTextureObject_t none = 0;
    cudaMemcpyToSymbol(slot, &none, sizeof none);
    return toError(cudaDestroyTextureObject(binding.object));
}

// The old linear copy into an array at (0, 0), as rows of the array's width.
inline Error copyDeviceToArray(device::DeviceArray* array, const void* source, std::size_t widthBytes,
                               std::size_t height) {
    return toError(cudaMemcpy2DToArray(reinterpret_cast<cudaArray_t>(array), 0, 0, source, widthBytes,
                                       widthBytes, height, cudaMemcpyDeviceToDevice));
}

inline Error synchronize() { return toError(cudaDeviceSynchronize()); }

}  // namespace cuda_backend
