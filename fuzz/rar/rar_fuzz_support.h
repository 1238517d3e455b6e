#pragma once
// What the RAR 1.5 - 4.x fuzz targets share: little-endian field access for
// mending header CRCs, and one extraction checked against the library's
// contract.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rar/rar.h"
#include "support/checked.h"

namespace rar_fuzz {

constexpr uint8_t kMarker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};

inline uint16_t crc16(const uint8_t* p, size_t n) {
    return uint16_t(crc32(crc32(0L, Z_NULL, 0), p, uInt(n)) & 0xFFFF);
}
inline uint16_t u16(const std::vector<uint8_t>& b, size_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}
inline uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}
// Writes v at `at`; true when that changed the bytes.
inline bool put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    const bool changed = u16(b, at) != v;
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
    return changed;
}

// Extracts one member and aborts on any break of the contract: a failure
// leaves a null block and size 0, a success gives a block of at most the
// member cap whose both ends can be read.
inline void extractChecked(const uint8_t* data, size_t size, const char* name, const char* password) {
    uint8_t* member = nullptr;
    uint32_t memberSize = 0xDEADBEEF;
    const int ok = rarGetFileMem(&member, &memberSize, name, data, size, password);
    if (!ok) {
        if (member || memberSize != 0) std::abort();
        return;
    }
    if (!member || memberSize > support::kMaxMemberBytes) std::abort();
    // Touch both ends so the sanitizer sees a block shorter than its size.
    if (memberSize) {
        volatile uint8_t sink = uint8_t(member[0] ^ member[memberSize - 1]);
        (void)sink;
    }
    std::free(member);
}

}  // namespace rar_fuzz
