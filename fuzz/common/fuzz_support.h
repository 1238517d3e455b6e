#pragma once
// Helpers shared by the fuzz targets: the input as a DataBuffer, as a file of
// the chain, or as a file on disk for sources that only open paths.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vfs/data_buffer.h"

namespace fuzz {

// A buffer over a malloc'ed copy of exactly `size` bytes, so that the address
// sanitizer sees any read past the input.
DataBuffer* copyToBuffer(const uint8_t* data, size_t size);

// Makes getFile(name) answer with a copy of these bytes from now on. `name`
// must not exist on disk (the chain asks the disk first).
void serveFromChain(const std::string& name, const uint8_t* data, size_t size);

// One scratch file per process, rewritten for every input and removed at exit.
class ScratchFile {
public:
    explicit ScratchFile(const char* suffix);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // False when the file could not be written (the input is then skipped).
    bool write(const uint8_t* data, size_t size);
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace fuzz
