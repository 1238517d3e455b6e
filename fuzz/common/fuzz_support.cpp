/*
 * Copies each input before the tested code sees it: into a heap block, into a single chain source,
 * or into a temporary file. The chain source joins on first use; later calls only swap its name
 * and bytes, so one name is served at a time. Each request it answers gets a fresh copy.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vfs/file_system.h"

namespace fuzz {
namespace {

// Lives until exit once it has joined the chain (the chain owns it).
class InputSource : public FileSystem {
public:
    bool isValid() const override { return true; }
    DataBuffer* getFile(const std::string& name) override {
        if (name != name_) return nullptr;
        return copyToBuffer(bytes_.data(), bytes_.size());
    }
    void set(const std::string& name, const uint8_t* data, size_t size) {
        name_ = name;
        bytes_.assign(data, data + size);
    }

private:
    std::string name_;
    std::vector<uint8_t> bytes_;
};

InputSource* gSource = nullptr;

}  // namespace

DataBuffer* copyToBuffer(const uint8_t* data, size_t size) {
    // The buffer's length is an int, so a larger size would not survive the cast below.
    if (size > size_t(INT_MAX)) return nullptr;
    // malloc(0) may give null, which the buffer would take for a failed read.
    void* block = std::malloc(size ? size : 1);
    if (!block) return nullptr;
    if (size) std::memcpy(block, data, size);
    return new DataBuffer(block, int(size));
}

void serveFromChain(const std::string& name, const uint8_t* data, size_t size) {
    if (!gSource) {
        gSource = new InputSource;
        if (!addFileSystem(gSource)) std::abort();
    }
    gSource->set(name, data, size);
}

ScratchFile::ScratchFile(const char* suffix) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/pelagic-fuzz-XXXXXX" + suffix;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemps fills in the X's in place, hence the writable, terminated copy; the suffix length
    // tells it where they end.
    fd_ = mkstemps(name.data(), int(std::strlen(suffix)));
    if (fd_ >= 0) path_ = name.data();
}

ScratchFile::~ScratchFile() {
    if (fd_ >= 0) {
        close(fd_);
        unlink(path_.c_str());
    }
}

bool ScratchFile::write(const uint8_t* data, size_t size) {
    // Truncating first drops the tail of a longer earlier input.
    if (fd_ < 0 || ftruncate(fd_, 0) != 0) return false;
    size_t done = 0;
    while (done < size) {
        // Resumes after a short write: with 3 of 8 bytes done, it writes 5 at offset 3.
        const ssize_t n = pwrite(fd_, data + done, size - done, off_t(done));
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace fuzz
