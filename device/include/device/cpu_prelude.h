#pragma once
// What a kernel source needs from the CUDA language, for the host compiler.
// A kernel becomes an always-inlined function, and a launch runs it in a loop
// over the threads of a thread row (one y of the grid: every block of that
// grid row, the threads of each in order), so the compiler sees the body
// inside the loop and can vectorise it. The worker pool hands out pieces of
// consecutive thread rows.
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
#include <type_traits>
#include <utility>

#include "device/cpu_runtime.h"

// Each kernel ISA's build of the prelude lives in a namespace of its own, so
// that the inline functions of two builds never stand in for one another.
#ifndef PELAGIC_CPU_ISA_NS
#define PELAGIC_CPU_ISA_NS isa_host
#endif
// The ISA the build is for, as the runtime counts launches.
// Threads of a block are independent (no shared memory here): the loop over
// them may be vectorised without checks that the kernel's pointers overlap.
#if defined(__clang__)
#define PELAGIC_INDEPENDENT_THREADS _Pragma("clang loop vectorize(assume_safety)")
#else
#define PELAGIC_INDEPENDENT_THREADS _Pragma("GCC ivdep")
#endif

#ifndef PELAGIC_CPU_ISA_TAG
#define PELAGIC_CPU_ISA_TAG Baseline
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

// Sine and cosine for the fast intrinsics: one reduction by quarter turns in
// three parts (exact products for quadrants below 2^16), then the degree 7
// and 8 minimax polynomials of single precision on [-pi/4, pi/4].
// Branch-free and without floor, which plain SSE2 cannot do on vectors, so
// that loops over them vectorise at the baseline too.
inline void quadrantSinCos(float x, float& sinR, float& cosR, int& quadrant) {
    // Adding and taking away 1.5 * 2^23 rounds to the nearest integer.
    const float rounder = 12582912.0f;
    const float q = (x * 0.636619772f + rounder) - rounder;
    const float r = ((x - q * 1.5703125f) - q * 4.83751297e-4f) - q * 7.54978995e-8f;
    // NaN, infinities and arguments far past an exact reduction take quadrant 0.
    const float qc = (q > -4194304.0f && q < 4194304.0f) ? q : 0.0f;
    quadrant = static_cast<int>(qc) & 3;
    const float r2 = r * r;
    sinR = r + r * r2 * (-1.6666654611e-1f + r2 * (8.3321608736e-3f + r2 * -1.9515295891e-4f));
    cosR =
        (1.0f - 0.5f * r2) +
        r2 * r2 * (4.166664568298827e-2f + r2 * (-1.388731625493765e-3f + r2 * 2.443315711809948e-5f));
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
    const float maxX = static_cast<float>(static_cast<int>(texture.width) - 1);
    const float maxY = static_cast<float>(static_cast<int>(texture.height) - 1);
    float cx = x > 0.0f ? x : 0.0f;
    float cy = y > 0.0f ? y : 0.0f;
    cx = cx < maxX ? cx : maxX;
    cy = cy < maxY ? cy : maxY;
    const std::uint32_t v =
        texture.texels[static_cast<int>(cy) * static_cast<int>(texture.pitch) + static_cast<int>(cx)];
    return __builtin_bit_cast(uchar4, v);
}

// A texel as one 32-bit word, x in its low byte: kernels that carry texels
// this way keep one 32-bit lane per thread instead of four bytes, and the
// conversions at their edges cost nothing.
inline std::uint32_t wordOf(uchar4 texel) { return __builtin_bit_cast(std::uint32_t, texel); }
inline uchar4 uchar4Of(std::uint32_t word) { return __builtin_bit_cast(uchar4, word); }
// Stores a word as the texel at `to` in one 32-bit store.
// (A typed store: a memcpy would alias everything the kernel reads.)
inline void storeWord(uchar4* to, std::uint32_t word) { *reinterpret_cast<std::uint32_t*>(to) = word; }

// The texel at integer coordinates (x, y), clamped to the array, as a word:
// what tex2D<uchar4> reads at (float(x), float(y)). The clamps are integer
// comparisons, so a loop over x splits into its clamped ends and a straight
// run of loads between them.
inline std::uint32_t tex2DWord(const TextureObject& texture, int x, int y) {
    const int width = static_cast<int>(texture.width), height = static_cast<int>(texture.height);
    // Written as a minimum and a maximum (no branch), so that a loop over x
    // computes the row once.
    const int below = y < height - 1 ? y : height - 1;
    const int cy = below > 0 ? below : 0;
    const std::uint32_t* row = texture.texels + cy * static_cast<int>(texture.pitch);
    if (x < width && x >= 0) return row[x];
    return row[x < 0 ? 0 : width - 1];
}

// The configuration checks of the CUDA runtime, plus the int range of the
// index variables.
inline Error checkConfiguration(dim3 grid, dim3 block) {
    if (grid.x == 0 || grid.y == 0 || grid.z == 0 || block.x == 0 || block.y == 0 || block.z == 0)
        return Error::InvalidConfiguration;
    if (block.x > 1024 || block.y > 1024 || block.z > 64 ||
        std::uint64_t(block.x) * block.y * block.z > 1024)
        return Error::InvalidConfiguration;
    if (grid.x > unsigned(INT_MAX) || grid.y > 65535 || grid.z > 65535)
        return Error::InvalidConfiguration;
    if (std::uint64_t(grid.x) * block.x > unsigned(INT_MAX) ||
        std::uint64_t(grid.y) * block.y > unsigned(INT_MAX) ||
        std::uint64_t(grid.z) * block.z > unsigned(INT_MAX))
        return Error::InvalidConfiguration;
    // The pool counts thread rows in 32 bits.
    if (std::uint64_t(grid.y) * block.y * grid.z * block.z > unsigned(INT_MAX))
        return Error::InvalidConfiguration;
    return Error::Ok;
}

// How the launch context holds a kernel argument of type T: integers of 32
// bits or less as 64-bit integers, everything else as it is. Kernels read
// their arguments in place, from the context, for every thread; a kernel
// that stores 32-bit words could alias an int in memory, and the compiler
// would then read it again after every store (and not vectorise), while it
// knows that no such store changes a 64-bit integer. (Copying the arguments
// into registers instead lets GCC's SLP pass pair the stores of different
// arrays and compute the kernel body twice.)
template <class T>
using StoredArgument = std::conditional_t<std::is_integral_v<T> && sizeof(T) <= 4, long long, T>;

template <class F>
struct KernelSignature;
template <class... P>
struct KernelSignature<void (*)(P...)> {
    using Args = std::tuple<P...>;
    using Stored = std::tuple<StoredArgument<P>...>;
};

template <class Args>
struct LaunchContext {
    Args args;
    Index3 grid;
    Index3 block;
};

// Thread rows [first, end) of the grid: row r is thread y r % (grid.y *
// block.y) of layer r / (grid.y * block.y). Each row runs every block of its
// grid row and the threads of each in order. Threads of a block are
// independent unless they share memory, which the prelude does not offer,
// hence ivdep: the kernel's pointers cannot be proven apart from a texture's
// texels otherwise.
//
// With a block width BX known at compile time, one loop runs over the whole
// grid row, x = 0 ... grid.x * BX - 1, with blockIdx.x = x / BX and
// threadIdx.x = x - blockIdx.x * blockDim.x. A kernel's blockIdx.x * blockDim.x +
// threadIdx.x then folds back to x, so its element is an affine function of
// the loop counter, and the loop is long enough for any vector width.
template <int BX, auto K, class Args, std::size_t... I>
__attribute__((always_inline)) inline void runThreadRows(const LaunchContext<Args>& context,
                                                         unsigned first, unsigned end,
                                                         std::index_sequence<I...>) {
    using Parameters = typename KernelSignature<decltype(K)>::Args;
    const Args& args = context.args;
    const Index3 grid = context.grid;
    const Index3 block = context.block;
    gridDim = grid;
    blockDim = block;
    const unsigned rowsPerLayer = unsigned(grid.y) * unsigned(block.y);
    for (unsigned row = first; row < end; ++row) {
        const unsigned layer = row / rowsPerLayer, y = row % rowsPerLayer;
        const int by = int(y / unsigned(block.y)), ty = int(y % unsigned(block.y));
        const int bz = int(layer / unsigned(block.z)), tz = int(layer % unsigned(block.z));
        blockIdx.y = by;
        blockIdx.z = bz;
        threadIdx.y = ty;
        threadIdx.z = tz;
        if (BX > 0) {
            // The block start is formed with the block width read at run
            // time (the same value, BX), not with the constant: otherwise the
            // compiler turns threadIdx.x into x % BX first and the kernel's
            // sum no longer folds.
            const int n = grid.x * BX;
            PELAGIC_INDEPENDENT_THREADS
            for (int x = 0; x < n; ++x) {
                const int bx = x / BX;
                blockIdx.x = bx;
                threadIdx.x = x - bx * block.x;
                K(static_cast<std::tuple_element_t<I, Parameters>>(std::get<I>(args))...);
            }
        } else {
            for (int bx = 0; bx < grid.x; ++bx) {
                blockIdx.x = bx;
                PELAGIC_INDEPENDENT_THREADS
                for (int tx = 0; tx < block.x; ++tx) {
                    threadIdx.x = tx;
                    K(static_cast<std::tuple_element_t<I, Parameters>>(std::get<I>(args))...);
                }
            }
        }
    }
}

template <auto K, class Context>
void threadRowsEntry(const void* context, unsigned first, unsigned end) {
    const auto& c = *static_cast<const Context*>(context);
    constexpr auto sequence = std::make_index_sequence<std::tuple_size<decltype(c.args)>::value>{};
    // Block widths of a power of two up to 64 get a loop over the grid row.
    switch (c.block.x) {
        case 16: runThreadRows<16, K>(c, first, end, sequence); break;
        case 32: runThreadRows<32, K>(c, first, end, sequence); break;
        case 8: runThreadRows<8, K>(c, first, end, sequence); break;
        case 64: runThreadRows<64, K>(c, first, end, sequence); break;
        default: runThreadRows<0, K>(c, first, end, sequence); break;
    }
}

// The launch: checked like the CUDA runtime, then run over the pool; returns
// once every block has run. Arguments convert to the kernel's parameter types.
template <auto K, class... A>
Error launch(dim3 grid, dim3 block, A... args) {
    const Error e = checkConfiguration(grid, block);
    if (e != Error::Ok) return e;
    using Parameters = typename KernelSignature<decltype(K)>::Args;
    using Context = LaunchContext<typename KernelSignature<decltype(K)>::Stored>;
    // Converted to the parameter types first, as a call would, then stored.
    const Parameters converted(args...);
    const Context context{
        std::apply([](const auto&... p) { return typename KernelSignature<decltype(K)>::Stored(p...); },
                   converted),
        Index3{int(grid.x), int(grid.y), int(grid.z)}, Index3{int(block.x), int(block.y), int(block.z)}};
    noteLaunch(KernelIsa::PELAGIC_CPU_ISA_TAG);
    runRows(grid.y * block.y * grid.z * block.z, &threadRowsEntry<K, Context>, &context);
    return Error::Ok;
}

// A texture object made over a mapped array for the length of one launch.
struct TextureBinding {
    TextureObject object;
    bool bound = false;
};

// Reads the array's channel format first and binds only if that works; the
// failing call's error is returned. `slot` is the kernel source's texture.
inline Error bindTextureToArray(TextureBinding& binding, TextureObject& slot,
                                device::DeviceArray* array) {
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
using cpu_backend::storeWord;
using cpu_backend::tex2D;
using cpu_backend::tex2DWord;
using cpu_backend::TextureHandle;
using cpu_backend::uchar4;
using cpu_backend::uchar4Of;
using cpu_backend::wordOf;
