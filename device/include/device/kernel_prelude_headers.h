#pragma once
// Everything the CPU prelude includes besides itself. A kernel object built
// for a wider ISA includes this first, at the baseline, so that the inline
// functions of these headers are never compiled for that ISA (the linker
// keeps one copy of each, and it must run on every machine).
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "device/cpu_runtime.h"
#include "device/device_runtime.h"
