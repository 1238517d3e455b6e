#include "vfs/data_buffer.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "regular_file.h"

DataBuffer::DataBuffer(void* bytes, int length) {
    if (!bytes) return;
    const size_t n = length > 0 ? size_t(length) : 0;
    auto* block = static_cast<uint8_t*>(bytes);
    // The terminating zero goes into the block when it has room after the
    // data, as the archive sources allocate it; otherwise the block grows.
    if (::malloc_usable_size(block) <= n) {
        block = static_cast<uint8_t*>(std::realloc(bytes, n + 1));
        if (!block) {
            std::free(bytes);
            return;
        }
    }
    block[n] = 0;
    bytes_ = block;
    length_ = int(n);
}

DataBuffer::DataBuffer(const char* path) {
    // The host separator is '/', so the path is used as given. The open must
    // not wait for a writer (a FIFO) or a device: only a regular file is read.
    const int fd = openRegularFile(path);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0 || st.st_size > INT_MAX) {
        ::close(fd);
        return;
    }
    const size_t size = size_t(st.st_size);
    // One byte more for the terminating zero; a zero-byte file still gets a
    // block, so that isOk() tells it from a missing one.
    bytes_ = static_cast<uint8_t*>(std::malloc(size + 1));
    if (!bytes_) {
        ::close(fd);
        return;
    }
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, bytes_ + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            got = 0;  // a failed read leaves nothing readable
            break;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    bytes_[got] = 0;
    length_ = int(got);
    ::close(fd);
}

DataBuffer::~DataBuffer() { std::free(bytes_); }

int DataBuffer::seek(int offset) {
    position_ = offset;
    if (position_ > length_) position_ = length_;
    if (position_ < 0) position_ = 0;
    return position_;
}

int DataBuffer::skip(int count) {
    long long target = (long long)position_ + count;
    if (target > length_) target = length_;
    if (target < 0) target = 0;
    position_ = int(target);
    return position_;
}

int DataBuffer::getBytes(void* dest, int count) {
    if (position_ >= length_) return -1;
    if (count < 0) count = 0;
    int n = count < length_ - position_ ? count : length_ - position_;
    if (n > 0) std::memcpy(dest, bytes_ + position_, size_t(n));
    position_ += n;
    return n;
}

bool DataBuffer::getString(std::string& out, char delimiter) {
    if (position_ >= length_) return false;
    const uint8_t delim = uint8_t(delimiter);
    int start = position_;
    while (position_ < length_ && bytes_[position_] != delim) ++position_;
    out.assign(reinterpret_cast<const char*>(bytes_ + start), size_t(position_ - start));
    if (position_ < length_) ++position_;
    if (delim == '\r' && position_ < length_ && bytes_[position_] == '\n') ++position_;
    return true;
}
