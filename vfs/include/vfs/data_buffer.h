#pragma once
// A whole file's bytes in memory with a read position. Byte-level reads only:
// loaders decode multi-byte fields in their own format's byte order.
//
// Every buffer that holds a block has a zero byte after its last byte, not
// counted in its length, whichever source made it: a fetched text can be read
// as a C string, and getCurPtr() at the end points at that zero.
#include <cstdint>
#include <string>

class DataBuffer {
public:
    // Adopts `bytes`, a block from malloc/calloc/realloc holding `length`
    // bytes (may be null); position 0. When the block has no room after the
    // data it is grown by the terminating zero, and may move; when that fails
    // it is freed and the buffer stays empty.
    DataBuffer(void* bytes, int length);
    // Reads the whole file when `path` names a regular file; the open never
    // waits (a FIFO, a device). Anything else, a directory included, or a
    // failure to size or allocate leaves the buffer empty (isOk false); a
    // failed read leaves it ok with nothing readable.
    explicit DataBuffer(const char* path);
    ~DataBuffer();

    DataBuffer(const DataBuffer&) = delete;
    DataBuffer& operator=(const DataBuffer&) = delete;

    // True when a block is held, also for a file of zero bytes.
    bool isOk() const { return bytes_ != nullptr; }
    bool atEnd() const { return position_ >= length_; }
    int getLength() const { return length_; }
    int getPos() const { return position_; }

    // Address of the byte at `offset`, or null outside 0..length-1.
    uint8_t* getPtr(int offset) const {
        return offset < 0 || offset >= length_ ? nullptr : bytes_ + offset;
    }
    // Address at the read position, unchecked (one past the end when at the end).
    uint8_t* getCurPtr() const { return bytes_ + position_; }

    int seek(int offset);
    int skip(int count);

    // Next byte as 0..255, or -1 at the end.
    int getByte() { return position_ < length_ ? bytes_[position_++] : -1; }
    // Copies up to `count` bytes; -1 at the end, else the number copied.
    int getBytes(void* dest, int count);
    // Text up to `delimiter` (not stored); with CR as delimiter a following LF
    // is skipped too. False, and `out` unchanged, at the end.
    bool getString(std::string& out, char delimiter);

private:
    uint8_t* bytes_ = nullptr;
    int length_ = 0;
    int position_ = 0;
};
