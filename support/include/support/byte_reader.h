#pragma once
// Bounded little-endian reads over untrusted bytes. Failure is sticky: once a
// read runs past the end, every later read fails too, so a parser may check
// ok() once after a group of reads.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace support {

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t remaining() const { return ok_ ? size_ - pos_ : 0; }
    size_t position() const { return pos_; }
    size_t size() const { return size_; }
    bool ok() const { return ok_; }

    // Moves to an absolute offset; offsets past the end fail.
    bool seek(size_t offset) {
        if (!ok_ || offset > size_) return fail();
        pos_ = offset;
        return true;
    }
    bool skip(size_t count) {
        if (count > remaining()) return fail();
        pos_ += count;
        return true;
    }
    bool readU8(uint8_t& v) {
        if (remaining() < 1) return fail();
        v = data_[pos_++];
        return true;
    }
    bool readU16le(uint16_t& v) {
        if (remaining() < 2) return fail();
        v = uint16_t(data_[pos_] | data_[pos_ + 1] << 8);
        pos_ += 2;
        return true;
    }
    bool readU32le(uint32_t& v) {
        if (remaining() < 4) return fail();
        v = uint32_t(data_[pos_]) | uint32_t(data_[pos_ + 1]) << 8 | uint32_t(data_[pos_ + 2]) << 16 |
            uint32_t(data_[pos_ + 3]) << 24;
        pos_ += 4;
        return true;
    }
    bool readS32le(int32_t& v) {
        uint32_t u = 0;
        if (!readU32le(u)) return false;
        std::memcpy(&v, &u, sizeof v);
        return true;
    }
    bool readU64le(uint64_t& v) {
        uint32_t lo = 0, hi = 0;
        if (!readU32le(lo) || !readU32le(hi)) return false;
        v = uint64_t(hi) << 32 | lo;
        return true;
    }
    bool readBytes(void* out, size_t count) {
        if (count > remaining()) return fail();
        if (count) std::memcpy(out, data_ + pos_, count);
        pos_ += count;
        return true;
    }
    // A view of the next `count` bytes, which are consumed; null when fewer remain.
    const uint8_t* take(size_t count) {
        if (count > remaining()) {
            fail();
            return nullptr;
        }
        const uint8_t* p = data_ + pos_;
        pos_ += count;
        return p;
    }
    // The unread bytes, without consuming them.
    const uint8_t* current() const { return data_ + pos_; }

private:
    bool fail() {
        ok_ = false;
        return false;
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace support
