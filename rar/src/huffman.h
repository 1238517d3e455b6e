#pragma once
// Canonical prefix codes given by one length per symbol (0 = unused), as both
// compression methods transmit or fix them: within one length lower symbols get
// lower codes, shorter codes come first. Incomplete codes are legal; meeting an
// unassigned pattern while decoding is a data error. Over-subscribed length
// sets are refused when the code is built.
#include <cstddef>
#include <cstdint>

#include "bit_input.h"

namespace rar {

class HuffmanCode {
public:
    static constexpr unsigned kMaxLength = 15;
    static constexpr size_t kMaxSymbols = 299;

    // False for more than kMaxSymbols symbols, a length above 15 or an
    // over-subscribed set; the code is then empty and decodes nothing.
    [[nodiscard]] bool build(const uint8_t* lengths, size_t count);
    void clear();

    // The next symbol, or -1 for a pattern no symbol owns.
    int decode(BitInput& in) const {
        uint32_t bits = in.peek(kFastBits);
        uint16_t e = fast_[bits];
        if (e == 0) e = decodeSlow(in.peek(kMaxLength));
        if (e == 0) return -1;
        in.skip(e >> 12);
        return e & 0x0FFF;
    }

private:
    static constexpr unsigned kFastBits = 10;

    // Entry for a code longer than kFastBits at the front of `bits`, or 0.
    uint16_t decodeSlow(uint32_t bits) const;

    // Entries: (length << 12) | symbol; 0 means "longer than kFastBits or unassigned".
    uint16_t fast_[1u << kFastBits] = {};
    uint16_t count_[kMaxLength + 1] = {};
    uint32_t first_[kMaxLength + 1] = {};
    uint16_t offset_[kMaxLength + 1] = {};
    uint16_t symbols_[kMaxSymbols] = {};
};

}  // namespace rar
