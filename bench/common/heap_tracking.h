#pragma once
// Heap use of a piece of work, counted by allocator wrappers linked into the
// benchmark binary (heap_tracking.cpp). Only blocks taken and released
// during the work count; other threads' allocations in that window count too,
// so measure outside the timed loop.
#include <cstddef>

struct HeapUsage {
    size_t peakBytes = 0;     // high-water mark beyond what was held before
    size_t allocations = 0;   // malloc, calloc and realloc calls
    size_t largestBlock = 0;  // usable size of the largest block handed out
    size_t bigBlocks = 0;     // blocks of at least the size given to the start
};

void heapTrackingStart(size_t bigBlock = ~size_t(0));
HeapUsage heapTrackingStop();

template <typename Work>
HeapUsage heapUsageDuring(Work work, size_t bigBlock = ~size_t(0)) {
    heapTrackingStart(bigBlock);
    work();
    return heapTrackingStop();
}

template <typename Work>
size_t peakHeapDuring(Work work) {
    return heapUsageDuring(work).peakBytes;
}
