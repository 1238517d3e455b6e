// Links the programs' kernels into a library of the GL-free device build, so
// that their launchers are compiled for the target as the programs use them.
#include "device/cpu_runtime.h"

unsigned pelagicKernelsCheckThreads() { return cpu_backend::threadCount(); }
