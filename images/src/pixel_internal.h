#pragma once
// Row conversions shared by the BMP and TGA decoders. Both formats store
// pixels as blue, green, red (alpha), the block wants red first.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pixels {

inline uint32_t loadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void storeU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// n pixels of B, G, R to R, G, B. Four pixels at a time as three 32-bit
// words, which keeps the loop close to a plain copy.
inline void bgrToRgb(const uint8_t* src, uint8_t* dst, size_t n) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4, src += 12, dst += 12) {
        // a = B0 G0 R0 B1, b = G1 R1 B2 G2, c = R2 B3 G3 R3 (bytes low to high)
        const uint32_t a = loadU32(src), b = loadU32(src + 4), c = loadU32(src + 8);
        storeU32(dst, (a >> 16 & 0xFFu) | (a & 0xFF00u) | (a & 0xFFu) << 16 | (b >> 8 & 0xFFu) << 24);
        storeU32(dst + 4, (b & 0xFFu) | (a >> 24) << 8 | (c & 0xFFu) << 16 | (b & 0xFF000000u));
        storeU32(dst + 8, (b >> 16 & 0xFFu) | (c >> 24) << 8 | (c & 0xFF0000u) | (c >> 8 & 0xFFu) << 24);
    }
    for (; i < n; ++i, src += 3, dst += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
    }
}

// n pixels of B, G, R, A to R, G, B, A.
inline void bgraToRgba(const uint8_t* src, uint8_t* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const uint32_t v = loadU32(src + 4 * i);
        storeU32(dst + 4 * i, (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16);
    }
}

// Stores the pixel word `p` (R in the low byte) as `components` bytes.
inline void storeWord(uint8_t* dst, uint32_t p, int components) {
    switch (components) {
        case 4: storeU32(dst, p); break;
        case 3:
            dst[0] = uint8_t(p);
            dst[1] = uint8_t(p >> 8);
            dst[2] = uint8_t(p >> 16);
            break;
        case 1: dst[0] = uint8_t(p); break;
        default: break;
    }
}

// n copies of the pixel at `value` (components bytes) from dst on; runs of
// three-byte pixels go as 12-byte groups of four.
inline void fill(uint8_t* dst, const uint8_t* value, size_t n, int components) {
    size_t i = 0;
    if (components == 4) {
        const uint32_t v = loadU32(value);
        for (; i < n; ++i) storeU32(dst + 4 * i, v);
    } else if (components == 3) {
        if (n >= 4) {
            uint8_t group[12];
            for (int k = 0; k < 4; ++k) std::memcpy(group + 3 * k, value, 3);
            for (; i + 4 <= n; i += 4) std::memcpy(dst + 3 * i, group, 12);
        }
        for (; i < n; ++i) std::memcpy(dst + 3 * i, value, 3);
    } else if (components == 1) {
        std::memset(dst, value[0], n);
    }
}

// Widens a 5-bit field to 8 bits so that 31 becomes 255 and 0 stays 0.
constexpr uint32_t widen5(uint32_t v) { return (v << 3) | (v >> 2); }

// A little-endian 16-bit pixel of 5-bit red (bits 10-14), green (5-9) and
// blue (0-4); bit 15 (the attribute bit) is not used.
constexpr uint32_t rgb555(uint32_t v) {
    return widen5(v >> 10 & 31) | widen5(v >> 5 & 31) << 8 | widen5(v & 31) << 16 | 0xFF000000u;
}

}  // namespace pixels
