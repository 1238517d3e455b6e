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

}  // namespace

DataBuffer* Folder::getFile(const std::string& name) {
    std::string full = buildPath(directory_, name);
    if (!existsOnDisk(full.c_str())) return nullptr;
    return new DataBuffer(full.c_str());
}

DataBuffer* getFile(const char* path) {
    if (!path) return nullptr;
    // An existing path is read from disk even when it cannot be read (a
    // directory): the caller gets an empty buffer and the chain is not asked.
    if (existsOnDisk(path)) return new DataBuffer(path);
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

bool addFolder(const char* directory) {
    return addFileSystem(new Folder(directory ? directory : ""));
}
