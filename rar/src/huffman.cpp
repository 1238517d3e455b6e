/*
 * Builds the tables of a canonical prefix code from its lengths: build fills a direct table for
 * short codes and a symbol list ordered by length, which decodeSlow searches for the longer ones.
 */
#include "huffman.h"

#include <cstring>

namespace rar {

void HuffmanCode::clear() {
    std::memset(fast_, 0, sizeof fast_);
    std::memset(count_, 0, sizeof count_);
    std::memset(first_, 0, sizeof first_);
    std::memset(offset_, 0, sizeof offset_);
}

bool HuffmanCode::build(const uint8_t* lengths, size_t count) {
    clear();
    if (count > kMaxSymbols) return false;
    for (size_t s = 0; s < count; ++s) {
        if (lengths[s] > kMaxLength) return false;
        ++count_[lengths[s]];
    }
    count_[0] = 0;

    uint32_t code = 0;
    uint16_t offset = 0;
    for (unsigned len = 1; len <= kMaxLength; ++len) {
        first_[len] = code;
        offset_[len] = offset;
        code += count_[len];
        offset = uint16_t(offset + count_[len]);
        // Lengths {2, 1, 2} give first codes 0 and 2 and end at 4 = 1 << 2, a full code; three
        // codes of length 1 reach 3 > 2 and are refused.
        if (code > (1u << len)) {
            clear();
            return false;
        }
        code <<= 1;
    }

    uint16_t next[kMaxLength + 1];
    std::memcpy(next, offset_, sizeof next);
    for (size_t s = 0; s < count; ++s) {
        unsigned len = lengths[s];
        if (len == 0) continue;
        uint16_t index = next[len]++;
        symbols_[index] = uint16_t(s);
        if (len <= kFastBits) {
            uint32_t symbolCode = first_[len] + (index - offset_[len]);
            // A short code owns each index it is a prefix of: code 2 of length 2 fills entries 512
            // to 767.
            uint32_t lo = symbolCode << (kFastBits - len);
            uint32_t hi = lo + (1u << (kFastBits - len));
            uint16_t entry = uint16_t(len << 12 | s);
            for (uint32_t i = lo; i < hi; ++i) fast_[i] = entry;
        }
    }
    return true;
}

uint16_t HuffmanCode::decodeSlow(uint32_t bits) const {
    for (unsigned len = kFastBits + 1; len <= kMaxLength; ++len) {
        uint32_t code = bits >> (kMaxLength - len);
        uint32_t delta = code - first_[len];
        // The first test rejects a delta that wrapped below zero.
        if (code >= first_[len] && delta < count_[len])
            return uint16_t(len << 12 | symbols_[offset_[len] + delta]);
    }
    return 0;
}

}  // namespace rar
