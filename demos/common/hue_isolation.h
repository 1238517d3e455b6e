#pragma once
// Per-pixel math of the hue-isolation post-process, shared by both hue kernel
// sources and both backends. Pixels whose hue lies strictly between 0.071 and
// 0.083 turns keep their texel, alpha included; all others become their
// luminance as an opaque grey.
//
// The texel travels as one 32-bit word (red in the low byte), so that a
// vector loop keeps one lane per pixel. Only the red sextant, where red is
// the largest channel (ties go to red), holds hues near 0.077 turns; there
// the hue in sextants is the quotient q = (G - B) / d, and the test
// |q / 6 - 0.077| < 0.006, rounded as single precision does it, holds for
// exactly the floats q from 0x1.b43958p-2 to 0x1.fdf3b6p-2. Comparing q with
// those bounds gives the same decision with one division instead of four.
// Every other sextant gives hues of at least 1 or below 0 sextants, and a
// dark pixel (all channels 0, the only colour at or below 0.001) or a bright
// grey has d = 0 and q = 0/0, NaN, which fails both comparisons.
#include "device/kernel_prelude.h"

constexpr float kHueKeptLow = 0x1.b43958p-2f;
constexpr float kHueKeptHigh = 0x1.fdf3b6p-2f;

__device__ __forceinline__ unsigned isolateHue(unsigned texel) {
    const float scale = 0.003921569f;  // 1/255
    const float r = static_cast<float>(texel & 0xFFu) * scale;
    const float g = static_cast<float>((texel >> 8) & 0xFFu) * scale;
    const float b = static_cast<float>((texel >> 16) & 0xFFu) * scale;
    const float maxRg = r > g ? r : g;
    const float maxAll = b > maxRg ? b : maxRg;
    const float minRg = r < g ? r : g;
    const float minAll = b < minRg ? b : minRg;
    const float q = (g - b) / (maxAll - minAll);
    const bool keep = r == maxAll && q >= kHueKeptLow && q <= kHueKeptHigh;
    const float luminance = ((g * 0.59f) + 0.3f * r + 0.11f * b) * 255.0f;
    const unsigned grey = static_cast<unsigned>(static_cast<int>(luminance)) & 0xFFu;
    return keep ? texel : (grey | grey << 8 | grey << 16 | 0xFF000000u);
}
