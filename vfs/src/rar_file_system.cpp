#include "vfs/rar_file_system.h"

#include <climits>
#include <cstdlib>
#include <utility>

#include "rar/rar.h"

RarFileSystem::RarFileSystem(std::string archivePath) : archivePath_(std::move(archivePath)) {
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
    uint8_t* block = nullptr;
    uint32_t size = 0;
    // The source has no password to offer, so encrypted members fail their CRC.
    if (!rarGetFile(&block, &size, name.c_str(), archivePath_.c_str(), "")) return nullptr;
    if (size > uint32_t(INT_MAX)) {
        std::free(block);
        return nullptr;
    }
    // An empty member still needs a block, or the buffer would read as a failed load.
    if (!block) block = static_cast<uint8_t*>(std::malloc(1));
    if (!block) return nullptr;
    return new DataBuffer(block, int(size));
}

bool addRarFileSystem(const char* archivePath) {
    return addFileSystem(new RarFileSystem(archivePath ? archivePath : ""));
}
