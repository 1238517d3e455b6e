// Which kernel objects run: the CPU's best unless PELAGIC_CPU_ISA forces
// one, and the launchers really run the objects of the chosen ISA. ctest runs
// the first test once more under each value of the variable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "device/cpu_runtime.h"
#include "kernel_isas.h"
#include "wavemesh/animate.h"

namespace {

using cpu_backend::KernelIsa;

bool machineRunsAvx2() {
#if PELAGIC_TEST_AVX2_BUILT && (defined(__x86_64__) || defined(__i386__))
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

// Must be the first thing the process asks of the runtime's choice.
TEST(KernelIsa, ChosenFromTheCpuUnlessTheEnvironmentForcesOne) {
    const char* forced = std::getenv("PELAGIC_CPU_ISA");
    const KernelIsa best = machineRunsAvx2() ? KernelIsa::Avx2 : KernelIsa::Baseline;
    KernelIsa expected = best;
    if (forced && std::strcmp(forced, "baseline") == 0) expected = KernelIsa::Baseline;
    EXPECT_EQ(cpu_backend::kernelIsa(), expected) << (forced ? forced : "(not set)");
    EXPECT_EQ(cpu_backend::kernelIsaAvailable(KernelIsa::Avx2), machineRunsAvx2());
}

TEST(KernelIsa, OverrideTakesOnlyWhatTheMachineRuns) {
    const KernelIsa saved = cpu_backend::kernelIsa();
    EXPECT_TRUE(cpu_backend::setKernelIsa(KernelIsa::Baseline));
    EXPECT_EQ(cpu_backend::kernelIsa(), KernelIsa::Baseline);
    EXPECT_EQ(cpu_backend::setKernelIsa(KernelIsa::Avx2), machineRunsAvx2());
    EXPECT_EQ(cpu_backend::kernelIsa(), machineRunsAvx2() ? KernelIsa::Avx2 : KernelIsa::Baseline);
    cpu_backend::setKernelIsa(saved);
}

TEST(KernelIsa, LauncherRunsTheObjectsOfTheChosenIsa) {
    ASSERT_TRUE(device::useBackend(device::Backend::Cpu));
    std::vector<float> pos(64 * 64 * 4), norm(pos.size());
    for (KernelIsa isa : test_isa::available()) {
        test_isa::Use use(isa);
        const unsigned long mine = cpu_backend::launchCount(isa);
        const unsigned long all = cpu_backend::launchCount();
        launchAnimation(pos.data(), norm.data(), 64, 64, 1.0f);
        EXPECT_EQ(cpu_backend::launchCount(isa), mine + 1) << test_isa::name(isa);
        EXPECT_EQ(cpu_backend::launchCount(), all + 1) << test_isa::name(isa);
    }
}

}  // namespace
