#pragma once
// The kernel ISAs this machine and build can run, and a scope that runs the
// kernels with one of them.
#include <string>
#include <vector>

#include "device/cpu_runtime.h"

namespace test_isa {

inline std::vector<cpu_backend::KernelIsa> available() {
    std::vector<cpu_backend::KernelIsa> isas;
    for (cpu_backend::KernelIsa isa : {cpu_backend::KernelIsa::Baseline, cpu_backend::KernelIsa::Avx2})
        if (cpu_backend::kernelIsaAvailable(isa)) isas.push_back(isa);
    return isas;
}

class Use {
public:
    explicit Use(cpu_backend::KernelIsa isa) : saved(cpu_backend::kernelIsa()) {
        cpu_backend::setKernelIsa(isa);
    }
    ~Use() { cpu_backend::setKernelIsa(saved); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

private:
    cpu_backend::KernelIsa saved;
};

inline std::string name(cpu_backend::KernelIsa isa) { return cpu_backend::kernelIsaName(isa); }

}  // namespace test_isa
