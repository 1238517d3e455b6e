#pragma once
// The ZIP reader's steps with their failure causes, so that tests can tell
// why a directory or member was refused.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vfs/zip_file_system.h"

namespace zip {

enum class Status {
    ok,
    cannotOpen,
    noEndRecord,         // accepted: an archive without members
    directoryUnreachable,
    badCentralRecord,
    nameTooLong,
    tooManyEntries,
    badLocalHeader,
    localMismatch,       // local header disagrees with the central record
    tooLarge,            // above support::kMaxMemberBytes
    sizesDisagree,       // recorded sizes cannot both be true
    outsideFile,         // member data runs past the end of the archive
    unknownMethod,
    inflateFailed,
    streamTruncated,     // deflate stream ends before its end-of-stream block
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

    // Fails for anything that is not a regular file.
    [[nodiscard]] bool open(const std::string& path);
    uint64_t size() const { return size_; }
    // Bytes delivered at `offset`, fewer than `count` at the end of the file
    // or on a read error.
    size_t readAt(uint64_t offset, void* out, size_t count) const;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

// The request folding: backslash to slash, A-Z to a-z, nothing else.
std::string foldRequest(const std::string& name);

// Reads the central directory of an open archive into `entries` (directory
// order). noEndRecord leaves the list empty and counts as valid; any other
// non-ok status marks the source broken, with the records before it kept.
Status readDirectory(const ArchiveFile& file, std::vector<ZipEntry>& entries);

// Extracts one member into a calloc'd block of its size plus a zero byte.
Status extract(const std::string& archivePath, const ZipEntry& entry,
               std::unique_ptr<DataBuffer>& out);

}  // namespace zip
