#include "patterns.h"

#include <algorithm>
#include <cmath>

#include "noise.h"

namespace maketex {
namespace {

float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

float smoothstep(float e0, float e1, float x) {
    const float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}

Rgb mix(Rgb a, Rgb b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb scale(Rgb c, float k) { return {c.r * k, c.g * k, c.b * k}; }

// Hue in degrees, saturation and value in [0, 1].
Rgb hsv(float hue, float sat, float val) {
    hue = std::fmod(hue, 360.0f);
    if (hue < 0) hue += 360.0f;
    const float c = val * sat;
    const float h = hue / 60.0f;
    const float x = c * (1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f));
    const float m = val - c;
    Rgb out{0, 0, 0};
    switch (static_cast<int>(h)) {
        case 0: out = {c, x, 0}; break;
        case 1: out = {x, c, 0}; break;
        case 2: out = {0, c, x}; break;
        case 3: out = {0, x, c}; break;
        case 4: out = {x, 0, c}; break;
        default: out = {c, 0, x}; break;
    }
    return {out.r + m, out.g + m, out.b + m};
}

// Texel centre in tile units [0, 1).
float centre(int i, int size) { return (static_cast<float>(i) + 0.5f) / static_cast<float>(size); }

}  // namespace

Image makeOak(int size) {
    Image img(size, size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float u = centre(x, size), v = centre(y, size);
            // Rings across t, bent by a slow warp; whole ring counts keep the tile seamless.
            const float warp = fbm(u * 2, v * 2, 0.5f, 4, 0.45f, 11, {2, 2, 0}) - 0.5f;
            const float rings = v * 11.0f + warp * 2.2f + 0.15f * std::sin(6.2831853f * 2.0f * u);
            const float ring = rings - std::floor(rings);
            // Light early wood darkening into late wood, then a sharp step to the next ring.
            const float late = std::pow(ring, 2.5f);
            // Fibres: noise stretched along the grain.
            const float fibre = fbm(u * 4, v * 128, 1.5f, 3, 0.5f, 12, {4, 128, 0});
            const float tone = fbm(u * 2, v * 2, 2.5f, 3, 0.5f, 13, {2, 2, 0});
            const float hue = 35.5f + 3.0f * (tone - 0.5f);
            const float sat = 0.46f + 0.18f * late + 0.1f * (fibre - 0.5f);
            const float val = 0.80f - 0.30f * late - 0.22f * (fibre - 0.5f) + 0.08f * (tone - 0.5f);
            img.set(x, y, hsv(hue, clamp01(sat), clamp01(val)));
        }
    }
    return img;
}

Image makeBlock(int size) {
    // Four courses per tile, two blocks per course, every other course shifted by half a block.
    const int courses = 4, blocksPerCourse = 2;
    const float mortar = 0.012f;
    Image img(size, size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float u = centre(x, size), v = centre(y, size);
            const float cv = v * static_cast<float>(courses);
            const int course = static_cast<int>(cv);
            const float shifted = u * static_cast<float>(blocksPerCourse) + ((course & 1) ? 0.5f : 0.0f);
            const int column = static_cast<int>(std::floor(shifted)) % blocksPerCourse;
            const float lx = shifted - std::floor(shifted), ly = cv - static_cast<float>(course);
            // Distance to the nearest joint, in tile units, roughened so joints are not ruled lines.
            const float rough = (fbm(u * 32, v * 32, 3.5f, 3, 0.5f, 21, {32, 32, 0}) - 0.5f) * 0.012f;
            const float edge = std::min(std::min(lx, 1.0f - lx) / static_cast<float>(blocksPerCourse),
                                        std::min(ly, 1.0f - ly) / static_cast<float>(courses)) +
                               rough;
            const float grain = fbm(u * 16, v * 16, 4.5f, 5, 0.55f, 22, {16, 16, 0});
            const float speck = hashUnit(x, y, 0, 23);
            Rgb c;
            if (edge < mortar) {
                c = hsv(212.0f, 0.07f, 0.66f + 0.10f * (grain - 0.5f) + 0.04f * (speck - 0.5f));
            } else {
                const float pick = hashUnit(column, course, 1, 24);
                const float hue = 205.0f + 20.0f * pick;
                const float sat = 0.10f + 0.06f * hashUnit(column, course, 2, 24);
                const float val = 0.50f + 0.14f * hashUnit(column, course, 3, 24) +
                                  0.30f * (grain - 0.5f) + 0.06f * (speck - 0.5f);
                // A chamfer darkens each block towards its joints.
                const float chamfer = 0.80f + 0.20f * smoothstep(mortar, mortar + 0.02f, edge);
                c = hsv(hue, sat, clamp01(val) * chamfer);
            }
            img.set(x, y, c);
        }
    }
    return img;
}

Image makeOxidated(int size) {
    Image img(size, size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float u = centre(x, size), v = centre(y, size);
            const float field = fbm(u * 4, v * 4, 0.25f, 5, 0.55f, 31, {4, 4, 0});
            const float kind = fbm(u * 3, v * 3, 1.25f, 4, 0.5f, 32, {3, 3, 0});
            const float grain = fbm(u * 32, v * 32, 2.25f, 3, 0.5f, 33, {32, 32, 0});
            const float shade = fbm(u * 2, v * 2, 3.25f, 3, 0.5f, 34, {2, 2, 0});
            // A narrow rust edge keeps few blended pixels between the two hue families.
            const float rustWeight = smoothstep(0.505f, 0.525f, field);
            // Pits: dark, but multiplied in, so the rust keeps its hue.
            const float pit =
                smoothstep(0.58f, 0.72f, fbm(u * 16, v * 16, 4.25f, 4, 0.6f, 35, {16, 16, 0}));
            // Rust: hue held near 27.7 degrees, brightness varied by multiplying
            // (which leaves the hue alone) and kept high so 8-bit steps move it little.
            const Rgb rust =
                scale(hsv(27.7f + 0.6f * (shade - 0.5f), 0.80f + 0.08f * (grain - 0.5f), 0.92f),
                      clamp01(0.80f + 0.35f * (shade - 0.5f) + 0.14f * (grain - 0.5f) - 0.18f * pit));
            const Rgb green = hsv(168.0f + 20.0f * (grain - 0.5f), 0.30f + 0.1f * (shade - 0.5f),
                                  0.52f + 0.25f * (grain - 0.5f));
            const Rgb brown = hsv(14.0f + 6.0f * (grain - 0.5f), 0.62f, 0.30f + 0.25f * (grain - 0.5f));
            const Rgb patina = mix(brown, green, smoothstep(0.42f, 0.58f, kind));
            img.set(x, y, mix(patina, rust, rustWeight));
        }
    }
    return img;
}

void cubeTexelDirection(CubeFace face, int x, int y, int size, float dir[3]) {
    // GL picks the face by the major axis and maps the other two components to
    // (s, t) with the signs of its face table; this is that table solved for the direction.
    const float a = 2.0f * centre(x, size) - 1.0f;
    const float b = 2.0f * centre(y, size) - 1.0f;
    float d[3];
    switch (face) {
        case CubeFace::PositiveX:
            d[0] = 1;
            d[1] = -b;
            d[2] = -a;
            break;
        case CubeFace::NegativeX:
            d[0] = -1;
            d[1] = -b;
            d[2] = a;
            break;
        case CubeFace::PositiveY:
            d[0] = a;
            d[1] = 1;
            d[2] = b;
            break;
        case CubeFace::NegativeY:
            d[0] = a;
            d[1] = -1;
            d[2] = -b;
            break;
        case CubeFace::PositiveZ:
            d[0] = a;
            d[1] = -b;
            d[2] = 1;
            break;
        default:
            d[0] = -a;
            d[1] = -b;
            d[2] = -1;
            break;
    }
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int i = 0; i < 3; ++i) dir[i] = d[i] / len;
}

Rgb skyColour(const float dir[3]) {
    const float e = dir[2];  // sine of the elevation
    const Rgb horizon{0.80f, 0.86f, 0.93f};
    const Rgb zenith{0.16f, 0.36f, 0.76f};
    const Rgb below{0.12f, 0.18f, 0.24f};
    Rgb c;
    if (e >= 0) {
        c = mix(horizon, zenith, std::pow(e, 0.55f));
        // Clouds on a plane overhead: the projection flattens them towards the horizon.
        const float k = 1.4f / (e + 0.12f);
        const float n = fbm(dir[0] * k, dir[1] * k, 0.37f, 6, 0.52f, 41);
        const float cover = smoothstep(0.50f, 0.66f, n) * smoothstep(0.0f, 0.10f, e);
        const float lit = 0.80f + 0.20f * fbm(dir[0] * k * 2, dir[1] * k * 2, 5.1f, 3, 0.5f, 42);
        c = mix(c, Rgb{0.96f * lit, 0.96f * lit, 0.98f * lit}, cover * 0.9f);
    } else {
        c = mix(horizon, below, std::pow(smoothstep(0.0f, 0.35f, -e), 0.6f));
    }
    // A low sun in the direction the water program looks, so its reflection shows on the waves.
    const float sun[3] = {0.6f, 0.7f, 0.38f};
    const float sunLen = std::sqrt(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
    const float cosSun = std::max(0.0f, (dir[0] * sun[0] + dir[1] * sun[1] + dir[2] * sun[2]) / sunLen);
    const float glow = 0.9f * std::pow(cosSun, 600.0f) + 0.25f * std::pow(cosSun, 24.0f);
    c = {c.r + glow, c.g + glow * 0.95f, c.b + glow * 0.80f};
    return {clamp01(c.r), clamp01(c.g), clamp01(c.b)};
}

Image makeSkyFace(CubeFace face, int size) {
    Image img(size, size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            float d[3];
            cubeTexelDirection(face, x, y, size, d);
            img.set(x, y, skyColour(d));
        }
    }
    return img;
}

}  // namespace maketex
