/*
 * Serves a byte range of the source in chunks of whole cipher blocks, decrypting them in place and
 * giving nothing more after a failed read.
 */
#include "packed_stream.h"

namespace rar {

PackedStream::PackedStream(const ByteSource& source, uint64_t offset, uint64_t size,
                           StreamCipher* cipher)
    : source_(source), offset_(offset), size_(size), cipher_(cipher) {
    // A block cipher's padding is no part of the data.
    if (cipher_) size_ -= size_ % cipher_->blockSize();
}

size_t PackedStream::read(uint8_t* dst, size_t n) {
    if (failed_ || pos_ >= size_) return 0;
    if (n > size_ - pos_) n = size_t(size_ - pos_);
    // With a cipher, a request smaller than one block yields 0 even before the end.
    if (cipher_) n -= n % cipher_->blockSize();
    if (n == 0) return 0;
    if (!source_.read(offset_ + pos_, dst, n)) {
        failed_ = true;
        return 0;
    }
    if (cipher_) cipher_->decrypt(dst, n);
    pos_ += n;
    return n;
}

}  // namespace rar
