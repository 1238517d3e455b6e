/*
 * Counts the bytes the process holds on the heap while gOn is set and keeps the highest total.
 * Under AddressSanitizer the sizes come from its malloc and free hooks; otherwise the C allocation
 * functions are replaced by versions that forward to glibc and report each block's usable size.
 * Both routes end in grew() and shrank(), whose atomic counters let several threads report at
 * once.
 */
#include "heap_peak.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELAGIC_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PELAGIC_ASAN 1
#endif

namespace {

std::atomic<bool> gOn{false};
std::atomic<long long> gHeld{0};
std::atomic<long long> gPeak{0};

void grew(size_t size) {
    if (!gOn.load(std::memory_order_relaxed)) return;
    const long long now = gHeld += (long long)size;
    long long seen = gPeak.load(std::memory_order_relaxed);
    // A failed exchange reloads gPeak into seen, so the loop ends once this total is stored or
    // another thread has stored one at least as high.
    while (now > seen && !gPeak.compare_exchange_weak(seen, now)) {
    }
}
void shrank(size_t size) {
    if (gOn.load(std::memory_order_relaxed)) gHeld -= (long long)size;
}

}  // namespace

#ifdef PELAGIC_ASAN
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                              void (*onFree)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void*);
}
namespace {
void onMalloc(const volatile void*, size_t size) { grew(size); }
void onFree(const volatile void* p) { shrank(__sanitizer_get_allocated_size(p)); }
const int gHooks = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
}  // namespace
#else
// glibc keeps its own entry points under these names.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
    void* p = __libc_malloc(size);
    if (p) grew(malloc_usable_size(p));
    return p;
}
void* calloc(size_t count, size_t size) {
    void* p = __libc_calloc(count, size);
    if (p) grew(malloc_usable_size(p));
    return p;
}
void* realloc(void* old, size_t size) {
    // The old size is read first because the block may be gone after the call. A null result for a
    // nonzero size leaves the old block allocated, so the counts then stay as they are.
    const size_t before = old ? malloc_usable_size(old) : 0;
    void* p = __libc_realloc(old, size);
    if (p || size == 0) {
        shrank(before);
        if (p) grew(malloc_usable_size(p));
    }
    return p;
}
void free(void* p) {
    if (p) shrank(malloc_usable_size(p));
    __libc_free(p);
}
}
#endif

namespace heappeak {

void start() {
    // Counting is switched on last, after both counters are cleared. Freeing a block from before
    // the window takes gHeld below zero.
    gHeld = 0;
    gPeak = 0;
    gOn = true;
}

size_t stop() {
    gOn = false;
    return size_t(gPeak.load());
}

}  // namespace heappeak
