/*
 * Serves bounds-checked reads from one descriptor, which the object owns and closes. open() stores
 * the descriptor and size only after its checks pass, and until then read() fails. Small reads are
 * copied from the cached block, while larger ones go through readFile() straight into the caller's
 * buffer.
 */
#include "byte_source.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace rar {

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

Status FileSource::open(const char* path) {
    if (!path) return Status::BadArgument;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Status::OpenFailed;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        ::close(fd);
        return Status::OpenFailed;
    }
    fd_ = fd;
    size_ = uint64_t(info.st_size);
    return Status::Ok;
}

bool FileSource::read(uint64_t offset, void* dst, size_t n) const {
    // Compared by subtraction because offset + n could wrap.
    if (fd_ < 0 || offset > size_ || n > size_ - offset) return false;
    if (n > kBlockSize / 2) return readFile(offset, dst, n);
    if (offset < blockStart_ || offset + n > blockStart_ + blockBytes_) {
        const uint64_t left = size_ - offset;
        const size_t want = left < kBlockSize ? size_t(left) : kBlockSize;
        // Emptied before the refill, so a read that fails halfway cannot leave overwritten bytes
        // marked as valid.
        blockBytes_ = 0;
        if (!readFile(offset, block_, want)) return false;
        blockStart_ = offset;
        blockBytes_ = want;
    }
    if (n) std::memcpy(dst, block_ + (offset - blockStart_), n);
    return true;
}

bool FileSource::readFile(uint64_t offset, void* dst, size_t n) const {
    auto* p = static_cast<uint8_t*>(dst);
    while (n > 0) {
        ssize_t got = ::pread(fd_, p, n, off_t(offset));
        // A signal interrupted the call before any data arrived, so it is simply repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;  // error, or the file shrank under us
        p += got;
        n -= size_t(got);
        offset += uint64_t(got);
    }
    return true;
}

}  // namespace rar
