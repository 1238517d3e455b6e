#pragma once
// The CPU runtime: arrays, texture objects, device memory and the worker pool
// behind the CPU build of the kernel sources. Kernel sources reach it through
// cpu_prelude.h; tests and benchmarks use it directly.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "device/device_runtime.h"

namespace cpu_backend {

using device::Error;

enum class ChannelKind { Signed, Unsigned, Float, None };

// Bits per component and their kind, as the channel query reports them.
struct ChannelDesc {
    int x = 0, y = 0, z = 0, w = 0;
    ChannelKind kind = ChannelKind::None;
};

[[nodiscard]] inline ChannelDesc rgba8Unsigned() { return {8, 8, 8, 8, ChannelKind::Unsigned}; }

// A 2D array of 4-byte texels, row after row, row 0 first. Its storage is
// owned by the runtime; a handle is valid while the array is live.
struct Array;

// Creates an array; only 8,8,8,8 formats are supported (null otherwise).
// With `storage`, the array takes that block over instead of allocating (its
// texels are then whatever the block held), and destroyArray hands it back:
// an image mapped every frame reuses one block, without fresh pages to fault
// in each time.
[[nodiscard]] Array* createArray(const ChannelDesc& desc, int width, int height,
                                 std::vector<std::uint32_t>* storage = nullptr);
Error destroyArray(Array* array, std::vector<std::uint32_t>* storage = nullptr);
// Fails with InvalidResourceHandle for anything but a live array.
Error getChannelDesc(ChannelDesc* desc, const Array* array);
[[nodiscard]] int arrayWidth(const Array* array);
[[nodiscard]] int arrayHeight(const Array* array);
// Texels of a live array (null otherwise); for tests and the GL mapping.
// A pending contents loader runs first.
[[nodiscard]] std::uint32_t* arrayTexels(Array* array);
// Defers filling the array: `load` writes its texels the first time they are
// read (a texture object over the array, arrayTexels) or partly overwritten.
// A copy that overwrites the whole array drops it unrun, so an image that a
// frame only writes is never read back. Runs on the thread that reads.
void setArrayLoader(Array* array, std::function<void(std::uint32_t* texels)> load);
// Whether anything was copied into the array since it was mapped.
[[nodiscard]] bool arrayWritten(const Array* array);

enum class CopyKind { HostToDevice, DeviceToDevice };
// Copies `height` rows of `widthBytes` bytes, `sourcePitch` apart, into the
// array at byte column `xOffsetBytes` and row `yOffset`. Fails with
// InvalidValue when the rectangle leaves the array.
Error copyToArray2D(Array* array, std::size_t xOffsetBytes, std::size_t yOffset, const void* source,
                    std::size_t sourcePitch, std::size_t widthBytes, std::size_t height, CopyKind kind);

enum class AddressMode { Clamp, Wrap, Border, Mirror };
enum class FilterMode { Point, Linear };
enum class ReadMode { ElementType, NormalizedFloat };

struct TextureDesc {
    AddressMode addressMode[3] = {AddressMode::Clamp, AddressMode::Clamp, AddressMode::Clamp};
    FilterMode filterMode = FilterMode::Point;
    ReadMode readMode = ReadMode::ElementType;
    bool normalizedCoords = false;
};

// What a kernel samples: a snapshot of the array's geometry. The default
// object reads one zero texel, so an unbound texture reads (0, 0, 0, 0).
//
// The sizes are long, not int: a kernel's 32-bit stores then cannot alias
// them as far as the compiler knows, so it reads them once per loop rather
// than once per thread.
struct TextureObject {
    const std::uint32_t* texels = zeroTexel();
    long width = 1;
    long height = 1;
    long pitch = 1;  // in texels

    static const std::uint32_t* zeroTexel() {
        static const std::uint32_t zero = 0;
        return &zero;
    }
};

// Only what the kernels need is implemented: clamp addressing, point
// sampling, element reads, unnormalised coordinates, 8,8,8,8 unsigned
// arrays. Anything else fails with NotSupported.
Error createTextureObject(TextureObject* texture, Array* array, const TextureDesc& desc);
Error destroyTextureObject(const TextureObject& texture);
// Texture objects created and not yet destroyed (tests check unbinding).
[[nodiscard]] int liveTextureObjects();

// Device memory is host memory, 64-byte aligned.
Error deviceMalloc(void** pointer, std::size_t bytes);
Error deviceFree(void* pointer);

// Launches run to completion before they return; synchronize only counts.
Error synchronize();
[[nodiscard]] unsigned long synchronizeCount();
// Kernel launches that passed the configuration check and ran.
[[nodiscard]] unsigned long launchCount();

// The instruction set the kernel objects run with. A build holds baseline
// objects and, on x86-64, AVX2 objects; the choice is made once, from the
// environment variable PELAGIC_CPU_ISA ("baseline" or "avx2") when it is set
// and the CPU can run it, otherwise from the CPU's features.
enum class KernelIsa { Baseline, Avx2 };
[[nodiscard]] KernelIsa kernelIsa();
[[nodiscard]] const char* kernelIsaName(KernelIsa isa);
// Whether this CPU can run the ISA and this build holds objects for it.
[[nodiscard]] bool kernelIsaAvailable(KernelIsa isa);
// Overrides the choice (tests, benchmarks); false, and no change, when the
// ISA is not available.
bool setKernelIsa(KernelIsa isa);
// Launches that ran kernel objects built for `isa`.
[[nodiscard]] unsigned long launchCount(KernelIsa isa);
void noteLaunch(KernelIsa isa);

// Worker pool: runs fn(context, first, end) over pieces [first, end) that
// together cover [0, rows) once, on the calling thread and the pool's
// workers, and returns when all are done. One launch runs at a time:
// launches from several threads wait for one another.
using RowFunction = void (*)(const void* context, unsigned first, unsigned end);
void runRows(unsigned rows, RowFunction fn, const void* context);
// Threads that share a launch, the caller included (default: one per core).
void setThreadCount(unsigned threads);
[[nodiscard]] unsigned threadCount();
// How long an idle worker polls for the next launch before it sleeps.
void setSpinMicroseconds(unsigned microseconds);
// Whether the pool learns the pace of launches and has its workers awake
// when the next one is due (default on): a worker then sets itself a timer
// shortly before a launch that a steady pace foretells, and polls for it for
// a few hundred microseconds at most, rather than sleeping until the launch
// rings it up, which on an idle machine can take a hundred.
void setLaunchAnticipation(bool on);
// Times a worker woke for a foreseen launch (its timer came, or it went to
// sleep when the launch was already due).
[[nodiscard]] unsigned long anticipatedWakeups();

}  // namespace cpu_backend
