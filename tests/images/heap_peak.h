#pragma once
// Peak heap of the whole process over a window: every malloc, calloc,
// realloc and free, and through them operator new and libjpeg, are counted.
// Link heap_peak.cpp into the test executable itself.
#include <cstddef>

namespace heappeak {

void start();
// Most bytes held at once since start(), counted from what was held then.
size_t stop();

}  // namespace heappeak
