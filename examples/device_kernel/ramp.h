#pragma once
// Fills `values` (w x h floats, row after row) with x + 1000 y + t.
void launchRamp(void* values, int w, int h, float t);
