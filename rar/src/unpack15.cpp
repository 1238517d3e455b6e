// RAR 1.5 method: LZ77 over a 64 KiB reach with fixed prefix codes. Decoded
// indices are remapped through adaptive tables that move frequent values to
// the front, running averages pick which fixed code applies next, and a
// "stored run" mode covers incompressible stretches.
#include <cstring>

#include "unpack.h"

namespace rar {
namespace {

// A stretch of `count` consecutive symbols sharing one code length: {4, 8} as the first run gives
// symbols 0 to 7 codes of 4 bits.
struct Run {
    uint8_t length;
    uint16_t count;
};

// Expands (length x count) runs into a code of `symbols` lengths.
HuffmanCode makeCode(const Run* runs, size_t runCount, size_t symbols) {
    uint8_t lengths[HuffmanCode::kMaxSymbols] = {};
    size_t n = 0;
    for (size_t r = 0; r < runCount; ++r) {
        for (uint16_t i = 0; i < runs[r].count && n < symbols; ++i) lengths[n++] = runs[r].length;
    }
    HuffmanCode code;
    bool built = code.build(lengths, symbols);
    (void)built;
    return code;
}

// Short-match selectors use explicit bit patterns (not canonical) of up to 8
// bits, so each of the four codes is a direct 256-entry table.
struct SelectorCode {
    uint8_t symbol[256];
    uint8_t length[256];
};

SelectorCode makeSelector(const char* const* patterns, size_t count) {
    SelectorCode code{};
    for (size_t s = 0; s < count; ++s) {
        const char* p = patterns[s];
        size_t len = std::strlen(p);
        unsigned value = 0;
        for (size_t i = 0; i < len; ++i) value = value << 1 | unsigned(p[i] == '1');
        // Left-aligns the pattern in 8 bits and fills each index beginning with it: "101" has
        // value 5 and length 3, so lo = 5 << 5 = 160 and hi = 192.
        unsigned lo = value << (8 - len), hi = lo + (1u << (8 - len));
        for (unsigned i = lo; i < hi; ++i) {
            code.symbol[i] = uint8_t(s);
            code.length[i] = uint8_t(len);
        }
    }
    return code;
}

// The h tables run from skewed to nearly flat: h[0] spends 4 bits on the lowest indices and 12 on
// the highest, h[4] spends 8 or 9 on each. Callers therefore move to a higher table as the running
// average grows.
struct FixedCodes {
    HuffmanCode h[5];
    HuffmanCode len1, len2;
    SelectorCode selector[4];  // index: (avgSel >= 37) * 2 + alt

    FixedCodes() {
        static constexpr Run h0[] = {{4, 8}, {5, 8}, {6, 8}, {7, 9}, {12, 224}};
        static constexpr Run h1[] = {{5, 4}, {6, 40}, {7, 16}, {8, 16}, {9, 4}, {11, 47}, {12, 130}};
        static constexpr Run h2[] = {{5, 2}, {6, 5}, {7, 46}, {8, 64}, {9, 116}, {10, 24}};
        static constexpr Run h3[] = {{6, 2}, {7, 14}, {8, 202}, {9, 33}, {10, 6}};
        static constexpr Run h4[] = {{8, 255}, {9, 2}};
        static constexpr Run l1[] = {{2, 2}, {3, 1}, {4, 2}, {5, 2},  {6, 4},
                                     {7, 5}, {8, 4}, {9, 4}, {10, 8}, {12, 224}};
        static constexpr Run l2[] = {{3, 5}, {4, 2}, {5, 2},  {6, 4},  {7, 5},
                                     {8, 4}, {9, 4}, {10, 8}, {11, 2}, {12, 220}};
        h[0] = makeCode(h0, 5, 257);
        h[1] = makeCode(h1, 7, 257);
        h[2] = makeCode(h2, 6, 257);
        h[3] = makeCode(h3, 5, 257);
        h[4] = makeCode(h4, 2, 257);
        len1 = makeCode(l1, 10, 256);
        len2 = makeCode(l2, 10, 256);

        // With alt on, "101" splits into "1010" for its old selector and "1011" for selector 14,
        // the far match of shortMatch15. Each set covers all 256 byte prefixes without overlap.
        static const char* const lowOff[] = {"0",      "101",     "1101",     "1110",     "11110",
                                             "111110", "1111110", "11111110", "11111111", "1100",
                                             "1000",   "10010",   "100110",   "100111"};
        static const char* const lowOn[] = {"0",      "1010",    "1101",     "1110",     "11110",
                                            "111110", "1111110", "11111110", "11111111", "1100",
                                            "1000",   "10010",   "100110",   "100111",   "1011"};
        static const char* const highOff[] = {"00",   "010",   "011",    "101",    "1101",
                                              "1110", "11110", "111110", "111111", "1100",
                                              "1000", "10010", "100110", "100111"};
        static const char* const highOn[] = {"00",   "010",   "011",    "1010",   "1101",
                                             "1110", "11110", "111110", "111111", "1100",
                                             "1000", "10010", "100110", "100111", "1011"};
        selector[0] = makeSelector(lowOff, 14);
        selector[1] = makeSelector(lowOn, 15);
        selector[2] = makeSelector(highOff, 14);
        selector[3] = makeSelector(highOn, 15);
    }
};

const FixedCodes& fixedCodes() {
    static const FixedCodes codes;
    return codes;
}

// An entry holds a value in its high byte and a rank in its low byte. Values keep their order
// while ranks are dealt out by position: 7 for indices 0 to 31, 6 for 32 to 63, down to 0 from
// 224. counts[r] becomes the first index of rank r, so counts[6] = 32.
void rerank(uint16_t* table, uint16_t* counts) {
    for (unsigned g = 0; g < 8; ++g) {
        for (unsigned j = 0; j < 32; ++j) {
            uint16_t& e = table[32 * g + j];
            e = uint16_t((e & 0xFF00) | (7 - g));
        }
    }
    std::memset(counts, 0, 256 * sizeof *counts);
    for (unsigned g = 0; g < 7; ++g) counts[g] = uint16_t((7 - g) * 32);
}

// Returns the value at index i and moves its entry to the front of its rank
// group with the rank raised; ranks reaching `limit` are flattened again. The
// tables stay sorted by descending rank, so counts[r] <= i always holds.
uint8_t lookup(uint16_t* table, uint16_t* counts, unsigned limit, unsigned i) {
    uint16_t v = table[i];
    unsigned r = v & 0xFF;
    // counts[r] is the front of group r. Right after rerank, index 40 has rank 6 and counts[6] =
    // 32: entries 40 and 32 change places, the value gets rank 7, and counts[6] moves to 33.
    unsigned n = counts[r]++;
    // The entry is read again because rerank changed its rank. Ranks are now at most 7, so one
    // pass is enough. A limit of at most 0xFF keeps v + 1 below from carrying into the value byte.
    if (r >= limit) {
        rerank(table, counts);
        v = table[i];
        r = v & 0xFF;
        n = counts[r]++;
    }
    n &= 0xFF;
    table[i] = table[n];
    table[n] = uint16_t(v + 1);
    return uint8_t(v >> 8);
}

}  // namespace

// Equal weights make a first flag bit of 1 mean a literal, and avgLit 0x3500 selects h[1].
// flagTable and litTable start with rank 0 throughout, so flagCount[0] and litCount[0] must be 0
// here; rerank sets the counts of distTable.
void Unpacker::init15() {
    State15& s = state_.v15;
    s.avgLit = 0x3500;
    s.maxDist = 0x2001;
    s.weightLit = s.weightMatch = 0x80;
    for (unsigned i = 0; i < 256; ++i) {
        s.flagTable[i] = uint16_t(((0u - i) & 0xFF) << 8);
        s.litTable[i] = uint16_t(i << 8);
        s.distTable[i] = uint16_t(i << 8);
        s.shortTable[i] = uint8_t(i);
    }
    rerank(s.distTable, s.distCount);
}

// oldDist is a ring of the last four remembered distances. Repeats and matches inside a stored run
// pass remember = false, so they change neither the ring nor lastDist and lastLen.
bool Unpacker::match15(uint32_t dist, uint32_t length, bool remember) {
    State15& s = state_.v15;
    if (remember) {
        s.oldDist[s.oldIndex & 3] = dist;
        ++s.oldIndex;
        s.lastDist = dist;
        s.lastLen = length;
    }
    return copyMatch(dist, length);
}

// Hands out flag bits top bit first, from a byte looked up through flagTable. Symbol 256 of h[2]
// is refused because the table has 256 entries.
bool Unpacker::flagBit15(BitInput& in, bool& bit) {
    State15& s = state_.v15;
    if (s.flagBits == 0) {
        int i = fixedCodes().h[2].decode(in);
        if (i < 0 || i == 256) return false;
        s.flags = lookup(s.flagTable, s.flagCount, 0xFF, unsigned(i));
        s.flagBits = 8;
    }
    --s.flagBits;
    bit = (s.flags >> s.flagBits) & 1;
    return true;
}

bool Unpacker::literal15(BitInput& in) {
    State15& s = state_.v15;
    const FixedCodes& fc = fixedCodes();
    // avgLit settles near 256 times the mean index, so the limits stand for mean indices of 14,
    // 54, 94 and 118.
    unsigned which = s.avgLit < 0x0E00   ? 0
                     : s.avgLit < 0x3600 ? 1
                     : s.avgLit < 0x5E00 ? 2
                     : s.avgLit < 0x7600 ? 3
                                         : 4;
    int sym = fc.h[which].decode(in);
    if (sym < 0) return false;
    unsigned i = unsigned(sym);
    if (s.stored) {
        // In a stored run symbol 0 is an escape and literal indices are shifted up by one. After
        // the escape a 1 bit ends the run; otherwise one bit picks length 3 or 4, and the distance
        // is a decoded part times 32 plus 5 raw bits, so 3 and 7 give 103.
        if (i == 0) {
            if (in.readBit()) {
                s.stored = false;
                s.numLit = 0;
                return true;
            }
            uint32_t length = in.readBit() ? 4 : 3;
            int hi = fc.h[2].decode(in);
            if (hi < 0) return false;
            uint32_t dist = uint32_t(hi) << 5 | in.read(5);
            return match15(dist, length, false);
        }
        --i;
    } else {
        i &= 0xFF;
        // Stored runs use no flag bits, so one starts only when no buffered flag would be left
        // behind. numLit is tested before it is raised: sixteen literals must come first.
        if (s.numLit >= 16 && s.flagBits == 0) s.stored = true;
        ++s.numLit;
    }
    s.avgLit += i;
    s.avgLit -= s.avgLit >> 8;
    // The weights compete: one that passes 0xFF drops to 0x90 and halves the other. From 0x80
    // each, the eighth literal in a row leaves 0x90 against 0x40.
    s.weightLit += 16;
    if (s.weightLit > 0xFF) {
        s.weightLit = 0x90;
        s.weightMatch >>= 1;
    }
    putByte(lookup(s.litTable, s.litCount, 0xA1, i));
    return true;
}

bool Unpacker::longMatch15(BitInput& in) {
    State15& s = state_.v15;
    const FixedCodes& fc = fixedCodes();
    s.numLit = 0;
    s.weightMatch += 16;
    if (s.weightMatch > 0xFF) {
        s.weightMatch = 0x90;
        s.weightLit >>= 1;
    }

    // While the average is below 64 the length is unary, the number of 0 bits before a 1: 0001
    // gives 3. Eight 0 bits announce a full 8-bit value.
    uint32_t raw = 0;
    if (s.avgLen >= 64) {
        int sym = (s.avgLen >= 122 ? fc.len2 : fc.len1).decode(in);
        if (sym < 0) return false;
        raw = uint32_t(sym);
    } else {
        while (raw < 8 && !in.readBit()) ++raw;
        if (raw == 8) raw = in.read(8);
    }

    const HuffmanCode& distCode = s.avgOff < 0x700 ? fc.h[0] : s.avgOff < 0x2900 ? fc.h[1] : fc.h[2];
    int j = distCode.decode(in);
    if (j < 0 || j == 256) return false;
    uint32_t dist = uint32_t(lookup(s.distTable, s.distCount, 0xFF, unsigned(j))) << 7 | in.read(7);

    // Near matches gain 8 because shortMatch15 already codes lengths 2 to 10 at distances up to
    // 256, so a long match there starts at 11.
    uint32_t length = raw + 3;
    if (dist >= s.maxDist) ++length;
    if (dist <= 256) length += 8;

    // Order matters: the length above uses the old maxDist, the new one is chosen before this
    // match enters the averages, and oldMax serves the test on below. below saturates at 255, as
    // 256 loses 256 >> 8 = 1.
    uint32_t oldMax = s.maxDist;
    s.maxDist = (s.below > 0xB0 || (s.avgLit >= 0x2A00 && s.avgLen < 0x40)) ? 0x7F00 : 0x2001;
    s.avgLen += raw;
    s.avgLen -= s.avgLen >> 5;
    s.avgOff += uint32_t(j);
    s.avgOff -= s.avgOff >> 8;
    if (raw == 0 && dist <= oldMax) {
        ++s.below;
        s.below -= s.below >> 8;
    } else if (raw != 1 && raw != 4 && s.below > 0) {
        --s.below;
    }
    return match15(dist, length, true);
}

bool Unpacker::shortMatch15(BitInput& in) {
    State15& s = state_.v15;
    const FixedCodes& fc = fixedCodes();
    s.numLit = 0;
    // After two repeat selectors with no other selector between them, one bit comes first: 1
    // repeats the last match and leaves numRep at 2, so the question returns, and 0 resumes normal
    // coding.
    if (s.numRep == 2) {
        if (in.readBit()) return match15(s.lastDist, s.lastLen, false);
        s.numRep = 0;
    }

    const SelectorCode& sc = fc.selector[(s.avgSel >= 37 ? 2 : 0) + (s.alt ? 1 : 0)];
    unsigned bits = in.peek(8);
    unsigned sel = sc.symbol[bits];
    if (sc.length[bits] == 0) return false;
    in.skip(sc.length[bits]);

    if (sel <= 8) {
        s.numRep = 0;
        s.avgSel += sel;
        s.avgSel -= s.avgSel >> 4;
        int j = fc.h[2].decode(in);
        if (j < 0) return false;
        unsigned idx = unsigned(j) & 0xFF;
        uint32_t d = s.shortTable[idx];
        // A used distance swaps with its neighbour, so frequent ones drift to small indices, which
        // h[2] codes in fewer bits.
        if (idx > 0) {
            s.shortTable[idx] = s.shortTable[idx - 1];
            s.shortTable[idx - 1] = uint8_t(d);
        }
        return match15(d + 1, sel + 2, true);
    }
    if (sel == 9) {
        ++s.numRep;
        return match15(s.lastDist, s.lastLen, false);
    }
    s.numRep = 0;
    if (sel <= 13) {
        // Selector 10 takes the newest remembered distance, 13 the oldest of the four.
        uint32_t dist = s.oldDist[(s.oldIndex - (sel - 9)) & 3];
        int sym = fc.len1.decode(in);
        if (sym < 0) return false;
        uint32_t length = uint32_t(sym) + 2;
        // Symbol 255 with selector 10 toggles alt, which adds or removes selector 14, and writes
        // no byte.
        if (length == 257 && sel == 10) {
            s.alt = !s.alt;
            return true;
        }
        if (dist > 256) ++length;
        if (dist >= s.maxDist) ++length;
        return match15(dist, length, true);
    }
    int sym = fc.len2.decode(in);
    if (sym < 0) return false;
    uint32_t length = uint32_t(sym) + 5;
    // Far distances run from 32768 to 65535. They set lastDist and lastLen for repeats but bypass
    // match15, so the oldDist ring does not learn them.
    uint32_t dist = in.read(15) + 0x8000;
    s.lastDist = dist;
    s.lastLen = length;
    return copyMatch(dist, length);
}

Status Unpacker::unpack15(PackedStream& data, uint32_t size, bool solid, uint8_t* out) {
    if (!window_) return Status::OutOfMemory;
    if (!solid) reset();
    startMember(size, out);
    if (size == 0) return Status::Ok;
    State15& s = state_.v15;
    // These start fresh in each member, while tables and averages carry over in a solid one.
    s.flagBits = 0;
    s.stored = false;
    s.numRep = 0;
    BitInput in(data);

    while (memberPos_ < memberSize_) {
        if (in.overrun()) return Status::BadData;
        flushIfFull();
        bool ok = false;
        if (s.stored) {
            ok = literal15(in);
        } else {
            // A 1 bit takes the kind that weighs more at present, 01 the other, and 00 a short
            // match.
            bool expectMatch = s.weightMatch > s.weightLit;
            bool bit = false;
            if (!flagBit15(in, bit)) return Status::BadData;
            if (bit) {
                ok = expectMatch ? longMatch15(in) : literal15(in);
            } else {
                if (!flagBit15(in, bit)) return Status::BadData;
                if (bit)
                    ok = expectMatch ? literal15(in) : longMatch15(in);
                else
                    ok = shortMatch15(in);
            }
        }
        if (!ok) return Status::BadData;
    }
    return finishMember(in);
}

}  // namespace rar
