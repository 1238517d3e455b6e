#pragma once
// The ZIP reader's steps with their failure causes, so that tests can tell
// why a directory or member was refused.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "vfs/zip_file_system.h"

struct libdeflate_decompressor;

namespace zip {

enum class Status {
    ok,
    cannotOpen,
    noEndRecord,  // accepted: an archive without members
    directoryUnreachable,
    badCentralRecord,
    nameTooLong,
    tooManyEntries,
    badLocalHeader,
    tooLarge,       // above support::kMaxMemberBytes
    sizesDisagree,  // recorded sizes cannot both be true
    outsideFile,    // member data runs past the end of the archive
    unknownMethod,
    inflateFailed,
    streamTruncated,  // deflate stream ends before the recorded size is out
    outOfMemory,
};

// Directory records accepted from one archive. Far above any real archive;
// each costs a record's worth of memory, so a hostile file cannot inflate it.
constexpr size_t kMaxEntries = size_t(1) << 20;

// The largest output deflate can produce per input byte: a 258-byte match
// coded in two bits.
constexpr uint64_t kMaxDeflateRatio = 1032;

// A read-only regular file; positional reads only.
class ArchiveFile {
public:
    ArchiveFile() = default;
    ~ArchiveFile();
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;
    ArchiveFile(ArchiveFile&& other) noexcept { *this = std::move(other); }
    ArchiveFile& operator=(ArchiveFile&& other) noexcept;

    // Fails for anything that is not a regular file, without waiting in
    // open() for a FIFO or a device.
    [[nodiscard]] bool open(const std::string& path);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    uint64_t size() const { return size_; }
    // Bytes delivered at `offset`, fewer than `count` at the end of the file
    // or on a read error.
    size_t readAt(uint64_t offset, void* out, size_t count) const;
    // Whether `path` still names the file that was opened, unmodified: the
    // same device and inode, size, modification and change times.
    bool stillAt(const std::string& path) const;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    uint64_t device_ = 0, inode_ = 0;
    int64_t modified_[2] = {0, 0}, changed_[2] = {0, 0};
};

// Inflates deflated members: libdeflate on the whole packed data when it can,
// zlib where libdeflate refuses a stream that zlib's piecewise rule accepts.
class Inflater {
public:
    // Without libdeflate every member takes zlib's piecewise path, the
    // reference the fast path must agree with.
    explicit Inflater(bool useLibdeflate = true);
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // `size` bytes into `out` from `packed` bytes of raw deflate at `offset`.
    Status inflate(const ArchiveFile& file, uint64_t offset, uint64_t packed, uint8_t* out, size_t size);

private:
    ::libdeflate_decompressor* decompressor_ = nullptr;
};

// The request folding: backslash to slash, A-Z to a-z, nothing else.
std::string foldRequest(const std::string& name);

// Reads the central directory of an open archive into `entries` (directory
// order). noEndRecord leaves the list empty and counts as valid; any other
// non-ok status marks the source broken, with the records before it kept.
Status readDirectory(const ArchiveFile& file, std::vector<ZipEntry>& entries);

// Extracts one member into a block of its size plus a zero byte.
Status extract(const ArchiveFile& file, const ZipEntry& entry, Inflater& inflater,
               std::unique_ptr<DataBuffer>& out);
// The same on an archive opened for this one call.
Status extract(const std::string& archivePath, const ZipEntry& entry, std::unique_ptr<DataBuffer>& out);

}  // namespace zip
