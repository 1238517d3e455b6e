#pragma once
// The launcher of huecopy's hue kernel (source postprocess.cu). Binds inTex
// to `inArray`, runs ppKernel(buffer, w, h) over (w/16) x (h/16) blocks of
// 16 x 16, copies the w x h x 4 bytes of `buffer` into `outArray` device to
// device, waits, and unbinds.
#include "device/device_runtime.h"

void launchPostprocess(device::DeviceArray* inArray, device::DeviceArray* outArray, void* buffer,
                       unsigned w, unsigned h);
