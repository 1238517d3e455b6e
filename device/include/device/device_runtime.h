#pragma once
// The device behind the interop layer: the CUDA runtime when it reports a
// device that drives the GL context, otherwise the project's CPU runtime.
// The choice is made once, in bindGlDevice; everything else asks the active
// backend. Pointers and arrays handed out by a mapped resource are valid only
// until it is unmapped, as with CUDA.
#include <cstddef>

namespace device {

enum class Backend { Unbound, Cpu, Cuda };

// The failures the two backends can tell apart; callers of the programs do
// not examine them, tests do.
enum class Error {
    Ok,
    InvalidValue,
    InvalidResourceHandle,
    InvalidConfiguration,
    NotMapped,
    AlreadyMapped,
    NotSupported,
    MemoryAllocation,
    Unknown,
};

// GL names and enumerants as the interop calls take them (GLuint, GLenum),
// so that this header needs no GL headers.
using GlName = unsigned int;
using GlEnum = unsigned int;

// A GL object registered with the backend.
struct Resource;
// A mapped image (CUDA array, or the CPU runtime's host copy of level 0).
struct DeviceArray;
// Only the default stream (null) is used.
using Stream = void*;

// Registration flags of the GL interop calls.
constexpr unsigned kRegisterNone = 0;
constexpr unsigned kRegisterReadOnly = 1;
constexpr unsigned kRegisterWriteDiscard = 2;

// The program's "bind CUDA to the GL device" step: picks the backend once
// (later calls return the first choice) and makes it current. The first call
// prints one line to standard error saying which backend runs (and, for the
// CPU runtime, its threads and kernel ISA).
Backend bindGlDevice(int deviceIndex);
// The backend chosen so far; Unbound before bindGlDevice or useBackend.
[[nodiscard]] Backend activeBackend();
// Forces a backend (tests and benchmarks). False when it is not built or has
// no usable device; the active backend is then unchanged.
bool useBackend(Backend backend);
// Whether the CUDA backend was compiled into this build.
[[nodiscard]] bool cudaBackendBuilt();

// Device memory of the active backend (binds the default device first when
// nothing is bound yet, as the CUDA runtime does).
Error deviceMalloc(void** pointer, std::size_t bytes);
Error deviceFree(void* pointer);
Error synchronize();

// The graphics-interop calls of the active backend.
Error registerBuffer(Resource** resource, GlName buffer, unsigned flags);
Error registerImage(Resource** resource, GlName image, GlEnum target, unsigned flags);
Error unregisterResource(Resource* resource);
Error mapResources(int count, Resource** resources, Stream stream);
Error unmapResources(int count, Resource** resources, Stream stream);
Error mappedPointer(void** pointer, std::size_t* size, Resource* resource);
Error mappedArray(DeviceArray** array, Resource* resource, unsigned arrayIndex, unsigned mipLevel);

}  // namespace device
