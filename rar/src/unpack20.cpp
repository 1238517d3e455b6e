// RAR 2.0 method: LZ77 over a 1 MiB window with Huffman codes transmitted as
// deltas, plus multimedia blocks that code bytes through a per-channel linear
// predictor.
#include <cstring>

#include "unpack.h"

namespace rar {

namespace {

// Symbols 0 to 255 are literals, 256 repeats the last match, 257 to 260 reuse an old distance, 261
// to 268 are two-byte matches, 269 announces new tables and 270 to 297 are length slots.
constexpr unsigned kMainSymbols = 298;
constexpr unsigned kDistSymbols = 48;
constexpr unsigned kLenSymbols = 28;
constexpr unsigned kLzLengths = kMainSymbols + kDistSymbols + kLenSymbols;
constexpr unsigned kAudioSymbols = 257;
constexpr unsigned kPrecodeSymbols = 19;

constexpr uint8_t kLenBase[kLenSymbols] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                           24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLenBits[kLenSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                           2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// A distance is a base plus raw bits plus 1, so the last slot reaches 983040 + 65535 + 1 =
// 1048576.
constexpr uint32_t kDistBase[kDistSymbols] = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,
    64,     96,     128,    192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,
    4096,   6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,  98304,  131072, 196608,
    262144, 327680, 393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
constexpr uint8_t kDistBits[kDistSymbols] = {
    0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
    11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
constexpr uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

int signedByte(unsigned v) { return int(v & 0xFF) - ((v & 0x80) ? 256 : 0); }
uint32_t absDiff(int v) { return uint32_t(v < 0 ? -v : v); }

}  // namespace

// Table header: block kind, then code lengths as deltas against the previous
// table (or zero after a reset), coded with a transmitted 19-symbol precode.
bool Unpacker::readTables20(BitInput& in) {
    State20& s = state_.v20;
    bool audio = in.readBit();
    if (!in.readBit()) std::memset(s.lengths, 0, sizeof s.lengths);
    unsigned count = kLzLengths;
    if (audio) {
        s.channels = in.read(2) + 1;
        // The new table may have fewer channels than the last, so curChannel is pulled back into
        // range.
        if (s.curChannel >= s.channels) s.curChannel = 0;
        // s.lengths serves both block kinds and needs room for 4 x 257 = 1028 entries. Deltas
        // apply to whatever the previous table, of either kind, left there.
        count = kAudioSymbols * s.channels;
    }

    uint8_t preLengths[kPrecodeSymbols];
    for (uint8_t& len : preLengths) len = uint8_t(in.read(4));
    HuffmanCode precode;
    if (!precode.build(preLengths, kPrecodeSymbols)) return false;

    unsigned i = 0;
    while (i < count) {
        if (in.overrun()) return false;
        int v = precode.decode(in);
        if (v < 0) return false;
        // Values below 16 are added to the old length modulo 16, so 14 and 3 give 1. 16 repeats
        // the length just written 3 to 6 times and thus needs i > 0; 17 writes 3 to 10 zeros and
        // 18 writes 11 to 138. Runs are cut off at count.
        if (v < 16) {
            s.lengths[i] = uint8_t((s.lengths[i] + v) & 15);
            ++i;
        } else if (v == 16) {
            if (i == 0) return false;
            unsigned n = 3 + in.read(2);
            for (; n > 0 && i < count; --n, ++i) s.lengths[i] = s.lengths[i - 1];
        } else {
            unsigned n = v == 17 ? 3 + in.read(3) : 11 + in.read(7);
            for (; n > 0 && i < count; --n, ++i) s.lengths[i] = 0;
        }
    }
    if (in.overrun()) return false;

    s.audioBlock = audio;
    if (audio) {
        for (unsigned c = 0; c < s.channels; ++c) {
            if (!s.audioCode[c].build(s.lengths + c * kAudioSymbols, kAudioSymbols)) return false;
        }
    } else {
        if (!s.mainCode.build(s.lengths, kMainSymbols) ||
            !s.distCode.build(s.lengths + kMainSymbols, kDistSymbols) ||
            !s.lenCode.build(s.lengths + kMainSymbols + kDistSymbols, kLenSymbols))
            return false;
    }
    s.tablesRead = true;
    return true;
}

// Multimedia blocks code each byte as the error of a linear predictor whose
// five weights adapt every 32 bytes of the channel towards the smallest
// accumulated error.
uint8_t Unpacker::decodeAudio(unsigned symbol) {
    State20& s = state_.v20;
    AudioChannel& v = s.audio[s.curChannel];
    ++v.count;
    // The shift must start at the oldest term. d[1] becomes the change between the last two deltas
    // and needs d[0] before it is overwritten.
    v.d[3] = v.d[2];
    v.d[2] = v.d[1];
    v.d[1] = v.lastDelta - v.d[0];
    v.d[0] = v.lastDelta;
    // The weights k count in eighths, hence 8 * lastByte and the shift by 3. channelDelta is
    // shared by the channels: it is the change of the byte decoded just before, whichever channel
    // that was.
    int predicted = (8 * v.lastByte + v.k[0] * v.d[0] + v.k[1] * v.d[1] + v.k[2] * v.d[2] +
                     v.k[3] * v.d[3] + v.k[4] * s.channelDelta) >>
                    3;
    uint8_t byte = uint8_t((predicted - int(symbol)) & 0xFF);

    // err[0] sums the error under the present weights. Each later pair shows what it would be with
    // one weight 1 lower (odd index) or 1 higher (even index). Scaling by 8 matches the units of
    // the terms.
    int err = signedByte(symbol) * 8;
    v.err[0] += absDiff(err);
    v.err[1] += absDiff(err - v.d[0]);
    v.err[2] += absDiff(err + v.d[0]);
    v.err[3] += absDiff(err - v.d[1]);
    v.err[4] += absDiff(err + v.d[1]);
    v.err[5] += absDiff(err - v.d[2]);
    v.err[6] += absDiff(err + v.d[2]);
    v.err[7] += absDiff(err - v.d[3]);
    v.err[8] += absDiff(err + v.d[3]);
    v.err[9] += absDiff(err - s.channelDelta);
    v.err[10] += absDiff(err + s.channelDelta);

    v.lastDelta = s.channelDelta = signedByte(unsigned(byte) - unsigned(v.lastByte));
    v.lastByte = byte;

    // After 32 bytes of this channel the cheapest single change is made: best = 6 maps to k[(6 -
    // 1) / 2] = k[2] and, being even, raises it. Ties keep the lower index, so a change must beat
    // err[0] outright. The tests stop a weight at -17 and 16.
    if ((v.count & 0x1F) == 0) {
        unsigned best = 0;
        for (unsigned i = 1; i < 11; ++i) {
            if (v.err[i] < v.err[best]) best = i;
        }
        std::memset(v.err, 0, sizeof v.err);
        if (best > 0) {
            int& k = v.k[(best - 1) / 2];
            if (best & 1) {
                if (k >= -16) --k;
            } else if (k < 16) {
                ++k;
            }
        }
    }
    return byte;
}

Status Unpacker::unpack20(PackedStream& data, uint32_t size, bool solid, uint8_t* out) {
    if (!window_) return Status::OutOfMemory;
    if (!solid) reset();
    startMember(size, out);
    if (size == 0) return Status::Ok;
    BitInput in(data);
    State20& s = state_.v20;
    // A solid member goes on with the tables of the one before, so they are read here just when
    // none are in force.
    if (!s.tablesRead && !readTables20(in)) return Status::BadData;

    while (memberPos_ < memberSize_) {
        if (in.overrun()) return Status::BadData;
        flushIfFull();
        if (s.audioBlock) {
            int sym = s.audioCode[s.curChannel].decode(in);
            if (sym < 0) return Status::BadData;
            if (sym == 256) {
                if (!readTables20(in)) return Status::BadData;
                continue;
            }
            putByte(decodeAudio(unsigned(sym)));
            if (++s.curChannel >= s.channels) s.curChannel = 0;
            continue;
        }

        int sym = s.mainCode.decode(in);
        if (sym < 0) return Status::BadData;
        if (sym < 256) {
            putByte(uint8_t(sym));
            continue;
        }
        uint32_t dist = 0, length = 0;
        // A repeat also reaches the shift below, so its distance enters oldDist again.
        if (sym == 256) {
            dist = s.lastDist;
            length = s.lastLen;
        } else if (sym < 261) {
            // The old distance is copied, not moved, so after the shift it may appear twice. Its
            // length starts at 2 and grows by 1 for each threshold passed: slot 0 at distance
            // 0x2000 gives 4.
            dist = s.oldDist[sym - 257];
            int slot = s.lenCode.decode(in);
            if (slot < 0) return Status::BadData;
            length = kLenBase[slot] + 2u + in.read(kLenBits[slot]);
            if (dist >= 0x101) ++length;
            if (dist >= 0x2000) ++length;
            if (dist >= 0x40000) ++length;
        } else if (sym < 269) {
            unsigned j = unsigned(sym) - 261;
            dist = kShortBase[j] + 1u + in.read(kShortBits[j]);
            length = 2;
        } else if (sym == 269) {
            if (!readTables20(in)) return Status::BadData;
            continue;
        } else {
            unsigned slot = unsigned(sym) - 270;
            // Lengths start at 3, since two-byte matches have their own symbols; slot 0 at
            // distance 0x40000 gives 5.
            length = kLenBase[slot] + 3u + in.read(kLenBits[slot]);
            int d = s.distCode.decode(in);
            if (d < 0) return Status::BadData;
            dist = kDistBase[d] + 1u + in.read(kDistBits[d]);
            if (dist >= 0x2000) ++length;
            if (dist >= 0x40000) ++length;
        }
        s.oldDist[3] = s.oldDist[2];
        s.oldDist[2] = s.oldDist[1];
        s.oldDist[1] = s.oldDist[0];
        s.oldDist[0] = dist;
        s.lastDist = dist;
        s.lastLen = length;
        // The overrun test comes first, so a distance or length built from bits past the end is
        // not copied.
        if (in.overrun() || !copyMatch(dist, length)) return Status::BadData;
    }
    return finishMember(in);
}

}  // namespace rar
