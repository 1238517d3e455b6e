#pragma once
// One member's packed data read in bounded chunks from the archive's byte
// source, decrypted chunk by chunk when the member is encrypted. The decoders
// pull from it through BitInput; a stored member is copied straight out of it.
#include <cstddef>
#include <cstdint>
#include <cstdint>

#include "byte_source.h"

namespace rar {

// Decrypts consecutive chunks of one stream in place. Block ciphers are only
// ever given whole blocks (PackedStream trims the stream to blockSize()).
class StreamCipher {
public:
    virtual ~StreamCipher() = default;
    virtual size_t blockSize() const { return 1; }
    virtual void decrypt(uint8_t* data, size_t size) = 0;
};

class PackedStream {
public:
    PackedStream(const ByteSource& source, uint64_t offset, uint64_t size,
                 StreamCipher* cipher = nullptr);

    // Copies up to n next bytes into dst and returns how many; 0 at the end or
    // once a read failed (the archive shrank or could not be read).
    size_t read(uint8_t* dst, size_t n);

    uint64_t size() const { return size_; }
    // The whole stream in place when it needs no decryption and the source
    // holds it in memory; null otherwise.
    const uint8_t* view() const {
        return cipher_ || size_ > SIZE_MAX ? nullptr : source_.view(offset_, size_t(size_));
    }
    bool failed() const { return failed_; }

private:
    const ByteSource& source_;
    uint64_t offset_;
    uint64_t size_;
    uint64_t pos_ = 0;
    StreamCipher* cipher_;
    bool failed_ = false;
};

}  // namespace rar
