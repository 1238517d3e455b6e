#pragma once
// The hue-isolation rule written out plainly, with branches, for comparison
// with the kernels. Same single-precision operations in the same order.
#include <array>
#include <cmath>
#include <cstdint>

namespace reference {

using Pixel = std::array<std::uint8_t, 4>;

inline Pixel isolateHue(Pixel in) {
    const float k = 0.003921569f;
    const float r = float(in[0]) * k, g = float(in[1]) * k, b = float(in[2]) * k;
    const float mx = std::max(b, std::max(r, g));
    float h = 0.0f;
    if (mx > 0.001f) {
        const float mn = std::min(b, std::min(r, g));
        const float d = mx - mn;
        if (r == mx)
            h = (g - b) / d;
        else if (g == mx)
            h = (b - r) / d + 2.0f;
        else
            h = (r - g) / d + 4.0f;
    }
    if (std::fabs(h / 6.0f - 0.077f) < 0.006f) return in;
    volatile float sum = g * 0.59f;  // keep the stated order without contraction
    sum = sum + 0.3f * r;
    sum = sum + 0.11f * b;
    const float l = sum * 255.0f;
    const auto grey = std::uint8_t(int(l));
    return {grey, grey, grey, 255};
}

}  // namespace reference
