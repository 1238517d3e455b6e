#include "heap_tracking.h"

#include <malloc.h>

#include <atomic>

// Counting wrappers over glibc's allocator; operator new and the shared
// libraries the benchmarks compare against allocate through them too. Only
// the difference from the start of a tracking window matters, so blocks
// freed in it that were allocated before it may take the count below zero
// without harm.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<bool> tracking{false};
std::atomic<long long> current{0};
std::atomic<long long> peak{0};
std::atomic<size_t> calls{0};
std::atomic<size_t> largest{0};
std::atomic<size_t> bigThreshold{~size_t(0)};
std::atomic<size_t> bigCount{0};

void grew(void* p) {
    if (!p || !tracking.load(std::memory_order_relaxed)) return;
    const size_t size = malloc_usable_size(p);
    ++calls;
    if (size >= bigThreshold.load(std::memory_order_relaxed)) ++bigCount;
    size_t most = largest.load(std::memory_order_relaxed);
    while (size > most && !largest.compare_exchange_weak(most, size)) {
    }
    const long long now = current += (long long)size;
    long long seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}
void shrank(void* p) {
    if (p && tracking.load(std::memory_order_relaxed)) current -= (long long)malloc_usable_size(p);
}
}  // namespace

extern "C" void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    grew(p);
    return p;
}
extern "C" void* calloc(size_t count, size_t n) {
    void* p = __libc_calloc(count, n);
    grew(p);
    return p;
}
extern "C" void* realloc(void* old, size_t n) {
    shrank(old);
    void* p = __libc_realloc(old, n);
    grew(p ? p : old);
    return p;
}
extern "C" void free(void* p) {
    shrank(p);
    __libc_free(p);
}

void heapTrackingStart(size_t bigBlock) {
    bigThreshold = bigBlock;
    bigCount = 0;
    current = 0;
    peak = 0;
    calls = 0;
    largest = 0;
    tracking = true;
}

HeapUsage heapTrackingStop() {
    tracking = false;
    HeapUsage u;
    u.peakBytes = size_t(peak.load());
    u.allocations = calls.load();
    u.largestBlock = largest.load();
    u.bigBlocks = bigCount.load();
    return u;
}
