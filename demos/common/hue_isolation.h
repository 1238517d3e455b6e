#pragma once
// Per-pixel math of the hue-isolation post-process, shared by both hue kernel
// sources and both backends. Pixels whose hue lies strictly between 0.071 and
// 0.083 turns keep their texel, alpha included; all others become their
// luminance as an opaque grey.
//
// Written with selects instead of branches: the three sextant quotients are
// all formed and one is chosen. A bright grey has d = 0, so its quotient is
// 0/0, NaN, which fails the band test as it should.
#include "device/kernel_prelude.h"

__device__ inline uchar4 isolateHue(uchar4 texel) {
    const float scale = 0.003921569f;  // 1/255
    const float r = static_cast<float>(texel.x) * scale;
    const float g = static_cast<float>(texel.y) * scale;
    const float b = static_cast<float>(texel.z) * scale;
    float maxRg = r > g ? r : g;
    const float maxAll = b > maxRg ? b : maxRg;
    float minRg = r < g ? r : g;
    const float minAll = b < minRg ? b : minRg;
    const float d = maxAll - minAll;
    // Ties go to the earlier channel: red, then green.
    float hue = r == maxAll ? (g - b) / d : (g == maxAll ? (b - r) / d + 2.0f : (r - g) / d + 4.0f);
    hue = maxAll > 0.001f ? hue : 0.0f;
    const bool keep = fabsf(hue / 6.0f - 0.077f) < 0.006f;
    const float luminance = ((g * 0.59f) + 0.3f * r + 0.11f * b) * 255.0f;
    const auto grey = static_cast<unsigned char>(static_cast<int>(luminance));
    return make_uchar4(keep ? texel.x : grey, keep ? texel.y : grey, keep ? texel.z : grey,
                       keep ? texel.w : static_cast<unsigned char>(255));
}
