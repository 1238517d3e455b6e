/*
 * Unpacks a member into a ring window from blocks of Huffman-coded LZ symbols or PPMd symbols,
 * then copies the bytes to the output buffer and undoes filters there. unpack reads a block header
 * when one is due and switches between decodeLz and decodePpmd until the stream marks the end of
 * the member. Either decoder may meet a filter request, which readFilter queues and flush applies
 * once its whole range has been copied out. Window, old distances, code lengths, PPMd model and
 * filter programs carry over between solid members. init has to succeed before unpack can work.
 */
#include "unpack29.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace rar {
namespace {

// Symbols 0 to 255 are literals, 256 ends the block or member, 257 carries a filter, 258 repeats
// the last match, 259 to 262 reuse an old distance, 263 to 270 are two-byte matches and 271 to 298
// are length slots.
constexpr unsigned kMainSymbols = 299;
constexpr unsigned kDistSymbols = 60;
constexpr unsigned kLowSymbols = 17;
constexpr unsigned kLenSymbols = 28;
constexpr unsigned kTableSize = kMainSymbols + kDistSymbols + kLowSymbols + kLenSymbols;
constexpr unsigned kPrecodeSymbols = 20;

constexpr uint8_t kLenBase[kLenSymbols] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                           24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLenBits[kLenSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                           2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Derives the raw bit count and running base of each slot at compile time. Slot 4 has 1 bit and
// slot 33 has 15; slot 34 starts at 131072, slot 48 at 1048576, and the last slot ends just below
// 4194304.
struct DistTables {
    uint32_t base[kDistSymbols] = {};
    uint8_t bits[kDistSymbols] = {};
    constexpr DistTables() {
        uint32_t b = 0;
        for (unsigned s = 0; s < kDistSymbols; ++s) {
            bits[s] = uint8_t(s < 4 ? 0 : s < 34 ? (s - 2) >> 1 : s < 48 ? 16 : 18);
            base[s] = b;
            b += 1u << bits[s];
        }
    }
};
constexpr DistTables kDist;

// Longest filtered block of each kind: the standard programs work in the
// two halves of a 256 KiB machine memory.
constexpr uint32_t kMaxX86Block = 0x3C000;
// Half of the limit above, since these filters need input and output side by side while the others
// work in place.
constexpr uint32_t kMaxDataBlock = 0x1E000;
constexpr size_t kMaxPrograms = 1024;
constexpr size_t kMaxPendingRequests = 8192;
constexpr uint32_t kMaxExtraData = 0x2000 - 0x40;

// The first two bits pick a form of 4, 8, 16 or 32 bits. An 8-bit value below 16 instead begins a
// small negative number: 0x0F followed by 0xE gives 0xFFFFFFFE, which is -2.
uint32_t vmNumber(BitInput& b) {
    switch (b.read(2)) {
        case 0: return b.read(4);
        case 1: {
            uint32_t v = b.read(8);
            if (v >= 16) return v;
            return 0xFFFFFF00u | v << 4 | b.read(4);
        }
        case 2: return b.read(16);
        default: return b.read(32);
    }
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void putLe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Turns absolute targets back into relative ones. i already points past the opcode when pos is
// formed, so a target of 0x1500 at pos 0x1001 becomes 0x4FF. offset is the start of the block in
// the member.
void filterX86(uint8_t* b, uint32_t n, uint32_t offset, bool jumps) {
    constexpr uint32_t kFileSize = 0x1000000;
    // The bound leaves room for an opcode and its four address bytes, so one cut off by the block
    // end stays as it is.
    for (uint32_t i = 0; i + 4 < n;) {
        uint8_t c = b[i++];
        if (c != 0xE8 && !(jumps && c == 0xE9)) continue;
        uint32_t addr = le32(b + i);
        uint32_t pos = i + offset;
        // A negative target whose sum with pos is not negative gets kFileSize added: 0xFFFFFFF0 at
        // pos 0x1001 becomes 0xFFFFF0. Values that fit neither branch stay unchanged.
        if (addr & 0x80000000u) {
            if (((addr + pos) & 0x80000000u) == 0) putLe32(b + i, addr + kFileSize);
        } else if (addr < kFileSize) {
            putLe32(b + i, addr - pos);
        }
        i += 4;
    }
}

// Bit fields of a 16-byte bundle, bit 0 being the low bit of its first byte.
uint32_t bundleBits(const uint8_t* p, unsigned at, unsigned width) {
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i) {
        unsigned bit = at + i;
        v |= uint32_t((p[bit >> 3] >> (bit & 7)) & 1) << i;
    }
    return v;
}
void setBundleBits(uint8_t* p, unsigned at, unsigned width, uint32_t v) {
    for (unsigned i = 0; i < width; ++i) {
        unsigned bit = at + i;
        uint8_t m = uint8_t(1u << (bit & 7));
        if ((v >> i) & 1)
            p[bit >> 3] |= m;
        else
            p[bit >> 3] &= uint8_t(~m);
    }
}

void filterItanium(uint8_t* b, uint32_t n, uint32_t offset) {
    static constexpr uint8_t kMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
    // Positions count in 16-byte bundles, so the 20-bit field is lowered by the number of its own
    // bundle, modulo 0x100000. The loop header raises bundle even for those skipped.
    uint32_t bundle = offset >> 4;
    for (uint32_t p = 0; p + 21 < n; p += 16, ++bundle) {
        int t = int(b[p] & 0x1F) - 0x10;
        if (t < 0) continue;
        unsigned mask = kMasks[t];
        for (unsigned slot = 0; slot < 3; ++slot) {
            // Each mask bit admits one of three 41-bit slots, which begin at bits 5, 46 and 87.
            // The field at bit + 13 changes only when the 4 bits at bit + 37 hold 5.
            if (!((mask >> slot) & 1)) continue;
            unsigned bit = 5 + 41 * slot;
            if (bundleBits(b + p, bit + 37, 4) != 5) continue;
            uint32_t v = bundleBits(b + p, bit + 13, 20);
            setBundleBits(b + p, bit + 13, 20, (v - bundle) & 0xFFFFF);
        }
    }
}

// The input holds the channels one after another and the output interleaves them; a byte is the
// previous one of its channel minus the stored difference. With 2 channels and 5 bytes, src[0..2]
// go to 0, 2, 4 and src[3..4] to 1, 3.
void filterDelta(const uint8_t* src, uint8_t* out, uint32_t n, uint32_t channels) {
    uint32_t s = 0;
    for (uint32_t c = 0; c < channels && c < n; ++c) {
        uint8_t prev = 0;
        for (uint32_t j = c; j < n; j += channels) out[j] = prev = uint8_t(prev - src[s++]);
    }
}

int absInt(int v) { return v < 0 ? -v : v; }

void filterRgb(const uint8_t* src, uint8_t* out, uint32_t n, uint32_t width, uint32_t redPos) {
    uint32_t s = 0;
    for (uint32_t c = 0; c < 3; ++c) {
        unsigned prev = 0;
        for (uint32_t j = c; j < n; j += 3) {
            unsigned pred = prev;
            if (j >= width + 3) {
                int up = out[j - width], upLeft = out[j - width - 3];
                // Picks the neighbour closest to left + up - upLeft, ties going to left and then
                // up: 10, 20 and 10 give p = 20 and so up.
                int p = int(prev) + up - upLeft;
                int pa = absInt(p - int(prev)), pb = absInt(p - up), pc = absInt(p - upLeft);
                pred = pa <= pb && pa <= pc ? prev : pb <= pc ? unsigned(up) : unsigned(upLeft);
            }
            out[j] = uint8_t(pred - src[s++]);
            prev = out[j];
        }
    }
    // Adding the middle byte of each pixel to its two neighbours must wait until all planes are
    // done, because the prediction above works on values without it.
    for (uint32_t j = redPos; j + 2 < n; j += 3) {
        out[j] = uint8_t(out[j] + out[j + 1]);
        out[j + 2] = uint8_t(out[j + 2] + out[j + 1]);
    }
}

// Works like Unpacker::decodeAudio, with three weights and no term from another channel. State
// starts at zero for each channel of a block. count is tested before it is raised, so weights
// adapt after byte 1, 33, 65 and so on.
void filterAudio(const uint8_t* src, uint8_t* out, uint32_t n, uint32_t channels) {
    uint32_t s = 0;
    for (uint32_t c = 0; c < channels && c < n; ++c) {
        int prev = 0, prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
        uint32_t dif[7] = {};
        uint32_t count = 0;
        for (uint32_t j = c; j < n; j += channels) {
            d3 = d2;
            d2 = prevDelta - d1;
            d1 = prevDelta;
            int p = ((8 * prev + k1 * d1 + k2 * d2 + k3 * d3) >> 3) & 0xFF;
            unsigned x = src[s++];
            unsigned byte = unsigned(p - int(x)) & 0xFF;
            out[j] = uint8_t(byte);
            // Wraps the difference to a signed byte: going from 250 to 4 counts as +10.
            prevDelta = int(int8_t(uint8_t(byte - unsigned(prev))));
            prev = int(byte);
            int e = int(int8_t(uint8_t(x))) * 8;
            dif[0] += uint32_t(absInt(e));
            dif[1] += uint32_t(absInt(e - d1));
            dif[2] += uint32_t(absInt(e + d1));
            dif[3] += uint32_t(absInt(e - d2));
            dif[4] += uint32_t(absInt(e + d2));
            dif[5] += uint32_t(absInt(e - d3));
            dif[6] += uint32_t(absInt(e + d3));
            if ((count & 0x1F) == 0) {
                unsigned m = 0;
                for (unsigned i = 1; i < 7; ++i)
                    if (dif[i] < dif[m]) m = i;
                std::memset(dif, 0, sizeof dif);
                switch (m) {
                    case 1:
                        if (k1 >= -16) --k1;
                        break;
                    case 2:
                        if (k1 < 16) ++k1;
                        break;
                    case 3:
                        if (k2 >= -16) --k2;
                        break;
                    case 4:
                        if (k2 < 16) ++k2;
                        break;
                    case 5:
                        if (k3 >= -16) --k3;
                        break;
                    case 6:
                        if (k3 < 16) ++k3;
                        break;
                    default: break;
                }
            }
            ++count;
        }
    }
}

}  // namespace

// Inside an LZ block, filter data is plain 8-bit groups of the bit stream.
class Unpack29::LzFeed final : public Unpack29::ByteFeed {
public:
    explicit LzFeed(BitInput& in) : in_(in) {}
    bool next(uint8_t& b) override {
        b = uint8_t(in_.read(8));
        return !in_.overrun();
    }

private:
    BitInput& in_;
};

// Inside a PPMd block, filter bytes are model symbols, so reading them also advances the model and
// range decoder.
class Unpack29::PpmdFeed final : public Unpack29::ByteFeed {
public:
    PpmdFeed(PpmdModel& model, RangeDecoder& rc) : model_(model), rc_(rc) {}
    bool next(uint8_t& b) override {
        int c = model_.decodeSymbol(rc_);
        b = uint8_t(c);
        return c >= 0;
    }

private:
    PpmdModel& model_;
    RangeDecoder& rc_;
};

Unpack29::~Unpack29() { std::free(window_); }

bool Unpack29::init(uint32_t size) {
    // winMask_ wraps positions correctly only for a power of two. A window of another size is
    // freed first, so if malloc then fails, window_ is null and unpack reports OutOfMemory.
    if (size == 0 || size > kMaxWindow || (size & (size - 1)) != 0) return false;
    if (window_ && winSize_ != size) {
        std::free(window_);
        window_ = nullptr;
    }
    if (!window_) window_ = static_cast<uint8_t*>(std::malloc(size));
    if (!window_) return false;
    winSize_ = size;
    winMask_ = size - 1;
    reset();
    return true;
}

// The window bytes stay, but groupProduced_ = 0 makes copyMatch refuse distances that reach back
// to them.
void Unpack29::reset() {
    groupProduced_ = 0;
    winPos_ = 0;
    std::memset(dist_, 0, sizeof dist_);
    lastLen_ = 0;
    lowDist_ = lowRep_ = 0;
    std::memset(oldLengths_, 0, sizeof oldLengths_);
    mainCode_.clear();
    distCode_.clear();
    lowCode_.clear();
    lenCode_.clear();
    needHeader_ = true;
    ppmBlock_ = false;
    ppm_.release();
    ppmEsc_ = 2;
    programs_.clear();
    lastProgram_ = 0;
}

bool Unpack29::copyMatch(uint32_t dist, uint32_t length) {
    // Limits a distance to bytes this solid group has produced, since the window comes from malloc
    // and may hold leftovers of an earlier group.
    if (dist == 0 || dist > winSize_ || dist > groupProduced_ + memberPos_) return false;
    if (length > memberSize_ - memberPos_) return false;
    uint32_t dst = winPos_;
    uint32_t src = (dst - dist) & winMask_;
    if (dist >= length && src + length <= winSize_ && dst + length <= winSize_) {
        std::memcpy(window_ + dst, window_ + src, length);
    } else {
        // Goes byte by byte because a match longer than its distance reads what it has just
        // written: distance 1 and length 5 repeats one byte five times. The masks carry it across
        // the window end.
        for (uint32_t i = 0; i < length; ++i) {
            window_[dst] = window_[src];
            dst = (dst + 1) & winMask_;
            src = (src + 1) & winMask_;
        }
    }
    winPos_ = (winPos_ + length) & winMask_;
    memberPos_ += length;
    return true;
}

bool Unpack29::flush() {
    // pending must not exceed the window, or its oldest bytes would already be overwritten; the
    // decoders therefore flush at half a window. The range may wrap, hence two copies.
    uint32_t pending = memberPos_ - flushPos_;
    if (out_ && pending) {
        uint32_t start = (winPos_ - pending) & winMask_;
        uint32_t first = winSize_ - start;
        if (first > pending) first = pending;
        std::memcpy(out_ + flushPos_, window_ + start, first);
        if (pending > first) std::memcpy(out_ + flushPos_ + first, window_, pending - first);
    }
    flushPos_ = memberPos_;
    // Filters change out_ and not the window, as later matches copy unfiltered bytes. Without an
    // output buffer there is nothing to filter.
    if (!out_) {
        requests_.clear();
        nextRequest_ = 0;
        return true;
    }
    while (nextRequest_ < requests_.size()) {
        const Request& req = requests_[nextRequest_];
        // Requests run in order, so one whose range is not fully copied holds back those behind it
        // until a later flush.
        if (uint64_t(req.start) + req.length > memberPos_) return true;
        ++nextRequest_;
        // A block overlapping bytes already written is not filtered.
        if (req.start < written_) continue;
        uint8_t* block = out_ + req.start;
        if (!runFilter(req, block)) return false;
        // Requests for the very same range form a chain, each working on the result of the one
        // before. They are taken here because the written_ test above would drop them.
        while (nextRequest_ < requests_.size() && requests_[nextRequest_].start == req.start &&
               requests_[nextRequest_].length == req.length) {
            if (!runFilter(requests_[nextRequest_], block)) return false;
            ++nextRequest_;
        }
        written_ = req.start + req.length;
    }
    requests_.clear();
    nextRequest_ = 0;
    written_ = memberPos_;
    return true;
}

bool Unpack29::runFilter(const Request& req, uint8_t* block) {
    const uint32_t n = req.length;
    const uint32_t offset = req.r[6];
    // These rewrite the block in place; the rest write bytes in a different order than they read
    // them and so need a copy as input.
    switch (req.kind) {
        case FilterKind::E8: filterX86(block, n, offset, false); return true;
        case FilterKind::E8E9: filterX86(block, n, offset, true); return true;
        case FilterKind::Itanium: filterItanium(block, n, offset); return true;
        default: break;
    }
    scratch_.assign(block, block + n);
    switch (req.kind) {
        case FilterKind::Delta:
            if (req.r[0] == 0) return false;
            filterDelta(scratch_.data(), block, n, req.r[0]);
            return true;
        case FilterKind::Rgb:
            if (req.r[0] < 3 || req.r[0] - 3 > n || req.r[1] > 2 || n < 3) return false;
            filterRgb(scratch_.data(), block, n, req.r[0] - 3, req.r[1]);
            return true;
        case FilterKind::Audio:
            if (req.r[0] == 0) return false;
            filterAudio(scratch_.data(), block, n, req.r[0]);
            return true;
        default: return false;
    }
}

Status Unpack29::readFilter(ByteFeed& feed) {
    uint8_t first = 0, b = 0, b2 = 0;
    if (!feed.next(first)) return Status::BadData;
    // The low three bits give the body size: 0 to 5 mean 1 to 6 bytes, 6 adds 7 to the next byte,
    // so 6 then 10 means 17, and 7 is followed by a 16-bit size, high byte first.
    size_t size = (first & 7) + 1u;
    if (size == 7) {
        if (!feed.next(b)) return Status::BadData;
        size = b + 7u;
    } else if (size == 8) {
        if (!feed.next(b) || !feed.next(b2)) return Status::BadData;
        size = size_t(b) << 8 | b2;
    }
    std::vector<uint8_t> body(size);
    for (uint8_t& c : body)
        if (!feed.next(c)) return Status::BadData;

    BitInput in(body.data(), body.size());
    size_t index = lastProgram_;
    if (first & 0x80) {
        // 0 empties the program list and defines its first entry; other numbers are one above the
        // index. An index equal to the list size announces a new program. Queued requests hold
        // their own kind and registers, so clearing does not disturb them.
        uint32_t num = vmNumber(in);
        if (num == 0) {
            programs_.clear();
            index = 0;
        } else {
            index = num - 1;
        }
    }
    if (index > programs_.size()) return Status::BadData;
    const bool isNew = index == programs_.size();
    uint32_t start = vmNumber(in);
    if (first & 0x40) start += 258;
    uint32_t length = 0;
    if (first & 0x20)
        length = vmNumber(in);
    else if (!isNew)
        length = programs_[index].lastLength;

    Request req{};
    req.r[3] = 0x3C000;
    req.r[4] = length;
    req.r[5] = isNew ? 0 : programs_[index].runCount;
    if (first & 0x10) {
        uint32_t mask = in.read(7);
        for (unsigned i = 0; i < 7; ++i)
            if (mask & (1u << i)) req.r[i] = vmNumber(in);
    }
    if (isNew) {
        uint32_t codeSize = vmNumber(in);
        if (codeSize == 0 || codeSize >= 0x10000) return Status::BadData;
        if (in.overrun() || codeSize > in.bytesLeft() + 1) return Status::BadData;
        // The filter's code is not executed: size and CRC-32 pick one of six built-in routines.
        // Code outside that list ends with UnknownFilter, so a caller can tell unsupported input
        // from damaged input.
        uLong crc = crc32(0L, Z_NULL, 0);
        for (uint32_t i = 0; i < codeSize; ++i) {
            uint8_t c = uint8_t(in.read(8));
            crc = crc32(crc, &c, 1);
        }
        struct Known {
            uint32_t size, crc;
            FilterKind kind;
        };
        static constexpr Known kKnown[] = {
            {53, 0xAD576887, FilterKind::E8},       {57, 0x3CD7E57E, FilterKind::E8E9},
            {120, 0x3769893F, FilterKind::Itanium}, {29, 0x0E06077D, FilterKind::Delta},
            {149, 0x1C2C5DC8, FilterKind::Rgb},     {216, 0xBC85E701, FilterKind::Audio},
        };
        const Known* found = nullptr;
        for (const Known& k : kKnown)
            if (k.size == codeSize && k.crc == uint32_t(crc)) found = &k;
        if (!found) return Status::UnknownFilter;
        if (programs_.size() >= kMaxPrograms) return Status::BadData;
        programs_.push_back(Program{found->kind, length, 0});
    } else {
        ++programs_[index].runCount;
        programs_[index].lastLength = length;
    }
    if (first & 0x08) {
        uint32_t dataSize = vmNumber(in);
        if (dataSize > kMaxExtraData) return Status::BadData;
        for (uint32_t i = 0; i < dataSize; ++i) in.skip(8);
    }
    if (in.overrun()) return Status::BadData;
    lastProgram_ = index;

    const Program& program = programs_[index];
    req.kind = program.kind;
    const uint32_t limit = program.kind == FilterKind::E8 || program.kind == FilterKind::E8E9 ||
                                   program.kind == FilterKind::Itanium
                               ? kMaxX86Block
                               : kMaxDataBlock;
    if (length > limit) return Status::BadData;
    // start counts from the current output position. The sum is 64-bit because two 32-bit values
    // can overflow.
    const uint64_t blockStart = uint64_t(memberPos_) + start;
    // A block outside the member can never be written.
    if (blockStart + length > memberSize_) return Status::BadData;
    if (requests_.size() - nextRequest_ >= kMaxPendingRequests) return Status::BadData;
    req.start = uint32_t(blockStart);
    req.length = length;
    // Replaces any value the stream gave for this register, so filters get the real position of
    // the block in the member.
    req.r[6] = req.start;
    requests_.push_back(req);
    return Status::Ok;
}

Status Unpack29::readTables(BitInput& in) {
    if (!in.readBit()) std::memset(oldLengths_, 0, sizeof oldLengths_);
    lowDist_ = lowRep_ = 0;

    uint8_t pre[kPrecodeSymbols];
    for (unsigned i = 0; i < kPrecodeSymbols;) {
        uint8_t len = uint8_t(in.read(4));
        // 15 is an escape: the next 4 bits are 0 for a real length of 15, or else that number plus
        // 2 zeros follow, so 15 then 1 writes 3 zeros.
        if (len != 15) {
            pre[i++] = len;
            continue;
        }
        unsigned zeros = in.read(4);
        if (zeros == 0) {
            pre[i++] = 15;
        } else {
            for (zeros += 2; zeros > 0 && i < kPrecodeSymbols; --zeros) pre[i++] = 0;
        }
    }
    HuffmanCode precode;
    if (!precode.build(pre, kPrecodeSymbols)) return Status::BadData;

    uint8_t lengths[kTableSize];
    for (unsigned i = 0; i < kTableSize;) {
        if (in.overrun()) return Status::BadData;
        int v = precode.decode(in);
        if (v < 0) return Status::BadData;
        // Codes below 16 are deltas to the previous table modulo 16. 16 and 17 repeat the length
        // just written 3 to 10 or 11 to 138 times; 18 and 19 write as many zeros.
        if (v < 16) {
            lengths[i] = uint8_t((oldLengths_[i] + v) & 15);
            ++i;
        } else if (v < 18) {
            if (i == 0) return Status::BadData;
            unsigned n = v == 16 ? 3 + in.read(3) : 11 + in.read(7);
            for (; n > 0 && i < kTableSize; --n, ++i) lengths[i] = lengths[i - 1];
        } else {
            unsigned n = v == 18 ? 3 + in.read(3) : 11 + in.read(7);
            for (; n > 0 && i < kTableSize; --n) lengths[i++] = 0;
        }
    }
    if (in.overrun()) return Status::BadData;
    // Stored only after a full read, so the deltas of the next table start from a complete set.
    std::memcpy(oldLengths_, lengths, sizeof lengths);
    if (!mainCode_.build(lengths, kMainSymbols) ||
        !distCode_.build(lengths + kMainSymbols, kDistSymbols) ||
        !lowCode_.build(lengths + kMainSymbols + kDistSymbols, kLowSymbols) ||
        !lenCode_.build(lengths + kMainSymbols + kDistSymbols + kLowSymbols, kLenSymbols))
        return Status::BadData;
    ppmBlock_ = false;
    return Status::Ok;
}

Status Unpack29::readBlockHeader(BitInput& in) {
    // Headers start on a byte boundary. A first bit of 0 means an LZ block and is dropped; a 1 is
    // the top bit of the PPMd flag byte read below.
    in.align();
    if (in.overrun()) return Status::BadData;
    if (!in.peek(1)) {
        in.skip(1);
        return readTables(in);
    }
    const uint32_t flags = in.read(8);
    uint32_t memory = 0;
    // Flag 0x20 brings a new model of 1 to 256 MiB. Without it the block continues with the model
    // already built, so there has to be one.
    if (flags & 0x20)
        memory = (in.read(8) + 1) << 20;
    else if (!ppm_.ready())
        return Status::BadData;
    if (flags & 0x40) ppmEsc_ = uint8_t(in.read(8));
    // Must follow the optional memory and escape bytes, since the range coder's data begins right
    // after them.
    rc_.init(in);
    if (in.overrun()) return Status::BadData;
    if (flags & 0x20) {
        unsigned order = (flags & 0x1F) + 1;
        // Orders above 16 go in steps of 3: 17 becomes 19 and 32 becomes 64.
        if (order > 16) order = 16 + (order - 16) * 3;
        if (order == 1) return Status::BadData;
        if (memory > modelLimit_) return Status::TooLarge;
        if (!ppm_.start(memory, order)) return Status::OutOfMemory;
    }
    ppmBlock_ = true;
    return Status::Ok;
}

bool Unpack29::readDistExtra(BitInput& in, unsigned slot, uint32_t& dist) {
    const unsigned bits = kDist.bits[slot];
    // Slots from 10 up have at least 4 extra bits: the lowest four come from lowCode_, the rest
    // are raw. Symbol 16 applies the last low value now and to the next 15 such distances.
    if (slot <= 9) {
        dist += in.read(bits);
        return true;
    }
    if (bits > 4) dist += in.read(bits - 4) << 4;
    if (lowRep_ > 0) {
        --lowRep_;
        dist += lowDist_;
        return true;
    }
    int v = lowCode_.decode(in);
    if (v < 0) return false;
    if (v == 16) {
        lowRep_ = 15;
        dist += lowDist_;
    } else {
        dist += uint32_t(v);
        lowDist_ = uint32_t(v);
    }
    return true;
}

Status Unpack29::decodeLz(BitInput& in, bool& endOfMember) {
    const uint32_t flushAt = winSize_ / 2;
    for (;;) {
        if (in.overrun()) return Status::BadData;
        if (memberPos_ - flushPos_ >= flushAt && !flush()) return Status::BadData;
        const int sym = mainCode_.decode(in);
        if (sym < 0) return Status::BadData;
        if (sym < 256) {
            if (memberPos_ >= memberSize_) return Status::BadData;
            putByte(uint8_t(sym));
            continue;
        }
        if (sym == 256) {
            // A 1 bit starts a new block at once; if it is PPMd, returning Ok without endOfMember
            // makes unpack switch decoders. Otherwise the member ends, and the next bit tells
            // whether the following solid member begins with a header.
            if (in.readBit()) {
                Status status = readBlockHeader(in);
                if (status != Status::Ok || ppmBlock_) return status;
                continue;
            }
            needHeader_ = in.readBit();
            endOfMember = true;
            return in.overrun() ? Status::BadData : Status::Ok;
        }
        if (sym == 257) {
            LzFeed feed(in);
            Status status = readFilter(feed);
            if (status != Status::Ok) return status;
            continue;
        }
        if (sym == 258) {
            if (lastLen_ && !copyMatch(dist_[0], lastLen_)) return Status::BadData;
            continue;
        }
        uint32_t dist = 0, length = 0;
        if (sym < 263) {
            unsigned k = unsigned(sym) - 259;
            // Moves the used distance to the front: symbol 261 (k = 2) turns a, b, c, d into c, a,
            // b, d.
            dist = dist_[k];
            for (; k > 0; --k) dist_[k] = dist_[k - 1];
            dist_[0] = dist;
            int slot = lenCode_.decode(in);
            if (slot < 0) return Status::BadData;
            length = kLenBase[slot] + 2u + in.read(kLenBits[slot]);
        } else if (sym < 271) {
            unsigned j = unsigned(sym) - 263;
            dist = kShortBase[j] + 1u + in.read(kShortBits[j]);
            length = 2;
            pushDist(dist);
        } else {
            unsigned j = unsigned(sym) - 271;
            length = kLenBase[j] + 3u + in.read(kLenBits[j]);
            int slot = distCode_.decode(in);
            if (slot < 0) return Status::BadData;
            dist = kDist.base[slot] + 1u;
            if (!readDistExtra(in, unsigned(slot), dist)) return Status::BadData;
            // Slot 0 gives length 3, then 4 from distance 0x2000 and 5 from 0x40000. The reused
            // distances above get no such increase.
            if (dist >= 0x2000) ++length;
            if (dist >= 0x40000) ++length;
            pushDist(dist);
        }
        lastLen_ = length;
        if (in.overrun() || !copyMatch(dist, length)) return Status::BadData;
    }
}

Status Unpack29::decodePpmd(BitInput& in, bool& endOfMember) {
    const uint32_t flushAt = winSize_ / 2;
    for (;;) {
        // Some overrun is allowed, unlike in decodeLz, because a range decoder fetches bytes ahead
        // of the symbols it returns.
        if (in.overrunBy(8)) return Status::BadData;
        if (memberPos_ - flushPos_ >= flushAt && !flush()) return Status::BadData;
        int c = ppm_.decodeSymbol(rc_);
        if (c < 0) return Status::BadData;
        if (c != ppmEsc_) {
            if (memberPos_ >= memberSize_) return Status::BadData;
            putByte(uint8_t(c));
            continue;
        }
        int code = ppm_.decodeSymbol(rc_);
        if (code < 0) return Status::BadData;
        // The symbol after an escape selects the action. Codes without a case write the escape
        // byte itself, which is how that value gets into the output as data.
        switch (code) {
            case 0: {
                Status status = readBlockHeader(in);
                if (status != Status::Ok || !ppmBlock_) return status;
                break;
            }
            case 2:
                // The next solid member has to bring its own header after a PPMd block.
                needHeader_ = true;
                endOfMember = true;
                return Status::Ok;
            case 3: {
                PpmdFeed feed(ppm_, rc_);
                Status status = readFilter(feed);
                if (status != Status::Ok) return status;
                break;
            }
            // Three distance bytes, high first, plus 2: 0, 1, 0 give 258. dist_ and lastLen_ keep
            // their LZ values.
            case 4: {
                uint32_t dist = 0;
                for (int i = 0; i < 3; ++i) {
                    int b = ppm_.decodeSymbol(rc_);
                    if (b < 0) return Status::BadData;
                    dist = dist << 8 | uint32_t(b);
                }
                int len = ppm_.decodeSymbol(rc_);
                if (len < 0 || !copyMatch(dist + 2, uint32_t(len) + 32)) return Status::BadData;
                break;
            }
            case 5: {
                int len = ppm_.decodeSymbol(rc_);
                if (len < 0 || !copyMatch(1, uint32_t(len) + 4)) return Status::BadData;
                break;
            }
            default:
                if (memberPos_ >= memberSize_) return Status::BadData;
                putByte(ppmEsc_);
                break;
        }
    }
}

Status Unpack29::unpack(PackedStream& data, uint32_t size, bool solid, uint8_t* out) {
    if (!window_) return Status::OutOfMemory;
    if (!solid) reset();
    out_ = out;
    memberSize_ = size;
    memberPos_ = flushPos_ = written_ = 0;
    requests_.clear();
    nextRequest_ = 0;
    // An empty member has no stream and leaves the state as it was.
    if (size == 0 && data.size() == 0) return Status::Ok;

    BitInput in(data);
    Status status = Status::Ok;
    if (needHeader_) status = readBlockHeader(in);
    bool end = false;
    while (status == Status::Ok && !end) status = ppmBlock_ ? decodePpmd(in, end) : decodeLz(in, end);
    if (status == Status::Ok && !flush()) status = Status::BadData;
    groupProduced_ += memberPos_;
    // The end came from the stream, not from the declared size, so the two are compared here.
    if (status == Status::Ok && (in.failed() || memberPos_ != memberSize_)) status = Status::BadData;
    // After an error the decoder may have stopped in mid-block, so the next solid member must
    // start with a header.
    if (status != Status::Ok) needHeader_ = true;
    return status;
}

}  // namespace rar
