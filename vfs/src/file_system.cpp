#include "vfs/file_system.h"

#include <sys/stat.h>

#include <vector>

namespace {

struct Chain {
    std::vector<std::unique_ptr<FileSystem>> sources;
};

// Lives until the process ends; the sources are deleted with it.
Chain& chain() {
    static Chain instance;
    return instance;
}

bool existsOnDisk(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0;
}

// The file's bytes, or null when the path cannot be read as a regular file
// (a directory, a FIFO, a device, no permission).
DataBuffer* readFromDisk(const char* path) {
    std::unique_ptr<DataBuffer> buffer(new DataBuffer(path));
    return buffer->isOk() ? buffer.release() : nullptr;
}

}  // namespace

DataBuffer* Folder::getFile(const std::string& name) {
    std::string full = buildPath(directory_, name);
    if (!existsOnDisk(full.c_str())) return nullptr;
    return readFromDisk(full.c_str());
}

DataBuffer* getFile(const char* path) {
    if (!path) return nullptr;
    // An existing path is answered by the disk alone: when it cannot be read
    // (a directory, a FIFO) the answer is null and the chain is not asked.
    if (existsOnDisk(path)) return readFromDisk(path);
    const std::string name(path);
    for (auto& source : chain().sources) {
        if (DataBuffer* found = source->getFile(name)) return found;
    }
    return nullptr;
}

bool addFileSystem(FileSystem* source) {
    if (!source) return false;
    if (!source->isValid()) {
        delete source;
        return false;
    }
    chain().sources.emplace_back(source);
    return true;
}

bool addFolder(const char* directory) { return addFileSystem(new Folder(directory ? directory : "")); }
