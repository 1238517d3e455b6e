// Builds without nvcc have only the CPU runtime.
#include "device_runtime_internal.h"

device::Runtime* device::cudaRuntime(int) { return nullptr; }
bool device::cudaBackendBuilt() { return false; }
