#pragma once
// Lattice value noise of our own, with an optional period per axis so that a
// texture built from it tiles (the scene repeats its textures once per unit).
#include <cstdint>

namespace maketex {

struct Period {
    int x = 0, y = 0, z = 0;  // 0: not periodic along that axis
};

// Smoothly interpolated noise in [0, 1]; `seed` picks an independent field.
float valueNoise(float x, float y, float z, std::uint32_t seed, Period period = {});

// Sum of `octaves` noise layers, each at twice the frequency (and period) and
// `gain` times the weight of the one before; normalised back to [0, 1].
float fbm(float x, float y, float z, int octaves, float gain, std::uint32_t seed, Period period = {});

// A well-mixed 32-bit hash, also used for per-cell random choices.
std::uint32_t hash3(std::int32_t x, std::int32_t y, std::int32_t z, std::uint32_t seed);
// hash3 mapped to [0, 1).
float hashUnit(std::int32_t x, std::int32_t y, std::int32_t z, std::uint32_t seed);

}  // namespace maketex
