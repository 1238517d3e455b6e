#include "device/cpu_runtime.h"

#include "launch_cadence.h"
#include "pool_testing.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <linux/futex.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#endif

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
    std::atomic<unsigned long> launchesByIsa[2] = {};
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
    if (std::size_t(width) > (std::size_t(1) << 15) || std::size_t(height) > (std::size_t(1) << 15))
        return nullptr;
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
    if (xOffsetBytes == 0 && widthBytes == rowBytes && yOffset == 0 &&
        height == std::size_t(array->height))
        array->pendingLoad = nullptr;
    else
        loadPending(array);
    auto* base = reinterpret_cast<unsigned char*>(array->texels.data());
    const auto* from = static_cast<const unsigned char*>(source);
    for (std::size_t row = 0; row < height; ++row)
        std::memcpy(base + (yOffset + row) * rowBytes + xOffsetBytes, from + row * sourcePitch,
                    widthBytes);
    if (widthBytes != 0 && height != 0) array->written = true;
    return Error::Ok;
}

Error createTextureObject(TextureObject* texture, Array* array, const TextureDesc& desc) {
    if (!texture) return Error::InvalidValue;
    if (!isLive(array)) return Error::InvalidResourceHandle;
    for (AddressMode mode : desc.addressMode)
        if (mode != AddressMode::Clamp) return Error::NotSupported;
    if (desc.filterMode != FilterMode::Point || desc.readMode != ReadMode::ElementType ||
        desc.normalizedCoords || !isRgba8Unsigned(array->desc))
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
unsigned long launchCount(KernelIsa isa) {
    return registry().launchesByIsa[isa == KernelIsa::Avx2].load(std::memory_order_relaxed);
}
void noteLaunch(KernelIsa isa) {
    registry().launches.fetch_add(1, std::memory_order_relaxed);
    registry().launchesByIsa[isa == KernelIsa::Avx2].fetch_add(1, std::memory_order_relaxed);
}

namespace {

// A hint to the core that this thread is polling.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

// Threads the pool starts with: the CPUs this thread may run on, and no more
// than a CPU quota of the process's control group allows, so that a program
// under taskset or a quota does not oversubscribe what it has.
unsigned availableCpus() {
    unsigned cpus = 0;
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = unsigned(CPU_COUNT(&set));
    if (std::FILE* f = std::fopen("/sys/fs/cgroup/cpu.max", "r")) {
        char quota[32] = {};
        unsigned long period = 0;
        if (std::fscanf(f, "%31s %lu", quota, &period) == 2 && std::strcmp(quota, "max") != 0 &&
            period > 0) {
            const unsigned long q = std::strtoul(quota, nullptr, 10);
            const unsigned limit = unsigned(std::max(1ul, (q + period - 1) / period));
            if (q > 0 && (cpus == 0 || limit < cpus)) cpus = limit;
        }
        std::fclose(f);
    }
#endif
    if (cpus == 0) cpus = std::thread::hardware_concurrency();
    return cpus == 0 ? 1 : cpus;
}

// Nanoseconds of the steady clock that the sleeps below take their deadlines
// from.
std::int64_t steadyNs() {
#if defined(__linux__)
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
#else
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
#endif
}

// A sleeping worker waits on a word of its own. On Linux a futex: the
// worker sleeps in the kernel while the word still holds `value`, and a
// waker that changed the word wakes it; a deadline is a time of the steady
// clock, and the sleep returns false when it came first. Elsewhere a
// condition variable that all sleepers share stands in for it.
#if defined(__linux__)
void sleepWhile(std::atomic<std::uint32_t>& word, std::uint32_t value) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr,
            nullptr, 0);
}
bool sleepWhileUntil(std::atomic<std::uint32_t>& word, std::uint32_t value, std::int64_t deadline) {
    const timespec at{time_t(deadline / 1'000'000'000), long(deadline % 1'000'000'000)};
    const long r = syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE,
                           value, &at, nullptr, FUTEX_BITSET_MATCH_ANY);
    return !(r == -1 && errno == ETIMEDOUT);
}
void wake(std::atomic<std::uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
}
// A worker's timed sleeps end within a microsecond of their deadline rather
// than the 50 the kernel allows a thread by default.
void tightenTimerSlack() { prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL); }
#else
std::mutex sleepMutex;
std::condition_variable sleepCondition;
void sleepWhile(std::atomic<std::uint32_t>& word, std::uint32_t value) {
    std::unique_lock<std::mutex> lock(sleepMutex);
    if (word.load(std::memory_order_seq_cst) == value) sleepCondition.wait(lock);
}
bool sleepWhileUntil(std::atomic<std::uint32_t>& word, std::uint32_t value, std::int64_t deadline) {
    std::unique_lock<std::mutex> lock(sleepMutex);
    if (word.load(std::memory_order_seq_cst) != value) return true;
    const auto at = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
    return sleepCondition.wait_until(lock, at) == std::cv_status::no_timeout;
}
void wake(std::atomic<std::uint32_t>&) {
    { std::lock_guard<std::mutex> lock(sleepMutex); }
    sleepCondition.notify_all();
}
void tightenTimerSlack() {}
#endif

// The pool. A launch cuts its rows into pieces, about four per thread, so
// that threads that start late or run slow even out. The pieces are dealt
// round to the threads' slots (piece p to slot p % threads), one slot per
// thread on a cache line of its own: a thread claims the pieces of its own
// slot first, then those left in the others' slots, and counts what it ran
// in its own slot, so that threads do not queue for one contended counter.
//
// A slot publishes its pieces in one 64-bit word, (pieces << 32) | next; a
// claim is one fetch_add, valid when the index it took is below the count,
// so a worker that is late for a finished launch claims nothing and never
// reads a stale job. The caller runs pieces too and returns when the counts
// of all slots add up to the launch's pieces.
//
// Idle workers poll the launch serial for a short while, then sleep, each on
// a bell word of its own (1 while it sleeps). Ringing a bell is a system call
// of several microseconds for the ringer, and the sleeper runs tens of
// microseconds later, so no thread rings bells up front: every thread that
// runs pieces, the launcher first, times the piece it just ran and rings one
// more bell only while the pieces left would keep the threads awake busy for
// longer than a wake-up takes. A small launch is then over before anyone
// waits on a system call, and a large one draws helpers in as fast as the
// threads awake can ring for them. A shared counter hands the bells out, so
// each is rung once, and no more are rung than the launch has pieces for.
// Workers that wake late find the pieces taken and simply do less.
//
// A program that launches once a frame launches at a steady pace, and the
// pool learns it (see LaunchCadence): a worker going to sleep while the next
// launch is foreseen sets itself a timer shortly before it and polls from
// then until a little after, so that the launch finds it awake. When the
// launch does not come, the worker sleeps again until it is rung; a poll is
// thus bounded by the forecast's spread and the two margins below.
class Pool {
public:
    Pool() {
        // PELAGIC_POOL_FORESEE=0 turns the forecasts off from the start.
        if (const char* v = std::getenv("PELAGIC_POOL_FORESEE")) anticipating = std::strcmp(v, "0") != 0;
        resize(availableCpus());
    }
    ~Pool() { resize(1); }

    void resize(unsigned threads) {
        std::lock_guard<std::mutex> launchLock(launchMutex);
        if (threads == 0) threads = 1;
        stopWorkers();
        stop = false;
        workers.clear();
        slots.reset(new Slot[threads]);
        slotCount = threads;
        bellsToRing.store(0, std::memory_order_relaxed);
        nextBell.store(0, std::memory_order_relaxed);
        cadence.reset();
        if (!forecastOverridden) forecastAt.store(0, std::memory_order_relaxed);
        for (unsigned i = 0; i + 1 < threads; ++i) workers.push_back(std::make_unique<Worker>());
        for (unsigned i = 0; i + 1 < threads; ++i)
            workers[i]->thread = std::thread([this, i] { work(i); });
    }
    unsigned size() const { return unsigned(workers.size()) + 1; }
    void setSpin(unsigned microseconds) {
        spinMicroseconds.store(microseconds, std::memory_order_relaxed);
    }
    void setAnticipation(bool on) {
        std::lock_guard<std::mutex> launchLock(launchMutex);
        anticipating = on;
        if (!on) forecastAt.store(0, std::memory_order_relaxed);
    }
    void overrideForecast(std::int64_t at, std::int64_t spread) {
        std::lock_guard<std::mutex> launchLock(launchMutex);
        forecastOverridden = at >= 0;
        forecastAt.store(forecastOverridden ? at : 0, std::memory_order_relaxed);
        forecastSpread.store(spread, std::memory_order_relaxed);
    }
    unsigned long anticipatedWakeups() const { return anticipations.load(std::memory_order_relaxed); }

    void run(unsigned rows, RowFunction fn, const void* context) {
        if (rows == 0) return;
        std::lock_guard<std::mutex> launchLock(launchMutex);  // one launch at a time
        const unsigned threads = size();
        if (threads == 1) {
            fn(context, 0, rows);
            return;
        }
        const unsigned wanted = threads * 4;
        const unsigned pieceRows = rows <= wanted ? 1 : (rows + wanted - 1) / wanted;
        const unsigned pieces = (rows + pieceRows - 1) / pieceRows;
        forecastNext();
        jobFunction.store(fn, std::memory_order_relaxed);
        jobContext.store(context, std::memory_order_relaxed);
        jobRows.store(rows, std::memory_order_relaxed);
        jobPieceRows.store(pieceRows, std::memory_order_relaxed);
        for (unsigned s = 0; s < threads; ++s) slots[s].done.store(0, std::memory_order_relaxed);
        for (unsigned s = 0; s < threads; ++s) {
            const unsigned count = s < pieces ? (pieces - s + threads - 1) / threads : 0;
            slots[s].ticket.store(std::uint64_t(count) << 32, std::memory_order_seq_cst);
        }
        nextBell.store(0, std::memory_order_relaxed);
        serial.fetch_add(1, std::memory_order_seq_cst);
        // A worker counts itself asleep before it reads the serial again, and
        // the serial was bumped before this read: one of the two sees the
        // other, so no sleeper misses a launch.
        if (asleep.load(std::memory_order_seq_cst) > 0)
            bellsToRing.store(std::min(threads - 1, pieces - 1), std::memory_order_relaxed);
        const unsigned self = threads - 1;
        drain(self);
        for (unsigned i = 0;; ++i) {
            unsigned done = 0;
            for (unsigned s = 0; s < threads; ++s) done += slots[s].done.load(std::memory_order_acquire);
            if (done == pieces) break;
            cpuRelax();
            // A worker woken onto this CPU would otherwise wait for the
            // scheduler's tick, milliseconds, before it gets to run.
            if ((i & 63) == 63) std::this_thread::yield();
        }
        // Workers that see this launch late ring no more bells for it.
        bellsToRing.store(0, std::memory_order_relaxed);
    }

private:
    struct Worker {
        std::thread thread;
        alignas(64) std::atomic<std::uint32_t> bell{0};
    };

    struct alignas(64) Slot {
        std::atomic<std::uint64_t> ticket{0};
        std::atomic<unsigned> done{0};
        // The CPU its thread last ran pieces on, -1 before it ran any.
        std::atomic<int> cpu{-1};
    };

    // Work, in nanoseconds for each thread awake, that a launch must have
    // left for one more worker to be woken for it. Waking a sleeper takes
    // the ringer a few microseconds and the sleeper tens before it runs.
    static constexpr long kWakeWorthNs = 25000;

    // A worker sets its timer this long before a foreseen launch, minus the
    // forecast's spread: a timed sleep on an idle CPU here ends 40 to 60 µs
    // late, and sometimes more than 100.
    static constexpr std::int64_t kLeadNs = 150'000;
    // And polls this long after the latest time the launch was foreseen.
    static constexpr std::int64_t kLateNs = 100'000;

    static bool valid(std::uint64_t t) { return std::uint32_t(t) < std::uint32_t(t >> 32); }

    // Notes the launch that is starting and publishes when the next one is
    // foreseen; called under the launch lock, before the serial is bumped,
    // so a worker that saw this launch sees its forecast.
    void forecastNext() {
        cadence.launched(steadyNs());
        if (forecastOverridden) return;
        const LaunchCadence::Forecast f = anticipating ? cadence.forecast() : LaunchCadence::Forecast{};
        forecastSpread.store(f.spread, std::memory_order_relaxed);
        forecastAt.store(f.at, std::memory_order_relaxed);
    }

    // Takes bells from the launch's counter and rings those of sleepers, at
    // most `most` system calls; awake workers' bells cost no call.
    void ringBells(unsigned most) {
        for (unsigned calls = 0; calls < most;) {
            if (nextBell.load(std::memory_order_relaxed) >= bellsToRing.load(std::memory_order_relaxed))
                return;
            const unsigned b = nextBell.fetch_add(1, std::memory_order_relaxed);
            if (b >= bellsToRing.load(std::memory_order_relaxed)) return;
            Worker& w = *workers[b];
            if (w.bell.exchange(0, std::memory_order_seq_cst) == 1) {
                wake(w.bell);
                ++calls;
            }
        }
    }

    // Rings one more bell when the pieces left, at the pace of the piece
    // just run, would keep the threads awake busy longer than a worker takes
    // to wake: a small launch does not wait on system calls for helpers that
    // would find nothing left to do.
    void ringIfWorthIt(std::chrono::steady_clock::duration piece) {
        const unsigned rung = nextBell.load(std::memory_order_relaxed);
        if (rung >= bellsToRing.load(std::memory_order_relaxed)) return;
        std::uint64_t left = 0;
        for (unsigned s = 0; s < slotCount; ++s) {
            const std::uint64_t t = slots[s].ticket.load(std::memory_order_relaxed);
            const std::uint32_t count = std::uint32_t(t >> 32), next = std::uint32_t(t);
            if (next < count) left += count - next;
        }
        const double pieceNs =
            double(std::chrono::duration_cast<std::chrono::nanoseconds>(piece).count());
        if (pieceNs * double(left) > double(kWakeWorthNs) * double(1 + rung)) ringBells(1);
    }

    // Runs piece `index` of slot `slot`, counted in the slot of `self`.
    void runPiece(unsigned slot, std::uint32_t index, unsigned self) {
        const RowFunction fn = jobFunction.load(std::memory_order_relaxed);
        const void* context = jobContext.load(std::memory_order_relaxed);
        const unsigned rows = jobRows.load(std::memory_order_relaxed);
        const unsigned pieceRows = jobPieceRows.load(std::memory_order_relaxed);
        const unsigned piece = slot + index * slotCount;
        const unsigned first = piece * pieceRows;
        fn(context, first, std::min(rows, first + pieceRows));
        slots[self].done.fetch_add(1, std::memory_order_release);
    }

    // Claims and runs pieces, its own slot's first, until none is left.
    void drain(unsigned self) {
        const unsigned n = slotCount;
        slots[self].cpu.store(currentCpu(), std::memory_order_relaxed);
        for (unsigned k = 0; k < n; ++k) {
            const unsigned slot = (self + k) % n;
            Slot& s = slots[slot];
            while (valid(s.ticket.load(std::memory_order_relaxed))) {
                const std::uint64_t t = s.ticket.fetch_add(1, std::memory_order_acq_rel);
                if (!valid(t)) break;
                const bool ringing = nextBell.load(std::memory_order_relaxed) <
                                     bellsToRing.load(std::memory_order_relaxed);
                const auto start =
                    ringing ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
                runPiece(slot, std::uint32_t(t), self);
                if (ringing) ringIfWorthIt(std::chrono::steady_clock::now() - start);
            }
        }
    }

    // Polls for a launch after `seen` until `until` (steady clock); false
    // when none came.
    bool pollUntil(std::uint32_t seen, std::int64_t until) {
        for (unsigned i = 0;; ++i) {
            if (serial.load(std::memory_order_acquire) != seen) return true;
            if (stop.load(std::memory_order_acquire)) return false;
            cpuRelax();
            if ((i & 63) == 63) {
                if (steadyNs() >= until) return false;
                std::this_thread::yield();
            }
        }
    }

    // Sleeps until a launch after `seen` (or a stop) comes. The worker rings
    // itself up shortly before a foreseen launch and polls for it; otherwise
    // it sleeps until a launcher rings its bell.
    void sleepUntilLaunch(unsigned id, std::uint32_t seen) {
        Worker& self = *workers[id];
        bool timerCame = false;  // counted already
        for (;;) {
            const std::int64_t at = forecastAt.load(std::memory_order_relaxed);
            const std::int64_t spread = forecastSpread.load(std::memory_order_relaxed);
            const std::int64_t wakeAt = at - spread - kLeadNs, pollEnd = at + spread + kLateNs;
            const std::int64_t now = at != 0 ? steadyNs() : 0;
            if (at != 0 && now >= wakeAt && now < pollEnd) {
                if (!timerCame) anticipations.fetch_add(1, std::memory_order_relaxed);
                timerCame = false;
                if (pollUntil(seen, pollEnd) || stop.load(std::memory_order_acquire)) return;
                continue;  // the launch did not come: sleep until rung
            }
            const bool timed = at != 0 && now < wakeAt;
            timerCame = false;
            leaveSharedCpu(id);
            // The bell is set before the serial is read again, and a
            // launcher bumps the serial before it reads bells: one of the
            // two sees the other, so no sleeper misses a launch.
            asleep.fetch_add(1, std::memory_order_seq_cst);
            self.bell.store(1, std::memory_order_seq_cst);
            while (self.bell.load(std::memory_order_seq_cst) == 1 &&
                   serial.load(std::memory_order_seq_cst) == seen &&
                   !stop.load(std::memory_order_seq_cst)) {
                if (!timed) {
                    sleepWhile(self.bell, 1);
                } else if (!sleepWhileUntil(self.bell, 1, wakeAt)) {
                    anticipations.fetch_add(1, std::memory_order_relaxed);
                    timerCame = true;
                    break;
                }
            }
            self.bell.store(0, std::memory_order_relaxed);
            asleep.fetch_sub(1, std::memory_order_relaxed);
            if (serial.load(std::memory_order_acquire) != seen || stop.load(std::memory_order_acquire))
                return;
            // Its timer came, or it was rung for a launch it had already
            // run (it slept again before a late bell came): look again.
        }
    }

    // Moves this worker off a CPU that another of the pool's threads ran its
    // last pieces on, onto one that none did, and lets it go anywhere again.
    // A sleeper woken by a bell is queued on the ringer's CPU when the
    // machine's idle CPUs do not look idle to the scheduler (a virtual
    // machine's halted CPUs), and there the two then take turns at every
    // launch while other CPUs stay idle; moved once, the worker wakes where
    // it last ran. The launching thread is never moved, and of two workers
    // on one CPU the later one moves.
    void leaveSharedCpu(unsigned id) {
#if defined(__linux__)
        const int here = currentCpu();
        if (here < 0) return;
        const unsigned launcher = slotCount - 1;
        bool shared = false;
        for (unsigned j = 0; j < slotCount && !shared; ++j)
            shared = j != id && (j < id || j == launcher) &&
                     slots[j].cpu.load(std::memory_order_relaxed) == here;
        if (!shared) return;
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
        cpu_set_t free = allowed;
        for (unsigned j = 0; j < slotCount; ++j) {
            const int c = slots[j].cpu.load(std::memory_order_relaxed);
            if (j != id && c >= 0 && c < CPU_SETSIZE) CPU_CLR(c, &free);
        }
        CPU_CLR(here, &free);
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (!CPU_ISSET(c, &free)) continue;
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(c, &one);
            if (sched_setaffinity(0, sizeof one, &one) == 0) {
                sched_setaffinity(0, sizeof allowed, &allowed);
                slots[id].cpu.store(c, std::memory_order_relaxed);
            }
            return;
        }
#else
        (void)id;
#endif
    }

    static int currentCpu() {
#if defined(__linux__)
        return sched_getcpu();
#else
        return -1;
#endif
    }

    void work(unsigned id) {
        tightenTimerSlack();
        std::uint32_t seen = serial.load(std::memory_order_acquire);
        for (;;) {
            const std::int64_t pollFor =
                std::int64_t(spinMicroseconds.load(std::memory_order_relaxed)) * 1000;
            if (!pollUntil(seen, steadyNs() + pollFor)) sleepUntilLaunch(id, seen);
            if (stop.load(std::memory_order_acquire)) return;
            seen = serial.load(std::memory_order_acquire);
            drain(id);
        }
    }

    void stopWorkers() {
        stop.store(true, std::memory_order_seq_cst);
        serial.fetch_add(1, std::memory_order_seq_cst);
        for (auto& w : workers) {
            w->bell.store(0, std::memory_order_seq_cst);
            wake(w->bell);
        }
        for (auto& w : workers)
            if (w->thread.joinable()) w->thread.join();
    }

    std::mutex launchMutex;
    std::vector<std::unique_ptr<Worker>> workers;
    std::unique_ptr<Slot[]> slots;
    unsigned slotCount = 0;
    // Bumped by every launch (and by a stop); what polling workers watch.
    alignas(64) std::atomic<std::uint32_t> serial{0};
    // Bells of the launch: workers [0, bellsToRing) are woken, nextBell is
    // the next one to ring.
    alignas(64) std::atomic<unsigned> nextBell{0};
    std::atomic<unsigned> bellsToRing{0};
    std::atomic<int> asleep{0};
    alignas(64) std::atomic<RowFunction> jobFunction{nullptr};
    std::atomic<const void*> jobContext{nullptr};
    std::atomic<unsigned> jobRows{0};
    std::atomic<unsigned> jobPieceRows{1};
    std::atomic<bool> stop{false};
    std::atomic<unsigned> spinMicroseconds{50};
    // The pace of launches (under the launch lock) and the next foreseen,
    // as the workers read it.
    LaunchCadence cadence;
    bool anticipating = true;
    bool forecastOverridden = false;
    alignas(64) std::atomic<std::int64_t> forecastAt{0};
    std::atomic<std::int64_t> forecastSpread{0};
    std::atomic<unsigned long> anticipations{0};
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
void setLaunchAnticipation(bool on) { pool().setAnticipation(on); }
unsigned long anticipatedWakeups() { return pool().anticipatedWakeups(); }

namespace pool_testing {
void overrideLaunchForecast(std::int64_t at, std::int64_t spread) {
    pool().overrideForecast(at, spread);
}
std::int64_t steadyClockNs() { return steadyNs(); }
}  // namespace pool_testing

}  // namespace cpu_backend
