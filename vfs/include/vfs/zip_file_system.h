#pragma once
// Files served out of a ZIP archive. The central directory is read once when
// the source is created; every request reopens the archive and decompresses
// one member (stored or deflated) into memory.
#include <cstdint>
#include <string>
#include <vector>

#include "vfs/file_system.h"

// The fields of one 46-byte central directory record, decoded.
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
};

class ZipFileSystem : public FileSystem {
public:
    // Reads the directory and prints "Added zip source: <path>" whenever the
    // archive could be opened, even if its directory then proves broken.
    explicit ZipFileSystem(std::string archivePath);

    bool isValid() const override { return !broken_; }
    // The member named `name` (backslashes taken as slashes, A-Z folded), as a
    // buffer whose bytes are followed by one zero byte not counted in its length.
    DataBuffer* getFile(const std::string& name) override;

    // The members in directory order.
    const std::vector<ZipEntry>& entries() const { return entries_; }

private:
    std::string archivePath_;
    std::vector<ZipEntry> entries_;
    bool broken_ = true;
};

// Creates a ZipFileSystem over `archivePath` and offers it to the chain.
bool addZipFileSystem(const char* archivePath);
