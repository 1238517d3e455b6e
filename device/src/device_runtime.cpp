/*
 * Chooses one of two runtimes and sends the device calls to it. Binding tries CUDA first and falls
 * back to the CPU runtime; the choice sits in one process-wide state, whose runtime and backend
 * are set together under its mutex. The forwarding functions bind device 0 themselves if nothing
 * has been chosen. Resources and memory belong to the runtime that made them, so a switch of
 * backend should come before any exist.
 */
#include <cstdio>
#include <mutex>

#include "device/cpu_runtime.h"

#include "device_runtime_internal.h"

namespace device {
namespace {

struct State {
    std::mutex mutex;
    Backend backend = Backend::Unbound;
    Runtime* runtime = nullptr;
};

State& state() {
    static State s;
    return s;
}

// Binding on demand leaves a runtime set, because the CPU one is the fallback, so the dereference
// does not meet null.
Runtime& current() {
    State& s = state();
    if (!s.runtime) bindGlDevice(0);
    return *s.runtime;
}

}  // namespace

Backend bindGlDevice(int deviceIndex) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The first choice stands: a later bind returns its backend whatever index it passes, and does
    // not undo a choice made by useBackend.
    if (s.runtime) return s.backend;
    if (Runtime* cuda = cudaRuntime(deviceIndex)) {
        s.runtime = cuda;
        s.backend = Backend::Cuda;
        std::fprintf(stderr, "device: CUDA runtime, device %d\n", deviceIndex);
    } else {
        s.runtime = &cpuRuntime();
        s.backend = Backend::Cpu;
        // The start-up line: which backend, and for the CPU which kernels.
        std::fprintf(stderr, "device: CPU runtime, %u threads, %s kernels\n", cpu_backend::threadCount(),
                     cpu_backend::kernelIsaName(cpu_backend::kernelIsa()));
    }
    return s.backend;
}

// Does not bind by itself, so the answer is Unbound until a bind, a useBackend or the first
// forwarded call.
Backend activeBackend() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.backend;
}

// Replaces even a runtime already bound, which bindGlDevice does not. Unbound, or Cuda when device
// 0 is not usable, yields null below, and the earlier choice then stays in force.
bool useBackend(Backend backend) {
    Runtime* chosen = backend == Backend::Cpu    ? &cpuRuntime()
                      : backend == Backend::Cuda ? cudaRuntime(0)
                                                 : nullptr;
    if (!chosen) return false;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.runtime = chosen;
    s.backend = backend;
    return true;
}

Error deviceMalloc(void** pointer, std::size_t bytes) { return current().malloc(pointer, bytes); }
Error deviceFree(void* pointer) { return current().free(pointer); }
Error synchronize() { return current().synchronize(); }

Error registerBuffer(Resource** resource, GlName buffer, unsigned flags) {
    return current().registerBuffer(resource, buffer, flags);
}
Error registerImage(Resource** resource, GlName image, GlEnum target, unsigned flags) {
    return current().registerImage(resource, image, target, flags);
}
Error unregisterResource(Resource* resource) { return current().unregisterResource(resource); }
Error mapResources(int count, Resource** resources, Stream stream) {
    return current().map(count, resources, stream);
}
Error unmapResources(int count, Resource** resources, Stream stream) {
    return current().unmap(count, resources, stream);
}
Error mappedPointer(void** pointer, std::size_t* size, Resource* resource) {
    return current().mappedPointer(pointer, size, resource);
}
Error mappedArray(DeviceArray** array, Resource* resource, unsigned arrayIndex, unsigned mipLevel) {
    return current().mappedArray(array, resource, arrayIndex, mipLevel);
}

}  // namespace device
