#pragma once
// Heap counters of one decode, outside the timed loop: how many blocks it
// takes, how many of them are at least the size of the decoded image (one
// for a decoder that allocates its result once at its final size), and the
// peak beyond the image itself.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "heap_tracking.h"

namespace imgbench {

template <typename Decode>
void reportHeap(benchmark::State& state, size_t outputBytes, Decode decode) {
    if (outputBytes == 0) return;
    const HeapUsage u = heapUsageDuring(decode, outputBytes);
    state.counters["allocs"] = double(u.allocations);
    state.counters["output_sized_blocks"] = double(u.bigBlocks);
    state.counters["heap_beyond_output_KiB"] =
        double(u.peakBytes - std::min(u.peakBytes, outputBytes)) / 1024.0;
}

}  // namespace imgbench
