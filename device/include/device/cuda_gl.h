#pragma once
// GL objects registered with the device for the length of the process, and
// mapped around each kernel launch. Neither class copies, owns its GL object
// or unregisters: the programs keep them until the process ends.
#include <GL/gl.h>

#include <cstddef>

#include "device/device_runtime.h"
#include "toolkit/buffer_object.h"

class CudaGlBuffer {
public:
    // Binds `buffer` to `target` for the registration and unbinds it, so
    // `target` is the buffer's stored target afterwards. The registration's
    // result is not examined; a failed one makes map fail.
    CudaGlBuffer(BufferObject* buffer, GLenum target, unsigned flags);

    bool map(device::Stream stream);
    bool unmap(device::Stream stream);
    // The device pointer of the mapped store and its size in bytes; null
    // when not mapped.
    [[nodiscard]] void* mappedPointer(std::size_t* size);

    [[nodiscard]] device::Resource* getResource() const { return resource; }

private:
    device::Resource* resource = nullptr;
    BufferObject* buffer;
    GLenum target;
};

class CudaGlImage {
public:
    CudaGlImage(GLuint image, GLenum target, unsigned flags);

    bool map(device::Stream stream);
    bool unmap(device::Stream stream);
    // The mapped array of one layer and level; null when not mapped.
    [[nodiscard]] device::DeviceArray* mappedArray(unsigned arrayIndex, unsigned mipLevel);

    [[nodiscard]] device::Resource* getResource() const { return resource; }

private:
    GLuint image;
    GLenum target;
    device::Resource* resource = nullptr;
};
