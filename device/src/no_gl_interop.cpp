// The CPU runtime of a build without GL: device memory and synchronisation
// work, the graphics-interop calls fail with NotSupported.
#include "device/cpu_runtime.h"
#include "device_runtime_internal.h"

namespace cpu_backend {
namespace {

using device::Error;
using device::Resource;

// The interop methods leave their output arguments untouched, so a caller must go by the returned
// Error and not by the resource or pointer.
class CpuRuntimeWithoutGl final : public device::Runtime {
public:
    // Resolves to the function in cpu_backend. The one of the same name in namespace device would
    // dispatch to the current runtime and so come back here.
    Error malloc(void** pointer, std::size_t bytes) override { return deviceMalloc(pointer, bytes); }
    Error free(void* pointer) override { return deviceFree(pointer); }
    // The qualifier is needed: a plain synchronize() would name this method and call itself
    // without end.
    Error synchronize() override { return cpu_backend::synchronize(); }
    Error registerBuffer(Resource**, device::GlName, unsigned) override { return Error::NotSupported; }
    Error registerImage(Resource**, device::GlName, device::GlEnum, unsigned) override {
        return Error::NotSupported;
    }
    Error unregisterResource(Resource*) override { return Error::NotSupported; }
    Error map(int, Resource**, device::Stream) override { return Error::NotSupported; }
    Error unmap(int, Resource**, device::Stream) override { return Error::NotSupported; }
    Error mappedPointer(void**, std::size_t*, Resource*) override { return Error::NotSupported; }
    Error mappedArray(device::DeviceArray**, Resource*, unsigned, unsigned) override {
        return Error::NotSupported;
    }
};

}  // namespace
}  // namespace cpu_backend

// Cannot fail, unlike cudaRuntime, which is what lets binding fall back on it. The single instance
// is built on first use and stays owned here.
device::Runtime& device::cpuRuntime() {
    static cpu_backend::CpuRuntimeWithoutGl runtime;
    return runtime;
}
