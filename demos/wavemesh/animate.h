#pragma once
// The launcher of wavemesh's kernel (source animate.cu): animateKernel(pos,
// norm, w, w/2, h/2, time) over (w/16) x (h/16) blocks of 16 x 16, then the
// wait, also when the launch was refused. `pos` and `norm` are the mapped
// position and slope buffers of w x h float4 values each.
#include "device/device_runtime.h"

void launchAnimation(void* pos, void* norm, int w, int h, float time);
