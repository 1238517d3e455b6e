#include "vfs/zip_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "support/byte_reader.h"
#include "support/checked.h"
#include "regular_file.h"
#include "zip_file_system_internal.h"

// ZIP records read here (little-endian):
//   end of central directory  "PK\5\6", 22 bytes + comment (up to 65535)
//     16 u32 offset of the central directory, 20 u16 comment length
//   ZIP64 end locator         "PK\6\7", 20 bytes just before the end record
//     8 u64 offset of the ZIP64 end record
//   ZIP64 end of directory    "PK\6\6", 56 bytes + extensible data
//     48 u64 offset of the central directory
//   central directory record  "PK\1\2", 46 bytes + name + extra + comment
//   local file header         "PK\3\4", 30 bytes + name + extra, then data
// A 32-bit field of all ones hands its value to the ZIP64 records: the
// directory offset to the ZIP64 end record, a member's sizes and offset to
// the ZIP64 extra field (id 1) of its central record. Data descriptors after
// a member's data are never read: the central record has the sizes.

namespace zip {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kMaxComment = 65535;
constexpr uint16_t kMaxNameLength = 1024;  // names of this length or more break the directory
constexpr uint16_t kZip64ExtraId = 1;
constexpr uint32_t kSaturated32 = 0xFFFFFFFF;
constexpr uint16_t kSaturated16 = 0xFFFF;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
// zlib is fed pieces of this size, which decides where it stops on a stream
// that overruns its member; kept so that such members fare as they always did.
constexpr size_t kInputPiece = 2048;
constexpr size_t kFileRead = 64 * 1024;

char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Sequential reads through the directory with one refillable window, so that
// a directory of many small records costs few system calls.
class Cursor {
public:
    explicit Cursor(const ArchiveFile& file) : file_(file), window_(kWindow) {}

    // Up to `count` bytes at `offset` (count <= kWindow); fewer at the end of
    // the file. Valid until the next read.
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

// The directory offset of a ZIP64 archive: the end record's 32-bit field is
// all ones and a ZIP64 locator right before the end record leads to a ZIP64
// end record. Anything less leaves the 32-bit value in place.
uint64_t zip64DirectoryOffset(Cursor& cursor, uint64_t endOffset, uint32_t directoryOffset) {
    if (directoryOffset != kSaturated32 || endOffset < kZip64LocatorSize) return directoryOffset;
    const uint64_t locatorOffset = endOffset - kZip64LocatorSize;
    uint32_t signature = 0;
    uint64_t recordOffset = 0;
    {
        support::ByteReader locator = cursor.read(locatorOffset, kZip64LocatorSize);
        if (!locator.readU32le(signature) || signature != kZip64LocatorSignature) return directoryOffset;
        if (!locator.skip(4) || !locator.readU64le(recordOffset)) return directoryOffset;
    }
    if (recordOffset > locatorOffset || locatorOffset - recordOffset < kZip64EndSize)
        return directoryOffset;
    support::ByteReader record = cursor.read(recordOffset, kZip64EndSize);
    uint64_t offset = 0;
    if (!record.readU32le(signature) || signature != kZip64EndSignature) return directoryOffset;
    if (!record.skip(44) || !record.readU64le(offset)) return directoryOffset;
    return offset;
}

// The ZIP64 extra field holds, in this order, only the values whose 32-bit
// fields are all ones. A value the field lacks keeps its 32-bit form, which
// the extraction then refuses as it would any other impossible value.
void applyZip64Extra(support::ByteReader extra, ZipEntry& entry) {
    const ZipCentralHeader& h = entry.header;
    while (extra.remaining() >= 4) {
        uint16_t id = 0, length = 0;
        extra.readU16le(id);
        extra.readU16le(length);
        if (length > extra.remaining()) return;
        support::ByteReader block(extra.take(length), length);
        if (id != kZip64ExtraId) continue;
        uint64_t value = 0;
        if (h.uncompressedSize == kSaturated32) {
            if (!block.readU64le(value)) return;
            entry.uncompressedSize = value;
        }
        if (h.compressedSize == kSaturated32) {
            if (!block.readU64le(value)) return;
            entry.compressedSize = value;
        }
        if (h.localHeaderOffset == kSaturated32) {
            if (!block.readU64le(value)) return;
            entry.localHeaderOffset = value;
        }
        return;  // the first ZIP64 block counts
    }
}

bool needsZip64(const ZipCentralHeader& h) {
    return h.uncompressedSize == kSaturated32 || h.compressedSize == kSaturated32 ||
           h.localHeaderOffset == kSaturated32 || h.diskStart == kSaturated16;
}

// Pieces of packed data, from memory or read from the archive.
class PackedInput {
public:
    PackedInput(const uint8_t* data, uint64_t size) : data_(data), remaining_(size) {}
    PackedInput(const ArchiveFile& file, uint64_t offset, uint64_t size)
        : file_(&file), offset_(offset), remaining_(size), buffer_(kFileRead) {}

    uint64_t remaining() const { return remaining_; }
    // The next min(remaining, count) bytes (count <= kFileRead), or null when
    // the archive delivers fewer.
    const uint8_t* next(size_t count) {
        count = size_t(std::min<uint64_t>(count, remaining_));
        const uint8_t* piece = nullptr;
        if (!file_) {
            piece = data_;
            data_ += count;
        } else {
            if (bufferAt_ + count > bufferLength_) {
                const size_t want = size_t(std::min<uint64_t>(remaining_, buffer_.size()));
                if (file_->readAt(offset_, buffer_.data(), want) != want) return nullptr;
                offset_ += want;
                bufferAt_ = 0;
                bufferLength_ = want;
            }
            piece = buffer_.data() + bufferAt_;
            bufferAt_ += count;
        }
        remaining_ -= count;
        return piece;
    }

private:
    const uint8_t* data_ = nullptr;
    const ArchiveFile* file_ = nullptr;
    uint64_t offset_ = 0;
    uint64_t remaining_ = 0;
    std::vector<uint8_t> buffer_;
    size_t bufferAt_ = 0, bufferLength_ = 0;
};

// zlib's rule for a member: the packed data goes in 2048-byte pieces until it
// is used up or the stream ends; the result must be exactly `size` bytes. The
// end marker is not required once the size is out, but a stream that still
// has data to give once the block is full overruns the member.
Status inflateWithZlib(PackedInput& input, uint8_t* out, size_t size) {
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    zs.next_out = out;
    zs.avail_out = uInt(size);
    if (inflateInit2(&zs, -15) != Z_OK) return Status::inflateFailed;
    Status status = Status::ok;
    int result = Z_OK;
    while (input.remaining() > 0) {
        const size_t want = size_t(std::min<uint64_t>(input.remaining(), kInputPiece));
        const uint8_t* piece = input.next(want);
        if (!piece) {
            status = Status::outsideFile;
            break;
        }
        zs.next_in = const_cast<Bytef*>(piece);
        zs.avail_in = uInt(want);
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
    }
    inflateEnd(&zs);
    // A stream that stops short of the size has lost data.
    if (status == Status::ok && zs.total_out != size) {
        status = result == Z_STREAM_END ? Status::sizesDisagree : Status::streamTruncated;
    }
    return status;
}

// libdeflate wants the whole packed data in memory. A deflate stream is at
// most a little longer than its output (stored blocks: 5 bytes per 65535);
// data far beyond that is no stream of this size but trailing bytes, which
// zlib's piecewise reading never has to hold.
bool fitsInMemory(uint64_t packed, size_t size) {
    return packed <= uint64_t(size) + uint64_t(size) / 8 + 65536;
}

}  // namespace

ArchiveFile::~ArchiveFile() { close(); }

ArchiveFile& ArchiveFile::operator=(ArchiveFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        device_ = other.device_;
        inode_ = other.inode_;
        std::memcpy(modified_, other.modified_, sizeof modified_);
        std::memcpy(changed_, other.changed_, sizeof changed_);
    }
    return *this;
}

void ArchiveFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

bool ArchiveFile::open(const std::string& path) {
    close();
    const int fd = openRegularFile(path.c_str());
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    size_ = uint64_t(st.st_size);
    device_ = uint64_t(st.st_dev);
    inode_ = uint64_t(st.st_ino);
    modified_[0] = st.st_mtim.tv_sec;
    modified_[1] = st.st_mtim.tv_nsec;
    changed_[0] = st.st_ctim.tv_sec;
    changed_[1] = st.st_ctim.tv_nsec;
    return true;
}

bool ArchiveFile::stillAt(const std::string& path) const {
    if (fd_ < 0) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return uint64_t(st.st_dev) == device_ && uint64_t(st.st_ino) == inode_ && st.st_size >= 0 &&
           uint64_t(st.st_size) == size_ && st.st_mtim.tv_sec == modified_[0] &&
           st.st_mtim.tv_nsec == modified_[1] && st.st_ctim.tv_sec == changed_[0] &&
           st.st_ctim.tv_nsec == changed_[1];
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

Inflater::Inflater(bool useLibdeflate)
    : decompressor_(useLibdeflate ? libdeflate_alloc_decompressor() : nullptr) {}

Inflater::~Inflater() {
    if (decompressor_) libdeflate_free_decompressor(decompressor_);
}

Status Inflater::inflate(const ArchiveFile& file, uint64_t offset, uint64_t packed, uint8_t* out,
                         size_t size) {
    if (!decompressor_ || !fitsInMemory(packed, size)) {
        PackedInput input(file, offset, packed);
        return inflateWithZlib(input, out, size);
    }
    std::unique_ptr<uint8_t, decltype(&std::free)> in(
        static_cast<uint8_t*>(std::malloc(size_t(packed) ? size_t(packed) : 1)), &std::free);
    if (!in) return Status::outOfMemory;
    if (file.readAt(offset, in.get(), size_t(packed)) != size_t(packed)) return Status::outsideFile;
    size_t used = 0, produced = 0;
    const libdeflate_result result = libdeflate_deflate_decompress_ex(
        decompressor_, in.get(), size_t(packed), out, size, &used, &produced);
    if (result == LIBDEFLATE_SUCCESS && produced == size) return Status::ok;
    // libdeflate wants the end of the stream within the packed data and the
    // output within the block; zlib has the last word on everything else, such
    // as a stream whose end marker is missing once the size is out.
    PackedInput input(in.get(), packed);
    return inflateWithZlib(input, out, size);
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
    uint32_t directoryOffset32 = 0;
    {
        support::ByteReader end = cursor.read(endOffset, kEndSize);
        if (!end.skip(16) || !end.readU32le(directoryOffset32)) return Status::noEndRecord;
    }
    const uint64_t directoryOffset = zip64DirectoryOffset(cursor, endOffset, directoryOffset32);
    if (directoryOffset > file.size()) return Status::directoryUnreachable;

    // Records follow one another until an end record (the ZIP64 ones come
    // first when present) or the end of the file.
    uint64_t at = directoryOffset;
    for (;;) {
        support::ByteReader record = cursor.read(at, kCentralSize);
        if (record.remaining() < kCentralSize) return Status::ok;
        ZipEntry entry;
        ZipCentralHeader& h = entry.header;
        if (!readCentral(record, h)) return Status::ok;
        if (h.signature == kEndSignature || h.signature == kZip64EndSignature ||
            h.signature == kZip64LocatorSignature) {
            return Status::ok;
        }
        if (h.signature != kCentralSignature) return Status::badCentralRecord;
        if (h.nameLength >= kMaxNameLength) return Status::nameTooLong;
        if (entries.size() >= kMaxEntries) return Status::tooManyEntries;

        // A name cut short by the end of the file keeps what was there.
        {
            support::ByteReader name = cursor.read(at + kCentralSize, h.nameLength);
            const size_t nameBytes = name.remaining();
            const auto* bytes = reinterpret_cast<const char*>(name.take(nameBytes));
            entry.name.assign(bytes ? bytes : "", bytes ? strnlen(bytes, nameBytes) : 0);
            for (char& c : entry.name) c = foldAscii(c);
        }
        entry.compressedSize = h.compressedSize;
        entry.uncompressedSize = h.uncompressedSize;
        entry.localHeaderOffset = h.localHeaderOffset;
        if (needsZip64(h))
            applyZip64Extra(cursor.read(at + kCentralSize + h.nameLength, h.extraLength), entry);
        entries.push_back(std::move(entry));

        at += kCentralSize + uint64_t(h.nameLength) + h.extraLength + h.commentLength;
    }
}

Status extract(const ArchiveFile& file, const ZipEntry& entry, Inflater& inflater,
               std::unique_ptr<DataBuffer>& out) {
    out.reset();
    const ZipCentralHeader& h = entry.header;
    if (h.method != kStored && h.method != kDeflated) return Status::unknownMethod;
    if (entry.uncompressedSize > support::kMaxMemberBytes) return Status::tooLarge;
    if (!file.isOpen()) return Status::cannotOpen;

    uint8_t localHeader[kLocalSize];
    if (entry.localHeaderOffset > file.size() ||
        file.readAt(entry.localHeaderOffset, localHeader, kLocalSize) != kLocalSize) {
        return Status::badLocalHeader;
    }
    support::ByteReader r(localHeader, kLocalSize);
    uint32_t signature = 0;
    uint16_t nameLength = 0, extraLength = 0;
    r.readU32le(signature);
    r.skip(22);
    r.readU16le(nameLength);
    r.readU16le(extraLength);
    if (!r.ok() || signature != kLocalSignature) return Status::badLocalHeader;

    // Only the local name and extra lengths are used, to find the data; the
    // central record is authoritative for everything else, so a data
    // descriptor (sizes zero here, given after the data) changes nothing.
    const uint64_t packed = entry.compressedSize;
    const uint64_t dataStart = entry.localHeaderOffset + kLocalSize + nameLength + extraLength;
    if (dataStart > file.size() || packed > file.size() - dataStart) return Status::outsideFile;
    // Stored data is copied as it is, so its two sizes must agree; deflate
    // cannot expand by more than its ratio, which bounds what a small member
    // may make us allocate.
    const size_t size = size_t(entry.uncompressedSize);
    if (h.method == kStored && packed != size) return Status::sizesDisagree;
    if (h.method == kDeflated && packed < support::kMaxMemberBytes &&
        uint64_t(size) > packed * kMaxDeflateRatio) {
        return Status::sizesDisagree;
    }

    // Room for the zero byte the buffer puts after the data.
    auto* block = static_cast<uint8_t*>(std::malloc(size + 1));
    if (!block) return Status::outOfMemory;
    Status status = Status::ok;
    if (h.method == kStored) {
        if (file.readAt(dataStart, block, size) != size) status = Status::outsideFile;
    } else {
        status = inflater.inflate(file, dataStart, packed, block, size);
    }
    if (status != Status::ok) {
        std::free(block);
        return status;
    }
    out.reset(new DataBuffer(block, int(size)));
    return Status::ok;
}

Status extract(const std::string& archivePath, const ZipEntry& entry, std::unique_ptr<DataBuffer>& out) {
    out.reset();
    ArchiveFile file;
    if (!file.open(archivePath)) return Status::cannotOpen;
    Inflater inflater;
    return extract(file, entry, inflater, out);
}

}  // namespace zip

// What the source holds between requests: the open archive, the inflater and
// the name index.
struct ZipFileSystem::Open {
    zip::ArchiveFile file;
    zip::Inflater inflater;
    // Each name's last record in directory order: of two records with one
    // name, the later wins.
    std::unordered_map<std::string, size_t> index;

    void indexEntries(const std::vector<ZipEntry>& entries) {
        index.clear();
        index.reserve(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) index[entries[i].name] = i;
    }
};

ZipFileSystem::ZipFileSystem(std::string archivePath)
    : archivePath_(std::move(archivePath)), open_(std::make_unique<Open>()) {
    if (!open_->file.open(archivePath_)) return;
    const zip::Status status = zip::readDirectory(open_->file, entries_);
    broken_ = status != zip::Status::ok && status != zip::Status::noEndRecord;
    open_->indexEntries(entries_);
    std::printf("Added zip source: %s\n", archivePath_.c_str());
}

ZipFileSystem::~ZipFileSystem() = default;

// Keeps the open archive while the path still names it; otherwise reads the
// archive now at the path afresh, or holds nothing when there is none.
bool ZipFileSystem::refresh() {
    if (open_->file.stillAt(archivePath_)) return true;
    entries_.clear();
    open_->index.clear();
    if (!open_->file.open(archivePath_)) return false;
    // A directory broken further on still serves the records before the
    // break, as at creation.
    zip::readDirectory(open_->file, entries_);
    open_->indexEntries(entries_);
    return true;
}

DataBuffer* ZipFileSystem::getFile(const std::string& name) {
    if (!refresh()) return nullptr;
    const auto found = open_->index.find(zip::foldRequest(name));
    if (found == open_->index.end()) return nullptr;
    std::unique_ptr<DataBuffer> result;
    zip::extract(open_->file, entries_[found->second], open_->inflater, result);
    return result.release();
}

bool addZipFileSystem(const char* archivePath) {
    return addFileSystem(new ZipFileSystem(archivePath ? archivePath : ""));
}
