/*
 * Shares one GL buffer or one GL image with device code. The constructors register the object with
 * the device layer, which hands back the resource handle that the other calls pass on. A map must
 * succeed before a pointer or array is asked for, and what was obtained may be used only until the
 * unmap, after which GL may use the object again.
 */
#include "device/cuda_gl.h"

CudaGlBuffer::CudaGlBuffer(BufferObject* bufferObject, GLenum bufferTarget, unsigned flags)
    : buffer(bufferObject), target(bufferTarget) {
    buffer->bind(target);
    device::registerBuffer(&resource, buffer->getId(), flags);
    buffer->unbind();
}

bool CudaGlBuffer::map(device::Stream stream) {
    return device::mapResources(1, &resource, stream) == device::Error::Ok;
}

bool CudaGlBuffer::unmap(device::Stream stream) {
    return device::unmapResources(1, &resource, stream) == device::Error::Ok;
}

// A failed lookup gives null, whatever the runtime may have left in `pointer`.
void* CudaGlBuffer::mappedPointer(std::size_t* size) {
    void* pointer = nullptr;
    if (device::mappedPointer(&pointer, size, resource) != device::Error::Ok) return nullptr;
    return pointer;
}

CudaGlImage::CudaGlImage(GLuint imageName, GLenum imageTarget, unsigned flags)
    : image(imageName), target(imageTarget) {
    device::registerImage(&resource, image, target, flags);
}

bool CudaGlImage::map(device::Stream stream) {
    return device::mapResources(1, &resource, stream) == device::Error::Ok;
}

bool CudaGlImage::unmap(device::Stream stream) {
    return device::unmapResources(1, &resource, stream) == device::Error::Ok;
}

device::DeviceArray* CudaGlImage::mappedArray(unsigned arrayIndex, unsigned mipLevel) {
    device::DeviceArray* array = nullptr;
    if (device::mappedArray(&array, resource, arrayIndex, mipLevel) != device::Error::Ok) return nullptr;
    return array;
}
