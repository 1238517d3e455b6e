#pragma once
// Per-vertex math of the water surface: three travelling sine waves, their
// height and slopes at grid vertex (ix, iy) with (wh, hh) as the origin.
// Uses the fast sine, cosine and reciprocal square root on purpose; the
// slope record is stored unnormalised, its third component 1/|slope|.
#include "device/kernel_prelude.h"

__device__ __forceinline__ void waterVertex(int ix, int iy, int wh, int hh, float time, float4& position,
                                            float4& slope) {
    const float spacing = 0.03f;
    const float x = static_cast<float>(ix - wh) * spacing;
    const float y = static_cast<float>(iy - hh) * spacing;
    const float p1 = 2.345431f * time + (0.47f * x + 1.3f * y);
    const float p2 = 1.1231232f * time + (2.9f * x + 3.1f * y);
    const float p3 = 3.7847283f * time + (5.577f * x - 7.57f * y);
    const float c1 = __cosf(p1), c2 = __cosf(p2), c3 = __cosf(p3);
    const float s1 = __sinf(p1), s2 = __sinf(p2), s3 = __sinf(p3);
    // Amplitude times wave number, per wave.
    const float gx = spacing * ((1.3019f * c1 + 2.9f * c2) + 1.990989f * c3);
    const float gy = spacing * ((3.6009998f * c1 + 3.1f * c2) - 2.70249f * c3);
    const float z = spacing * ((2.77f * s1 + s2) + 0.357f * s3);
    position = make_float4(x, y, z, 1.0f);
    slope = make_float4(gx, gy, rsqrtf(gx * gx + gy * gy), 0.0f);
}
