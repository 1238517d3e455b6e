#pragma once
// Overflow-checked size arithmetic for allocations computed from file fields.
#include <cstddef>
#include <cstdint>
#include <limits>

namespace support {

inline bool mulSize(size_t a, size_t b, size_t& out) {
    if (a != 0 && b > std::numeric_limits<size_t>::max() / a) return false;
    out = a * b;
    return true;
}

inline bool mulSize(size_t a, size_t b, size_t c, size_t& out) {
    size_t ab = 0;
    return mulSize(a, b, ab) && mulSize(ab, c, out);
}

inline bool addSize(size_t a, size_t b, size_t& out) {
    if (b > std::numeric_limits<size_t>::max() - a) return false;
    out = a + b;
    return true;
}

// Largest image side any loader accepts, and the largest decoded block (bytes).
// Files claiming more are refused before anything is allocated.
constexpr uint32_t kMaxImageDimension = 16384;
constexpr size_t kMaxImageBytes = size_t(1) << 30;
// Largest archive member the ZIP and RAR readers extract into memory.
constexpr uint64_t kMaxMemberBytes = uint64_t(1) << 30;

}  // namespace support
