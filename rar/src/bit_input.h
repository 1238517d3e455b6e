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
        return count ? uint32_t(buf_ >> (64 - count)) : 0;
    }
    void skip(unsigned count) {
        if (count_ < count) refill();
        buf_ <<= count;
        count_ -= count;
        consumed_ += count;
    }
    uint32_t read(unsigned count) {
        uint32_t v = peek(count);
        skip(count);
        return v;
    }
    bool readBit() { return read(1) != 0; }

    bool overrun() const { return consumed_ > uint64_t(size_) * 8; }

private:
    void refill() {
        while (count_ <= 56) {
            uint8_t b = 0;
            if (pos_ < size_) b = data_[pos_++];
            buf_ |= uint64_t(b) << (56 - count_);
            count_ += 8;
        }
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    uint64_t buf_ = 0;
    unsigned count_ = 0;
    uint64_t consumed_ = 0;
};

}  // namespace rar
