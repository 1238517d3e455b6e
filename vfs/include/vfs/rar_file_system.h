#pragma once
// Files served out of a RAR archive through the RAR library. Nothing of the
// archive is kept: creation only checks that the path is a regular file of
// which a member can be listed, and each request makes the library find,
// extract and verify the member anew.
#include <string>

#include "vfs/file_system.h"

class RarFileSystem : public FileSystem {
public:
    explicit RarFileSystem(std::string archivePath);

    bool isValid() const override { return !broken_; }
    // The member the library matches to `name` (case, '/', '\\' and '_'
    // alike), its unpacked size long and followed by the buffer's zero byte;
    // null when it is missing, unreadable, encrypted or fails its CRC-32, or
    // when the path no longer names a regular file.
    DataBuffer* getFile(const std::string& name) override;

private:
    std::string archivePath_;
    bool broken_ = false;
};

// Creates a RarFileSystem over `archivePath` and offers it to the chain.
bool addRarFileSystem(const char* archivePath);
