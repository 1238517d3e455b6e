#pragma once
// The chain of file sources behind getFile: the disk first, then every source
// added, in the order added.
#include <memory>
#include <string>

#include "vfs/data_buffer.h"

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Whether the source opened correctly and may join the chain.
    virtual bool isValid() const { return false; }
    // A new buffer owned by the caller, or null when the source lacks `name`.
    virtual DataBuffer* getFile(const std::string& name) = 0;
};

// A directory on disk; the path is kept exactly as given. A name that exists
// under it but is not a readable regular file gives null, and the chain goes
// on to the next source.
class Folder : public FileSystem {
public:
    explicit Folder(std::string directory) : directory_(std::move(directory)) {}
    bool isValid() const override { return true; }
    DataBuffer* getFile(const std::string& name) override;

private:
    std::string directory_;
};

// The whole file at `path`, from disk when it exists there, else from the
// first source of the chain that has it; null when nobody has it. A path that
// exists on disk but is no readable regular file (a directory, a FIFO) gives
// null without asking the chain.
DataBuffer* getFile(const char* path);

// Appends a valid source to the chain (true) or deletes it (false).
bool addFileSystem(FileSystem* source);
bool addFolder(const char* directory);

// Path helpers. The host separator is '/', and names are joined with it as
// given (a backslash in a name stays a backslash). When splitting, '/', '\\'
// and a drive colon ':' all end the directory part, and buildPath adds no
// separator after a directory that ends in one of them ("C:" + "x" is "C:x").
std::string buildPath(const std::string& directory, const std::string& name);
std::string getPath(const std::string& path);
std::string getFileName(const std::string& path);
std::string getFileNameNoExt(const std::string& path);
