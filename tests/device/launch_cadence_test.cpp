// The pace tracker that lets the pool have its workers awake for a launch
// that a steady pace foretells, and nothing else.
#include "launch_cadence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using cpu_backend::LaunchCadence;

constexpr std::int64_t kMs = 1'000'000, kUs = 1'000;

struct Case {
    const char* name;
    std::int64_t first;              // time of the first launch, ns
    std::vector<std::int64_t> gaps;  // then one launch after each gap
    std::int64_t next;               // expected gap to the foreseen launch, 0: none
    std::int64_t spread;
};

TEST(LaunchCadence, ForeseesOnlyASteadyPace) {
    const std::int64_t t0 = 1000 * kMs, g = 16 * kMs;
    const Case cases[] = {
        {"steady 16 ms", t0, {g, g, g, g, g, g, g, g}, g, 0},
        {"too few gaps", t0, {g, g, g, g, g, g, g}, 0, 0},
        {"jitter within bounds",
         t0,
         {5000 * kUs, 5040 * kUs, 4960 * kUs, 5020 * kUs, 5000 * kUs, 4980 * kUs, 5010 * kUs,
          5000 * kUs},
         // sorted 4960 4980 5000 5000 5000 5010 5020 5040: median 5000, spread
         // over the middle six 20 us
         5000 * kUs,
         20 * kUs},
        {"one late and one early frame left out",
         t0,
         {5 * kMs, 5 * kMs, 9 * kMs, 5 * kMs, 5 * kMs, 1 * kMs + 500 * kUs, 5 * kMs, 5 * kMs},
         5 * kMs,
         0},
        {"irregular",
         t0,
         {5 * kMs, 7 * kMs, 5 * kMs, 8 * kMs, 5 * kMs, 6 * kMs, 9 * kMs, 5 * kMs},
         0,
         0},
        {"spread beyond an eighth of the gap",
         t0,
         {2 * kMs, 2300 * kUs, 1700 * kUs, 2 * kMs, 2300 * kUs, 1700 * kUs, 2 * kMs, 2 * kMs},
         0,
         0},
        {"spread beyond 250 us",
         t0,
         {8 * kMs, 8300 * kUs, 7700 * kUs, 8 * kMs, 8300 * kUs, 7700 * kUs, 8 * kMs, 8 * kMs},
         0,
         0},
        {"too slow a pace", t0, std::vector<std::int64_t>(8, 300 * kMs), 0, 0},
        {"a clock that went back starts over", t0, {g, g, g, g, -100 * g, g, g, g, g}, 0, 0},
    };
    for (const Case& c : cases) {
        LaunchCadence cadence;
        std::int64_t t = c.first;
        cadence.launched(t);
        for (std::int64_t gap : c.gaps) cadence.launched(t += gap);
        const LaunchCadence::Forecast f = cadence.forecast();
        EXPECT_EQ(f.at, c.next == 0 ? 0 : t + c.next) << c.name;
        if (c.next != 0) {
            EXPECT_EQ(f.spread, c.spread) << c.name;
        }
    }
}

// Two launches a frame: the second of each pair counts with the first.
TEST(LaunchCadence, LaunchesCloseTogetherCountAsOne) {
    LaunchCadence cadence;
    std::int64_t frame = 0;
    for (int i = 0; i < 9; ++i) {
        cadence.launched(frame += 10 * kMs);
        cadence.launched(frame + 100 * kUs);
    }
    EXPECT_EQ(cadence.forecast().at, frame + 10 * kMs);
}

TEST(LaunchCadence, AStopBreaksThePaceUntilItIsSteadyAgain) {
    LaunchCadence cadence;
    std::int64_t t = 0;
    for (int i = 0; i < 9; ++i) cadence.launched(t += 5 * kMs);
    ASSERT_EQ(cadence.forecast().at, t + 5 * kMs);
    for (int i = 0; i < 2; ++i) cadence.launched(t += 40 * kMs);  // the program slowed down for a while
    EXPECT_EQ(cadence.forecast().at, 0);
    for (int i = 0; i < 8; ++i) cadence.launched(t += 5 * kMs);
    EXPECT_EQ(cadence.forecast().at, t + 5 * kMs);
    cadence.reset();
    EXPECT_EQ(cadence.forecast().at, 0);
}

}  // namespace
