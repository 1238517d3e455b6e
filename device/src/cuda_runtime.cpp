// The CUDA runtime behind the interop layer: the current equivalents of the
// old graphics-interop calls, on the default stream.
#include <cuda_gl_interop.h>
#include <cuda_runtime_api.h>

#include "device/cuda_errors.h"
#include "device_runtime_internal.h"

namespace cuda_backend {
namespace {

using device::Error;
using device::Resource;

// The device layer's Resource is an opaque name for CUDA's own handle: the pointer value stays the
// same, so nothing is looked up or owned here.
cudaGraphicsResource_t native(Resource* r) { return reinterpret_cast<cudaGraphicsResource_t>(r); }
// Serves both as the out parameter of a registration and as the array of handles that map and
// unmap walk.
cudaGraphicsResource_t* native(Resource** r) { return reinterpret_cast<cudaGraphicsResource_t*>(r); }

// Holds no state: each method forwards to one CUDA call and turns its result into the layer's
// Error, so one instance serves every caller.
class CudaRuntime final : public device::Runtime {
public:
    Error malloc(void** pointer, std::size_t bytes) override {
        return toError(cudaMalloc(pointer, bytes));
    }
    Error free(void* pointer) override { return toError(cudaFree(pointer)); }
    Error synchronize() override { return toError(cudaDeviceSynchronize()); }

    Error registerBuffer(Resource** resource, GLuint buffer, unsigned flags) override {
        return toError(cudaGraphicsGLRegisterBuffer(native(resource), buffer, flags));
    }
    Error registerImage(Resource** resource, GLuint image, GLenum target, unsigned flags) override {
        return toError(cudaGraphicsGLRegisterImage(native(resource), image, target, flags));
    }
    Error unregisterResource(Resource* resource) override {
        return toError(cudaGraphicsUnregisterResource(native(resource)));
    }
    Error map(int count, Resource** resources, device::Stream stream) override {
        return toError(
            cudaGraphicsMapResources(count, native(resources), static_cast<cudaStream_t>(stream)));
    }
    Error unmap(int count, Resource** resources, device::Stream stream) override {
        return toError(
            cudaGraphicsUnmapResources(count, native(resources), static_cast<cudaStream_t>(stream)));
    }
    Error mappedPointer(void** pointer, std::size_t* size, Resource* resource) override {
        // The caller may pass a null `size`; the byte count then lands in this local.
        std::size_t ignored = 0;
        return toError(
            cudaGraphicsResourceGetMappedPointer(pointer, size ? size : &ignored, native(resource)));
    }
    Error mappedArray(device::DeviceArray** array, Resource* resource, unsigned arrayIndex,
                      unsigned mipLevel) override {
        // The handle is fetched into a local of CUDA's own type, so the caller's pointer is
        // written once and is null after a failure.
        cudaArray_t a = nullptr;
        const cudaError_t e =
            cudaGraphicsSubResourceGetMappedArray(&a, native(resource), arrayIndex, mipLevel);
        *array = e == cudaSuccess ? reinterpret_cast<device::DeviceArray*>(a) : nullptr;
        return toError(e);
    }
};

// Usable means: the runtime loads, sees at least one device, and one of the
// devices drives the current GL context (the old call chose the GL device
// by index; the interop device list is its replacement).
bool usable(int deviceIndex) {
    // With two devices, indexes 0 and 1 go on to the GL test, while -1 and 2 are refused.
    int count = 0;
    if (cudaGetDeviceCount(&count) != cudaSuccess || count <= 0 || deviceIndex < 0 ||
        deviceIndex >= count)
        return false;
    // CUDA reports the number of matching devices here, which may exceed the 16 slots offered. The
    // loop is therefore bounded by both: a count of 20 reads only slots 0 to 15.
    unsigned glCount = 0;
    int glDevices[16] = {};
    if (cudaGLGetDevices(&glCount, glDevices, 16, cudaGLDeviceListAll) != cudaSuccess || glCount == 0)
        return false;
    // The device is made current only after it is found in the list. If GL runs on device 1 and
    // index 0 is asked for, the answer is false and the current device is left alone.
    for (unsigned i = 0; i < glCount && i < 16; ++i)
        if (glDevices[i] == deviceIndex) return cudaSetDevice(deviceIndex) == cudaSuccess;
    return false;
}

}  // namespace
}  // namespace cuda_backend

device::Runtime* device::cudaRuntime(int deviceIndex) {
    static cuda_backend::CudaRuntime runtime;
    // Evaluated once, on the first call and with that call's index; later calls repeat the answer.
    // The GL context must therefore be current by the first call.
    static const bool ok = cuda_backend::usable(deviceIndex);
    return ok ? &runtime : nullptr;
}

bool device::cudaBackendBuilt() { return true; }
