// The pace of a program's launches, so that the pool can have its workers
// awake when the next one comes: a program that launches once a frame
// launches at a steady pace, and a worker that sleeps until it is rung
// starts tens of microseconds after the bell on a machine whose idle CPUs
// must first be woken themselves.
#pragma once

#include <algorithm>
#include <cstdint>

namespace cpu_backend {

// Foresees the next launch from the gaps between the last few: when they
// agree, the next launch is expected one gap after the last. The longest and
// the shortest gap are left out of the agreement, so one late frame does
// not cost the forecast. Launches that follow one another closely (several
// a frame) count as one, so the pace is that of their first.
class LaunchCadence {
public:
    // Gaps kept; all but the longest and the shortest must agree before a
    // launch is foreseen.
    static constexpr int kGaps = 8;
    // Launches closer than this count as one: the workers still poll for
    // them.
    static constexpr std::int64_t kBurstNs = 1'000'000;
    // A pace slower than this is not foreseen: waiting for it costs more
    // than the wake-up it saves.
    static constexpr std::int64_t kSlowestGapNs = 250'000'000;
    // Gaps agree when none is further than this from their median, and no
    // further than an eighth of it.
    static constexpr std::int64_t kMostSpreadNs = 250'000;

    struct Forecast {
        std::int64_t at = 0;      // when the next launch is expected; 0: not foreseen
        std::int64_t spread = 0;  // how far either side of `at` it may come
    };

    // Notes a launch at `now` (nanoseconds of a steady clock).
    void launched(std::int64_t now) {
        if (count > 0 && now - last < kBurstNs && now >= last) return;
        if (count > 0 && now > last) {
            gaps[next] = now - last;
            next = (next + 1) % kGaps;
            gapCount = std::min(gapCount + 1, kGaps);
        } else {
            gapCount = 0;  // the clock went back: start over
        }
        last = now;
        count = 1;
    }

    [[nodiscard]] Forecast forecast() const {
        if (gapCount < kGaps) return {};
        std::int64_t sorted[kGaps];
        std::copy(gaps, gaps + kGaps, sorted);
        std::sort(sorted, sorted + kGaps);
        const std::int64_t median = (sorted[kGaps / 2 - 1] + sorted[kGaps / 2]) / 2;
        if (median > kSlowestGapNs) return {};
        const std::int64_t spread = std::max(median - sorted[1], sorted[kGaps - 2] - median);
        if (spread > kMostSpreadNs || spread * 8 > median) return {};
        return {last + median, spread};
    }

    void reset() { *this = LaunchCadence{}; }

private:
    std::int64_t last = 0;
    std::int64_t gaps[kGaps] = {};
    int gapCount = 0;
    int next = 0;
    int count = 0;
};

}  // namespace cpu_backend
