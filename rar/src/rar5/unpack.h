#pragma once
// Decoder of the RAR 5 compressed stream (algorithm versions 50 and 70):
// blocks with their own bit lengths, four canonical prefix codes, a window
// of the dictionary size, the distance cache, and the DELTA, E8, E8E9 and ARM
// filters. The decoder keeps its state between the members of a solid group.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_source.h"
#include "rar5/crypto.h"
#include "rar_status.h"

namespace rar::v5 {

// A malloc'ed block that grows on demand up to a limit, so that memory follows
// the bytes really produced rather than a size a header claims. Large blocks
// grow by remapping, without a second copy.
class GrowBuffer {
public:
    GrowBuffer() = default;
    ~GrowBuffer() { std::free(data_); }
    GrowBuffer(const GrowBuffer&) = delete;
    GrowBuffer& operator=(const GrowBuffer&) = delete;

    void setLimit(size_t limit) { limit_ = limit; }
    size_t limit() const { return limit_; }
    size_t capacity() const { return capacity_; }
    uint8_t* data() { return data_; }
    // At least `need` bytes (need <= limit); false when memory runs out.
    [[nodiscard]] bool reserve(size_t need);
    // Hands the block to the caller.
    uint8_t* release();

private:
    uint8_t* data_ = nullptr;
    size_t capacity_ = 0;
    size_t limit_ = 0;
};

// The packed bytes of one member, read through bounded reads in chunks and
// decrypted on the way when the member is encrypted.
class PackedInput {
public:
    static constexpr size_t kChunk = 64 * 1024;
    static constexpr size_t kPad = 64;

    PackedInput(const ByteSource& src, uint64_t offset, uint64_t size)
        : src_(src), offset_(offset), left_(size), size_(size) {}
    [[nodiscard]] bool setKey(const uint8_t key[32], const uint8_t iv[16]);
    [[nodiscard]] bool init();

    // Moves the bytes from `keep` on to the front and appends the next chunk.
    // Returns the number of bytes dropped from the front.
    [[nodiscard]] bool refill(size_t keep, size_t* dropped);

    const uint8_t* data() const { return buf_.data(); }
    size_t avail() const { return avail_; }
    uint64_t base() const { return base_; }  // stream offset of data()[0]
    uint64_t size() const { return size_; }
    bool exhausted() const { return left_ == 0; }

private:
    const ByteSource& src_;
    uint64_t offset_;
    uint64_t left_;
    uint64_t size_;
    uint64_t base_ = 0;
    std::vector<uint8_t> buf_;
    size_t avail_ = 0;
    bool encrypted_ = false;
    CbcDecryptor cipher_;
};

class Decoder {
public:
    // `window`: ring size (what the solid group can reach); `dictionary`:
    // largest distance allowed. With `direct` the window is the member output
    // itself and never wraps (a single non-solid member).
    Decoder(uint64_t window, uint64_t dictionary, bool direct);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Decodes one member from its packed input. `sizeLimit` is the member's
    // unpacked size (the most it may produce); `exact` requires exactly that
    // many bytes. `out` receives the filtered bytes unless null (a member
    // decoded only for the state it leaves). With `direct` out is ignored and
    // takeDirect() gives the bytes. `distCodes80` selects the version-70 code.
    [[nodiscard]] Status decodeMember(PackedInput& in, bool solid, bool distCodes80, uint64_t sizeLimit,
                                      bool exact, GrowBuffer* out, uint64_t* produced);
    uint8_t* takeDirect();

    struct Filter {
        uint64_t start;
        uint32_t length;
        uint8_t type;
        uint8_t channels;
    };

    struct Code {
        static constexpr unsigned kQuickBits = 10;
        uint16_t quick[1u << kQuickBits];  // (length << 9) | symbol, 0 = slow path
        uint32_t limit[17];                // left-justified 15-bit upper bounds per length
        uint32_t start[17];
        uint16_t index[17];
        uint16_t symbols[306];
        uint32_t quickLimit;
        [[nodiscard]] bool build(const uint8_t* lengths, unsigned count);
    };

private:
    class Impl;
    Impl* impl_;
};

// Runs the member's filters over its output (positions counted from the member's first byte).
[[nodiscard]] bool applyFilters(const std::vector<Decoder::Filter>& filters, uint8_t* out,
                                uint64_t size);

}  // namespace rar::v5
