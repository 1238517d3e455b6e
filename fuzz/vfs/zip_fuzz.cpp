// ZIP source over arbitrary bytes: open the directory, extract every member.
// The source reads archives by path, so each input goes through a scratch file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "vfs/zip_file_system.h"

namespace {
const std::string& scratchPath() {
    static const std::string path = [] {
        std::string pattern = "/tmp/pelagic-zip-fuzz-XXXXXX";
        int fd = ::mkstemp(pattern.data());
        if (fd >= 0) ::close(fd);
        return pattern;
    }();
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = scratchPath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    ZipFileSystem zip(path);
    if (!zip.isValid()) return 0;
    for (const ZipEntry& entry : zip.entries()) {
        std::unique_ptr<DataBuffer> b(zip.getFile(entry.name));
        if (b && b->getLength() > 0) {
            // The zero byte after the data must be there and inside the block.
            if (b->getCurPtr()[b->getLength()] != 0) std::abort();
        }
    }
    return 0;
}
