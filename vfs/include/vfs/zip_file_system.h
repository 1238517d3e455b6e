#pragma once
// Files served out of a ZIP archive, ZIP64 records included. The central
// directory is read once when the source is created, and the archive is kept
// open between requests; every request decompresses one member (stored or
// deflated) into memory.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vfs/file_system.h"

// The fields of one 46-byte central directory record, decoded as stored: a
// size or offset of 0xFFFFFFFF (a disk of 0xFFFF) means the ZIP64 extra field
// holds the value, which is then in the entry.
struct ZipCentralHeader {
    uint32_t signature = 0;
    uint16_t versionMadeBy = 0;
    uint16_t versionNeeded = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t modTime = 0;
    uint16_t modDate = 0;
    uint32_t crc32 = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;
    uint16_t commentLength = 0;
    uint16_t diskStart = 0;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    uint32_t localHeaderOffset = 0;
};

struct ZipEntry {
    // As stored up to its first zero byte, with only A-Z lower-cased.
    std::string name;
    ZipCentralHeader header;
    // The record's sizes and local header offset, taken from its ZIP64 extra
    // field where the record says so, else as in the header.
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint64_t localHeaderOffset = 0;
};

class ZipFileSystem : public FileSystem {
public:
    // Reads the directory and prints "Added zip source: <path>" whenever the
    // archive could be opened, even if its directory then proves broken. Only
    // a regular file is opened, and the open never waits.
    explicit ZipFileSystem(std::string archivePath);
    ~ZipFileSystem() override;

    bool isValid() const override { return !broken_; }
    // The member named `name` (backslashes taken as slashes, A-Z folded), as a
    // buffer of exactly its recorded uncompressed size. Null when the name is
    // not in the directory, or the member is refused: a method other than
    // stored or deflated, more than 1 GiB, sizes that cannot both be true,
    // data outside the file, a stream that is corrupt or ends short of the
    // size. The CRC-32 is not checked.
    //
    // When the path no longer names the file that was opened (replaced, or
    // rewritten with a new size or time), the archive is opened again and its
    // directory read again before the lookup: the answer comes from the new
    // archive, or is null when that cannot be read; never from a mix of both.
    DataBuffer* getFile(const std::string& name) override;

    // The members in directory order, as last read.
    const std::vector<ZipEntry>& entries() const { return entries_; }

private:
    struct Open;
    bool refresh();

    std::string archivePath_;
    std::vector<ZipEntry> entries_;
    std::unique_ptr<Open> open_;
    bool broken_ = true;
};

// Creates a ZipFileSystem over `archivePath` and offers it to the chain.
bool addZipFileSystem(const char* archivePath);
