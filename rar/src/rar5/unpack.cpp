/*
 * Decompresses packed member data into a window and then undoes the filters on the result.
 * PackedInput delivers the bytes, decrypted if a key is set, through a sliding buffer;
 * Decoder::Impl reads blocks of Huffman symbols from it and writes literals and matches to win_. A
 * full window is flushed to the output buffer, while in direct mode the window itself is the
 * output and takeDirect hands it over. Filters are gathered during decoding and run by
 * applyFilters once the member is complete. Solid members build on the window, distances and
 * tables of the one before, so they must pass through the same Decoder in order.
 */
#include "rar5/unpack.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace rar::v5 {

// Doubles from 1 MiB up to limit_: a need of 5 MiB at a capacity of 1 MiB gives 8 MiB if the limit
// allows. On failure the old block stays valid. On success data_ may have moved, so pointers taken
// earlier are stale.
bool GrowBuffer::reserve(size_t need) {
    if (need <= capacity_) return true;
    if (need > limit_) return false;
    // The loop below tests against limit_ / 2 before doubling, so next * 2 cannot overflow.
    size_t next = capacity_ < (size_t(1) << 20) ? (size_t(1) << 20) : capacity_;
    while (next < need && next < limit_) next = next > limit_ / 2 ? limit_ : next * 2;
    if (next > limit_) next = limit_;
    if (next < need) next = need;
    // A little slack so that short copies may load whole words.
    void* p = std::realloc(data_, next + 16);
    if (!p) return false;
    data_ = static_cast<uint8_t*>(p);
    // The slack is left out, so a buffer filled to its capacity still has 16 bytes behind it.
    capacity_ = next;
    return true;
}

// Ownership passes to the caller, who must use free, as the block comes from realloc. The buffer
// is empty afterwards and can grow again.
uint8_t* GrowBuffer::release() {
    uint8_t* p = data_;
    data_ = nullptr;
    capacity_ = 0;
    return p;
}

// Has to come before init, which already loads and decrypts the first chunk.
bool PackedInput::setKey(const uint8_t key[32], const uint8_t iv[16]) {
    // CBC works on whole blocks; an encrypted area of any other size is damage.
    if (size_ % 16 != 0) return false;
    encrypted_ = true;
    return cipher_.init(key, iv);
}

bool PackedInput::init() {
    size_t cap = size_t(std::min<uint64_t>(size_, kChunk));
    buf_.assign(cap + kPad, 0);
    avail_ = 0;
    size_t dropped = 0;
    return refill(0, &dropped);
}

// Here keep is the number of used bytes to discard from the front; the unread tail moves to the
// start and the rest is filled from the source. With 100 bytes loaded and keep = 90, ten bytes
// move and base_ rises by 90. *dropped tells the caller how far to shift its own positions.
bool PackedInput::refill(size_t keep, size_t* dropped) {
    if (keep > avail_) keep = avail_;
    size_t tail = avail_ - keep;
    if (keep && tail) std::memmove(buf_.data(), buf_.data() + keep, tail);
    base_ += keep;
    avail_ = tail;
    *dropped = keep;
    size_t room = buf_.size() - kPad - avail_;
    size_t n = size_t(std::min<uint64_t>(left_, room));
    // Only whole cipher blocks can be decrypted; the remainder stays counted in left_ for a later
    // call.
    if (encrypted_) n -= n % 16;
    if (n > 0) {
        uint8_t* dst = buf_.data() + avail_;
        if (!src_.read(offset_, dst, n)) return false;
        if (encrypted_ && !cipher_.decrypt(dst, dst, n)) return false;
        offset_ += n;
        left_ -= n;
        avail_ += n;
    }
    // Reads beyond the valid bytes then see zeros and not remains of the previous chunk.
    std::memset(buf_.data() + avail_, 0, buf_.size() - avail_);
    return true;
}

// Builds a canonical Huffman code from lengths of 0 to 15, where 0 means unused. start and limit
// hold the first code of a length and the one past its last, aligned to 15 bits so that decode can
// compare them with a 15-bit peek. Lengths 1, 2, 2 give the codes 0, 10, 11, with limit[1] =
// start[2] = 0x4000 and limit[2] = 0x8000.
bool Decoder::Code::build(const uint8_t* lengths, unsigned count) {
    unsigned counts[16] = {};
    for (unsigned i = 0; i < count; ++i) counts[lengths[i]]++;
    counts[0] = 0;
    int left = 1;
    for (unsigned l = 1; l <= 15; ++l) {
        // left counts the codes still free at this length. Three codes of length 1 make it 2 - 3 =
        // -1 and are refused; an incomplete set passes, and decode returns -1 for its gaps.
        left = (left << 1) - int(counts[l]);
        if (left < 0) return false;
    }
    uint32_t code = 0;
    uint16_t idx = 0;
    for (unsigned l = 1; l <= 15; ++l) {
        start[l] = code << (15 - l);
        index[l] = idx;
        code += counts[l];
        limit[l] = code << (15 - l);
        idx = uint16_t(idx + counts[l]);
        code <<= 1;
    }
    limit[16] = 1u << 15;
    // Filling each length's slots in symbol order gives equal lengths ascending codes, as a
    // canonical code requires.
    uint16_t next[16];
    for (unsigned l = 1; l <= 15; ++l) next[l] = index[l];
    for (unsigned i = 0; i < count; ++i)
        if (lengths[i]) symbols[next[lengths[i]]++] = uint16_t(i);

    std::memset(quick, 0, sizeof quick);
    quickLimit = 0;
    for (unsigned l = 1; l <= kQuickBits; ++l) {
        if (!counts[l]) continue;
        for (unsigned k = 0; k < counts[l]; ++k) {
            uint32_t c = (start[l] >> (15 - l)) + k;
            uint32_t first = c << (kQuickBits - l);
            uint32_t n = 1u << (kQuickBits - l);
            // A short code fills each entry it is a prefix of. The entry is length << 9 | symbol;
            // nine bits suffice for 306 symbols, and since lengths start at 1, an entry of 0 can
            // mean that no short code matches.
            uint16_t e = uint16_t(l << 9 | symbols[index[l] + k]);
            for (uint32_t j = 0; j < n; ++j) quick[first + j] = e;
        }
    }
    return true;
}

namespace {

// 256 literals, the filter symbol, the repeat symbol, four recent distances and 44 length slots.
constexpr unsigned kMainSymbols = 306;
constexpr unsigned kDistSymbols50 = 64;
constexpr unsigned kDistSymbols70 = 80;
constexpr unsigned kAlignSymbols = 16;
constexpr unsigned kLengthSymbols = 44;
constexpr uint32_t kMaxFilterLength = 0x400000;
constexpr size_t kMaxPendingFilters = 8192;

}  // namespace

class Decoder::Impl {
public:
    Impl(uint64_t window, uint64_t dictionary, bool direct)
        : windowSize_(size_t(window)), dictionary_(dictionary), direct_(direct) {
        win_.setLimit(windowSize_);
    }

    Status decodeMember(PackedInput& in, bool solid, bool codes80, uint64_t sizeLimit, bool exact,
                        GrowBuffer* out, uint64_t* produced);
    uint8_t* takeDirect() { return win_.release(); }

private:
    // Bits, most significant first, from in_->data() at bit position bp_.
    uint32_t peek(unsigned n) const {
        // One unaligned load; the compiler turns the shifts back into a byte swap.
        uint8_t p[8];
        std::memcpy(p, data_ + (bp_ >> 3), 8);
        uint64_t v = uint64_t(p[0]) << 56 | uint64_t(p[1]) << 48 | uint64_t(p[2]) << 40 |
                     uint64_t(p[3]) << 32 | uint64_t(p[4]) << 24 | uint64_t(p[5]) << 16 |
                     uint64_t(p[6]) << 8 | uint64_t(p[7]);
        v <<= (bp_ & 7);
        // After the shift at least 57 bits are valid, enough for n up to 32. With n = 0 this would
        // shift by 64, which is undefined, so bits handles that case itself.
        return uint32_t(v >> (64 - n));
    }
    uint32_t bits(unsigned n) {
        if (n == 0) return 0;
        uint32_t v = peek(n);
        bp_ += n;
        return v;
    }
    // Distance slot 79 needs 34 raw bits, more than bits can return, so the value is read as a
    // high part followed by 24 low bits.
    uint64_t bitsWide(unsigned n) {
        if (n <= 24) return bits(n);
        uint64_t hi = bits(n - 24);
        return hi << 24 | bits(24);
    }
    // Returns the symbol, or -1 for bits that match no code, in which case bp_ stays put. Codes
    // longer than kQuickBits are found at the first length whose limit lies above the peeked
    // value.
    int decode(const Code& c) {
        uint32_t v = peek(15);
        uint16_t e = c.quick[v >> (15 - Code::kQuickBits)];
        if (e) {
            bp_ += e >> 9;
            return e & 0x1FF;
        }
        for (unsigned l = Code::kQuickBits + 1; l <= 15; ++l) {
            if (v < c.limit[l]) {
                if (v < c.start[l]) return -1;
                bp_ += l;
                // The offset from start, cut to l bits, is the rank of the code among those of its
                // length.
                return c.symbols[c.index[l] + ((v - c.start[l]) >> (15 - l))];
            }
        }
        return -1;
    }

    // Keeps at least PackedInput::kPad readable bytes ahead of bp_.
    bool ensure() {
        // One call per symbol is enough: a match takes at most 15 + 9 + 15 + 34 + 15 = 88 bits,
        // well inside 32 bytes even with the 8-byte loads of peek. Once the input is exhausted,
        // the zero padding takes the place of further data.
        if ((bp_ >> 3) + 32 <= in_->avail() || in_->exhausted()) return true;
        size_t dropped = 0;
        if (!in_->refill(size_t(bp_ >> 3), &dropped)) return false;
        // bp_ and blockEnd_ both count from the start of the buffer, so they must move together
        // when its front is dropped.
        bp_ -= uint64_t(dropped) * 8;
        blockEnd_ -= int64_t(dropped) * 8;
        data_ = in_->data();
        return true;
    }

    Status readBlockHeader();
    Status readTables();
    Status readFilter();
    Status flush();
    bool put(uint8_t b);
    bool copy(uint64_t dist, uint32_t len);
    bool growFor(size_t n);

    // Window: bytes at [0, win_.capacity()), ring of windowSize_ once full.
    GrowBuffer win_;
    size_t windowSize_;
    uint64_t dictionary_;
    bool direct_;
    size_t pos_ = 0;
    // First window byte not yet moved to the output.
    size_t flushFrom_ = 0;
    // Bytes produced over all members so far; no match may reach back further.
    uint64_t groupProduced_ = 0;

    // Current member.
    PackedInput* in_ = nullptr;
    const uint8_t* data_ = nullptr;
    uint64_t bp_ = 0;
    // Signed because readBlockHeader rounds bp_ up before refilling: an end at bit 803 with bp_ at
    // 808 becomes -5 when 101 bytes are dropped.
    int64_t blockEnd_ = 0;
    bool lastBlock_ = false;
    bool blockTables_ = false;
    uint64_t memberProduced_ = 0;
    uint64_t outAt_ = 0;  // member bytes already moved out of the ring
    uint64_t memberLimit_ = 0;
    GrowBuffer* out_ = nullptr;
    bool codes80_ = false;
    std::vector<Decoder::Filter> filters_;

    // State kept across solid members.
    bool tablesValid_ = false;
    // The last four match distances, newest first.
    uint64_t dist_[4] = {};
    uint32_t lastLength_ = 0;
    Code main_{}, distance_{}, align_{}, length_{};
};

// A failed allocation leaves impl_ null, which decodeMember reports as OutOfMemory.
Decoder::Decoder(uint64_t window, uint64_t dictionary, bool direct)
    : impl_(new (std::nothrow) Impl(window, dictionary, direct)) {}
Decoder::~Decoder() { delete impl_; }

Status Decoder::decodeMember(PackedInput& in, bool solid, bool codes80, uint64_t sizeLimit, bool exact,
                             GrowBuffer* out, uint64_t* produced) {
    if (!impl_) return Status::OutOfMemory;
    return impl_->decodeMember(in, solid, codes80, sizeLimit, exact, out, produced);
}

uint8_t* Decoder::takeDirect() { return impl_ ? impl_->takeDirect() : nullptr; }

// Reads a flags byte, a check byte and one to three size bytes, low byte first. The check is 0x5A
// xored with the flags and size bytes: flags 0xC7 and size 0x10 need 0x8D.
Status Decoder::Impl::readBlockHeader() {
    // Block headers start on a byte boundary.
    bp_ = (bp_ + 7) & ~uint64_t(7);
    if (!ensure()) return Status::Truncated;
    // The position in the whole packed area, so that the checks go by its real end and not by the
    // padded buffer.
    uint64_t at = in_->base() + (bp_ >> 3);
    if (at >= in_->size() || in_->size() - at < 3) return Status::BadData;
    uint8_t flags = uint8_t(bits(8));
    uint8_t check = uint8_t(bits(8));
    unsigned sizeBytes = ((flags >> 3) & 3) + 1;
    if (sizeBytes == 4) return Status::BadData;
    if (in_->size() - at < 2 + sizeBytes) return Status::BadData;
    uint32_t size = 0;
    uint8_t sum = uint8_t(0x5A ^ flags);
    for (unsigned i = 0; i < sizeBytes; ++i) {
        uint32_t b = bits(8);
        sum = uint8_t(sum ^ b);
        size |= b << (8 * i);
    }
    if (sum != check) return Status::BadData;
    uint64_t dataAt = at + 2 + sizeBytes;
    if (size > in_->size() - dataAt) return Status::BadData;
    // The last byte counts for (flags & 7) + 1 bits: size 16 is 128 bits with a 7 there and 123
    // with a 2.
    int64_t bitLength = size == 0 ? 0 : int64_t(size - 1) * 8 + (flags & 7) + 1;
    blockEnd_ = int64_t(bp_) + bitLength;
    lastBlock_ = (flags & 0x40) != 0;
    blockTables_ = (flags & 0x80) != 0;
    return Status::Ok;
}

// Works in two stages: 20 short lengths build preCode, which then codes the lengths of all four
// tables as one sequence. A run may therefore cross from one table into the next.
Status Decoder::Impl::readTables() {
    uint8_t pre[20] = {};
    // The ensure in readBlockHeader covers this loop. Five header bytes and 20 times 8 bits are
    // the most that is used, so the last load starts at byte 24 and ends within the 32.
    for (unsigned i = 0; i < 20;) {
        uint8_t l = uint8_t(bits(4));
        // 15 is an escape: a following 0 means a real length of 15, any other n means n + 2 zeros,
        // so 15 and 3 give five zeros.
        if (l == 15) {
            unsigned n = bits(4);
            if (n == 0) {
                pre[i++] = 15;
            } else {
                for (n += 2; n > 0 && i < 20; --n) pre[i++] = 0;
            }
        } else {
            pre[i++] = l;
        }
    }
    Code preCode;
    if (!preCode.build(pre, 20)) return Status::BadData;

    unsigned distCount = codes80_ ? kDistSymbols70 : kDistSymbols50;
    unsigned total = kMainSymbols + distCount + kAlignSymbols + kLengthSymbols;
    // Sized for the larger distance alphabet; with the smaller one the end stays unused.
    uint8_t lengths[kMainSymbols + kDistSymbols70 + kAlignSymbols + kLengthSymbols];
    for (unsigned i = 0; i < total;) {
        if (!ensure()) return Status::Truncated;
        if (int64_t(bp_) > blockEnd_) return Status::BadData;
        int v = decode(preCode);
        if (v < 0) return Status::BadData;
        if (v < 16) {
            lengths[i++] = uint8_t(v);
            continue;
        }
        unsigned n;
        uint8_t value = 0;
        // 16 and 17 repeat the previous length, so they cannot come first; 18 and 19 write zeros.
        // 16 and 18 cover 3 to 10 entries, 17 and 19 cover 11 to 138.
        if (v == 16 || v == 17) {
            if (i == 0) return Status::BadData;
            value = lengths[i - 1];
            n = v == 16 ? 3 + bits(3) : 11 + bits(7);
        } else {
            n = v == 18 ? 3 + bits(3) : 11 + bits(7);
        }
        for (; n > 0 && i < total; --n) lengths[i++] = value;
    }
    if (int64_t(bp_) > blockEnd_) return Status::BadData;
    const uint8_t* p = lengths;
    if (!main_.build(p, kMainSymbols)) return Status::BadData;
    p += kMainSymbols;
    if (!distance_.build(p, distCount)) return Status::BadData;
    p += distCount;
    if (!align_.build(p, kAlignSymbols)) return Status::BadData;
    p += kAlignSymbols;
    if (!length_.build(p, kLengthSymbols)) return Status::BadData;
    tablesValid_ = true;
    return Status::Ok;
}

// Start and length take one to four bytes each, low byte first. The start is relative to the
// output so far: 100 after 5000 bytes means member offset 5100.
Status Decoder::Impl::readFilter() {
    uint64_t start = 0, length = 0;
    for (uint64_t* v : {&start, &length}) {
        unsigned n = bits(2) + 1;
        for (unsigned i = 0; i < n; ++i) *v |= uint64_t(bits(8)) << (8 * i);
    }
    uint8_t type = uint8_t(bits(3));
    uint8_t channels = 0;
    if (type == 0) channels = uint8_t(bits(5) + 1);
    if (type > 3) return Status::BadData;
    if (length > kMaxFilterLength) return Status::BadData;
    start += memberProduced_;
    if (start > memberLimit_ || length > memberLimit_ - start) return Status::BadData;
    if (!filters_.empty()) {
        const Filter& last = filters_.back();
        // Ranges come in ascending order without overlap, so each byte is filtered at most once
        // and the count below can stop early.
        if (start < last.start + last.length) return Status::BadData;
    }
    if (length == 0) return Status::Ok;
    // Only filters still waiting for bytes count against the cap.
    size_t pending = 0;
    for (auto it = filters_.rbegin(); it != filters_.rend() && it->start + it->length > memberProduced_;
         ++it)
        if (++pending >= kMaxPendingFilters) return Status::BadData;
    // With neither an output nor direct mode the bytes just feed the window for later members,
    // which refer to unfiltered data, so the filter is checked and then dropped.
    if (out_ || direct_) {
        // Filters run once the member is complete; their number is kept to a
        // small share of the output.
        if (filters_.size() >= kMaxPendingFilters && filters_.size() >= memberLimit_ / 4096)
            return Status::BadData;
        filters_.push_back(Filter{start, uint32_t(length), type, channels});
    }
    return Status::Ok;
}

bool Decoder::Impl::growFor(size_t n) {
    size_t need = pos_ + n;
    if (need > windowSize_) need = windowSize_;
    return win_.reserve(need);
}

// Called when the ring is full and at the end of a member. In direct mode the bytes are already in
// place, so the mark alone moves.
Status Decoder::Impl::flush() {
    if (direct_ || pos_ == flushFrom_) {
        flushFrom_ = pos_;
        return Status::Ok;
    }
    size_t n = pos_ - flushFrom_;
    if (out_) {
        if (!out_->reserve(size_t(outAt_) + n)) return Status::OutOfMemory;
        std::memcpy(out_->data() + outAt_, win_.data() + flushFrom_, n);
    }
    outAt_ += n;
    flushFrom_ = pos_;
    return Status::Ok;
}

// The window grows until it reaches windowSize_. After that a full ring is flushed before writing
// restarts at 0, or bytes not yet copied out would be overwritten.
bool Decoder::Impl::put(uint8_t b) {
    if (pos_ >= win_.capacity()) {
        if (pos_ >= windowSize_) {
            if (flush() != Status::Ok) return false;
            pos_ = flushFrom_ = 0;
        } else if (!growFor(1)) {
            return false;
        }
    }
    win_.data()[pos_++] = b;
    return true;
}

// The fast path needs room in the allocated window and a source that does not wrap. Otherwise the
// window grows, or, at full size, the bytes go one by one through put. The caller has already
// checked dist and len.
bool Decoder::Impl::copy(uint64_t dist, uint32_t len) {
    uint8_t* w = win_.data();
    if (pos_ + len <= win_.capacity() && dist <= pos_) {
        uint8_t* dst = w + pos_;
        const uint8_t* src = dst - dist;
        // From distance 8 on, a word is read entirely before the place it is written to. Shorter
        // distances feed on bytes just written, as when distance 1 repeats one byte len times.
        if (dist >= 8) {
            uint32_t i = 0;
            for (; i + 8 <= len; i += 8) std::memcpy(dst + i, src + i, 8);
            for (; i < len; ++i) dst[i] = src[i];
        } else {
            for (uint32_t i = 0; i < len; ++i) dst[i] = src[i];
        }
        pos_ += len;
        return true;
    }
    // One retry is enough: afterwards either pos_ + len fits or the capacity has reached
    // windowSize_.
    if (pos_ + len > win_.capacity() && win_.capacity() < windowSize_) {
        if (!growFor(len)) return false;
        return copy(dist, len);
    }
    // Across the end of the ring.
    size_t src = dist <= pos_ ? pos_ - size_t(dist) : pos_ + windowSize_ - size_t(dist);
    // Source and target wrap separately. With a window of 1000, pos_ 10 and distance 30 the source
    // starts at 980.
    for (uint32_t i = 0; i < len; ++i) {
        uint8_t b = win_.data()[src];
        if (++src == windowSize_) src = 0;
        if (!put(b)) return false;
    }
    return true;
}

// The window and pos_ carry on from the previous member, while positions in the input and counts
// for the member start at 0. *produced is set after the last flush and before the filters run, so
// it is 0 after an earlier failure.
Status Decoder::Impl::decodeMember(PackedInput& in, bool solid, bool codes80, uint64_t sizeLimit,
                                   bool exact, GrowBuffer* out, uint64_t* produced) {
    *produced = 0;
    in_ = &in;
    data_ = in.data();
    bp_ = 0;
    blockEnd_ = 0;
    out_ = direct_ ? nullptr : out;
    memberProduced_ = 0;
    outAt_ = 0;
    memberLimit_ = sizeLimit;
    filters_.clear();
    // Tables of the other distance code size cannot be continued.
    if (solid && codes80 != codes80_) tablesValid_ = false;
    if (!solid) {
        tablesValid_ = false;
        std::fill(std::begin(dist_), std::end(dist_), 0);
        lastLength_ = 0;
    }
    codes80_ = codes80;
    // Bytes before pos_ belong to earlier members and must not reach this output.
    flushFrom_ = pos_;

    Status status = Status::Ok;
    for (;;) {
        status = readBlockHeader();
        if (status != Status::Ok) return status;
        // A block without tables goes on with those of the block before, which in a solid member
        // may be the previous member's.
        if (blockTables_) {
            status = readTables();
            if (status != Status::Ok) return status;
        } else if (!tablesValid_) {
            return Status::BadData;
        }
        while (int64_t(bp_) < blockEnd_) {
            if (!ensure()) return Status::Truncated;
            int sym = decode(main_);
            if (sym < 0) return Status::BadData;
            if (sym < 256) {
                if (memberProduced_ >= memberLimit_) return Status::BadData;
                if (pos_ < win_.capacity()) {
                    win_.data()[pos_++] = uint8_t(sym);
                } else if (!put(uint8_t(sym))) {
                    return Status::OutOfMemory;
                }
                ++memberProduced_;
                ++groupProduced_;
                continue;
            }
            if (sym == 256) {
                status = readFilter();
                if (status != Status::Ok) return status;
                continue;
            }
            uint32_t len;
            uint64_t dist;
            // 257 repeats the last match with the same length and distance; before the first match
            // it does nothing.
            if (sym == 257) {
                if (lastLength_ == 0) continue;
                len = lastLength_;
                dist = dist_[0];
            } else if (sym < 262) {
                // 258 to 261 pick a recent distance and move it to the front: taking the third of
                // 10, 20, 30, 40 leaves 30, 10, 20, 40.
                unsigned i = unsigned(sym - 258);
                dist = dist_[i];
                for (; i > 0; --i) dist_[i] = dist_[i - 1];
                dist_[0] = dist;
                int slot = decode(length_);
                if (slot < 0) return Status::BadData;
                if (slot < 8) {
                    len = uint32_t(slot) + 2;
                } else {
                    // Slot 13 has b = 2 and a base of 5 << 2 = 20, so two more bits select a
                    // length from 22 to 25.
                    unsigned b = unsigned(slot) / 4 - 1;
                    len = 2 + ((4u | (unsigned(slot) & 3)) << b) + bits(b);
                }
                lastLength_ = len;
            } else {
                unsigned slot = unsigned(sym - 262);
                if (slot < 8) {
                    len = slot + 2;
                } else {
                    unsigned b = slot / 4 - 1;
                    len = 2 + ((4u | (slot & 3)) << b) + bits(b);
                }
                int ds = decode(distance_);
                if (ds < 0) return Status::BadData;
                if (ds < 4) {
                    dist = uint64_t(ds) + 1;
                } else {
                    // Slot 9 has b = 3 and a base of 3 << 3 = 24, so three more bits select a
                    // distance from 25 to 32.
                    unsigned b = unsigned(ds) / 2 - 1;
                    uint64_t base = uint64_t(2 | (ds & 1)) << b;
                    if (b < 4) {
                        dist = base + bits(b) + 1;
                    } else {
                        // With four or more extra bits the lowest four come from the align code
                        // and just the ones above them are raw.
                        uint64_t high = bitsWide(b - 4);
                        int low = decode(align_);
                        if (low < 0) return Status::BadData;
                        dist = base + (high << 4) + uint64_t(low) + 1;
                    }
                }
                // New distances lengthen the match the further they reach: 0x3000 adds 2. Recent
                // distances get no such addition, but 257 repeats the lengthened value kept in
                // lastLength_.
                if (dist > 0x100) {
                    ++len;
                    if (dist > 0x2000) {
                        ++len;
                        if (dist > 0x40000) ++len;
                    }
                }
                dist_[3] = dist_[2];
                dist_[2] = dist_[1];
                dist_[1] = dist_[0];
                dist_[0] = dist;
                lastLength_ = len;
            }
            // Nothing before the group's first byte, nothing beyond the dictionary.
            if (dist == 0 || dist > groupProduced_ || dist > dictionary_ || dist > windowSize_)
                return Status::BadData;
            if (len > memberLimit_ - memberProduced_) return Status::BadData;
            if (!copy(dist, len)) return Status::OutOfMemory;
            memberProduced_ += len;
            groupProduced_ += len;
        }
        // The loop tests the position where a symbol starts, so the last one may have run past the
        // end of the block, which is damage.
        if (int64_t(bp_) > blockEnd_) return Status::BadData;
        if (lastBlock_) break;
    }
    // Without exact, the limit is an upper bound and a shorter member is accepted.
    if (exact && memberProduced_ != memberLimit_) return Status::BadData;
    status = flush();
    if (status != Status::Ok) return status;
    *produced = memberProduced_;
    // Filter offsets count from the member's first byte, so direct mode needs a member that starts
    // at window position 0 and has not wrapped.
    if (direct_) {
        if (!applyFilters(filters_, win_.data(), memberProduced_)) return Status::BadData;
    } else if (out_) {
        if (!applyFilters(filters_, out_->data(), memberProduced_)) return Status::BadData;
    }
    return Status::Ok;
}

// Works in place, one filter after the other; on false, earlier filters have already changed the
// data. The range is tested again because readFilter compared it with the limit, not with what was
// really produced.
bool applyFilters(const std::vector<Decoder::Filter>& filters, uint8_t* out, uint64_t size) {
    std::vector<uint8_t> scratch;
    for (const Decoder::Filter& f : filters) {
        if (f.start > size || f.length > size - f.start) return false;
        uint8_t* b = out + f.start;
        size_t n = f.length;
        switch (f.type) {
            case 0: {  // DELTA: the channels are stored one after the other
                // The output interleaves the channels, so the input must be a copy. With two
                // channels and five bytes, the first three go to positions 0, 2, 4 and the other
                // two to 1 and 3, each being subtracted from the previous value of its channel.
                scratch.assign(b, b + n);
                size_t k = 0;
                for (unsigned ch = 0; ch < f.channels; ++ch) {
                    uint8_t prev = 0;
                    for (size_t j = ch; j < n; j += f.channels) {
                        prev = uint8_t(prev - scratch[k++]);
                        b[j] = prev;
                    }
                }
                break;
            }
            case 1:
            case 2: {  // x86 CALL (and JMP) operands back from absolute to relative
                constexpr uint32_t kSpan = 0x1000000;
                bool jumps = f.type == 2;
                // The opcode needs four operand bytes inside the range. They are skipped after
                // use, so operand bytes are not mistaken for opcodes.
                for (size_t i = 0; i + 4 < n;) {
                    uint8_t op = b[i++];
                    if (op != 0xE8 && !(jumps && op == 0xE9)) continue;
                    // Position of the operand, not of the opcode, within the member, wrapped at 16
                    // MiB.
                    uint32_t off = uint32_t((f.start + i) % kSpan);
                    uint32_t addr = uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 |
                                    uint32_t(b[i + 3]) << 24;
                    bool write = false;
                    uint32_t value = 0;
                    // Values outside the two ranges stay as they are. With off = 0x100, 0x500
                    // becomes 0x400, and 0xFFFFFF80, which is negative but not after adding off,
                    // becomes 0x00FFFF80.
                    if (addr & 0x80000000u) {
                        if (((addr + off) & 0x80000000u) == 0) {
                            value = addr + kSpan;
                            write = true;
                        }
                    } else if (addr < kSpan) {
                        value = addr - off;
                        write = true;
                    }
                    if (write) {
                        b[i] = uint8_t(value);
                        b[i + 1] = uint8_t(value >> 8);
                        b[i + 2] = uint8_t(value >> 16);
                        b[i + 3] = uint8_t(value >> 24);
                    }
                    i += 4;
                }
                break;
            }
            case 3: {  // ARM BL targets
                for (size_t i = 0; i + 3 < n; i += 4) {
                    // 0xEB is the top byte of an unconditional BL, whose 24-bit operand counts
                    // words, hence the division by 4. At position 400 a stored 150 becomes 50, and
                    // the result wraps within 24 bits.
                    if (b[i + 3] != 0xEB) continue;
                    uint32_t v = uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16;
                    v -= uint32_t((f.start + i) / 4);
                    b[i] = uint8_t(v);
                    b[i + 1] = uint8_t(v >> 8);
                    b[i + 2] = uint8_t(v >> 16);
                }
                break;
            }
            default: return false;
        }
    }
    return true;
}

}  // namespace rar::v5
