#include "device/cpu_runtime.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace cpu_backend {

struct Array {
    ChannelDesc desc;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> texels;
    std::function<void(std::uint32_t*)> pendingLoad;
    bool written = false;
};

namespace {

// Live arrays, device allocations and texture objects. Handles are checked
// against these sets before use, so a stale or foreign handle fails instead
// of being dereferenced.
struct Registry {
    std::mutex mutex;
    std::set<const Array*> arrays;
    std::set<void*> allocations;
    int textures = 0;
    std::atomic<unsigned long> synchronizes{0};
    std::atomic<unsigned long> launches{0};
};

Registry& registry() {
    static Registry r;
    return r;
}

bool isLive(const Array* array) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return array && r.arrays.count(array) != 0;
}

void loadPending(Array* array) {
    if (!array->pendingLoad) return;
    auto load = std::move(array->pendingLoad);
    array->pendingLoad = nullptr;
    load(array->texels.data());
}

bool isRgba8Unsigned(const ChannelDesc& d) {
    return d.x == 8 && d.y == 8 && d.z == 8 && d.w == 8 && d.kind == ChannelKind::Unsigned;
}

}  // namespace

Array* createArray(const ChannelDesc& desc, int width, int height, std::vector<std::uint32_t>* storage) {
    if (!isRgba8Unsigned(desc) || width <= 0 || height <= 0) return nullptr;
    if (std::size_t(width) > (std::size_t(1) << 15) || std::size_t(height) > (std::size_t(1) << 15)) return nullptr;
    auto array = std::make_unique<Array>();
    array->desc = desc;
    array->width = width;
    array->height = height;
    const std::size_t count = std::size_t(width) * std::size_t(height);
    if (storage) {
        array->texels = std::move(*storage);
        array->texels.resize(count);
    } else {
        array->texels.assign(count, 0);
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    Array* raw = array.release();
    r.arrays.insert(raw);
    return raw;
}

Error destroyArray(Array* array, std::vector<std::uint32_t>* storage) {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (!array || r.arrays.erase(array) == 0) return Error::InvalidResourceHandle;
    }
    if (storage) *storage = std::move(array->texels);
    delete array;
    return Error::Ok;
}

Error getChannelDesc(ChannelDesc* desc, const Array* array) {
    if (!desc) return Error::InvalidValue;
    if (!isLive(array)) return Error::InvalidResourceHandle;
    *desc = array->desc;
    return Error::Ok;
}

int arrayWidth(const Array* array) { return isLive(array) ? array->width : 0; }
int arrayHeight(const Array* array) { return isLive(array) ? array->height : 0; }
std::uint32_t* arrayTexels(Array* array) {
    if (!isLive(array)) return nullptr;
    loadPending(array);
    return array->texels.data();
}

void setArrayLoader(Array* array, std::function<void(std::uint32_t* texels)> load) {
    if (isLive(array)) array->pendingLoad = std::move(load);
}
bool arrayWritten(const Array* array) { return isLive(array) && array->written; }

Error copyToArray2D(Array* array, std::size_t xOffsetBytes, std::size_t yOffset, const void* source,
                    std::size_t sourcePitch, std::size_t widthBytes, std::size_t height, CopyKind kind) {
    (void)kind;  // both are host memory here
    if (!isLive(array)) return Error::InvalidResourceHandle;
    const std::size_t rowBytes = std::size_t(array->width) * 4;
    if (!source || xOffsetBytes > rowBytes || widthBytes > rowBytes - xOffsetBytes ||
        yOffset > std::size_t(array->height) || height > std::size_t(array->height) - yOffset ||
        (height > 1 && sourcePitch < widthBytes))
        return Error::InvalidValue;
    if (xOffsetBytes == 0 && widthBytes == rowBytes && yOffset == 0 && height == std::size_t(array->height))
        array->pendingLoad = nullptr;
    else
        loadPending(array);
    auto* base = reinterpret_cast<unsigned char*>(array->texels.data());
    const auto* from = static_cast<const unsigned char*>(source);
    for (std::size_t row = 0; row < height; ++row)
        std::memcpy(base + (yOffset + row) * rowBytes + xOffsetBytes, from + row * sourcePitch, widthBytes);
    if (widthBytes != 0 && height != 0) array->written = true;
    return Error::Ok;
}

Error createTextureObject(TextureObject* texture, Array* array, const TextureDesc& desc) {
    if (!texture) return Error::InvalidValue;
    if (!isLive(array)) return Error::InvalidResourceHandle;
    for (AddressMode mode : desc.addressMode)
        if (mode != AddressMode::Clamp) return Error::NotSupported;
    if (desc.filterMode != FilterMode::Point || desc.readMode != ReadMode::ElementType || desc.normalizedCoords ||
        !isRgba8Unsigned(array->desc))
        return Error::NotSupported;
    loadPending(array);
    texture->texels = array->texels.data();
    texture->width = array->width;
    texture->height = array->height;
    texture->pitch = array->width;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    ++r.textures;
    return Error::Ok;
}

Error destroyTextureObject(const TextureObject& texture) {
    if (texture.texels == TextureObject::zeroTexel()) return Error::InvalidValue;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.textures == 0) return Error::InvalidValue;
    --r.textures;
    return Error::Ok;
}

int liveTextureObjects() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.textures;
}

Error deviceMalloc(void** pointer, std::size_t bytes) {
    if (!pointer) return Error::InvalidValue;
    *pointer = nullptr;
    if (bytes == 0) return Error::Ok;
    const std::size_t rounded = (bytes + 63) / 64 * 64;
    if (rounded < bytes) return Error::MemoryAllocation;
    void* p = std::aligned_alloc(64, rounded);
    if (!p) return Error::MemoryAllocation;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.allocations.insert(p);
    *pointer = p;
    return Error::Ok;
}

Error deviceFree(void* pointer) {
    if (!pointer) return Error::Ok;
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.allocations.erase(pointer) == 0) return Error::InvalidValue;
    }
    std::free(pointer);
    return Error::Ok;
}

Error synchronize() {
    registry().synchronizes.fetch_add(1, std::memory_order_relaxed);
    return Error::Ok;
}

unsigned long synchronizeCount() { return registry().synchronizes.load(std::memory_order_relaxed); }
unsigned long launchCount() { return registry().launches.load(std::memory_order_relaxed); }
void noteLaunch() { registry().launches.fetch_add(1, std::memory_order_relaxed); }

namespace {

// A hint to the core that this thread is polling.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

// The pool. A launch publishes its rows in one 64-bit word, (rows << 32) |
// next row; a thread claims a row with one fetch_add and knows from the same
// word whether the claim is valid, so a worker that wakes late for a finished
// launch claims nothing and never reads a stale job. The caller runs rows
// too and returns when `completed` reaches the row count.
class Pool {
public:
    Pool() {
        const unsigned cores = std::thread::hardware_concurrency();
        resize(cores == 0 ? 1 : cores);
    }
    ~Pool() { resize(1); }

    void resize(unsigned threads) {
        std::lock_guard<std::mutex> launchLock(launchMutex);
        if (threads == 0) threads = 1;
        stopWorkers();
        stop = false;
        for (unsigned i = 1; i < threads; ++i) workers.emplace_back([this] { work(); });
    }
    unsigned size() const { return unsigned(workers.size()) + 1; }
    void setSpin(unsigned microseconds) { spinMicroseconds.store(microseconds, std::memory_order_relaxed); }

    void run(unsigned rows, RowFunction fn, const void* context) {
        if (rows == 0) return;
        std::lock_guard<std::mutex> launchLock(launchMutex);  // one launch at a time
        if (workers.empty()) {
            for (unsigned row = 0; row < rows; ++row) fn(context, row);
            return;
        }
        jobFunction.store(fn, std::memory_order_relaxed);
        jobContext.store(context, std::memory_order_relaxed);
        completed.store(0, std::memory_order_relaxed);
        ticket.store(std::uint64_t(rows) << 32, std::memory_order_seq_cst);
        if (sleepers.load(std::memory_order_seq_cst) != 0) {
            std::lock_guard<std::mutex> lock(sleepMutex);
            wake.notify_all();
        }
        drain();
        while (completed.load(std::memory_order_acquire) != rows) cpuRelax();
    }

private:
    static bool hasWork(std::uint64_t t) { return std::uint32_t(t) < std::uint32_t(t >> 32); }

    // Claims and runs rows until none is left.
    void drain() {
        for (;;) {
            const std::uint64_t t = ticket.fetch_add(1, std::memory_order_acq_rel);
            if (!hasWork(t)) return;
            const RowFunction fn = jobFunction.load(std::memory_order_relaxed);
            const void* context = jobContext.load(std::memory_order_relaxed);
            fn(context, std::uint32_t(t));
            completed.fetch_add(1, std::memory_order_release);
        }
    }

    void work() {
        for (;;) {
            const auto spinFor = std::chrono::microseconds(spinMicroseconds.load(std::memory_order_relaxed));
            const auto spinUntil = std::chrono::steady_clock::now() + spinFor;
            bool found = false;
            for (unsigned i = 0;; ++i) {
                if (hasWork(ticket.load(std::memory_order_acquire))) {
                    found = true;
                    break;
                }
                if (stop.load(std::memory_order_acquire)) return;
                cpuRelax();
                if ((i & 63) == 63 && std::chrono::steady_clock::now() >= spinUntil) break;
            }
            if (!found) {
                std::unique_lock<std::mutex> lock(sleepMutex);
                sleepers.fetch_add(1, std::memory_order_seq_cst);
                wake.wait(lock, [this] {
                    return stop.load(std::memory_order_acquire) || hasWork(ticket.load(std::memory_order_seq_cst));
                });
                sleepers.fetch_sub(1, std::memory_order_seq_cst);
                if (stop.load(std::memory_order_acquire)) return;
            }
            drain();
        }
    }

    void stopWorkers() {
        {
            std::lock_guard<std::mutex> lock(sleepMutex);
            stop = true;
            wake.notify_all();
        }
        for (std::thread& t : workers) t.join();
        workers.clear();
    }

    std::mutex launchMutex;
    std::vector<std::thread> workers;
    std::atomic<std::uint64_t> ticket{0};
    std::atomic<unsigned> completed{0};
    std::atomic<RowFunction> jobFunction{nullptr};
    std::atomic<const void*> jobContext{nullptr};
    std::atomic<bool> stop{false};
    std::atomic<unsigned> sleepers{0};
    std::atomic<unsigned> spinMicroseconds{50};
    std::mutex sleepMutex;
    std::condition_variable wake;
};

Pool& pool() {
    static Pool p;
    return p;
}

}  // namespace

void runRows(unsigned rows, RowFunction fn, const void* context) { pool().run(rows, fn, context); }
void setThreadCount(unsigned threads) { pool().resize(threads); }
unsigned threadCount() { return pool().size(); }
void setSpinMicroseconds(unsigned microseconds) { pool().setSpin(microseconds); }

}  // namespace cpu_backend
