#pragma once
// Most-significant-bit-first reader over one member's packed data. Peeks past
// the end see zero bits so that a decoder can look ahead freely; consuming past
// the end sets overrun(), which every decode loop checks, so a stream that ends
// early is a failure and never a hang.
#include <cstddef>
#include <cstdint>

namespace rar {

class BitInput {
public:
    BitInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // Up to 32 bits, first-read bit most significant.
    uint32_t peek(unsigned count) {
        if (count_ < count) refill();
        return uint32_t((buf_ >> 1) >> (63 - count));
    }
    void skip(unsigned count) {
        if (count_ < count) refill();
        buf_ <<= count;
        count_ -= count;
    }
    uint32_t read(unsigned count) {
        uint32_t v = peek(count);
        skip(count);
        return v;
    }
    bool readBit() { return read(1) != 0; }

    // Bits consumed = bytes loaded (real or padding) * 8 - bits still buffered.
    bool overrun() const { return pos_ * 8 - count_ > uint64_t(size_) * 8; }

private:
    // Fills the buffer to at least 57 bits. Bits below the valid ones are
    // either zero or the true next bits of the stream, so loading a byte
    // again ORs in the same value.
    void refill() {
        if (pos_ <= size_ && size_ - pos_ >= 8) {
            uint64_t v = 0;
            for (int i = 0; i < 8; ++i) v = v << 8 | data_[pos_ + size_t(i)];
            buf_ |= v >> count_;
            unsigned take = (63 - count_) >> 3;
            pos_ += take;
            count_ += take * 8;
            return;
        }
        while (count_ <= 56) {
            uint8_t b = pos_ < size_ ? data_[pos_] : 0;
            ++pos_;
            buf_ |= uint64_t(b) << (56 - count_);
            count_ += 8;
        }
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;  // runs past size_ while padding with zeros
    uint64_t buf_ = 0;
    unsigned count_ = 0;
};

}  // namespace rar
