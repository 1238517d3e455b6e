#include "vfs/rar_file_system.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

#include "rar/rar.h"
#include "regular_file.h"

RarFileSystem::RarFileSystem(std::string archivePath) : archivePath_(std::move(archivePath)) {
    // The library opens the path itself; a FIFO or a directory is refused
    // here first so that no call of ours waits in open().
    if (!isReadableRegularFile(archivePath_.c_str())) {
        broken_ = true;
        return;
    }
    // The list is left untouched on some failures, so it must start null.
    RarListNode* list = nullptr;
    rarListFiles(archivePath_.c_str(), &list);
    if (!list) {
        broken_ = true;
        return;
    }
    rarFreeList(list);
}

DataBuffer* RarFileSystem::getFile(const std::string& name) {
    if (!isReadableRegularFile(archivePath_.c_str())) return nullptr;
    uint8_t* block = nullptr;
    uint32_t size = 0;
    // The source has no password to offer, so encrypted members fail their CRC.
    if (!rarGetFile(&block, &size, name.c_str(), archivePath_.c_str(), "")) return nullptr;
    if (size > uint32_t(INT_MAX)) {
        std::free(block);
        return nullptr;
    }
    // An empty member still needs a block, or the buffer would read as a failed
    // load. The buffer grows the block by its terminating zero.
    if (!block) block = static_cast<uint8_t*>(std::malloc(1));
    if (!block) return nullptr;
    std::unique_ptr<DataBuffer> buffer(new DataBuffer(block, int(size)));
    return buffer->isOk() ? buffer.release() : nullptr;
}

bool addRarFileSystem(const char* archivePath) {
    return addFileSystem(new RarFileSystem(archivePath ? archivePath : ""));
}
