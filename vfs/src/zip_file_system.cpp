#include "vfs/zip_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "support/byte_reader.h"
#include "support/checked.h"
#include "regular_file.h"
#include "zip_file_system_internal.h"

// ZIP records read here (little-endian):
//   end of central directory  "PK\5\6", 22 bytes + comment (up to 65535)
//     16 u32 offset of the central directory, 20 u16 comment length
//   central directory record  "PK\1\2", 46 bytes + name + extra + comment
//   local file header         "PK\3\4", 30 bytes + name + extra, then data
// Only 32-bit sizes and offsets; ZIP64 archives are not read.

namespace zip {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kMaxComment = 65535;
constexpr uint16_t kMaxNameLength = 1024;  // names of this length or more break the directory
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr size_t kInputPiece = 2048;

char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Sequential reads through the directory with one refillable window, so that
// a directory of many small records costs few system calls.
class Cursor {
public:
    explicit Cursor(const ArchiveFile& file) : file_(file), window_(kWindow) {}

    // Up to `count` bytes at `offset` (count <= kWindow); fewer at the end of the file.
    support::ByteReader read(uint64_t offset, size_t count) {
        if (offset < start_ || offset - start_ + count > length_) {
            start_ = offset;
            length_ = file_.readAt(offset, window_.data(), window_.size());
        }
        size_t at = size_t(offset - start_);
        size_t got = at < length_ ? std::min(count, length_ - at) : 0;
        return support::ByteReader(window_.data() + at, got);
    }

private:
    static constexpr size_t kWindow = 64 * 1024;
    const ArchiveFile& file_;
    std::vector<uint8_t> window_;
    uint64_t start_ = 0;
    size_t length_ = 0;
};

bool readCentral(support::ByteReader& r, ZipCentralHeader& h) {
    r.readU32le(h.signature);
    r.readU16le(h.versionMadeBy);
    r.readU16le(h.versionNeeded);
    r.readU16le(h.flags);
    r.readU16le(h.method);
    r.readU16le(h.modTime);
    r.readU16le(h.modDate);
    r.readU32le(h.crc32);
    r.readU32le(h.compressedSize);
    r.readU32le(h.uncompressedSize);
    r.readU16le(h.nameLength);
    r.readU16le(h.extraLength);
    r.readU16le(h.commentLength);
    r.readU16le(h.diskStart);
    r.readU16le(h.internalAttributes);
    r.readU32le(h.externalAttributes);
    r.readU32le(h.localHeaderOffset);
    return r.ok();
}

// The offset of the end record, searched in the last 22 + 65535 bytes. The
// record nearest the end of the file whose comment reaches exactly to the end
// wins; a signature that merely sits inside an archive comment does not. When
// no candidate ends exactly there (junk appended to the archive), the one
// nearest the end is taken.
bool findEndRecord(const ArchiveFile& file, uint64_t& endOffset) {
    const uint64_t size = file.size();
    const size_t tailLength = size_t(std::min<uint64_t>(size, kEndSize + kMaxComment));
    if (tailLength < kEndSize) return false;
    const uint64_t tailStart = size - tailLength;
    std::vector<uint8_t> tail(tailLength);
    const size_t got = file.readAt(tailStart, tail.data(), tailLength);
    if (got < kEndSize) return false;

    bool found = false;
    for (size_t i = got - kEndSize + 1; i-- > 0;) {
        support::ByteReader r(tail.data() + i, got - i);
        uint32_t signature = 0;
        uint16_t commentLength = 0;
        if (!r.readU32le(signature) || signature != kEndSignature) continue;
        if (!r.skip(16) || !r.readU16le(commentLength)) continue;
        const uint64_t at = tailStart + i;
        if (!found) {
            endOffset = at;
            found = true;
        }
        if (at + kEndSize + commentLength == size) {
            endOffset = at;
            return true;
        }
    }
    return found;
}

}  // namespace

ArchiveFile::~ArchiveFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool ArchiveFile::open(const std::string& path) {
    const int fd = openRegularFile(path.c_str());
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    size_ = uint64_t(st.st_size);
    return true;
}

size_t ArchiveFile::readAt(uint64_t offset, void* out, size_t count) const {
    if (fd_ < 0 || offset >= size_) return 0;
    auto* dest = static_cast<uint8_t*>(out);
    size_t got = 0;
    while (got < count) {
        ssize_t n = ::pread(fd_, dest + got, count - got, off_t(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    return got;
}

std::string foldRequest(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) c = c == '\\' ? '/' : foldAscii(c);
    return folded;
}

Status readDirectory(const ArchiveFile& file, std::vector<ZipEntry>& entries) {
    uint64_t endOffset = 0;
    if (!findEndRecord(file, endOffset)) return Status::noEndRecord;

    Cursor cursor(file);
    uint32_t directoryOffset = 0;
    {
        support::ByteReader end = cursor.read(endOffset, kEndSize);
        if (!end.skip(16) || !end.readU32le(directoryOffset)) return Status::noEndRecord;
    }
    if (directoryOffset > file.size()) return Status::directoryUnreachable;

    // Records follow one another until the end record or the end of the file.
    uint64_t at = directoryOffset;
    for (;;) {
        support::ByteReader record = cursor.read(at, kCentralSize);
        if (record.remaining() < kCentralSize) return Status::ok;
        ZipEntry entry;
        ZipCentralHeader& h = entry.header;
        if (!readCentral(record, h)) return Status::ok;
        if (h.signature == kEndSignature) return Status::ok;
        if (h.signature != kCentralSignature) return Status::badCentralRecord;
        if (h.nameLength >= kMaxNameLength) return Status::nameTooLong;
        if (entries.size() >= kMaxEntries) return Status::tooManyEntries;

        // A name cut short by the end of the file keeps what was there.
        support::ByteReader name = cursor.read(at + kCentralSize, h.nameLength);
        const size_t nameBytes = name.remaining();
        const auto* bytes = reinterpret_cast<const char*>(name.take(nameBytes));
        entry.name.assign(bytes ? bytes : "", bytes ? strnlen(bytes, nameBytes) : 0);
        for (char& c : entry.name) c = foldAscii(c);
        entries.push_back(std::move(entry));

        at += kCentralSize + uint64_t(h.nameLength) + h.extraLength + h.commentLength;
    }
}

Status extract(const std::string& archivePath, const ZipEntry& entry,
               std::unique_ptr<DataBuffer>& out) {
    out.reset();
    const ZipCentralHeader& h = entry.header;
    if (h.method != kStored && h.method != kDeflated) return Status::unknownMethod;
    if (h.uncompressedSize > support::kMaxMemberBytes) return Status::tooLarge;

    ArchiveFile file;
    if (!file.open(archivePath)) return Status::cannotOpen;

    uint8_t localHeader[kLocalSize];
    if (file.readAt(h.localHeaderOffset, localHeader, kLocalSize) != kLocalSize) {
        return Status::badLocalHeader;
    }
    support::ByteReader r(localHeader, kLocalSize);
    uint32_t signature = 0, crc = 0, compressedSize = 0, uncompressedSize = 0;
    uint16_t version = 0, flags = 0, method = 0, time = 0, date = 0, nameLength = 0,
             extraLength = 0;
    r.readU32le(signature);
    r.readU16le(version);
    r.readU16le(flags);
    r.readU16le(method);
    r.readU16le(time);
    r.readU16le(date);
    r.readU32le(crc);
    r.readU32le(compressedSize);
    r.readU32le(uncompressedSize);
    r.readU16le(nameLength);
    r.readU16le(extraLength);
    if (!r.ok() || signature != kLocalSignature) return Status::badLocalHeader;

    // Only the local name and extra lengths are used, to find the data; the
    // central record is authoritative for everything else.
    const uint64_t dataStart = uint64_t(h.localHeaderOffset) + kLocalSize + nameLength + extraLength;
    if (dataStart > file.size() || h.compressedSize > file.size() - dataStart) {
        return Status::outsideFile;
    }
    // Stored data is copied as it is, so its two sizes must agree; deflate
    // cannot expand by more than its ratio, which bounds what a small member
    // may make us allocate.
    if (h.method == kStored && h.compressedSize != h.uncompressedSize) return Status::sizesDisagree;
    if (h.method == kDeflated &&
        uint64_t(h.uncompressedSize) > uint64_t(h.compressedSize) * kMaxDeflateRatio) {
        return Status::sizesDisagree;
    }

    // One zero byte after the data, so text members read as C strings.
    const size_t size = h.uncompressedSize;
    auto* block = static_cast<uint8_t*>(std::calloc(size + 1, 1));
    if (!block) return Status::outOfMemory;

    Status status = Status::ok;
    if (h.method == kStored) {
        if (file.readAt(dataStart, block, size) != size) status = Status::outsideFile;
    } else {
        z_stream zs;
        std::memset(&zs, 0, sizeof zs);
        zs.next_out = block;
        zs.avail_out = uInt(size);
        if (inflateInit2(&zs, -15) != Z_OK) {
            std::free(block);
            return Status::inflateFailed;
        }
        uint8_t piece[kInputPiece];
        uint64_t offset = dataStart;
        uint32_t remaining = h.compressedSize;
        int result = Z_OK;
        while (remaining > 0) {
            const size_t want = std::min<size_t>(remaining, kInputPiece);
            const size_t got = file.readAt(offset, piece, want);
            if (got != want) {
                status = Status::outsideFile;
                break;
            }
            zs.next_in = piece;
            zs.avail_in = uInt(got);
            result = inflate(&zs, Z_PARTIAL_FLUSH);
            if (result < 0) {
                status = Status::inflateFailed;
                break;
            }
            if (result == Z_STREAM_END) break;
            // Input left over means the block is full and the stream goes on:
            // the member is longer than its recorded size.
            if (zs.avail_in != 0) {
                status = Status::sizesDisagree;
                break;
            }
            offset += got;
            remaining -= uint32_t(got);
        }
        inflateEnd(&zs);
        // The stream need not reach its end marker once the recorded size is
        // out; a stream that stops short of that size has lost data.
        if (status == Status::ok && zs.total_out != size) {
            status = result == Z_STREAM_END ? Status::sizesDisagree : Status::streamTruncated;
        }
    }
    if (status != Status::ok) {
        std::free(block);
        return status;
    }
    out.reset(new DataBuffer(block, int(size)));
    return Status::ok;
}

}  // namespace zip

ZipFileSystem::ZipFileSystem(std::string archivePath) : archivePath_(std::move(archivePath)) {
    zip::ArchiveFile file;
    if (!file.open(archivePath_)) return;
    const zip::Status status = zip::readDirectory(file, entries_);
    broken_ = status != zip::Status::ok && status != zip::Status::noEndRecord;
    std::printf("Added zip source: %s\n", archivePath_.c_str());
}

DataBuffer* ZipFileSystem::getFile(const std::string& name) {
    const std::string wanted = zip::foldRequest(name);
    // Walked from the back: of two records with one name, the later wins.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->name != wanted) continue;
        std::unique_ptr<DataBuffer> result;
        zip::extract(archivePath_, *it, result);
        return result.release();
    }
    return nullptr;
}

bool addZipFileSystem(const char* archivePath) {
    return addFileSystem(new ZipFileSystem(archivePath ? archivePath : ""));
}
