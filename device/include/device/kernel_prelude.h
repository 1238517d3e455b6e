#pragma once
// Included first by every kernel source. The same source is compiled by nvcc
// for the CUDA backend and by the host compiler for the CPU runtime, there
// once per kernel ISA; the launchers go into the namespace of the backend
// (and ISA) they are built for, PELAGIC_BACKEND_NS.
//
// A kernel source defines its launchers inside PELAGIC_BACKEND_NS and names
// each once more, outside, with
//     PELAGIC_LAUNCHER(launchName, (parameter list), (argument list))
// which defines the host function that callers use: it runs the CUDA build
// when the CUDA backend is active, otherwise the CPU build for the ISA the
// runtime chose. Launchers return void.
#ifdef __CUDACC__
#include "device/cuda_prelude.h"
#define PELAGIC_BACKEND_NS cuda_backend
#define PELAGIC_LAUNCHER(name, parameters, arguments)
#else
#include "device/cpu_prelude.h"
#define PELAGIC_BACKEND_NS cpu_backend::PELAGIC_CPU_ISA_NS

#ifndef PELAGIC_KERNELS_WITH_CUDA
#define PELAGIC_KERNELS_WITH_CUDA 0
#endif
#ifndef PELAGIC_KERNELS_WITH_AVX2
#define PELAGIC_KERNELS_WITH_AVX2 0
#endif

#if PELAGIC_KERNELS_WITH_CUDA
#define PELAGIC_LAUNCHER_CUDA_(name, parameters, arguments)                     \
    namespace cuda_backend {                                                    \
    void name parameters;                                                       \
    }                                                                           \
    static inline bool pelagic_run_cuda_##name parameters {                     \
        if (::device::activeBackend() != ::device::Backend::Cuda) return false; \
        ::cuda_backend::name arguments;                                         \
        return true;                                                            \
    }
#else
#define PELAGIC_LAUNCHER_CUDA_(name, parameters, arguments) \
    template <class... A>                                   \
    static inline bool pelagic_run_cuda_##name(A&&...) {    \
        return false;                                       \
    }
#endif

#if PELAGIC_KERNELS_WITH_AVX2
#define PELAGIC_LAUNCHER_AVX2_(name, parameters, arguments)                             \
    namespace cpu_backend {                                                             \
    namespace isa_avx2 {                                                                \
    void name parameters;                                                               \
    }                                                                                   \
    }                                                                                   \
    static inline bool pelagic_run_avx2_##name parameters {                             \
        if (::cpu_backend::kernelIsa() != ::cpu_backend::KernelIsa::Avx2) return false; \
        ::cpu_backend::isa_avx2::name arguments;                                        \
        return true;                                                                    \
    }
#else
#define PELAGIC_LAUNCHER_AVX2_(name, parameters, arguments) \
    template <class... A>                                   \
    static inline bool pelagic_run_avx2_##name(A&&...) {    \
        return false;                                       \
    }
#endif

#ifdef PELAGIC_KERNEL_NO_DISPATCH
#define PELAGIC_LAUNCHER(name, parameters, arguments)
#else
#define PELAGIC_LAUNCHER(name, parameters, arguments)      \
    PELAGIC_LAUNCHER_CUDA_(name, parameters, arguments)    \
    PELAGIC_LAUNCHER_AVX2_(name, parameters, arguments)    \
    void name parameters {                                 \
        if (pelagic_run_cuda_##name arguments) return;     \
        if (pelagic_run_avx2_##name arguments) return;     \
        ::cpu_backend::PELAGIC_CPU_ISA_NS::name arguments; \
    }
#endif
#endif
