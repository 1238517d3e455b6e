#pragma once
// What a kernel source needs from the CUDA language, for the host compiler.
// A kernel becomes an always-inlined function, and a launch runs it in a loop
// over the threads of each block, so the compiler sees the body inside the
// loop and can vectorise it. Blocks are handed out a row of the grid at a
// time to the worker pool.
//
// Index variables hold int components (CUDA's are unsigned): index arithmetic
// is then signed, which lets the compiler treat a thread's element as an
// affine function of the loop counter. Launches whose indices would not fit
// an int are refused, so nothing wraps.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <utility>

#include "device/cpu_runtime.h"

// Each kernel ISA's build of the prelude lives in a namespace of its own, so
// that the inline functions of two builds never stand in for one another.
#ifndef PELAGIC_CPU_ISA_NS
#define PELAGIC_CPU_ISA_NS isa_host
#endif

#define __global__ static inline __attribute__((always_inline))
#define __device__
#define __host__
#define __forceinline__ inline __attribute__((always_inline))
// glibc declares __sinf and __cosf itself (as the accurate functions), so the
// fast ones cannot be declared under these names.
#define __sinf(x) ::cpu_backend::fastSin(x)
#define __cosf(x) ::cpu_backend::fastCos(x)

namespace cpu_backend {
inline namespace PELAGIC_CPU_ISA_NS {

struct Index3 {
    int x, y, z;
};

}  // namespace PELAGIC_CPU_ISA_NS
}  // namespace cpu_backend

// Set by the block loop of the thread that runs the block.
static thread_local cpu_backend::Index3 threadIdx __attribute__((tls_model("initial-exec")));
static thread_local cpu_backend::Index3 blockIdx __attribute__((tls_model("initial-exec")));
static thread_local cpu_backend::Index3 blockDim __attribute__((tls_model("initial-exec")));
static thread_local cpu_backend::Index3 gridDim __attribute__((tls_model("initial-exec")));

namespace cpu_backend {
inline namespace PELAGIC_CPU_ISA_NS {

struct dim3 {
    unsigned x, y, z;
    constexpr dim3(unsigned vx = 1, unsigned vy = 1, unsigned vz = 1) : x(vx), y(vy), z(vz) {}
};

struct alignas(4) uchar4 {
    unsigned char x, y, z, w;
};

struct alignas(16) float4 {
    float x, y, z, w;
};

inline uchar4 make_uchar4(unsigned char x, unsigned char y, unsigned char z, unsigned char w) {
    return uchar4{x, y, z, w};
}

inline float4 make_float4(float x, float y, float z, float w) { return float4{x, y, z, w}; }

// Correctly rounded square root and division; rsqrtf(0) is +inf as on the device.
inline float rsqrtf(float v) { return 1.0f / std::sqrt(v); }

// Sine and cosine for the fast intrinsics: reduction by quarter turns in
// three parts (exact products for quadrants below 2^16), then Taylor
// polynomials on [-pi/4, pi/4]. Branch-free and without floor, which plain
// SSE2 cannot do on vectors, so that loops over them vectorise at the
// baseline too.
inline void quadrantSinCos(float x, float& sinR, float& cosR, int& quadrant) {
    // Adding and taking away 1.5 * 2^23 rounds to the nearest integer.
    const float rounder = 12582912.0f;
    const float q = (x * 0.636619772f + rounder) - rounder;
    const float r = ((x - q * 1.5703125f) - q * 4.83751297e-4f) - q * 7.54978995e-8f;
    // NaN, infinities and arguments far past an exact reduction take quadrant 0.
    const float qc = (q > -4194304.0f && q < 4194304.0f) ? q : 0.0f;
    quadrant = static_cast<int>(qc) & 3;
    const float r2 = r * r;
    sinR = r + r * r2 * (-1.66666667e-1f + r2 * (8.33333333e-3f + r2 * (-1.98412698e-4f + r2 * 2.75573192e-6f)));
    cosR = 1.0f + r2 * (-0.5f + r2 * (4.16666667e-2f + r2 * (-1.38888889e-3f + r2 * (2.48015873e-5f + r2 * -2.75573192e-7f))));
}

inline float fastSin(float x) {
    float s, c;
    int q;
    quadrantSinCos(x, s, c, q);
    const float v = (q & 1) ? c : s;
    return (q & 2) ? -v : v;
}

inline float fastCos(float x) {
    float s, c;
    int q;
    quadrantSinCos(x, s, c, q);
    const float v = (q & 1) ? s : c;
    return ((q + 1) & 2) ? -v : v;
}

using TextureHandle = TextureObject;

// Point sampling with clamp addressing in texel units: texel floor(x),
// floor(y), clamped to the array. Clamping first lets truncation stand in for
// floor (anything below 0 clamps to 0 either way; NaN selects 0 too), which
// keeps the fetch vectorisable without a vector floor. Selects rather than
// fminf, and one 32-bit load, so the fetch becomes a gather.
template <class T>
T tex2D(const TextureObject& texture, float x, float y);

template <>
inline uchar4 tex2D<uchar4>(const TextureObject& texture, float x, float y) {
    const float maxX = static_cast<float>(texture.width - 1);
    const float maxY = static_cast<float>(texture.height - 1);
    float cx = x > 0.0f ? x : 0.0f;
    float cy = y > 0.0f ? y : 0.0f;
    cx = cx < maxX ? cx : maxX;
    cy = cy < maxY ? cy : maxY;
    const std::uint32_t v = texture.texels[static_cast<int>(cy) * texture.pitch + static_cast<int>(cx)];
    return uchar4{static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                  static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
}

// The configuration checks of the CUDA runtime, plus the int range of the
// index variables.
inline Error checkConfiguration(dim3 grid, dim3 block) {
    if (grid.x == 0 || grid.y == 0 || grid.z == 0 || block.x == 0 || block.y == 0 || block.z == 0)
        return Error::InvalidConfiguration;
    if (block.x > 1024 || block.y > 1024 || block.z > 64 ||
        std::uint64_t(block.x) * block.y * block.z > 1024)
        return Error::InvalidConfiguration;
    if (grid.x > unsigned(INT_MAX) || grid.y > 65535 || grid.z > 65535) return Error::InvalidConfiguration;
    if (std::uint64_t(grid.x) * block.x > unsigned(INT_MAX) || std::uint64_t(grid.y) * block.y > unsigned(INT_MAX) ||
        std::uint64_t(grid.z) * block.z > unsigned(INT_MAX))
        return Error::InvalidConfiguration;
    return Error::Ok;
}

template <class F>
struct KernelSignature;
template <class... P>
struct KernelSignature<void (*)(P...)> {
    using Args = std::tuple<P...>;
};

// One row of blocks of the grid. Threads of a block are independent unless
// they share memory, which these kernels never do, hence ivdep: the kernel's
// pointers cannot be proven apart from the texture's texels otherwise.
template <auto K, class... P>
inline void runBlocks(Index3 grid, Index3 block, unsigned row, P... args) {
    gridDim = grid;
    blockDim = block;
    const int by = static_cast<int>(row % unsigned(grid.y));
    const int bz = static_cast<int>(row / unsigned(grid.y));
    for (int bx = 0; bx < grid.x; ++bx) {
        blockIdx = Index3{bx, by, bz};
        for (int tz = 0; tz < block.z; ++tz) {
            for (int ty = 0; ty < block.y; ++ty) {
#pragma GCC ivdep
                for (int tx = 0; tx < block.x; ++tx) {
                    threadIdx = Index3{tx, ty, tz};
                    K(args...);
                }
            }
        }
    }
}

template <class Args>
struct LaunchContext {
    Args args;
    Index3 grid;
    Index3 block;
};

template <auto K, class Context, std::size_t... I>
inline void runRow(const Context& context, unsigned row, std::index_sequence<I...>) {
    runBlocks<K>(context.grid, context.block, row, std::get<I>(context.args)...);
}

template <auto K, class Context>
void rowEntry(const void* context, unsigned row) {
    const auto& c = *static_cast<const Context*>(context);
    runRow<K>(c, row, std::make_index_sequence<std::tuple_size<decltype(c.args)>::value>{});
}

// The launch: checked like the CUDA runtime, then run over the pool; returns
// once every block has run. Arguments convert to the kernel's parameter types.
template <auto K, class... A>
Error launch(dim3 grid, dim3 block, A... args) {
    const Error e = checkConfiguration(grid, block);
    if (e != Error::Ok) return e;
    using Args = typename KernelSignature<decltype(K)>::Args;
    using Context = LaunchContext<Args>;
    const Context context{Args(args...),
                          Index3{int(grid.x), int(grid.y), int(grid.z)},
                          Index3{int(block.x), int(block.y), int(block.z)}};
    noteLaunch();
    runRows(grid.y * grid.z, &rowEntry<K, Context>, &context);
    return Error::Ok;
}

// A texture object made over a mapped array for the length of one launch.
struct TextureBinding {
    TextureObject object;
    bool bound = false;
};

// Reads the array's channel format first and binds only if that works; the
// failing call's error is returned. `slot` is the kernel source's texture.
inline Error bindTextureToArray(TextureBinding& binding, TextureObject& slot, device::DeviceArray* array) {
    Array* a = reinterpret_cast<Array*>(array);
    ChannelDesc desc;
    Error e = getChannelDesc(&desc, a);
    if (e != Error::Ok) return e;
    TextureDesc textureDesc;
    e = createTextureObject(&binding.object, a, textureDesc);
    if (e != Error::Ok) return e;
    binding.bound = true;
    slot = binding.object;
    return Error::Ok;
}

inline Error unbindTexture(TextureBinding& binding, TextureObject& slot) {
    slot = TextureObject{};
    if (!binding.bound) return Error::Ok;
    binding.bound = false;
    return destroyTextureObject(binding.object);
}

inline Error copyDeviceToArray(device::DeviceArray* array, const void* source, std::size_t widthBytes,
                               std::size_t height) {
    return copyToArray2D(reinterpret_cast<Array*>(array), 0, 0, source, widthBytes, widthBytes, height,
                         CopyKind::DeviceToDevice);
}

}  // namespace PELAGIC_CPU_ISA_NS
}  // namespace cpu_backend

using cpu_backend::dim3;
using cpu_backend::float4;
using cpu_backend::make_float4;
using cpu_backend::make_uchar4;
using cpu_backend::rsqrtf;
using cpu_backend::tex2D;
using cpu_backend::TextureHandle;
using cpu_backend::uchar4;
