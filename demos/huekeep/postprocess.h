#pragma once
// The launcher of huekeep's hue kernel (source postprocess.cu). Binds inTex
// to `array` (the mapped render-target image), runs ppKernel(w, h, outPtr)
// over (w/16) x (h/16) blocks of 16 x 16, waits for it, and unbinds.
#include "device/device_runtime.h"

void launchPostprocess(device::DeviceArray* array, void* outPtr, unsigned w, unsigned h);
