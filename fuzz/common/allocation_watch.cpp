#include "allocation_watch.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELAGIC_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PELAGIC_ASAN 1
#endif

namespace {

std::atomic<size_t> gLargest{0};
std::atomic<size_t> gLimit{0};

void note(size_t size) {
    size_t seen = gLargest.load(std::memory_order_relaxed);
    while (size > seen && !gLargest.compare_exchange_weak(seen, size)) {
    }
    const size_t limit = gLimit.load(std::memory_order_relaxed);
    if (limit != 0 && size > limit) {
        // No stdio: it may allocate, and this runs inside the allocator.
        char text[96];
        const int n = std::snprintf(text, sizeof text,
                                    "allocation watch: request of %zu bytes above the limit of %zu\n",
                                    size, limit);
        if (n > 0) (void)!::write(2, text, size_t(n));
        std::abort();
    }
}

}  // namespace

#ifdef PELAGIC_ASAN
// Declared here: GCC's sanitizer headers leave out the allocator's.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));

namespace {
// The sanitizer's allocator reports every block it hands out (a request it
// refuses is reported by the sanitizer itself).
void onMalloc(const volatile void*, size_t size) { note(size); }
void onFree(const volatile void*) {}
const int gHooks = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
}  // namespace
#else
// glibc's own entry points stay reachable under these names, so the
// program's definitions can count and forward.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);

void* malloc(size_t size) {
    note(size);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    note(size != 0 && count > SIZE_MAX / size ? SIZE_MAX : count * size);
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
    note(size);
    return __libc_realloc(block, size);
}
}
#endif

namespace fuzz {

size_t largestAllocation() { return gLargest.load(); }
void resetLargestAllocation() { gLargest = 0; }
void setAllocationLimit(size_t bytes) { gLimit = bytes; }

}  // namespace fuzz
