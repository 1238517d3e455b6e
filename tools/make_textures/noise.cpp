/*
 * Builds repeatable noise from an integer hash, with no tables or stored state. fbm sums octaves
 * of valueNoise, which hashes the eight lattice corners around a point through hashUnit and blends
 * them. Corner indices are wrapped to the period before hashing, so opposite edges of a tile share
 * the same corner values.
 */
#include "noise.h"

#include <cmath>

namespace maketex {
namespace {

std::int32_t wrap(std::int32_t i, int period) {
    if (period <= 0) return i;
    // The remainder takes the sign of i, so negatives are shifted up: with period 4, -1 becomes 3.
    std::int32_t m = i % period;
    return m < 0 ? m + period : m;
}

// Slope and curvature are zero at 0 and 1, so neighbouring cells join without creases.
float fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

float lerp(float a, float b, float t) { return a + (b - a) * t; }

}  // namespace

std::uint32_t hash3(std::int32_t x, std::int32_t y, std::int32_t z, std::uint32_t seed) {
    std::uint32_t h = seed * 0x9E3779B9u;
    h ^= static_cast<std::uint32_t>(x) * 0x85EBCA6Bu;
    h = (h << 13) | (h >> 19);
    h ^= static_cast<std::uint32_t>(y) * 0xC2B2AE35u;
    h = (h << 11) | (h >> 21);
    h ^= static_cast<std::uint32_t>(z) * 0x27D4EB2Fu;
    // Final avalanche (the mixer of a well-known 32-bit finaliser).
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

float hashUnit(std::int32_t x, std::int32_t y, std::int32_t z, std::uint32_t seed) {
    // 24 bits fit a float exactly, so the largest result is 16777215/16777216, still below 1.
    return static_cast<float>(hash3(x, y, z, seed) >> 8) * (1.0f / 16777216.0f);
}

float valueNoise(float x, float y, float z, std::uint32_t seed, Period period) {
    // Floor rather than truncation, so -0.25 lies in cell -1 at fraction 0.75.
    const float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    const auto ix = static_cast<std::int32_t>(fx), iy = static_cast<std::int32_t>(fy),
               iz = static_cast<std::int32_t>(fz);
    const float tx = fade(x - fx), ty = fade(y - fy), tz = fade(z - fz);
    float corner[2][2][2];
    for (int dz = 0; dz < 2; ++dz)
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
                corner[dz][dy][dx] = hashUnit(wrap(ix + dx, period.x), wrap(iy + dy, period.y),
                                              wrap(iz + dz, period.z), seed);
    // In these names the first digit is the z corner and the second the y corner.
    const float y00 = lerp(corner[0][0][0], corner[0][0][1], tx);
    const float y01 = lerp(corner[0][1][0], corner[0][1][1], tx);
    const float y10 = lerp(corner[1][0][0], corner[1][0][1], tx);
    const float y11 = lerp(corner[1][1][0], corner[1][1][1], tx);
    return lerp(lerp(y00, y01, ty), lerp(y10, y11, ty), tz);
}

float fbm(float x, float y, float z, int octaves, float gain, std::uint32_t seed, Period period) {
    float sum = 0.0f, weight = 1.0f, total = 0.0f, scale = 1.0f;
    for (int o = 0; o < octaves; ++o) {
        // The period counts lattice cells, so it must double with scale: period 2 becomes 16 cells
        // at octave 3, where scale is 8. Zero stays zero.
        const Period p{period.x << o, period.y << o, period.z << o};
        sum += weight * valueNoise(x * scale, y * scale, z * scale,
                                   seed + static_cast<std::uint32_t>(o) * 101u, p);
        total += weight;
        weight *= gain;
        scale *= 2.0f;
    }
    // With gain 0.5 and three octaves total is 1.75; octaves must be at least 1 for a nonzero
    // divisor.
    return sum / total;
}

}  // namespace maketex
