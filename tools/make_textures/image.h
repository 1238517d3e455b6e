#pragma once
// An RGB picture in GL row order (row 0 is the bottom row), so a texel's row
// index is its t coordinate, as in the cube-map face tables.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace maketex {

struct Rgb {
    float r, g, b;
};

class Image {
public:
    Image(int width, int height)
        : w(width),
          h(height),
          bytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 0) {}

    int width() const { return w; }
    int height() const { return h; }
    const std::uint8_t* row(int y) const { return bytes.data() + offset(0, y); }

    // Components in [0, 1]; rounded to the nearest byte.
    void set(int x, int y, Rgb c) {
        std::uint8_t* p = bytes.data() + offset(x, y);
        p[0] = toByte(c.r);
        p[1] = toByte(c.g);
        p[2] = toByte(c.b);
    }

private:
    std::size_t offset(int x, int y) const {
        return (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                static_cast<std::size_t>(x)) *
               3;
    }
    static std::uint8_t toByte(float v) {
        if (!(v > 0.0f)) return 0;
        if (v >= 1.0f) return 255;
        return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
    }

    int w;
    int h;
    std::vector<std::uint8_t> bytes;
};

}  // namespace maketex
