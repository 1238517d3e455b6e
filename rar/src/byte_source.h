#pragma once
// Random-access bytes of an archive: a block in memory, or a file read with
// pread through the caller's buffers. Nothing is mapped, so a file that
// shrinks while it is read gives failed reads, never a signal.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rar_status.h"

namespace rar {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // Size of the archive when it was opened.
    uint64_t size() const { return size_; }

    // Copies the n bytes at offset into dst. False when any of them is not
    // there: past the end, a read error, or a file that shrank since open.
    [[nodiscard]] virtual bool read(uint64_t offset, void* dst, size_t n) const = 0;

    // The n bytes at offset in place, where the source holds them in memory;
    // null otherwise (then read() copies them).
    virtual const uint8_t* view(uint64_t offset, size_t n) const {
        (void)offset;
        (void)n;
        return nullptr;
    }

protected:
    ByteSource() = default;
    uint64_t size_ = 0;
};

class MemorySource final : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data) { size_ = size; }
    [[nodiscard]] bool read(uint64_t offset, void* dst, size_t n) const override {
        if (offset > size_ || n > size_ - offset) return false;
        if (n) std::memcpy(dst, data_ + offset, n);
        return true;
    }
    // The bytes themselves, for readers that can use them in place.
    const uint8_t* data() const { return data_; }
    const uint8_t* view(uint64_t offset, size_t n) const override {
        if (offset > size_ || n > size_ - offset) return nullptr;
        return data_ + offset;
    }

private:
    const uint8_t* data_;
};

// A regular file opened without blocking (a FIFO or device never stalls the
// caller) and checked with fstat before anything is read. Small reads (the
// headers) are served from one cached block of the file, so that walking a
// long list of members costs a read per block rather than two per header.
class FileSource final : public ByteSource {
public:
    FileSource() = default;
    ~FileSource() override;
    [[nodiscard]] Status open(const char* path);
    [[nodiscard]] bool read(uint64_t offset, void* dst, size_t n) const override;

private:
    static constexpr size_t kBlockSize = 16384;
    [[nodiscard]] bool readFile(uint64_t offset, void* dst, size_t n) const;

    int fd_ = -1;
    mutable uint8_t block_[kBlockSize];
    mutable uint64_t blockStart_ = 0;
    mutable size_t blockBytes_ = 0;
};

}  // namespace rar
