// The pace tracker that lets the pool have its workers awake for a launch
// that a steady pace foretells, and nothing else.
#include "launch_cadence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace {

using cpu_backend::LaunchCadence;

constexpr std::int64_t kMs = 1'000'000, kUs = 1'000;

struct Case {
    const char* name;
    std::vector<std::int64_t> launches;  // times of the launches, ns
    std::int64_t at;                     // expected forecast, 0: none
    std::int64_t spread;
};

TEST(LaunchCadence, ForeseesOnlyASteadyPace) {
    const std::int64_t t0 = 1000 * kMs;
    const Case cases[] = {
        {"steady 16 ms",
         {t0, t0 + 16 * kMs, t0 + 32 * kMs, t0 + 48 * kMs, t0 + 64 * kMs},
         t0 + 80 * kMs,
         0},
        {"too few gaps", {t0, t0 + 16 * kMs, t0 + 32 * kMs, t0 + 48 * kMs}, 0, 0},
        {"jitter within bounds",
         {t0, t0 + 5 * kMs, t0 + 10 * kMs + 40 * kUs, t0 + 15 * kMs, t0 + 20 * kMs + 20 * kUs},
         // gaps 5.00, 5.04, 4.96, 5.02 ms: median 5.01, spread 50 us
         t0 + 20 * kMs + 20 * kUs + 5010 * kUs,
         50 * kUs},
        {"irregular", {t0, t0 + 5 * kMs, t0 + 12 * kMs, t0 + 17 * kMs, t0 + 25 * kMs}, 0, 0},
        {"spread beyond an eighth of the gap",
         {t0, t0 + 2 * kMs, t0 + 4 * kMs + 300 * kUs, t0 + 6 * kMs, t0 + 8 * kMs},
         0,
         0},
        {"too slow a pace", {t0, t0 + 300 * kMs, t0 + 600 * kMs, t0 + 900 * kMs, t0 + 1200 * kMs}, 0, 0},
        // Two launches a frame: the second of each pair counts with the first.
        {"bursts count as one",
         {t0, t0 + 100 * kUs, t0 + 10 * kMs, t0 + 10 * kMs + 100 * kUs, t0 + 20 * kMs,
          t0 + 20 * kMs + 100 * kUs, t0 + 30 * kMs, t0 + 30 * kMs + 100 * kUs, t0 + 40 * kMs,
          t0 + 40 * kMs + 100 * kUs},
         t0 + 50 * kMs,
         0},
        {"a clock that went back starts over",
         {t0, t0 + 5 * kMs, t0 + 10 * kMs, t0 + 15 * kMs, t0 + 1 * kMs, t0 + 6 * kMs, t0 + 11 * kMs,
          t0 + 16 * kMs},
         0,
         0},
    };
    for (const Case& c : cases) {
        LaunchCadence cadence;
        for (std::int64_t t : c.launches) cadence.launched(t);
        const LaunchCadence::Forecast f = cadence.forecast();
        EXPECT_EQ(f.at, c.at) << c.name;
        if (c.at != 0) {
            EXPECT_EQ(f.spread, c.spread) << c.name;
        }
    }
}

TEST(LaunchCadence, APauseBreaksThePaceUntilItIsSteadyAgain) {
    LaunchCadence cadence;
    std::int64_t t = 0;
    for (int i = 0; i < 6; ++i) cadence.launched(t += 5 * kMs);
    ASSERT_EQ(cadence.forecast().at, t + 5 * kMs);
    cadence.launched(t += 40 * kMs);  // the program stopped for a while
    EXPECT_EQ(cadence.forecast().at, 0);
    for (int i = 0; i < 4; ++i) cadence.launched(t += 5 * kMs);
    EXPECT_EQ(cadence.forecast().at, t + 5 * kMs);
    cadence.reset();
    EXPECT_EQ(cadence.forecast().at, 0);
}

}  // namespace
