// Which build of the CPU kernels runs: chosen once, at the first launch or
// query, from PELAGIC_CPU_ISA or the CPU's features.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/cpu_runtime.h"

namespace cpu_backend {
namespace {

// True needs both a build that has the AVX2 kernels and a CPU that runs them; FMA is a separate
// CPU feature, so it is asked for as well.
bool cpuRunsAvx2() {
#if PELAGIC_DEVICE_AVX2 && (defined(__x86_64__) || defined(__i386__)) && \
    (defined(__GNUC__) || defined(__clang__))
    // Checks the OS saves the vector registers, too.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

KernelIsa initialChoice() {
    const KernelIsa best = cpuRunsAvx2() ? KernelIsa::Avx2 : KernelIsa::Baseline;
    const char* forced = std::getenv("PELAGIC_CPU_ISA");
    // An empty variable counts as unset.
    if (!forced || !*forced) return best;
    if (std::strcmp(forced, "baseline") == 0) return KernelIsa::Baseline;
    if (std::strcmp(forced, "avx2") == 0) {
        // The variable can lower the choice but not raise it, since AVX2 code on a CPU without it
        // would stop on an illegal instruction.
        if (best == KernelIsa::Avx2) return KernelIsa::Avx2;
        std::fprintf(stderr,
                     "PELAGIC_CPU_ISA=avx2: not available on this machine or build, using baseline\n");
        return KernelIsa::Baseline;
    }
    std::fprintf(stderr, "PELAGIC_CPU_ISA=%s: expected baseline or avx2, using %s\n", forced,
                 kernelIsaName(best));
    return best;
}

std::atomic<int>& choice() {
    // The first caller initialises this, and others wait for it, so the environment is read and
    // any message printed just once.
    static std::atomic<int> isa{int(initialChoice())};
    return isa;
}

}  // namespace

// Relaxed order is enough: the value stands alone and publishes no other data.
KernelIsa kernelIsa() { return KernelIsa(choice().load(std::memory_order_relaxed)); }

const char* kernelIsaName(KernelIsa isa) { return isa == KernelIsa::Avx2 ? "avx2" : "baseline"; }

bool kernelIsaAvailable(KernelIsa isa) { return isa == KernelIsa::Baseline || cpuRunsAvx2(); }

// A refused request leaves the choice as it was.
bool setKernelIsa(KernelIsa isa) {
    if (!kernelIsaAvailable(isa)) return false;
    choice().store(int(isa), std::memory_order_relaxed);
    return true;
}

}  // namespace cpu_backend
