#pragma once
// The interface that both backends implement. Only the device layer and its
// tests include this.
#include "device/device_runtime.h"

namespace device {

class Runtime {
public:
    virtual ~Runtime() = default;
    virtual Error malloc(void** pointer, std::size_t bytes) = 0;
    virtual Error free(void* pointer) = 0;
    virtual Error synchronize() = 0;
    virtual Error registerBuffer(Resource** resource, GlName buffer, unsigned flags) = 0;
    virtual Error registerImage(Resource** resource, GlName image, GlEnum target, unsigned flags) = 0;
    virtual Error unregisterResource(Resource* resource) = 0;
    virtual Error map(int count, Resource** resources, Stream stream) = 0;
    virtual Error unmap(int count, Resource** resources, Stream stream) = 0;
    virtual Error mappedPointer(void** pointer, std::size_t* size, Resource* resource) = 0;
    virtual Error mappedArray(DeviceArray** array, Resource* resource, unsigned arrayIndex,
                              unsigned mipLevel) = 0;
};

Runtime& cpuRuntime();
// Null when the CUDA backend is not built or reports no device for the GL
// context; otherwise the runtime with `deviceIndex` made current.
Runtime* cudaRuntime(int deviceIndex);

}  // namespace device
