#pragma once
// Most-significant-bit-first reader over one member's packed data, either a
// block in memory or a PackedStream pulled through a small buffer. Peeks past
// the end see zero bits so that a decoder can look ahead freely; consuming past
// the end sets overrun(), which every decode loop checks, so a stream that ends
// early is a failure and never a hang. A stream whose read fails ends there.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "packed_stream.h"

namespace rar {

class BitInput {
public:
    BitInput(const uint8_t* data, size_t size) : data_(data), size_(size), total_(size) {}
    // A stream the source holds in memory is read in place.
    explicit BitInput(PackedStream& stream) : data_(stream.view()), size_(0), total_(stream.size()) {
        if (data_)
            size_ = size_t(total_);
        else
            data_ = buf_, stream_ = &stream;
    }
    BitInput(const BitInput&) = delete;
    BitInput& operator=(const BitInput&) = delete;

    // Up to 32 bits, first-read bit most significant.
    uint32_t peek(unsigned count) {
        if (count_ < count) refill();
        return uint32_t((buf64_ >> 1) >> (63 - count));
    }
    void skip(unsigned count) {
        if (count_ < count) refill();
        buf64_ <<= count;
        count_ -= count;
    }
    uint32_t read(unsigned count) {
        uint32_t v = peek(count);
        skip(count);
        return v;
    }
    bool readBit() { return read(1) != 0; }
    // Drops the bits up to the next byte boundary.
    void align() { skip(count_ & 7); }

    uint64_t bitsConsumed() const { return (base_ + pos_) * 8 - count_; }
    // Only once zero bytes are loaded (pos_ past size_) can more bits than
    // the stream holds have been consumed.
    bool overrun() const { return pos_ > size_ && bitsConsumed() > total_ * 8; }
    // Past the end by more than `slack` bytes: the range decoder fetches a
    // few bytes ahead of what it decodes.
    bool overrunBy(uint64_t slack) const { return bitsConsumed() > (total_ + slack) * 8; }
    // Bytes of the stream not yet consumed (0 once past the end).
    uint64_t bytesLeft() const {
        uint64_t used = (bitsConsumed() + 7) / 8;
        return used < total_ ? total_ - used : 0;
    }
    bool failed() const { return stream_ && stream_->failed(); }

private:
    static constexpr size_t kBufferSize = 16384;

    // Fills the bit buffer to at least 57 bits. Bits below the valid ones are
    // either zero or the true next bits of the stream, so loading a byte
    // again ORs in the same value.
    void refill() {
        if (stream_ && pos_ <= size_ && size_ - pos_ < 8) more();
        if (pos_ <= size_ && size_ - pos_ >= 8) {
            uint64_t v = 0;
            for (int i = 0; i < 8; ++i) v = v << 8 | data_[pos_ + size_t(i)];
            buf64_ |= v >> count_;
            unsigned take = (63 - count_) >> 3;
            pos_ += take;
            count_ += take * 8;
            return;
        }
        while (count_ <= 56) {
            uint8_t b = pos_ < size_ ? data_[pos_] : 0;
            ++pos_;
            buf64_ |= uint64_t(b) << (56 - count_);
            count_ += 8;
        }
    }

    // Moves the unread tail to the front of the buffer and appends the next
    // chunk of the stream. A failed read shortens the stream to what was read.
    void more() {
        size_t keep = size_ - pos_;
        if (keep) std::memmove(buf_, buf_ + pos_, keep);
        base_ += pos_;
        pos_ = 0;
        size_ = keep;
        size_ += stream_->read(buf_ + keep, kBufferSize - keep);
        if (stream_->failed()) total_ = base_ + size_;
    }

    const uint8_t* data_;
    size_t size_;        // bytes valid in data_
    size_t pos_ = 0;     // next byte of data_ to load; runs past size_ when padding with zeros
    uint64_t base_ = 0;  // stream offset of data_[0]
    uint64_t total_;     // bytes in the whole stream
    PackedStream* stream_ = nullptr;
    uint64_t buf64_ = 0;
    unsigned count_ = 0;
    uint8_t buf_[kBufferSize];
};

}  // namespace rar
