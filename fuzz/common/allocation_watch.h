#pragma once
// Watches every allocation request of the process: malloc, calloc and realloc,
// and through them operator new and the codec libraries. Link
// allocation_watch.cpp into the executable itself (not through an archive), so
// that its definitions take the place of the C library's.
#include <cstddef>

namespace fuzz {

// The largest single request since the last reset, counted even when it fails.
size_t largestAllocation();
void resetLargestAllocation();

// From now on a request above `bytes` prints its size and aborts the process,
// as libFuzzer's -malloc_limit_mb does (0 lifts the limit).
void setAllocationLimit(size_t bytes);

}  // namespace fuzz
