#pragma once
// The archive every ZIP benchmark reads: one deflated member of 32 MiB of
// word-like text, written once per run to a scratch file.
#include <cstddef>
#include <string>

constexpr const char* kBenchMember = "data/big.txt";
constexpr size_t kBenchMemberBytes = size_t(32) << 20;

const std::string& benchArchivePath();
// The member's deflated bytes and its contents, for in-memory baselines.
const std::string& benchMemberDeflated();
const std::string& benchMemberData();

void heapTrackingStart();
size_t heapTrackingStop();

// Heap bytes held at the high-water mark of `work` beyond what was held
// before it, counted by the allocator wrappers of this benchmark binary.
template <typename Work>
size_t peakHeapDuring(Work work) {
    heapTrackingStart();
    work();
    return heapTrackingStop();
}
