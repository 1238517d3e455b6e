// Hooks for the pool's tests: not part of the installed interface.
#pragma once

#include <cstdint>

namespace cpu_backend::pool_testing {

// Makes the pool foresee its next launch at `at` (steady clock, see
// steadyClockNs), give or take `spread`, instead of learning it from the
// launches' pace; a negative `at` returns to learning.
void overrideLaunchForecast(std::int64_t at, std::int64_t spread);
// The clock the pool's forecasts are in, in nanoseconds.
std::int64_t steadyClockNs();

}  // namespace cpu_backend::pool_testing
