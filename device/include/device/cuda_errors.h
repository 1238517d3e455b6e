/*
 * Translates a CUDA runtime result into device::Error through one stateless switch, so code above
 * the backends can compare the same values whichever one ran.
 */
#pragma once
// The CUDA runtime's results in the device layer's terms.
#include <cuda_runtime_api.h>

#include "device/device_runtime.h"

namespace cuda_backend {

inline device::Error toError(cudaError_t e) {
    switch (e) {
        case cudaSuccess: return device::Error::Ok;
        case cudaErrorInvalidValue: return device::Error::InvalidValue;
        case cudaErrorInvalidResourceHandle: return device::Error::InvalidResourceHandle;
        case cudaErrorInvalidConfiguration: return device::Error::InvalidConfiguration;
        case cudaErrorNotMapped: return device::Error::NotMapped;
        case cudaErrorAlreadyMapped: return device::Error::AlreadyMapped;
        case cudaErrorNotSupported: return device::Error::NotSupported;
        case cudaErrorMemoryAllocation: return device::Error::MemoryAllocation;
        // Codes not listed above all fold into Unknown, so the specific CUDA code cannot be
        // recovered from the returned value.
        default: return device::Error::Unknown;
    }
}

}  // namespace cuda_backend
