#pragma once
// Included first by every kernel source. The same source is compiled by nvcc
// for the CUDA backend and by the host compiler for the CPU runtime; the
// launchers go into the namespace of the backend they are built for.
#ifdef __CUDACC__
#include "cuda_prelude.h"
#define PELAGIC_BACKEND_NS cuda_backend
#else
#include "cpu_prelude.h"
#define PELAGIC_BACKEND_NS cpu_backend
#endif
